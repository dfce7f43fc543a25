// The state of one 8 x 8 tile of the tile codec's grid, kept between frames.
#pragma once

#include <cstdint>

// Tile kinds and the codes of the stream's tile entries.
enum : uint8_t {
    kZVSTileBlack = 0,
    kZVSTileWhite = 1,
    kZVSTileSolid = 2,
    kZVSTileBlackWhite = 3,
    kZVSTileTwoColour = 4,
    kZVSTileDCT = 7,
    kZVSTileCacheHit = 8,
    kZVSTileCacheRefine = 9,
    kZVSTileSkip = 10,
    kZVSTileUnclassified = 255,
};

// The record stays small so that the per-frame walks over the whole grid
// (pending flags, skips, marking) touch little memory; the 192 coefficients
// of a DCT tile live in one array beside the grid, allocated once.
struct ZVSTileRecord {
    bool dirty = true;        // in a changed area, not classified since
    uint8_t kind = kZVSTileUnclassified;
    uint8_t sent = 0;         // coefficients the receiver has, in zigzag order
    bool done = true;         // nothing left to send
    // Content hash for cache lookups, taken when the tile is classified. A
    // tile found unchanged keeps it unless its first pass is still to be
    // sent, the only time the cache reads it.
    uint32_t hash = 0;
    int16_t* coefficients = nullptr;  // 192: Y, Cb, Cr quantised, natural order
    uint8_t colours[6] = {};  // colour A then B, red, green, blue
    uint8_t masks[8] = {};    // row masks, bit k = column k
    bool comparable = false;  // may be compared with the previous sample
    uint16_t cacheSlot = 0;
    uint32_t cacheGeneration = 0;
};
