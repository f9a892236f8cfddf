// A row sink for tests: collects the rows a reader hands over into a raster
// of the page, counting how often each row comes.
#pragma once

#include <cstring>
#include <mutex>
#include <vector>

#include "imaging/Bitmap.h"
#include "imaging/RowSink.h"

namespace corvale::test {

class TPageSink : public TRowSink {
public:
    TBitmap Page;  // rows that never came hold 0x5A
    std::vector<int> Seen;
    bool WasDropped = false;

    void Rows(const TBitmap& band, int rows, int first) override {
        std::lock_guard<std::mutex> lock(FLock);
        for (int r = 0; r < rows; ++r) {
            std::memcpy(Page.Row(first + r), band.Row(r), size_t(-Page.RowStep()));
            ++Seen[size_t(first + r)];
        }
    }
    // Every row came exactly once.
    bool EveryRowOnce() const {
        for (int n : Seen)
            if (n != 1) return false;
        return true;
    }

protected:
    bool Accepts(const TBitmap& shape, int width, int height) noexcept override {
        Page.CopyShape(shape);
        Page.SetSize(width, height);
        std::memset(Page.Bits(), 0x5A, Page.BitsSize());
        Seen.assign(size_t(height), 0);
        return true;
    }
    void Dropped() noexcept override { WasDropped = true; }

private:
    std::mutex FLock;
};

}  // namespace corvale::test
