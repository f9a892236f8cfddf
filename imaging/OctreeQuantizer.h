// Octree colour quantizer: reduces the colours of a raster to a palette of at
// most colorLimit entries. Reduction runs in the middle of the pixel stream,
// so the palette depends on the order in which pixels arrive.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "imaging/Bitmap.h"

namespace corvale {

struct TOctreeNode {
    bool isLeaf = false;
    // 64-bit, so that neither the count nor 255 times it can wrap for any
    // raster the quantizer accepts (below 2^20 by 2^20 pixels).
    uint64_t count = 0;
    uint64_t sumRed = 0, sumGreen = 0, sumBlue = 0;
    TOctreeNode* nextAtLevel = nullptr;  // internal nodes not yet reduced, newest first
    std::array<std::unique_ptr<TOctreeNode>, 8> children;
};

class TColorQuantizer {
public:
    // treeDepth above 8 is an assertion failure.
    TColorQuantizer(int colorLimit, int treeDepth);
    TColorQuantizer(const TColorQuantizer&) = delete;
    TColorQuantizer& operator=(const TColorQuantizer&) = delete;

    // Feeds every pixel in memory order: bottom row first, each row left to
    // right. Rgb24 and the indexed formats are read; other formats add nothing.
    void ProcessBitmap(const TBitmap& raster);
    // One pixel: inserted, then the tree reduced while it has too many leaves.
    void AddColor(uint8_t red, uint8_t green, uint8_t blue);
    // One entry per leaf, depth first in child order, from entry 0; entries
    // past the last leaf are left as they are. Returns the number written.
    int BuildPalette(std::span<TRGBQuad> table) const;

    int LeafTotal() const { return FLeafTotal; }

private:
    // A run of times (at least 1) pixels of one colour: the first added as
    // AddColor adds it, the others to the leaf it then walks to, as adding
    // each of them would (a colour just added creates nothing, so no
    // reduction follows).
    void AddRun(uint8_t red, uint8_t green, uint8_t blue, uint64_t times);
    // AddColor, returning the leaf the pixel went to, or null when a
    // reduction followed (which may have merged that leaf).
    TOctreeNode* AddPixel(uint8_t red, uint8_t green, uint8_t blue);
    // The leaf a colour already in the tree walks to.
    TOctreeNode* LeafOf(uint8_t red, uint8_t green, uint8_t blue) const;
    // Returns the leaf the colour was added to.
    TOctreeNode* InsertColor(std::unique_ptr<TOctreeNode>& node, uint8_t red, uint8_t green, uint8_t blue, int level);
    bool ReduceOneNode();

    int FColorLimit;
    int FTreeDepth;
    std::unique_ptr<TOctreeNode> FRoot;
    int FLeafTotal = 0;
    std::array<TOctreeNode*, 8> FLevelLists{};
    // The leaf each recently added colour reached. Until the next reduction
    // the same colour walks to the same leaf, so a hit adds to it directly;
    // a reduction frees or merges leaves and empties the cache.
    struct TLeafSlot {
        uint32_t key = 0;  // colour + 1 << 24; 0 for an empty slot
        TOctreeNode* leaf = nullptr;
    };
    std::vector<TLeafSlot> FLeafCache;
};

}  // namespace corvale
