// The TGA reader.
#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/ImageReaders.h"

namespace corvale {

namespace {

const char* const STargaImage = "TGA";
const char* const STargaDataEnds = "run-length data ends before the last row";

// ParseHeader fills the fields by position, so their order here must match its initializer list.
struct TTargaHeader {
    uint8_t idLength, colorMapType, imageType;
    uint16_t colorMapLength;
    uint8_t colorMapEntrySize;
    uint16_t width, height;
    uint8_t pixelDepth, imageDescriptor;
};

// h must hold 18 bytes. Numbers are stored low byte first: 0x40, 0x01 at offset 12 give a width of
// 320. Bytes 3, 4 and 8 to 11 are not kept.
TTargaHeader ParseHeader(const uint8_t* h) {
    auto get16 = [&](int at) { return static_cast<uint16_t>(h[at] | h[at + 1] << 8); };
    return TTargaHeader{h[0], h[1], h[2], get16(5), h[7], get16(12), get16(14), h[16], h[17]};
}

bool IsPixelDepth(uint8_t depth) { return depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32; }
bool IsGreyType(uint8_t type) { return type == 3 || type == 11; }
bool IsColourMappedType(uint8_t type) { return type == 1 || type == 9; }
bool IsTrueColourType(uint8_t type) { return type == 2 || type == 10; }

// Greyscale pixels of 16 bits: a grey byte, then an alpha byte.
bool IsGreyAlpha(const TTargaHeader& h) { return IsGreyType(h.imageType) && h.pixelDepth == 16; }

// Pixels whose depth does not fit the image type (indices wider than a byte,
// colours in a greyscale image, grey levels in a true-colour one) would come
// out as wrong pictures: such files are refused.
bool DepthFitsType(const TTargaHeader& h) {
    if (IsGreyType(h.imageType)) return h.pixelDepth == 8 || h.pixelDepth == 16;
    if (IsColourMappedType(h.imageType)) return h.pixelDepth == 8;
    if (IsTrueColourType(h.imageType)) return h.pixelDepth != 8;
    // Types outside the three groups, such as 0, have no depth rule.
    return true;
}

// Reverses the order of a row's pixels.
void MirrorRow(uint8_t* row, uint32_t width, size_t pixelBytes) {
    // A width of 0 would wrap in width - 1 below and send right far outside the row.
    if (width < 2) return;
    uint8_t* left = row;
    uint8_t* right = row + (width - 1) * pixelBytes;
    // Limits pixelBytes to 4, the widest pixel that IsPixelDepth admits.
    uint8_t swap[4];
    for (; left < right; left += pixelBytes, right -= pixelBytes) {
        std::memcpy(swap, left, pixelBytes);
        std::memcpy(left, right, pixelBytes);
        std::memcpy(right, swap, pixelBytes);
    }
}

}  // namespace

bool TTargaGraphic::RecognizesStream(TStream& stream) {
    const int64_t start = stream.Position();
    bool result = false;
    // The 18 header bytes and at least one byte after them.
    if (stream.Size() - start >= 19) {
        uint8_t raw[18];
        if (stream.Read(raw, 18) == 18) {
            const TTargaHeader h = ParseHeader(raw);
            const uint8_t e = h.colorMapEntrySize;
            // Most writers store an entry size of 0 when there is no colour map.
            const bool entrySizeOk = e == 15 || e == 16 || e == 24 || e == 32 || (e == 0 && h.colorMapType == 0);
            // There is no signature to look for, so the header is judged by whether its type, map
            // and depth fields hold plausible values together.
            result = (h.imageType <= 3 || (h.imageType >= 9 && h.imageType <= 11)) && h.colorMapType <= 1 &&
                     entrySizeOk && IsPixelDepth(h.pixelDepth);
        }
    }
    // Put back whatever the answer, so the caller can read the same header again.
    stream.SetPosition(start);
    return result;
}

bool TTargaGraphic::ReadProperties(TStream& stream) {
    // The base call clears the facts of an earlier image, so only the fields set below differ from
    // their defaults.
    TReaderGraphic::ReadProperties(stream);
    uint8_t raw[18];
    stream.ReadBuffer(raw, 18);
    const TTargaHeader h = ParseHeader(raw);
    TImageProperties& p = Properties;
    p.sampleBits = 8;
    switch (h.pixelDepth) {
        case 8:
            p.scheme = IsGreyType(h.imageType) ? SampleScheme::Gray : SampleScheme::Indexed;
            p.sampleCount = 1;
            break;
        case 16:
            if (IsGreyAlpha(h)) {
                p.scheme = SampleScheme::Gray;  // the alpha byte is dropped
                p.sampleCount = 1;
                break;
            }
            // Colour pixels of 16 bits are described like those of 15: three samples of 5 bits,
            // the top bit not counted. pixelBits becomes 15 for both, which is why ReadImage takes
            // its row size from pixelDepth instead.
            [[fallthrough]];
        case 15:
            p.scheme = SampleScheme::Rgb;
            p.sampleBits = 5;
            p.sampleCount = 3;
            break;
        case 24:
            p.scheme = SampleScheme::Rgb;
            p.sampleCount = 3;
            break;
        case 32:
            p.scheme = SampleScheme::Rgba;
            p.sampleCount = 4;
            break;
        default:
            p.scheme = SampleScheme::Unknown;
            p.sampleCount = 0;
            break;
    }
    p.width = h.width;
    p.height = h.height;
    p.pixelBits = static_cast<uint8_t>(p.sampleBits * p.sampleCount);
    p.codec = h.imageType >= 9 && h.imageType <= 11 ? CodecKind::RleCodec : CodecKind::NoCompression;
    return true;
}

void TTargaGraphic::ReadImage(TStream& stream) {
    Clear();
    FDamage = TDamage();
    basePosition = static_cast<uint32_t>(stream.Position());
    ReadProperties(stream);
    // ReadProperties has moved past the header, which is parsed again below for the fields
    // Properties does not hold: the id length, the colour map and the descriptor.
    stream.SetPosition(basePosition);
    const TImageProperties& p = Properties;
    FProgressRect = TProgressRect{0, 0, static_cast<int>(p.width), 1};
    Progress(TProgressStage::psStarting, 0, false, FProgressRect, "Preparing...");

    uint8_t raw[18];
    stream.ReadBuffer(raw, 18);
    const TTargaHeader h = ParseHeader(raw);
    // Bit 5: the first stored row is the top one; otherwise rows run from the bottom up.
    const bool topDown = (h.imageDescriptor & 0x20) != 0;
    if (!DepthFitsType(h)) throw EInvalidGraphic(corvale::Format(SInvalidImageFormat, STargaImage));
    stream.Seek(h.idLength, TSeekOrigin::soCurrent);

    // The manager only supplies the raster format and the colour tables here. The pixel bytes go
    // into the rows without conversion, so the target is Bgr, the order in which they are stored.
    TColorManager& cm = ColorManager;
    cm.SetSourceSamples(p.sampleCount);
    cm.SetTargetSamples(p.sampleCount);
    cm.SetSourceScheme(p.scheme);
    cm.SetSourceOptions({});
    cm.SetTargetScheme(SampleScheme::Bgr);
    cm.SetSourceBits(p.sampleBits);
    cm.SetTargetBits(p.sampleBits);
    SetFormat(cm.TargetFormat());

    // Rounded up to whole bytes: entries of 15 bits take 2 bytes, those of 24 take 3.
    const int entryBytes = (h.colorMapEntrySize + 7) / 8;
    const int64_t mapBytes = int64_t(h.colorMapLength) * entryBytes;
    if (IsGreyType(h.imageType)) {
        const std::vector<TRGBQuad> table = cm.MakeGrayTable(false);
        SetColorTable(0, static_cast<int>(table.size()), table.data());
        // A colour map declared by a greyscale file still sits before the pixels.
        if (h.colorMapType == 1) stream.Seek(mapBytes, TSeekOrigin::soCurrent);
    } else if (h.colorMapType == 1) {
        // The whole map is read even when it has more than 256 entries, because the pixels start
        // right after it. Only the first 256 go into the table, as many as a one-byte index can
        // reach.
        std::vector<uint8_t> map(static_cast<size_t>(mapBytes));
        stream.ReadBuffer(map.data(), mapBytes);
        const int count = std::min<int>(h.colorMapLength, 256);
        std::vector<TRGBQuad> table;
        const uint8_t* data[1] = {map.data()};
        switch (h.colorMapEntrySize) {
            case 24: table = cm.MakeColorTable(data, ctlRgb, count, true); break;
            case 32: table = cm.MakeColorTable(data, ctlRgbx, count, true); break;
            case 15:
            case 16:
                for (int i = 0; i < count; ++i) {
                    // Each 5-bit level moves to the top of its byte and the top bit of v is
                    // ignored: 0x4210 gives 128, 128, 128, and a full level of 31 gives 248.
                    const unsigned v = map[2 * size_t(i)] | map[2 * size_t(i) + 1] << 8;
                    table.push_back(RGBQuad(static_cast<uint8_t>((v & 0x7C00) >> 7), static_cast<uint8_t>((v & 0x03E0) >> 2),
                                            static_cast<uint8_t>((v & 0x001F) << 3)));
                }
                break;
            default: break;  // entries of other sizes are skipped
        }
        SetColorTable(0, static_cast<int>(table.size()), table.data());
    }

    // Has to follow SetFormat, since the size check depends on the pixel depth. The bytes from the
    // header to the stream's end count as the input that the decoded size is weighed against.
    SetRasterSize(p.width, p.height, stream.Size() - basePosition);
    Progress(TProgressStage::psEnding, 0, false, FProgressRect, "");
    Progress(TProgressStage::psStarting, 0, false, FProgressRect, "Transfering...");

    // Depth 15 also gives 2 bytes, (15 + 7) / 8.
    const int bytesPerPixel = (h.pixelDepth + 7) / 8;
    const int64_t rowBytes = int64_t(p.width) * bytesPerPixel;
    const bool raw_ = h.imageType >= 1 && h.imageType <= 3;
    const bool rle = h.imageType >= 9 && h.imageType <= 11;
    std::unique_ptr<TTargaRLEDecoder> decoder;
    std::vector<uint8_t> packets;
    if (rle) {
        // One decoder serves the whole image, because it carries an unfinished packet from row to
        // row.
        decoder = std::make_unique<TTargaRLEDecoder>(h.pixelDepth);
        // Room for the least compact row: one-byte pixels that each have their own packet byte
        // take 2 bytes apiece, so 100 of them need 200. Wider pixels need less than double.
        packets.resize(static_cast<size_t>(2 * rowBytes));
    }
    // Grey and alpha pixels are read whole, then their grey bytes kept.
    const bool greyAlpha = IsGreyAlpha(h);
    std::vector<uint8_t> wide(greyAlpha ? static_cast<size_t>(rowBytes) : 0);
    // Bit 4: the pixels of each row are stored right to left.
    const bool rightToLeft = (h.imageDescriptor & 0x10) != 0;
    // Mirroring happens after the alpha bytes are gone, so it steps by the raster's pixel size,
    // not the stored one.
    const size_t rasterPixelBytes = greyAlpha ? 1 : static_cast<size_t>(bytesPerPixel);
    if (raw_ || rle) {
        for (uint32_t i = 0; i < p.height; ++i) {
            // With 10 rows stored bottom up, the first one read goes to row 9.
            uint8_t* row = Row(static_cast<int>(topDown ? i : p.height - 1 - i));
            uint8_t* pixels = row;
            if (greyAlpha) {
                std::fill(wide.begin(), wide.end(), 0xFF);  // what the data does not reach stays white
                pixels = wide.data();
            }
            if (raw_) {
                stream.ReadBuffer(pixels, rowBytes);
            } else {
                // A packet may run on into the next row: the decoder keeps
                // what is left of it, and the next row's input starts at the
                // first byte it did not consume.
                const int64_t position = stream.Position();
                // Near the end of the stream fewer bytes arrive than asked for, which is normal
                // for the last rows. A negative result counts as no input.
                const int64_t got = std::max<int64_t>(0, stream.Read(packets.data(), 2 * rowBytes));
                const uint8_t* source = packets.data();
                decoder->DecodeBlock(source, pixels, got, p.width);
                // The read usually takes in bytes of later rows. If 57 of 200 bytes were used, the
                // next row starts reading 57 bytes after position.
                stream.SetPosition(position + (source - packets.data()));
                // Only the first shortfall is recorded: i is then the number of rows completed
                // before it, in stored order. The loop goes on, so later rows still pass through
                // the steps below.
                if (decoder->Missing() > 0 && !FDamage.Damaged)
                    FDamage = TDamage{true, STargaDataEnds, static_cast<int>(i), static_cast<int>(p.height)};
            }
            // Grey bytes sit at the even offsets: pixel 3 comes from wide[6], and its alpha in
            // wide[7] is left behind.
            if (greyAlpha)
                for (uint32_t x = 0; x < p.width; ++x) row[x] = wide[2 * size_t{x}];
            if (rightToLeft) MirrorRow(row, p.width, rasterPixelBytes);
            // Rounds 100 * i / height to the nearest whole number: with 3 rows the calls report 0,
            // 33 and 67. The 64-bit product keeps i * 200 from overflowing.
            Progress(TProgressStage::psRunning, static_cast<int>((uint64_t(i) * 200 + p.height) / (2 * uint64_t(p.height))),
                     true, FProgressRect, "");
            // The one-row rectangle moves down in stored order, even when the rows fill the raster
            // from the bottom.
            ++FProgressRect.Top;
            ++FProgressRect.Bottom;
        }
    }
    Progress(TProgressStage::psEnding, 0, false, FProgressRect, "");
}

}  // namespace corvale
