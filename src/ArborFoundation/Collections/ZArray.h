// ZArray and ZMutableArray: the ordered object containers. Both hold one
// strong reference per slot (the same object may fill several slots).
// ZArray is filled once by its factory and never changes; ZMutableArray adds
// the operations that change the contents.
//
// Threads: no locks. An immutable array may be read by several threads at
// once; a mutable array belongs to one thread at a time.
//
// Bad input: an index or range outside the array, or a null element, is never
// stored or read. Lookups answer null or ZNotFound; mutations answer
// kZErrInvalidArguments and change nothing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "ArborFoundation/Collections/ZEnumerator.h"
#include "ArborFoundation/Collections/ZPtrVector.h"
#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZRange.h"
#include "ArborFoundation/Core/ZResult.h"

class ZMutableArrayEnumerator;
class ZSelector;
class ZString;

// Options of ZArray::indexOfObjectInSortedRange, tested in this order.
inline constexpr uint32_t kZBinarySearchingFirstEqual = 0x100;
inline constexpr uint32_t kZBinarySearchingLastEqual = 0x200;
inline constexpr uint32_t kZBinarySearchingInsertionIndex = 0x400;

// Comparators and predicates are selectors: a comparator is performed with
// two objects and answers a signed order (negative: first before second,
// 0: equal, positive: first after second); a predicate is performed with one
// object and answers true (non-zero) or false.

class ZArray : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Factories: a new array with one reference for the caller, or null when
    // memory is short. Null elements in the input are skipped.
    static ZRef<ZArray> array();
    static ZRef<ZArray> arrayWithObject(MObject* object);
    // The elements of any array (read through its count and objectAtIndex);
    // a null array gives an empty one.
    static ZRef<ZArray> arrayWithArray(const ZArray* array);
    static ZRef<ZArray> arrayWithObjects(std::initializer_list<MObject*> objects);
    static ZRef<ZArray> arrayWithObjectPointers(std::span<MObject* const> objects);
    static ZRef<ZArray> arrayWithVector(std::span<const ZRef<ZObject>> objects);

    // Equal: the other is an array of the same count whose elements are
    // pairwise equal (each of ours asked with the other's element).
    bool isEqual(const ZObject* other) const override;
    // Only the first five elements count: their hashes exclusive-or'ed with
    // the number of them.
    uint64_t hash() const override;
    // "[" class name ":" the elements' descriptions separated by ", " "]".
    ZRef<ZString> description() const override;
    // A new immutable array, also when this one is immutable.
    ZRef<ZObject> copy() const override;
    // A new ZMutableArray.
    ZRef<ZObject> mutableCopy() const override;
    void* conformsTo(ZClassName name) override;

    // A new enumerator that walks the array by index.
    virtual ZRef<ZEnumerator> objectEnumerator();
    // The element retained, or null outside the array.
    virtual ZRef<ZObject> objectAtIndex(uint64_t index) const;
    // The element without a reference (for hot loops), or null outside.
    virtual ZObject* objectAtIndexUnretained(uint64_t index) const;
    // Null when empty.
    virtual ZRef<ZObject> firstObject() const;
    virtual ZRef<ZObject> lastObject() const;
    virtual uint64_t count() const;
    // The first index whose element isEqual the object, else ZNotFound.
    virtual uint64_t indexOfObject(const MObject* object) const;
    // The same within the range; ZNotFound for a range outside the array.
    virtual uint64_t indexOfObjectInRange(const MObject* object, ZRange range) const;
    virtual bool containsObject(const MObject* object) const;
    // The elements' descriptions with the separator between neighbours; a null
    // separator counts as empty.
    virtual ZRef<ZString> componentsJoinedByString(const ZString* separator) const;
    // Binary search of a range sorted by the comparator for the target; the
    // options pick the answer (kZBinarySearching*). ZNotFound when nothing
    // is found, for no option, a null comparator or a range outside the array.
    virtual uint64_t indexOfObjectInSortedRange(const MObject* target, ZRange range, uint32_t options,
                                                const ZSelector* comparator) const;
    // True for fewer than two elements or when no neighbour pair compares
    // above 0.
    virtual bool isSortedUsingComparator(const ZSelector* comparator) const;
    // False as soon as the predicate rejects an element (in index order).
    virtual bool allObjectsPass(const ZSelector* predicate) const;

    // Calls visit(ZObject*) with each element in index order, holding a
    // reference for the call. The count is read once beforehand, so elements
    // added meanwhile are not visited (an array added to itself is copied
    // once). Stops at the first call that fails and answers its result.
    template <typename Visit>
    ZResult forEachObject(Visit&& visit) const {
        uint64_t n = count();
        for (uint64_t i = 0; i < n; ++i) {
            ZRef<ZObject> element = objectAtIndex(i);
            if (!element)
                continue;
            ZResult r = visit(element.get());
            if (r.failed())
                return r;
        }
        return kZOK;
    }

    // Slots allocated for elements (exactly count for an immutable array).
    uint64_t capacity() const { return m_items.capacity(); }

protected:
    explicit ZArray(uint8_t policy = ZPtrVector::kZPtrVectorExact) : m_items(policy) {}
    // Releases every element.
    ~ZArray() override;

    // Append with a new reference each; kZErrFail when memory is short.
    ZResult appendRetained(ZObject* object);
    // Null entries are skipped.
    ZResult appendObjects(std::span<MObject* const> objects);
    ZObject* elementAt(uint64_t index) const { return static_cast<ZObject*>(m_items.at(index)); }
    // True when the range lies inside the array (overflow-safe).
    bool containsRange(ZRange range) const;

    ZPtrVector m_items;  // the elements, one reference each
};

class ZMutableArray : public ZArray {
    Z_DECLARE_CLASS();

public:
    // Factories as those of ZArray.
    static ZRef<ZMutableArray> array();
    static ZRef<ZMutableArray> arrayWithObject(MObject* object);
    static ZRef<ZMutableArray> arrayWithArray(const ZArray* array);
    static ZRef<ZMutableArray> arrayWithObjects(std::initializer_list<MObject*> objects);

    void* conformsTo(ZClassName name) override;
    // A new enumerator that follows the live array: it asks the count at each
    // step, so it sees elements added, removed or inserted while it runs.
    ZRef<ZEnumerator> objectEnumerator() override;

    // The mutations answer kZOK, kZErrInvalidArguments for a null object or
    // an index or range outside the array, or kZErrFail when memory is short;
    // a failed mutation changes nothing.
    virtual ZResult addObject(MObject* object);
    // Appends each element of the array, whose count is read once, so
    // appending an array to itself doubles it. A null array adds nothing.
    virtual ZResult addObjectsFromArray(const ZArray* array);
    // index may equal count.
    virtual ZResult insertObjectAtIndex(MObject* object, uint64_t index);
    virtual ZResult removeObjectAtIndex(uint64_t index);
    // Removes every element that isEqual the object.
    virtual void removeObject(const MObject* object);
    virtual void removeAllObjects();
    virtual ZResult removeFirstObject();
    virtual ZResult removeLastObject();
    virtual ZResult removeObjectsInRange(ZRange range);
    virtual ZResult replaceObjectAtIndex(uint64_t index, MObject* object);
    virtual ZResult exchangeObjectAtIndex(uint64_t i, uint64_t j);
    // Quicksort, not stable. The function is called with a null context.
    using SortFunction = int64_t (*)(ZObject* a, ZObject* b, void* context);
    virtual void sortUsingFunction(SortFunction function);
    virtual void sortUsingComparator(ZSelector* comparator);
    // Keeps the elements the predicate accepts; answers the new count. A null
    // predicate keeps everything.
    virtual uint64_t filterUsingPredicate(ZSelector* predicate);

protected:
    ZMutableArray() : ZArray(ZPtrVector::kZPtrVectorPowerOfTwo) {}
    ~ZMutableArray() override;

private:
    friend class ZMutableArrayEnumerator;
    // Removes the slots of the range and then releases their elements, so an
    // element's destructor never sees a half-changed array.
    void removeRangeUnchecked(uint64_t location, uint64_t length);
    void forgetEnumerator(ZMutableArrayEnumerator* enumerator);

    // The enumerators this array handed out that still exist and follow it
    // (not retained: each removes itself when destroyed). Inserting forgets
    // them all; they go on following the live array.
    std::vector<ZMutableArrayEnumerator*> m_enumerators;
};

// A cursor over any array by index: the array's count is asked at each step.
class ZArrayIterator {
public:
    explicit ZArrayIterator(ZArray* array) : m_array(array) {}
    // The next element retained, or null at the end.
    ZRef<ZObject> next();

private:
    uint64_t m_index = 0;
    ZRef<ZArray> m_array;
};

// The enumerator of an immutable array.
class ZArrayEnumerator : public ZObject, public ZEnumerator {
    Z_DECLARE_CLASS();

public:
    explicit ZArrayEnumerator(ZArray* array) : m_iterator(array) {}
    void* conformsTo(ZClassName name) override;
    ZRef<ZObject> nextObject() override;

protected:
    ~ZArrayEnumerator() override = default;

private:
    ZArrayIterator m_iterator;
};

// The enumerator of a mutable array; follows the live contents.
class ZMutableArrayEnumerator : public ZObject, public ZEnumerator {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override;
    ZRef<ZObject> nextObject() override;

protected:
    ~ZMutableArrayEnumerator() override;

private:
    friend class ZMutableArray;
    explicit ZMutableArrayEnumerator(ZMutableArray* array) : m_array(array) {}

    uint64_t m_index = 0;
    ZRef<ZMutableArray> m_array;
    bool m_followsLiveArray = true;  // listed with the array when made
};
