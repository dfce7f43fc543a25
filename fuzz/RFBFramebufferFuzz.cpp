// Runs random operation sequences from a remote frame-buffer stream on a
// small framebuffer: fills, raw rectangles of every encoding, block copies,
// format and size changes and the dirty rectangle. Each raw rectangle gets a
// source buffer of exactly the bytes its rect asks for (a 1-byte one for a
// rect no bitmap here can hold), so any read or write outside the buffers or
// the bitmap trips the address sanitizer. A dirty rectangle with area must
// stay inside the bitmap.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborMedia/Imaging/RFBFramebuffer.h"
#include "FuzzFrameInput.h"

namespace {
void discard(void*, const char*, size_t) {}

// Bytes an operation reads: a fill's value, or a raw rectangle's rows (1 for
// rects too large for any bitmap the fuzzer makes).
size_t sourceBytes(int op, ZIntRect r, int64_t rowLength) {
    // A fill reads its one value whatever the rect.
    if (op <= 3)
        return op == 0 ? 1 : op == 1 ? 2 : 4;
    if (r.width < 0 || r.height < 0 || r.width > 64 || r.height > 64 || rowLength < 0 || rowLength > 128)
        return 1;
    const int64_t w = r.width, h = r.height;
    switch (op) {
    case 4: return static_cast<size_t>((w + 7) / 8 * h);
    case 5: return static_cast<size_t>((w + 1) / 2 * h);
    case 6: return static_cast<size_t>(w * h);
    case 7: return static_cast<size_t>(2 * w * h);
    case 8: return static_cast<size_t>(3 * w * h);
    case 9: case 10: return static_cast<size_t>(4 * w * h);
    default: return static_cast<size_t>(4 * (h > 0 ? (h - 1) * rowLength + w : 0)) + 1;  // rows of rowLength
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), true);
    (void)quiet;
    FuzzFrameInput in{data, size};
    ZRef<RFBFramebuffer> fb = RFBFramebuffer::framebuffer(/*hasExternalBitmap=*/false);
    if (!fb)
        return 0;
    (void)fb->setPhysicalSize(ZMakeIntSize(in.byte() % 40, in.byte() % 40));  // a failure is an outcome here
    fb->setInternalFormat(in.byte() % 5);
    for (int steps = 0; steps < 64 && !in.isEmpty(); ++steps) {
        const int op = in.byte() % 18;
        const ZIntRect rect{in.coordinate(), in.coordinate(), in.coordinate(), in.coordinate()};
        if (op <= 12) {
            // Row lengths past 128 would need buffers larger than the
            // fuzzer hands out; the framebuffer's own checks of such lengths
            // are in its unit tests.
            const int64_t rowLength = op >= 11 ? std::min<int64_t>(in.coordinate(), 128) : rect.width;
            std::vector<uint8_t> source(sourceBytes(op, rect, rowLength), in.byte());
            const uint8_t* p = source.data();
            switch (op) {
            case 0: fb->fillRGB332(p, rect); break;
            case 1: fb->fill16(p, rect); break;
            case 2: fb->fillPixel32(p, rect); break;
            case 3: fb->fillColor32(p, rect); break;
            case 4: fb->drawMono(p, rect); break;
            case 5: fb->drawGray4(p, rect); break;
            case 6: fb->drawRGB332(p, rect); break;
            case 7: fb->draw16(p, rect); break;
            case 8: fb->drawRGB24(p, rect); break;
            case 9: fb->drawNative32(p, rect); break;
            case 10: fb->drawRGBA32(p, rect); break;
            case 11: fb->drawRGBA32(p, rect, rowLength); break;
            default: fb->drawBGRA32(p, rect, rowLength); break;
            }
            continue;
        }
        switch (op) {
        case 13:
            fb->copyBlock(static_cast<int16_t>(rect.x), static_cast<int16_t>(rect.y), static_cast<int16_t>(rect.width),
                          static_cast<int16_t>(rect.height));
            break;
        case 14:
            fb->copyBlockFromAbove(static_cast<int16_t>(rect.x), static_cast<int16_t>(rect.y));
            break;
        case 15:
            fb->setInternalFormat(in.byte() % 5);
            break;
        case 16:
            (void)fb->setPhysicalSize(ZMakeIntSize(rect.width % 48, rect.height % 48));  // an outcome, not a fault
            break;
        default: {
            fb->addDirtyRect(rect);
            double scale;
            const int64_t bits = in.wide();
            memcpy(&scale, &bits, sizeof scale);
            fb->setScale(scale);
            const ZIntSize bounds{in.coordinate(), in.coordinate()};
            (void)fb->scaledDirtyRect(bounds);  // any value is an answer; only its computation is under test
            const ZIntRect dirty = fb->dirtyRect();
            const ZIntSize extent = fb->size();
            // A dirty rect with area lies inside the bitmap (one cut to an
            // empty side may keep its origin past the edge).
            if (dirty.width > 0 && dirty.height > 0 &&
                (dirty.x < 0 || dirty.y < 0 || dirty.x + dirty.width > extent.width ||
                 dirty.y + dirty.height > extent.height))
                __builtin_trap();
            break;
        }
        }
    }
    return 0;
}
