// Raw inflate, plain and Deflate64. The first byte chooses the variant and
// whether an output limit applies; the rest is the stream. Whatever is
// written must be what the returned checksum describes.
#include "archive/ArcCrc.h"
#include "archive/ArcInflate.h"
#include "fuzz/FuzzSupport.h"

using namespace corvale;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    TMemoryStream in, out;
    fuzz::StreamOf(in, data + 1, size - 1);
    TArcDeflateHelper helper;
    helper.SetOptions(15 | ((mode & 1) ? dfcUseDeflate64 : 0));
    // Without a limit, a short Deflate64 stream can decode to many megabytes.
    const int64_t limit = (mode & 2) ? int64_t(mode >> 2) * 4099 : int64_t(1) << 22;
    helper.SetOutputLimit(limit);
    try {
        const uint32_t crc = Inflate(in, out, &helper);
        const std::vector<uint8_t> bytes = out.Bytes();
        CORVALE_FUZZ_CHECK(crc == Crc32Of(bytes.data(), bytes.size()));
        CORVALE_FUZZ_CHECK(helper.OutputSize() == int64_t(bytes.size()));
    } catch (const EArcInflateError&) {
        CORVALE_FUZZ_CHECK(out.Size() <= limit);
    }
    CORVALE_FUZZ_CHECK(in.Position() <= in.Size());
    return 0;
}
