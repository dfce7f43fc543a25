#include "ArborMedia/Capture/ZDDSharedFrame.h"

#include <algorithm>
#include <cstring>

Z_DEFINE_CLASS_NAME(ZDDSharedFrame);

ZRef<ZDDSharedFrame> ZDDSharedFrame::frame() { return ZRef<ZDDSharedFrame>(new ZDDSharedFrame()); }

ZDDSharedFrame::~ZDDSharedFrame() = default;

void* ZDDSharedFrame::conformsTo(ZClassName name) { return ZConformsToChain<ZDDSharedFrame, ZObject>(this, name); }

ZResult ZDDSharedFrame::checkSizeLocked(const uint8_t* pixels, int64_t bytesPerRow, int32_t width, int32_t height) {
    if (!pixels || width <= 0 || height <= 0 || bytesPerRow < int64_t{width} * 4)
        return kZErrFail;
    if (m_width == 0) {
        m_width = width;
        m_height = height;
    } else if (width != m_width || height != m_height) {
        return kZErrNotReady;
    }
    return kZOK;
}

void ZDDSharedFrame::takeOverAdoptedLocked() {
    if (!m_adopted)
        return;
    const size_t rowBytes = static_cast<size_t>(m_width) * 4;
    m_pixels.resize(rowBytes * static_cast<size_t>(m_height));
    for (int32_t y = 0; y < m_height; ++y)
        std::memcpy(&m_pixels[static_cast<size_t>(y) * rowBytes], m_adopted + y * m_adoptedBytesPerRow, rowBytes);
    m_adopted = nullptr;
    m_adoptedBytesPerRow = 0;
    m_adoptedHolder = nullptr;
}

ZResult ZDDSharedFrame::storeLocked(const uint8_t* pixels, int64_t bytesPerRow, int32_t width, int32_t height) {
    Z_RETURN_IF_FAILED(checkSizeLocked(pixels, bytesPerRow, width, height));
    m_adopted = nullptr;
    m_adoptedBytesPerRow = 0;
    m_adoptedHolder = nullptr;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    m_pixels.resize(rowBytes * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(&m_pixels[static_cast<size_t>(y) * rowBytes], pixels + y * bytesPerRow, rowBytes);
    return kZOK;
}

ZResult ZDDSharedFrame::adoptLocked(const uint8_t* pixels, int64_t bytesPerRow, int32_t width, int32_t height,
                                    ZRef<ZObject> holder) {
    Z_RETURN_IF_FAILED(checkSizeLocked(pixels, bytesPerRow, width, height));
    m_adopted = pixels;
    m_adoptedBytesPerRow = bytesPerRow;
    m_adoptedHolder = std::move(holder);
    m_pixels = std::vector<uint8_t>();  // no copy is kept beside the adopted pixels
    return kZOK;
}

ZResult ZDDSharedFrame::storeRectsLocked(const uint8_t* pixels, int64_t bytesPerRow, int32_t width, int32_t height,
                                         const std::vector<ZIntRect>& rects) {
    if (!pixels || width <= 0 || height <= 0 || bytesPerRow < int64_t{width} * 4)
        return kZErrFail;
    if (m_width == 0 || width != m_width || height != m_height)
        return kZErrNotReady;
    // The rest of the picture is the adopted one's.
    takeOverAdoptedLocked();
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (const ZIntRect& rect : rects) {
        const int64_t x0 = std::clamp<int64_t>(rect.x, 0, width), x1 = std::clamp<int64_t>(rect.x + rect.width, 0, width);
        const int64_t y0 = std::clamp<int64_t>(rect.y, 0, height),
                      y1 = std::clamp<int64_t>(rect.y + rect.height, 0, height);
        if (x1 <= x0)
            continue;
        const size_t bytes = static_cast<size_t>(x1 - x0) * 4;
        for (int64_t y = y0; y < y1; ++y)
            std::memcpy(&m_pixels[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x0) * 4],
                        pixels + y * bytesPerRow + x0 * 4, bytes);
    }
    return kZOK;
}
