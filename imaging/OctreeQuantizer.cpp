/*
 * Sorts colours into an octree by their bits, most significant first, and averages each leaf into
 * a palette entry. Runs of pixels pass through AddRun to AddPixel, which finds the leaf in a cache
 * or walks down with InsertColor; when the leaves then exceed the limit, ReduceOneNode folds deep
 * nodes. The level lists and the cache hold raw pointers to nodes the tree owns, so they must
 * change in step with it.
 */
#include "imaging/OctreeQuantizer.h"

#include <algorithm>
#include <vector>

#include "platform/SysUtils.h"

namespace corvale {

namespace {

// The unit and line numbers given to Assert are fixed parts of the failure
// text that callers see; they do not follow this file's lines.
constexpr const char* kUnit = "OctreeQuantizer";
constexpr int kMaxDimension = 1048576;

// Returns the entry number after this subtree's last leaf. Leaves beyond the table still advance
// it, so BuildPalette clamps the result. The division truncates: a red sum of 301 over 2 pixels
// gives 150.
int WritePalette(const TOctreeNode& node, std::span<TRGBQuad> table, int next) {
    if (node.isLeaf) {
        if (size_t(next) < table.size())
            table[size_t(next)] = RGBQuad(uint8_t(node.sumRed / node.count), uint8_t(node.sumGreen / node.count),
                                          uint8_t(node.sumBlue / node.count));
        return next + 1;
    }
    for (const auto& child : node.children)
        if (child) next = WritePalette(*child, table, next);
    return next;
}

}  // namespace

constexpr int kLeafCacheBits = 12;

TColorQuantizer::TColorQuantizer(int colorLimit, int treeDepth) : FColorLimit(colorLimit), FTreeDepth(treeDepth) {
    // Deeper trees would make the shift 7 - level negative and index past the eight level lists.
    Assert(treeDepth <= 8, kUnit, 126);
    FLeafCache.resize(size_t{1} << kLeafCacheBits);
}

TOctreeNode* TColorQuantizer::InsertColor(std::unique_ptr<TOctreeNode>& slot, uint8_t red, uint8_t green,
                                          uint8_t blue, int level) {
    std::unique_ptr<TOctreeNode>* at = &slot;
    for (;; ++level) {
        std::unique_ptr<TOctreeNode>& node = *at;
        if (!node) {
            node = std::make_unique<TOctreeNode>();
            if (level == FTreeDepth) {
                node->isLeaf = true;
                ++FLeafTotal;
            } else {
                node->nextAtLevel = FLevelLists[size_t(level)];
                FLevelLists[size_t(level)] = node.get();
            }
        }
        // A node folded earlier is a leaf above full depth, so the walk stops there and the colour
        // joins the merged average.
        if (node->isLeaf) {
            ++node->count;
            node->sumRed += red;
            node->sumGreen += green;
            node->sumBlue += blue;
            return node.get();
        }
        const int shift = 7 - level;
        // Red gives bit 2, green bit 1, blue bit 0: (200, 100, 50) takes child 4 at level 0 and
        // child 6 at level 1.
        const int index = (((red >> shift) & 1) << 2) | (((green >> shift) & 1) << 1) | ((blue >> shift) & 1);
        at = &node->children[size_t(index)];
    }
}

bool TColorQuantizer::ReduceOneNode() {
    // Starting from the deepest listed level means the node's children are all leaves, so freeing
    // them leaves no dangling pointer in a level list.
    int level = FTreeDepth - 1;
    while (level > 0 && !FLevelLists[size_t(level)]) --level;
    if (level < 0 || !FLevelLists[size_t(level)]) return false;  // nothing left to merge
    TOctreeNode* node = FLevelLists[size_t(level)];
    FLevelLists[size_t(level)] = node->nextAtLevel;
    node->nextAtLevel = nullptr;
    int merged = 0;
    for (auto& child : node->children) {
        if (!child) continue;
        node->count += child->count;
        node->sumRed += child->sumRed;
        node->sumGreen += child->sumGreen;
        node->sumBlue += child->sumBlue;
        child.reset();
        ++merged;
    }
    node->isLeaf = true;
    // Folding 3 children removes 3 leaves and adds 1, a drop of 2; folding a lone child changes
    // nothing.
    FLeafTotal -= merged - 1;
    return true;
}

void TColorQuantizer::AddColor(uint8_t red, uint8_t green, uint8_t blue) { AddPixel(red, green, blue); }

TOctreeNode* TColorQuantizer::AddPixel(uint8_t red, uint8_t green, uint8_t blue) {
    // The added bit keeps the key of black from matching an empty slot.
    const uint32_t key = ((uint32_t(red) << 16) | (uint32_t(green) << 8) | blue) + (uint32_t{1} << 24);
    // The 32-bit product wraps and its top 12 bits pick one of 4096 slots; a colliding colour
    // replaces the entry.
    TLeafSlot& slot = FLeafCache[(key * 2654435761u) >> (32 - kLeafCacheBits)];
    if (slot.key == key) {
        // The walk would end at this leaf and create nothing, so no reduction follows.
        ++slot.leaf->count;
        slot.leaf->sumRed += red;
        slot.leaf->sumGreen += green;
        slot.leaf->sumBlue += blue;
        return slot.leaf;
    }
    TOctreeNode* leaf = InsertColor(FRoot, red, green, blue, 0);
    bool reduced = false;
    // One reduction may fold a lone child and lower nothing, so this repeats until the total fits
    // or no node is left.
    while (FLeafTotal > FColorLimit) {
        if (!ReduceOneNode()) break;
        reduced = true;
    }
    if (reduced) {
        std::fill(FLeafCache.begin(), FLeafCache.end(), TLeafSlot{});
        return nullptr;  // the leaf may have been merged away
    }
    slot = TLeafSlot{key, leaf};
    return leaf;
}

// The colour must have been added before: the walk then meets an existing child at each step until
// it reaches a leaf.
TOctreeNode* TColorQuantizer::LeafOf(uint8_t red, uint8_t green, uint8_t blue) const {
    TOctreeNode* node = FRoot.get();
    for (int level = 0; !node->isLeaf; ++level) {
        const int shift = 7 - level;
        const int index = (((red >> shift) & 1) << 2) | (((green >> shift) & 1) << 1) | ((blue >> shift) & 1);
        node = node->children[size_t(index)].get();
    }
    return node;
}

void TColorQuantizer::AddRun(uint8_t red, uint8_t green, uint8_t blue, uint64_t times) {
    TOctreeNode* leaf = AddPixel(red, green, blue);
    if (times == 1) return;
    if (!leaf) leaf = LeafOf(red, green, blue);
    const uint64_t more = times - 1;
    leaf->count += more;
    leaf->sumRed += more * red;
    leaf->sumGreen += more * green;
    leaf->sumBlue += more * blue;
}

void TColorQuantizer::ProcessBitmap(const TBitmap& raster) {
    Assert(raster.Height() < kMaxDimension, kUnit, 275);
    Assert(raster.Width() < kMaxDimension, kUnit, 276);
    const TPixelFormat format = raster.Format();
    const bool rgb = format == TPixelFormat::Rgb24;
    if (!rgb && !IsIndexed(format)) return;
    const int width = raster.Width();
    std::vector<uint8_t> buffer(rgb ? 0 : size_t(width) * 3);
    for (int y = raster.Height() - 1; y >= 0; --y) {
        const uint8_t* p = raster.Row(y);
        if (!rgb) {
            raster.ReadRowAsRgb24(y, buffer.data());
            p = buffer.data();
        }
        // Scanned pages repeat a colour across many pixels in a row.
        for (int x = 0; x < width;) {
            int run = 1;
            while (x + run < width && p[3 * run] == p[0] && p[3 * run + 1] == p[1] && p[3 * run + 2] == p[2]) ++run;
            // Pixels are stored blue, green, red, hence the reversed order.
            AddRun(p[2], p[1], p[0], uint64_t(run));
            x += run;
            p += 3 * run;
        }
    }
}

int TColorQuantizer::BuildPalette(std::span<TRGBQuad> table) const {
    const int leaves = FRoot ? WritePalette(*FRoot, table, 0) : 0;
    return std::min(leaves, int(table.size()));
}

}  // namespace corvale
