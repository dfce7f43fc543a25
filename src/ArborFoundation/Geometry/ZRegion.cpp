#include "ArborFoundation/Geometry/ZRegion.h"

#include <pixman.h>

#include <climits>
#include <new>

#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZRegion);

// One library region value, initialised empty and finished with the object.
struct ZRegion::Native {
    Native() { pixman_region32_init(&region); }
    ~Native() { pixman_region32_fini(&region); }
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;

    pixman_region32_t region;
};

namespace {

// A rectangle in the library's terms: origin and size in 32 bits, with
// x + width and y + height never beyond INT32_MAX (the library would add them
// in int and reject or wrap the result).
struct Box32 {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

// False for an empty rectangle.
bool boxOf(const ZIntRect& rect, Box32& box) {
    if (rect.width <= 0 || rect.height <= 0)
        return false;
    // Low 32 bits: x and y signed, width and height unsigned.
    int32_t x = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(rect.x)));
    int32_t y = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(rect.y)));
    int64_t x2 = static_cast<int64_t>(x) + static_cast<uint32_t>(static_cast<uint64_t>(rect.width));
    int64_t y2 = static_cast<int64_t>(y) + static_cast<uint32_t>(static_cast<uint64_t>(rect.height));
    if (x2 > INT32_MAX)
        x2 = INT32_MAX;
    if (y2 > INT32_MAX)
        y2 = INT32_MAX;
    if (x2 <= x || y2 <= y)
        return false;
    box = Box32{x, y, static_cast<uint32_t>(x2 - x), static_cast<uint32_t>(y2 - y)};
    return true;
}

ZIntRect rectOf(const pixman_box32_t& box) {
    return ZIntRect{box.x1, box.y1, static_cast<int64_t>(box.x2) - box.x1, static_cast<int64_t>(box.y2) - box.y1};
}

}  // namespace

ZRegion::ZRegion(std::unique_ptr<Native> native) : m_native(std::move(native)) {}

ZRegion::~ZRegion() = default;

ZRef<ZRegion> ZRegion::regionWithNative(std::unique_ptr<Native> native) {
    if (!native)
        return nullptr;
    return ZRef<ZRegion>(new ZRegion(std::move(native)));
}

ZRef<ZRegion> ZRegion::region() { return regionWithNative(std::unique_ptr<Native>(new Native)); }

ZRef<ZRegion> ZRegion::regionWithRect(const ZIntRect& rect) {
    ZRef<ZRegion> region = ZRegion::region();
    if (region && region->unionRect(rect).failed())
        return nullptr;
    return region;
}

ZResult ZRegion::unionRect(const ZIntRect& rect) {
    Box32 box;
    if (!boxOf(rect, box))
        return kZOK;
    pixman_region32_t* r = &m_native->region;
    return pixman_region32_union_rect(r, r, box.x, box.y, box.width, box.height) ? kZOK : kZErrFail;
}

ZResult ZRegion::unionRegion(const ZRegion* other) {
    if (!other)
        return kZOK;
    pixman_region32_t* r = &m_native->region;
    return pixman_region32_union(r, r, &other->m_native->region) ? kZOK : kZErrFail;
}

ZRef<ZRegion> ZRegion::regionByUnioningRect(const ZIntRect& rect) const {
    std::unique_ptr<Native> result(new Native);
    Box32 box;
    bool ok = boxOf(rect, box)
                  ? pixman_region32_union_rect(&result->region, &m_native->region, box.x, box.y, box.width, box.height)
                  : pixman_region32_copy(&result->region, &m_native->region);
    return ok ? regionWithNative(std::move(result)) : nullptr;
}

ZRef<ZRegion> ZRegion::regionByUnioningRegion(const ZRegion* other) const {
    std::unique_ptr<Native> result(new Native);
    bool ok = other ? pixman_region32_union(&result->region, &m_native->region, &other->m_native->region)
                    : pixman_region32_copy(&result->region, &m_native->region);
    return ok ? regionWithNative(std::move(result)) : nullptr;
}

ZRef<ZRegion> ZRegion::regionByIntersectingRect(const ZIntRect& rect) const {
    std::unique_ptr<Native> result(new Native);
    Box32 box;
    // An empty rectangle leaves the fresh region empty.
    if (boxOf(rect, box) &&
        !pixman_region32_intersect_rect(&result->region, &m_native->region, box.x, box.y, box.width, box.height))
        return nullptr;
    return regionWithNative(std::move(result));
}

ZRef<ZRegion> ZRegion::regionByIntersectingRegion(const ZRegion* other) const {
    std::unique_ptr<Native> result(new Native);
    if (other && !pixman_region32_intersect(&result->region, &m_native->region, &other->m_native->region))
        return nullptr;
    return regionWithNative(std::move(result));
}

uint64_t ZRegion::rectCount() const {
    int n = pixman_region32_n_rects(&m_native->region);
    return n > 0 ? static_cast<uint64_t>(n) : 0;
}

ZIntRect ZRegion::rectAtIndex(uint64_t i) const {
    int n = 0;
    const pixman_box32_t* boxes = pixman_region32_rectangles(&m_native->region, &n);
    if (!boxes || n <= 0 || i >= static_cast<uint64_t>(n))
        return ZIntRect{};
    return rectOf(boxes[i]);
}

int64_t ZRegion::area() const {
    int n = 0;
    const pixman_box32_t* boxes = pixman_region32_rectangles(&m_native->region, &n);
    int64_t total = 0;
    for (int i = 0; boxes && i < n; ++i) {
        // A side is below 2^32, so a product fits in 64 unsigned bits; the
        // total saturates rather than wrapping.
        uint64_t width = static_cast<uint64_t>(static_cast<int64_t>(boxes[i].x2) - boxes[i].x1);
        uint64_t height = static_cast<uint64_t>(static_cast<int64_t>(boxes[i].y2) - boxes[i].y1);
        uint64_t pixels = width * height;
        if (pixels > static_cast<uint64_t>(INT64_MAX - total))
            return INT64_MAX;
        total += static_cast<int64_t>(pixels);
    }
    return total;
}

bool ZRegion::isEqual(const ZObject* other) const {
    ZRegion* region = ZConformsTo<ZRegion>(const_cast<ZObject*>(other));
    return region && pixman_region32_equal(&m_native->region, &region->m_native->region);
}

ZRef<ZString> ZRegion::description() const {
    uint64_t count = rectCount();
    ZRef<ZMutableString> text = ZMutableString::stringWithFormat("<ZRegion: %lld\n", static_cast<long long>(count));
    if (!text)
        return nullptr;
    for (uint64_t i = 0; i < count; ++i) {
        ZIntRect r = rectAtIndex(i);
        text->appendFormat("%lld:%lld %lld:%lld\n", static_cast<long long>(r.x), static_cast<long long>(r.y),
                           static_cast<long long>(r.width), static_cast<long long>(r.height));
    }
    text->appendCharacter(u'>');
    return text;
}

ZRef<ZObject> ZRegion::copy() const {
    std::unique_ptr<Native> result(new Native);
    if (!pixman_region32_copy(&result->region, &m_native->region))
        return nullptr;
    return regionWithNative(std::move(result));
}

void* ZRegion::conformsTo(ZClassName name) { return ZConformsToChain<ZRegion, ZObject>(this, name); }
