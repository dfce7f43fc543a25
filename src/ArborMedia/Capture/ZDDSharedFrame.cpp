#include "ArborMedia/Capture/ZDDSharedFrame.h"

#include <cstring>

Z_DEFINE_CLASS_NAME(ZDDSharedFrame);

ZRef<ZDDSharedFrame> ZDDSharedFrame::frame() { return ZRef<ZDDSharedFrame>(new ZDDSharedFrame()); }

ZDDSharedFrame::~ZDDSharedFrame() = default;

void* ZDDSharedFrame::conformsTo(ZClassName name) { return ZConformsToChain<ZDDSharedFrame, ZObject>(this, name); }

ZResult ZDDSharedFrame::storeLocked(const uint8_t* pixels, int64_t bytesPerRow, int32_t width, int32_t height) {
    if (!pixels || width <= 0 || height <= 0 || bytesPerRow < int64_t{width} * 4)
        return kZErrFail;
    if (m_width == 0) {
        m_width = width;
        m_height = height;
        m_pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    } else if (width != m_width || height != m_height) {
        return kZErrNotReady;
    }
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(&m_pixels[static_cast<size_t>(y) * rowBytes], pixels + y * bytesPerRow, rowBytes);
    return kZOK;
}
