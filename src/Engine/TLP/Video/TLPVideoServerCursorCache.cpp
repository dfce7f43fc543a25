#include "Engine/TLP/Video/TLPVideoServerCursorCache.h"

#include <cstring>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborMedia/Imaging/ZBitmap.h"

Z_DEFINE_CLASS_NAME(TLPVideoServerCursorCache);

namespace {
constexpr char kTag[] = "TLPVideoServerCursorCache";
}

TLPVideoServerCursorCache::~TLPVideoServerCursorCache() = default;

ZRef<TLPVideoServerCursorCache> TLPVideoServerCursorCache::cacheWithSize(int64_t size) {
    if (size < 1)
        return nullptr;
    ZRef<TLPVideoServerCursorCache> cache(new TLPVideoServerCursorCache());
    cache->m_slots.resize(static_cast<size_t>(size));
    return cache;
}

void* TLPVideoServerCursorCache::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPVideoServerCursorCache, ZObject>(this, name);
}

bool TLPVideoServerCursorCache::isEqualBitmap(const ZBitmap* a, const ZBitmap* b) {
    if (!a || !b)
        return false;
    const ZIntSize size = a->size();
    if (size.width != b->size().width || size.height != b->size().height || a->format() != b->format())
        return false;
    if (size.height <= 0 || size.width <= 0)
        return true;
    const int64_t rowBytes = size.width * a->bytesPerPixel();
    for (int64_t row = 0; row < size.height; ++row) {
        const uint8_t* left = a->rowAddress(row);
        const uint8_t* right = b->rowAddress(row);
        // A bitmap without pixels equals only another without pixels.
        if (!left || !right) {
            if (left != right)
                return false;
            continue;
        }
        if (std::memcmp(left, right, static_cast<size_t>(rowBytes)) != 0)
            return false;
    }
    return true;
}

int64_t TLPVideoServerCursorCache::indexOfCursor(const ZBitmap* image, ZIntPoint hotspot) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (size_t i = 0; i < m_slots.size(); ++i) {
        Slot& slot = m_slots[i];
        if (slot.hotspot.x != hotspot.x || slot.hotspot.y != hotspot.y || !isEqualBitmap(slot.image.get(), image))
            continue;
        slot.stamp = ++m_counter;
        return static_cast<int64_t>(i);
    }
    return kNotFound;
}

int64_t TLPVideoServerCursorCache::addCursor(ZBitmap* image, ZIntPoint hotspot) {
    std::lock_guard<std::mutex> guard(m_lock);
    size_t victim = 0;
    for (size_t i = 1; i < m_slots.size(); ++i) {
        if (m_slots[i].stamp < m_slots[victim].stamp)
            victim = i;
    }
    if (m_slots.empty()) {
        // cacheWithSize never makes an empty cache.
        ZLog(kTag, this, kZLogWarn, "Epic fail - cannot find cached cursor index, cachecount %d!", 0);
        return 0;
    }
    Slot& slot = m_slots[victim];
    slot.image.reset(image);
    slot.hotspot = hotspot;
    slot.stamp = ++m_counter;
    return static_cast<int64_t>(victim);
}
