#include "ArborMedia/Imaging/RFBFramebuffer.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Threads/ZMutex.h"
#include "ArborMedia/Imaging/MBitmapDrawing.h"
#include "ArborMedia/Imaging/ZBitmapGeneric.h"

Z_DEFINE_CLASS_NAME(RFBFramebuffer);

namespace {

constexpr const char* kLogTag = "RFBFramebuffer";

using Wide = __int128;
using Guard = std::lock_guard<ZMutex>;

// A value of the stream, read without regard to alignment.
template <typename T>
T load(const uint8_t* p) {
    T value;
    memcpy(&value, p, sizeof value);
    return value;
}

// v truncated toward zero and held to the int64 range (NaN gives 0).
int64_t truncateToInt64(double v) {
    if (!(v == v))
        return 0;
    if (v >= 9223372036854775807.0)
        return INT64_MAX;
    if (v <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(v);
}

// Cuts the far edges of the rect to the size: a width reaching past it
// becomes size - x (0 at least).
void cutFarEdges(ZIntRect& rect, ZIntSize size) {
    if (Wide{rect.x} + rect.width > size.width)
        rect.width = static_cast<int64_t>(std::max<Wide>(Wide{size.width} - rect.x, 0));
    if (Wide{rect.y} + rect.height > size.height)
        rect.height = static_cast<int64_t>(std::max<Wide>(Wide{size.height} - rect.y, 0));
}

}  // namespace

ZRef<RFBFramebuffer> RFBFramebuffer::framebuffer(bool hasExternalBitmap) {
    ZRef<RFBFramebuffer> framebuffer(new (std::nothrow) RFBFramebuffer(hasExternalBitmap));
    if (!framebuffer)
        return {};
    framebuffer->m_lock = ZMutex::create();
    if (!framebuffer->m_lock)
        return {};
    return framebuffer;
}

RFBFramebuffer::RFBFramebuffer(bool hasExternalBitmap) : m_hasExternalBitmap(hasExternalBitmap) {}

RFBFramebuffer::~RFBFramebuffer() = default;

void* RFBFramebuffer::conformsTo(ZClassName name) {
    return ZConformsToChain<RFBFramebuffer, ZBitmapCanvas, ZObject>(this, name);
}

void RFBFramebuffer::setBitmap(ZBitmap* bitmap) {
    Guard guard(*m_lock);
    ZBitmapCanvas::setBitmap(bitmap);
}

void RFBFramebuffer::setInternalFormat(ZBitmapFormat format) {
    Guard guard(*m_lock);
    ZLog(kLogTag, nullptr, kZLogDebug, "setInternalFormat(): format = %d.", format);
    ZRef<ZBitmap> old(bitmap());
    if (old && old->format() == format)
        return;
    if (!m_hasExternalBitmap) {
        ZRef<ZBitmapGeneric> fresh = ZBitmapGeneric::bitmapWithFormat(format);
        if (fresh)
            ZBitmapCanvas::setBitmap(fresh.get());
    }
    ZBitmap* current = bitmap();
    if (old) {
        ZLog(kLogTag, nullptr, kZLogDebug, "setInternalFormat(): copying old bitmap to new.");
        const ZResult sized = setPhysicalSizeLocked(old->size());
        if (sized.ok() && current && current->format() != old->format()) {
            current->lockPixels();
            old->lockPixels();
            drawBitmapAt(old.get(), ZIntPoint{});
            old->unlockPixels();
            current->unlockPixels();
        }
    } else if (current && m_physicalSize.width != 0 && m_physicalSize.height != 0) {
        // The failure is logged there; the bitmap stays without pixels.
        (void)setPhysicalSizeLocked(m_physicalSize);
    }
    if (current)
        ZLog(kLogTag, nullptr, kZLogDebug, "setInternalFormat(): framebuffer bitmap %N", static_cast<const ZObject*>(current));
}

ZResult RFBFramebuffer::setPhysicalSize(ZIntSize size) {
    Guard guard(*m_lock);
    return setPhysicalSizeLocked(size);
}

ZResult RFBFramebuffer::setPhysicalSizeLocked(ZIntSize size) {
    ZLog(kLogTag, nullptr, kZLogDebug, "setPhysicalSize(): size = %lld:%lld.", static_cast<long long>(size.width),
         static_cast<long long>(size.height));
    m_physicalSize = size;
    ZBitmap* current = bitmap();
    if (!current)
        return kZOK;
    current->lockPixels();
    current->setSize(size);
    const bool hasData = current->data() != nullptr;
    current->unlockPixels();
    if (!hasData) {
        ZLog(kLogTag, nullptr, kZLogDebug, "setPhysicalSize: bitmap failed to allocate");
        return ZCheckResult(kZErrFail);
    }
    ZLog(kLogTag, nullptr, kZLogDebug, "setSize(): framebuffer bitmap %N", static_cast<const ZObject*>(current));
    return kZOK;
}

ZIntSize RFBFramebuffer::physicalSize() const {
    Guard guard(*m_lock);
    return m_physicalSize;
}

ZBitmapFormat RFBFramebuffer::currentFormat() const {
    Guard guard(*m_lock);
    return bitmap() ? bitmap()->format() : -1;
}

int64_t RFBFramebuffer::frameLength() const {
    Guard guard(*m_lock);
    if (!bitmap())
        return 0;
    int64_t length = 0;
    if (__builtin_mul_overflow(bitmap()->bytesPerRow(), bitmap()->size().height, &length))
        return 0;
    return length;
}

uint8_t* RFBFramebuffer::data() const {
    Guard guard(*m_lock);
    return bitmap() ? bitmap()->data() : nullptr;
}

int64_t RFBFramebuffer::bytesPerRow() const {
    Guard guard(*m_lock);
    return bitmap() ? bitmap()->bytesPerRow() : 0;
}

ZIntSize RFBFramebuffer::size() const {
    Guard guard(*m_lock);
    return bitmap() ? bitmap()->size() : ZIntSize{};
}

double RFBFramebuffer::scale() const {
    Guard guard(*m_lock);
    return m_scale;
}

void RFBFramebuffer::setScale(double scale) {
    Guard guard(*m_lock);
    m_scale = scale;
}

bool RFBFramebuffer::stateFlag() const {
    Guard guard(*m_lock);
    return m_stateFlag;
}

void RFBFramebuffer::setStateFlag(bool flag) {
    Guard guard(*m_lock);
    m_stateFlag = flag;
}

ZRef<ZObject> RFBFramebuffer::attachment() const {
    Guard guard(*m_lock);
    return m_attachment;
}

void RFBFramebuffer::setAttachment(ZObject* attachment) {
    ZRef<ZObject> previous;
    {
        Guard guard(*m_lock);
        previous = std::move(m_attachment);
        m_attachment = ZRef<ZObject>(attachment);
    }
    // The previous attachment's last release runs here, outside the lock.
}

bool RFBFramebuffer::fitsLocked(ZIntRect rect) const {
    ZBitmap* current = bitmap();
    if (!current || !current->data())
        return false;
    const ZIntSize size = current->size();
    return rect.width >= 0 && rect.height >= 0 && rect.x >= 0 && rect.y >= 0 && rect.width <= size.width &&
           rect.height <= size.height && rect.x <= size.width - rect.width && rect.y <= size.height - rect.height;
}

void RFBFramebuffer::fillRGB332(const uint8_t* value, ZIntRect rect) {
    Guard guard(*m_lock);
    fillRectWithRGB332Color(*value, rect);
}

void RFBFramebuffer::fill16(const uint8_t* value, ZIntRect rect) {
    Guard guard(*m_lock);
    const uint16_t word = load<uint16_t>(value);
    if (bitmap() && bitmap()->format() == kZBitmapFormatRGB555)
        fillRectWithRGB555Color(word, rect);
    else
        fillRectWithRGB565Color(word, rect);
}

void RFBFramebuffer::fillPixel32(const uint8_t* value, ZIntRect rect) {
    Guard guard(*m_lock);
    fillRectWithPixel(load<uint32_t>(value), rect);
}

void RFBFramebuffer::fillColor32(const uint8_t* value, ZIntRect rect) {
    Guard guard(*m_lock);
    fillRectWithColor(load<uint32_t>(value), rect);
}

// Each raw draw checks the rect before its stride is computed: a rect inside
// the bitmap has a width whose stride cannot overflow.

void RFBFramebuffer::drawMono(const uint8_t* bits, ZIntRect rect) {
    Guard guard(*m_lock);
    if (!fitsLocked(rect))
        return;
    drawMonoPixels(bits, ZIntSize{rect.width, rect.height}, (rect.width + 7) / 8, ZIntPoint{rect.x, rect.y},
                   0xFFFFFFFF, 0xFF000000, /*isOpaque=*/true);
}

void RFBFramebuffer::drawGray4(const uint8_t* bits, ZIntRect rect) {
    Guard guard(*m_lock);
    if (!fitsLocked(rect))
        return;
    drawGray4Pixels(bits, ZIntSize{rect.width, rect.height}, (rect.width + 1) / 2, ZIntPoint{rect.x, rect.y});
}

void RFBFramebuffer::drawRGB332(const uint8_t* bytes, ZIntRect rect) {
    Guard guard(*m_lock);
    if (!fitsLocked(rect))
        return;
    drawRGB332Pixels(bytes, ZIntSize{rect.width, rect.height}, rect.width, ZIntPoint{rect.x, rect.y});
}

void RFBFramebuffer::draw16(const uint8_t* pixels, ZIntRect rect) {
    Guard guard(*m_lock);
    if (!fitsLocked(rect))
        return;
    const ZIntSize size{rect.width, rect.height};
    const ZIntPoint point{rect.x, rect.y};
    if (bitmap()->format() == kZBitmapFormatRGB555)
        drawRGB555Pixels(pixels, size, 2 * rect.width, point);
    else
        drawRGB565Pixels(pixels, size, 2 * rect.width, point);
}

void RFBFramebuffer::drawRGB24(const uint8_t* bytes, ZIntRect rect) {
    Guard guard(*m_lock);
    if (!fitsLocked(rect))
        return;
    drawRGB24Pixels(bytes, ZIntSize{rect.width, rect.height}, 3 * rect.width, ZIntPoint{rect.x, rect.y});
}

void RFBFramebuffer::drawNative32(const uint8_t* pixels, ZIntRect rect) {
    Guard guard(*m_lock);
    if (!fitsLocked(rect))
        return;
    drawNativePixels32(pixels, ZIntSize{rect.width, rect.height}, 4 * rect.width, ZIntPoint{rect.x, rect.y});
}

void RFBFramebuffer::drawRGBA32(const uint8_t* pixels, ZIntRect rect) { drawRGBA32(pixels, rect, rect.width); }

void RFBFramebuffer::drawRGBA32(const uint8_t* pixels, ZIntRect rect, int64_t rowLength) {
    Guard guard(*m_lock);
    // A row length below the width would read rows over one another (or
    // before the buffer); one beyond 2^61 has no byte stride.
    if (!fitsLocked(rect) || rowLength < rect.width || rowLength > (INT64_MAX >> 2))
        return;
    drawRGBA32Pixels(pixels, ZIntSize{rect.width, rect.height}, 4 * rowLength, ZIntPoint{rect.x, rect.y});
}

void RFBFramebuffer::drawBGRA32(const uint8_t* pixels, ZIntRect rect, int64_t rowLength) {
    Guard guard(*m_lock);
    if (!fitsLocked(rect) || rowLength < rect.width || rowLength > (INT64_MAX >> 2))
        return;
    drawBGRA32Pixels(pixels, ZIntSize{rect.width, rect.height}, 4 * rowLength, ZIntPoint{rect.x, rect.y});
}

void RFBFramebuffer::copyBlock(int16_t sx, int16_t sy, int16_t dx, int16_t dy) {
    Guard guard(*m_lock);
    if (sx < 0 || sy < 0 || dx < 0 || dy < 0)
        return;
    // Both blocks must lie in the bitmap; the canvas copies nothing otherwise.
    if (!fitsLocked(ZMakeIntRect(sx, sy, 8, 8)) || !fitsLocked(ZMakeIntRect(dx, dy, 8, 8)))
        return;
    copyBlock8x8(ZIntPoint{sx, sy}, ZIntPoint{dx, dy});
}

void RFBFramebuffer::copyBlockFromAbove(int16_t x, int16_t y) {
    Guard guard(*m_lock);
    if (x < 0 || y <= 7)
        return;
    if (!fitsLocked(ZMakeIntRect(x, y - 8, 8, 16)))
        return;
    copyBlock8x8(ZIntPoint{x, y - 8}, ZIntPoint{x, y});
}

void RFBFramebuffer::resetDirtyRect() {
    Guard guard(*m_lock);
    m_dirtyRect = ZIntRect{};
}

void RFBFramebuffer::addDirtyRect(ZIntRect rect) {
    Guard guard(*m_lock);
    m_dirtyRect = m_dirtyRect.width != 0 ? ZIntRectUnion(m_dirtyRect, rect) : rect;
    // The origin moves to 0 without changing the size; the far edges are
    // cut to the bitmap.
    if (m_dirtyRect.x < 0)
        m_dirtyRect.x = 0;
    if (m_dirtyRect.y < 0)
        m_dirtyRect.y = 0;
    cutFarEdges(m_dirtyRect, bitmap() ? bitmap()->size() : ZIntSize{});
}

bool RFBFramebuffer::hasDirtyRect() const {
    Guard guard(*m_lock);
    return m_dirtyRect.width > 0;
}

ZIntRect RFBFramebuffer::dirtyRect() const {
    Guard guard(*m_lock);
    return m_dirtyRect;
}

ZIntRect RFBFramebuffer::scaledDirtyRect(ZIntSize bounds) const {
    Guard guard(*m_lock);
    // A zero, negative or non-finite scale has no meaning as a divisor.
    if (!(m_scale > 0) || !std::isfinite(m_scale))
        return ZIntRect{};
    ZIntRect scaled{truncateToInt64(static_cast<double>(m_dirtyRect.x) / m_scale),
                    truncateToInt64(static_cast<double>(m_dirtyRect.y) / m_scale),
                    truncateToInt64(static_cast<double>(m_dirtyRect.width) / m_scale),
                    truncateToInt64(static_cast<double>(m_dirtyRect.height) / m_scale)};
    if (scaled.x < 0)
        scaled.x = 0;
    if (scaled.y < 0)
        scaled.y = 0;
    cutFarEdges(scaled, bounds);
    return scaled;
}
