// The PDF reader on pages built here with qpdf, each showing one variant:
// sample layouts, colour spaces and /Decode arrays, the general filters and
// predictors, fax codings, the scan's placement and the page's turn, strips,
// forms, and what makes a page no scan or a file hostile.
#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <zlib.h>

#include <map>

#include "FaxTestEncoder.h"
#include "formats/ImageLoading.h"
#include "formats/PdfPages.h"
#include "platform/Classes.h"

namespace corvale {
namespace {

using QPDFObj = QPDFObjectHandle;

// Tests PDF loading end to end on documents assembled in memory. The encoders at the top produce
// stored stream data, which the builder wraps in streams with hand-written dictionary keys and
// places on pages. The finished document is serialised with its streams untouched, so the
// program's own filters have to undo the coding, and is then loaded through the general image
// loader. The tests compare pixels, raster format, resolution or the exact refusal text. Pages
// have to be added before a load, because each load serialises the document as it stands then.
std::string Deflate(const std::string& data) {
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              uLong(data.size()), 9);
    // compress2 replaces the bound in size by the length really written, so the unused tail is cut
    // off here.
    out.resize(size);
    return out;
}

// LZW codes of 9 to 12 bits, most significant bit first, widened one code
// early with earlyChange; a clear code first, the end code last.
std::string Lzw(const std::string& data, int earlyChange) {
    // The table maps strings to codes. 0 to 255 are the single bytes, 256 clears the table and 257
    // ends the data, so new strings start at 258. For example, ABAB becomes 256, 65, 66, 258, 257.
    std::map<std::string, int> table;
    for (int i = 0; i < 256; ++i) table[std::string(1, char(i))] = i;
    int next = 258, width = 9;
    uint64_t bits = 0;
    int held = 0;
    std::string out;
    auto put = [&](int code) {
        // Bits not yet written sit in the low end of the accumulator and held counts them. The
        // opening 256 in 9 bits gives the byte 0x80 and leaves one zero bit waiting. Older bits
        // stay above them, but the cast to char drops those.
        bits = bits << width | unsigned(code), held += width;
        while (held >= 8) out.push_back(char(bits >> (held - 8))), held -= 8;
    };
    put(256);
    std::string w;
    for (char c : data) {
        if (table.count(w + c)) {
            w += c;
            continue;
        }
        // w is not empty here, since each single byte is in the table from the start and the first
        // character therefore takes the branch above.
        put(table[w]);
        table[w + c] = next++;
        // With earlyChange 1 the codes grow to 10 bits when next reaches 512, with 0 when it
        // reaches 513. A decoder makes each entry one code later than this encoder, so at that
        // moment its newest entry is 510 or 511. The width stops at 12 and no further clear code
        // is sent, so the data must be short enough for its codes to fit.
        if (next + earlyChange > (1 << width) && width < 12) ++width;
        w = std::string(1, c);
    }
    if (!w.empty()) put(table[w]);
    put(257);
    // The last bits are moved to the top of their byte and zeros fill the rest, as the codes are
    // packed from the most significant bit.
    if (held > 0) out.push_back(char(bits << (8 - held)));
    return out;
}

std::string Hex(const std::string& data) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Reading the bytes as unsigned char keeps values from 0x80 up from becoming negative indexes.
    // The closing > is the filter's end-of-data mark.
    for (unsigned char c : data) out += digits[c >> 4], out += digits[c & 15];
    return out + ">";
}

std::string Ascii85(const std::string& data) {
    std::string out;
    for (size_t i = 0; i < data.size(); i += 4) {
        // A last group of n bytes is padded with zeros for the arithmetic but written as n + 1
        // characters, which tells the decoder its length. The 15 samples used below end in a group
        // of 3 bytes, written as 4 characters.
        const size_t n = std::min<size_t>(4, data.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) v = v << 8 | (k < n ? uint8_t(data[i + k]) : 0);
        char group[5];
        // The division yields the lowest base-85 digit first, so the group is filled from its end.
        for (int k = 4; k >= 0; --k) group[k] = char('!' + v % 85), v /= 85;
        out.append(group, n + 1);
    }
    return out + "~>";
}

// A PDF built page by page.
class TPdf {
public:
    // emptyPDF gives the document the catalogue and empty page tree that later calls add to.
    TPdf() { FPdf.emptyPDF(); }

    // An image stream of the dictionary's keys (without its stream keys) and
    // the data as stored.
    QPDFObj Image(const std::string& keys, const std::string& data) {
        QPDFObj stream = QPDFObj::newStream(&FPdf, data);
        QPDFObj dict = QPDFObj::parse("<< /Type /XObject /Subtype /Image " + keys + " >>");
        // The keys are merged one at a time into the dictionary the stream already has, so entries
        // qpdf put there itself are kept. The data is not encoded here: a /Filter among the keys
        // must match what the caller has already applied.
        for (const std::string& key : dict.getKeys()) stream.getDict().replaceKey(key, dict.getKey(key));
        return stream;
    }
    // Any stream of the file: its dictionary's keys and its data as stored.
    QPDFObj Stream(const std::string& keys, const std::string& data) {
        QPDFObj stream = QPDFObj::newStream(&FPdf, data);
        QPDFObj dict = QPDFObj::parse("<< " + keys + " >>");
        for (const std::string& key : dict.getKeys()) stream.getDict().replaceKey(key, dict.getKey(key));
        return stream;
    }
    QPDFObj Form(const std::string& keys, const std::string& content, std::map<std::string, QPDFObj> xobjects) {
        QPDFObj stream = QPDFObj::newStream(&FPdf, content);
        // The /BBox is far larger than the pages used here, so the form's clipping does not cut
        // its drawing.
        QPDFObj dict = QPDFObj::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 1000 1000] " + keys + " >>");
        for (const std::string& key : dict.getKeys()) stream.getDict().replaceKey(key, dict.getKey(key));
        // A form gets its own resources, so names in its content are looked up there and nested
        // forms can reuse the same name.
        stream.getDict().replaceKey("/Resources", Resources(xobjects));
        return stream;
    }
    QPDFObj Resources(std::map<std::string, QPDFObj> xobjects) {
        QPDFObj names = QPDFObj::newDictionary();
        // Names are given without their slash. An empty map still yields an /XObject dictionary,
        // which the test of the form that draws itself needs in order to add its entry afterwards.
        for (auto& [name, object] : xobjects) names.replaceKey("/" + name, object);
        QPDFObj resources = QPDFObj::newDictionary();
        resources.replaceKey("/XObject", names);
        return resources;
    }
    void Page(const std::string& content, std::map<std::string, QPDFObj> xobjects, const std::string& box = "0 0 100 100",
              int rotate = 0) {
        // The content is stored uncompressed. Callers that need a filtered content stream build it
        // with Stream and use the other overload.
        Page(QPDFObj::newStream(&FPdf, content), xobjects, box, rotate);
    }
    void Page(QPDFObj contents, std::map<std::string, QPDFObj> xobjects, const std::string& box = "0 0 100 100",
              int rotate = 0) {
        // The page is made an indirect object because the page tree refers to its pages by
        // reference.
        QPDFObj page = FPdf.makeIndirectObject(QPDFObj::parse("<< /Type /Page /MediaBox [" + box + "] >>"));
        page.replaceKey("/Resources", Resources(xobjects));
        page.replaceKey("/Contents", contents);
        if (rotate) page.replaceKey("/Rotate", QPDFObj::newInteger(rotate));
        // The false argument appends the page, so pages are numbered in the order of the calls.
        QPDFPageDocumentHelper(FPdf).addPage(page, false);
    }
    // One image drawn over the whole page of 100 x 100.
    void ScanPage(const std::string& keys, const std::string& data) {
        // An image fills the unit square of its coordinate system, so this matrix stretches it
        // over the default page box.
        Page("q 100 0 0 100 0 0 cm /Im0 Do Q", {{"Im0", Image(keys, data)}});
    }
    TMemoryStream Bytes() {
        QPDFWriter writer(FPdf);
        writer.setOutputMemory();
        // Left to its defaults, qpdf would decode LZW, ASCII and run-length streams and write them
        // again as Flate. These two settings keep the bytes and the /Filter entries as the test
        // made them; without them the filter tests would no longer reach the filters they name.
        writer.setStreamDataMode(qpdf_s_preserve);
        writer.setDecodeLevel(qpdf_dl_none);
        writer.write();
        // getBuffer passes ownership to the caller, hence the unique_ptr.
        std::unique_ptr<Buffer> buffer(writer.getBuffer());
        TMemoryStream stream;
        stream.WriteBuffer(buffer->getBuffer(), int64_t(buffer->getSize()));
        // Writing leaves the position at the end, so it goes back to the start for the reader.
        stream.SetPosition(0);
        return stream;
    }

private:
    QPDF FPdf;
};

// What one load gives back. It is filled through a reference so that one call can deliver the
// raster, the load details and the text of a refusal together.
struct TLoaded {
    bool Loaded = false;
    std::string Reason;
    TLoadInfo Info;
    TBitmap Bitmap;
};

void Load(TPdf& pdf, TLoaded& out, int page = 0) {
    TMemoryStream stream = pdf.Bytes();
    TLoadOptions options;
    // The index counts from 0, while the messages checked in the tests count from 1: index 1 is
    // reported as page 2.
    options.Page = page;
    out.Loaded = LoadImageFromStream(stream, out.Bitmap, options, &out.Reason, &out.Info);
}

std::string Colour(const TBitmap& b, int x, int y) {
    // PixelColor gives the colour shown and not the stored index, so palette and 24-bit rasters
    // can be compared with the same kind of text.
    const TRGBQuad q = b.PixelColor(x, y);
    return std::to_string(q.rgbRed) + "," + std::to_string(q.rgbGreen) + "," + std::to_string(q.rgbBlue);
}

std::string Row(const TBitmap& b, int y, int count) {
    std::string row;
    // Colours are joined by single spaces with none at the end. The colour space test relies on
    // this when it derives the pixel count from the number of spaces.
    for (int x = 0; x < count; ++x) row += (x ? " " : "") + Colour(b, x, y);
    return row;
}

// Each sample layout and colour space: the raster format and the colours of
// the first four pixels of the first row.
TEST(PdfReader, SamplesAndColourSpaces) {
    // Four RGB entries for indexes 0 to 3. The last, hex 10 20 30, appears as 16,32,48 in the
    // expected colours.
    const std::string rgbTable = "<FF0000 00FF00 0000FF 102030>";
    const struct {
        const char* name;
        std::string keys;
        // Data with zero bytes is built with an explicit length, because a plain literal would end
        // at the first zero.
        std::string data;
        TPixelFormat format;
        // Samples are packed from the high bit down. 0x1B is 00 01 10 11, or 0 to 3, and each grey
        // step is 85. Nibbles 0, 5, A and F times 17 give the same greys. An inverted /Decode
        // turns 0x40 into 255 - 64 = 191, and [255 0] turns the sample 0xFC into index 3. Of
        // 16-bit samples the high byte counts, so FF01 is 255. In a stencil mask 0 paints black
        // and 1 leaves white, so 0x50 starts black, white.
        std::string colours;
    } cases[] = {
        {"grey 8", "/Width 4 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", std::string("\x00\x40\x80\xFF", 4),
         TPixelFormat::Indexed8, "0,0,0 64,64,64 128,128,128 255,255,255"},
        {"grey 8 inverted", "/Width 4 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0]",
         std::string("\x00\x40\x80\xFF", 4), TPixelFormat::Indexed8, "255,255,255 191,191,191 127,127,127 0,0,0"},
        {"grey 1", "/Width 4 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 1", "\xA0", TPixelFormat::Indexed1,
         "255,255,255 0,0,0 255,255,255 0,0,0"},
        {"grey 2", "/Width 4 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 2", "\x1B", TPixelFormat::Indexed4,
         "0,0,0 85,85,85 170,170,170 255,255,255"},
        {"grey 4", "/Width 4 /Height 1 /ColorSpace /CalGray /BitsPerComponent 4", "\x05\xAF", TPixelFormat::Indexed4,
         "0,0,0 85,85,85 170,170,170 255,255,255"},
        {"grey 16", "/Width 4 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 16",
         std::string("\x00\x00\x55\x55\xAA\xAA\xFF\xFF", 8), TPixelFormat::Indexed8, "0,0,0 85,85,85 170,170,170 255,255,255"},
        {"rgb 8", "/Width 4 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8",
         std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\x0A\x14\x1E", 12), TPixelFormat::Rgb24,
         "255,0,0 0,255,0 0,0,255 10,20,30"},
        {"rgb 16", "/Width 4 /Height 1 /ColorSpace [/CalRGB << /WhitePoint [0.95 1 1.09] >>] /BitsPerComponent 16",
         std::string("\xFF\x01\x00\x02\x00\x03\x00\x00\xFF\xFF\x00\x00\x00\x00\x00\x00\xFF\x00\x0A\x00\x14\x00\x1E\x00", 24),
         TPixelFormat::Rgb24, "255,0,0 0,255,0 0,0,255 10,20,30"},
        {"cmyk 8", "/Width 4 /Height 1 /ColorSpace /DeviceCMYK /BitsPerComponent 8",
         std::string("\x00\x00\x00\x00\x00\x00\x00\xFF\xFF\x00\x00\x00\x00\x00\xFF\x00", 16), TPixelFormat::Rgb24,
         "255,255,255 0,0,0 0,255,255 255,255,0"},
        {"indexed 2", "/Width 4 /Height 1 /ColorSpace [/Indexed /DeviceRGB 3 " + rgbTable + "] /BitsPerComponent 2",
         "\x1B", TPixelFormat::Indexed4, "255,0,0 0,255,0 0,0,255 16,32,48"},
        {"indexed 8 inverted", "/Width 4 /Height 1 /ColorSpace [/Indexed /DeviceRGB 3 " + rgbTable +
                                   "] /BitsPerComponent 8 /Decode [255 0]",
         std::string("\xFF\xFE\xFD\xFC", 4), TPixelFormat::Indexed8, "255,0,0 0,255,0 0,0,255 16,32,48"},
        {"indexed over cmyk", "/Width 2 /Height 1 /ColorSpace [/Indexed /DeviceCMYK 1 <00000000 000000FF>] "
                              "/BitsPerComponent 1",
         "\x40", TPixelFormat::Indexed1, "255,255,255 0,0,0"},
        {"stencil mask", "/Width 4 /Height 1 /ImageMask true", "\x50", TPixelFormat::Indexed1,
         "0,0,0 255,255,255 0,0,0 255,255,255"},
        {"stencil mask inverted", "/Width 4 /Height 1 /ImageMask true /Decode [1 0]", "\x50", TPixelFormat::Indexed1,
         "255,255,255 0,0,0 255,255,255 0,0,0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPdf pdf;
        pdf.ScanPage(c.keys, c.data);
        TLoaded loaded;
        Load(pdf, loaded);
        ASSERT_TRUE(loaded.Loaded) << loaded.Reason;
        EXPECT_EQ(loaded.Bitmap.Format(), c.format);
        // One more than the spaces between colours, so the case with two pixels is not read past
        // its width.
        const int count = int(std::count(c.colours.begin(), c.colours.end(), ' ')) + 1;
        EXPECT_EQ(Row(loaded.Bitmap, 0, count), c.colours);
        EXPECT_TRUE(loaded.Info.AllPages);
    }
}

// An Indexed table in a (compressed) stream, over an ICC space of one
// component, which reads as grey.
TEST(PdfReader, IndexedTableInAStream) {
    TPdf pdf;
    // Only the component count /N 1 is meaningful here. The stream's data is no ICC profile, so
    // the load succeeds only if the reader does not depend on it.
    QPDFObj profile = pdf.Stream("/N 1", "not read");
    // The table holds two grey entries, 0x20 and 0xE0. The samples 1 and 0 pick them in reverse
    // order, which gives 224 and then 32.
    QPDFObj table = pdf.Stream("/Filter /FlateDecode", Deflate(std::string("\x20\xE0", 2)));
    QPDFObj image = pdf.Image("/Width 2 /Height 1 /BitsPerComponent 8", std::string("\x01\x00", 2));
    // The colour space refers to stream objects of this document, which the text passed to Image
    // cannot name, so the key is set on the finished image.
    image.getDict().replaceKey(
        "/ColorSpace", QPDFObj::newArray({QPDFObj::newName("/Indexed"),
                                          QPDFObj::newArray({QPDFObj::newName("/ICCBased"), profile}),
                                          QPDFObj::newInteger(1), table}));
    pdf.Page("q 100 0 0 100 0 0 cm /Im0 Do Q", {{"Im0", image}});
    TLoaded loaded;
    Load(pdf, loaded);
    ASSERT_TRUE(loaded.Loaded) << loaded.Reason;
    EXPECT_EQ(loaded.Bitmap.Format(), TPixelFormat::Indexed8);
    EXPECT_EQ(Row(loaded.Bitmap, 0, 2), "224,224,224 32,32,32");
}

// The general filters and predictors give the samples back exactly.
TEST(PdfReader, FiltersAndPredictors) {
    // 5 x 3 grey samples, and the same with a PNG predictor of each row type
    // (None, Sub, Up, Average, Paeth by turns) and with TIFF predictor 2.
    const std::string samples = std::string("\x10\x20\x30\x40\x50\x15\x25\x35\x45\x55\xF0\x00\x80\x7F\x01", 15);
    std::string png, tiff;
    for (int y = 0; y < 3; ++y) {
        // The three rows get types 2, 3 and 4; types 0 and 1 do not occur in this data. The type
        // byte precedes the row's five differences.
        const int type = y + 2 == 4 ? 4 : y + 2;  // Up, Average, Paeth
        png += char(type);
        for (int x = 0; x < 5; ++x) {
            // a is the sample to the left, b the one above and c the one above left, each 0
            // outside the picture. The casts keep samples from 0x80 up from turning negative where
            // char is signed.
            const int a = x ? uint8_t(samples[y * 5 + x - 1]) : 0, b = y ? uint8_t(samples[(y - 1) * 5 + x]) : 0,
                      c = x && y ? uint8_t(samples[(y - 1) * 5 + x - 1]) : 0;
            int predicted = type == 2 ? b : type == 3 ? (a + b) / 2 : 0;
            if (type == 4) {
                // These are the distances of a, b and c from a + b - c, with ties going to a, then
                // b. In the last row at x = 1, a is 240, b 37 and c 21, so the distances are 16,
                // 219 and 235 and a is chosen. The sample 0 is then stored as 0 - 240, which is 16
                // modulo 256.
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            png += char(uint8_t(samples[y * 5 + x]) - predicted);
            // TIFF differencing has no type byte and restarts in each row, so the first sample is
            // stored as it is. The first row becomes five times 0x10.
            tiff += char(uint8_t(samples[y * 5 + x]) - (x ? uint8_t(samples[y * 5 + x - 1]) : 0));
        }
    }
    const std::string image = "/Width 5 /Height 3 /ColorSpace /DeviceGray /BitsPerComponent 8 ";
    // A length byte below 128 copies that many bytes plus one: 04 copies five and 06 copies seven.
    // FE repeats the next byte 257 - 254 = 3 times. The byte 0x80 added in the case below ends the
    // data.
    std::string runLength = std::string(1, '\x04') + samples.substr(0, 5) + "\xFE\x33" + "\x06" + samples.substr(8);
    // The repeated 0x33 stands in place of samples 5 to 7, so this case has its own expected
    // picture of the same 15 bytes.
    const std::string runSamples = samples.substr(0, 5) + "\x33\x33\x33" + samples.substr(8);
    const struct {
        const char* name;
        // Filters in an array are undone from first to last, so for hex then flate the data is
        // deflated first and written as hex afterwards. Predictor 15 leaves the choice of
        // predictor to the type byte of each row.
        std::string keys, data, expected;
    } cases[] = {
        {"flate", "/Filter /FlateDecode", Deflate(samples), samples},
        {"flate png predictor",
         "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 1 /BitsPerComponent 8 /Columns 5 >>",
         Deflate(png), samples},
        {"flate tiff predictor", "/Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 5 >>", Deflate(tiff),
         samples},
        {"run length", "/Filter /RunLengthDecode", runLength + "\x80", runSamples},
        {"hex then flate", "/Filter [/ASCIIHexDecode /FlateDecode]", Hex(Deflate(samples)), samples},
        {"ascii85", "/Filter /ASCII85Decode", Ascii85(samples), samples},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPdf pdf;
        pdf.ScanPage(image + c.keys, c.data);
        TLoaded loaded;
        Load(pdf, loaded);
        ASSERT_TRUE(loaded.Loaded) << loaded.Reason;
        std::string got;
        // The raster's bytes are compared directly, five from each row, so anything a row may hold
        // beyond its width does not matter.
        for (int y = 0; y < 3; ++y) got.append(reinterpret_cast<const char*>(loaded.Bitmap.Row(y)), 5);
        EXPECT_EQ(got, c.expected);
        EXPECT_FALSE(loaded.Info.Damage.Damaged);
    }
}

// LZW codes of every width, widened one code early or not.
TEST(PdfReader, LzwCodeWidths) {
    std::string samples;
    uint32_t seed = 7;
    // A fixed seed makes the same picture on each run. The shift binds before the mask, so a
    // sample is the low six bits of the seed's top byte, a value from 0 to 63.
    for (int i = 0; i < 64 * 64; ++i) samples += char((seed = seed * 1103515245 + 12345) >> 24 & 0x3F);
    // The encoder and the /EarlyChange entry get the same value. If they differed, the reader
    // would change code width one code away from the data.
    for (int earlyChange : {1, 0}) {
        SCOPED_TRACE(earlyChange);
        TPdf pdf;
        pdf.ScanPage("/Width 64 /Height 64 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /LZWDecode "
                     "/DecodeParms << /EarlyChange " + std::to_string(earlyChange) + " >>",
                     Lzw(samples, earlyChange));
        TLoaded loaded;
        Load(pdf, loaded);
        ASSERT_TRUE(loaded.Loaded) << loaded.Reason;
        std::string got;
        for (int y = 0; y < 64; ++y) got.append(reinterpret_cast<const char*>(loaded.Bitmap.Row(y)), 64);
        EXPECT_EQ(got, samples);
    }
}

// Fax data of each coding: the bilevel page comes back, black where the
// rows are black (BlackIs1 only changes which sample is black).
TEST(PdfReader, FaxCodings) {
    const uint32_t width = 40;
    // A row of 40 pixels takes exactly 5 bytes, so there are no padding bits at its end.
    std::vector<uint8_t> rows(5 * 5, 0);
    // Row y is black from pixel 3y for 10 + y pixels: row 0 covers 0 to 9 and row 4 covers 12 to
    // 25. The moving, growing run makes a lost or shifted row show up.
    for (int y = 0; y < 5; ++y)
        for (int x = y * 3; x < y * 3 + 10 + y; ++x) rows[y * 5 + x / 8] |= uint8_t(0x80 >> (x % 8));
    auto bits = [](const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); };
    // One stream holds the coded rows back to back, the other puts an end-of-line code before each
    // row.
    test::BitWriter plain, withEol;
    for (int y = 0; y < 5; ++y) {
        test::EncodeRow(plain, test::RunsOfRow(rows.data() + y * 5, width));
        withEol.Put(test::kEol);
        test::EncodeRow(withEol, test::RunsOfRow(rows.data() + y * 5, width));
    }
    const std::string image = "/Width 40 /Height 5 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode ";
    const struct {
        const char* name;
        std::string parms, data;
    } cases[] = {
        {"one-dimensional", "<< /K 0 /Columns 40 /Rows 5 >>", bits(plain.Take(false))},
        {"byte-aligned rows", "<< /K 0 /Columns 40 /EncodedByteAlign true >>",
         bits(test::EncodeModifiedHuffman(rows.data(), 5, width, false, false))},
        {"end-of-line codes", "<< /K 0 /Columns 40 /EndOfLine true >>", bits(withEol.Take(false))},
    };
    for (const auto& c : cases) {
        // The coded data is the same in both passes. By default a black run decodes to samples of
        // 0, which DeviceGray shows as black; with BlackIs1 it decodes to 1, which DeviceGray
        // shows as white, so the whole picture is inverted.
        for (bool blackIs1 : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (blackIs1 ? " BlackIs1" : ""));
            std::string parms = c.parms;
            // The entry goes in just before the last two characters, so each parms string has to
            // end in the closing >> with nothing after it.
            if (blackIs1) parms.insert(parms.size() - 2, " /BlackIs1 true");
            TPdf pdf;
            pdf.ScanPage(image + "/DecodeParms " + parms, c.data);
            TLoaded loaded;
            Load(pdf, loaded);
            ASSERT_TRUE(loaded.Loaded) << loaded.Reason;
            ASSERT_EQ(loaded.Bitmap.Format(), TPixelFormat::Indexed1);
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 40; ++x) {
                    const bool black = rows[y * 5 + x / 8] & (0x80 >> (x % 8));
                    // BlackIs1 with the encoder's black runs: the samples
                    // read as white where the fax says black.
                    const bool shown = blackIs1 ? !black : black;
                    ASSERT_EQ(Colour(loaded.Bitmap, x, y), shown ? "0,0,0" : "255,255,255") << x << "," << y;
                }
        }
    }
}

// A 3 x 2 scan of six colours placed by its matrix and turned by the page:
// the output's size, its first row, and the resolution it is drawn at.
TEST(PdfReader, PlacementAndRotation) {
    // Pixels, top row first: A B C / D E F.
    const std::string data("\x01\x00\x00\x02\x00\x00\x03\x00\x00\x04\x00\x00\x05\x00\x00\x06\x00\x00", 18);
    // The picture spans 72 by 144 points, or 1 by 2 inches, so its 3 by 2 pixels give 3 and 1 dots
    // per inch, swapped after a quarter turn. A negative scale mirrors the picture, and the offset
    // moves it back onto the page. /Rotate turns clockwise: at 90 the left column, read from the
    // bottom, becomes the first row, 4 1.
    const struct {
        const char* matrix;
        int rotate;
        int width, height;
        std::string firstRow;  // the red values of the output's first row
        double dpiX, dpiY;
    } cases[] = {
        {"72 0 0 144 0 0", 0, 3, 2, "1 2 3", 3, 1},
        {"-72 0 0 144 72 0", 0, 3, 2, "3 2 1", 3, 1},
        {"72 0 0 -144 0 144", 0, 3, 2, "4 5 6", 3, 1},
        {"72 0 0 144 0 0", 90, 2, 3, "4 1", 1, 3},
        {"72 0 0 144 0 0", 180, 3, 2, "6 5 4", 3, 1},
        {"72 0 0 144 0 0", 270, 2, 3, "3 6", 1, 3},
        {"0 72 -144 0 144 0", 0, 2, 3, "3 6", 1, 3},  // drawn a quarter turn anticlockwise
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.matrix) + " rotate " + std::to_string(c.rotate));
        TPdf pdf;
        pdf.Page(std::string("q ") + c.matrix + " cm /Im0 Do Q",
                 {{"Im0", pdf.Image("/Width 3 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8", data)}},
                 "0 0 144 144", c.rotate);
        TLoaded loaded;
        Load(pdf, loaded);
        ASSERT_TRUE(loaded.Loaded) << loaded.Reason;
        EXPECT_EQ(loaded.Bitmap.Width(), c.width);
        EXPECT_EQ(loaded.Bitmap.Height(), c.height);
        // Green and blue are 0 throughout and the reds run from 1 to 6, so the red value alone
        // tells which source pixel landed where.
        std::string row;
        for (int x = 0; x < loaded.Bitmap.Width(); ++x)
            row += (x ? " " : "") + std::to_string(loaded.Bitmap.PixelColor(x, 0).rgbRed);
        EXPECT_EQ(row, c.firstRow);
        EXPECT_EQ(loaded.Info.Resolution.Unit, TResolution::TUnit::Inch);
        EXPECT_NEAR(loaded.Info.Resolution.X, c.dpiX, 1e-9);
        EXPECT_NEAR(loaded.Info.Resolution.Y, c.dpiY, 1e-9);
    }
}

// Strips of one width drawn one below the other (in any order) are one
// page; images that are not such strips, or leave most of the page empty,
// are no scan.
TEST(PdfReader, StripsAndImagesThatAreNoScan) {
    auto strip = [](TPdf& pdf, char shade) {
        // Both samples of a strip carry the code of its letter, so the joined page can be read
        // back as text.
        return pdf.Image("/Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", std::string(2, shade));
    };
    {
        TPdf pdf;
        // PDF coordinates grow upwards, so the strip at offset 75 is the top one. They are drawn
        // as A, C, D, B, and the result ABCD shows that position decides the order.
        pdf.Page("q 100 0 0 25 0 75 cm /A Do Q q 100 0 0 25 0 25 cm /C Do Q q 100 0 0 25 0 0 cm /D Do Q "
                 "q 100 0 0 25 0 50 cm /B Do Q",
                 {{"A", strip(pdf, 'A')}, {"B", strip(pdf, 'B')}, {"C", strip(pdf, 'C')}, {"D", strip(pdf, 'D')}});
        TLoaded loaded;
        Load(pdf, loaded);
        ASSERT_TRUE(loaded.Loaded) << loaded.Reason;
        ASSERT_EQ(loaded.Bitmap.Height(), 4);
        std::string shades;
        for (int y = 0; y < 4; ++y) shades += char(loaded.Bitmap.PixelColor(1, y).rgbRed);
        EXPECT_EQ(shades, "ABCD");
        // Two pixels across 100 points, which is 100/72 inch, make 1.44 dots per inch.
        EXPECT_NEAR(loaded.Info.Resolution.X, 2 / (100.0 / 72), 1e-9);
    }
    // The small image covers 30 by 30 of 100 by 100 points, 9 percent of the page. The skewed
    // matrix turns its image by 45 degrees. The overlapping pair has the same width but shares one
    // place.
    const struct {
        const char* name;
        std::string content;
        std::string reason;
    } refused[] = {
        {"side by side", "q 50 0 0 100 0 0 cm /A Do Q q 50 0 0 100 50 0 cm /B Do Q",
         "page 1 holds several images that are not strips of one scan"},
        {"overlapping", "q 100 0 0 100 0 0 cm /A Do Q q 100 0 0 100 0 0 cm /B Do Q",
         "page 1 holds several images that are not strips of one scan"},
        {"small", "q 30 0 0 30 10 10 cm /A Do Q", "page 1 holds text or drawings, not one scanned image"},
        {"skewed", "q 70 70 -70 70 50 0 cm /A Do Q", "page 1 draws its scan turned by other than a quarter turn"},
        {"empty", "", "page 1 holds no image"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        TPdf pdf;
        // Both images are in the page's resources in each case, even where the content draws one
        // or none. The refusals therefore depend on what is drawn, not on what is listed.
        pdf.Page(c.content, {{"A", strip(pdf, 'A')}, {"B", strip(pdf, 'B')}});
        TLoaded loaded;
        Load(pdf, loaded);
        EXPECT_FALSE(loaded.Loaded);
        EXPECT_EQ(loaded.Reason, c.reason);
        EXPECT_TRUE(loaded.Info.AllPages);
    }
}

// What the content draws besides the scan: text in a visible mode, paths,
// inline images make the page no scan; an invisible OCR layer, clipping and
// forms (their matrices applied) do not.
TEST(PdfReader, WhatAPageDraws) {
    const std::string scan = "q 100 0 0 100 0 0 cm /Im0 Do Q ";
    // The message names page 2 because the page under test is added second, after a plain scan.
    const std::string notAScan = "page 2 holds text or drawings, not one scanned image";
    // Text mode 3 shows nothing, which is how the hidden layer gets through. W n uses the path for
    // clipping and then drops it unpainted. In the case with q and Q the mode is set and restored
    // before the text, so that text is visible again.
    const struct {
        const char* name;
        std::string content;
        bool loads;
    } cases[] = {
        {"OCR layer", scan + "BT 3 Tr /F1 12 Tf 10 10 Td (hidden words) Tj [(more)] TJ ET", true},
        {"clip only", "0 0 100 100 re W n " + scan, true},
        {"visible text", scan + "BT /F1 12 Tf 10 10 Td (words) Tj ET", false},
        {"text mode restored", "q 3 Tr Q " + scan + "BT (shown) Tj ET", false},
        {"stroke", scan + "0 0 m 100 100 l S", false},
        {"fill", "0 0 100 100 re f " + scan, false},
        {"inline image", scan + "BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPdf pdf;
        QPDFObj image = pdf.Image("/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8", "abcd");
        // This page would load on its own. It makes sure that the reader judges the page asked for
        // and reports its number.
        pdf.ScanPage("/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "z");
        pdf.Page(c.content, {{"Im0", image}});
        TLoaded loaded;
        Load(pdf, loaded, 1);
        EXPECT_EQ(loaded.Loaded, c.loads) << loaded.Reason;
        if (!c.loads) EXPECT_EQ(loaded.Reason, notAScan);
    }
    // Through two forms, each with its matrix: the scan is drawn turned.
    TPdf pdf;
    QPDFObj image = pdf.Image("/Width 3 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "abc");
    // The inner matrix maps x to 1 - x, a mirror image within the unit square, and the outer one
    // scales that square to 72 points. No cm on the way does any scaling, so the result is right
    // only if both form matrices are applied.
    QPDFObj inner = pdf.Form("/Matrix [-1 0 0 1 1 0]", "q 1 0 0 1 0 0 cm /Im0 Do Q", {{"Im0", image}});
    QPDFObj outer = pdf.Form("/Matrix [72 0 0 72 0 0]", "/Inner Do", {{"Inner", inner}});
    pdf.Page("/Outer Do", {{"Outer", outer}}, "0 0 72 72");
    TLoaded loaded;
    Load(pdf, loaded);
    ASSERT_TRUE(loaded.Loaded) << loaded.Reason;
    EXPECT_EQ(Colour(loaded.Bitmap, 0, 0), "99,99,99");  // "c" first: mirrored
    // Three pixels over the 72 points of the page are 3 dots per inch.
    EXPECT_NEAR(loaded.Info.Resolution.X, 3, 1e-9);
}

// Hostile and unreadable pages fail with a reason, at once: a form that
// draws itself, forms nested past any scanner's, sizes past the decoding
// limits, a content stream that inflates without end, JBIG2 data, colour
// spaces not read, a page beyond the last.
TEST(PdfReader, RefusalsWithReasons) {
    auto loadPage = [](TPdf& pdf, int page = 0) {
        TLoaded loaded;
        Load(pdf, loaded, page);
        // Each page built below has to be refused; the text returned lets the caller check why.
        EXPECT_FALSE(loaded.Loaded);
        return loaded.Reason;
    };
    {
        TPdf pdf;
        QPDFObj form = pdf.Form("", "/Self Do", {});
        // The form has to exist before it can be listed in its own resources, so the entry that
        // closes the circle is added afterwards.
        form.getDict().getKey("/Resources").getKey("/XObject").replaceKey("/Self", form);
        pdf.Page("/Self Do", {{"Self", form}});
        EXPECT_EQ(loadPage(pdf), "page 1: a form that draws itself");
    }
    {
        TPdf pdf;
        QPDFObj form = pdf.Form("", "q 100 0 0 100 0 0 cm /Im0 Do Q",
                                {{"Im0", pdf.Image("/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "a")}});
        // The innermost form draws an image that fills the page, so the depth of the 40 forms
        // around it is what gets the page refused, not a lack of anything to draw.
        for (int depth = 0; depth < 40; ++depth) form = pdf.Form("", "/F Do", {{"F", form}});
        pdf.Page("/F Do", {{"F", form}});
        EXPECT_EQ(loadPage(pdf), "page 1: forms nested too deep");
    }
    {
        TPdf pdf;
        // The keys declare 100000 x 100000 x 3 bytes, about 30 GB, while the data inflates to
        // 1000. The wording is left open here and only some reason is required.
        pdf.ScanPage("/Width 100000 /Height 100000 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
                     Deflate(std::string(1000, '\0')));
        EXPECT_FALSE(loadPage(pdf).empty());
    }
    {
        // A content stream of 80 MB of blanks in 80 kB.
        TPdf pdf;
        // The drawing operators come first and are complete, so the page would be a valid scan
        // without the 83,886,080 blanks after them. The refusal can only come from the expanded
        // size.
        const std::string content = "q 100 0 0 100 0 0 cm /Im0 Do Q " + std::string(size_t(80) << 20, ' ');
        pdf.Page(pdf.Stream("/Filter /FlateDecode", Deflate(content)),
                 {{"Im0", pdf.Image("/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "a")}});
        EXPECT_EQ(loadPage(pdf), "page 1: its data expands past the size of any page");
    }
    {
        TPdf pdf;
        // The two data bytes are only filler: the test asks that the reason names the coding.
        pdf.ScanPage("/Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode", "xx");
        EXPECT_NE(loadPage(pdf).find("JBIG2"), std::string::npos);
    }
    {
        TPdf pdf;
        pdf.ScanPage("/Width 1 /Height 1 /ColorSpace [/Lab << /WhitePoint [0.95 1 1.09] >>] /BitsPerComponent 8",
                     "abc");
        EXPECT_EQ(loadPage(pdf), "page 1: its scan uses a colour space Corvale does not read: Lab");
    }
    {
        TPdf pdf;
        pdf.ScanPage("/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "a");
        // The document has one page, so index 1 is the first that does not exist.
        EXPECT_EQ(loadPage(pdf, 1), "Cannot load image. The file holds no page 2.");
    }
}

// Pages are counted without decoding any; data that is no PDF has none.
TEST(PdfReader, PageCounts) {
    TPdf pdf;
    for (int i = 0; i < 3; ++i) pdf.ScanPage("/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "a");
    TMemoryStream stream = pdf.Bytes();
    stream.SetPosition(0);
    EXPECT_EQ(CountPdfPages(stream), 3);
    // Counting has to put the position back, as the same stream is used again right after it.
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(PagesToConvert(stream, false), 3);
    TMemoryStream text;
    // The text has a PDF header but no objects or page tree, so the header alone must not count as
    // a page.
    text.WriteBuffer("%PDF-1.4 nothing else", 21);
    text.SetPosition(0);
    EXPECT_EQ(CountPdfPages(text), 0);
    // For the same data the page count is 0, but the number of pages to convert is 1, so a caller
    // that loops over it still tries the file once.
    EXPECT_EQ(PagesToConvert(text, false), 1);
}

}  // namespace
}  // namespace corvale
