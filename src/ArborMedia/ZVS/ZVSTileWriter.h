// ZVSTileWriter: writes one frame of the tile codec's stream from the tile
// grid: the frame header, the tile area (every pending tile's entry, runs of
// finished tiles as skips, DCT tiles a few coefficients per frame, cache
// references) and the end marker. It updates the tile records as it writes
// them. One thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZResult.h"
#include "ArborMedia/ZVS/ZVSTables.h"

class ZVSBitWriter;
class ZVSTileCache;
struct ZVSTileRecord;

// The grid a frame is written from.
struct ZVSTileGrid {
    ZVSTileRecord* tiles = nullptr;  // cols x rows, row by row
    int32_t cols = 0;
    int32_t rows = 0;
    int32_t width = 0;   // pixels
    int32_t height = 0;
    bool* rowPending = nullptr;  // one per row
};

class ZVSTileWriter {
public:
    ZVSTileWriter();

    // The three flags, and the 6-bit factor when quantFollows.
    static ZResult writeFrameHeader(ZVSBitWriter& out, bool quantFollows, bool cacheReset, int32_t quantFactor);
    // The tile area, or nothing when no tile is pending; passSizeBase sizes
    // the coefficients per pass.
    ZResult writeTileArea(ZVSBitWriter& out, const ZVSTileGrid& grid, int32_t passSizeBase, ZVSTileCache& cache);
    // The end marker and its padding.
    static ZResult writeFrameEnd(ZVSBitWriter& out);

    // The summed area, in tiles, of the spans of rows and columns that hold a
    // tile that is not done.
    static int64_t pendingArea(const ZVSTileGrid& grid);
    // Coefficients per pass for a frame, 1..64; 0 when nothing is pending.
    static int32_t coefficientsPerPass(const ZVSTileGrid& grid, int32_t passSizeBase);
    // Sets every row's pending flag from its tiles.
    static void updateRowPending(const ZVSTileGrid& grid);
    // The same where it can change: rows already pending and rows top to
    // bottom (exclusive), those whose tiles were classified since. A row
    // with every tile done that was not classified stays so.
    static void updateRowPending(const ZVSTileGrid& grid, int32_t top, int32_t bottom);

private:
    void writeTileCode(ZVSBitWriter& out, uint8_t code);
    void flushSkipRun(ZVSBitWriter& out);
    ZResult writeDCTPass(ZVSBitWriter& out, ZVSTileRecord& tile, int32_t column, int32_t row, bool cacheUpdate);
    static ZResult encodeDC(ZVSBitWriter& out, int32_t value, const ZVSHuffmanCodes& table);
    ZResult encodeAC(ZVSBitWriter& out, const int16_t* block, int32_t start, int32_t end,
                     const ZVSHuffmanCodes& table) const;

    // For row r of a block and the bits of its nonzero columns, the same
    // coefficients as bits in zigzag order.
    uint64_t m_zigzagBits[8][256];
    ZVSHuffmanCodes m_dc[2];  // luminance, chrominance
    ZVSHuffmanCodes m_ac[2];
    int64_t m_skipRun = 0;
    int32_t m_passSize = 0;  // n of the frame being written
};
