// Options › Read LZW, Group 4 and Tiled TIFF reaches the reader wherever the
// window loads an image: measuring at queue time, files and archive members
// in a batch run.
#include <gtest/gtest.h>

#include "MainWindowFixture.h"
#include "TiffBuilder.h"

namespace corvale::test {
namespace {

using ReadAllTiff = MainWindowTest;

// The output written for source, whichever format its group chose; "" for none.
std::string OutputOf(const std::string& source) {
    for (const char* extension : {".png", ".jpg"})
        if (FileExists(source + extension)) return source + extension;
    return "";
}

TEST_F(ReadAllTiff, DecidesWhetherLzwAndGroup4PagesAreRead) {
    for (const char* checked : {"0", "-1"}) {
        SCOPED_TRACE(checked);
        const std::string dir = Dir / (std::string("run") + checked);
        ASSERT_EQ(test::Run("mkdir -p '" + dir + "'"), 0);
        TiffBuilder grey, bilevel;
        grey.Grey(6, 4, 8, Bytes(24, 90));
        bilevel.Grey(16, 3, 1, {0xF0, 0x0F, 0xAA, 0x55, 0xFF, 0x00});
        WriteFileBytes(dir + "/grey.tif", grey.Build());
        WriteFileBytes(dir + "/bilevel.tif", bilevel.Build());
        ASSERT_EQ(test::Run("cd '" + dir + "' && tiffcp -c lzw grey.tif lzw.tif && tiffcp -c g4 bilevel.tif g4.tif" +
                      " && zip -q book.zip lzw.tif && rm grey.tif bilevel.tif"),
                  0);
        WriteFileText(Dir / "corvale.ini", std::string("CheckonLoad.Checked=0\r\nMFixed=MNoResize\r\n") +
                                               "ReadAllTiff.Checked=" + checked + "\r\n");
        TForm1& form = Create({dir + "/lzw.tif", dir + "/g4.tif", dir + "/book.zip|lzw.tif"});
        const bool read = std::string(checked) == "-1";
        const std::vector<std::string> measured{"6x4", "16x3", "6x4"}, unknown(3, "?X?");
        EXPECT_EQ(Column(form.ListBox3), read ? measured : unknown);
        form.Process->Click();
        EXPECT_EQ(Host.Messages, (std::vector<std::string>{"Done"}));
        for (const char* source : {"/lzw.tif", "/g4.tif", "/book/lzw.tif"})
            EXPECT_EQ(OutputOf(dir + source).empty(), !read) << source;
        if (read) {
            EXPECT_EQ(LoadedImage(OutputOf(dir + "/g4.tif")).Width, 16);
            EXPECT_EQ(LoadedImage(OutputOf(dir + "/book/lzw.tif")).Height, 4);
        }
        TearDown();
        Host.Messages.clear();
    }
}

}  // namespace
}  // namespace corvale::test
