// ZDDSharedFrame: the one copy of a display's latest frame that the
// duplication processor writes and every video input of that display reads.
// Its lock stands in for a keyed mutex: the writer holds it while storing a
// frame, readers while converting one. Rows are 32-bit BGRX, top-down. A
// frame whose pixels the duplication lets be kept is adopted instead of
// copied: the shared frame then reads those pixels, retaining their holder
// until the next store.
//
// Threads: any, with lock() held around every access to the pixels.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Values/ZGeometry.h"

// What a stored frame was: its size and when it was captured (nanoseconds
// of the monotonic clock). isUnchanged: the shared frame still holds the
// previous frame's pixels, nothing having been drawn since (a polled frame
// of a quiet screen), so what a reader made of that frame is still valid.
struct ZDDFrameDescription {
    int32_t width = 0;
    int32_t height = 0;
    int64_t timestamp = 0;
    bool isUnchanged = false;
};

class ZDDSharedFrame : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZDDSharedFrame> frame();

    std::mutex& lock() { return m_lock; }

    // Lock held. The first store fixes the size; a frame of another size is
    // never copied in (kZErrNotReady: the display changed). kZErrFail for
    // rows shorter than the width.
    ZResult storeLocked(const uint8_t* pixels, int64_t bytesPerRow, int32_t width, int32_t height);
    // Lock held. Copies only the rectangles (clipped to the frame) of a
    // frame of the stored size, the rest being the stored frame's already;
    // kZErrNotReady before the first store or for another size.
    ZResult storeRectsLocked(const uint8_t* pixels, int64_t bytesPerRow, int32_t width, int32_t height,
                             const std::vector<ZIntRect>& rects);

    // Lock held. Keeps the pixels (rows at bytesPerRow) and their holder
    // instead of a copy, with the same size rules as storeLocked; the holder
    // is let go at the next store or adoption.
    ZResult adoptLocked(const uint8_t* pixels, int64_t bytesPerRow, int32_t width, int32_t height,
                        ZRef<ZObject> holder);

    // Lock held.
    const uint8_t* pixelsLocked() const { return m_adopted ? m_adopted : m_pixels.data(); }
    int64_t bytesPerRowLocked() const { return m_adopted ? m_adoptedBytesPerRow : int64_t{m_width} * 4; }
    int32_t widthLocked() const { return m_width; }
    int32_t heightLocked() const { return m_height; }

    void* conformsTo(ZClassName name) override;

protected:
    ZDDSharedFrame() = default;
    ~ZDDSharedFrame() override;

private:
    // Checks a frame's size against the stored one (the first fixes it).
    ZResult checkSizeLocked(const uint8_t* pixels, int64_t bytesPerRow, int32_t width, int32_t height);
    // Copies the adopted pixels into the own buffer and lets them go.
    void takeOverAdoptedLocked();

    std::mutex m_lock;  // guards the fields below
    std::vector<uint8_t> m_pixels;  // the own copy, unused while pixels are adopted
    const uint8_t* m_adopted = nullptr;
    int64_t m_adoptedBytesPerRow = 0;
    ZRef<ZObject> m_adoptedHolder;
    int32_t m_width = 0;
    int32_t m_height = 0;
};
