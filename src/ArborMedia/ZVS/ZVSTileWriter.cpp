#include "ArborMedia/ZVS/ZVSTileWriter.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborMedia/ZVS/ZVSBitWriter.h"
#include "ArborMedia/ZVS/ZVSTileCache.h"
#include "ArborMedia/ZVS/ZVSTileRecord.h"
#include "ArborMedia/ZVS/ZVSWorkers.h"

namespace {

constexpr char kTag[] = "ZVSEncoder";
constexpr char kHuffTag[] = "ZVSHuff";

// The most bytes a DCT tile's pass takes after its code: 2 bits, and per
// component a DC code of 16 bits with 11 value bits and at most 63 AC codes
// of 16 bits with 10 value bits, three of sixteen zeros and the end of the
// band (5,189 bits in all).
constexpr uint64_t kMostTileBytes = 768;

// How many tiles ahead the writer asks for a tile's memory.
constexpr int32_t kPrefetchDistance = 6;

// Below this many tiles in pending rows an area is coded on the caller's
// thread alone.
constexpr int64_t kParallelTiles = 2048;
// About this many tiles make a band when the area is shared out: small
// enough that a band's coefficients are still in the caches when it is
// coded, large enough that the hand-over costs little.
constexpr int64_t kBandTiles = 1024;

// The entry the plan chose for a tile.
enum : uint8_t {
    kActionSkip = 0,        // done: part of a run of skips
    kActionPlain = 1,       // its kind's code and the record's colours or masks
    kActionCacheHit = 2,    // a reference to its cache slot
    kActionCacheRefine = 3, // the slot holds more than the next pass
    kActionDCT = 4,         // a pass of its coefficients
    kActionDCTUpdate = 5,   // the same, also refining its cache slot
};

// Bits of |v|: 0 for 0.
int32_t categoryOf(int32_t v) {
    const auto magnitude = static_cast<uint32_t>(v < 0 ? -v : v);
    return magnitude ? 32 - __builtin_clz(magnitude) : 0;
}

// The low bits sent after a category: v itself, or v - 1 when negative.
uint32_t valueBits(int32_t v, int32_t category) {
    const int32_t raw = v < 0 ? v - 1 : v;
    return static_cast<uint32_t>(raw) & ((1u << category) - 1);
}

}  // namespace

ZVSTileWriter::ZVSTileWriter() {
    static_assert(std::endian::native == std::endian::little, "a row's bytes are read as one little-endian word");
    uint8_t zigzagIndex[64];
    for (int32_t k = 0; k < 64; ++k)
        zigzagIndex[kZVSZigzag[k]] = static_cast<uint8_t>(k);
    for (int32_t r = 0; r < 8; ++r)
        for (int32_t bits = 0; bits < 256; ++bits) {
            uint64_t placed = 0;
            for (int32_t c = 0; c < 8; ++c)
                if (bits & (1 << c))
                    placed |= uint64_t{1} << zigzagIndex[8 * r + c];
            m_zigzagBits[r][bits] = placed;
        }
    ZVSBuildHuffmanCodes(kZVSLuminanceDC, m_dc[0]);
    ZVSBuildHuffmanCodes(kZVSChrominanceDC, m_dc[1]);
    ZVSBuildHuffmanCodes(kZVSLuminanceAC, m_ac[0]);
    ZVSBuildHuffmanCodes(kZVSChrominanceAC, m_ac[1]);
}

ZResult ZVSTileWriter::writeFrameHeader(ZVSBitWriter& out, bool quantFollows, bool cacheReset,
                                        int32_t quantFactor) {
    out.write(0, 1);  // no tables follow
    out.write(quantFollows ? 1 : 0, 1);
    out.write(cacheReset ? 1 : 0, 1);
    if (quantFollows)
        out.write(static_cast<uint32_t>(quantFactor), 6);
    return out.result();
}

ZResult ZVSTileWriter::writeFrameEnd(ZVSBitWriter& out) {
    out.write(2, 2);
    out.write(0, 32);
    return out.result();
}

void ZVSTileWriter::updateRowPending(const ZVSTileGrid& grid) { updateRowPending(grid, 0, grid.rows); }

void ZVSTileWriter::updateRowPending(const ZVSTileGrid& grid, int32_t top, int32_t bottom) {
    for (int32_t r = 0; r < grid.rows; ++r) {
        if (!grid.rowPending[r] && (r < top || r >= bottom))
            continue;
        const ZVSTileRecord* row = grid.tiles + static_cast<int64_t>(r) * grid.cols;
        grid.rowPending[r] = std::any_of(row, row + grid.cols, [](const ZVSTileRecord& t) { return !t.done; });
    }
}

int64_t ZVSTileWriter::pendingArea(const ZVSTileGrid& grid) {
    int64_t area = 0;
    int32_t r = 0;
    while (r < grid.rows) {
        if (!grid.rowPending[r]) {
            ++r;
            continue;
        }
        int32_t bandEnd = r;
        while (bandEnd < grid.rows && grid.rowPending[bandEnd])
            ++bandEnd;
        // Spans of columns with a pending tile in the band; each span's height
        // runs from the first to the last band row with a pending tile in it.
        int32_t spanStart = -1;
        int32_t top = bandEnd;
        int32_t bottom = r - 1;
        for (int32_t c = 0; c <= grid.cols; ++c) {
            bool hasPending = false;
            if (c < grid.cols) {
                for (int32_t y = r; y < bandEnd; ++y) {
                    if (!grid.tiles[static_cast<int64_t>(y) * grid.cols + c].done) {
                        hasPending = true;
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
                }
            }
            if (hasPending && spanStart < 0) {
                spanStart = c;
            } else if (!hasPending && spanStart >= 0) {
                area += static_cast<int64_t>(c - spanStart) * (bottom - top + 1);
                spanStart = -1;
                top = bandEnd;
                bottom = r - 1;
            }
        }
        r = bandEnd;
    }
    return area;
}

int32_t ZVSTileWriter::coefficientsPerPass(const ZVSTileGrid& grid, int32_t passSizeBase) {
    const int64_t area = pendingArea(grid);
    if (area == 0)
        return 0;
    const float total = static_cast<float>(static_cast<int64_t>(grid.cols) * grid.rows);
    const float n = std::min(64.0f, std::max(1.0f, total / static_cast<float>(area) * static_cast<float>(passSizeBase)));
    return static_cast<int32_t>(n);
}

void ZVSTileWriter::writeSkipRun(ZVSBitWriter& out, int64_t run) {
    while (run > 65535) {
        out.write((uint32_t{kZVSTileSkip} << 16) | 65535, 20);
        run -= 65535;
    }
    if (run > 0)
        out.write((uint32_t{kZVSTileSkip} << 16) | static_cast<uint32_t>(run), 20);
}

void ZVSTileWriter::writeTileCode(ZVSBitWriter& out, SkipState& skips, uint8_t code) {
    if (skips.isLeading) {
        // A band's first entry: the skips before it join the previous band's.
        skips.band->leadingSkips = skips.run;
        skips.band->hasEntries = true;
        skips.isLeading = false;
        skips.run = 0;
    } else if (skips.run > 0) {
        writeSkipRun(out, skips.run);
        skips.run = 0;
    }
    out.write(code, 4);
}

__attribute__((always_inline)) inline ZResult ZVSTileWriter::encodeDC(ZVSBitWriter::Run& out, int32_t value,
                                                                      const ZVSHuffmanCodes& table) {
    const int32_t category = categoryOf(value);
    if (category > 11) {
        ZLog(kHuffTag, nullptr, kZLogWarn, "DC numBits: %d.", category);
        return kZErrFail;
    }
    // The code (at most 16 bits) and the value bits (at most 11) in one field.
    out.writeFitting((uint32_t{table.code[category]} << category) | valueBits(value, category),
                     table.length[category] + category);
    return kZOK;
}

__attribute__((always_inline)) inline ZResult ZVSTileWriter::encodeAC(ZVSBitWriter::Run& out, const int16_t* block,
                                                                      int32_t start, int32_t end,
                                                                      const ZVSHuffmanCodes& table) const {
    // The band's nonzero coefficients as bits in zigzag order, so that the
    // zero runs between them are found without a branch per coefficient:
    // one byte per coefficient, each row's eight bytes gathered into eight
    // bits by one multiplication, and the rows' bits placed by the table.
    alignas(16) uint8_t isNonzero[64];
    for (int32_t i = 0; i < 64; ++i)
        isNonzero[i] = block[i] != 0;
    uint64_t nonzero = 0;
    for (int32_t r = 0; r < 8; ++r) {
        uint64_t row;
        std::memcpy(&row, isNonzero + 8 * r, 8);
        nonzero |= m_zigzagBits[r][(row * 0x0102040810204080ull) >> 56];
    }
    const uint64_t below = end >= 64 ? ~uint64_t{0} : (uint64_t{1} << end) - 1;
    nonzero &= below & ~((uint64_t{1} << start) - 1);
    int32_t next = start;  // the first position not yet coded
    while (nonzero) {
        const int32_t k = __builtin_ctzll(nonzero);
        nonzero &= nonzero - 1;
        int32_t run = k - next;
        while (run >= 16) {
            out.writeFitting(table.code[0xF0], table.length[0xF0]);
            run -= 16;
        }
        const int32_t v = block[kZVSZigzag[k]];
        const int32_t size = categoryOf(v);
        if (size > 10) {
            ZLog(kHuffTag, nullptr, kZLogWarn, "AC numBits: %d (coeff: %d).", size, v);
            return kZErrFail;
        }
        const int32_t symbol = run * 16 + size;
        // The code (at most 16 bits) and the value bits (at most 10) in one field.
        out.writeFitting((uint32_t{table.code[symbol]} << size) | valueBits(v, size), table.length[symbol] + size);
        next = k + 1;
    }
    // Zeros left at the band's end.
    if (next < end)
        out.writeFitting(table.code[0x00], table.length[0x00]);
    return kZOK;
}

ZResult ZVSTileWriter::planDCTPass(ZVSTileRecord& tile, size_t index, int32_t column, int32_t row,
                                   bool cacheUpdate) {
    if (tile.kind != kZVSTileDCT && tile.kind != kZVSTileCacheHit) {
        ZLog(kTag, nullptr, kZLogDebug, "assert: bad tile type @ ST %d:%d : %d.", column, row, tile.kind);
        return kZErrFail;
    }
    if (tile.sent == 64) {
        ZLog(kTag, nullptr, kZLogDebug, "assert: bad sent coeffs @ ST %d:%d.", column, row);
        return kZErrFail;
    }
    if (tile.sent > 64) {
        ZLog(kTag, nullptr, kZLogDebug, "assert: bad sent coeffs @ ST %d:%d : %d.", column, row, tile.sent);
        return kZErrFail;
    }
    m_actions[index] = cacheUpdate ? kActionDCTUpdate : kActionDCT;
    m_sentBefore[index] = tile.sent;
    tile.sent = static_cast<uint8_t>(std::min(tile.sent + m_passSize, 64));
    return kZOK;
}

ZResult ZVSTileWriter::planRows(const ZVSTileGrid& grid, int32_t top, int32_t bottom, ZVSTileCache& cache) {
    for (int32_t r = top; r < bottom; ++r) {
        if (!grid.rowPending[r])
            continue;
        const size_t rowStart = static_cast<size_t>(r) * static_cast<size_t>(grid.cols);
        ZVSTileRecord* const rowTiles = grid.tiles + rowStart;
        uint8_t* const actions = m_actions.data() + rowStart;
        for (int32_t c = 0; c < grid.cols; ++c) {
            // The coefficients and the cache bucket of a tile a few places on
            // are asked for now, so that they are at hand when its turn comes.
            // The bucket further on, then its first slot's link once the
            // bucket is there.
            if (c + 2 * kPrefetchDistance < grid.cols) {
                const ZVSTileRecord& ahead = rowTiles[c + 2 * kPrefetchDistance];
                if (!ahead.done && ahead.kind == kZVSTileDCT && ahead.sent == 0)
                    cache.prefetchBucket(ahead.hash);
            }
            if (c + kPrefetchDistance < grid.cols) {
                const ZVSTileRecord& ahead = rowTiles[c + kPrefetchDistance];
                if (!ahead.done && ahead.kind == kZVSTileDCT && ahead.sent == 0) {
                    const auto* bytes = reinterpret_cast<const char*>(ahead.coefficients);
                    for (int32_t offset = 0; offset < 192 * 2; offset += 64)
                        __builtin_prefetch(bytes + offset);
                    if (cache.isEnabled())
                        cache.prefetchFirstLink(ahead.hash);
                }
            }
            ZVSTileRecord& tile = rowTiles[c];
            if (tile.done) {
                actions[c] = kActionSkip;
                continue;
            }
            const size_t index = rowStart + static_cast<size_t>(c);
            const uint8_t kindBefore = tile.kind;
            ZResult passResult = kZOK;
            switch (tile.kind) {
            case kZVSTileBlack:
            case kZVSTileWhite:
            case kZVSTileSolid:
            case kZVSTileBlackWhite:
            case kZVSTileTwoColour:
                actions[c] = kActionPlain;
                break;
            case kZVSTileDCT:
                if (tile.sent == 0) {
                    // Every first pass enters the cache, switched on or off, so
                    // that slot numbers advance as the receiver's do; only a
                    // switched-on cache is searched.
                    if (cache.isEnabled()) {
                        const int32_t slot = cache.lookup(tile.hash, tile.coefficients);
                        if (slot != ZVSTileCache::kNoSlot) {
                            // A hit means the slot holds these very
                            // coefficients, so the tile keeps its own.
                            tile.cacheSlot = static_cast<uint16_t>(slot);
                            tile.cacheGeneration = cache.slotGeneration(slot);
                            tile.sent = cache.heldCount(slot);
                            tile.kind = kZVSTileCacheHit;
                            actions[c] = kActionCacheHit;
                            break;
                        }
                    }
                    tile.cacheSlot = cache.nextSlot();
                    tile.cacheGeneration = cache.generation();
                    cache.insert(tile.hash, tile.coefficients, static_cast<uint8_t>(std::min(m_passSize, 64)));
                }
                passResult = planDCTPass(tile, index, c, r, /*cacheUpdate=*/false);
                break;
            case kZVSTileCacheHit:
                if (tile.cacheGeneration == cache.generation()) {
                    const uint8_t held = cache.heldCount(tile.cacheSlot);
                    if (tile.sent + m_passSize < held) {
                        actions[c] = kActionCacheRefine;
                        tile.sent = held;
                    } else {
                        tile.kind = kZVSTileDCT;
                        passResult = planDCTPass(tile, index, c, r, /*cacheUpdate=*/true);
                        cache.setHeldCount(tile.cacheSlot, tile.sent);
                    }
                } else {
                    tile.kind = kZVSTileDCT;
                    passResult = planDCTPass(tile, index, c, r, /*cacheUpdate=*/false);
                }
                break;
            default:
                ZLog(kTag, nullptr, kZLogDebug, "assert: @%d:%d, unknown tileType: %d.", c, r, tile.kind);
                return kZErrFail;
            }
            if (passResult.failed())
                return ZCheckResult(passResult);
            if (kindBefore < kZVSTileDCT || kindBefore > kZVSTileCacheHit || tile.sent >= 64)
                tile.done = true;
        }
    }
    return kZOK;
}

ZResult ZVSTileWriter::codeRows(ZVSBitWriter& out, const ZVSTileGrid& grid, int32_t top, int32_t bottom,
                                SkipState& skips) const {
    for (int32_t r = top; r < bottom; ++r) {
        // A row without a pending tile is one run of skips.
        if (!grid.rowPending[r]) {
            skips.run += grid.cols;
            continue;
        }
        const size_t rowStart = static_cast<size_t>(r) * static_cast<size_t>(grid.cols);
        const ZVSTileRecord* const rowTiles = grid.tiles + rowStart;
        const uint8_t* const actions = m_actions.data() + rowStart;
        const uint8_t* const sentBefore = m_sentBefore.data() + rowStart;
        for (int32_t c = 0; c < grid.cols; ++c) {
            if (c + kPrefetchDistance < grid.cols && actions[c + kPrefetchDistance] >= kActionDCT) {
                const auto* bytes = reinterpret_cast<const char*>(rowTiles[c + kPrefetchDistance].coefficients);
                for (int32_t offset = 0; offset < 192 * 2; offset += 64)
                    __builtin_prefetch(bytes + offset);
            }
            const ZVSTileRecord& tile = rowTiles[c];
            switch (actions[c]) {
            case kActionSkip:
                ++skips.run;
                break;
            case kActionPlain:
                writeTileCode(out, skips, tile.kind);
                if (tile.kind == kZVSTileSolid) {
                    out.writeBytes(tile.colours, 3);
                } else if (tile.kind == kZVSTileBlackWhite) {
                    out.writeBytes(tile.masks, 8);
                } else if (tile.kind == kZVSTileTwoColour) {
                    out.writeBytes(tile.colours, 6);
                    out.writeBytes(tile.masks, 8);
                }
                break;
            case kActionCacheHit:
                writeTileCode(out, skips, kZVSTileCacheHit);
                out.write(tile.cacheSlot, 16);
                break;
            case kActionCacheRefine:
                writeTileCode(out, skips, kZVSTileCacheRefine);
                break;
            default: {
                const int32_t sent = sentBefore[c];
                const bool isFirstPass = sent == 0;
                writeTileCode(out, skips, kZVSTileDCT);
                if (!out.reserve(kMostTileBytes))
                    return out.result();
                ZVSBitWriter::Run run(out);
                run.writeFitting((isFirstPass ? 2u : 0u) | (actions[c] == kActionDCTUpdate ? 1u : 0u), 2);
                const int32_t start = isFirstPass ? 1 : sent;
                const int32_t end = std::min(sent + m_passSize, 64);
                for (int32_t component = 0; component < 3; ++component) {
                    const int32_t table = component == 0 ? 0 : 1;
                    const int16_t* block = tile.coefficients + 64 * component;
                    if (isFirstPass) {
                        if (const ZResult failure = encodeDC(run, block[0], m_dc[table]); failure.failed())
                            return ZCheckResult(failure);
                    }
                    if (sent + m_passSize > 1) {
                        if (const ZResult failure = encodeAC(run, block, start, end, m_ac[table]); failure.failed())
                            return ZCheckResult(failure);
                    }
                }
                break;
            }
            }
        }
    }
    return out.result();
}

ZResult ZVSTileWriter::writeTileArea(ZVSBitWriter& out, const ZVSTileGrid& grid, int32_t passSizeBase,
                                     ZVSTileCache& cache, ZVSWorkers* workers, int32_t rowsPerBand) {
    m_passSize = coefficientsPerPass(grid, passSizeBase);
    if (m_passSize == 0)
        return kZOK;
    out.write(0, 2);   // area kind
    out.write(0, 26);  // tile column and row of the origin
    out.write(static_cast<uint16_t>(grid.width), 16);
    out.write(static_cast<uint16_t>(grid.height), 16);
    out.write(static_cast<uint32_t>(m_passSize - 1), 6);
    const size_t tileCount = static_cast<size_t>(grid.cols) * static_cast<size_t>(grid.rows);
    if (m_actions.size() < tileCount) {
        m_actions.resize(tileCount);
        m_sentBefore.resize(tileCount);
    }
    if (workers && workers->helperCount() > 0 && rowsPerBand == 0) {
        int64_t pendingTiles = 0;
        for (int32_t r = 0; r < grid.rows; ++r)
            pendingTiles += grid.rowPending[r] ? grid.cols : 0;
        if (pendingTiles < kParallelTiles)
            workers = nullptr;
    }
    if ((workers && workers->helperCount() > 0) || rowsPerBand > 0)
        return writeBanded(out, grid, cache, workers, rowsPerBand);
    // One thread: each row is planned and coded at once, while its
    // coefficients are still in the caches.
    SkipState skips;
    for (int32_t r = 0; r < grid.rows; ++r) {
        if (const ZResult planned = planRows(grid, r, r + 1, cache); planned.failed())
            return planned;
        if (const ZResult coded = codeRows(out, grid, r, r + 1, skips); coded.failed())
            return coded;
    }
    writeSkipRun(out, skips.run);
    return out.result();
}

ZResult ZVSTileWriter::writeBanded(ZVSBitWriter& out, const ZVSTileGrid& grid, ZVSTileCache& cache,
                                   ZVSWorkers* workers, int32_t rowsPerBand) {
    if (rowsPerBand <= 0)
        rowsPerBand = static_cast<int32_t>(std::max<int64_t>(1, kBandTiles / grid.cols));
    const int32_t bandCount = (grid.rows + rowsPerBand - 1) / rowsPerBand;
    if (m_bands.size() < static_cast<size_t>(bandCount))
        m_bands.resize(static_cast<size_t>(bandCount));
    for (int32_t b = 0; b < bandCount; ++b) {
        Band& band = m_bands[static_cast<size_t>(b)];
        if (!band.bits)
            band.bits = std::make_unique<ZVSBitWriter>();
        band.bits->clear();
        band.leadingSkips = band.trailingSkips = 0;
        band.hasEntries = false;
        band.result = kZOK;
    }
    // Part 0 plans the bands in order and counts those planned; part 1 + b
    // codes band b once it is planned. Parts are taken in order, so the plan
    // is under way before any band waits for it.
    std::atomic<int32_t> planned{0};
    ZResult planResult = kZOK;
    const auto job = [&](int32_t part) {
        if (part == 0) {
            for (int32_t b = 0; b < bandCount; ++b) {
                const int32_t top = b * rowsPerBand;
                planResult = planRows(grid, top, std::min(top + rowsPerBand, grid.rows), cache);
                if (planResult.failed()) {
                    // The bands wait no longer; none is joined.
                    planned.store(bandCount + 1, std::memory_order_release);
                    planned.notify_all();
                    break;
                }
                planned.store(b + 1, std::memory_order_release);
                planned.notify_all();
            }
            cache.completeWrites();
            return;
        }
        const int32_t b = part - 1;
        for (int32_t seen = planned.load(std::memory_order_acquire); seen <= b;
             seen = planned.load(std::memory_order_acquire))
            planned.wait(seen, std::memory_order_acquire);
        if (planned.load(std::memory_order_acquire) > bandCount)
            return;
        Band& band = m_bands[static_cast<size_t>(b)];
        SkipState skips;
        skips.isLeading = true;
        skips.band = &band;
        const int32_t top = b * rowsPerBand;
        band.result = codeRows(*band.bits, grid, top, std::min(top + rowsPerBand, grid.rows), skips);
        if (skips.isLeading)
            band.leadingSkips = skips.run;  // no entry: the whole band is skips
        else
            band.trailingSkips = skips.run;
    };
    if (workers) {
        workers->run(bandCount + 1, job);
    } else {
        for (int32_t part = 0; part <= bandCount; ++part)
            job(part);
    }
    if (planResult.failed())
        return planResult;
    // The bands in order, each band's leading skips joined to the run the
    // bands before it left.
    int64_t run = 0;
    for (int32_t b = 0; b < bandCount; ++b) {
        Band& band = m_bands[static_cast<size_t>(b)];
        if (band.result.failed())
            return band.result;
        run += band.leadingSkips;
        if (!band.hasEntries)
            continue;
        writeSkipRun(out, run);
        out.append(*band.bits);
        run = band.trailingSkips;
    }
    writeSkipRun(out, run);
    return out.result();
}
