// TLPVideoServerCursorCache: the cursor shapes the viewer holds, slot by
// slot, kept in step with the viewer's own cache so that a shape it already
// has is named by its slot. A shape is its image and its hotspot. When every
// slot is taken, a new shape replaces the least recently used one (the
// lowest slot on ties, so an empty cache fills slots 0, 1, 2 ... in order).
//
// Any thread; its own lock guards the slots.
#pragma once

#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Values/ZGeometry.h"

class ZBitmap;

class TLPVideoServerCursorCache : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr int64_t kNotFound = std::numeric_limits<int64_t>::max();

    // A cache of size empty slots; null for a size below 1.
    static ZRef<TLPVideoServerCursorCache> cacheWithSize(int64_t size);

    void* conformsTo(ZClassName name) override;

    int64_t size() const { return static_cast<int64_t>(m_slots.size()); }
    // The slot holding the shape, marked as just used; kNotFound when none
    // does.
    int64_t indexOfCursor(const ZBitmap* image, ZIntPoint hotspot);
    // Puts the shape in the least recently used slot and answers it.
    int64_t addCursor(ZBitmap* image, ZIntPoint hotspot);

    // Same size and format, and equal pixels row by row (the padding at the
    // rows' ends is not compared). Null equals nothing.
    static bool isEqualBitmap(const ZBitmap* a, const ZBitmap* b);

protected:
    TLPVideoServerCursorCache() = default;
    ~TLPVideoServerCursorCache() override;

private:
    struct Slot {
        ZRef<ZBitmap> image;       // null: empty
        ZIntPoint hotspot{-1, -1};
        int64_t stamp = 1;         // the counter when last used
    };

    std::mutex m_lock;  // guards m_slots' contents and m_counter
    std::vector<Slot> m_slots;  // its size never changes
    int64_t m_counter = 1;
};
