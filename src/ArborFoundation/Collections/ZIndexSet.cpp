#include "ArborFoundation/Collections/ZIndexSet.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZIndexSet);
Z_DEFINE_CLASS_NAME(ZMutableIndexSet);

namespace {

// Cuts a range short where its end would pass the largest index.
ZRange clampRange(ZRange r) {
    if (r.length > UINT64_MAX - r.location)
        r.length = UINT64_MAX - r.location;
    return r;
}

uint64_t rangeEnd(const ZRange& r) { return r.location + r.length; }

}  // namespace

// A new set of class T holding a copy of the runs, or null when memory is short.
template <typename T>
ZRef<T> ZIndexSetMake(const ZRange* ranges, uint64_t count) {
    ZRef<T> set(new T);
    if (!set->setRanges(ranges, count))
        return nullptr;
    return set;
}

// ---- ZIndexSet --------------------------------------------------------------

ZIndexSet::~ZIndexSet() = default;

ZRef<ZIndexSet> ZIndexSet::indexSet() {
    ZRange placeholder{0, 0};
    return ZIndexSetMake<ZIndexSet>(&placeholder, 1);
}

ZRef<ZIndexSet> ZIndexSet::indexSetWithIndex(uint64_t index) {
    ZRange r = clampRange({index, 1});
    return ZIndexSetMake<ZIndexSet>(&r, 1);
}

ZRef<ZIndexSet> ZIndexSet::indexSetWithIndexesInRange(ZRange range) {
    ZRange r = clampRange(range);
    return ZIndexSetMake<ZIndexSet>(&r, 1);
}

ZRef<ZIndexSet> ZIndexSet::indexSetWithIndexSet(const ZIndexSet* other) {
    if (!other)
        return ZIndexSetMake<ZIndexSet>(nullptr, 0);
    return ZIndexSetMake<ZIndexSet>(other->m_ranges.items(), other->m_ranges.count());
}

void* ZIndexSet::conformsTo(ZClassName name) { return ZConformsToChain<ZIndexSet, ZObject>(this, name); }

ZRef<ZString> ZIndexSet::description() const {
    std::string text;
    char number[32];
    std::snprintf(number, sizeof number, "%" PRIu64, count());
    text += "[number of indexes: ";
    text += number;
    std::snprintf(number, sizeof number, "%" PRIu64, m_ranges.count());
    text += " (in ";
    text += number;
    text += " ranges), indexes: ([";
    bool first = true;
    for (const ZRange& r : m_ranges) {
        for (uint64_t i = r.location; i < rangeEnd(r); ++i) {
            if (!first)
                text += ", ";
            first = false;
            std::snprintf(number, sizeof number, "%" PRIu64, i);
            text += number;
        }
    }
    text += "])";
    return ZString::stringWithUTF8String(text.c_str());
}

uint64_t ZIndexSet::firstRangeEndingAfter(uint64_t index) const {
    // Non-empty runs are disjoint and sorted, so their ends ascend; an empty
    // run only ever stands alone.
    const ZRange* p = std::partition_point(m_ranges.begin(), m_ranges.end(),
                                           [index](const ZRange& r) { return rangeEnd(r) <= index; });
    for (; p != m_ranges.end(); ++p) {
        if (p->length != 0)
            return static_cast<uint64_t>(p - m_ranges.begin());
    }
    return ZNotFound;
}

uint64_t ZIndexSet::lastRangeStartingAtOrBefore(uint64_t index) const {
    const ZRange* p = std::partition_point(m_ranges.begin(), m_ranges.end(),
                                           [index](const ZRange& r) { return r.location <= index; });
    while (p != m_ranges.begin()) {
        --p;
        if (p->length != 0)
            return static_cast<uint64_t>(p - m_ranges.begin());
    }
    return ZNotFound;
}

bool ZIndexSet::isEqualToIndexSet(const ZIndexSet* other) const {
    if (!other)
        return false;
    if (other->m_ranges.count() != m_ranges.count())
        return false;
    return std::equal(m_ranges.begin(), m_ranges.end(), other->m_ranges.begin());
}

uint64_t ZIndexSet::count() const {
    uint64_t n = 0;
    for (const ZRange& r : m_ranges)
        n += r.length;
    return n;
}

uint64_t ZIndexSet::firstIndex() const {
    if (m_ranges.isEmpty() || m_ranges[0].length == 0)
        return ZNotFound;
    return m_ranges[0].location;
}

uint64_t ZIndexSet::lastIndex() const {
    if (m_ranges.isEmpty() || m_ranges[0].length == 0)
        return ZNotFound;
    return rangeEnd(m_ranges[m_ranges.count() - 1]) - 1;
}

uint64_t ZIndexSet::getIndexes(uint64_t* buffer, uint64_t max, ZRange* window) const {
    if (!buffer || max == 0)
        return 0;
    uint64_t low = 0;
    uint64_t high = UINT64_MAX;  // exclusive; no run reaches past it
    if (window) {
        ZRange w = clampRange(*window);
        low = w.location;
        high = rangeEnd(w);
    }
    uint64_t copied = 0;
    uint64_t last = 0;
    uint64_t p = firstRangeEndingAfter(low);
    for (uint64_t i = p; i != ZNotFound && i < m_ranges.count() && copied < max; ++i) {
        const ZRange& r = m_ranges[i];
        if (r.location >= high)
            break;
        uint64_t end = std::min(rangeEnd(r), high);
        for (uint64_t x = std::max(r.location, low); x < end && copied < max; ++x) {
            buffer[copied++] = x;
            last = x;
        }
    }
    if (window && copied) {
        window->location = last + 1;
        window->length = high - (last + 1);
    }
    return copied;
}

bool ZIndexSet::containsIndexesInRange(ZRange range) const {
    ZRange r = clampRange(range);
    if (r.length == 0)
        return true;
    uint64_t p = lastRangeStartingAtOrBefore(r.location);
    if (p == ZNotFound)
        return false;
    // Runs left meeting by a shift together cover their joint stretch.
    uint64_t covered = rangeEnd(m_ranges[p]);
    if (covered <= r.location)
        return false;
    for (uint64_t i = p + 1; covered < rangeEnd(r) && i < m_ranges.count(); ++i) {
        if (m_ranges[i].location != covered)
            break;
        covered = rangeEnd(m_ranges[i]);
    }
    return covered >= rangeEnd(r);
}

bool ZIndexSet::containsIndexes(const ZIndexSet* other) const {
    if (!other)
        return true;
    for (const ZRange& r : other->m_ranges) {
        if (!containsIndexesInRange(r))
            return false;
    }
    return true;
}

bool ZIndexSet::containsIndex(uint64_t index) const { return containsIndexesInRange({index, 1}); }

uint64_t ZIndexSet::indexGreaterThanIndex(uint64_t index) const {
    uint64_t p = firstRangeEndingAfter(index);
    if (p == ZNotFound)
        return ZNotFound;
    const ZRange& r = m_ranges[p];
    if (index < r.location)
        return r.location;
    if (index + 1 < rangeEnd(r))
        return index + 1;
    if (p + 1 < m_ranges.count())
        return m_ranges[p + 1].location;
    return ZNotFound;
}

uint64_t ZIndexSet::indexGreaterThanOrEqualToIndex(uint64_t index) const {
    uint64_t p = firstRangeEndingAfter(index);
    if (p == ZNotFound)
        return ZNotFound;
    return std::max(index, m_ranges[p].location);
}

uint64_t ZIndexSet::indexLessThanIndex(uint64_t index) const {
    if (index == 0)
        return ZNotFound;
    uint64_t p = lastRangeStartingAtOrBefore(index);
    if (p == ZNotFound)
        return ZNotFound;
    const ZRange& r = m_ranges[p];
    uint64_t previous = index - 1;
    if (previous >= r.location && previous < rangeEnd(r))
        return previous;
    if (index == r.location) {
        if (p == 0 || m_ranges[p - 1].length == 0)
            return ZNotFound;
        return rangeEnd(m_ranges[p - 1]) - 1;
    }
    return rangeEnd(r) - 1;
}

uint64_t ZIndexSet::indexLessThanOrEqualToIndex(uint64_t index) const {
    uint64_t p = lastRangeStartingAtOrBefore(index);
    if (p == ZNotFound)
        return ZNotFound;
    const ZRange& r = m_ranges[p];
    if (index < rangeEnd(r))
        return index;
    return rangeEnd(r) - 1;
}

bool ZIndexSet::intersectsIndexesInRange(ZRange range) const {
    ZRange r = clampRange(range);
    if (r.length == 0)
        return false;
    uint64_t p = firstRangeEndingAfter(r.location);
    if (p == ZNotFound)
        return false;
    return m_ranges[p].location < rangeEnd(r);
}

// ---- ZMutableIndexSet -------------------------------------------------------

ZMutableIndexSet::~ZMutableIndexSet() = default;

ZRef<ZMutableIndexSet> ZMutableIndexSet::indexSet() {
    ZRange placeholder{0, 0};
    return ZIndexSetMake<ZMutableIndexSet>(&placeholder, 1);
}

ZRef<ZMutableIndexSet> ZMutableIndexSet::indexSetWithIndex(uint64_t index) {
    ZRange r = clampRange({index, 1});
    return ZIndexSetMake<ZMutableIndexSet>(&r, 1);
}

ZRef<ZMutableIndexSet> ZMutableIndexSet::indexSetWithIndexesInRange(ZRange range) {
    ZRange r = clampRange(range);
    return ZIndexSetMake<ZMutableIndexSet>(&r, 1);
}

ZRef<ZMutableIndexSet> ZMutableIndexSet::indexSetWithIndexSet(const ZIndexSet* other) {
    if (!other)
        return ZIndexSetMake<ZMutableIndexSet>(nullptr, 0);
    return ZIndexSetMake<ZMutableIndexSet>(other->ranges().items(), other->ranges().count());
}

void* ZMutableIndexSet::conformsTo(ZClassName name) {
    return ZConformsToChain<ZMutableIndexSet, ZIndexSet>(this, name);
}

void ZMutableIndexSet::addIndexesInRange(ZRange range) {
    ZRange r = clampRange(range);
    if (r.length == 0)
        return;
    uint64_t p = lastRangeStartingAtOrBefore(r.location);
    if (p == ZNotFound) {
        if (m_ranges.insertAt(0, r).failed())
            return;
        p = 0;
    } else {
        uint64_t end = rangeEnd(m_ranges[p]);
        if (rangeEnd(r) <= end)
            return;  // already present
        if (r.location > end) {
            if (m_ranges.insertAt(p + 1, r).failed())
                return;
            ++p;
        } else {
            m_ranges[p].length = rangeEnd(r) - m_ranges[p].location;
        }
    }
    // Merge the runs that now overlap or meet run p; this also absorbs the
    // placeholder of a set created empty.
    while (p + 1 < m_ranges.count() && m_ranges[p + 1].location <= rangeEnd(m_ranges[p])) {
        uint64_t end = std::max(rangeEnd(m_ranges[p]), rangeEnd(m_ranges[p + 1]));
        m_ranges[p].length = end - m_ranges[p].location;
        (void)m_ranges.removeAt(p + 1);  // p + 1 is inside the ranges
    }
}

void ZMutableIndexSet::addIndexes(const ZIndexSet* other) {
    if (!other || other == this)
        return;  // a set already holds its own indexes
    for (const ZRange& r : other->ranges())
        addIndexesInRange(r);
}

void ZMutableIndexSet::addIndex(uint64_t index) { addIndexesInRange({index, 1}); }

void ZMutableIndexSet::removeAllIndexes() { (void)m_ranges.resize(0); }  // shrinking cannot fail

void ZMutableIndexSet::removeIndexesInRange(ZRange range) {
    ZRange r = clampRange(range);
    if (r.length == 0)
        return;
    uint64_t removeEnd = rangeEnd(r);
    uint64_t i = lastRangeStartingAtOrBefore(r.location);
    if (i == ZNotFound)
        i = 0;
    while (i < m_ranges.count()) {
        ZRange run = m_ranges[i];
        if (run.location >= removeEnd)
            break;
        uint64_t runEnd = rangeEnd(run);
        if (run.length == 0 || runEnd <= r.location) {
            ++i;  // holds no index of r
            continue;
        }
        bool keepsHead = run.location < r.location;
        bool keepsTail = runEnd > removeEnd;
        if (keepsHead && keepsTail) {
            // Insert the tail first so that a failed allocation loses nothing.
            if (m_ranges.insertAt(i + 1, {removeEnd, runEnd - removeEnd}).failed())
                return;
            m_ranges[i].length = r.location - run.location;
            return;
        }
        if (keepsHead) {
            m_ranges[i].length = r.location - run.location;
            ++i;
        } else if (keepsTail) {
            m_ranges[i] = {removeEnd, runEnd - removeEnd};
            ++i;
        } else {
            (void)m_ranges.removeAt(i);  // i is inside the ranges
        }
    }
}

void ZMutableIndexSet::removeIndexes(const ZIndexSet* other) {
    if (!other)
        return;
    if (other == this) {
        removeAllIndexes();
        return;
    }
    for (const ZRange& r : other->ranges())
        removeIndexesInRange(r);
}

void ZMutableIndexSet::removeIndex(uint64_t index) { removeIndexesInRange({index, 1}); }

void ZMutableIndexSet::shiftIndexesStartingAtIndex(uint64_t start, int64_t delta) {
    if (delta >= 0) {
        uint64_t up = static_cast<uint64_t>(delta);
        uint64_t p = firstRangeEndingAfter(start);
        if (p == ZNotFound)
            return;
        ZRange run = m_ranges[p];
        if (run.location < start) {
            if (m_ranges.insertAt(p + 1, {start, rangeEnd(run) - start}).failed())
                return;
            m_ranges[p].length = start - run.location;
            ++p;
        }
        for (uint64_t i = p; i < m_ranges.count(); ++i) {
            ZRange& moved = m_ranges[i];
            if (moved.location > UINT64_MAX - up) {
                // Indexes pushed past the largest index cease to exist.
                (void)m_ranges.removeRange(i, m_ranges.count() - i);  // the tail from i is inside the ranges
                break;
            }
            moved.location += up;
            moved = clampRange(moved);
        }
        return;
    }
    // -delta without overflow for the smallest int64.
    uint64_t down = static_cast<uint64_t>(-(delta + 1)) + 1;
    down = std::min(down, start);
    if (down == 0)
        return;
    uint64_t windowStart = start - down;
    uint64_t i = firstRangeEndingAfter(windowStart);
    if (i == ZNotFound)
        return;
    while (i < m_ranges.count()) {
        ZRange run = m_ranges[i];
        if (run.location >= start) {
            m_ranges[i].location -= down;
            ++i;
            continue;
        }
        // The run reaches into the removed window: keep its part before the
        // window and its part from start on, joined.
        uint64_t runEnd = rangeEnd(run);
        uint64_t head = run.location < windowStart ? windowStart - run.location : 0;
        uint64_t tail = runEnd > start ? runEnd - start : 0;
        if (head + tail == 0) {
            (void)m_ranges.removeAt(i);  // i is inside the ranges
            continue;
        }
        m_ranges[i] = {std::min(run.location, windowStart), head + tail};
        ++i;
    }
}
