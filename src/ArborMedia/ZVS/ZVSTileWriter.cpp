#include "ArborMedia/ZVS/ZVSTileWriter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborMedia/ZVS/ZVSBitWriter.h"
#include "ArborMedia/ZVS/ZVSTileCache.h"
#include "ArborMedia/ZVS/ZVSTileRecord.h"

namespace {

constexpr char kTag[] = "ZVSEncoder";
constexpr char kHuffTag[] = "ZVSHuff";

// How many tiles ahead the writer asks for a tile's memory.
constexpr int32_t kPrefetchDistance = 6;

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

void ZVSTileWriter::flushSkipRun(ZVSBitWriter& out) {
    while (m_skipRun > 65535) {
        out.write((uint32_t{kZVSTileSkip} << 16) | 65535, 20);
        m_skipRun -= 65535;
    }
    if (m_skipRun > 0)
        out.write((uint32_t{kZVSTileSkip} << 16) | static_cast<uint32_t>(m_skipRun), 20);
    m_skipRun = 0;
}

void ZVSTileWriter::writeTileCode(ZVSBitWriter& out, uint8_t code) {
    if (m_skipRun > 0)
        flushSkipRun(out);
    out.write(code, 4);
}

ZResult ZVSTileWriter::encodeDC(ZVSBitWriter& out, int32_t value, const ZVSHuffmanCodes& table) {
    const int32_t category = categoryOf(value);
    if (category > 11) {
        ZLog(kHuffTag, nullptr, kZLogWarn, "DC numBits: %d.", category);
        return kZErrFail;
    }
    // The code (at most 16 bits) and the value bits (at most 11) in one field.
    out.write((uint32_t{table.code[category]} << category) | valueBits(value, category),
              table.length[category] + category);
    return kZOK;
}

ZResult ZVSTileWriter::encodeAC(ZVSBitWriter& out, const int16_t* block, int32_t start, int32_t end,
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
            out.write(table.code[0xF0], table.length[0xF0]);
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
        out.write((uint32_t{table.code[symbol]} << size) | valueBits(v, size), table.length[symbol] + size);
        next = k + 1;
    }
    // Zeros left at the band's end.
    if (next < end)
        out.write(table.code[0x00], table.length[0x00]);
    return kZOK;
}

ZResult ZVSTileWriter::writeDCTPass(ZVSBitWriter& out, ZVSTileRecord& tile, int32_t column, int32_t row,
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
    const bool isFirstPass = tile.sent == 0;
    writeTileCode(out, kZVSTileDCT);
    out.write((isFirstPass ? 2u : 0u) | (cacheUpdate ? 1u : 0u), 2);
    const int32_t start = isFirstPass ? 1 : tile.sent;
    const int32_t end = std::min(tile.sent + m_passSize, 64);
    for (int32_t component = 0; component < 3; ++component) {
        const int32_t table = component == 0 ? 0 : 1;
        const int16_t* block = tile.coefficients + 64 * component;
        if (isFirstPass) {
            if (const ZResult failure = encodeDC(out, block[0], m_dc[table]); failure.failed())
                return ZCheckResult(failure);
        }
        if (tile.sent + m_passSize > 1) {
            if (const ZResult failure = encodeAC(out, block, start, end, m_ac[table]); failure.failed())
                return ZCheckResult(failure);
        }
    }
    tile.sent = static_cast<uint8_t>(end);
    return kZOK;
}

ZResult ZVSTileWriter::writeTileArea(ZVSBitWriter& out, const ZVSTileGrid& grid, int32_t passSizeBase,
                                     ZVSTileCache& cache) {
    m_passSize = coefficientsPerPass(grid, passSizeBase);
    m_skipRun = 0;
    if (m_passSize == 0)
        return kZOK;
    out.write(0, 2);   // area kind
    out.write(0, 26);  // tile column and row of the origin
    out.write(static_cast<uint16_t>(grid.width), 16);
    out.write(static_cast<uint16_t>(grid.height), 16);
    out.write(static_cast<uint32_t>(m_passSize - 1), 6);
    for (int32_t r = 0; r < grid.rows; ++r) {
        // A row without a pending tile is one run of skips.
        if (!grid.rowPending[r]) {
            m_skipRun += grid.cols;
            continue;
        }
        ZVSTileRecord* const rowTiles = grid.tiles + static_cast<int64_t>(r) * grid.cols;
        for (int32_t c = 0; c < grid.cols; ++c) {
            // The coefficients and the cache bucket of a tile a few places on
            // are asked for now, so that they are at hand when its turn comes.
            if (c + kPrefetchDistance < grid.cols) {
                const ZVSTileRecord& ahead = rowTiles[c + kPrefetchDistance];
                if (!ahead.done && ahead.kind == kZVSTileDCT) {
                    const auto* bytes = reinterpret_cast<const char*>(ahead.coefficients);
                    for (int32_t offset = 0; offset < 192 * 2; offset += 64)
                        __builtin_prefetch(bytes + offset);
                    if (ahead.sent == 0)
                        cache.prefetchBucket(ahead.hash);
                }
            }
            ZVSTileRecord& tile = rowTiles[c];
            if (tile.done) {
                ++m_skipRun;
                continue;
            }
            const uint8_t kindBefore = tile.kind;
            ZResult passResult = kZOK;
            switch (tile.kind) {
            case kZVSTileBlack:
            case kZVSTileWhite:
                writeTileCode(out, tile.kind);
                break;
            case kZVSTileSolid:
                writeTileCode(out, tile.kind);
                out.writeBytes(tile.colours, 3);
                break;
            case kZVSTileBlackWhite:
                writeTileCode(out, tile.kind);
                out.writeBytes(tile.masks, 8);
                break;
            case kZVSTileTwoColour:
                writeTileCode(out, tile.kind);
                out.writeBytes(tile.colours, 6);
                out.writeBytes(tile.masks, 8);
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
                            writeTileCode(out, kZVSTileCacheHit);
                            out.write(static_cast<uint16_t>(slot), 16);
                            break;
                        }
                    }
                    tile.cacheSlot = cache.nextSlot();
                    tile.cacheGeneration = cache.generation();
                    cache.insert(tile.hash, tile.coefficients, static_cast<uint8_t>(std::min(m_passSize, 64)));
                }
                passResult = writeDCTPass(out, tile, c, r, /*cacheUpdate=*/false);
                break;
            case kZVSTileCacheHit:
                if (tile.cacheGeneration == cache.generation()) {
                    const uint8_t held = cache.heldCount(tile.cacheSlot);
                    if (tile.sent + m_passSize < held) {
                        writeTileCode(out, kZVSTileCacheRefine);
                        tile.sent = held;
                    } else {
                        tile.kind = kZVSTileDCT;
                        passResult = writeDCTPass(out, tile, c, r, /*cacheUpdate=*/true);
                        cache.setHeldCount(tile.cacheSlot, tile.sent);
                    }
                } else {
                    tile.kind = kZVSTileDCT;
                    passResult = writeDCTPass(out, tile, c, r, /*cacheUpdate=*/false);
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
    flushSkipRun(out);
    return out.result();
}
