// The archive object's file stream. On a fixed disk without a spanning
// threshold it is the plain file; in writing mode a seek reports the
// position without moving, as the stream only ever appends.
#pragma once

#include <memory>
#include <string>

#include "platform/Classes.h"

namespace corvale {

class TArcSpanStream : public TStream {
public:
    TArcSpanStream(const std::string& fileName, TFileMode mode);

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    void SetSize(int64_t newSize) override;

    bool Writing() const { return FWriting; }
    const std::string& FileName() const { return FFile->FileName(); }
    void Close() { FFile->Close(); }

private:
    std::unique_ptr<TFileStream> FFile;
    bool FWriting;
};

}  // namespace corvale
