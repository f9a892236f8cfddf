// An image loaded, written as PNG and as JPEG as the batch run writes them,
// and each output read back: the PNG gives the same pixels, the JPEG the
// same size.
#include "formats/ImageLoading.h"
#include "formats/JpegImage.h"
#include "formats/PngCodec.h"
#include "fuzz/FuzzSupport.h"

using namespace corvale;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemoryStream stream;
    fuzz::StreamOf(stream, data, size);
    TBitmap image;
    if (!LoadImageFromStream(stream, image)) return 0;
    // Keeps each run short; the readers' limits are exercised by fuzz_image_load.
    if (int64_t(image.Width()) * image.Height() > (int64_t(1) << 20)) return 0;

    TMemoryStream png;
    try {
        TPngFile writer;
        writer.AssignFromRaster(image);
        writer.SetDeflateLevel(uint8_t(size % 10));
        writer.WriteToStream(png);
    } catch (const Exception&) {
        // Refused up front (a side the format cannot hold); nothing to read back.
        CORVALE_FUZZ_CHECK(image.Width() > 65535 || image.Height() > 65535 || image.Width() == 0 || image.Height() == 0);
        return 0;
    }
    // An empty raster (a TIFF of 0 x 0 loads as one) gives a PNG header no
    // reader accepts, as the writer is meant to.
    if (image.Width() == 0 || image.Height() == 0) return 0;
    png.SetPosition(0);
    TBitmap back;
    CORVALE_FUZZ_CHECK(LoadImageFromStream(png, back));
    CORVALE_FUZZ_CHECK(back.Width() == image.Width() && back.Height() == image.Height());
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) {
            const TRGBQuad a = image.PixelColor(x, y), b = back.PixelColor(x, y);
            CORVALE_FUZZ_CHECK(a.rgbRed == b.rgbRed && a.rgbGreen == b.rgbGreen && a.rgbBlue == b.rgbBlue);
        }

    TMemoryStream jpg;
    try {
        TJPEGImage writer;
        writer.AssignFromRaster(image);
        writer.SetQuality(uint8_t(size));
        writer.Encode();
        writer.WriteToStream(jpg);
    } catch (const EJPEGError&) {
        CORVALE_FUZZ_CHECK(image.Width() > 65500 || image.Height() > 65500);
        return 0;
    }
    if (jpg.Size() == 0) return 0;  // an empty raster writes nothing
    jpg.SetPosition(0);
    TBitmap fromJpeg;
    CORVALE_FUZZ_CHECK(LoadImageFromStream(jpg, fromJpeg));
    CORVALE_FUZZ_CHECK(fromJpeg.Width() == image.Width() && fromJpeg.Height() == image.Height());
    return 0;
}
