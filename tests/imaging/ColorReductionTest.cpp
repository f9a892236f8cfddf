/*
 * Checks colour counting, the octree quantizer and the reduction of a raster to a 256-entry
 * palette. MakeImage turns colour lists, often from DistinctColours, into Rgb24 rasters; these go
 * to CountColors, to TColorQuantizer through ProcessBitmap, or to ReduceToPalette. Expected
 * palettes are worked out by hand for tiny trees, and otherwise come from the same pixels added
 * one at a time or from TPlainOctree, a simple reference tree. Pixel order matters as soon as
 * leaves are merged, so tests that compare trees feed pixels in the raster's memory order, bottom
 * row first. Random generators have fixed seeds, which keeps the inputs repeatable.
 */
#include "imaging/ColorReduction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imaging/OctreeQuantizer.h"
#include "platform/SysUtils.h"

namespace corvale {
namespace {

struct Rgb {
    uint8_t r, g, b;
};

// An Rgb24 raster of the given width whose pixels, top row first, are colours.
void MakeImage(TBitmap& b, int width, const std::vector<Rgb>& colours) {
    b.SetFormat(TPixelFormat::Rgb24);
    // Rounded up, so a last partly filled row still counts: 257 colours at width 17 give 16 rows,
    // 272 pixels, of which 15 are filled in below. The filling repeats a listed colour and so
    // leaves the number of distinct colours as it was.
    const int height = int((colours.size() + size_t(width) - 1) / size_t(width));
    b.SetSize(width, height);
    for (size_t i = 0; i < colours.size(); ++i) {
        uint8_t* p = b.Row(int(i) / width) + 3 * (int(i) % width);
        p[0] = colours[i].b, p[1] = colours[i].g, p[2] = colours[i].r;
    }
    // Any pixels past the list repeat the first colour.
    for (size_t i = colours.size(); i < size_t(width) * size_t(height); ++i) {
        uint8_t* p = b.Row(int(i) / width) + 3 * (int(i) % width);
        p[0] = colours[0].b, p[1] = colours[0].g, p[2] = colours[0].r;
    }
}

// n distinct colours spread over the cube: odd multiples and a shifted xor
// are one-to-one on 24-bit codes.
std::vector<Rgb> DistinctColours(int n, uint32_t seed) {
    std::vector<Rgb> out;
    for (uint32_t i = 0; i < uint32_t(n); ++i) {
        // An odd multiplier permutes the values modulo 2^24, and the seed merely adds a constant,
        // so different i below 2^24 give different codes. Making either multiplier even would let
        // colours repeat and upset the exact counts in the tests.
        uint32_t c = (i * 2654435761u + seed * 40503u) & 0xFFFFFF;
        c ^= c >> 11;
        c = (c * 0x9E3779u) & 0xFFFFFF;
        out.push_back({uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    }
    return out;
}

// BuildPalette returns how many entries it filled, and the table is cut to that many, so comparing
// two results also compares their sizes. It does not use the tree up: a test below adds a colour
// and asks again.
std::vector<TRGBQuad> Palette(TColorQuantizer& q) {
    std::vector<TRGBQuad> table(256);
    table.resize(size_t(q.BuildPalette(table)));
    return table;
}

TEST(CountColors, CountsEveryDistinctTriple) {
    struct Case {
        std::string name;
        std::vector<Rgb> colours;
        int width;
        int expected;
    };
    // 70000 is more than 65536, so a 16-bit counter would fail on this list.
    std::vector<Rgb> blues, reds, mixed = DistinctColours(70000, 3);
    for (int b = 0; b < 256; ++b) blues.push_back({7, 9, uint8_t(b)});
    for (int r = 0; r < 256; ++r) reds.push_back({uint8_t(r), 0, 200});
    // The first 5000 colours come a second time, far from their first place, so comparing a pixel
    // with its neighbour is not enough to find the repeats.
    std::vector<Rgb> repeated = mixed;
    repeated.insert(repeated.end(), mixed.begin(), mixed.begin() + 5000);
    const Case cases[] = {
        {"one colour", std::vector<Rgb>(30, Rgb{1, 2, 3}), 7, 1},
        {"every blue of one red-green pair", blues, 16, 256},
        {"one blue under many red-green pairs", reds, 16, 256},
        {"channels are not confused", {{1, 2, 3}, {3, 2, 1}, {2, 1, 3}, {1, 3, 2}, {1, 2, 3}}, 5, 4},
        {"counting goes on past 257", mixed, 300, 70000},
        {"repeats count once", repeated, 301, 70000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap b;
        MakeImage(b, c.width, c.colours);
        // A copy of the raw bytes, padding included, to show that counting leaves the raster as it
        // was.
        const std::vector<uint8_t> before(b.Bits(), b.Bits() + b.BitsSize());
        EXPECT_EQ(CountColors(b), c.expected);
        // The test before palette reduction stops counting past the limit.
        EXPECT_TRUE(HasAtMostColors(b, c.expected));
        // One less than the true count must be refused, which for the single-colour case means a
        // limit of 0.
        EXPECT_EQ(HasAtMostColors(b, c.expected - 1), false);
        EXPECT_EQ(HasAtMostColors(b, 256), c.expected <= 256);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), b.Bits()));
    }
    // A raster with a format but no size has no pixels and no colours; it is not an error.
    TBitmap empty;
    empty.SetFormat(TPixelFormat::Rgb24);
    EXPECT_EQ(CountColors(empty), 0);
}

TEST(CountColors, OtherFormatsAreAnAssertionFailure) {
    for (TPixelFormat f : {TPixelFormat::Indexed8, TPixelFormat::Rgb32, TPixelFormat::Indexed1}) {
        TBitmap b;
        b.SetFormat(f);
        b.SetSize(2, 2);
        try {
            CountColors(b);
            FAIL() << "no failure";
        } catch (const EAssertionFailed& e) {
            // The unit name and line number carried by the exception are compared exactly, so both
            // have to stay as they are when the counting code changes.
            EXPECT_EQ(e.Unit(), "FCorvale");
            EXPECT_EQ(e.Line(), 758);
        }
    }
}

TEST(ColorQuantizer, AssertionFailures) {
    struct Case {
        std::function<void()> run;
        // Line number the exception must report; it tells which of the checks failed.
        int line;
    };
    const Case cases[] = {
        {[] { TColorQuantizer q(256, 9); }, 126},
        {[] {
             // Each of the two rasters is 1048576 (2^20) pixels long in one direction and 1 in the
             // other, so just one of the two size checks can fail and the reported line tells
             // which.
             TColorQuantizer q(256, 8);
             TBitmap b;
             b.SetFormat(TPixelFormat::Rgb24);
             b.SetSize(1, 1048576);
             q.ProcessBitmap(b);
         },
         275},
        {[] {
             TColorQuantizer q(256, 8);
             TBitmap b;
             b.SetFormat(TPixelFormat::Rgb24);
             b.SetSize(1048576, 1);
             q.ProcessBitmap(b);
         },
         276},
    };
    for (const Case& c : cases) {
        try {
            c.run();
            ADD_FAILURE() << "no failure for line " << c.line;
        } catch (const EAssertionFailed& e) {
            EXPECT_EQ(e.Unit(), "OctreeQuantizer");
            EXPECT_EQ(e.Line(), c.line);
        }
    }
    // Depth 8 is accepted where 9, in the first case, is not.
    EXPECT_NO_THROW(TColorQuantizer(256, 8));
}

// Depth 2, so level-1 nodes hold the leaves. With room for three leaves, a
// and c under one node and b and d under a newer one, the fourth pixel makes
// the newer node merge.
TEST(ColorQuantizer, ReducesTheNewestDeepestNodeAfterEachPixel) {
    TColorQuantizer q(3, 2);
    q.AddColor(0, 0, 0);
    q.AddColor(0x40, 0x10, 0);
    q.AddColor(255, 255, 255);
    EXPECT_EQ(q.LeafTotal(), 3);
    // Its top bits are 1, 1, 1, as for white, so it goes under the same child 7. The next bits are
    // 0, 1, 1, which makes a new leaf there, the fourth.
    q.AddColor(0x80, 0xFF, 0xFF);
    EXPECT_EQ(q.LeafTotal(), 3);
    // The merged red is (255 + 128) / 2 = 191, rounded down. The first two colours keep their
    // leaves because their node is the older one.
    EXPECT_EQ(Palette(q), (std::vector<TRGBQuad>{RGBQuad(0, 0, 0), RGBQuad(0x40, 0x10, 0), RGBQuad(191, 255, 255)}));
}

// With room for two: a, b, c give three leaves; the newest node (b's) merges
// its single child and so removes no leaf, then the node of a and c merges.
// A later pixel joins the merged leaf.
TEST(ColorQuantizer, ReducesUntilWithinTheLimit) {
    TColorQuantizer q(2, 2);
    q.AddColor(0, 0, 0);
    q.AddColor(255, 255, 255);
    q.AddColor(0x40, 0x10, 0);
    // Merging white's node swaps one leaf for another and the total stays at 3, so reduction has
    // to go on to the next node.
    EXPECT_EQ(q.LeafTotal(), 2);
    EXPECT_EQ(Palette(q), (std::vector<TRGBQuad>{RGBQuad(0x20, 0x08, 0), RGBQuad(255, 255, 255)}));
    // The merged leaf keeps sums and a count, not an average: red is (0 + 64 + 63) / 3 = 42 = 0x2A
    // and green 16 / 3 = 5. Averaging the old average 0x20 with 0x3F would give 0x2F.
    q.AddColor(0x3F, 0, 0);
    EXPECT_EQ(Palette(q), (std::vector<TRGBQuad>{RGBQuad(0x2A, 0x05, 0), RGBQuad(255, 255, 255)}));
}

TEST(ColorQuantizer, NeverKeepsMoreThanTheLimit) {
    TColorQuantizer q(256, 8);
    std::mt19937 rng(11);
    int lowest = 256;
    for (int i = 0; i < 20000; ++i) {
        q.AddColor(uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
        ASSERT_LE(q.LeafTotal(), 256) << "after pixel " << i;
        // The first pixels are left out because the tree is still filling up then and a low total
        // would say nothing about merging.
        if (i > 1000) lowest = std::min(lowest, q.LeafTotal());
    }
    EXPECT_LT(lowest, 256);  // one reduction can merge up to eight leaves
    EXPECT_EQ(int(Palette(q).size()), q.LeafTotal());
}

TEST(ColorQuantizer, SumsDoNotWrap) {
    // 2^24 + 1 white pixels sum to more than 2^32 per channel.
    TColorQuantizer q(256, 8);
    for (int i = 0; i <= (1 << 24); ++i) q.AddColor(255, 254, 253);
    EXPECT_EQ(Palette(q), (std::vector<TRGBQuad>{RGBQuad(255, 254, 253)}));
}

// Runs of one colour, of every length up to a row, among many colours, so
// that reductions fall inside runs: the raster gives the tree that its
// pixels added one at a time, bottom row first, give.
TEST(ColorQuantizer, RunsOfAColourAddAsTheirPixelsDo) {
    std::mt19937 rng(5);
    const std::vector<Rgb> palette = DistinctColours(900, 3);
    std::vector<Rgb> pixels;
    while (pixels.size() < 40 * 97) {
        const Rgb c = palette[rng() % palette.size()];
        // About one draw in four gives a run of 1 to 97 pixels, the others a single pixel. The
        // list is not cut at row ends, so a run may go on into the next row.
        pixels.insert(pixels.end(), rng() % 4 == 0 ? 1 + rng() % 97 : 1, c);
    }
    // The last run may overshoot; this cuts the list to 40 full rows, so MakeImage adds no pixels.
    pixels.resize(40 * 97);
    // The 900 colours drawn from are well above both limits; the small one makes merging far more
    // frequent.
    for (int limit : {256, 16}) {
        SCOPED_TRACE(limit);
        TBitmap raster;
        MakeImage(raster, 97, pixels);
        TColorQuantizer byRaster(limit, 8), byPixel(limit, 8);
        byRaster.ProcessBitmap(raster);
        for (int y = raster.Height() - 1; y >= 0; --y)
            for (int x = 0; x < 97; ++x) {
                const uint8_t* p = raster.Row(y) + 3 * x;
                byPixel.AddColor(p[2], p[1], p[0]);
            }
        EXPECT_EQ(byRaster.LeafTotal(), byPixel.LeafTotal());
        EXPECT_EQ(Palette(byRaster), Palette(byPixel));
    }
}

TEST(ColorQuantizer, ReadsIndexedRowsAndSkipsOtherFormats) {
    TBitmap indexed;
    indexed.SetFormat(TPixelFormat::Indexed4);
    indexed.SetSize(5, 3);
    const TRGBQuad table[3] = {RGBQuad(9, 9, 9), RGBQuad(200, 0, 0), RGBQuad(0, 0, 200)};
    indexed.SetColorTable(0, 3, table);
    // Five 4-bit pixels take 3 bytes; the low half of the third belongs to no pixel. Byte 0x01
    // makes the top row alternate entries 0 and 1, and 0x22 makes the other rows entry 2
    // throughout.
    for (int y = 0; y < 3; ++y) std::fill(indexed.Row(y), indexed.Row(y) + 3, uint8_t(y == 0 ? 0x01 : 0x22));
    TColorQuantizer q(256, 8);
    q.ProcessBitmap(indexed);
    // Interleaved code order: grey (child 0), blue (child 1), red (child 4).
    EXPECT_EQ(Palette(q), (std::vector<TRGBQuad>{table[0], table[2], table[1]}));

    TBitmap other;
    other.SetFormat(TPixelFormat::Rgb32);
    other.SetSize(4, 4);
    TColorQuantizer none(256, 8);
    // An Rgb32 raster is passed over without an exception, unlike in CountColors, and the tree
    // stays empty.
    none.ProcessBitmap(other);
    EXPECT_EQ(none.LeafTotal(), 0);
}

TEST(ColorQuantizer, VisitsPixelsInMemoryOrder) {
    // Enough colours for reductions, so the order shows in the palette.
    const std::vector<Rgb> colours = DistinctColours(3000, 5);
    // 3000 colours fill exactly 60 rows, so the raster has no repeated pixels at its end and y *
    // width + x finds the colour of any pixel.
    const int width = 50;
    TBitmap b;
    MakeImage(b, width, colours);
    TColorQuantizer fromBitmap(256, 8), bottomUp(256, 8), topDown(256, 8);
    fromBitmap.ProcessBitmap(b);
    const int height = b.Height();
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x) {
            const Rgb& c = colours[size_t(y * width + x)];
            bottomUp.AddColor(c.r, c.g, c.b);
        }
    for (const Rgb& c : colours) topDown.AddColor(c.r, c.g, c.b);
    EXPECT_EQ(Palette(fromBitmap), Palette(bottomUp));
    // Shows that the input tells the two orders apart; without it the equality above could hold
    // for any order.
    EXPECT_NE(Palette(fromBitmap), Palette(topDown));
}

TEST(ColorQuantizer, OrderMattersOnlyWhenReductionsHappen) {
    struct Case {
        int colours;
        bool same;
    };
    // With 256 colours nothing is merged, and the palette order comes from the tree and not from
    // arrival. With 2000, which nodes merge depends on what arrived before.
    for (const Case& c : {Case{256, true}, Case{2000, false}}) {
        std::vector<Rgb> colours = DistinctColours(c.colours, 21);
        TColorQuantizer a(256, 8), b(256, 8);
        for (const Rgb& x : colours) a.AddColor(x.r, x.g, x.b);
        std::reverse(colours.begin(), colours.end());
        for (const Rgb& x : colours) b.AddColor(x.r, x.g, x.b);
        EXPECT_EQ(Palette(a) == Palette(b), c.same) << c.colours;
    }
}

// The tree walked pixel by pixel with nothing remembered between pixels,
// written down from the algorithm, to check the quantizer's shortcuts against.
class TPlainOctree {
public:
    // Walks down from the root, making missing nodes on the way, adds the colour to the leaf it
    // reaches, and then merges nodes until at most 256 leaves are left.
    void Add(uint8_t r, uint8_t g, uint8_t b) {
        int node = 0;
        for (int level = 0;; ++level) {
            // The leaf may be above level 8, since a merged node is itself a leaf and stops the
            // walk early. The loop ends at level 8 at the latest, where nodes are made as leaves.
            if (FNodes[size_t(node)].leaf) {
                TNode& n = FNodes[size_t(node)];
                ++n.count, n.r += r, n.g += g, n.b += b;
                break;
            }
            // Level 0 looks at bit 7 of each channel, level 7 at bit 0. The three bits form the
            // child number with red highest: (0x80, 0xFF, 0xFF) takes child 7 at level 0 and child
            // 3 at level 1.
            const int shift = 7 - level;
            const int index = (((r >> shift) & 1) << 2) | (((g >> shift) & 1) << 1) | ((b >> shift) & 1);
            if (FNodes[size_t(node)].children[size_t(index)] < 0) {
                // The index is taken before the push, when the size is the position the new node
                // will get. Nodes are reached by index afterwards because push_back may move the
                // whole vector and leave references dangling.
                const int created = int(FNodes.size());
                FNodes.push_back(TNode{});
                FNodes[size_t(node)].children[size_t(index)] = created;
                if (level + 1 == 8) {
                    FNodes[size_t(created)].leaf = true;
                    ++FLeaves;
                } else {
                    // Put in front, so the list runs from newest to oldest and a merge takes the
                    // newest. Leaves made at level 8 are not listed, as they have nothing to
                    // merge.
                    FLists[size_t(level + 1)].insert(FLists[size_t(level + 1)].begin(), created);
                }
            }
            node = FNodes[size_t(node)].children[size_t(index)];
        }
        // One pass may not be enough, because merging a node with a single child removes no leaf.
        while (FLeaves > 256) {
            // Looks for the deepest level that still has an inner node. The children of such a
            // node are all leaves, since an inner child would be listed one level deeper.
            int level = 7;
            while (level > 0 && FLists[size_t(level)].empty()) --level;
            const int merged = FLists[size_t(level)].front();
            FLists[size_t(level)].erase(FLists[size_t(level)].begin());
            TNode& n = FNodes[size_t(merged)];
            int children = 0;
            for (int& child : n.children) {
                if (child < 0) continue;
                const TNode& c = FNodes[size_t(child)];
                n.count += c.count, n.r += c.r, n.g += c.g, n.b += c.b;
                // The child is cut off from the tree but stays in FNodes, so the indices held by
                // other nodes remain valid.
                child = -1;
                ++children;
            }
            n.leaf = true;
            // The children go and the node itself becomes a leaf: eight children make 7 leaves
            // fewer, one child makes none fewer.
            FLeaves -= children - 1;
        }
    }
    std::vector<TRGBQuad> Palette() const {
        // Visits children from 0 to 7, so entries follow the interleaved bits of the colours. A
        // leaf has a count of at least 1, as the Add that makes it also adds its pixel, so the
        // divisions are defined. An empty tree gives an empty palette.
        std::vector<TRGBQuad> out;
        std::function<void(int)> walk = [&](int node) {
            const TNode& n = FNodes[size_t(node)];
            if (n.leaf) {
                out.push_back(RGBQuad(uint8_t(n.r / n.count), uint8_t(n.g / n.count), uint8_t(n.b / n.count)));
                return;
            }
            for (int child : n.children)
                if (child >= 0) walk(child);
        };
        walk(0);
        return out;
    }

private:
    struct TNode {
        bool leaf = false;
        uint64_t count = 0, r = 0, g = 0, b = 0;
        // Indices into FNodes, with -1 for no child; 0 cannot mark absence because it is the
        // root's index.
        std::array<int, 8> children{-1, -1, -1, -1, -1, -1, -1, -1};
    };
    std::vector<TNode> FNodes{TNode{}};  // the root, at level 0
    // Inner nodes that can still be merged, by level and newest first. The root is not entered, so
    // the list for level 0 stays empty.
    std::array<std::vector<int>, 8> FLists{};
    // Leaves that can be reached from the root; those cut off by a merge no longer count.
    int FLeaves = 0;
};

// Colours that come back after reductions merged their leaves must reach the
// merged leaf: streams of few colours repeated, of many, and of colours
// repeated across reductions, against the plain walk.
TEST(ColorQuantizer, RepeatedColoursReachTheSameLeavesAsAPlainWalk) {
    const std::vector<Rgb> many = DistinctColours(3000, 5);
    std::vector<std::vector<Rgb>> streams(3);
    // Just 40 colours, too few for any merge, so this stream checks plain repeats.
    for (int i = 0; i < 5000; ++i) streams[0].push_back(many[size_t(i % 40)]);
    // 7919 shares no factor with 3000, so the index passes through all 3000 colours before one
    // comes back, by which time many leaves have merged.
    for (int i = 0; i < 20000; ++i) streams[1].push_back(many[size_t((i * 7919) % 3000)]);
    for (int round = 0; round < 6; ++round)
        for (int i = 0; i < 600; ++i) streams[2].push_back(many[size_t((round * 300 + i) % 3000)]);
    for (size_t s = 0; s < streams.size(); ++s) {
        TColorQuantizer q(256, 8);
        TPlainOctree plain;
        for (const Rgb& x : streams[s]) {
            q.AddColor(x.r, x.g, x.b);
            plain.Add(x.r, x.g, x.b);
        }
        EXPECT_EQ(Palette(q), plain.Palette()) << "stream " << s;
    }
}

// Counts pixels whose palette entry is not their own colour; checks the
// reduced raster's shape on the way.
int MappingErrors(const TBitmap& source, const TBitmap& reduced) {
    EXPECT_EQ(reduced.Format(), TPixelFormat::Indexed8);
    EXPECT_EQ(reduced.Width(), source.Width());
    EXPECT_EQ(reduced.Height(), source.Height());
    int errors = 0;
    for (int y = 0; y < source.Height(); ++y)
        for (int x = 0; x < source.Width(); ++x)
            errors += reduced.PixelColor(x, y) == source.PixelColor(x, y) ? 0 : 1;
    return errors;
}

TEST(ReduceToPalette, ExactUpTo256ColoursOnly) {
    struct Case {
        std::string name;
        std::vector<Rgb> colours;
        bool exact;
        int leaves;  // palette entries before the black rest; 0: not checked
    };
    std::vector<Rgb> ramp;
    // Nine values with 3 and 77 twice give the 7 levels expected below. MakeImage fills the row of
    // 17 with more pixels of level 250, which adds no level.
    for (int v : {250, 3, 77, 128, 0, 255, 64, 3, 77}) ramp.push_back({uint8_t(v), uint8_t(v), uint8_t(v)});
    const Case cases[] = {
        {"one colour", std::vector<Rgb>(12, Rgb{90, 40, 220}), true, 1},
        {"grey levels", ramp, true, 7},
        {"256 colours", DistinctColours(256, 8), true, 256},
        {"257 colours", DistinctColours(257, 8), false, 0},
        {"5000 colours", DistinctColours(5000, 8), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap source;
        MakeImage(source, 17, c.colours);
        const std::vector<uint8_t> before(source.Bits(), source.Bits() + source.BitsSize());
        auto reduced = ReduceToPalette(source, 8);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), source.Bits()));
        // Works both ways: up to 256 colours no pixel may be off, and beyond that at least one
        // must be, as 256 entries cannot hold 257 colours.
        EXPECT_EQ(MappingErrors(source, *reduced) == 0, c.exact);
        const auto& table = reduced->ColorTable();
        ASSERT_EQ(table.size(), 256u);
        if (c.leaves > 0) {
            for (size_t i = size_t(c.leaves); i < 256; ++i) EXPECT_EQ(table[i], TRGBQuad{}) << i;
        }
    }
}

TEST(ReduceToPalette, GreyLevelsComeInAscendingOrder) {
    std::vector<Rgb> greys;
    std::mt19937 rng(4);
    for (int i = 0; i < 2000; ++i) {
        uint8_t v = uint8_t(rng() % 256);
        greys.push_back({v, v, v});
    }
    TBitmap source;
    MakeImage(source, 40, greys);
    auto reduced = ReduceToPalette(source, 8);
    std::vector<uint8_t> levels;
    for (const Rgb& g : greys) levels.push_back(g.r);
    std::sort(levels.begin(), levels.end());
    // unique drops just neighbouring equals, so the sort has to come first.
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());
    const auto& table = reduced->ColorTable();
    for (size_t i = 0; i < levels.size(); ++i)
        EXPECT_EQ(table[i], RGBQuad(levels[i], levels[i], levels[i])) << i;
    EXPECT_EQ(MappingErrors(source, *reduced), 0);
}

// Grey pages take a shorter way to their palette image; it is the image the
// octree and the nearest-colour mapping make, byte for byte, table included:
// with black present (it also pads the table) or absent, one level, all 256,
// a key colour, and a page with one pixel that is not grey.
TEST(ReduceToPalette, GreyPagesGiveTheOctreeImage) {
    std::mt19937 rng(8);
    auto greys = [&](int n, int low, int high) {
        std::vector<Rgb> out;
        for (int i = 0; i < n; ++i) {
            // Both ends are included; with low equal to high the remainder is 0 and one level
            // results.
            const uint8_t v = uint8_t(low + int(rng() % unsigned(high - low + 1)));
            out.push_back({v, v, v});
        }
        return out;
    };
    struct Page {
        const char* name;
        std::vector<Rgb> pixels;
        bool keyed;
    };
    std::vector<Page> pages = {{"with black", greys(3000, 0, 90), false},
                               {"without black", greys(3000, 1, 255), false},
                               {"one level", greys(500, 77, 77), false},
                               {"every level", greys(5000, 0, 255), false},
                               {"key colour", greys(3000, 0, 255), true},
                               {"one pixel not grey", greys(3000, 0, 255), false}};
    // Differs from grey by 1 in green alone, so a test for grey that looks at a few pixels or at
    // two channels would miss it.
    pages.back().pixels[1234] = {10, 11, 10};
    for (const Page& page : pages) {
        SCOPED_TRACE(page.name);
        TBitmap source;
        MakeImage(source, 61, page.pixels);
        // The key colour is taken from a pixel of the page, so it is certain to occur there.
        if (page.keyed) source.SetKeyColor(RGBQuad(page.pixels[5].r, page.pixels[5].g, page.pixels[5].b));
        TBitmap expected;
        expected.SetFormat(TPixelFormat::Indexed8);
        expected.SetSize(source.Width(), source.Height());
        // Starts all black, so entries past the ones BuildPalette fills stay black, as in the
        // reduced image.
        std::array<TRGBQuad, 256> palette{};
        {
            TColorQuantizer q(256, 8);
            q.ProcessBitmap(source);
            q.BuildPalette(palette);
        }
        // The table has to be in place before the drawing, which matches pixels against it.
        expected.SetColorTable(0, 256, palette.data());
        TBitmap plain;
        plain.CopyFrom(source);
        // DrawOnto leaves key-coloured pixels out, and they would keep the fill index 255. With
        // the key cleared on a copy, they are mapped like any other pixel and source stays as it
        // was.
        plain.ClearKeyColor();
        plain.DrawOnto(expected);
        const auto reduced = ReduceToPalette(source, 8);
        EXPECT_TRUE(reduced->ColorTable() == expected.ColorTable());
        // Compares the whole memory of both images, so the padding has to agree as well as the
        // indices.
        EXPECT_TRUE(std::equal(reduced->Bits(), reduced->Bits() + reduced->BitsSize(), expected.Bits(),
                               expected.Bits() + expected.BitsSize()));
        EXPECT_FALSE(reduced->HasKeyColor());
    }
}

TEST(ReduceToPalette, OneColourAndKeyColourPixels) {
    TBitmap source;
    MakeImage(source, 3, std::vector<Rgb>(6, Rgb{10, 20, 30}));
    source.SetKeyColor(RGBQuad(10, 20, 30));
    auto reduced = ReduceToPalette(source, 8);
    EXPECT_EQ(reduced->ColorTable()[0], RGBQuad(10, 20, 30));
    // Every pixel has the key colour, yet each must get index 0, the entry of its colour. Had the
    // key been honoured in the mapping, they would hold the fill index 255.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(reduced->Row(y)[x], 0) << x << "," << y;
    EXPECT_TRUE(source.HasKeyColor());
}

TEST(ReduceToPalette, IndexedSourceKeepsItsColours) {
    TBitmap source;
    source.SetFormat(TPixelFormat::Indexed8);
    source.SetSize(6, 4);
    std::vector<TRGBQuad> table(256);
    for (int i = 0; i < 256; ++i) table[size_t(i)] = RGBQuad(uint8_t(255 - i), uint8_t(i / 2), uint8_t(i * 7));
    source.SetColorTable(0, 256, table.data());
    // Steps of 40 and 3 give 24 different indices up to 209, and the table's red, 255 - i, differs
    // for each, so 24 colours must come through exactly.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) source.Row(y)[x] = uint8_t(x * 40 + y * 3);
    auto reduced = ReduceToPalette(source, 8);
    EXPECT_EQ(MappingErrors(source, *reduced), 0);
}

}  // namespace
}  // namespace corvale
