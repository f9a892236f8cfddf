// TIFF files the reader cannot reconstruct are dropped by a batch run like any
// unreadable file: nothing is written, and "Delete Source in Directory" keeps them.
#include <gtest/gtest.h>

#include "MainWindowFixture.h"
#include "TiffBuilder.h"

namespace corvale::test {
namespace {

using BatchRun = MainWindowTest;

TEST_F(BatchRun, TiffFilesItCannotReconstructAreDroppedAndKept) {
    std::vector<std::string> refused;
    for (const auto& [name, bytes] : UnreconstructableTiffs()) {
        refused.push_back(Dir / name);
        WriteFileBytes(refused.back(), bytes);
    }
    // A readable page among them shows that sources are deleted in this run.
    TiffBuilder page;
    page.Grey(4, 2, 8, {0, 50, 100, 150, 200, 250, 25, 75});
    WriteFileBytes(Dir / "page.tif", page.Build());
    std::vector<std::string> queued = refused;
    queued.insert(queued.begin() + long(queued.size() / 2), Dir / "page.tif");

    TForm1& form = Create(queued);
    ApplySettingsLine(form, "DeleteSourceInDir.Checked=-1");
    ApplySettingsLine(form, "MFixed=MNoResize");
    form.Process->Click();
    EXPECT_EQ(Host.Messages, (std::vector<std::string>{"Done"}));
    EXPECT_TRUE(Host.Errors.empty());
    for (const std::string& path : refused) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(FileExists(path));
        EXPECT_FALSE(FileExists(path + ".png") || FileExists(path + ".jpg"));
    }
    EXPECT_FALSE(FileExists(Dir / "page.tif"));
    const TLoaded out = LoadedImage(Dir / "page.tif.png");
    EXPECT_EQ(out.Width, 4);
    EXPECT_EQ(out.Format, TPixelFormat::Indexed8);
}

}  // namespace
}  // namespace corvale::test
