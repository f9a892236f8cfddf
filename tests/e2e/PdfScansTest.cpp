// Scanned PDFs through corvale-cli, made at test time by the tools people
// scan into PDF with (img2pdf, tiff2pdf, ImageMagick, Ghostscript, qpdf):
// every page that is a scan gives the very output its embedded image gives
// converted as a file of its own; pages that are no scans, encrypted files
// and damaged ones are refused or kept with their reasons.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"

namespace corvale {
namespace {

namespace fs = std::filesystem;

using test::Quote;
using TResult = test::TCliResult;

// Lossless, unresized outputs: equal bytes are equal pixels and resolution.
const std::string Exact = "--no-resize --format png --read-all-tiff ";

class PdfScans : public ::testing::Test {
protected:
    TResult RunCli(const std::string& args) { return test::RunCliIn(Dir.Path(), args); }
    int Shell(const std::string& command) { return test::Run("cd " + Quote(Dir.Path()) + " && " + command); }

    // Source images in src/, one PDF per producer.
    void SetUp() override {
        const std::string make =
            "mkdir src ref && cd src"
            " && convert -seed 1 -size 240x180 plasma: -units PixelsPerInch -density 150 -quality 90 colour.jpg"
            " && convert -seed 2 -size 200x150 plasma: -colorspace Gray -units PixelsPerInch -density 200 grey.jpg"
            " && convert -seed 3 -size 160x120 plasma: -colorspace CMYK -units PixelsPerInch -density 100 cmyk.jpg"
            " && convert -size 180x140 gradient:white-black -colorspace Gray -depth 8 -units PixelsPerInch"
            "    -density 300 grey.png"
            " && convert -seed 4 -size 150x100 plasma: -colors 12 -units PixelsPerInch -density 72 PNG8:palette.png"
            " && convert -size 320x240 xc:white -fill black -draw 'rectangle 20,20 150,90' -draw 'circle 200,150 230,190'"
            "    -monochrome -units PixelsPerInch -density 300 -compress Group4 g4.tif"
            " && convert -seed 5 -size 130x170 plasma: -depth 8 -type TrueColor -units PixelsPerInch -density 120"
            "    -compress lzw lzw.tif"
            " && convert -seed 6 -size 170x130 plasma: -colorspace Gray -depth 8 -units PixelsPerInch -density 240"
            "    -compress zip zip.tif"
            " && img2pdf colour.jpg grey.jpg cmyk.jpg grey.png palette.png g4.tif -o ../img2pdf.pdf"
            " && img2pdf --rotation=90 colour.jpg -o ../turned90.pdf"
            " && img2pdf --rotation=270 g4.tif -o ../turned270.pdf"
            " && for t in g4 lzw zip; do tiff2pdf -o ../tiff2pdf-$t.pdf $t.tif; done"
            " && printf '%%!PS\\n/Helvetica findfont 24 scalefont setfont 72 700 moveto (Not a scan) show showpage\\n'"
            "    > text.ps && ps2pdf text.ps text.pdf"
            " && printf '%%!PS\\n72 72 moveto 500 700 lineto stroke showpage\\n' > vector.ps && ps2pdf vector.ps vector.pdf"
            " && qpdf --empty --pages ../img2pdf.pdf 1 text.pdf ../img2pdf.pdf 4 vector.pdf -- ../mixed.pdf";
        ASSERT_EQ(Shell(make), 0);
    }

    // The reference outputs: the embedded sources converted as files.
    void ConvertReferences() {
        ASSERT_EQ(Shell("cp src/*.jpg src/*.png src/*.tif ref/"), 0);
        const TResult r = RunCli(Exact + "ref");
        ASSERT_EQ(r.Status, 0) << r.Err;
    }

    std::vector<uint8_t> Bytes(const std::string& name) { return test::ReadFileBytes(Dir / name); }

    // Whether output shows the pixels of reference turned by PIL's transpose
    // method turn (-1: as they are), at its size, with the resolution it
    // states: within 0.1 % (a PNG states dots per metre, which a PDF's page
    // size, in points, need not give back exactly), across and down swapped
    // with a quarter turn.
    bool SamePage(const std::string& output, const std::string& reference, int turn = -1) {
        const std::string check =
            "/usr/bin/python3 -c 'import sys\nfrom PIL import Image\n"
            "a, b = Image.open(sys.argv[1]), Image.open(sys.argv[2])\n"
            "t = int(sys.argv[3])\n"
            "rb = b.convert(\"RGB\") if t < 0 else b.convert(\"RGB\").transpose(t)\n"
            "da, db = a.info.get(\"dpi\", (0, 0)), b.info.get(\"dpi\", (0, 0))\n"
            "db = db[::-1] if t in (2, 4) else db\n"
            "near = all(abs(x - y) <= 0.001 * max(x, y) for x, y in zip(da, db))\n"
            "sys.exit(not (a.size == rb.size and a.convert(\"RGB\").tobytes() == rb.tobytes() and near))' ";
        return test::Run(check + Quote(Dir / output) + " " + Quote(Dir / reference) + " " + std::to_string(turn)) == 0;
    }

    test::TempDir Dir;
};

// Every page of a PDF is converted without --every-page, numbered as the
// every-page outputs are; each equals its embedded image converted alone
// (JPEG grey, colour and CMYK, 8-bit grey and palette PNG, Group 4), the
// resolution as drawn included.
TEST_F(PdfScans, EachPageEqualsItsEmbeddedImageConverted) {
    ConvertReferences();
    TResult r = RunCli("--list img2pdf.pdf");
    EXPECT_EQ(r.Out, "img2pdf.pdf\t" + std::to_string(fs::file_size(Dir / "img2pdf.pdf")) + " bytes, 6 pages\t?X?\n");
    r = RunCli(Exact + "img2pdf.pdf");
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "6 written, 0 skipped\n");
    const char* sources[] = {"colour.jpg", "grey.jpg", "cmyk.jpg", "grey.png", "palette.png", "g4.tif"};
    for (int page = 1; page <= 6; ++page) {
        SCOPED_TRACE(sources[page - 1]);
        const std::string output = "img2pdf.pdf-" + std::to_string(page) + ".png";
        ASSERT_TRUE(fs::exists(Dir / output));
        EXPECT_TRUE(SamePage(output, std::string("ref/") + sources[page - 1] + ".png"));
    }
}

// tiff2pdf's Group 4 pages, and LZW and deflate pages (which it writes
// again as deflate): each as the TIFF read itself. (Its JPEG pages are left
// out: this tiff2pdf writes them with a wrong /Length and two SOI markers.)
TEST_F(PdfScans, Tiff2PdfPagesEqualTheirTiffs) {
    ConvertReferences();
    const TResult r = RunCli(Exact + "tiff2pdf-g4.pdf tiff2pdf-lzw.pdf tiff2pdf-zip.pdf");
    EXPECT_EQ(r.Status, 0) << r.Err;
    for (const std::string kind : {"g4", "lzw", "zip"}) {
        SCOPED_TRACE(kind);
        EXPECT_TRUE(SamePage("tiff2pdf-" + kind + ".pdf.png", "ref/" + kind + ".tif.png"));
    }
}

// A page turned by /Rotate shows as a viewer shows it: the output is the
// unturned page's output turned, and its resolution follows its axes.
TEST_F(PdfScans, RotatedPagesAreTurnedAsShown) {
    ConvertReferences();
    const TResult r = RunCli(Exact + "turned90.pdf turned270.pdf");
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(SamePage("turned90.pdf.png", "ref/colour.jpg.png", 4));  // ROTATE_270: clockwise
    EXPECT_TRUE(SamePage("turned270.pdf.png", "ref/g4.tif.png", 2));     // ROTATE_90: anticlockwise
}

// Pages of text or drawings are skipped with their reason, the scans around
// them convert, and the PDF stays although sources were to be deleted.
TEST_F(PdfScans, PagesThatAreNoScansAreSkippedAndTheFileKept) {
    ConvertReferences();
    const TResult r = RunCli(Exact + "--delete-sources mixed.pdf");
    EXPECT_EQ(r.Status, 3) << r.Err;
    EXPECT_EQ(r.Err,
              "corvale-cli: skipped mixed.pdf: page 2 holds text or drawings, not one scanned image\n"
              "corvale-cli: skipped mixed.pdf: page 4 holds text or drawings, not one scanned image\n"
              "2 written, 2 skipped\n");
    EXPECT_TRUE(SamePage("mixed.pdf-1.png", "ref/colour.jpg.png"));
    EXPECT_TRUE(SamePage("mixed.pdf-3.png", "ref/grey.png.png"));
    EXPECT_FALSE(fs::exists(Dir / "mixed.pdf-2.png"));
    EXPECT_TRUE(fs::exists(Dir / "mixed.pdf"));

    // A PDF whose first page is no scan still gives its other pages.
    ASSERT_EQ(Shell("qpdf --empty --pages src/text.pdf img2pdf.pdf 1 -- textfirst.pdf"), 0);
    const TResult first = RunCli(Exact + "textfirst.pdf");
    EXPECT_EQ(first.Err,
              "corvale-cli: skipped textfirst.pdf: page 1 holds text or drawings, not one scanned image\n"
              "1 written, 1 skipped\n");
    EXPECT_TRUE(SamePage("textfirst.pdf-2.png", "ref/colour.jpg.png"));
}

// With every page a scan and sources to be deleted, the PDF goes once all
// its pages are written; a re-run takes none of the outputs for sources,
// and --skip-existing knows the PDF is done.
TEST_F(PdfScans, AWholeConversionDeletesAndRerunsFindTheOutputs) {
    ASSERT_EQ(Shell("mkdir run && cp img2pdf.pdf run/ && cp img2pdf.pdf run/again.pdf"), 0);
    TResult r = RunCli(Exact + "--delete-source-files run/img2pdf.pdf");
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_FALSE(fs::exists(Dir / "run/img2pdf.pdf"));
    EXPECT_TRUE(fs::exists(Dir / "run/img2pdf.pdf-6.png"));
    r = RunCli(Exact + "--list run");
    EXPECT_EQ(r.Out, Dir / "run/again.pdf" + "\t" + std::to_string(fs::file_size(Dir / "run/again.pdf")) +
                         " bytes, 6 pages\t?X?\n");
    r = RunCli(Exact + "run/again.pdf");
    EXPECT_EQ(r.Status, 0) << r.Err;
    r = RunCli(Exact + "--skip-existing --report report.json run/again.pdf");
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(test::ReadText((Dir / "report.json")).find("\"status\":\"exists\""), std::string::npos)
        << test::ReadText((Dir / "report.json"));

    // Below another folder, and into an archive, under the same names.
    r = RunCli(Exact + "--output-dir out run/again.pdf");
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(Bytes("out/again.pdf-2.png"), Bytes("run/again.pdf-2.png"));
    r = RunCli(Exact + "--archive-output run/again.pdf");
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(Shell("unzip -Z1 run/run.converted.zip | sort | tr '\\n' ' ' | grep -qx "
                    "'again.pdf-1.png again.pdf-2.png again.pdf-3.png again.pdf-4.png again.pdf-5.png again.pdf-6.png '"),
              0);
}

// Encrypted files: one that needs a password to open is skipped with the
// reason; one with an owner password only (permissions) is read.
// Damaged files: one qpdf repairs converts but is reported damaged and kept;
// one cut before its pages is skipped with the reason.
TEST_F(PdfScans, EncryptedAndDamagedFiles) {
    ConvertReferences();
    ASSERT_EQ(Shell("qpdf --encrypt secret owner 256 -- src/../img2pdf.pdf user.pdf"
                    " && qpdf --encrypt '' owner 256 --print=none -- img2pdf.pdf owner.pdf"
                    " && head -c 400 img2pdf.pdf > cut.pdf"
                    " && /usr/bin/python3 -c 'import re,sys\nd=open(\"img2pdf.pdf\",\"rb\").read()\n"
                    "open(\"badxref.pdf\",\"wb\").write(re.sub(rb\"startxref\\s+\\d+\", b\"startxref\\n123\", d))'"),
              0);
    const TResult r = RunCli(Exact + "--delete-sources user.pdf owner.pdf cut.pdf badxref.pdf");
    EXPECT_EQ(r.Status, 3) << r.Err;
    const std::vector<std::string> lines = test::Lines(r.Err);
    ASSERT_GE(lines.size(), 3u) << r.Err;
    EXPECT_EQ(lines[0], "corvale-cli: skipped user.pdf: the PDF is encrypted with a password needed to open it");
    EXPECT_TRUE(SamePage("owner.pdf-1.png", "ref/colour.jpg.png"));
    EXPECT_TRUE(SamePage("owner.pdf-6.png", "ref/g4.tif.png"));
    EXPECT_NE(r.Err.find("corvale-cli: skipped cut.pdf: a damaged PDF that cannot be read: "), std::string::npos)
        << r.Err;
    EXPECT_NE(r.Err.find("badxref.pdf: damaged: a damaged PDF that qpdf repaired: "), std::string::npos) << r.Err;
    EXPECT_TRUE(SamePage("badxref.pdf-3.png", "ref/cmyk.jpg.png"));
    for (const char* kept : {"user.pdf", "cut.pdf", "badxref.pdf"}) EXPECT_TRUE(fs::exists(Dir / kept)) << kept;
    EXPECT_FALSE(fs::exists(Dir / "owner.pdf"));
}

}  // namespace
}  // namespace corvale
