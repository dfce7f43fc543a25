#include "ArborMedia/ZVS/ZVSTileWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "ArborMedia/ZVS/ZVSTileCache.h"
#include "ArborMedia/ZVS/ZVSTileRecord.h"
#include "ArborMedia/ZVS/ZVSBitWriter.h"
#include "ArborMedia/ZVS/ZVSWorkers.h"

namespace {

// A grid of cols x rows finished tiles and a cache to write it with.
struct GridFixture {
    GridFixture(int32_t cols, int32_t rows)
        : tiles(static_cast<size_t>(cols) * rows), coefficients(tiles.size() * 192), pending(new bool[rows]()),
          grid{tiles.data(), cols, rows, cols * 8, rows * 8, pending.get()} {
        for (size_t i = 0; i < tiles.size(); ++i)
            tiles[i].coefficients = &coefficients[192 * i];
    }

    ZVSTileRecord& at(int32_t c, int32_t r) { return tiles[static_cast<size_t>(r) * grid.cols + c]; }
    ZVSTileRecord& dct(int32_t c, int32_t r, uint8_t sent) {
        ZVSTileRecord& t = at(c, r);
        t.kind = kZVSTileDCT;
        t.done = false;
        t.sent = sent;
        return t;
    }
    // Writes the tile area only and returns the bits as a string of 0 and 1.
    std::string writeArea(int32_t passSizeBase, ZResult* result = nullptr) {
        ZVSTileWriter::updateRowPending(grid);
        ZVSBitWriter out;
        ZResult r = writer.writeTileArea(out, grid, passSizeBase, cache);
        if (result)
            *result = r;
        out.write(0, 7);  // completes the last byte
        std::string bits;
        for (uint64_t i = 0; i < out.byteLength(); ++i)
            for (int32_t b = 7; b >= 0; --b)
                bits += (out.bytes()[i] >> b) & 1 ? '1' : '0';
        return bits;
    }

    std::vector<ZVSTileRecord> tiles;
    std::vector<int16_t> coefficients;  // 192 per tile
    std::unique_ptr<bool[]> pending;
    ZVSTileGrid grid;
    ZVSTileWriter writer;
    ZVSTileCache cache;
};

std::string bitsOf(uint32_t v, int32_t count) {
    std::string s;
    for (int32_t i = count - 1; i >= 0; --i)
        s += (v >> i) & 1 ? '1' : '0';
    return s;
}

// The 66 bits of the area header: kind 00, origin 0,0, size, n - 1.
std::string areaHeader(int32_t width, int32_t height, int32_t n) {
    return "00" + bitsOf(0, 26) + bitsOf(width, 16) + bitsOf(height, 16) + bitsOf(n - 1, 6);
}

}  // namespace

TEST(ZVSTileWriterTest, FrameWithoutTiles) {
    const struct {
        bool quantFollows;
        bool cacheReset;
        int32_t factor;
        std::vector<uint8_t> bytes;
    } cases[] = {{false, false, 8, {0x10, 0, 0, 0}},
                 {false, true, 8, {0x30, 0, 0, 0}},
                 // 0 1 0, factor 001000, end 10, 32 zeros: 11 bits pad out.
                 {true, false, 8, {0x44, 0x40, 0, 0, 0}},
                 {true, true, 1, {0x60, 0xC0, 0, 0, 0}}};
    for (const auto& c : cases) {
        GridFixture f(4, 2);
        ZVSBitWriter out;
        ASSERT_TRUE(ZVSTileWriter::writeFrameHeader(out, c.quantFollows, c.cacheReset, c.factor).ok());
        ZVSTileWriter::updateRowPending(f.grid);
        ASSERT_TRUE(f.writer.writeTileArea(out, f.grid, 10, f.cache).ok());
        ASSERT_TRUE(ZVSTileWriter::writeFrameEnd(out).ok());
        EXPECT_EQ(std::vector<uint8_t>(out.bytes(), out.bytes() + out.byteLength()), c.bytes);
    }
}

TEST(ZVSTileWriterTest, LongSkipRunsSplit) {
    // 70,001 tiles, only the last pending: skips of 65,535 and 4,465.
    GridFixture f(70001, 1);
    f.at(70000, 0).kind = kZVSTileWhite;
    f.at(70000, 0).done = false;
    f.grid.width = 65535;  // only the area header's size field reads it
    const std::string bits = f.writeArea(10);
    const std::string tiles = bits.substr(66);
    EXPECT_EQ(tiles.substr(0, 44), "1010" + bitsOf(65535, 16) + "1010" + bitsOf(4465, 16) + "0001");
    EXPECT_TRUE(f.at(70000, 0).done);
}

TEST(ZVSTileWriterTest, PassSizeFollowsThePendingArea) {
    const struct {
        std::vector<std::pair<int32_t, int32_t>> pending;
        int32_t base;
        int64_t area;
        int32_t n;
    } cases[] = {
        {{}, 10, 0, 0},
        {{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}}, 10, 8, 10},  // whole grid
        {{{0, 0}}, 10, 1, 64},                                                           // capped at 64
        {{{0, 0}, {3, 1}}, 2, 2, 8},    // one band of two rows, two spans one tile high
        {{{0, 0}, {2, 0}}, 1, 2, 4},    // one row, two spans
        {{{1, 0}, {1, 1}}, 1, 2, 4},    // one span two rows high
        {{{0, 0}, {1, 1}}, 1, 4, 2},    // one span of two columns, two rows
        {{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}}, 1, 8, 1},
    };
    for (const auto& c : cases) {
        GridFixture f(4, 2);
        for (auto [col, row] : c.pending)
            f.at(col, row).done = false;
        ZVSTileWriter::updateRowPending(f.grid);
        EXPECT_EQ(ZVSTileWriter::pendingArea(f.grid), c.area) << c.pending.size();
        EXPECT_EQ(ZVSTileWriter::coefficientsPerPass(f.grid, c.base), c.n) << c.pending.size();
    }
}

TEST(ZVSTileWriterTest, DCTPasses) {
    // Luminance DC codes: category 0 "00", 1 "010"; chrominance DC category 0
    // "00". Luminance AC: EOB "1010", 0/1 "00"; chrominance AC: EOB "00",
    // 0/1 "01".
    {
        // A whole grid pending at base 1 gives n = 1.
        GridFixture g(64, 1);
        for (int32_t c = 0; c < 64; ++c) {
            ZVSTileRecord& t = g.dct(c, 0, 0);
            t.coefficients[0] = 1;  // Y DC of 1
            t.hash = static_cast<uint32_t>(c);  // equal tiles, but no cache hits
        }
        const std::string bits = g.writeArea(1);
        ASSERT_GE(bits.size(), 66 + 18);
        EXPECT_EQ(bits.substr(0, 66), areaHeader(512, 8, 1));
        // Code 7, firstPass 1, cacheUpdate 0, Y DC "010" + "1", Cb DC "00",
        // Cr DC "00", and the next tile's code follows at once.
        EXPECT_EQ(bits.substr(66, 18), "0111" "1" "0" "010" "1" "00" "00" "0111");
        EXPECT_EQ(g.at(0, 0).sent, 1);
        EXPECT_FALSE(g.at(0, 0).done);
    }
    {
        // sent 60, n 10: positions 60..63, the last nonzero, then done.
        GridFixture g(8, 1);  // all pending: n = base
        for (int32_t c = 0; c < 8; ++c)
            g.dct(c, 0, 60);
        g.at(0, 0).coefficients[63] = 1;  // Y, zigzag 63 is natural 63
        const std::string bits = g.writeArea(10);
        // Code 7, 0, 0; Y: three zeros then 3/1 "111010" "1"; Cb and Cr:
        // four zeros then EOB "00".
        EXPECT_EQ(bits.substr(66, 4 + 2 + 6 + 1 + 2 + 2), "0111" "00" "111010" "1" "00" "00");
        EXPECT_EQ(g.at(0, 0).sent, 64);
        EXPECT_TRUE(g.at(0, 0).done);
    }
}

TEST(ZVSTileWriterTest, ZeroRunsOfSixteenAndMore) {
    // Y holds a 1 at zigzag 20 in a band 1..63: ZRL, then 3/1.
    GridFixture g(1, 1);
    ZVSTileRecord& t = g.dct(0, 0, 0);
    t.coefficients[kZVSZigzag[20]] = -1;
    const std::string bits = g.writeArea(64);
    // Code 7 1 0, Y DC "00", ZRL "11111111001", 3/1 "111010", -1 as "0",
    // EOB "1010"; Cb, Cr: DC "00", EOB "00".
    EXPECT_EQ(bits.substr(66, 4 + 2 + 2 + 11 + 6 + 1 + 4 + 8),
              "0111" "10" "00" "11111111001" "111010" "0" "1010" "00" "00" "00" "00");
}

TEST(ZVSTileWriterTest, CacheEntries) {
    std::vector<int16_t> coefficients(192, 0);
    coefficients[0] = 5;
    const struct {
        const char* name;
        uint8_t slotHeld;  // held count of the slot the tile meets
        bool isLinked;     // the tile is kind 8, linked to the slot
        uint32_t generationShift;
        std::string code;  // the tile's first bits
        uint8_t sentAfter;
        bool isDone;
        uint8_t slotHeldAfter;
    } cases[] = {
        {"hit on a full slot", 64, false, 0, "1000" + bitsOf(0, 16), 64, true, 64},
        {"hit on a partial slot", 10, false, 0, "1000" + bitsOf(0, 16), 10, false, 10},
        {"linked, slot ahead", 40, true, 0, "1001", 40, false, 40},
        {"linked, slot not ahead", 12, true, 0, "0111" "01", 20, false, 20},
        {"linked, generation moved on", 40, true, 1, "0111" "00", 20, false, 40},
    };
    for (const auto& c : cases) {
        GridFixture g(8, 1);  // all pending at base 10: n = 10
        g.cache.insert(77, coefficients.data(), c.slotHeld);
        for (int32_t col = 0; col < 8; ++col)
            g.at(col, 0).kind = kZVSTileBlack, g.at(col, 0).done = false;
        ZVSTileRecord& t = g.dct(0, 0, c.isLinked ? 10 : 0);
        std::copy(coefficients.begin(), coefficients.end(), t.coefficients);
        t.hash = 77;
        if (c.isLinked) {
            t.kind = kZVSTileCacheHit;
            t.cacheSlot = 0;
            t.cacheGeneration = c.generationShift ? 99 : g.cache.generation();
        }
        const std::string bits = g.writeArea(10);
        EXPECT_EQ(bits.substr(66, c.code.size()), c.code) << c.name;
        EXPECT_EQ(t.sent, c.sentAfter) << c.name;
        EXPECT_EQ(t.done, c.isDone) << c.name;
        EXPECT_EQ(g.cache.heldCount(0), c.slotHeldAfter) << c.name;
        EXPECT_EQ(g.cache.nextSlot(), 1) << c.name;  // nothing new stored
    }
}

TEST(ZVSTileWriterTest, FirstPassesAreStoredInSlotOrder) {
    for (bool isCacheOn : {true, false}) {
        GridFixture g(3, 1);
        if (!isCacheOn) {
            // More than one miss per two hits for over a second.
            std::vector<int16_t> c(192, 0);
            g.cache.insert(1, c.data(), 1);
            (void)g.cache.lookup(1, c.data());
            c[0] = 1;
            (void)g.cache.lookup(1, c.data());
            g.cache.updateSwitch(1.0);
            g.cache.updateSwitch(2.5);
            ASSERT_FALSE(g.cache.isEnabled());
            g.cache.clearCounters();
        }
        const uint16_t first = g.cache.nextSlot();
        for (int32_t col = 0; col < 3; ++col) {
            ZVSTileRecord& t = g.dct(col, 0, 0);
            t.coefficients[0] = static_cast<int16_t>(col == 2 ? 0 : 3);  // tiles 0 and 1 equal
            t.hash = 5;
        }
        (void)g.writeArea(1);
        // A switched-off cache finds nothing but still stores every first pass.
        EXPECT_EQ(g.cache.nextSlot(), first + (isCacheOn ? 2 : 3)) << isCacheOn;
        EXPECT_EQ(g.at(1, 0).kind, isCacheOn ? kZVSTileCacheHit : kZVSTileDCT) << isCacheOn;
        EXPECT_EQ(g.at(0, 0).cacheSlot, first);
        EXPECT_EQ(g.cache.hits(), isCacheOn ? 1u : 0u);
    }
}

TEST(ZVSTileWriterTest, FailuresStopTheFrame) {
    const struct {
        const char* name;
        uint8_t kind;
        uint8_t sent;
        int16_t dc;
    } cases[] = {{"unknown kind", 5, 0, 0}, {"unclassified", kZVSTileUnclassified, 0, 0},
                 {"sent past 64", kZVSTileDCT, 65, 0}, {"DC category 12", kZVSTileDCT, 0, 2048},
                 {"AC size 11", kZVSTileDCT, 0, 0}};
    for (const auto& c : cases) {
        GridFixture g(1, 1);
        ZVSTileRecord& t = g.at(0, 0);
        t.kind = c.kind;
        t.sent = c.sent;
        t.done = false;
        t.coefficients[0] = c.dc;
        if (std::string(c.name) == "AC size 11")
            t.coefficients[1] = 1024;
        ZResult result = kZOK;
        (void)g.writeArea(64, &result);
        EXPECT_TRUE(result.failed()) << c.name;
    }
}

namespace {

// A grid of every kind of entry, drawn from a seed: finished tiles (runs of
// skips, whole rows among them), plain kinds, DCT tiles at their first or a
// later pass with sparse coefficients (equal ones among them, so first
// passes meet the cache), and tiles linked to cache slots of every held
// count.
void fillMixed(GridFixture& g, uint32_t seed, int32_t emptyRow) {
    uint32_t state = seed;
    const auto next = [&state](uint32_t range) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % range;
    };
    std::vector<int16_t> shared(192, 0);
    for (int32_t slot = 0; slot < 6; ++slot) {
        shared[0] = static_cast<int16_t>(slot + 1);
        g.cache.insert(100 + static_cast<uint32_t>(slot), shared.data(), static_cast<uint8_t>(10 * slot + 4));
    }
    for (int32_t r = 0; r < g.grid.rows; ++r) {
        for (int32_t c = 0; c < g.grid.cols; ++c) {
            ZVSTileRecord& t = g.at(c, r);
            const uint32_t pick = r == emptyRow ? 0 : next(10);
            if (pick <= 2)
                continue;  // done
            if (pick <= 4) {
                t.kind = static_cast<uint8_t>(next(5));  // black to two colours
                t.done = false;
                for (uint8_t& b : t.colours)
                    b = static_cast<uint8_t>(next(256));
                for (uint8_t& b : t.masks)
                    b = static_cast<uint8_t>(next(256));
                continue;
            }
            if (pick <= 7) {
                ZVSTileRecord& d = g.dct(c, r, pick == 7 ? static_cast<uint8_t>(1 + next(60)) : 0);
                const uint32_t family = next(8);
                d.hash = family;
                if (family < 4) {
                    // Four families of equal coefficients.
                    for (int32_t k = 0; k < 192; k += 3 + static_cast<int32_t>(family))
                        d.coefficients[k] = static_cast<int16_t>(static_cast<int32_t>(family * (k % 5)) - 7);
                } else {
                    for (int32_t k = 0; k < 192; k += 1 + static_cast<int32_t>(next(9)))
                        d.coefficients[k] = static_cast<int16_t>(static_cast<int32_t>(next(41)) - 20);
                }
                continue;
            }
            // Linked to one of the slots; some of another generation.
            ZVSTileRecord& d = g.dct(c, r, static_cast<uint8_t>(next(30)));
            d.kind = kZVSTileCacheHit;
            d.cacheSlot = static_cast<uint16_t>(next(6));
            d.cacheGeneration = pick == 9 && next(2) ? 7 : g.cache.generation();
        }
    }
}

// The records, the cache and the bits of one written area.
struct WrittenArea {
    std::string bits;
    std::vector<std::array<uint32_t, 5>> tiles;  // kind, sent, done, slot, generation
    std::vector<uint8_t> held;
    uint64_t hits = 0, misses = 0;
    bool isOK = false;
};

WrittenArea writeMixed(int32_t cols, int32_t rows, uint32_t seed, int32_t emptyRow, int32_t passSizeBase,
                       ZVSWorkers* workers, int32_t rowsPerBand) {
    GridFixture g(cols, rows);
    g.grid.width = cols * 8 - 5;  // an edge column, as a frame of odd width has
    g.grid.height = rows * 8 - 3;
    fillMixed(g, seed, emptyRow);
    ZVSTileWriter::updateRowPending(g.grid);
    ZVSBitWriter out;
    out.write(5, 3);  // the area starts inside a byte, as after a frame header
    WrittenArea area;
    area.isOK = g.writer.writeTileArea(out, g.grid, passSizeBase, g.cache, workers, rowsPerBand).ok();
    out.write(0, 7);
    for (uint64_t i = 0; i < out.byteLength(); ++i)
        for (int32_t b = 7; b >= 0; --b)
            area.bits += (out.bytes()[i] >> b) & 1 ? '1' : '0';
    for (const ZVSTileRecord& t : g.tiles)
        area.tiles.push_back({t.kind, t.sent, t.done, t.cacheSlot, t.cacheGeneration});
    for (uint16_t s = 0; s < g.cache.nextSlot(); ++s)
        area.held.push_back(g.cache.heldCount(s));
    area.hits = g.cache.hits();
    area.misses = g.cache.misses();
    return area;
}

}  // namespace

TEST(ZVSTileWriterTest, BandsJoinToTheBytesOfOnePass) {
    // Bands of any height, coded on the caller alone or on helpers, give the
    // bits, records and cache of the area written in one pass.
    ZRef<ZVSWorkers> one, three;
    ASSERT_TRUE(ZVSWorkers::create(1, one).ok());
    ASSERT_TRUE(ZVSWorkers::create(3, three).ok());
    const struct {
        const char* name;
        int32_t cols, rows;
        int32_t emptyRow;  // a row with every tile done (-1: none)
        int32_t passSizeBase;
    } grids[] = {{"one row", 13, 1, -1, 10},
                 {"odd size, an empty row", 37, 11, 4, 10},
                 {"empty first and last rows", 9, 6, 0, 3},
                 {"wide, whole passes", 301, 9, 8, 64},
                 {"one column", 1, 23, 7, 1}};
    uint64_t hits = 0;
    for (const auto& grid : grids) {
        for (uint32_t seed : {1u, 2u, 3u}) {
            const WrittenArea whole =
                writeMixed(grid.cols, grid.rows, seed, grid.emptyRow, grid.passSizeBase, nullptr, 0);
            ASSERT_TRUE(whole.isOK) << grid.name;
            hits += whole.hits;
            for (int32_t rowsPerBand : {1, 2, 3, grid.rows, grid.rows + 4}) {
                for (ZVSWorkers* workers : {static_cast<ZVSWorkers*>(nullptr), one.get(), three.get()}) {
                    const WrittenArea banded = writeMixed(grid.cols, grid.rows, seed, grid.emptyRow,
                                                          grid.passSizeBase, workers, rowsPerBand);
                    const std::string where = std::string(grid.name) + ", seed " + std::to_string(seed) +
                                              ", rows per band " + std::to_string(rowsPerBand) + ", helpers " +
                                              std::to_string(workers ? workers->helperCount() : 0);
                    ASSERT_TRUE(banded.isOK) << where;
                    EXPECT_EQ(banded.bits, whole.bits) << where;
                    EXPECT_EQ(banded.tiles, whole.tiles) << where;
                    EXPECT_EQ(banded.held, whole.held) << where;
                    EXPECT_EQ(banded.hits, whole.hits) << where;
                    EXPECT_EQ(banded.misses, whole.misses) << where;
                }
            }
        }
    }
    EXPECT_GT(hits, 20u);  // first passes met the cache
    one->stop();
    three->stop();
}

TEST(ZVSTileWriterTest, SkipRunsJoinAcrossBands) {
    // Tiles pending only at the first and the last place of a grid of whole
    // rows: the 119,998 skips between them cross every band and are written
    // as one run, split at 65,535.
    for (int32_t rowsPerBand : {0, 1, 3}) {
        GridFixture f(30000, 4);
        f.at(0, 0).kind = kZVSTileBlack;
        f.at(0, 0).done = false;
        f.at(29999, 3).kind = kZVSTileWhite;
        f.at(29999, 3).done = false;
        f.grid.width = 65535;  // only the area header's size field reads it
        ZVSTileWriter::updateRowPending(f.grid);
        ZVSBitWriter out;
        ASSERT_TRUE(f.writer.writeTileArea(out, f.grid, 10, f.cache, nullptr, rowsPerBand).ok());
        out.write(0, 7);
        std::string bits;
        for (uint64_t i = 0; i < out.byteLength(); ++i)
            for (int32_t b = 7; b >= 0; --b)
                bits += (out.bytes()[i] >> b) & 1 ? '1' : '0';
        EXPECT_EQ(bits.substr(66, 48),
                  "0000" "1010" + bitsOf(65535, 16) + "1010" + bitsOf(54463, 16) + "0001")
            << rowsPerBand;
    }
}

TEST(ZVSTileWriterTest, BandedFailuresStopTheFrame) {
    // A coefficient the tables cannot code, in the last band or the first.
    ZRef<ZVSWorkers> workers;
    ASSERT_TRUE(ZVSWorkers::create(2, workers).ok());
    for (int32_t row : {0, 5}) {
        for (ZVSWorkers* w : {static_cast<ZVSWorkers*>(nullptr), workers.get()}) {
            GridFixture g(4, 6);
            for (int32_t r = 0; r < 6; ++r)
                for (int32_t c = 0; c < 4; ++c)
                    g.dct(c, r, 0).hash = static_cast<uint32_t>(r * 4 + c);
            g.at(2, row).coefficients[0] = 2048;
            ZVSTileWriter::updateRowPending(g.grid);
            ZVSBitWriter out;
            EXPECT_TRUE(g.writer.writeTileArea(out, g.grid, 64, g.cache, w, 1).failed()) << row;
        }
    }
    workers->stop();
}
