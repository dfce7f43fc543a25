#include "ArborMedia/ZVS/ZVSTileWriter.h"

#include <algorithm>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborModules/BinaryCoder/ZBitStreamWriter.h"
#include "ArborMedia/ZVS/ZVSTileCache.h"
#include "ArborMedia/ZVS/ZVSTileRecord.h"

namespace {

constexpr char kTag[] = "ZVSEncoder";
constexpr char kHuffTag[] = "ZVSHuff";

// Bits of |v|: 0 for 0.
int32_t categoryOf(int32_t v) {
    uint32_t magnitude = static_cast<uint32_t>(v < 0 ? -v : v);
    int32_t bits = 0;
    while (magnitude) {
        ++bits;
        magnitude >>= 1;
    }
    return bits;
}

// The low bits sent after a category: v itself, or v - 1 when negative.
uint32_t valueBits(int32_t v, int32_t category) {
    const int32_t raw = v < 0 ? v - 1 : v;
    return static_cast<uint32_t>(raw) & ((1u << category) - 1);
}

}  // namespace

ZVSTileWriter::ZVSTileWriter() {
    ZVSBuildHuffmanCodes(kZVSLuminanceDC, m_dc[0]);
    ZVSBuildHuffmanCodes(kZVSChrominanceDC, m_dc[1]);
    ZVSBuildHuffmanCodes(kZVSLuminanceAC, m_ac[0]);
    ZVSBuildHuffmanCodes(kZVSChrominanceAC, m_ac[1]);
}

ZResult ZVSTileWriter::writeFrameHeader(ZBitStreamWriter& out, bool quantFollows, bool cacheReset,
                                        int32_t quantFactor) {
    Z_RETURN_IF_FAILED(out.writeBits8(1, 0));  // no tables follow
    Z_RETURN_IF_FAILED(out.writeBits8(1, quantFollows ? 1 : 0));
    Z_RETURN_IF_FAILED(out.writeBits8(1, cacheReset ? 1 : 0));
    if (quantFollows)
        Z_RETURN_IF_FAILED(out.writeBits8(6, static_cast<uint8_t>(quantFactor)));
    return kZOK;
}

ZResult ZVSTileWriter::writeFrameEnd(ZBitStreamWriter& out) {
    Z_RETURN_IF_FAILED(out.writeBits8(2, 2));
    return out.writeBits32(32, 0);
}

void ZVSTileWriter::updateRowPending(const ZVSTileGrid& grid) {
    for (int32_t r = 0; r < grid.rows; ++r) {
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

ZResult ZVSTileWriter::flushSkipRun(ZBitStreamWriter& out) {
    while (m_skipRun > 65535) {
        Z_RETURN_IF_FAILED(out.writeBits8(4, kZVSTileSkip));
        Z_RETURN_IF_FAILED(out.writeBits16(16, 65535));
        m_skipRun -= 65535;
    }
    if (m_skipRun > 0) {
        Z_RETURN_IF_FAILED(out.writeBits8(4, kZVSTileSkip));
        Z_RETURN_IF_FAILED(out.writeBits16(16, static_cast<uint16_t>(m_skipRun)));
    }
    m_skipRun = 0;
    return kZOK;
}

ZResult ZVSTileWriter::writeTileCode(ZBitStreamWriter& out, uint8_t code) {
    Z_RETURN_IF_FAILED(flushSkipRun(out));
    return out.writeBits8(4, code);
}

ZResult ZVSTileWriter::encodeDC(ZBitStreamWriter& out, int32_t value, const ZVSHuffmanCodes& table) {
    const int32_t category = categoryOf(value);
    if (category > 11) {
        ZLog(kHuffTag, nullptr, 1, "DC numBits: %d.", category);
        return kZErrFail;
    }
    Z_RETURN_IF_FAILED(out.writeBits16(table.length[category], table.code[category]));
    if (category > 0)
        Z_RETURN_IF_FAILED(out.writeBits16(category, static_cast<uint16_t>(valueBits(value, category))));
    return kZOK;
}

ZResult ZVSTileWriter::encodeAC(ZBitStreamWriter& out, const int16_t* block, int32_t start, int32_t end,
                                const ZVSHuffmanCodes& table) {
    int32_t run = 0;
    for (int32_t k = start; k < end; ++k) {
        const int32_t v = block[kZVSZigzag[k]];
        if (v == 0) {
            ++run;
            continue;
        }
        while (run >= 16) {
            Z_RETURN_IF_FAILED(out.writeBits16(table.length[0xF0], table.code[0xF0]));
            run -= 16;
        }
        const int32_t size = categoryOf(v);
        if (size > 10) {
            ZLog(kHuffTag, nullptr, 1, "AC numBits: %d (coeff: %d).", size, v);
            return kZErrFail;
        }
        const int32_t symbol = run * 16 + size;
        Z_RETURN_IF_FAILED(out.writeBits16(table.length[symbol], table.code[symbol]));
        Z_RETURN_IF_FAILED(out.writeBits16(size, static_cast<uint16_t>(valueBits(v, size))));
        run = 0;
    }
    if (run > 0)
        Z_RETURN_IF_FAILED(out.writeBits16(table.length[0x00], table.code[0x00]));
    return kZOK;
}

ZResult ZVSTileWriter::writeDCTPass(ZBitStreamWriter& out, ZVSTileRecord& tile, int32_t column, int32_t row,
                                    bool cacheUpdate) {
    if (tile.kind != kZVSTileDCT && tile.kind != kZVSTileCacheHit) {
        ZLog(kTag, nullptr, 3, "assert: bad tile type @ ST %d:%d : %d.", column, row, tile.kind);
        return kZErrFail;
    }
    if (tile.sent == 64) {
        ZLog(kTag, nullptr, 3, "assert: bad sent coeffs @ ST %d:%d.", column, row);
        return kZErrFail;
    }
    if (tile.sent > 64) {
        ZLog(kTag, nullptr, 3, "assert: bad sent coeffs @ ST %d:%d : %d.", column, row, tile.sent);
        return kZErrFail;
    }
    const bool isFirstPass = tile.sent == 0;
    Z_RETURN_IF_FAILED(writeTileCode(out, kZVSTileDCT));
    Z_RETURN_IF_FAILED(out.writeBits8(1, isFirstPass ? 1 : 0));
    Z_RETURN_IF_FAILED(out.writeBits8(1, cacheUpdate ? 1 : 0));
    const int32_t start = isFirstPass ? 1 : tile.sent;
    const int32_t end = std::min(tile.sent + m_passSize, 64);
    for (int32_t component = 0; component < 3; ++component) {
        const int32_t table = component == 0 ? 0 : 1;
        const int16_t* block = tile.coefficients + 64 * component;
        if (isFirstPass)
            Z_RETURN_IF_FAILED(encodeDC(out, block[0], m_dc[table]));
        if (tile.sent + m_passSize > 1)
            Z_RETURN_IF_FAILED(encodeAC(out, block, start, end, m_ac[table]));
    }
    tile.sent = static_cast<uint8_t>(end);
    return kZOK;
}

ZResult ZVSTileWriter::writeTileArea(ZBitStreamWriter& out, const ZVSTileGrid& grid, int32_t passSizeBase,
                                     ZVSTileCache& cache) {
    m_passSize = coefficientsPerPass(grid, passSizeBase);
    m_skipRun = 0;
    if (m_passSize == 0)
        return kZOK;
    Z_RETURN_IF_FAILED(out.writeBits8(2, 0));
    Z_RETURN_IF_FAILED(out.writeBits16(13, 0));
    Z_RETURN_IF_FAILED(out.writeBits16(13, 0));
    Z_RETURN_IF_FAILED(out.writeBits16(16, static_cast<uint16_t>(grid.width)));
    Z_RETURN_IF_FAILED(out.writeBits16(16, static_cast<uint16_t>(grid.height)));
    Z_RETURN_IF_FAILED(out.writeBits8(6, static_cast<uint8_t>(m_passSize - 1)));
    for (int32_t r = 0; r < grid.rows; ++r) {
        for (int32_t c = 0; c < grid.cols; ++c) {
            ZVSTileRecord& tile = grid.tiles[static_cast<int64_t>(r) * grid.cols + c];
            if (tile.done) {
                ++m_skipRun;
                continue;
            }
            const uint8_t kindBefore = tile.kind;
            switch (tile.kind) {
            case kZVSTileBlack:
            case kZVSTileWhite:
                Z_RETURN_IF_FAILED(writeTileCode(out, tile.kind));
                break;
            case kZVSTileSolid:
                Z_RETURN_IF_FAILED(writeTileCode(out, tile.kind));
                Z_RETURN_IF_FAILED(out.writeBytes(tile.colours, 3));
                break;
            case kZVSTileBlackWhite:
                Z_RETURN_IF_FAILED(writeTileCode(out, tile.kind));
                Z_RETURN_IF_FAILED(out.writeBytes(tile.masks, 8));
                break;
            case kZVSTileTwoColour:
                Z_RETURN_IF_FAILED(writeTileCode(out, tile.kind));
                Z_RETURN_IF_FAILED(out.writeBytes(tile.colours, 6));
                Z_RETURN_IF_FAILED(out.writeBytes(tile.masks, 8));
                break;
            case kZVSTileDCT:
                if (tile.sent == 0) {
                    // Every first pass enters the cache, switched on or off, so
                    // that slot numbers advance as the receiver's do; only a
                    // switched-on cache is searched.
                    if (cache.isEnabled()) {
                        const int32_t slot = cache.lookup(tile.hash, tile.coefficients);
                        if (slot != ZVSTileCache::kNoSlot) {
                            std::copy_n(cache.slotCoefficients(slot), 192, tile.coefficients);
                            tile.cacheSlot = static_cast<uint16_t>(slot);
                            tile.cacheGeneration = cache.slotGeneration(slot);
                            tile.sent = cache.heldCount(slot);
                            tile.kind = kZVSTileCacheHit;
                            Z_RETURN_IF_FAILED(writeTileCode(out, kZVSTileCacheHit));
                            Z_RETURN_IF_FAILED(out.writeBits16(16, static_cast<uint16_t>(slot)));
                            break;
                        }
                    }
                    tile.cacheSlot = cache.nextSlot();
                    tile.cacheGeneration = cache.generation();
                    cache.insert(tile.hash, tile.coefficients, static_cast<uint8_t>(std::min(m_passSize, 64)));
                }
                Z_RETURN_IF_FAILED(writeDCTPass(out, tile, c, r, /*cacheUpdate=*/false));
                break;
            case kZVSTileCacheHit:
                if (tile.cacheGeneration == cache.generation()) {
                    const uint8_t held = cache.heldCount(tile.cacheSlot);
                    if (tile.sent + m_passSize < held) {
                        Z_RETURN_IF_FAILED(writeTileCode(out, kZVSTileCacheRefine));
                        tile.sent = held;
                    } else {
                        tile.kind = kZVSTileDCT;
                        Z_RETURN_IF_FAILED(writeDCTPass(out, tile, c, r, /*cacheUpdate=*/true));
                        cache.setHeldCount(tile.cacheSlot, tile.sent);
                    }
                } else {
                    tile.kind = kZVSTileDCT;
                    Z_RETURN_IF_FAILED(writeDCTPass(out, tile, c, r, /*cacheUpdate=*/false));
                }
                break;
            default:
                ZLog(kTag, nullptr, 3, "assert: @%d:%d, unknown tileType: %d.", c, r, tile.kind);
                return kZErrFail;
            }
            if (kindBefore < kZVSTileDCT || kindBefore > kZVSTileCacheHit || tile.sent >= 64)
                tile.done = true;
        }
    }
    return flushSkipRun(out);
}
