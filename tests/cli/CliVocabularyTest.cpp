// The command line's own vocabulary: named options over the settings, every
// value checked, and one English message style.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <functional>
#include <sstream>

#include "FormScope.h"
#include "TestSupport.h"
#include "TiffBuilder.h"
#include "cli/CliMain.h"
#include "cli/CliOptions.h"
#include "cli/Messages.h"
#include "cli/SettingChecks.h"
#include "formats/JpegImage.h"

#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
#include "archive/ArcErrors.h"
#include "formats/ImageLoading.h"
#include "imaging/Bitmap.h"
#include "platform/Conversions.h"
#include "platform/Failure.h"
#include "platform/Files.h"
#include "settings/UMenuSystem.h"

namespace corvale {
namespace {

using TChange = std::function<void(TConversionSettings&)>;

// Each option line takes effect on the menu as the command line applies it,
// and the settings read back are the defaults with exactly the change given.
TEST(CliVocabulary, NamedOptionsSetTheSettings) {
    using F = TGroupSettings::TFixed;
    struct Case {
        std::vector<std::string> args;
        TChange change;
    };
    const Case cases[] = {
        {{"--height", "1500"}, [](auto& s) { s.Colour.FixedValue = s.Mono.FixedValue = 1500; }},
        {{"--width=1200"},
         [](auto& s) {
             s.Colour.Fixed = s.Mono.Fixed = F::Width;
             s.Colour.FixedValue = s.Mono.FixedValue = 1200;
         }},
        // Without a resize the value reads as 0.
        {{"--no-resize"},
         [](auto& s) {
             s.Colour.Fixed = s.Mono.Fixed = F::None;
             s.Colour.FixedValue = s.Mono.FixedValue = 0;
         }},
        {{"--filter", "box"}, [](auto& s) { s.Colour.Filter = s.Mono.Filter = BoxFilter; }},
        {{"--filter", "spline"}, [](auto& s) { s.Colour.Filter = s.Mono.Filter = SplineFilter; }},
        {{"--filter", "lanczos3"}, [](auto& s) { s.Colour.Filter = s.Mono.Filter = Lanczos3Filter; }},
        {{"--filter-width", "2.5"}, [](auto& s) { s.Colour.FilterWidth = s.Mono.FilterWidth = 2.5f; }},
        {{"--format", "png"}, [](auto& s) { s.Colour.Jpeg = false; }},
        {{"--format", "jpg"}, [](auto& s) { s.Mono.Jpeg = true; }},
        {{"--colour-format", "png"}, [](auto& s) { s.Colour.Jpeg = false; }},
        {{"--mono-format", "jpg"}, [](auto& s) { s.Mono.Jpeg = true; }},
        // One group named: the other keeps its settings.
        {{"--colour-width", "1200"},
         [](auto& s) {
             s.Colour.Fixed = F::Width;
             s.Colour.FixedValue = 1200;
         }},
        {{"--mono-height", "700", "--mono-filter", "hermite", "--mono-filter-width", "1"},
         [](auto& s) {
             s.Mono.FixedValue = 700;
             s.Mono.Filter = HermiteFilter;
             s.Mono.FilterWidth = 1;
         }},
        {{"--colour-no-resize", "--colour-filter=bell", "--colour-filter-width=4"},
         [](auto& s) {
             s.Colour.Fixed = F::None;
             s.Colour.FixedValue = 0;
             s.Colour.Filter = BellFilter;
             s.Colour.FilterWidth = 4;
         }},
        {{"--mono-width", "640", "--mono-no-resize"},  // in the order given
         [](auto& s) {
             s.Mono.Fixed = F::None;
             s.Mono.FixedValue = 0;
         }},
        {{"--quality", "100"}, [](auto& s) { s.JpegQuality = 100; }},
        {{"--png-level", "0"}, [](auto& s) { s.PngLevel = 0; }},
        {{"--archive-output"}, [](auto& s) { s.ArchiveOutput = true; }},
        {{"--delete-sources"}, [](auto& s) { s.DeleteSourceInDir = s.DeleteSourceInZip = true; }},
        {{"--delete-source-files"}, [](auto& s) { s.DeleteSourceInDir = true; }},
        {{"--delete-source-members"}, [](auto& s) { s.DeleteSourceInZip = true; }},
        {{"--read-all-tiff"}, [](auto& s) { s.Load.ReadAllTiff = true; }},
        // --set lines come after every named option, wherever they stand.
        {{"--set", "CFixedValue=900", "--height", "1500"},
         [](auto& s) {
             s.Colour.FixedValue = 900;
             s.Mono.FixedValue = 1500;
         }},
        {{"--set", "MFormat=MJPG", "--format", "png", "--set", "cfilter=cf3"},
         [](auto& s) {
             s.Colour.Jpeg = false;
             s.Mono.Jpeg = true;
             s.Colour.Filter = BoxFilter;
         }},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("page.tif");
        SCOPED_TRACE(args.front());
        test::TFormScope scope;
        const TCliOptions options = ParseCliOptions(args);
        const std::vector<TSettingLine> lines = SettingLinesOf(options);
        ASSERT_EQ(FirstSettingProblem(*scope.Form, lines), "");
        for (const TSettingLine& line : lines) ApplySettingsLine(*scope.Form, line.Line);
        TConversionSettings expected;
        c.change(expected);
        EXPECT_TRUE(scope.Form->Settings() == expected);
        EXPECT_EQ(scope.Form->Settings().Colour, expected.Colour);
        EXPECT_EQ(scope.Form->Settings().Mono, expected.Mono);
    }
}

class CliRun : public ::testing::Test {
protected:
    void SetUp() override {
        FStart = GetCurrentDir();
        ASSERT_TRUE(SetCurrentDir(Dir.Path()));
    }
    void TearDown() override { SetCurrentDir(FStart); }
    int Run(const std::vector<std::string>& args) {
        Out.str("");
        Err.str("");
        return RunCli(args, Out, Err, false);
    }
    test::TempDir Dir;
    std::ostringstream Out, Err;

private:
    std::string FStart;
};

// Every value is checked before anything runs: exit 2, the option as typed
// and the reason, and nothing converted.
TEST_F(CliRun, BadValuesExitWithTwoAndTheirReason) {
    test::WriteFileBytes(Dir / "page.tif", test::TiffBuilder().Grey(4, 3, 8, test::Bytes(12, 0x80)).Build());
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--set", "CFixedValue=abc"}, "--set CFixedValue=abc: not a whole number from 1 to 65535"},
        {{"--set", "CFixedValue=0"}, "--set CFixedValue=0: not a whole number from 1 to 65535"},
        {{"--set", "mfixedvalue=65536"}, "--set mfixedvalue=65536: not a whole number from 1 to 65535"},
        {{"--set", "CFixedValue.Caption=12px"}, "--set CFixedValue.Caption=12px: not a whole number from 1 to 65535"},
        {{"--set", "JPGCompValue=-3"}, "--set JPGCompValue=-3: not a whole number from 1 to 100"},
        {{"--set", "PNGCompValue=10"}, "--set PNGCompValue=10: not a whole number from 0 to 9"},
        {{"--set", "MFilterValue=0"}, "--set MFilterValue=0: not a number greater than 0"},
        {{"--set", "CFormat=CGIF"}, "--set CFormat=CGIF: not a choice of CFormat (CJPG, CPNG)"},
        {{"--set", "CFilter=CF9"}, "--set CFilter=CF9: not a choice of CFilter (CF0, CF1, CF2, CF3, CF4, CF5, CF6)"},
        {{"--set", "CFixed=Banana"}, "--set CFixed=Banana: not a choice of CFixed (CFixedHeight, CFixedWidth, CNoResize)"},
        // A choice of the other group is no choice of this one.
        {{"--set", "CFixed=MFixedWidth"},
         "--set CFixed=MFixedWidth: not a choice of CFixed (CFixedHeight, CFixedWidth, CNoResize)"},
        {{"--set", "Archiving=CJPG"}, "--set Archiving=CJPG: not a choice of Archiving (Directory1, Zip1)"},
        {{"--set", "DelQueue.Checked=on"}, "--set DelQueue.Checked=on: not a boolean (-1 or 0, True or False)"},
        {{"--set", "CheckonLoad.Checked=2,5x"}, "--set CheckonLoad.Checked=2,5x: not a boolean (-1 or 0, True or False)"},
        {{"--height", "abc"}, "--height abc: not a whole number from 1 to 65535"},
        {{"--width", "0"}, "--width 0: not a whole number from 1 to 65535"},
        {{"--colour-height", "+5"}, "--colour-height +5: not a whole number from 1 to 65535"},
        {{"--quality", "101"}, "--quality 101: not a whole number from 1 to 100"},
        {{"--quality=0"}, "--quality 0: not a whole number from 1 to 100"},
        {{"--png-level", "x"}, "--png-level x: not a whole number from 0 to 9"},
        {{"--filter-width", "inf"}, "--filter-width inf: not a number greater than 0"},
        {{"--mono-filter-width", "-1"}, "--mono-filter-width -1: not a number greater than 0"},
        {{"--filter", "Mitchell"}, "--filter Mitchell: not one of box, triangle, hermite, bell, spline, lanczos3, mitchell"},
        {{"--format", "gif"}, "--format gif: not one of jpg, png"},
        {{"--mono-format", "JPG"}, "--mono-format JPG: not one of jpg, png"},
        {{"--report", ""}, "--report needs a file name, or - for standard output"},
        {{"--output-dir="}, "--output-dir needs a folder name"},
        {{"--keep-queue"}, "unknown option --keep-queue"},
    };
    for (const auto& [options, message] : cases) {
        std::vector<std::string> args = options;
        args.push_back("page.tif");
        EXPECT_EQ(Run(args), 2) << message;
        EXPECT_EQ(Err.str(), "corvale-cli: " + message + "\nTry 'corvale-cli --help'.\n");
        EXPECT_EQ(Out.str(), "");
    }
    EXPECT_FALSE(FileExists(Dir / "page.tif.png"));
    // The settings file's own forms of a check mark pass.
    for (const char* value : {"-1", "0", "True", "false", "2"})
        EXPECT_EQ(Run({"--list", "--set", std::string("DelQueue.Checked=") + value, "page.tif"}), 0) << value;
}

// Each failure a user meets gives one plain English line naming the file
// and the system's reason.
TEST_F(CliRun, FailuresSpeakPlainEnglish) {
    const test::Bytes tiff = test::TiffBuilder().Grey(40, 30, 8, test::Bytes(1200, 0x80)).Build();
    TBitmap page;
    page.SetFormat(TPixelFormat::Rgb24);
    page.SetSize(40, 30);
    TJPEGImage jpeg;
    jpeg.AssignFromRaster(page);
    jpeg.WriteToFile(Dir / "whole.jpg");
    const test::Bytes jpegBytes = test::ReadFileBytes(Dir / "whole.jpg");
    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::string path;
        std::string line;  // on standard error, after "corvale-cli: "
        bool needsPermissions = false;
    };
    const Case cases[] = {
        {"missing file", [] {}, "gone.tif", "skipped gone.tif: cannot open: No such file or directory"},
        {"unreadable folder",
         [&] {
             ASSERT_TRUE(CreateDir(Dir / "locked"));
             ASSERT_EQ(::chmod((Dir / "locked").c_str(), 0), 0);
         },
         "locked", "skipped " + Dir / "locked: cannot open: Permission denied", true},
        {"damaged TIFF", [&] { test::WriteFileBytes(Dir / "cut.tif", test::Bytes(tiff.begin(), tiff.begin() + 600)); },
         "cut.tif", "skipped cut.tif: a damaged TIFF file: it ends before its first image directory"},
        {"damaged JPEG",
         [&] { test::WriteFileBytes(Dir / "cut.jpg", test::Bytes(jpegBytes.begin(), jpegBytes.begin() + 20)); },
         "cut.jpg", "skipped cut.jpg: damaged or unsupported JPEG data (JPEG datastream contains no image)"},
        {"truncated ZIP",
         [&] {
             test::WriteFileBytes(Dir / "page.tif", tiff);
             ASSERT_EQ(test::Run("cd " + test::Quote(Dir.Path()) + " && zip -q -X full.zip page.tif"), 0);
             const test::Bytes zip = test::ReadFileBytes(Dir / "full.zip");
             test::WriteFileBytes(Dir / "cut.zip", test::Bytes(zip.begin(), zip.begin() + 100));
         },
         "cut.zip", "skipped " + Dir / "cut.zip: not a ZIP archive, or a damaged one (its directory cannot be found)"},
        {"not an image", [&] { test::WriteFileText(Dir / "note.txt", "hello\n"); }, "note.txt",
         "skipped note.txt: not a TIFF, TGA, PNG or JPEG image"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsPermissions && test::IsRoot()) continue;  // root reads every folder
        c.prepare();
        EXPECT_EQ(Run({c.path}), 3);
        EXPECT_EQ(Err.str(), "corvale-cli: " + c.line + "\n0 written, 1 skipped\n");
    }

    // A full disk (a file size limit stands in for it) ends the run, naming
    // the output, not the temporary file it was written through.
    test::WriteFileBytes(Dir / "big.tif", test::TiffBuilder().Grey(400, 300, 8, test::Bytes(120000, 0x35)).Build());
    {
        test::TFileSizeLimit full(100);
        EXPECT_EQ(Run({"--png-level", "0", "--no-resize", "big.tif"}), 1);
    }
    EXPECT_EQ(Err.str(), "corvale-cli: ./big.tif.png: cannot write: File too large\n"
                         "corvale-cli: the run stopped at big.tif; it and the entries after it were not converted\n"
                         "0 written, 0 skipped\n");
}

// What an action that raises fails with.
template <class TAction>
TFailure FailureFrom(TAction&& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return FailureOf(e);
    }
    ADD_FAILURE() << "nothing was raised";
    return TFailure();
}

// The table itself: the runtime's failures, with or without the file they
// concern and the system's reason, and failures of no kind of ours.
TEST(CliMessages, PlainFailureTable) {
    auto withErrno = [](TFailure failure, int error) {
        failure.Errno = error;
        return failure;
    };
    const std::pair<TFailure, std::string> cases[] = {
        {FailureFrom([] { throw EInOutError(ENOENT); }), "cannot open: No such file or directory"},
        {FailureFrom([] { throw EInOutError(EACCES, "/a/b"); }), "/a/b: cannot open: Permission denied"},
        {FailureFrom([] { throw EInOutError(ENOSPC); }), "cannot write: No space left on device"},
        {FailureFrom([] { throw EInOutError(EIO); }), "cannot read or write: Input/output error"},
        {FailureFrom([] { throw EFCreateError("/o/p.png", EISDIR); }), "/o/p.png: cannot create: Is a directory"},
        {FailureFrom([] { throw EFCreateError("/o/p.png"); }), "/o/p.png: cannot create"},
        {FailureFrom([] { throw EFOpenError("/s/x", EACCES); }), "/s/x: cannot open: Permission denied"},
        {FailureFrom([] { throw EReadError(); }), "the data ends early"},
        // One failure, two spellings; libjpeg's text without its parameters.
        {FailureFrom([] { throw EJPEGError(JERR_NO_SOI); }), "damaged or unsupported JPEG data (Not a JPEG file)"},
        {FailureFrom([] {
             throw TWithFacts<EInvalidGraphic>(TFailureFacts(TFailureKind::Jpeg, JERR_NO_SOI),
                                               "JPEG error #" + std::to_string(JERR_NO_SOI));
         }),
         "damaged or unsupported JPEG data (Not a JPEG file)"},
        {FailureFrom([] { throw EJPEGError(JERR_IMAGE_TOO_BIG); }),
         "damaged or unsupported JPEG data (Maximum supported image dimension is N pixels)"},
        {FailureFrom([] { throw EJPEGError(JERR_BAD_LENGTH); }), "damaged or unsupported JPEG data (Bogus marker length)"},
        {FailureFrom([] { StrToBool("on"); }), "'on' is not a boolean (-1 or 0, True or False)"},
        {FailureFrom([] { throw std::bad_alloc(); }), "out of memory"},
        {FailureFrom([] { throw EArcUnhandledType(); }),
         "not a ZIP archive, or a damaged one (its directory cannot be found)"},
        {FailureFrom([] { throw EArcBadStream("/o/b.converted.zip", EFBIG); }),
         "/o/b.converted.zip: cannot write the archive: File too large"},
        // Words of their own already, or parentheses of the message's own.
        {FailureOf(TFailureKind::NoReader, SNoImageReader), "not a TIFF, TGA, PNG or JPEG image"},
        {FailureOf(TFailureKind::Damaged, "the JPEG data ends early (row 3)"), "the JPEG data ends early (row 3)"},
        // The file named once, a temporary name replaced by the file it is
        // written for; a text of no kind of ours as it is.
        {FailureFrom([] { throw EInOutError(EFBIG, "/o/.p.tif.png.Ab12Cd"); }),
         "/o/p.tif.png: cannot write: File too large"},
        {withErrno(FailureOf(TFailureKind::Other, "Something new", "/o/p.png"), ENOENT),
         "/o/p.png: Something new (No such file or directory)"},
    };
    for (const auto& [failure, plain] : cases) EXPECT_EQ(PlainFailure(failure), plain) << failure.Text;
    // A failure of the file the line is about leaves the file out; a later
    // page says which.
    TFailure page = FailureFrom([] { throw EInOutError(ENOENT, "/s/p.tif"); });
    EXPECT_EQ(PlainFailure(page, "/s/p.tif"), "cannot open: No such file or directory");
    page.Page = 2;
    page.Pages = 3;
    EXPECT_EQ(PlainFailure(page, "/s/p.tif"), "page 2 of 3: cannot open: No such file or directory");
    EXPECT_EQ(FailureLineOf(page, "/s/p.tif"), "page 2 of 3: Erreur E/S 2 (No such file or directory)");
}

}  // namespace
}  // namespace corvale
