// The TIFF reader of the ImageReaders unit: TTIFFGraphic.
#include "formats/ImageReaders.h"
#include "formats/TiffPages.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>

#include "formats/CcittDecoders.h"
#include "formats/ImageLimits.h"
#include "formats/LzwDecoder.h"
#include "formats/RowKernels.h"
#include "formats/ThunderDecoder.h"
#include "formats/TiffJpegDecoder.h"
#include "imaging/PackedPixels.h"
#include "imaging/Threads.h"
#include "platform/ScopeExit.h"

namespace corvale {

const char* const SReadAllTiffHint = "Options \u203a Read LZW, Group 4 and Tiled TIFF reads it";
// The whole message for a tiled page refused in ReadImage. A compression refused for want of the
// same option gets the general SNotSupported text from CreateDecoder instead.
const char* const STiledNeedsReadAllTiff =
    "tiled image: Options \u203a Read LZW, Group 4 and Tiled TIFF, or --read-all-tiff, reads it";
const char* const SImageWithoutPixels = "Cannot load image. The %s image declares no pixels (%u x %u).";

namespace {

// The first argument has to bring its own verb, as "The compression scheme is" does, and the
// second names the file format.
const char* const SNotSupported = "Cannot load image. %s not supported for %s files.";

const char* const STiffImage = "TIF/TIFF";

// A buffer of size bytes, or the "Invalid or unexpected" error when the
// size cannot be had.
std::unique_ptr<uint8_t[]> AllocateStripBuffer(uint64_t size) {
    // The contents are left uninitialised, so whoever fills the buffer must clear what its data
    // does not reach. DecodeSegment and ReadStored do that for the segments they fetch.
    if (size > UINT32_MAX) throw EInvalidGraphic(corvale::Format(SInvalidImageFormat, STiffImage));
    // A size of 0 still takes one byte, so an empty strip has a buffer to point at. The nothrow
    // form gives null when memory runs out, and the next line turns that into the same
    // EInvalidGraphic as an impossible size.
    uint8_t* p = new (std::nothrow) uint8_t[static_cast<size_t>(std::max<uint64_t>(size, 1))];
    if (!p) throw EInvalidGraphic(corvale::Format(SInvalidImageFormat, STiffImage));
    return std::unique_ptr<uint8_t[]>(p);
}

// Samples of planes planes (sampleBytes each, width of them per plane) put
// side by side, pixel after pixel, as an interleaved row holds them.
template <size_t Planes, size_t SampleBytes>
void InterleaveFixed(const uint8_t* const* planes, uint32_t width, uint8_t* row) {
    // Pixel outermost, then plane, then byte: with three 8-bit planes R0 R1, G0 G1 and B0 B1 the
    // row becomes R0 G0 B0 R1 G1 B1. A 16-bit sample keeps its two bytes in file order, and the
    // colour manager swaps them later if needed.
    for (uint32_t x = 0; x < width; ++x)
        for (size_t k = 0; k < Planes; ++k)
            for (size_t b = 0; b < SampleBytes; ++b) *row++ = planes[k][size_t(x) * SampleBytes + b];
}

// Picks the fixed-size loop for this plane count and sample size. Other combinations leave row
// untouched, so callers rely on CheckReconstructable having limited planar samples to 8 or 16 bits
// and the count to 4.
void Interleave(const uint8_t* const* planes, size_t planeCount, size_t sampleBytes, uint32_t width, uint8_t* row) {
    // Sample sizes of 1 and 2 bytes stay below the factor 4, so no two pairs share a key: three
    // planes of 8 bits give 13, two planes of 16 bits give 10.
    switch (planeCount * 4 + sampleBytes) {
        case 2 * 4 + 1: return InterleaveFixed<2, 1>(planes, width, row);
        case 3 * 4 + 1: return InterleaveFixed<3, 1>(planes, width, row);
        case 4 * 4 + 1: return InterleaveFixed<4, 1>(planes, width, row);
        case 2 * 4 + 2: return InterleaveFixed<2, 2>(planes, width, row);
        case 3 * 4 + 2: return InterleaveFixed<3, 2>(planes, width, row);
        case 4 * 4 + 2: return InterleaveFixed<4, 2>(planes, width, row);
        default: break;  // planes hold whole samples of 8 or 16 bits (CheckReconstructable)
    }
}

// Rounds to the nearest whole percent in integers, halves upward: 1 of 3 gives (200 + 3) / 6 = 33
// and 2 of 3 gives (400 + 3) / 6 = 67. A total of 0 reports 0 instead of dividing by it.
int RoundedPercent(uint64_t done, uint64_t total) {
    return total ? static_cast<int>((done * 200 + total) / (2 * total)) : 0;
}

// The numbers are the type codes stored in the directory entries, so they must not be renumbered.
// The 8-byte integer and offset types, 16 to 18, belong to BigTIFF.
enum TiffType : uint16_t {
    ttByte = 1,
    ttAscii = 2,
    ttShort = 3,
    ttLong = 4,
    ttRational = 5,
    ttSByte = 6,
    ttUndefined = 7,
    ttSShort = 8,
    ttSLong = 9,
    ttSRational = 10,
    ttFloat = 11,
    ttDouble = 12,
    ttIfd = 13,
    ttLong8 = 16,
    ttSLong8 = 17,
    ttIfd8 = 18,
};


// Bytes per element. An unknown type has size 0, which makes EntryData return an empty vector
// rather than guess how far the field extends.
uint32_t TypeSize(uint16_t type) {
    switch (type) {
        case ttByte: case ttAscii: case ttSByte: case ttUndefined: return 1;
        case ttShort: case ttSShort: return 2;
        case ttLong: case ttSLong: case ttFloat: case ttIfd: return 4;
        case ttRational: case ttSRational: case ttDouble: case ttLong8: case ttSLong8: case ttIfd8: return 8;
        default: return 0;
    }
}

// Size of one integer element for the integer accessors; 0 for the others.
uint32_t IntegerElementSize(uint16_t type) {
    // The two directory pointer types are left out along with rationals and floats, so TagOffsets
    // returns no values for a tag stored as either of them.
    const bool integer = type == ttByte || type == ttAscii || type == ttSByte || type == ttUndefined ||
                         type == ttShort || type == ttSShort || type == ttLong || type == ttSLong ||
                         type == ttLong8 || type == ttSLong8;
    return integer ? TypeSize(type) : 0;
}

// Only the low 16 bits choose the codec, so 65541 (0x10005) counts as 5, LZW. Two codes, 8 and
// 32946, lead to the same Deflate decoder. Having a kind here does not mean the data can be
// decoded: CreateDecoder decides that.
CodecKind CodecFromCompression(uint32_t compression) {
    switch (compression & 0xFFFF) {
        case 1: return CodecKind::NoCompression;
        case 2: return CodecKind::FaxRleCodec;
        case 3: return CodecKind::Fax3Codec;
        case 4: return CodecKind::Fax4Codec;
        case 5: return CodecKind::LzwCodec;
        case 6: return CodecKind::OldJpegCodec;
        case 7: return CodecKind::JpegCodec;
        case 8: return CodecKind::DeflateCodec;
        case 32766: return CodecKind::NextCodec;
        case 32771: return CodecKind::FaxRlewCodec;
        case 32773: return CodecKind::PackBitsCodec;
        case 32809: return CodecKind::ThunderCodec;
        case 32895: return CodecKind::It8CtPadCodec;
        case 32896: return CodecKind::It8LwCodec;
        case 32897: return CodecKind::It8MpCodec;
        case 32898: return CodecKind::It8BlCodec;
        case 32908: return CodecKind::PixarFilmCodec;
        case 32909: return CodecKind::PixarLogCodec;
        case 32946: return CodecKind::DeflateCodec;
        case 32947: return CodecKind::DcsCodec;
        case 34661: return CodecKind::JbigCodec;
        default: return CodecKind::UnknownCodec;
    }
}

// Photometric 0 and 1 are both grey; which end is white is kept apart, in the ZeroIsWhite flag
// that ReadProperties sets and MakeGrayTable receives. RGB turns into RGBA by the sample count
// alone, whatever the extra samples are declared to be.
SampleScheme SchemeFromPhotometric(uint8_t photometric, uint8_t sampleCount) {
    switch (photometric) {
        case 0:
        case 1: return SampleScheme::Gray;
        case 2: return sampleCount < 4 ? SampleScheme::Rgb : SampleScheme::Rgba;
        case 3: return SampleScheme::Indexed;
        case 5: return SampleScheme::Cmyk;
        case 6: return SampleScheme::YCbCr;
        case 8: return SampleScheme::CieLab;
        default: return SampleScheme::Unknown;
    }
}

}  // namespace

// ---- TTIFFGraphic: recognition and directory ---------------------------------

bool TTIFFGraphic::RecognizesStream(TStream& stream) {
    // The stream goes back where it was, whatever happens in between.
    const int64_t start = stream.Position();
    // Runs on every way out, including an exception from a read. A failure to seek back is
    // swallowed, because a destructor must not throw while another exception is on its way.
    TScopeExit restore([&] {
        try {
            stream.SetPosition(start);
        } catch (...) {
        }
    });
    // Offsets in the file count from where the image starts, not from the start of the stream, so
    // the bounds below are tested against what is left after that point.
    const int64_t remaining = stream.Size() - start;
    // The classic header takes 8 bytes, so at least one more must follow for a directory to start
    // in. BigTIFF asks for 17 further down for the same reason, its header being 16 bytes long.
    if (remaining < 9) return false;
    uint8_t header[8];
    if (stream.Read(header, 8) != 8) return false;
    bool bigEndian;
    if (header[0] == 'I' && header[1] == 'I') bigEndian = false;
    else if (header[0] == 'M' && header[1] == 'M') bigEndian = true;
    else return false;
    // Reads an unsigned number of any width up to 8 bytes, most significant byte first. In
    // little-endian order it walks backwards: 2A 00 is taken as 00 then 2A, which gives 42. The
    // member readers are of no use here, since they depend on a flag set only once an image is
    // being loaded.
    auto number = [&](const uint8_t* p, int size) {
        uint64_t v = 0;
        for (int i = 0; i < size; ++i) v = v << 8 | p[bigEndian ? i : size - 1 - i];
        return v;
    };
    const uint64_t version = number(header + 2, 2);
    // A first directory at or past the end of the data means the file is not taken as a TIFF. The
    // 32-bit offset is widened to 64 bits, so large values do not turn negative in the comparison.
    if (version == 42) return int64_t(number(header + 4, 4)) < remaining;
    // BigTIFF: offsets of 8 bytes, then the first directory's offset.
    if (version != 43 || number(header + 4, 2) != 8 || number(header + 6, 2) != 0 || remaining < 17) return false;
    uint8_t offset[8];
    if (stream.Read(offset, 8) != 8) return false;
    // Compared unsigned, so an offset with its top bit set is refused as too large instead of
    // passing as a negative number.
    return number(offset, 8) < uint64_t(remaining);
}

// Byte order comes from the BigEndianData flag, so ReadProperties has to look at the first two
// header bytes before any of the three readers is called.
uint16_t TTIFFGraphic::Get16(const uint8_t* p) const {
    return Properties.flags.Contains(TImageFlag::BigEndianData) ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[0] | p[1] << 8);
}

// Each byte is widened before it is shifted, since a byte of 0x80 or more moved up by 24 would not
// fit a signed int.
uint32_t TTIFFGraphic::Get32(const uint8_t* p) const {
    if (Properties.flags.Contains(TImageFlag::BigEndianData))
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// Get32 orders the bytes within each half, which leaves only the halves to place: the first one is
// the high half in big-endian data and the low half otherwise.
uint64_t TTIFFGraphic::Get64(const uint8_t* p) const {
    const uint64_t first = Get32(p), second = Get32(p + 4);
    return Properties.flags.Contains(TImageFlag::BigEndianData) ? first << 32 | second : second << 32 | first;
}

// Turns an offset counted from the image's start into a stream position. A sum beyond INT64_MAX
// gives -1 instead of wrapping, and callers must test for that before they seek.
int64_t TTIFFGraphic::PositionOf(uint64_t offset) const {
    if (offset > uint64_t(INT64_MAX) - basePosition) return -1;
    return int64_t(basePosition) + int64_t(offset);
}

// Loads the directory at FFirstIfd, which ReadProperties has already moved to the wanted page, and
// puts it in the order FindTag needs.
void TTIFFGraphic::ReadDirectory() {
    const TTiffLayout layout{Properties.flags.Contains(TImageFlag::BigEndianData), FBigTiff};
    FDirectory = ReadTiffDirectory(*FStream, basePosition, layout, FFirstIfd,
                                   corvale::Format(SInvalidImageFormat, STiffImage).c_str());
    // FindTag searches by halving, so the entries must be in tag order even if the file's are not.
    // The sort is stable, which means that of two entries with the same tag the one listed first
    // in the file is found.
    std::stable_sort(FDirectory.begin(), FDirectory.end(),
                     [](const IfdEntry& a, const IfdEntry& b) { return a.tag < b.tag; });
}

// The index is written only on success; on false it keeps whatever the caller had in it. It stays
// valid until ReadDirectory replaces FDirectory.
bool TTIFFGraphic::FindTag(uint16_t tag, size_t& index) const {
    auto it = std::lower_bound(FDirectory.begin(), FDirectory.end(), tag,
                               [](const IfdEntry& e, uint16_t t) { return e.tag < t; });
    if (it == FDirectory.end() || it->tag != tag) return false;
    index = static_cast<size_t>(it - FDirectory.begin());
    return true;
}

// Returns the value itself only for a single element. For any other count it returns the entry's
// field offset, which ReadColorMap uses to locate its array, so a caller that wants a number from
// a tag with several values should use TagNumbers instead. An absent tag gives the default with
// count 0.
uint32_t TTIFFGraphic::TagNumberAndCount(uint16_t tag, uint32_t defaultValue, uint32_t& count) const {
    size_t i;
    count = 0;
    if (!FindTag(tag, i)) return defaultValue;
    const IfdEntry& e = FDirectory[i];
    count = static_cast<uint32_t>(std::min<uint64_t>(e.count, UINT32_MAX));
    if (e.count != 1) return static_cast<uint32_t>(std::min<uint64_t>(FieldOffset(e), UINT32_MAX));
    // SHORT and LONG values are not sign-extended: an SSHORT of -1 comes back as 65535. A LONG8
    // above 32 bits is held at UINT32_MAX instead of losing its high half, and types without a
    // case here give the default.
    switch (e.type) {
        case ttByte: return e.value[0];
        case ttShort:
        case ttSShort: return Get16(e.value);
        case ttLong:
        case ttSLong: return Get32(e.value);
        case ttLong8:
        case ttSLong8: return static_cast<uint32_t>(std::min<uint64_t>(Get64(e.value), UINT32_MAX));
        default: return defaultValue;
    }
}

// The form for tags with one value. Callers that must tell an absent tag from one holding the
// default need FindTag or the count.
uint32_t TTIFFGraphic::TagNumber(uint16_t tag, uint32_t defaultValue) const {
    uint32_t count;
    return TagNumberAndCount(tag, defaultValue, count);
}

// Gives the raw bytes of an entry in file byte order, from the entry itself when they fit its
// value field and from the stream otherwise. Reading from the stream moves its position. A range
// that leaves the stream raises EReadError before anything is allocated.
std::vector<uint8_t> TTIFFGraphic::EntryData(const IfdEntry& e) const {
    // No count the stream cannot hold is multiplied out.
    const uint64_t streamSize = uint64_t(std::max<int64_t>(FStream->Size(), 0));
    // The extra 8 lets through a field that sits in the entry itself, up to 8 single bytes, in a
    // very short stream. With the count bounded like this, the multiplication by at most 8 below
    // has room in 64 bits.
    if (e.count > streamSize + 8) throw EReadError();
    const uint64_t size = uint64_t(TypeSize(e.type)) * e.count;
    if (size <= FieldSize()) return std::vector<uint8_t>(e.value, e.value + size);
    const int64_t position = PositionOf(FieldOffset(e));
    if (position < 0 || uint64_t(position) + size > streamSize) throw EReadError();
    const uint64_t at = uint64_t(position);
    std::vector<uint8_t> data(static_cast<size_t>(size));
    FStream->SetPosition(static_cast<int64_t>(at));
    FStream->ReadBuffer(data.data(), static_cast<int64_t>(size));
    return data;
}

// Built on TagOffsets, so a missing tag, a count of 0 and a non-integer type all give an empty
// vector here too.
std::vector<uint32_t> TTIFFGraphic::TagNumbers(uint16_t tag) const {
    // The values as offsets are, a LONG8 one held to 32 bits.
    const std::vector<uint64_t> wide = TagOffsets(tag);
    // Values above 32 bits are held at the maximum rather than cut, so a huge count stays huge and
    // does not turn into a small plausible one.
    std::vector<uint32_t> values(wide.size());
    for (size_t k = 0; k < wide.size(); ++k) values[k] = static_cast<uint32_t>(std::min<uint64_t>(wide[k], UINT32_MAX));
    return values;
}

// Reads integer tags at full 64-bit width, which strip and tile offsets of BigTIFF need. Signed
// types are not sign-extended. Empty means absent, without elements, or not an integer type, and
// the caller cannot tell these apart.
std::vector<uint64_t> TTIFFGraphic::TagOffsets(uint16_t tag) const {
    size_t i;
    if (!FindTag(tag, i)) return {};
    const IfdEntry& e = FDirectory[i];
    const uint32_t size = IntegerElementSize(e.type);
    if (e.count == 0 || size == 0) return {};
    const std::vector<uint8_t> data = EntryData(e);
    std::vector<uint64_t> values(size_t(e.count));
    for (size_t k = 0; k < e.count; ++k) {
        const uint8_t* p = data.data() + k * size;
        // The element size settles the reader: 1 byte as it stands, 2, 4 and 8 bytes through the
        // byte-order-aware readers.
        values[k] = size == 1 ? *p : size == 2 ? Get16(p) : size == 4 ? Get32(p) : Get64(p);
    }
    return values;
}

// Single-byte types are handed over as stored, which is how a block such as the JPEG tables
// arrives. Wider integers are cut to their low byte one by one, so subsampling factors stored as
// SHORT 2, 2 become the bytes 2, 2.
std::vector<uint8_t> TTIFFGraphic::TagBytes(uint16_t tag) const {
    size_t i;
    if (!FindTag(tag, i)) return {};
    const IfdEntry& e = FDirectory[i];
    if (IntegerElementSize(e.type) == 1) return e.count ? EntryData(e) : std::vector<uint8_t>{};
    const std::vector<uint32_t> values = TagNumbers(tag);
    std::vector<uint8_t> bytes(values.size());
    for (size_t k = 0; k < values.size(); ++k) bytes[k] = static_cast<uint8_t>(values[k]);
    return bytes;
}

// Converts every element to float. Unlike the integer accessors it honours the sign of signed
// types. A rational with a zero denominator raises an exception, so a caller that can live without
// the value has to catch it, as the resolution reading in ReadProperties does.
std::vector<float> TTIFFGraphic::TagReals(uint16_t tag) const {
    size_t i;
    if (!FindTag(tag, i)) return {};
    const IfdEntry& e = FDirectory[i];
    if (e.count == 0 || TypeSize(e.type) == 0 || e.type == ttIfd) return {};
    const std::vector<uint8_t> data = EntryData(e);
    const size_t size = TypeSize(e.type);
    std::vector<float> reals(size_t(e.count));
    for (size_t k = 0; k < e.count; ++k) {
        const uint8_t* p = data.data() + k * size;
        switch (e.type) {
            case ttByte: case ttAscii: case ttUndefined: reals[k] = *p; break;
            case ttSByte: reals[k] = static_cast<int8_t>(*p); break;
            case ttShort: reals[k] = Get16(p); break;
            case ttSShort: reals[k] = static_cast<int16_t>(Get16(p)); break;
            case ttLong: reals[k] = static_cast<float>(Get32(p)); break;
            case ttSLong: reals[k] = static_cast<float>(static_cast<int32_t>(Get32(p))); break;
            case ttLong8: reals[k] = static_cast<float>(Get64(p)); break;
            case ttSLong8: reals[k] = static_cast<float>(static_cast<int64_t>(Get64(p))); break;
            case ttRational:
            case ttSRational: {
                const uint32_t n = Get32(p), d = Get32(p + 4);
                // Both halves are taken as signed or unsigned before the division: FFFFFFFF over 1
                // is about 4.29 billion as RATIONAL but -1 as SRATIONAL. A resolution of 3000000
                // over 10000 gives 300.
                const long double num = e.type == ttRational ? (long double)n : (long double)int32_t(n);
                const long double den = e.type == ttRational ? (long double)d : (long double)int32_t(d);
                // Raised explicitly, since a floating-point division by zero would normally yield
                // an infinity or a NaN that travels on unnoticed. 0 over 0 is told apart from any
                // other numerator over 0.
                if (den == 0) {
                    if (num == 0) throw EInvalidOp();
                    throw EZeroDivide();
                }
                reals[k] = static_cast<float>(num / den);
                break;
            }
            case ttFloat: {
                const uint32_t bits = Get32(p);
                float f;
                // The bits are gathered in the file's byte order first and then copied into the
                // float, which avoids reading an integer through a float pointer.
                std::memcpy(&f, &bits, 4);
                reals[k] = f;
                break;
            }
            case ttDouble: {
                const bool big = Properties.flags.Contains(TImageFlag::BigEndianData);
                uint64_t bits = 0;
                // Byte b of the result, counted from the least significant, comes from p[b] in
                // little-endian data and from p[7 - b] in big-endian data.
                for (int b = 0; b < 8; ++b) bits |= uint64_t(p[big ? 7 - b : b]) << (8 * b);
                double d;
                std::memcpy(&d, &bits, 8);
                reals[k] = static_cast<float>(d);
                break;
            }
        }
    }
    return reals;
}

// Fills Properties from the header and the directory of the chosen page, without touching pixels.
// False means the header is not accepted or the page has no width or height, and ReadImage works
// out from the version and the sizes which message to show. A page number that does not exist
// raises an exception instead.
bool TTIFFGraphic::ReadProperties(TStream& stream) {
    TReaderGraphic::ReadProperties(stream);
    FStream = &stream;
    TImageProperties& p = Properties;
    uint8_t header[16];
    stream.SetPosition(basePosition);
    // Only 8 bytes are read at first, all that a classic header has. The other half of the array
    // is filled further down, for BigTIFF alone.
    stream.ReadBuffer(header, 8);
    // Must come before the first Get16, as the flag decides how every later number is read.
    if (header[0] == 'M' && header[1] == 'M') p.flags.Include(TImageFlag::BigEndianData);
    p.version = Get16(header + 2);
    p.firstIfdOffset = Get32(header + 4);
    // Cleared before the version is examined, so a BigTIFF that is turned away leaves it false.
    // ReadImage depends on that when it asks whether a size of 0 came from an accepted header.
    FBigTiff = false;
    FFirstIfd = p.firstIfdOffset;
    if (p.version == 43) {
        // Read only on request; its header gives the size of its offsets.
        if (!FReadAllTiff || Get16(header + 4) != 8 || Get16(header + 6) != 0) return false;
        stream.ReadBuffer(header + 8, 8);
        FBigTiff = true;
        FFirstIfd = Get64(header + 8);
        // The published property has 32 bits, so a distant directory is shown as UINT32_MAX while
        // FFirstIfd keeps the true offset for reading.
        p.firstIfdOffset = static_cast<uint32_t>(std::min<uint64_t>(FFirstIfd, UINT32_MAX));
    } else if (p.version != 42) {
        return false;
    }
    // FPage counts from 0, and page 0 is already at FFirstIfd. For later pages TiffPageDirectory
    // supplies the directory offset, with 0 standing for no such page; the message counts pages
    // from 1.
    if (FPage > 0) {
        const TTiffLayout layout{p.flags.Contains(TImageFlag::BigEndianData), FBigTiff};
        FFirstIfd = TiffPageDirectory(stream, basePosition, layout, FFirstIfd, FPage);
        if (FFirstIfd == 0) throw EInvalidGraphic(corvale::Format(SNoSuchPage, FPage + 1));
    }
    ReadDirectory();

    p.width = TagNumber(tagImageWidth, 0);
    p.height = TagNumber(tagImageLength, 0);
    if (p.width == 0 || p.height == 0) return false;
    p.stripRows = TagNumbers(tagRowsPerStrip);
    // Without the tag, or with the all-ones value, one strip holds the whole image. stripRows
    // therefore has at least one element from here on, which PlanStrips needs when it falls back
    // on the last one.
    if (p.stripRows.empty() || p.stripRows[0] == 0xFFFFFFFFu) p.stripRows.assign(1, p.height);
    p.sampleCount = static_cast<uint8_t>(TagNumber(tagSamplesPerPixel, 1));
    const std::vector<uint32_t> bits = TagNumbers(tagBitsPerSample);
    p.sampleBits = bits.empty() ? 1 : static_cast<uint8_t>(bits[0]);
    p.tileWidth = TagNumber(tagTileWidth, 0);
    p.tileLength = TagNumber(tagTileLength, 0);
    // Both sizes must be present. With only one of them the page is read as strips, from the strip
    // offsets.
    if (p.tileWidth > 0 && p.tileLength > 0) p.flags.Include(TImageFlag::TiledImage);
    const auto photometric = static_cast<uint8_t>(TagNumber(tagPhotometric, 0));
    p.scheme = SchemeFromPhotometric(photometric, p.sampleCount);
    if (photometric == 0) p.flags.Include(TImageFlag::ZeroIsWhite);
    const std::vector<uint32_t> extra = TagNumbers(tagExtraSamples);
    // Alpha is assumed only when each extra sample has a code of 0 to 2; one larger code among
    // them is enough to clear it. An empty list has to be excluded by hand, because all_of is true
    // for it.
    p.hasAlpha = !extra.empty() && std::all_of(extra.begin(), extra.end(), [](uint32_t v) { return v <= 2; });
    p.codec = CodecFromCompression(TagNumber(tagCompression, 0));
    if (photometric == 6) {
        size_t index;
        if (FindTag(tagYCbCrSubSampling, index)) {
            p.chromaSubsampling = TagBytes(tagYCbCrSubSampling);
            // Always two factors, so that later code may index both. A missing second one becomes
            // 0, which CheckReconstructable refuses for data that is not JPEG.
            p.chromaSubsampling.resize(2, 0);
        } else {
            // The defaults of the TIFF standard when the tag is absent: chroma halved both ways.
            // For data other than JPEG that is refused, so such a file has to state 1, 1 to be
            // read.
            p.chromaSubsampling = {2, 2};
        }
        if (FindTag(tagYCbCrCoefficients, index)) ycbcrCoefficients = TagReals(tagYCbCrCoefficients);
        else ycbcrCoefficients = {0.299f, 0.587f, 0.114f};
    }
    p.planarConfig = TagNumber(tagPlanarConfiguration, 0);
    p.predictor = TagNumber(tagPredictor, 0);
    // Only the flag is kept here. The fax decoders receive it as an argument, while for other data
    // ReverseStoredBits decides whether the bytes are turned round after reading.
    if (TagNumber(tagFillOrder, 1) == 2) p.flags.Include(TImageFlag::ReversedBitOrder);
    p.pixelBits = static_cast<uint8_t>(p.sampleBits * p.sampleCount);
    // A resolution that cannot be read states none; the page loads all the same.
    auto resolution = [this](uint16_t tag) -> double {
        // A single value is required. An absent tag, a different count and an exception such as a
        // zero denominator all end as 0.
        size_t index;
        if (!FindTag(tag, index) || FDirectory[index].count != 1) return 0;
        try {
            const std::vector<float> value = TagReals(tag);
            return value.empty() ? 0 : value[0];
        } catch (...) {
            return 0;
        }
    };
    // A missing unit counts as 2, which the TIFF standard defines as inches.
    FResolution = TiffResolution(resolution(tagXResolution), resolution(tagYResolution),
                                 TagNumber(tagResolutionUnit, 2));
    return true;
}

// ---- TTIFFGraphic: decoding ----------------------------------------------------

std::unique_ptr<TDecoder> TTIFFGraphic::CreateDecoder() {
    // One line per compression that has a decoder; the rest are refused.
    const bool reversedBits = Properties.flags.Contains(TImageFlag::ReversedBitOrder);
    // Each tile is coded on its own, as a strip of the tile's width.
    const uint32_t width = Tiled() ? Properties.tileWidth : Properties.width;
    // A null result is not a failure: it stands for stored data, which ReadStrips and ReadTiles
    // fetch with ReadStored. The cases that leave the switch by break are those the option would
    // allow, and they end in the ETiffNeedsReadAllTiff below; unknown schemes get a plain
    // EInvalidGraphic with the same text.
    switch (Properties.codec) {
        case CodecKind::NoCompression: return nullptr;
        case CodecKind::PackBitsCodec: return std::make_unique<TPackbitsRLEDecoder>();
        case CodecKind::DeflateCodec: return std::make_unique<TLZ77Decoder>(1, true, true);
        case CodecKind::Fax3Codec:
            // The fax decoders need the row width, since their codes describe runs along a line.
            // For a tile that is the tile's full width, including any part beyond the image.
            return std::make_unique<TCCITTFax3Decoder>(TagNumber(tagT4Options, 0), reversedBits, false, width);
        case CodecKind::FaxRleCodec:
        case CodecKind::FaxRlewCodec:
            return std::make_unique<TCCITTMHDecoder>(TagNumber(tagT4Options, 0), reversedBits,
                                                     Properties.codec == CodecKind::FaxRlewCodec, width);
        case CodecKind::JpegCodec:
            // The tables must be in Properties before the decoder is built, as the decoder is
            // given Properties. ReadStripsApart calls this method again for its extra threads, but
            // never for JPEG, so this shared field is not rewritten while threads run.
            Properties.jpegTableData = TagBytes(tagJpegTables);
            return std::make_unique<TTIFFJPEGDecoder>(Properties, FReadAllTiff);
        case CodecKind::ThunderCodec: return std::make_unique<TThunderDecoder>(width);
        case CodecKind::LzwCodec:
            if (!FReadAllTiff) break;
            return std::make_unique<TLZWDecoder>();
        case CodecKind::Fax4Codec:
            if (!FReadAllTiff) break;
            return std::make_unique<TCCITTFax4Decoder>(TagNumber(tagT6Options, 0), reversedBits, width);
        default: throw EInvalidGraphic(corvale::Format(SNotSupported, "The compression scheme is", STiffImage));
    }
    throw ETiffNeedsReadAllTiff(corvale::Format(SNotSupported, "The compression scheme is", STiffImage));
}

// True for JPEG data whose photometric value names grey, RGB or CMYK. SetUpColorManager uses it to
// keep grey and CMYK as they are, and ReadImage uses it to turn a decoder's refusal into the hint
// that the option would help.
bool TTIFFGraphic::JpegWithoutYCbCr() const {
    return Properties.codec == CodecKind::JpegCodec &&
           (Properties.scheme == SampleScheme::Gray || Properties.scheme == SampleScheme::Rgb ||
            Properties.scheme == SampleScheme::Cmyk);
}

// Loads the palette, stored as all reds, then all greens, then all blues, 16 bits each, and hands
// it over as a table of at most 256 colours. Without the tag, or with fewer than three values, the
// colour table is left alone.
void TTIFFGraphic::ReadColorMap() {
    uint32_t count;
    // With several elements this yields the array's offset, held to 32 bits. That is enough for a
    // classic file; for BigTIFF the full offset is fetched again from the entry below.
    uint64_t offset = TagNumberAndCount(tagColorMap, 0, count);
    const uint32_t colours = count / 3;
    if (colours == 0) return;
    size_t index = 0;
    // The result needs no test: a count of at least 3 has just come from this very tag, so the
    // entry exists.
    FindTag(tagColorMap, index);
    const IfdEntry& entry = FDirectory[index];
    if (FBigTiff) offset = FieldOffset(entry);
    const uint8_t* planes[3];
    const bool inlineMap = uint64_t(count) * 2 <= FieldSize();
    // An inline map has no stream position, so 0 stands in for it and only a real overflow reaches
    // the error below.
    const int64_t at = inlineMap ? 0 : PositionOf(offset);
    if (at < 0) throw EReadError();
    if (inlineMap) {
        // A map of one colour fits in a BigTIFF entry.
        std::memcpy(colorMapBuffer, entry.value, size_t(count) * 2);
        for (int k = 0; k < 3; ++k) planes[k] = reinterpret_cast<const uint8_t*>(colorMapBuffer + size_t(k) * colours);
    } else if (count <= 768) {
        FStream->SetPosition(at);
        FStream->ReadBuffer(colorMapBuffer, int64_t(count) * 2);
        for (int k = 0; k < 3; ++k)
            planes[k] = reinterpret_cast<const uint8_t*>(colorMapBuffer + size_t(k) * colours);
    } else {
        // Deeper palettes: the first 256 colours of each plane fill the buffer.
        for (int k = 0; k < 3; ++k) {
            // Each plane takes colours * 2 bytes in the file, so with 4096 colours the greens
            // begin 8192 bytes after the reds. Only 512 bytes of each are read, and in the buffer
            // the planes lie 256 elements apart.
            FStream->SetPosition(at + int64_t(k) * colours * 2);
            FStream->ReadBuffer(colorMapBuffer + 256 * k, 512);
            planes[k] = reinterpret_cast<const uint8_t*>(colorMapBuffer + 256 * k);
        }
    }
    // The values are passed on in the file's byte order, so MakeColorTable depends on the source
    // options that SetUpColorManager has set before.
    const std::vector<TRGBQuad> table =
        ColorManager.MakeColorTable(planes, ctlPlanar16, static_cast<int>(std::min<uint32_t>(colours, 256)), false);
    SetColorTable(0, static_cast<int>(table.size()), table.data());
}

// Turns differences back into samples, in place. It must run exactly once per row, and before the
// row is compared or converted. Depths other than 8 and 16 bits are left unchanged, and
// CheckReconstructable has already refused them for compressed data with this predictor.
void TTIFFGraphic::UndoPredictor(uint8_t* row, size_t samplesPerPixel, uint32_t width) const {
    // Horizontal differencing sums whole samples, one per channel.
    const size_t stride = samplesPerPixel;
    const size_t samples = size_t(width) * stride;
    // The first pixel is stored as it is, so a row of one pixel or none has nothing to add up.
    if (samples <= stride) return;
    if (Properties.sampleBits == 8) {
        UndoByteDifferences(row, samples, stride);
    } else if (Properties.sampleBits == 16) {
        const bool big = Properties.flags.Contains(TImageFlag::BigEndianData);
        // Has to go from left to right, because each sum needs its predecessor already restored.
        for (size_t i = stride; i < samples; ++i) {
            uint8_t* s = row + 2 * i;
            const uint8_t* prev = row + 2 * (i - stride);
            const int hi = big ? 0 : 1, lo = 1 - hi;
            // Sums wrap at 16 bits, as the differences did when they were formed: 65535 plus a
            // difference of 2 gives 1. The carry from low to high byte is why the bytes cannot be
            // summed separately.
            const uint16_t v = static_cast<uint16_t>(((s[hi] << 8) | s[lo]) + ((prev[hi] << 8) | prev[lo]));
            s[hi] = static_cast<uint8_t>(v >> 8);
            s[lo] = static_cast<uint8_t>(v);
        }
    }
}

// Moves each 2- or 3-bit value into its own nibble unscaled, so a 3 stays 3 and still selects
// entry 3 of a colour table made for the original depth. The packed row and the target must be
// different buffers.
void TTIFFGraphic::WidenToNibbles(const uint8_t* packed, uint8_t* row) const {
    const unsigned bits = Properties.sampleBits;
    for (uint32_t x = 0; x < Properties.width; ++x) SetPackedPixel<4>(row, x, PackedPixel(packed, x, bits));
}

// Rejects layouts that would decode without an error but give wrong pixels, before a raster is
// sized or a decoder built. The later code relies on these limits, for example Interleave on whole
// bytes per sample and UndoPredictor on 8 or 16 bits. A new codec or colour scheme has to be
// considered here too.
void TTIFFGraphic::CheckReconstructable() const {
    const TImageProperties& p = Properties;
    auto refuse = [] { throw EInvalidGraphic(corvale::Format(SInvalidImageFormat, STiffImage)); };
    auto oneOf = [](uint32_t v, std::initializer_list<uint32_t> allowed) {
        return std::find(allowed.begin(), allowed.end(), v) != allowed.end();
    };
    // Signed, floating-point and untyped samples read as unsigned integers give wrong levels.
    for (uint32_t format : TagNumbers(tagSampleFormat))
        if (format != 1) refuse();
    // Inks other than cyan, magenta, yellow and black; extra samples are not inks.
    if (p.scheme == SampleScheme::Cmyk) {
        // Extra samples are taken off first, so four samples of which one is declared extra count
        // as three inks and are refused. The subtraction is held at 0 when more extras are listed
        // than samples exist.
        const size_t inks = p.sampleCount - std::min<size_t>(p.sampleCount, TagNumbers(tagExtraSamples).size());
        if (inks != 4 || p.sampleCount != 4 || TagNumber(tagInkSet, 1) != 1 || TagNumber(tagNumberOfInks, 4) != 4)
            refuse();
    }
    // Depths and counts outside the colour manager's range keep its own errors.
    if (p.sampleBits == 0 || p.sampleBits > 16 || p.sampleCount == 0 || p.sampleCount > 4) return;
    // Every sample must have the depth of the first.
    for (uint32_t bits : TagNumbers(tagBitsPerSample))
        if (bits != p.sampleBits) refuse();

    const bool jpeg = p.codec == CodecKind::JpegCodec;
    switch (p.scheme) {
        case SampleScheme::Gray:
        case SampleScheme::Indexed: {
            const bool palette = p.scheme == SampleScheme::Indexed;
            if (p.sampleCount == 1) {
                // 16-bit indices would reach beyond the 256 colours the table holds.
                if (!(palette ? oneOf(p.sampleBits, {1, 2, 3, 4, 8}) : oneOf(p.sampleBits, {1, 2, 3, 4, 8, 16})))
                    refuse();
            } else if (p.sampleCount == 2 && p.hasAlpha) {
                if (!(palette ? p.sampleBits == 8 : oneOf(p.sampleBits, {8, 16}))) refuse();
            } else {
                refuse();
            }
            break;
        }
        case SampleScheme::Rgb:
        case SampleScheme::Rgba:
        case SampleScheme::Cmyk:
            if (!oneOf(p.sampleBits, {8, 16})) refuse();
            break;
        case SampleScheme::CieLab:
        case SampleScheme::YCbCr:
            if (!oneOf(p.sampleBits, {8, 16})) refuse();
            // The converters read three samples a pixel; a fourth would shift every pixel after the first.
            if (p.sampleCount != 3 && !jpeg) refuse();
            // Subsampled chroma is stored in blocks the converters do not unpack.
            if (p.scheme == SampleScheme::YCbCr && !jpeg &&
                (p.chromaSubsampling.size() < 2 || p.chromaSubsampling[0] != 1 || p.chromaSubsampling[1] != 1))
                refuse();
            break;
        default:
            break;
    }
    // A predictor other than horizontal differencing, or differencing of samples it cannot sum.
    if (p.codec != CodecKind::NoCompression && p.predictor > 1 &&
        (p.predictor != 2 || !oneOf(p.sampleBits, {8, 16})))
        refuse();
    if (p.planarConfig > 2) refuse();
    if (Planar()) {
        // Planes of whole samples, decoded by the coders that know no pixel
        // layout; the bilevel, ThunderScan and JPEG decoders lay out pixels themselves.
        if (!oneOf(p.sampleBits, {8, 16})) refuse();
        switch (p.codec) {
            case CodecKind::Fax3Codec:
            case CodecKind::FaxRleCodec:
            case CodecKind::FaxRlewCodec:
            case CodecKind::JpegCodec:
            case CodecKind::ThunderCodec: refuse(); break;
            default: break;
        }
    }
}

// Describes the file's samples to the colour manager and returns the scheme chosen for the raster.
// It must run before PrepareRaster, which asks the manager for the source scheme and the target
// format, and before the palette is read.
SampleScheme TTIFFGraphic::SetUpColorManager() {
    const TImageProperties& p = Properties;
    TColorManager& cm = ColorManager;
    TConvertOptions options;
    if (p.flags.Contains(TImageFlag::BigEndianData)) options.Include(TConvertOption::SwapBytesOption);
    cm.SetSourceOptions(options);
    cm.SetSourceBits(p.sampleBits);
    // 16-bit samples end as 8 bits and every other depth is kept. With 2 and 3 bits that leaves
    // rows narrower than the raster's nibbles, which is what WidenToNibbles makes up for.
    cm.SetTargetBits(p.sampleBits == 16 ? 8 : p.sampleBits);
    // The JPEG decoder's output is taken as blue, green, red by default, whatever the photometric
    // tag says. Through the default case below source and target are then alike.
    SampleScheme source =
        p.codec == CodecKind::JpegCodec || p.codec == CodecKind::OldJpegCodec ? SampleScheme::Bgr : p.scheme;
    // Greyscale JPEG data is decoded to its grey levels, CMYK data to its inks.
    if (FReadAllTiff && JpegWithoutYCbCr() && (p.scheme == SampleScheme::Gray || p.scheme == SampleScheme::Cmyk))
        source = p.scheme;
    SampleScheme target;
    switch (source) {
        case SampleScheme::Indexed:
            target = SampleScheme::Indexed;
            // The index or grey level is the wanted sample, so the pair is converted as grey with
            // alpha, while the target stays Indexed or Gray and still gets the matching colour
            // table.
            if (p.hasAlpha) source = SampleScheme::GrayAlpha;
            break;
        case SampleScheme::Gray:
            // Grey with an alpha sample keeps the grey level, as palette images keep the index.
            target = SampleScheme::Gray;
            if (p.hasAlpha && p.sampleCount == 2) source = SampleScheme::GrayAlpha;
            break;
        case SampleScheme::Rgb: target = SampleScheme::Bgr; break;
        case SampleScheme::Rgba: target = SampleScheme::Bgra; break;
        case SampleScheme::Cmy:
        case SampleScheme::Cmyk:
        case SampleScheme::CieLab:
        case SampleScheme::YCbCr: target = SampleScheme::Bgr; break;
        default: target = source; break;
    }
    cm.SetSourceScheme(source);
    cm.SetTargetScheme(target);
    cm.SetSourceSamples(p.sampleCount);
    // Four inks become three colours. In the other schemes the number of samples is kept, so RGBA
    // still has its fourth.
    cm.SetTargetSamples(source == SampleScheme::Cmyk ? 3 : p.sampleCount);
    if (source == SampleScheme::CieLab) {
        options.Include(TConvertOption::LabScaleOption);
        // The options are sent a second time, with the byte swapping chosen above still among
        // them.
        cm.SetSourceOptions(options);
    }
    return target;
}

// Chooses the pixel format, sizes or merely checks the raster, installs the colour table and then
// offers the rows to a sink. The sink comes last, so that the format and colours are settled when
// Open sees this bitmap.
void TTIFFGraphic::PrepareRaster(SampleScheme target) {
    const TImageProperties& p = Properties;
    TColorManager& cm = ColorManager;
    const SampleScheme source = cm.SourceScheme();
    // Grey or palette data with alpha gives one byte a pixel, so the format is set here instead of
    // being asked from the manager.
    SetFormat(source == SampleScheme::GrayAlpha ? TPixelFormat::Indexed8 : cm.TargetFormat());
    // 8-bit grey, palette and RGB rows are converted whole, every byte of
    // their pixels written, in row order: such a raster is not filled white
    // first, only the rows no strip reached are (ReadImage).
    const bool wholeRows =
        p.sampleBits == 8 && !Planar() && !Tiled() &&
        ((Format() == TPixelFormat::Indexed8 && p.sampleCount == 1 &&
          (source == SampleScheme::Gray || source == SampleScheme::Indexed)) ||
         (Format() == TPixelFormat::Rgb24 && p.sampleCount == 3 &&
          (source == SampleScheme::Rgb || source == SampleScheme::Bgr)));
    // Kept in a field because KeepRows may have to size the raster later, under the same limit.
    FInputBytes = FStream->Size() - basePosition;
    // Rows a sink may take are not kept: the raster is only checked for size
    // now, and sized if the sink does not take them after all.
    const bool offer = FRowSink && !Tiled() && !Planar();
    if (offer)
        CheckRasterSize(p.width, p.height, FInputBytes);
    else
        SetRasterSize(p.width, p.height, FInputBytes, wholeRows);
    FRowsUncleared = wholeRows;
    FProgressRect = TProgressRect{0, 0, static_cast<int>(p.width), 1};
    // With 0 as white only the table is turned round; the stored levels go into the raster
    // unchanged. YCbCr needs its coefficients and subsampling before the first row is converted.
    if (target == SampleScheme::Indexed) {
        ReadColorMap();
    } else if (target == SampleScheme::Gray || target == SampleScheme::GrayAlpha) {
        const std::vector<TRGBQuad> table = cm.MakeGrayTable(p.flags.Contains(TImageFlag::ZeroIsWhite));
        SetColorTable(0, static_cast<int>(table.size()), table.data());
    } else if (source == SampleScheme::YCbCr) {
        cm.SetYCbCrInfo(ycbcrCoefficients, p.chromaSubsampling[0], p.chromaSubsampling[1]);
    }
    if (offer) {
        // False means the sink declines. The raster was only checked until now, so it has to be
        // given its memory before anything calls Row.
        FStreaming = FRowSink->Open(*this, static_cast<int>(p.width), static_cast<int>(p.height));
        if (!FStreaming) SetRasterSize(p.width, p.height, FInputBytes, wholeRows);
    }
}

// Takes the rows back from the sink and sizes the raster in its place, for loads that end up in
// the ordinary strip loop. It must be called before any row is converted, since whatever the sink
// has received is dropped. Without a sink it does nothing.
void TTIFFGraphic::KeepRows() {
    if (!FStreaming) return;
    FStreaming = false;
    FRowSink->Drop();
    SetRasterSize(Properties.width, Properties.height, FInputBytes, FRowsUncleared);
}

// Used at the end of a successful streamed load, when strips were missing. The same blank band
// serves for each call: with 1000 rows and 900 delivered it sends 64 rows from 900 and then 36
// from 964.
void TTIFFGraphic::HandOverRestWhite() {
    const TImageProperties& p = Properties;
    if (p.currentRow >= p.height) return;
    // Rows no strip reached are white, as in a raster sized for them.
    TBitmap band;
    band.CopyShape(*this);
    const uint32_t bandRows = std::min<uint32_t>(p.height - p.currentRow, 64);
    band.SetSize(static_cast<int>(p.width), static_cast<int>(bandRows));
    for (uint32_t row = p.currentRow; row < p.height; row += bandRows)
        FRowSink->Rows(band, static_cast<int>(std::min(bandRows, p.height - row)), static_cast<int>(row));
}

// Loads the page at the stream's current position: properties first, then checks, colour set-up
// and raster, then tiles or strips. Once the try block is entered, finish runs whether decoding
// succeeds or fails, so the progress is ended and the decoder is closed. Data that merely ends
// early is not an error but is recorded in FDamage.
void TTIFFGraphic::ReadImage(TStream& stream) {
    Clear();
    FStripThreadsUsed = 1;
    FStreaming = false;
    FDamage = TDamage();
    basePosition = static_cast<uint32_t>(stream.Position());
    FStream = &stream;
    if (!ReadProperties(stream)) {
        // Asked first, because an unaccepted BigTIFF header also leaves the sizes at 0 and would
        // otherwise be reported as an image without pixels.
        if (Properties.version == 43 && !FReadAllTiff)
            throw ETiffNeedsReadAllTiff(corvale::Format(SInvalidImageFormat, STiffImage));
        // A sound header that declares an empty page: nothing to convert, said plainly.
        if ((Properties.version == 42 || FBigTiff) && (Properties.width == 0 || Properties.height == 0))
            throw EInvalidGraphic(corvale::Format(SImageWithoutPixels, STiffImage, unsigned(Properties.width),
                                                  unsigned(Properties.height)));
        throw EInvalidGraphic(corvale::Format(SInvalidImageFormat, STiffImage));
    }

    std::unique_ptr<TDecoder> decoder;
    FRowsUncleared = false;
    // Brings the result into a defined state. A kept raster that was not filled when it was sized
    // gets white from the first unreached row on, also after a failure. A sink gets its missing
    // rows only when the load is complete.
    auto finish = [&](bool complete) {
        if (FStreaming) {
            if (complete) HandOverRestWhite();
        } else if (FRowsUncleared) {
            FRowsUncleared = false;
            for (int y = static_cast<int>(std::min<uint32_t>(Properties.currentRow, uint32_t(Height()))); y < Height(); ++y)
                std::memset(Row(y), 0xFF, Stride());
        }
        Progress(TProgressStage::psEnding, 0, false, FProgressRect, "");
        if (decoder) {
            // Moved out first, so the member variable is already empty if FinishDecoding throws
            // and a second call cannot finish the same decoder twice.
            std::unique_ptr<TDecoder> d = std::move(decoder);
            d->FinishDecoding();
        }
    };
    try {
        TImageProperties& p = Properties;
        CheckReconstructable();
        if (Tiled() && !FReadAllTiff) throw ETiffNeedsReadAllTiff(STiledNeedsReadAllTiff, true);
        Progress(TProgressStage::psStarting, 0, false, FProgressRect, "Preparing...");
        ReadDirectory();
        const std::vector<uint64_t> offsets = TagOffsets(Tiled() ? tagTileOffsets : tagStripOffsets);
        const std::vector<uint64_t> byteCounts = TagOffsets(Tiled() ? tagTileByteCounts : tagStripByteCounts);

        // The inner call has to come first: it sets up the manager from which PrepareRaster
        // derives the raster.
        PrepareRaster(SetUpColorManager());

        // A row ends on a whole byte: 1001 pixels of 1 bit take (1001 + 7) / 8 = 126 bytes. It is
        // computed in 64 bits because width times depth can exceed 32.
        const uint64_t rowBytes = (uint64_t(p.pixelBits) * p.width + 7) / 8;
        if (rowBytes > UINT32_MAX) throw EInvalidGraphic(corvale::Format(SInvalidImageFormat, STiffImage));
        p.rowBytes = static_cast<uint32_t>(rowBytes);
        FUndoPredictor = p.codec != CodecKind::NoCompression && p.predictor == 2;

        decoder = CreateDecoder();
        if (decoder) {
            // Coded segments need a length each, and both readers index the two lists alike.
            // Stored data is measured by rows and width instead, so it loads without any byte
            // counts.
            if (byteCounts.size() < offsets.size()) throw EInvalidGraphic(corvale::Format(SInvalidImageFormat, STiffImage));
            decoder->StartDecoding();
        }
        Progress(TProgressStage::psEnding, 0, false, FProgressRect, "");
        Progress(TProgressStage::psStarting, 0, false, FProgressRect, "Transfering...");
        try {
            if (Tiled())
                ReadTiles(decoder.get(), offsets, byteCounts);
            else
                ReadStrips(decoder.get(), offsets, byteCounts);
        } catch (const EInvalidGraphic& e) {
            // libjpeg's refusal to convert data of no declared colour space.
            if (!FReadAllTiff && JpegWithoutYCbCr()) throw ETiffNeedsReadAllTiff(e.Message());
            throw;
        }
        // Strips that stop before the page's last row leave the rest as sized.
        if (!Tiled() && p.currentRow < p.height)
            NoteDamage(TSegment{false, p.stripCount, p.currentRow, p.rowBytes}, 0,
                       corvale::Format("the strips hold %u of the %u rows", unsigned(p.currentRow), unsigned(p.height)));
    } catch (...) {
        // A second error while tidying up is swallowed, so that the throw below passes on the one
        // that stopped the load.
        try {
            finish(false);
        } catch (...) {
        }
        // Rows handed over are of no use now.
        if (FStreaming) FRowSink->Drop();
        FStreaming = false;
        throw;
    }
    finish(true);
}

// Reads a page made of strips. It first tries to spread them over threads and otherwise converts
// them here in row order with the decoder it was given. Without any strip offsets the plan is
// empty and currentRow stays 0, which ReadImage then records as damage.
void TTIFFGraphic::ReadStrips(TDecoder* decoder, const std::vector<uint64_t>& offsets,
                              const std::vector<uint64_t>& byteCounts) {
    TImageProperties& p = Properties;
    const uint64_t rowBytes = p.rowBytes;
    // 2- and 3-bit samples are converted at their own depth and then
    // widened, value for value, to the nibbles of the 4-bit raster.
    FWiden = (p.sampleBits == 2 || p.sampleBits == 3) && ColorManager.TargetSamples() == 1;
    FPackedRow.assign(FWiden ? size_t(rowBytes) : 0, 0);

    // Separate planes: all strips of the first sample, then all of the second, ...
    const uint32_t planes = Planar() ? p.sampleCount : 1;
    // With three planes and 10 offsets there is no telling where a plane begins, so the count must
    // divide evenly.
    if (offsets.size() % planes != 0) throw EInvalidGraphic(corvale::Format(SInvalidImageFormat, STiffImage));
    for (std::vector<uint8_t>& row : FInterleaved) row.assign(planes > 1 ? size_t(rowBytes) : 0, 0);
    const uint32_t stripsPerPlane = static_cast<uint32_t>(offsets.size() / planes);

    p.currentRow = 0;
    p.currentStrip = 0;
    p.stripCount = static_cast<uint32_t>(offsets.size());
    if (ReadStripsApart(decoder, offsets, byteCounts)) return;
    KeepRows();  // the rows are converted here, one strip after the other
    // Stored rows are read a block at a time: the same rows as one read of
    // the whole strip, without a second copy of the image.
    const uint32_t blockRows = static_cast<uint32_t>(std::max<uint64_t>((256u << 10) / rowBytes, 1));
    TStripPlan plan;
    // A coded strip must be decoded whole, hence no block size for it. A band of 1 row makes every
    // piece a job of its own.
    PlanStrips(decoder != nullptr, stripsPerPlane, decoder ? 0 : blockRows, 1, plan);
    TStripRun run;
    // Allows ConvertRows to advance currentRow and report progress, which is sound only while one
    // thread works. The scope guard clears it again even if a strip fails.
    FRowsInOrder = true;
    TScopeExit inOrder([&] { FRowsInOrder = false; });
    RunStripJobs(plan, {decoder}, offsets, byteCounts, run);
    ReconcileStrips(plan, run, stripsPerPlane);
}

// Decides whether the strips can be converted independently of each other and, if so, plans them.
// False sends the load to the in-order loop, which handles every case. A codec may be added only
// if each of its strips decodes without the one before.
bool TTIFFGraphic::PlanStripsApart(const TDecoder* decoder, size_t stripCount, TStripPlan& plan) const {
    const TImageProperties& p = Properties;
    // Coders whose strips share nothing but the code tables, which every
    // thread builds for itself, and that never show a message; and stored
    // rows, read in pieces, when they go to a sink.
    switch (p.codec) {
        case CodecKind::PackBitsCodec:
        case CodecKind::DeflateCodec:
        case CodecKind::Fax3Codec:
        case CodecKind::FaxRleCodec:
        case CodecKind::FaxRlewCodec:
        case CodecKind::LzwCodec:
        case CodecKind::Fax4Codec:
            if (!decoder) return false;
            break;
        case CodecKind::NoCompression:
            // Stored rows going into a raster are left to the plain loop; only a sink brings them
            // here.
            if (decoder || !FStreaming) return false;
            break;
        default: return false;
    }
    // A listener hears the rows in order, one after the other.
    if (Planar() || FWiden || OnProgress) return false;
    // Stored rows in pieces of 64; a job is one piece, or for a sink
    // consecutive pieces of at least 64 rows together, so that it gets
    // bands worth a pass.
    const uint32_t bandRows = FStreaming ? 64 : 1;
    PlanStrips(decoder != nullptr, uint32_t(stripCount), 64, bandRows, plan);
    return true;
}

// Cuts the strips into pieces and groups consecutive pieces into jobs. With 100 rows in strips of
// 40, 40 and 20 and a band of 64, the first job takes two strips, 80 rows, since 40 is still below
// 64, and the second takes the last 20; longest is 80.
void TTIFFGraphic::PlanStrips(bool whole, uint32_t stripCount, uint32_t pieceRows, uint32_t bandRows,
                              TStripPlan& plan) const {
    const TImageProperties& p = Properties;
    auto rowsOf = [&](uint32_t strip, uint32_t row) {
        // Strips beyond the listed sizes take the last one. The result is cut at the image's lower
        // edge, so row must never exceed the height, which the loop below sees to.
        const uint32_t stripRows = strip < p.stripRows.size() ? p.stripRows[strip] : p.stripRows.back();
        return std::min(stripRows, p.height - row);
    };
    plan = TStripPlan();
    for (uint32_t strip = 0, row = 0; strip < stripCount && row < p.height; ++strip) {
        // Rows below the image are never converted, so they are not decoded either.
        const uint32_t rows = rowsOf(strip, row);
        // A strip declared with no rows adds no piece and does not move the row, but its number is
        // still used up, so later strips keep their own offsets.
        if (rows == 0) continue;
        for (uint32_t skip = 0; skip < rows;) {
            const uint32_t n = whole ? rows : std::min(rows - skip, pieceRows);
            plan.pieces.push_back({strip, skip, n});
            TStripPlan::TJob* last = plan.jobs.empty() ? nullptr : &plan.jobs.back();
            // Pieces are added while the job is short of the band size, so a job may overshoot it
            // by almost a whole piece. That is why longest is tracked: it sets the height of the
            // bands in RunStripJobs.
            if (last && last->rows < bandRows) {
                ++last->pieces;
                last->rows += n;
            } else {
                // In order: index of the job's first piece, number of pieces, first image row,
                // number of rows.
                plan.jobs.push_back({plan.pieces.size() - 1, 1, row + skip, n});
            }
            plan.longest = std::max(plan.longest, plan.jobs.back().rows);
            skip += n;
        }
        row += rows;
    }
}

// Carries out the plan with one thread per decoder. Each job fetches its pieces, converts them to
// the raster or to a band for the sink, and counts its finished rows in run.done. Failures are not
// thrown from here but left in run, for ReconcileStrips to deal with.
void TTIFFGraphic::RunStripJobs(const TStripPlan& plan, const std::vector<TDecoder*>& decoders,
                                const std::vector<uint64_t>& offsets, const std::vector<uint64_t>& byteCounts,
                                TStripRun& run) {
    TImageProperties& p = Properties;
    const std::vector<TStripPlan::TJob>& jobs = plan.jobs;
    // Separate planes (only ever in order): strip k of each plane.
    const uint32_t planes = Planar() ? p.sampleCount : 1;
    const uint32_t stripsPerPlane = static_cast<uint32_t>(offsets.size() / planes);
    // In separate planes a row holds one sample per pixel, so its length follows from sampleBits
    // and not from pixelBits.
    const uint64_t planeRowBytes = planes > 1 ? (uint64_t(p.sampleBits) * p.width + 7) / 8 : p.rowBytes;
    run.done.assign(jobs.size(), 0);
    // What each thread keeps from one job to the next.
    struct TWorker {
        std::unique_ptr<uint8_t[]> buffers[4];
        uint8_t* planeData[4] = {};
        uint64_t capacity = 0;
        // For a sink: the job's rows, as the raster would hold them.
        TBitmap band;
    };
    // One slot per thread, picked by the thread number, so buffers and bands are reused between
    // jobs without a lock.
    std::vector<TWorker> workers(decoders.size());
    const TParallelOutcome outcome = ParallelRun(jobs.size(), unsigned(decoders.size()), [&](size_t j, unsigned t) {
        TWorker& w = workers[t];
        const std::span<uint8_t* const> planeSpan(w.planeData, planes);
        // The band is made by the first job a thread takes, and for the longest job of the plan,
        // so it fits all later ones. Its memory is not cleared; ConvertRows whitens rows where
        // that matters.
        if (FStreaming && w.band.Height() == 0) {
            w.band.CopyShape(*this);
            w.band.SetSizeForOverwrite(static_cast<int>(p.width), static_cast<int>(plan.longest));
        }
        for (size_t k = 0, row = jobs[j].firstRow; k < jobs[j].pieces; ++k) {
            const TStripPlan::TPiece& piece = plan.pieces[jobs[j].piece + k];
            const uint32_t rows = piece.rows;
            const uint64_t size = uint64_t(rows) * planeRowBytes;
            if (size > w.capacity) {
                for (uint32_t plane = 0; plane < planes; ++plane) {
                    w.buffers[plane].reset();
                    w.buffers[plane] = AllocateStripBuffer(size);
                    w.planeData[plane] = w.buffers[plane].get();
                }
                w.capacity = size;
            }
            // currentStrip is shared by all threads, so it is written only when the rows go in
            // order. Otherwise ReconcileStrips sets it afterwards.
            if (FRowsInOrder) p.currentStrip = piece.strip;
            for (uint32_t plane = 0; plane < planes; ++plane) {
                // All strips of one plane come before those of the next: with 10 strips a plane,
                // strip 3 of the third plane is number 23.
                const uint32_t strip = plane * stripsPerPlane + piece.strip;
                const TSegment segment{false, strip, uint32_t(row), planeRowBytes};
                if (decoders[t]) {
                    DecodeSegment(*decoders[t], offsets[strip], byteCounts[strip], w.planeData[plane], size,
                                  segment);
                } else {
                    // The stream has a single position, so seek and read must not be separated by
                    // another thread. DecodeSegment takes the same lock itself and must therefore
                    // not be called with it held.
                    std::lock_guard<std::mutex> lock(FStreamLock);
                    // A piece may begin inside its strip: with skip 64 and 3000 bytes a row the
                    // read starts 192000 bytes after the strip's offset.
                    ReadStored(offsets[strip], uint64_t(piece.skip) * planeRowBytes, w.planeData[plane], size,
                               segment);
                }
            }
            if (FStreaming)
                ConvertRows(planeSpan, rows, w.band, uint32_t(row - jobs[j].firstRow), run.done[j]);
            else
                ConvertRows(planeSpan, rows, *this, uint32_t(row), run.done[j]);
            row += rows;
        }
        // Called by the thread that ran the job and without a lock, so the sink has to place the
        // rows by the first row it is told.
        if (FStreaming) FRowSink->Rows(w.band, static_cast<int>(jobs[j].rows), static_cast<int>(jobs[j].firstRow));
    });
    FStripThreadsUsed = outcome.ThreadsUsed;
    run.firstFailure = outcome.FirstFailure;
    run.failure = outcome.Failure;
}

// Gives currentRow, the raster and the progress the state that loading strip by strip would leave,
// and then throws the failure if there was one. With jobs of 64 rows and a failure in the second
// after 10 rows, currentRow becomes 74 and rows converted by later jobs turn white again.
void TTIFFGraphic::ReconcileStrips(const TStripPlan& plan, const TStripRun& run, size_t stripCount) {
    TImageProperties& p = Properties;
    const std::vector<TStripPlan::TJob>& jobs = plan.jobs;
    // What the one-thread loop leaves: every strip before the first failure
    // converted, that strip as far as it went, nothing after it.
    const size_t f = run.firstFailure;
    if (f < jobs.size() && !FStreaming) {
        for (size_t j = f + 1; j < jobs.size(); ++j)
            for (uint32_t r = 0; r < run.done[j]; ++r) std::memset(Row(int(jobs[j].firstRow + r)), 0xFF, Stride());
        p.currentStrip = plan.pieces[jobs[f].piece].strip;
        p.currentRow = jobs[f].firstRow + run.done[f];
    } else if (f < jobs.size()) {
        // The load fails and what the sink got is dropped.
        p.currentStrip = plan.pieces[jobs[f].piece].strip;
        p.currentRow = jobs[f].firstRow;
    } else {
        p.currentStrip = static_cast<uint32_t>(stripCount);
        if (!jobs.empty()) p.currentRow = jobs.back().firstRow + jobs.back().rows;
    }
    // Rows converted in order moved the progress as they went.
    if (!FRowsInOrder) {
        FProgressRect.Top += static_cast<int>(p.currentRow);
        FProgressRect.Bottom += static_cast<int>(p.currentRow);
    }
    // Thrown last, so that the properties are already consistent when ReadImage catches it and
    // fills the rest of the raster.
    if (run.failure) std::rethrow_exception(run.failure);
}

// Tries to convert the strips on several threads. False means that nothing has been converted yet,
// so ReadStrips can still do all the work. Once the jobs have started it either returns true or
// throws the first failure.
bool TTIFFGraphic::ReadStripsApart(TDecoder* decoder, const std::vector<uint64_t>& offsets,
                                   const std::vector<uint64_t>& byteCounts) {
    TStripPlan plan;
    if (!PlanStripsApart(decoder, offsets.size(), plan)) return false;
    const unsigned threads = static_cast<unsigned>(
        std::min<size_t>(BudgetThreads(FDecodeThreads), plan.jobs.size()));
    // One thread gains nothing here over the plain loop, unless the rows go to a sink.
    if (threads < (FStreaming ? 1u : 2u)) return false;
    // The converter is chosen by the first row; a choice that fails is left
    // to the one-thread loop, which raises it where it always did.
    try {
        // Settled before any thread starts, as the threads all convert through this one
        // ColorManager.
        ColorManager.SelectedConverter();
    } catch (...) {
        return false;
    }
    std::vector<std::unique_ptr<TDecoder>> own;
    // The caller's decoder serves the first thread and is finished by ReadImage. Only the extra
    // ones in own are closed here.
    std::vector<TDecoder*> decoders{decoder};
    try {
        while (decoders.size() < threads) {
            if (!decoder) {
                decoders.push_back(nullptr);  // stored rows are only read
                continue;
            }
            own.push_back(CreateDecoder());
            own.back()->StartDecoding();
            decoders.push_back(own.back().get());
        }
    } catch (...) {
        // If an extra decoder cannot be had, the load falls back to one thread instead of failing.
        return false;
    }
    TStripRun run;
    RunStripJobs(plan, decoders, offsets, byteCounts, run);
    for (auto& d : own) {
        try {
            // An error on closing is ignored, so that it cannot hide a failure of the strips,
            // which ReconcileStrips raises next.
            d->FinishDecoding();
        } catch (...) {
        }
    }
    ReconcileStrips(plan, run, offsets.size());
    return true;
}

// Assembles one line of tiles at a time into a band as wide as the image, one band per plane, and
// converts it like a strip. This runs on one thread. Missing tiles at the end of the list are
// refused up front, since each tile line needs all its tiles before a row is complete.
void TTIFFGraphic::ReadTiles(TDecoder* decoder, const std::vector<uint64_t>& offsets,
                             const std::vector<uint64_t>& byteCounts) {
    TImageProperties& p = Properties;
    auto refuse = [] { throw EInvalidGraphic(corvale::Format(SInvalidImageFormat, STiffImage)); };
    KeepRows();
    FWiden = (p.sampleBits == 2 || p.sampleBits == 3) && ColorManager.TargetSamples() == 1;
    FPackedRow.assign(FWiden ? size_t(p.rowBytes) : 0, 0);
    const uint32_t planes = Planar() ? p.sampleCount : 1;
    for (std::vector<uint8_t>& row : FInterleaved) row.assign(planes > 1 ? size_t(p.rowBytes) : 0, 0);

    const uint64_t tileWidth = p.tileWidth, tileLength = p.tileLength;
    const uint64_t pixelBits = planes > 1 ? p.sampleBits : p.pixelBits;
    // Tiles start on whole bytes of the row they are cropped into.
    if (tileWidth * pixelBits % 8 != 0) refuse();
    const uint64_t tileRowBytes = tileWidth * pixelBits / 8;
    const uint64_t tileBytes = tileRowBytes * tileLength;
    // A tile out of all proportion to the data is refused as the raster is.
    if (tileBytes > DecodedImageLimit(uint64_t(std::max<int64_t>(FStream->Size(), 0)))) refuse();
    const uint64_t planeRowBytes = (uint64_t(p.width) * pixelBits + 7) / 8;
    // Rounded up, so that partly covered tiles count: a width of 1000 with tiles of 256 needs 4
    // across, a height of 600 needs 3 down.
    const uint64_t across = (p.width + tileWidth - 1) / tileWidth;
    const uint64_t down = (p.height + tileLength - 1) / tileLength;
    const uint64_t tilesPerPlane = across * down;
    if (offsets.size() / planes < tilesPerPlane) refuse();
    // The decoders take the tile's rows with their predictor still applied.
    const bool undoPredictor = FUndoPredictor;
    // Differences run along the tile's own rows and start anew in each tile, so they are undone
    // below on the tile. Cleared here, the flag keeps ConvertRows from doing it a second time on
    // the assembled row.
    FUndoPredictor = false;
    FRowsInOrder = true;
    TScopeExit inOrder([&] { FRowsInOrder = false; });

    std::unique_ptr<uint8_t[]> tile = AllocateStripBuffer(tileBytes);
    std::unique_ptr<uint8_t[]> bands[4];
    uint8_t* planeData[4] = {};
    for (uint32_t k = 0; k < planes; ++k) {
        // A tile longer than the image needs no more rows than the image has.
        bands[k] = AllocateStripBuffer(planeRowBytes * std::min<uint64_t>(tileLength, p.height));
        planeData[k] = bands[k].get();
    }
    const std::span<uint8_t* const> planeSpan(planeData, planes);
    p.currentRow = 0;
    p.stripCount = static_cast<uint32_t>(offsets.size());
    for (uint64_t ty = 0; ty < down; ++ty) {
        // The last line of tiles may reach below the image: with 600 rows and tiles of 256 it
        // supplies 600 - 512 = 88.
        const uint32_t rows = static_cast<uint32_t>(std::min<uint64_t>(tileLength, p.height - ty * tileLength));
        for (uint32_t k = 0; k < planes; ++k) {
            for (uint64_t tx = 0; tx < across; ++tx) {
                // Tiles are numbered from left to right, then downwards, then by plane. With 4
                // across and 12 a plane, the third tile of the second line in the second plane is
                // 12 + 4 + 2 = 18.
                const size_t index = size_t(k * tilesPerPlane + ty * across + tx);
                p.currentStrip = static_cast<uint32_t>(index);
                // A coded tile is decoded at full size, because its rows below the image are part
                // of the data. A stored one is read only as far as its rows are needed.
                if (decoder)
                    DecodeSegment(*decoder, offsets[index], byteCounts[index], tile.get(), tileBytes,
                                  TSegment{true, uint32_t(index), uint32_t(ty * tileLength), tileRowBytes});
                else
                    ReadStored(offsets[index], 0, tile.get(), tileRowBytes * rows,
                               TSegment{true, uint32_t(index), uint32_t(ty * tileLength), tileRowBytes});
                // The right-hand tiles reach beyond the image: their rows are cut.
                const uint64_t x0 = tx * tileRowBytes;
                // With 1000 pixels of 24 bits a row has 3000 bytes and a tile row 768, so the
                // fourth tile starts at 2304 and gives only 696.
                const size_t copy = size_t(std::min(tileRowBytes, planeRowBytes - x0));
                for (uint32_t r = 0; r < rows; ++r) {
                    uint8_t* tileRow = tile.get() + r * tileRowBytes;
                    // Done on the full tile width and before copying, while the row still starts
                    // with its undifferenced first pixel.
                    if (undoPredictor) UndoPredictor(tileRow, planes > 1 ? 1 : p.sampleCount, p.tileWidth);
                    std::memcpy(planeData[k] + r * planeRowBytes + x0, tileRow, copy);
                }
            }
        }
        uint32_t converted = 0;
        ConvertRows(planeSpan, rows, *this, p.currentRow, converted);
    }
}

// Tells whether the bits of each byte must be turned round after reading. The fax decoders are
// told the bit order when they are created, so a second reversal here would spoil their data, and
// JPEG data is left as it is.
bool TTIFFGraphic::ReverseStoredBits() const {
    if (!Properties.flags.Contains(TImageFlag::ReversedBitOrder)) return false;
    switch (Properties.codec) {
        case CodecKind::Fax3Codec:
        case CodecKind::FaxRleCodec:
        case CodecKind::FaxRlewCodec:
        case CodecKind::Fax4Codec:
        case CodecKind::JpegCodec:
        case CodecKind::OldJpegCodec: return false;
        default: return true;
    }
}

// Remembers where the image stops being complete. With 100 bytes a row, 250 good bytes in a
// segment starting at row 40 mean 42 rows decoded; the half row is not counted. It takes its own
// lock, since several threads may report at once.
void TTIFFGraphic::NoteDamage(const TSegment& segment, uint64_t goodBytes, const std::string& reason) {
    const uint64_t rows = segment.rowBytes ? goodBytes / segment.rowBytes : 0;
    const int decoded = static_cast<int>(std::min<uint64_t>(uint64_t(segment.firstRow) + rows, Properties.height));
    std::lock_guard<std::mutex> lock(FDamageLock);
    // The same damage whatever order threads meet it in: the earliest row,
    // then the first segment.
    if (FDamage.Damaged && (FDamage.RowsDecoded < decoded ||
                            (FDamage.RowsDecoded == decoded && FDamageIndex <= segment.index)))
        return;
    // Only one damage is kept, the one nearest the top, so its reason and row always belong
    // together.
    FDamage = TDamage{true, reason, decoded, static_cast<int>(Properties.height)};
    FDamageIndex = segment.index;
}

// Fetches one coded strip or tile and expands it to size bytes at target. The stream is locked
// only for reading, so other threads can read while this one decodes. A segment cut off by the end
// of the file is decoded as far as it goes and noted as damage.
void TTIFFGraphic::DecodeSegment(TDecoder& decoder, uint64_t offset, uint64_t byteCount, uint8_t* target,
                                 uint64_t size, const TSegment& segment) {
    std::unique_lock<std::mutex> lock(FStreamLock);
    const int64_t at = PositionOf(offset);
    const uint64_t available = at < 0 ? 0 : uint64_t(std::max<int64_t>(0, FStream->Size() - at));
    // Held to what the stream still has: a count of 5000 with 1200 bytes left reads 1200. An
    // offset past the end gives 0, and the decoder still runs, with no input.
    const int64_t packedSize = static_cast<int64_t>(std::min(byteCount, available));
    std::unique_ptr<uint8_t[]> packed = AllocateStripBuffer(uint64_t(packedSize));
    int64_t got = 0;
    if (packedSize > 0) {
        FStream->SetPosition(at);
        got = std::max<int64_t>(0, FStream->Read(packed.get(), packedSize));
    }
    lock.unlock();
    // Must precede decoding, and covers only the bytes that were really read.
    if (ReverseStoredBits()) ReverseBitsOfBytes(packed.get(), size_t(got));
    // Bytes the data does not reach read as zero.
    if (!decoder.ClearsOutput()) std::memset(target, 0, static_cast<size_t>(size));
    const uint8_t* source = packed.get();
    decoder.DecodeBlock(source, target, got, static_cast<int64_t>(size));
    // A negative value reports no shortfall; otherwise it is the number of bytes the decoder did
    // deliver. Missing input alone is therefore not damage if the output came out complete.
    if (decoder.ShortOutput() < 0) return;
    const char* kind = segment.tile ? "tile" : "strip";
    NoteDamage(segment, uint64_t(decoder.ShortOutput()),
               uint64_t(got) < byteCount ? corvale::Format("the file ends inside %s %u", kind, segment.index + 1)
                                        : corvale::Format("the data of %s %u ends early", kind, segment.index + 1));
}

// Reads uncompressed bytes, starting from bytes into the segment, straight into target. Whatever
// the file does not hold becomes zero and is noted as damage, so target is always filled to size.
// It takes no stream lock: callers on several threads must hold it, as RunStripJobs does.
void TTIFFGraphic::ReadStored(uint64_t offset, uint64_t from, uint8_t* target, uint64_t size, const TSegment& segment) {
    // Both additions are guarded, the one here and the one in PositionOf. A position that
    // overflows counts as beyond the end, so it gives a zeroed segment instead of an exception.
    const int64_t at = offset > UINT64_MAX - from ? -1 : PositionOf(offset + from);
    int64_t got = 0;
    if (at >= 0 && at < FStream->Size()) {
        FStream->SetPosition(at);
        got = std::max<int64_t>(0, FStream->Read(target, static_cast<int64_t>(size)));
    }
    if (ReverseStoredBits()) ReverseBitsOfBytes(target, size_t(got));
    std::memset(target + got, 0, static_cast<size_t>(size - uint64_t(got)));
    if (uint64_t(got) < size)
        NoteDamage(segment, uint64_t(got),
                   corvale::Format("the file ends inside %s %u", segment.tile ? "tile" : "strip", segment.index + 1));
}

// Turns rows of samples into rows of target, beginning at targetRow, which counts within the band
// when a sink is served. It changes the plane buffers, because the predictor is undone in place,
// so the same data must not be passed twice. done grows row by row, so the caller knows how far it
// came if a row throws.
void TTIFFGraphic::ConvertRows(std::span<uint8_t* const> planes, uint32_t rows, TBitmap& target, uint32_t targetRow,
                               uint32_t& done) {
    TImageProperties& p = Properties;
    TColorManager& cm = ColorManager;
    const size_t rowBytes = p.rowBytes;
    const size_t planeRowBytes = planes.size() > 1 ? (size_t(p.sampleBits) * p.width + 7) / 8 : rowBytes;
    const size_t sampleBytes = p.sampleBits / 8;
    // A band stands in for a raster that was made white, unless the rows are
    // converted whole.
    const bool whiten = &target != this && !FRowsUncleared;
    const uint8_t* previous = nullptr;
    // In order, currentRow also stops the loop at the image's last row. With several threads
    // currentRow is not maintained, and the plan has already cut the rows at the height.
    for (uint32_t r = 0; r < rows && (!FRowsInOrder || p.currentRow < p.height); ++r) {
        uint8_t* row;
        if (planes.size() == 1) {
            row = planes[0] + r * rowBytes;
            if (FUndoPredictor) UndoPredictor(row, p.sampleCount, p.width);
        } else {
            // Each plane is differenced on its own; the samples are then
            // interleaved as a contiguous file stores them.
            row = FInterleaved[r & 1].data();
            const uint8_t* planeRows[4] = {};
            for (size_t k = 0; k < planes.size(); ++k) {
                uint8_t* planeRow = planes[k] + r * planeRowBytes;
                if (FUndoPredictor) UndoPredictor(planeRow, 1, p.width);
                planeRows[k] = planeRow;
            }
            Interleave(planeRows, planes.size(), sampleBytes, p.width, row);
        }
        const uint8_t* sources[1] = {row};
        const int y = static_cast<int>(targetRow + r);
        // Blank scan lines and the zero fill after data that ends
        // early repeat: a row equal to the one before converts alike.
        if (previous && std::memcmp(previous, row, rowBytes) == 0) {
            // Copies the finished output, widened or whitened as it already is. The first row of
            // each call has no predecessor and is always converted, so y - 1 never reaches into
            // rows of another job.
            std::memcpy(target.Row(y), target.Row(y - 1), target.Stride());
        } else if (FWiden) {
            // Converted into a side buffer first, since the converter writes samples at their own
            // depth and the raster wants nibbles.
            cm.ConvertRow(sources, rowBytes, FPackedRow.data(), FPackedRow.size(), p.width, 0xFF);
            WidenToNibbles(FPackedRow.data(), target.Row(y));
        } else {
            if (whiten) std::memset(target.Row(y), 0xFF, target.Stride());
            cm.ConvertRow(sources, rowBytes, target.Row(y), target.Stride(), p.width, 0xFF);
        }
        previous = row;
        // Counted only once the row is complete in target; ReconcileStrips uses it to find the
        // first row that was not converted.
        ++done;
        if (FRowsInOrder) {
            ++p.currentRow;
            // Reported after the row is in the raster, while the progress rectangle still frames
            // it; only then does the rectangle move down by one.
            Progress(TProgressStage::psRunning, RoundedPercent(p.currentRow, p.height), true, FProgressRect, "");
            ++FProgressRect.Top;
            ++FProgressRect.Bottom;
        }
    }
}

}  // namespace corvale
