// The header facts the readers and decompressors share.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/ImageColor.h"
#include "platform/EnumSet.h"

namespace corvale {

enum class CodecKind : uint8_t {
    UnknownCodec,
    NoCompression,
    RleCodec,
    PackBitsCodec,
    LzwCodec,
    Fax3Codec,
    FaxRleCodec,
    Fax4Codec,
    FaxRlewCodec,
    DeflateCodec,
    JpegCodec,
    OldJpegCodec,
    ThunderCodec,
    NextCodec,
    It8CtPadCodec,
    It8LwCodec,
    It8MpCodec,
    It8BlCodec,
    PixarFilmCodec,
    PixarLogCodec,
    DcsCodec,
    JbigCodec,
};

enum class TImageFlag : uint8_t {
    TiledImage,
    BigEndianData,     // "MM" file
    ZeroIsWhite,       // photometric 0
    ReversedBitOrder,  // FillOrder 2
};
using TImageFlags = TEnumSet<TImageFlag>;

struct TImageProperties {
    uint32_t version = 0;
    TImageFlags flags;
    uint32_t width = 0;
    uint32_t height = 0;
    SampleScheme scheme = SampleScheme::Unknown;
    uint8_t sampleBits = 0;
    uint8_t sampleCount = 0;
    uint8_t pixelBits = 0;  // sampleBits x sampleCount, kept to 8 bits
    CodecKind codec = CodecKind::UnknownCodec;
    bool hasAlpha = false;
    uint32_t firstIfdOffset = 0;
    uint32_t planarConfig = 0;  // 0 when the tag is absent
    uint32_t currentRow = 0;    // next image row to be converted
    uint32_t tileWidth = 0;
    uint32_t tileLength = 0;
    uint32_t rowBytes = 0;  // bytes of one decoded row
    std::vector<uint32_t> stripRows;
    // Horizontal and vertical YCbCr subsampling: empty, or exactly two values
    // (a value the file does not give is 0).
    std::vector<uint8_t> chromaSubsampling;
    std::vector<uint8_t> jpegTableData;
    uint32_t currentStrip = 0;
    uint32_t stripCount = 0;
    uint32_t predictor = 0;  // 0 when the tag is absent
};

}  // namespace corvale
