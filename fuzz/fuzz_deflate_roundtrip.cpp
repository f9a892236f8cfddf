// Our deflate under each preset, plain and Deflate64, inflated again by our
// inflate and (plain) by zlib: both must give the input back.
#include <zlib.h>

#include <vector>

#include "archive/ArcCrc.h"
#include "archive/ArcDeflate.h"
#include "archive/ArcInflate.h"
#include "fuzz/FuzzSupport.h"

using namespace corvale;

namespace {

bool ZlibInflate(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& expected) {
    // The 16 spare bytes let a stream that decodes to too much come out longer than expected and
    // fail the comparison.
    std::vector<uint8_t> out(expected.size() + 16);
    z_stream z{};
    // Negative window bits mean raw deflate without zlib header or trailer; 15 allows the full 32
    // KB window.
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    // Reaching the end marker is not enough: input left over behind the final block fails too.
    const bool ok = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return ok && out == expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const char kPresets[] = {'0', '2', 'f', 'n', 's', 'x'};
    const uint8_t mode = data[0];
    const std::vector<uint8_t> input(data + 1, data + size);
    const bool wide = mode & 0x80;

    TArcDeflateHelper helper;
    helper.SetPresetLetter('0');
    // The low seven bits choose the preset and the top bit Deflate64: 0x83 gives index 3, preset
    // 'n', with Deflate64.
    helper.SetPresetLetter(kPresets[(mode & 0x7F) % sizeof kPresets]);
    if (wide) helper.SetOptions(helper.Options() | dfcUseDeflate64);
    TMemoryStream source, packed;
    fuzz::StreamOf(source, input.data(), input.size());
    const uint32_t crc = Deflate(source, packed, &helper);
    CORVALE_FUZZ_CHECK(crc == Crc32Of(input.data(), input.size()));
    const std::vector<uint8_t> stream = packed.Bytes();

    TArcDeflateHelper inflateHelper;
    if (wide) inflateHelper.SetOptions(15 | dfcUseDeflate64);
    TMemoryStream in, out;
    fuzz::StreamOf(in, stream.data(), stream.size());
    CORVALE_FUZZ_CHECK(Inflate(in, out, &inflateHelper) == crc);
    CORVALE_FUZZ_CHECK(out.Bytes() == input);
    // The decoder must stop exactly behind the last packed byte.
    CORVALE_FUZZ_CHECK(in.Position() == in.Size());
    // zlib's inflate does not decode Deflate64, so it checks the plain streams only.
    if (!wide) CORVALE_FUZZ_CHECK(ZlibInflate(stream, input));
    return 0;
}
