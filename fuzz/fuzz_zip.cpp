// A ZIP archive opened, listed and every member extracted through the
// component, as queue loading and the batch run do.
#include <unistd.h>

#include <string>

#include "archive/ArcZipKit.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Files.h"

using namespace corvale;

namespace {

std::string ArchivePath() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir == '/' ? dir : "/tmp") + "/corvale-fuzz-" + std::to_string(getpid()) + ".zip";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = ArchivePath();
    {
        TFileStream file(path, TFileMode::fmCreate);
        if (size > 0) file.WriteBuffer(data, int64_t(size));
    }
    try {
        TArcZipKit kit;
        kit.Password = "pw";  // encrypted members are decrypted too
        kit.SetFileName(path);
        for (int i = 0; i < kit.MemberCount(); ++i) {
            const std::string name = kit.MemberName(i);
            (void)kit.MemberSize(i);
            CORVALE_FUZZ_CHECK(kit.IndexOfMember(name) >= 0);
            TMemoryStream out;
            kit.ExtractMember(name, &out);
            // Deflated members stop at their declared size.
            const TArcArchiveItem* item = kit.GetItem(i);
            if (kit.IndexOfMember(name) == i) CORVALE_FUZZ_CHECK(uint64_t(out.Size()) <= item->UncompressedSize());
        }
    } catch (const Exception&) {
    }
    DeleteFile(path);
    return 0;
}
