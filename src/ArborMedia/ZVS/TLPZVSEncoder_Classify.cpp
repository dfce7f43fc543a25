// Marking changed tiles and classifying them from the pixels.
#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>

#include "ArborMedia/Imaging/ZPixelConversion.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZSampleInfoRects.h"
#include "ArborMedia/ZVS/TLPZVSEncoder.h"
#include "ArborMedia/ZVS/ZVSForwardDCT.h"
#include "ArborMedia/ZVS/ZVSTileCache.h"
#include "ArborMedia/ZVS/ZVSTileRecord.h"
#include "ArborMedia/ZVS/ZVSWorkers.h"

namespace {

// A rectangle cut to the frame, right and bottom exclusive; false when
// nothing of it is inside. Wide arithmetic keeps any 64-bit input exact.
bool clipToFrame(const ZIntRect& rect, int32_t width, int32_t height, int32_t& x0, int32_t& y0, int32_t& x1,
                 int32_t& y1) {
    const __int128 left = std::max<__int128>(rect.x, 0);
    const __int128 top = std::max<__int128>(rect.y, 0);
    const __int128 right = std::min<__int128>(static_cast<__int128>(rect.x) + rect.width, width);
    const __int128 bottom = std::min<__int128>(static_cast<__int128>(rect.y) + rect.height, height);
    if (right <= left || bottom <= top)
        return false;
    x0 = static_cast<int32_t>(left);
    y0 = static_cast<int32_t>(top);
    x1 = static_cast<int32_t>(right);
    y1 = static_cast<int32_t>(bottom);
    return true;
}

using Pixels = TLPZVSEncoder::Pixels;

// The most columns of tiles a frame can have (65535 pixels wide).
constexpr int32_t kMaxColumns = 8192;

// Two samples of at most this many bytes together are taken to fit the
// last-level cache (32 MiB on the processors measured, which a pair of
// 1920 x 1080 samples does and a pair of 2560 x 1440 ones does not).
constexpr int64_t kCachedPairBytes = 24 << 20;

// What the classification of one frame's tiles reads; each tile is written
// by whoever classifies it, so rows can be classified on several threads.
struct ClassifyJob {
    const Pixels* current = nullptr;
    const Pixels* previous = nullptr;  // null: nothing to compare with
    ZVSTileRecord* tiles = nullptr;
    int32_t cols = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool isCacheEnabled = false;
    bool canSkipUnchanged = false;  // not the first frame, no forced refresh
    const ZVSForwardDCT* dct = nullptr;
    bool* rowPending = nullptr;     // set for each row classified
    // The tile ranges of this frame's changes: their tiles are dirty. The
    // flags are not written into the records; each row's are worked out
    // just before it is classified, so the marking is shared out with the
    // rows and an unchanged tile's record is not touched at all.
    const std::vector<ZIntRect>* dirtyRanges = nullptr;
    // The tile ranges whose records have their comparable flag set (every
    // other record's is clear).
    const std::vector<ZIntRect>* comparableRanges = nullptr;
    // Records may have their dirty flag set beyond the ranges (the first
    // frames, after the device path): the records' flags are read too.
    bool areRecordsMaybeDirty = true;
    // A DCT tile may still wait for its first pass (a frame failed after
    // its classification): an equal tile's record is read to see.
    bool mayHaveUnsentFirstPasses = true;
    // The compare asks for the lines ahead (the two samples are small
    // enough to be in the last-level cache).
    bool isPrefetching = false;
};

// Sets flag in flags[c] for the columns of the ranges that cover row r,
// between left and right (exclusive).
void markRow(const std::vector<ZIntRect>& ranges, int32_t r, int32_t left, int32_t right, uint8_t flag,
             uint8_t* flags) {
    for (const ZIntRect& range : ranges) {
        if (r < range.y || r >= range.y + range.height)
            continue;
        const auto from = static_cast<int32_t>(std::max<int64_t>(range.x, left));
        const auto to = static_cast<int32_t>(std::min<int64_t>(range.x + range.width, right));
        for (int32_t c = from; c < to; ++c)
            flags[c] |= flag;
    }
}

// Sets the dirty flag of the tiles of the ranges in rows top to bottom
// (exclusive).
void markRanges(ZVSTileRecord* tiles, int32_t cols, const std::vector<ZIntRect>& ranges, int32_t top,
                int32_t bottom) {
    for (const ZIntRect& range : ranges) {
        const auto from = static_cast<int32_t>(std::max<int64_t>(range.y, top));
        const auto to = static_cast<int32_t>(std::min<int64_t>(range.y + range.height, bottom));
        for (int32_t r = from; r < to; ++r) {
            ZVSTileRecord* row = tiles + static_cast<size_t>(r) * static_cast<size_t>(cols);
            for (int64_t c = range.x; c < range.x + range.width; ++c)
                row[c].dirty = true;
        }
    }
}

// True when the pixels at a and b differ in any of the three colour bytes
// (the fourth is not part of the picture): eight pixels (one vector of 32
// bytes, two halves on a processor without AVX2) or sixteen. The vectors
// stay inside the functions: passed between them they would depend on the
// processor's calling convention.
typedef uint32_t ZVSPixelRow __attribute__((vector_size(32)));
__attribute__((always_inline)) inline void loadDifference(const uint8_t* a, const uint8_t* b, ZVSPixelRow& out) {
    ZVSPixelRow x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    out = (x ^ y) & 0xFFFFFFu;
}
__attribute__((always_inline)) inline void gatherDifference(const uint8_t* a, const uint8_t* b, ZVSPixelRow& out) {
    ZVSPixelRow x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    out |= x ^ y;
}
__attribute__((always_inline)) inline bool isNonzero(const ZVSPixelRow& v) {
    uint64_t words[4];
    std::memcpy(words, &v, sizeof words);
    return (words[0] | words[1] | words[2] | words[3]) != 0;
}
__attribute__((always_inline)) inline bool rowsDiffer(const uint8_t* a, const uint8_t* b) {
    ZVSPixelRow difference;
    loadDifference(a, b, difference);
    return isNonzero(difference);
}
__attribute__((always_inline)) inline bool rowPairsDiffer(const uint8_t* a, const uint8_t* b) {
    ZVSPixelRow first, second;
    loadDifference(a, b, first);
    loadDifference(a + 32, b + 32, second);
    first |= second;
    return isNonzero(first);
}
// The same for the rows of kTilesPerStep tiles: the differences are
// gathered first and masked once.
constexpr int32_t kTilesPerStep = 8;
__attribute__((always_inline)) inline bool rowStepsDiffer(const uint8_t* a, const uint8_t* b) {
    ZVSPixelRow gathered = {};
    for (int32_t offset = 0; offset < 32 * kTilesPerStep; offset += 32)
        gatherDifference(a + offset, b + offset, gathered);
    gathered &= 0xFFFFFFu;
    return isNonzero(gathered);
}
// The same for the rows of kTilesPerChunk tiles (1 KiB per sample), with
// two running sums so that the loads need not wait on one chain of ORs: one
// reduction per chunk while a frame is still equal. With kIsPrefetching the
// lines kPrefetchAhead bytes on are asked for as it goes: for two samples
// that fit the last-level cache, the hardware's own fetching ahead alone
// leaves this walk slower than memcmp over them, and much further ahead the
// fetched lines push out those not yet read. Samples read from memory are
// left to the hardware, which the extra requests only slow down.
constexpr int32_t kTilesPerChunk = 32;
static_assert(kTilesPerChunk % kTilesPerStep == 0);
constexpr int32_t kPrefetchAhead = 6144;
template <bool kIsPrefetching>
__attribute__((always_inline)) inline bool rowChunksDiffer(const uint8_t* a, const uint8_t* b) {
    ZVSPixelRow even = {}, odd = {};
    for (int32_t offset = 0; offset < 32 * kTilesPerChunk; offset += 64) {
        if constexpr (kIsPrefetching) {
            // A hint: an address past the sample does not fault.
            __builtin_prefetch(a + offset + kPrefetchAhead);
            __builtin_prefetch(b + offset + kPrefetchAhead);
        }
        gatherDifference(a + offset, b + offset, even);
        gatherDifference(a + offset + 32, b + offset + 32, odd);
    }
    even |= odd;
    even &= 0xFFFFFFu;
    return isNonzero(even);
}
// True when none of kTilesPerChunk results is set.
__attribute__((always_inline)) inline bool isChunkEqual(const uint8_t* results) {
    uint64_t words[kTilesPerChunk / 8];
    std::memcpy(words, results, sizeof words);
    uint64_t any = 0;
    for (uint64_t word : words)
        any |= word;
    return any == 0;
}

// What the row compare found of a tile.
enum : uint8_t {
    kCompareEqual = 0,     // equal so far, and in the end
    kCompareDiffers = 1,
    kCompareNotDone = 2,   // not compared there; classifyTile sees to it
};

// Per column of a row being classified: the tile is dirty, comparable.
enum : uint8_t {
    kColumnDirty = 1,
    kColumnComparable = 2,
};

// Compares the whole tiles of one row of tiles, columns left to right
// (exclusive), that are dirty and comparable (flags[c], as above), with the
// previous sample (which has the current one's byte order): results[c]
// receives one of the values above. The rows of pixels are walked one after another across the
// whole width, two streams of memory the processor fetches ahead as it would
// for memcmp, 32 tiles (1 KiB) at a chunk and eight (256 bytes) at a step
// while all are still equal, else two or one; a tile found different is
// not read further.
// Forced inline so that it is built into each copy of classifyRows.
__attribute__((always_inline)) inline void compareRowOfTiles(const ClassifyJob& job, int32_t row, int32_t left,
                                                             int32_t right, const uint8_t* flags, uint8_t* results) {
    constexpr uint8_t kBoth = kColumnDirty | kColumnComparable;
    // The tiles still equal; once none is, the rows below change nothing.
    int32_t equalCount = 0;
    for (int32_t c = left; c < right; ++c) {
        results[c] = flags[c] == kBoth ? kCompareEqual : kCompareNotDone;
        equalCount += results[c] == kCompareEqual;
    }
    const Pixels& current = *job.current;
    const Pixels& previous = *job.previous;
    for (int32_t y = 0; y < 8 && equalCount > 0; ++y) {
        const uint8_t* a = current.bytes + static_cast<int64_t>(8 * row + y) * current.stride;
        const uint8_t* b = previous.bytes + static_cast<int64_t>(8 * row + y) * previous.stride;
        const auto setDiffers = [&](int32_t k) {
            results[k] = kCompareDiffers;
            --equalCount;
        };
        const auto comparePair = [&](int32_t c) {
            if ((results[c] | results[c + 1]) == kCompareEqual) {
                // Both still equal: one test for the pair.
                if (rowPairsDiffer(a + 32 * c, b + 32 * c)) {
                    if (rowsDiffer(a + 32 * c, b + 32 * c))
                        setDiffers(c);
                    if (rowsDiffer(a + 32 * c + 32, b + 32 * c + 32))
                        setDiffers(c + 1);
                }
                return;
            }
            for (int32_t k = c; k < c + 2; ++k) {
                if (results[k] == kCompareEqual && rowsDiffer(a + 32 * k, b + 32 * k))
                    setDiffers(k);
            }
        };
        const auto compareSteps = [&](int32_t from, int32_t to) {
            for (int32_t c = from; c + kTilesPerStep <= to; c += kTilesPerStep) {
                uint64_t step;
                static_assert(sizeof step == kTilesPerStep);
                std::memcpy(&step, results + c, sizeof step);
                // All still equal (each result 0): one test for the step.
                if (step == 0 && !rowStepsDiffer(a + 32 * c, b + 32 * c))
                    continue;
                for (int32_t k = c; k < c + kTilesPerStep; k += 2)
                    comparePair(k);
            }
        };
        int32_t c = left;
        // A chunk found different is walked again by steps, from the
        // first-level cache.
        for (; c + kTilesPerChunk <= right; c += kTilesPerChunk) {
            if (isChunkEqual(results + c) &&
                !(job.isPrefetching ? rowChunksDiffer<true>(a + 32 * c, b + 32 * c)
                                    : rowChunksDiffer<false>(a + 32 * c, b + 32 * c)))
                continue;
            compareSteps(c, c + kTilesPerChunk);
        }
        compareSteps(c, right);
        c += (right - c) / kTilesPerStep * kTilesPerStep;
        for (; c + 1 < right; c += 2)
            comparePair(c);
        if (c < right && results[c] == kCompareEqual && rowsDiffer(a + 32 * c, b + 32 * c))
            setDiffers(c);
    }
}

// The tile's 64 pixels as 0x00RRGGBB, the last visible column and row
// repeated past the frame's edges.
inline void readBlock(const Pixels& source, int32_t column, int32_t row, int32_t visibleWidth, int32_t visibleHeight,
                      uint32_t out[64]) {
    static_assert(std::endian::native == std::endian::little, "pixels are read as little-endian words");
    for (int32_t y = 0; y < 8; ++y) {
        const int32_t sy = std::min(y, visibleHeight - 1);
        const uint8_t* line = source.bytes + static_cast<int64_t>(8 * row + sy) * source.stride + 32 * column;
        uint32_t* words = out + 8 * y;
        if (visibleWidth == 8) {
            std::memcpy(words, line, 32);
        } else {
            for (int32_t x = 0; x < 8; ++x)
                std::memcpy(&words[x], line + 4 * std::min(x, visibleWidth - 1), 4);
        }
    }
    // Blue, green, red in the low three bytes (the fourth is ignored), or
    // red, green, blue, which swaps to the same order.
    if (source.isRGBOrder) {
        for (int32_t i = 0; i < 64; ++i)
            out[i] = ((out[i] & 0xFF) << 16) | (out[i] & 0xFF00) | ((out[i] >> 16) & 0xFF);
    } else {
        for (int32_t i = 0; i < 64; ++i)
            out[i] &= 0xFFFFFF;
    }
}

// Forced inline so that it is built into each copy of classifyRows. compared
// is what compareRowOfTiles found of the tile.
__attribute__((always_inline)) inline void classifyTile(const ClassifyJob& job, int32_t column, int32_t row,
                                                        uint8_t compared) {
    ZVSTileRecord& tile = job.tiles[static_cast<size_t>(row) * job.cols + column];
    const int32_t visibleWidth = std::min(8, job.width - 8 * column);
    const int32_t visibleHeight = std::min(8, job.height - 8 * row);
    const bool isFull = visibleWidth == 8 && visibleHeight == 8;
    const Pixels& current = *job.current;

    // A whole tile in two samples of one byte order is compared where it
    // lies, and read into a block only when it changed. The hash of an
    // unchanged tile is read only for a first pass still to be sent (after
    // a frame that failed); only then is the tile read to take it again.
    bool isUnchanged = tile.comparable && job.previous;
    bool isCompared = false;
    if (isUnchanged && compared != kCompareNotDone) {
        isUnchanged = compared == kCompareEqual;
        isCompared = true;
        const bool isHashRead = tile.kind == kZVSTileDCT && tile.sent == 0;
        if (isUnchanged && job.canSkipUnchanged && !isHashRead)
            return;
    }

    // The block's pixels as 0x00RRGGBB, read once. Rows and columns past the
    // frame repeat the last visible ones, so the DCT never sees undefined
    // samples.
    alignas(32) uint32_t pixels[64];
    readBlock(current, column, row, visibleWidth, visibleHeight, pixels);

    if (isUnchanged && !isCompared) {
        alignas(32) uint32_t old[64];
        readBlock(*job.previous, column, row, visibleWidth, visibleHeight, old);
        // The repeated samples past the edge equal on both sides when the
        // visible ones do, so the whole block can be compared.
        uint32_t difference = 0;
        for (int32_t i = 0; i < 64; ++i)
            difference |= pixels[i] ^ old[i];
        isUnchanged = difference == 0;
    }

    uint32_t hash = 1;
    if (job.isCacheEnabled) {
        // Adler-32 over the red bytes. 64 bytes cannot carry s1 past the
        // modulus, and s2 stays far below 2^32, so one reduction at the end
        // gives what a reduction at every step would.
        uint32_t s1 = 1, s2 = 0;
        if (isFull) {
            // s2 sums s1 after each byte: the byte at i counts 64 - i times,
            // and the starting 1 counts 64 times.
            uint32_t sum = 0, weighted = 0;
            for (uint32_t i = 0; i < 64; ++i) {
                const uint32_t red = pixels[i] >> 16;
                sum += red;
                weighted += (64 - i) * red;
            }
            s1 += sum;
            s2 = 64 + weighted;
        } else {
            for (int32_t y = 0; y < visibleHeight; ++y) {
                for (int32_t x = 0; x < visibleWidth; ++x) {
                    s1 += pixels[8 * y + x] >> 16;
                    s2 += s1;
                }
            }
        }
        hash = ((s2 % 65521) << 16) + s1 % 65521;
    }
    tile.hash = hash;
    if (isUnchanged && job.canSkipUnchanged)
        return;

    // Colour analysis over the visible pixels: colour A is the first, B the
    // first that differs; a third colour ends it.
    const uint32_t colourA = pixels[0];
    uint32_t colourB = 0;
    int32_t colourCount = 1;
    uint8_t masks[8] = {};
    if (isFull) {
        uint32_t different = 0;
        for (int32_t i = 0; i < 64; ++i)
            different |= pixels[i] ^ colourA;
        if (different != 0)
            colourCount = 2;
    }
    if (!isFull || colourCount == 2) {
        colourCount = 1;
        for (int32_t y = 0; y < visibleHeight && colourCount < 3; ++y) {
            for (int32_t x = 0; x < visibleWidth; ++x) {
                const uint32_t p = pixels[8 * y + x];
                if (p == colourA)
                    continue;
                if (colourCount == 1) {
                    colourCount = 2;
                    colourB = p;
                } else if (p != colourB) {
                    colourCount = 3;
                    break;
                }
                masks[y] |= static_cast<uint8_t>(1u << x);
            }
        }
    }

    tile.done = false;
    const auto storeColour = [](uint8_t* out, uint32_t colour) {
        out[0] = static_cast<uint8_t>(colour >> 16);
        out[1] = static_cast<uint8_t>(colour >> 8);
        out[2] = static_cast<uint8_t>(colour);
    };
    storeColour(tile.colours, colourA);
    storeColour(tile.colours + 3, colourB);
    if (colourCount == 1) {
        tile.kind = colourA == 0 ? kZVSTileBlack : colourA == 0xFFFFFF ? kZVSTileWhite : kZVSTileSolid;
    } else if (colourCount == 2) {
        const bool isBlackWhite =
            (colourA == 0 && colourB == 0xFFFFFF) || (colourA == 0xFFFFFF && colourB == 0);
        if (isBlackWhite) {
            // 1 always means white: the masks mark B, so invert them when A
            // is the white one.
            tile.kind = kZVSTileBlackWhite;
            for (int32_t y = 0; y < 8; ++y)
                tile.masks[y] = colourA == 0xFFFFFF ? static_cast<uint8_t>(~masks[y]) : masks[y];
        } else {
            tile.kind = kZVSTileTwoColour;
            std::memcpy(tile.masks, masks, 8);
        }
    } else {
        tile.kind = kZVSTileDCT;
        tile.sent = 0;
        job.dct->transform(pixels, tile.coefficients);
    }
}

// The dirty tiles of rows top to bottom (exclusive) between the columns;
// built for AVX2 and for any x86-64, the loader choosing.
Z_PIXEL_LOOP_CLONES void classifyRows(const ClassifyJob& job, int32_t top, int32_t bottom, int32_t left,
                                      int32_t right) {
    // Whole tiles in two samples of one byte order are compared where they
    // lie, a row of tiles at a time, before any is classified.
    uint8_t compared[kMaxColumns];
    uint8_t flags[kMaxColumns];
    const bool canCompare = job.previous && job.previous->isRGBOrder == job.current->isRGBOrder;
    const int32_t wholeRight = std::min(right, job.width / 8);
    // An equal tile's record needs no look at all.
    const bool canSkipRecords = job.canSkipUnchanged && !job.mayHaveUnsentFirstPasses && !job.areRecordsMaybeDirty;
    constexpr uint8_t kBothFlags = kColumnDirty | kColumnComparable;
    for (int32_t r = top; r < bottom; ++r) {
        ZVSTileRecord* rowTiles = job.tiles + static_cast<size_t>(r) * job.cols;
        std::memset(flags + left, 0, static_cast<size_t>(right - left));
        if (job.dirtyRanges)
            markRow(*job.dirtyRanges, r, left, right, kColumnDirty, flags);
        if (job.areRecordsMaybeDirty) {
            for (int32_t c = left; c < right; ++c)
                flags[c] |= rowTiles[c].dirty ? kColumnDirty : 0;
        }
        if (job.comparableRanges)
            markRow(*job.comparableRanges, r, left, right, kColumnComparable, flags);
        const bool isWholeRow = 8 * r + 8 <= job.height;
        if (canCompare && isWholeRow && left < wholeRight)
            compareRowOfTiles(job, r, left, wholeRight, flags, compared);
        // Where no record needs a look, a row whose dirty tiles were all
        // compared and found equal has nothing to do; one test over the row
        // spares the walk over its columns.
        bool isRowEqual = canSkipRecords && canCompare && isWholeRow && left < wholeRight;
        if (isRowEqual) {
            uint8_t differs = 0;
            for (int32_t c = left; c < wholeRight; ++c)
                differs |= static_cast<uint8_t>((flags[c] & kColumnDirty) &
                                                ((flags[c] != kBothFlags) | (compared[c] != kCompareEqual)));
            for (int32_t c = wholeRight; c < right; ++c)
                differs |= static_cast<uint8_t>(flags[c] & kColumnDirty);
            isRowEqual = differs == 0;
        }
        bool isClassified = false;
        for (int32_t c = isRowEqual ? right : left; c < right; ++c) {
            if (!(flags[c] & kColumnDirty))
                continue;
            const bool isCompared = canCompare && isWholeRow && c < wholeRight;
            const uint8_t result = isCompared ? compared[c] : uint8_t{kCompareNotDone};
            // A comparable tile found equal keeps its state, as in
            // classifyTile, without the rest of its set-up; its record is
            // read only where a first pass may still be unsent, and written
            // only to clear a dirty flag set in it.
            if (result == kCompareEqual && job.canSkipUnchanged) {
                ZVSTileRecord* tile = job.mayHaveUnsentFirstPasses || job.areRecordsMaybeDirty ? &rowTiles[c] : nullptr;
                if (!tile) {
                    continue;
                }
                if (!(tile->kind == kZVSTileDCT && tile->sent == 0)) {
                    tile->dirty = false;
                    continue;
                }
            }
            classifyTile(job, c, r, result);
            rowTiles[c].dirty = false;
            isClassified = true;
        }
        // A row whose tiles were all done and none classified stays so.
        if (isClassified || job.rowPending[r]) {
            bool isPending = false;
            for (int32_t c = 0; c < job.cols; ++c)
                isPending |= !rowTiles[c].done;
            job.rowPending[r] = isPending;
        }
    }
}

// Below this many tiles in the dirty box a frame is classified on the
// caller's thread alone: waking the helpers would cost more than they save.
constexpr int64_t kParallelTiles = 2048;
// Rows of tiles per part of a shared-out frame.
constexpr int32_t kRowsPerPart = 4;

}  // namespace

ZResult TLPZVSEncoder::pixelsOf(ZMediaSample* sample, Pixels& out) const {
    const ZMediaType* type = sample->type();
    // The size is fixed by the first sample.
    if (type->intForKey(kZMediaTypeWidth) != m_width || type->intForKey(kZMediaTypeHeight) != m_height)
        return kZErrInvalidArguments;
    if (type->subtype() == kZMediaTypeRGBA) {
        out.isRGBOrder = false;
    } else if (type->subtype() == kZMediaTypeRGBX) {
        out.isRGBOrder = true;
    } else {
        return kZErrInvalidArguments;
    }
    const int64_t rowBytes = static_cast<int64_t>(m_width) * 4;
    const int64_t pitch = type->hasKey(kZMediaTypePitch) ? type->int64ForKey(kZMediaTypePitch) : rowBytes;
    // Rows may be padded but never overlap.
    if (pitch < rowBytes)
        return kZErrInvalidArguments;
    ZMediaSampleBuffer* buffer = sample->buffer();
    if (!buffer)
        return kZErrInvalidArguments;
    if (MMediaSampleBufferLocking* locking = ZConformsTo<MMediaSampleBufferLocking>(buffer))
        Z_RETURN_IF_FAILED(locking->lock());
    // The last row needs only its pixels, not the padding after them; pitch
    // and height are at most 2^31 and 65535, so the product cannot overflow.
    const uint64_t needed = static_cast<uint64_t>(pitch) * static_cast<uint64_t>(m_height - 1) +
                            static_cast<uint64_t>(rowBytes);
    if (!buffer->bytes() || buffer->length() < needed) {
        if (MMediaSampleBufferLocking* locking = ZConformsTo<MMediaSampleBufferLocking>(buffer))
            locking->unlock();
        return kZErrInvalidArguments;
    }
    out.bytes = buffer->bytes();
    out.stride = pitch;
    return kZOK;
}

void TLPZVSEncoder::unlockBuffer(ZMediaSample* sample) {
    if (sample->buffer()) {
        if (MMediaSampleBufferLocking* locking = ZConformsTo<MMediaSampleBufferLocking>(sample->buffer()))
            locking->unlock();
    }
}

void TLPZVSEncoder::markDirtyRects(const ZSampleInfoRects* rects) {
    for (const ZIntRect& rect : rects->rects()) {
        int32_t x0, y0, x1, y1;
        if (!clipToFrame(rect, m_width, m_height, x0, y0, x1, y1))
            continue;
        const int32_t left = x0 / 8, top = y0 / 8, right = (x1 + 7) / 8, bottom = (y1 + 7) / 8;
        m_dirtyRanges.push_back(ZIntRect{left, top, right - left, bottom - top});
        if (m_boxRight <= m_boxLeft || m_boxBottom <= m_boxTop) {
            m_boxLeft = left, m_boxTop = top, m_boxRight = right, m_boxBottom = bottom;
        } else {
            m_boxLeft = std::min(m_boxLeft, left), m_boxTop = std::min(m_boxTop, top);
            m_boxRight = std::max(m_boxRight, right), m_boxBottom = std::max(m_boxBottom, bottom);
        }
    }
}

void TLPZVSEncoder::applyDirtyRanges() {
    markRanges(m_tiles.data(), m_cols, m_dirtyRanges, 0, m_rows);
    m_dirtyRanges.clear();
    m_areRecordsMaybeDirty = true;
}

void TLPZVSEncoder::markAllDirty() {
    m_dirtyRanges.assign(1, ZIntRect{0, 0, m_cols, m_rows});
    m_boxLeft = 0, m_boxTop = 0, m_boxRight = m_cols, m_boxBottom = m_rows;
}

void TLPZVSEncoder::markComparable(const ZSampleInfoRects* rects) {
    // The tiles whose top-left pixel lies inside a rectangle.
    std::vector<ZIntRect> ranges;
    if (rects) {
        for (const ZIntRect& rect : rects->rects()) {
            int32_t x0, y0, x1, y1;
            if (!clipToFrame(rect, m_width, m_height, x0, y0, x1, y1))
                continue;
            const int32_t left = (x0 + 7) / 8, top = (y0 + 7) / 8, right = (x1 - 1) / 8 + 1,
                          bottom = (y1 - 1) / 8 + 1;
            if (right <= left || bottom <= top)
                continue;
            ranges.push_back(ZIntRect{left, top, right - left, bottom - top});
        }
    }
    // The same ranges as last time (a screen changing in one place, or a
    // whole frame each time) leave every flag as it is.
    if (ranges == m_comparableRanges)
        return;
    // Only the tiles the previous sample's rectangles set can be set now.
    const auto setRange = [this](const ZIntRect& range, bool isComparable) {
        for (int64_t r = range.y; r < range.y + range.height; ++r)
            for (int64_t c = range.x; c < range.x + range.width; ++c)
                m_tiles[static_cast<size_t>(r) * m_cols + static_cast<size_t>(c)].comparable = isComparable;
    };
    for (const ZIntRect& range : m_comparableRanges)
        setRange(range, false);
    for (const ZIntRect& range : ranges)
        setRange(range, true);
    m_comparableRanges = std::move(ranges);
}

void TLPZVSEncoder::classifyDirtyTiles(const Pixels& current, const Pixels* previous) {
    ClassifyJob job;
    job.current = &current;
    job.previous = previous;
    job.tiles = m_tiles.data();
    job.cols = m_cols;
    job.width = m_width;
    job.height = m_height;
    job.isCacheEnabled = m_cache->isEnabled();
    job.canSkipUnchanged = m_frameCounter > 0 && !m_isForceRefresh;
    job.dct = m_dct.get();
    job.rowPending = m_rowPending.get();
    job.dirtyRanges = &m_dirtyRanges;
    job.comparableRanges = &m_comparableRanges;
    job.areRecordsMaybeDirty = m_areRecordsMaybeDirty;
    job.mayHaveUnsentFirstPasses = m_mayHaveUnsentFirstPasses;
    job.isPrefetching =
        previous && (current.stride + previous->stride) * static_cast<int64_t>(m_height) <= kCachedPairBytes;
    // Until this frame's tiles are written.
    m_mayHaveUnsentFirstPasses = true;
    const int64_t boxTiles = static_cast<int64_t>(m_boxRight - m_boxLeft) * (m_boxBottom - m_boxTop);
    if (boxTiles >= kParallelTiles && !m_hasTriedWorkers) {
        // Once per encoder: without helpers (one processor, or threads that
        // would not start) every frame runs here.
        m_hasTriedWorkers = true;
        const int32_t helpers = ZVSWorkers::usefulHelperCount();
        if (helpers > 0 && ZVSWorkers::create(helpers, m_workers).failed())
            m_workers = nullptr;
    }
    if (boxTiles < kParallelTiles || !m_workers) {
        classifyRows(job, m_boxTop, m_boxBottom, m_boxLeft, m_boxRight);
    } else {
        const int32_t parts = (m_boxBottom - m_boxTop + kRowsPerPart - 1) / kRowsPerPart;
        m_workers->run(parts, [&](int32_t part) {
            const int32_t top = m_boxTop + part * kRowsPerPart;
            classifyRows(job, top, std::min(top + kRowsPerPart, m_boxBottom), m_boxLeft, m_boxRight);
        });
    }
    // The box's dirty tiles were all classified; those outside it (never
    // classified since the start, or left by the device) keep their flag.
    if (m_areRecordsMaybeDirty)
        m_areRecordsMaybeDirty =
            std::any_of(m_tiles.begin(), m_tiles.end(), [](const ZVSTileRecord& tile) { return tile.dirty; });
}
