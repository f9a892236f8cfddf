/*
 * Checks how the pages of a TIFF file are counted, chosen and loaded. Two builders lay out minimal
 * directory chains in memory, one classic and one BigTIFF, and tables of cases run them through
 * CountTiffPages in a stream that begins with three foreign bytes. The later tests go through
 * LoadImageFromFile and LoadImageFromStream; two of them need the tiffcp and tiffset tools, which
 * write files of several pages into a temporary directory.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "TiffBuilder.h"
#include "formats/ImageLoading.h"
#include "formats/PngCodec.h"
#include "formats/TiffPages.h"
#include "platform/Classes.h"

namespace corvale {
namespace {

using test::Bytes;

// A chain of directories of one NewSubfileType entry each (a width entry
// instead when the type is negative). The last directory links back to
// directory loopTo when it is given, otherwise to the offset lastLink.
Bytes Chain(const std::vector<int>& subfileTypes, int loopTo = -1, uint32_t lastLink = 0) {
    // The header ends with the offset 8, so the first directory follows it directly.
    Bytes out{'I', 'I', 42, 0, 8, 0, 0, 0};
    // Appends the low size bytes of v, lowest first, as the II mark demands: put(254, 2) gives
    // 0xFE 0x00.
    auto put = [&](uint32_t v, int size) {
        for (int i = 0; i < size; ++i) out.push_back(uint8_t(v >> (8 * i)));
    };
    // Entry count, one entry and link make 18 bytes, so directory k starts at 8 + 18 * k. The
    // links are right only while this sum matches what the loop writes.
    const uint32_t ifdSize = 2 + 12 + 4;
    for (size_t i = 0; i < subfileTypes.size(); ++i) {
        put(1, 2);
        const bool typed = subfileTypes[i] >= 0;
        put(typed ? 254 : 256, 2);
        put(4, 2);
        put(1, 4);
        put(typed ? uint32_t(subfileTypes[i]) : 100, 4);
        uint32_t next = i + 1 < subfileTypes.size() ? 8 + ifdSize * uint32_t(i + 1) : lastLink;
        // loopTo wins over lastLink: with three directories and loopTo 1 the last link is 8 + 18 =
        // 26, the second directory.
        if (i + 1 == subfileTypes.size() && loopTo >= 0) next = 8 + ifdSize * uint32_t(loopTo);
        put(next, 4);
    }
    return out;
}

// NewSubfileType is a set of bits: 1 marks a reduced copy, 2 a page, 4 a mask. In {0, 1, 4, 5, 0}
// the two zeros count; in {1, 1} the first counts for being first. The link 13 lands on the bytes
// 0 and 1, read as 256 entries; these need 3072 bytes where the data has 44, so the chain ends
// after two pages.
TEST(TiffPages, CountsFullResolutionDirectoriesOfTheChain) {
    const struct {
        const char* name;
        Bytes data;
        int pages;
    } cases[] = {
        {"one directory", Chain({-1}), 1},
        {"three pages", Chain({-1, -1, -1}), 3},
        {"pages marked as pages", Chain({2, 2}), 2},
        {"reduced-resolution copy and mask are not pages", Chain({0, 1, 4, 5, 0}), 2},
        {"a first directory counts whatever it is", Chain({1, 1}), 1},
        {"a chain looping back ends at the repeat", Chain({-1, -1, -1}, 1), 3},
        {"a directory linking to itself", Chain({-1}, 0), 1},
        {"a link past the end ends the chain", Chain({-1, -1}, -1, 100000), 2},
        {"a link into the middle of an entry", Chain({-1, -1}, -1, 13), 2},
        {"not TIFF", Bytes{'P', 'K', 3, 4, 0, 0, 0, 0, 0}, 0},
        {"header only", Bytes{'I', 'I', 42, 0}, 0},
        {"big-endian single image", test::TiffBuilder(true).Grey(2, 2, 8, Bytes(4, 7)).Build(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream stream;
        stream.WriteBuffer("xyz", 3);  // the data need not start the stream
        stream.WriteBuffer(c.data.data(), int64_t(c.data.size()));
        // Offsets count from this position: the directory at 8 in the data is at 11 in the stream.
        stream.SetPosition(3);
        EXPECT_EQ(CountTiffPages(stream), c.pages);
        EXPECT_EQ(stream.Position(), 3);
    }
}

// The same chains in a BigTIFF file: 8-byte counts, offsets and value
// fields, entries of 20 bytes.
Bytes BigChain(const std::vector<int>& subfileTypes, int loopTo = -1, uint64_t lastLink = 0) {
    // After version 43 come the offset size 8 and two zero bytes, then the first link, added by
    // put(16, 8). Directory k starts at 16 + 36 * k.
    Bytes out{'I', 'I', 43, 0, 8, 0, 0, 0};
    auto put = [&](uint64_t v, int size) {
        for (int i = 0; i < size; ++i) out.push_back(uint8_t(v >> (8 * i)));
    };
    put(16, 8);
    const uint64_t ifdSize = 8 + 20 + 8;
    for (size_t i = 0; i < subfileTypes.size(); ++i) {
        put(1, 8);
        const bool typed = subfileTypes[i] >= 0;
        put(typed ? 254 : 256, 2);
        // In {0, 1, 4, 5, 0} the values 1 and 5 are thus LONG8 and 4 is LONG; a reader knowing one
        // of the types only would count a copy or a mask as a page.
        put(typed && i % 2 ? 16 : 4, 2);  // LONG8 or LONG
        put(1, 8);
        put(typed ? uint64_t(subfileTypes[i]) : 100, 8);
        uint64_t next = i + 1 < subfileTypes.size() ? 16 + ifdSize * (i + 1) : lastLink;
        if (i + 1 == subfileTypes.size() && loopTo >= 0) next = 16 + ifdSize * uint64_t(loopTo);
        put(next, 8);
    }
    return out;
}

// The all-ones link plus the start position 3 wraps to 2 in 64 bits, which looks like a place
// inside the stream. In the last case byte 18 turns the first directory's entry count from 1 into
// 65537: that directory still counts, the one after it does not.
TEST(TiffPages, BigTiffChainsCountLikeClassicOnes) {
    const struct {
        const char* name;
        Bytes data;
        int pages;
    } cases[] = {
        {"one directory", BigChain({-1}), 1},
        {"three pages", BigChain({-1, -1, -1}), 3},
        {"reduced-resolution copy and mask are not pages", BigChain({0, 1, 4, 5, 0}), 2},
        {"a chain looping back ends at the repeat", BigChain({-1, -1, -1}, 1), 3},
        {"a link past the end ends the chain", BigChain({-1, -1}, -1, uint64_t(1) << 40), 2},
        {"a link beyond any stream", BigChain({-1, -1}, -1, ~uint64_t(0)), 2},
        {"offsets of 4 bytes announced", [] { Bytes b = BigChain({-1, -1}); b[4] = 4; return b; }(), 0},
        {"a directory of more entries than a classic one holds",
         [] { Bytes b = BigChain({-1, -1}); b[16 + 2] = 1; return b; }(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream stream;
        stream.WriteBuffer("xyz", 3);
        stream.WriteBuffer(c.data.data(), int64_t(c.data.size()));
        stream.SetPosition(3);
        EXPECT_EQ(CountTiffPages(stream), c.pages);
        EXPECT_EQ(stream.Position(), 3);
    }
}

// Files from the tools: the loading tells the pages beyond the one it loaded.
TEST(TiffPages, LoadingTellsThePagesOfTheFile) {
    test::TempDir dir;
    const Bytes page = test::TiffBuilder().Grey(4, 3, 8, Bytes(12, 0x80)).Build();
    test::WriteFileBytes(dir / "one.tif", page);
    // tiffcp takes its last name as the output, so the inputs before it give the number of pages;
    // -8 makes it write BigTIFF.
    ASSERT_EQ(test::Run("cd '" + dir.Path() + "' && tiffcp one.tif one.tif one.tif three.tif" +
                        " && tiffcp -8 one.tif one.tif one.tif one.tif four-big.tif"),
              0);
    // BigTIFF is read with the option only.
    TBitmap refused;
    EXPECT_FALSE(LoadImageFromFile(dir / "four-big.tif", refused));
    const TLoadOptions all{true};
    for (const auto& [name, pages] :
         {std::pair{"one.tif", 1}, std::pair{"three.tif", 3}, std::pair{"four-big.tif", 4}}) {
        SCOPED_TRACE(name);
        TBitmap bitmap;
        TLoadInfo info;
        // No file here has 99 pages, so the check fails if loading leaves the field untouched.
        info.Pages = 99;
        ASSERT_TRUE(LoadImageFromFile(dir / name, bitmap, all, nullptr, &info));
        EXPECT_EQ(info.Pages, pages);
        EXPECT_EQ(bitmap.Width(), 4);
        const Bytes bytes = test::ReadFileBytes(dir / name);
        TMemoryStream stream;
        stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        stream.SetPosition(0);
        info.Pages = 99;
        ASSERT_TRUE(LoadImageFromStream(stream, bitmap, all, nullptr, &info));
        EXPECT_EQ(info.Pages, pages);
    }
    // Other formats hold one page.
    TBitmap bitmap;
    bitmap.SetFormat(TPixelFormat::Rgb24);
    bitmap.SetSize(3, 2);
    TPngFile png;
    png.AssignFromRaster(bitmap);
    png.WriteToFile(dir / "p.png");
    TLoadInfo info;
    info.Pages = 99;
    ASSERT_TRUE(LoadImageFromFile(dir / "p.png", bitmap, {}, nullptr, &info));
    EXPECT_EQ(info.Pages, 1);
}

// Each page of a file of pages loads on its own; reduced-resolution copies
// and masks between them are no pages.
TEST(TiffPages, LoadsThePageAskedFor) {
    test::TempDir dir;
    const char* names[] = {"p1.tif", "small.tif", "p2.tif", "mask.tif", "p3.tif"};
    // Directory k has its own width and is filled with 40 * k, which tells which one was loaded.
    // Pages 0, 1 and 2 are directories 0, 2 and 4: widths 4, 5, 6 and bytes 0, 80, 160.
    const uint32_t widths[] = {4, 2, 5, 5, 6};
    for (int k = 0; k < 5; ++k)
        test::WriteFileBytes(dir / names[k],
                             test::TiffBuilder().Grey(widths[k], 3, 8, Bytes(widths[k] * 3, uint8_t(40 * k))).Build());
    // tiffset counts directories from 0, so the second becomes a reduced copy and the fourth a
    // mask. Without these marks all five would be pages.
    ASSERT_EQ(test::Run("cd '" + dir.Path() + "' && tiffcp p1.tif small.tif p2.tif mask.tif p3.tif all.tif" +
                        " && tiffset -d 1 -s 254 1 all.tif && tiffset -d 3 -s 254 4 all.tif"),
              0);
    const Bytes bytes = test::ReadFileBytes(dir / "all.tif");
    for (int page = 0; page < 3; ++page) {
        SCOPED_TRACE(page);
        TLoadOptions options;
        options.Page = page;
        TBitmap fromFile, fromStream;
        TLoadInfo info;
        ASSERT_TRUE(LoadImageFromFile(dir / "all.tif", fromFile, options, nullptr, &info));
        EXPECT_EQ(fromFile.Width(), 4 + page);
        EXPECT_EQ(fromFile.Row(0)[0], uint8_t(40 * 2 * page));
        EXPECT_EQ(info.Pages, 3);
        TMemoryStream stream;
        stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        stream.SetPosition(0);
        ASSERT_TRUE(LoadImageFromStream(stream, fromStream, options));
        EXPECT_EQ(fromStream.Width(), 4 + page);
    }
    // No fourth page; and a format of single images has no second one.
    TLoadOptions fourth;
    // Page counts from 0, the message from 1. The file does have a directory number 3, so this
    // fails only if the number is taken as a page and not as a directory.
    fourth.Page = 3;
    TBitmap bitmap;
    std::string reason;
    EXPECT_FALSE(LoadImageFromFile(dir / "all.tif", bitmap, fourth, &reason));
    EXPECT_EQ(reason, "Cannot load image. The file holds no page 4.");
    bitmap.SetFormat(TPixelFormat::Rgb24);
    bitmap.SetSize(3, 2);
    TPngFile png;
    png.AssignFromRaster(bitmap);
    png.WriteToFile(dir / "p.png");
    TLoadOptions second;
    second.Page = 1;
    EXPECT_FALSE(LoadImageFromFile(dir / "p.png", bitmap, second, &reason));
    EXPECT_EQ(reason, "Cannot load image. The file holds no page 2.");
}

// The resolution a page's directory states comes with it; one that cannot
// be read states none and the page loads all the same.
TEST(TiffPages, APageStatesItsResolution) {
    using TUnit = TResolution::TUnit;
    // An empty list or a negative unit leaves the tag out. A RATIONAL is a numerator and a
    // denominator, so {600, 2} is the one value 300.
    auto page = [](std::vector<uint32_t> x, std::vector<uint32_t> y, int unit) {
        test::TiffBuilder b;
        b.Grey(2, 2, 8, Bytes(4, 9));
        if (!x.empty()) b.Tag(282, test::RATIONAL, x);
        if (!y.empty()) b.Tag(283, test::RATIONAL, y);
        if (unit >= 0) b.Tag(296, test::SHORT, {uint32_t(unit)});
        return b.Build();
    };
    // Unit 2 is inches, 3 centimetres, and an absent unit counts as inches. The cases that expect
    // {} want the default TResolution, with neither axis filled in from the other.
    const struct {
        const char* name;
        Bytes data;
        TResolution expected;
    } cases[] = {
        {"inches by default", page({300, 1}, {600, 2}, -1), {TUnit::Inch, 300, 300}},
        {"centimetres", page({236, 2}, {118, 1}, 3), {TUnit::Centimetre, 118, 118}},
        {"no unit: an aspect only", page({300, 1}, {300, 1}, 1), {}},
        {"no resolution", page({}, {}, -1), {}},
        {"a zero denominator", page({0, 0}, {300, 1}, 2), {}},
        {"one axis only", page({300, 1}, {}, 2), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMemoryStream stream;
        stream.WriteBuffer(c.data.data(), int64_t(c.data.size()));
        stream.SetPosition(0);
        TBitmap bitmap;
        TLoadInfo info;
        ASSERT_TRUE(LoadImageFromStream(stream, bitmap, {}, nullptr, &info));
        EXPECT_EQ(info.Resolution, c.expected);
    }
}

}  // namespace
}  // namespace corvale
