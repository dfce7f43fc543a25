// ZIndexSet and ZMutableIndexSet: sets of unsigned 64-bit indexes kept as
// sorted runs of ZRange records. List models use them to track changed rows.
//
// The runs are sorted by location and disjoint; additions merge runs that
// overlap or meet, while a shift may leave two runs that meet. A set created
// empty holds one placeholder run {0, 0}; a set emptied by removal holds no
// run at all, so the two are not isEqualToIndexSet.
//
// Ranges whose end would pass 2^64 - 1 are cut short there. No locks: an
// unchanging set may be read by several threads, a mutable one belongs to one
// thread at a time.
#pragma once

#include <cstdint>

#include "ArborFoundation/Collections/ZRangeVector.h"
#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZRange.h"

class ZIndexSet : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The placeholder run {0, 0}.
    static ZRef<ZIndexSet> indexSet();
    // {index, 1}.
    static ZRef<ZIndexSet> indexSetWithIndex(uint64_t index);
    // The range as it is, even when empty.
    static ZRef<ZIndexSet> indexSetWithIndexesInRange(ZRange range);
    // A copy of other's runs; a null other gives a set without runs.
    static ZRef<ZIndexSet> indexSetWithIndexSet(const ZIndexSet* other);

    // "[number of indexes: N (in R ranges), indexes: ([i, j, ...])".
    ZRef<ZString> description() const override;
    void* conformsTo(ZClassName name) override;

    // Same number of runs and each run equal to the other's at its position.
    virtual bool isEqualToIndexSet(const ZIndexSet* other) const;
    // The number of indexes.
    virtual uint64_t count() const;
    // ZNotFound without runs or when the first run is empty.
    virtual uint64_t firstIndex() const;
    virtual uint64_t lastIndex() const;
    // Copies at most max indexes in ascending order into buffer and returns
    // how many. With a window, only indexes inside it are copied, and the
    // window then starts after the last index copied (keeping its end).
    virtual uint64_t getIndexes(uint64_t* buffer, uint64_t max, ZRange* window) const;
    // True when every index of the range is in the set (an empty range is
    // trivially contained).
    virtual bool containsIndexesInRange(ZRange range) const;
    // True when every index of other is in the set; null is contained.
    virtual bool containsIndexes(const ZIndexSet* other) const;
    virtual bool containsIndex(uint64_t index) const;
    // The closest index of the set in that direction, or ZNotFound.
    virtual uint64_t indexGreaterThanIndex(uint64_t index) const;
    virtual uint64_t indexGreaterThanOrEqualToIndex(uint64_t index) const;
    virtual uint64_t indexLessThanIndex(uint64_t index) const;
    virtual uint64_t indexLessThanOrEqualToIndex(uint64_t index) const;
    // True when some index of the set lies in the range (never for an empty
    // range).
    virtual bool intersectsIndexesInRange(ZRange range) const;

    // The runs, for callers that walk them.
    const ZRangeVector& ranges() const { return m_ranges; }

protected:
    ZIndexSet() = default;
    ~ZIndexSet() override;

    // Fills a new set; false when memory is short.
    bool setRanges(const ZRange* ranges, uint64_t count) { return m_ranges.assign(ranges, count).ok(); }
    // The first non-empty run whose end is above index, or ZNotFound.
    uint64_t firstRangeEndingAfter(uint64_t index) const;
    // The last non-empty run that starts at or before index, or ZNotFound.
    uint64_t lastRangeStartingAtOrBefore(uint64_t index) const;

    ZRangeVector m_ranges{ZRangeVector::kZRangeVectorPowerOfTwo};

    template <typename T>
    friend ZRef<T> ZIndexSetMake(const ZRange* ranges, uint64_t count);
};

class ZMutableIndexSet : public ZIndexSet {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZMutableIndexSet> indexSet();
    static ZRef<ZMutableIndexSet> indexSetWithIndex(uint64_t index);
    static ZRef<ZMutableIndexSet> indexSetWithIndexesInRange(ZRange range);
    static ZRef<ZMutableIndexSet> indexSetWithIndexSet(const ZIndexSet* other);

    void* conformsTo(ZClassName name) override;

    // Adds the indexes of the range, merging runs that overlap or meet. An
    // empty range changes nothing.
    virtual void addIndexesInRange(ZRange range);
    virtual void addIndexes(const ZIndexSet* other);
    virtual void addIndex(uint64_t index);
    // Leaves no run at all.
    virtual void removeAllIndexes();
    // Removes exactly the indexes of the range, splitting a run around it.
    virtual void removeIndexesInRange(ZRange range);
    virtual void removeIndexes(const ZIndexSet* other);
    virtual void removeIndex(uint64_t index);
    // delta >= 0: every index at or above start moves up by delta (a run
    // across start is split there; nothing is merged afterwards).
    // delta < 0: the indexes start - n .. start - 1 (n = -delta) are removed
    // and every index at or above start moves down by n; the two parts of a
    // run across that window are joined. When n is larger than start only
    // the indexes below start exist to be removed, so n becomes start.
    virtual void shiftIndexesStartingAtIndex(uint64_t start, int64_t delta);

protected:
    ZMutableIndexSet() = default;
    ~ZMutableIndexSet() override;

    template <typename T>
    friend ZRef<T> ZIndexSetMake(const ZRange* ranges, uint64_t count);
};
