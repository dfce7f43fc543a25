// ZVSTileWriter: writes one frame of the tile codec's stream from the tile
// grid: the frame header, the tile area (every pending tile's entry, runs of
// finished tiles as skips, DCT tiles a few coefficients per frame, cache
// references) and the end marker. It updates the tile records as it writes
// them.
//
// A tile area is written in two steps per band of rows: a plan, in order,
// that decides each tile's entry and updates the records and the cache (a
// tile's cache slot depends on every tile before it), and the entropy coding
// of the planned entries into the band's own bits. With helper threads the
// bands are coded on them while the plan moves on, and the bands' bits are
// then joined in order; runs of skips that cross a band's edge are joined
// into one, so the bytes are those of a single pass. One thread calls.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ArborFoundation/Core/ZResult.h"
#include "ArborMedia/ZVS/ZVSBitWriter.h"
#include "ArborMedia/ZVS/ZVSTables.h"

class ZVSTileCache;
class ZVSWorkers;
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
    // the coefficients per pass. With workers, or with rowsPerBand above 0,
    // the area is coded in bands of that many rows (0: a size of its own)
    // and joined; the bits are the same either way. A failure fails the
    // frame; the records of tiles planned before it are updated.
    ZResult writeTileArea(ZVSBitWriter& out, const ZVSTileGrid& grid, int32_t passSizeBase, ZVSTileCache& cache,
                          ZVSWorkers* workers = nullptr, int32_t rowsPerBand = 0);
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
    // One band's coded entries: its bits start at its first entry; the skips
    // before that entry and after its last are left to the join.
    struct Band {
        std::unique_ptr<ZVSBitWriter> bits;
        int64_t leadingSkips = 0;
        int64_t trailingSkips = 0;
        bool hasEntries = false;
        ZResult result = kZOK;
    };
    // Skips not yet written, and where they go.
    struct SkipState {
        int64_t run = 0;
        bool isLeading = false;  // a band's first entry is still to come
        Band* band = nullptr;    // null: the run is written out in place
    };

    // Decides the entry of every tile in the pending rows top to bottom
    // (exclusive), updating the records and the cache, in the stream's order.
    ZResult planRows(const ZVSTileGrid& grid, int32_t top, int32_t bottom, ZVSTileCache& cache);
    ZResult planDCTPass(ZVSTileRecord& tile, size_t index, int32_t column, int32_t row, bool cacheUpdate);
    // Codes the planned entries of those rows. Reads the records and the
    // plan only, so bands can be coded on several threads.
    ZResult codeRows(ZVSBitWriter& out, const ZVSTileGrid& grid, int32_t top, int32_t bottom,
                     SkipState& skips) const;
    ZResult writeBanded(ZVSBitWriter& out, const ZVSTileGrid& grid, ZVSTileCache& cache, ZVSWorkers* workers,
                        int32_t rowsPerBand);
    static void writeSkipRun(ZVSBitWriter& out, int64_t run);
    static void writeTileCode(ZVSBitWriter& out, SkipState& skips, uint8_t code);
    // A DCT tile's fields go out through one run of the bit writer, with
    // room for kMostTileBytes.
    static ZResult encodeDC(ZVSBitWriter::Run& out, int32_t value, const ZVSHuffmanCodes& table);
    ZResult encodeAC(ZVSBitWriter::Run& out, const int16_t* block, int32_t start, int32_t end,
                     const ZVSHuffmanCodes& table) const;

    // For row r of a block and the bits of its nonzero columns, the same
    // coefficients as bits in zigzag order.
    uint64_t m_zigzagBits[8][256];
    ZVSHuffmanCodes m_dc[2];  // luminance, chrominance
    ZVSHuffmanCodes m_ac[2];
    int32_t m_passSize = 0;  // n of the frame being written
    // The plan of the frame being written, per tile of a pending row: what
    // its entry is, and the coefficients it had before a DCT pass.
    std::vector<uint8_t> m_actions;
    std::vector<uint8_t> m_sentBefore;
    std::vector<Band> m_bands;  // kept between frames with their buffers
};
