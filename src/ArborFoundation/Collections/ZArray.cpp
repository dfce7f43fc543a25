#include "ArborFoundation/Collections/ZArray.h"

#include <algorithm>
#include <utility>

#include "ArborFoundation/Core/ZMem.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZArray);
Z_DEFINE_CLASS_NAME(ZMutableArray);
Z_DEFINE_CLASS_NAME(ZArrayEnumerator);
Z_DEFINE_CLASS_NAME(ZMutableArrayEnumerator);

namespace {

ZObject* objectOf(const MObject* p) { return p ? const_cast<MObject*>(p)->object() : nullptr; }

// A comparator's order of a and b.
int64_t compareWith(const ZSelector* comparator, ZObject* a, ZObject* b) { return comparator->perform(a, b); }

}  // namespace

// ZArray

ZRef<ZArray> ZArray::array() { return ZRef<ZArray>(new ZArray()); }

ZRef<ZArray> ZArray::arrayWithObject(MObject* object) { return arrayWithObjects({object}); }

ZRef<ZArray> ZArray::arrayWithArray(const ZArray* array) {
    ZRef<ZArray> result(new ZArray());
    if (!array)
        return result;
    ZResult r = array->forEachObject([&result](ZObject* element) { return result->appendRetained(element); });
    return r.ok() ? result : nullptr;
}

ZRef<ZArray> ZArray::arrayWithObjects(std::initializer_list<MObject*> objects) {
    return arrayWithObjectPointers(std::span<MObject* const>(objects.begin(), objects.size()));
}

ZRef<ZArray> ZArray::arrayWithObjectPointers(std::span<MObject* const> objects) {
    ZRef<ZArray> result(new ZArray());
    if (result->appendObjects(objects).failed())
        return nullptr;
    return result;
}

ZRef<ZArray> ZArray::arrayWithVector(std::span<const ZRef<ZObject>> objects) {
    ZRef<ZArray> result(new ZArray());
    // One block for every element: appending one at a time would reallocate
    // the exact-size block for each, quadratic for long arrays.
    uint64_t count = 0;
    for (const ZRef<ZObject>& object : objects)
        count += object ? 1 : 0;
    if (result->m_items.resize(count).failed())
        return nullptr;
    uint64_t index = 0;
    for (const ZRef<ZObject>& object : objects) {
        if (!object)
            continue;
        object->retain();
        result->m_items.setAt(index++, object.get());
    }
    return result;
}

ZArray::~ZArray() {
    for (uint64_t i = 0; i < m_items.count(); ++i)
        elementAt(i)->release();
}

ZResult ZArray::appendObjects(std::span<MObject* const> objects) {
    for (MObject* p : objects) {
        ZObject* object = objectOf(p);
        if (!object)
            continue;
        ZResult r = appendRetained(object);
        if (r.failed())
            return r;
    }
    return kZOK;
}

ZResult ZArray::appendRetained(ZObject* object) {
    ZResult r = m_items.append(object);
    if (r.ok())
        object->retain();
    return r;
}

bool ZArray::containsRange(ZRange range) const {
    uint64_t n = m_items.count();
    return range.location <= n && range.length <= n - range.location;
}

bool ZArray::isEqual(const ZObject* other) const {
    ZArray* array = ZConformsTo<ZArray>(const_cast<ZObject*>(other));
    if (!array)
        return false;
    // Decoded messages share subtrees; comparing one with itself must not
    // walk every path through them.
    if (array == this)
        return true;
    uint64_t n = count();
    if (array->count() != n)
        return false;
    for (uint64_t i = 0; i < n; ++i) {
        ZRef<ZObject> theirs = array->objectAtIndex(i);
        if (!objectAtIndexUnretained(i)->isEqual(theirs.get()))
            return false;
    }
    return true;
}

uint64_t ZArray::hash() const {
    uint64_t n = std::min<uint64_t>(5, count());
    uint64_t h = 0;
    for (uint64_t i = 0; i < n; ++i)
        h ^= objectAtIndexUnretained(i)->hash();
    return n ^ h;
}

ZRef<ZString> ZArray::description() const {
    ZRef<ZMutableString> text = ZMutableString::string();
    if (!text)
        return nullptr;
    text->appendCString("[", kZStringEncodingUTF8);
    text->appendCString(className(), kZStringEncodingUTF8);
    text->appendCString(":", kZStringEncodingUTF8);
    uint64_t n = count();
    for (uint64_t i = 0; i < n; ++i) {
        if (i > 0)
            text->appendCString(", ", kZStringEncodingUTF8);
        text->appendString(objectAtIndexUnretained(i)->description().get());
    }
    text->appendCString("]", kZStringEncodingUTF8);
    return text;
}

ZRef<ZObject> ZArray::copy() const { return ZArray::arrayWithArray(this); }

ZRef<ZObject> ZArray::mutableCopy() const { return ZMutableArray::arrayWithArray(this); }

void* ZArray::conformsTo(ZClassName name) { return ZConformsToChain<ZArray, ZObject>(this, name); }

ZRef<ZEnumerator> ZArray::objectEnumerator() { return ZRef<ZEnumerator>(new ZArrayEnumerator(this)); }

ZRef<ZObject> ZArray::objectAtIndex(uint64_t index) const { return ZRef<ZObject>(objectAtIndexUnretained(index)); }

ZObject* ZArray::objectAtIndexUnretained(uint64_t index) const {
    return index < m_items.count() ? elementAt(index) : nullptr;
}

ZRef<ZObject> ZArray::firstObject() const { return objectAtIndex(0); }

ZRef<ZObject> ZArray::lastObject() const {
    uint64_t n = count();
    return n ? objectAtIndex(n - 1) : nullptr;
}

uint64_t ZArray::count() const { return m_items.count(); }

uint64_t ZArray::indexOfObject(const MObject* object) const {
    return indexOfObjectInRange(object, ZMakeRange(0, count()));
}

uint64_t ZArray::indexOfObjectInRange(const MObject* object, ZRange range) const {
    if (!containsRange(range))
        return ZNotFound;
    ZObject* wanted = objectOf(object);
    for (uint64_t i = range.location; i < range.location + range.length; ++i) {
        if (elementAt(i)->isEqual(wanted))
            return i;
    }
    return ZNotFound;
}

bool ZArray::containsObject(const MObject* object) const { return indexOfObject(object) != ZNotFound; }

ZRef<ZString> ZArray::componentsJoinedByString(const ZString* separator) const {
    ZRef<ZMutableString> text = ZMutableString::string();
    if (!text)
        return nullptr;
    uint64_t n = count();
    for (uint64_t i = 0; i < n; ++i) {
        if (i > 0)
            text->appendString(separator);
        text->appendString(objectAtIndexUnretained(i)->description().get());
    }
    return text;
}

uint64_t ZArray::indexOfObjectInSortedRange(const MObject* target, ZRange range, uint32_t options,
                                            const ZSelector* comparator) const {
    // Ranges beyond INT64_MAX cannot be searched with signed bounds; no array
    // is that long anyway.
    if (!comparator || !containsRange(range) || range.location + range.length > uint64_t(INT64_MAX))
        return ZNotFound;
    ZObject* wanted = objectOf(target);

    // The binary search step shared by every mode.
    int64_t lo = int64_t(range.location);
    int64_t hi = int64_t(range.location + range.length) - 1;
    int64_t found = -1;
    while (hi >= lo) {
        int64_t mid = lo + (hi - lo) / 2;
        int64_t order = compareWith(comparator, elementAt(uint64_t(mid)), wanted);
        if (order < 0) {
            lo = mid + 1;
        } else if (order > 0) {
            hi = mid - 1;
        } else {
            found = mid;
            break;
        }
    }

    if (options & kZBinarySearchingFirstEqual) {
        if (found < 0)
            return ZNotFound;
        uint64_t k = uint64_t(found);
        uint64_t lowest = k;
        // Every index down to the range's start is asked, not only the run
        // next to k.
        for (uint64_t i = k; i-- > range.location;) {
            if (compareWith(comparator, elementAt(k), elementAt(i)) == 0)
                lowest = i;
        }
        return lowest;
    }
    if (options & kZBinarySearchingLastEqual) {
        if (found < 0)
            return ZNotFound;
        uint64_t k = uint64_t(found);
        uint64_t highest = k;
        for (uint64_t i = k + 1; i < range.location + range.length; ++i) {
            if (compareWith(comparator, elementAt(k), elementAt(i)) == 0)
                highest = i;
        }
        return highest;
    }
    if (options & kZBinarySearchingInsertionIndex) {
        // After the equal element the search landed on, or where the target
        // keeps the order (hi + 1, which is the range's location when empty).
        return uint64_t((found >= 0 ? found : hi) + 1);
    }
    return ZNotFound;
}

bool ZArray::isSortedUsingComparator(const ZSelector* comparator) const {
    uint64_t n = count();
    if (n < 2 || !comparator)
        return true;
    for (uint64_t i = 0; i + 1 < n; ++i) {
        if (compareWith(comparator, objectAtIndexUnretained(i), objectAtIndexUnretained(i + 1)) > 0)
            return false;
    }
    return true;
}

bool ZArray::allObjectsPass(const ZSelector* predicate) const {
    if (!predicate)
        return true;
    uint64_t n = count();
    for (uint64_t i = 0; i < n; ++i) {
        if (predicate->perform(objectAtIndexUnretained(i)) == 0)
            return false;
    }
    return true;
}

// ZMutableArray

ZRef<ZMutableArray> ZMutableArray::array() { return ZRef<ZMutableArray>(new ZMutableArray()); }

ZRef<ZMutableArray> ZMutableArray::arrayWithObject(MObject* object) { return arrayWithObjects({object}); }

ZRef<ZMutableArray> ZMutableArray::arrayWithArray(const ZArray* array) {
    ZRef<ZMutableArray> result(new ZMutableArray());
    if (array && result->addObjectsFromArray(array).failed())
        return nullptr;
    return result;
}

ZRef<ZMutableArray> ZMutableArray::arrayWithObjects(std::initializer_list<MObject*> objects) {
    ZRef<ZMutableArray> result(new ZMutableArray());
    if (result->appendObjects(std::span<MObject* const>(objects.begin(), objects.size())).failed())
        return nullptr;
    return result;
}

ZMutableArray::~ZMutableArray() {
    // Every listed enumerator holds a reference to this array, so none can be
    // left here; the list is emptied for form.
    m_enumerators.clear();
}

void* ZMutableArray::conformsTo(ZClassName name) { return ZConformsToChain<ZMutableArray, ZArray>(this, name); }

ZRef<ZEnumerator> ZMutableArray::objectEnumerator() {
    ZRef<ZMutableArrayEnumerator> enumerator(new ZMutableArrayEnumerator(this));
    m_enumerators.push_back(enumerator.get());
    return enumerator;
}

void ZMutableArray::forgetEnumerator(ZMutableArrayEnumerator* enumerator) {
    auto it = std::find(m_enumerators.begin(), m_enumerators.end(), enumerator);
    if (it != m_enumerators.end())
        m_enumerators.erase(it);
}

ZResult ZMutableArray::addObject(MObject* object) {
    ZObject* element = objectOf(object);
    if (!element)
        return kZErrInvalidArguments;
    return appendRetained(element);
}

ZResult ZMutableArray::addObjectsFromArray(const ZArray* array) {
    // forEachObject reads the count once, so appending an array to itself
    // stops after one copy.
    return array ? array->forEachObject([this](ZObject* element) { return addObject(element); }) : ZResult(kZOK);
}

ZResult ZMutableArray::insertObjectAtIndex(MObject* object, uint64_t index) {
    ZObject* element = objectOf(object);
    if (!element || index > m_items.count())
        return kZErrInvalidArguments;
    // Enumerators are forgotten, not redirected: they keep following the live
    // contents.
    m_enumerators.clear();
    ZResult r = m_items.insertAt(index, element);
    if (r.ok())
        element->retain();
    return r;
}

void ZMutableArray::removeRangeUnchecked(uint64_t location, uint64_t length) {
    if (length == 0)
        return;
    if (length == 1) {
        ZObject* element = elementAt(location);
        (void)m_items.removeRange(location, 1);  // the caller checked the range
        element->release();
        return;
    }
    // Keep the removed elements aside until the slots are gone.
    auto** removed = static_cast<ZObject**>(ZMemAlloc(static_cast<size_t>(length) * sizeof(ZObject*)));
    if (!removed) {
        // Short of memory: release in place first, then close the gap.
        for (uint64_t i = 0; i < length; ++i)
            elementAt(location + i)->release();
        (void)m_items.removeRange(location, length);  // the caller checked the range
        return;
    }
    for (uint64_t i = 0; i < length; ++i)
        removed[i] = elementAt(location + i);
    (void)m_items.removeRange(location, length);  // the caller checked the range
    for (uint64_t i = 0; i < length; ++i)
        removed[i]->release();
    ZMemFree(removed);
}

ZResult ZMutableArray::removeObjectAtIndex(uint64_t index) {
    if (index >= m_items.count())
        return kZErrInvalidArguments;
    removeRangeUnchecked(index, 1);
    return kZOK;
}

void ZMutableArray::removeObject(const MObject* object) {
    // Hold the object: it may be one of our own elements, and removing its
    // last slot must not free it while later elements are compared with it.
    ZRef<ZObject> wanted(objectOf(object));
    uint64_t i = 0;
    while (i < count()) {
        if (elementAt(i)->isEqual(wanted.get()))
            (void)removeObjectAtIndex(i);  // i is inside the array
        else
            ++i;
    }
}

void ZMutableArray::removeAllObjects() { removeRangeUnchecked(0, m_items.count()); }

ZResult ZMutableArray::removeFirstObject() { return removeObjectAtIndex(0); }

ZResult ZMutableArray::removeLastObject() {
    uint64_t n = m_items.count();
    return n ? removeObjectAtIndex(n - 1) : ZResult(kZErrInvalidArguments);
}

ZResult ZMutableArray::removeObjectsInRange(ZRange range) {
    if (!containsRange(range))
        return kZErrInvalidArguments;
    removeRangeUnchecked(range.location, range.length);
    return kZOK;
}

ZResult ZMutableArray::replaceObjectAtIndex(uint64_t index, MObject* object) {
    ZObject* element = objectOf(object);
    if (!element || index >= m_items.count())
        return kZErrInvalidArguments;
    // Retain first (the new object may be the old one); store before the old
    // element's release can run its destructor.
    element->retain();
    ZObject* old = elementAt(index);
    m_items.setAt(index, element);
    old->release();
    return kZOK;
}

ZResult ZMutableArray::exchangeObjectAtIndex(uint64_t i, uint64_t j) {
    uint64_t n = m_items.count();
    if (i >= n || j >= n)
        return kZErrInvalidArguments;
    void* a = m_items.at(i);
    m_items.setAt(i, m_items.at(j));
    m_items.setAt(j, a);
    return kZOK;
}

namespace {

// Quicksort of the slots lo..hi (inclusive) with a middle pivot. The scans
// are bounded by the range, so a comparator that is not a consistent order
// leaves the elements in some order but never reads outside the array or
// loops; with a consistent one the bounds are never reached. The smaller side
// recurses and the larger one loops, so the depth stays logarithmic.
template <typename Compare>
void quicksort(void** items, int64_t lo, int64_t hi, const Compare& compare) {
    while (lo < hi) {
        ZObject* pivot = static_cast<ZObject*>(items[lo + (hi - lo) / 2]);
        int64_t i = lo;
        int64_t j = hi;
        do {
            while (i < hi && compare(static_cast<ZObject*>(items[i]), pivot) < 0)
                ++i;
            while (j > lo && compare(static_cast<ZObject*>(items[j]), pivot) > 0)
                --j;
            if (i <= j) {
                std::swap(items[i], items[j]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (j - lo < hi - i) {
            if (lo < j)
                quicksort(items, lo, j, compare);
            lo = i;
        } else {
            if (i < hi)
                quicksort(items, i, hi, compare);
            hi = j;
        }
    }
}

}  // namespace

void ZMutableArray::sortUsingFunction(SortFunction function) {
    uint64_t n = m_items.count();
    if (!function || n < 2)
        return;
    quicksort(m_items.items(), 0, int64_t(n - 1),
              [function](ZObject* a, ZObject* b) { return function(a, b, nullptr); });
}

void ZMutableArray::sortUsingComparator(ZSelector* comparator) {
    uint64_t n = m_items.count();
    if (!comparator || n < 2)
        return;
    ZRef<ZSelector> held(comparator);
    quicksort(m_items.items(), 0, int64_t(n - 1),
              [&held](ZObject* a, ZObject* b) { return compareWith(held.get(), a, b); });
}

uint64_t ZMutableArray::filterUsingPredicate(ZSelector* predicate) {
    if (count() == 0 || !predicate)
        return count();
    uint64_t i = 0;
    while (i < count()) {
        ZRef<ZObject> element = objectAtIndex(i);
        if (predicate->perform(element.get()) != 0)
            ++i;
        else
            (void)removeObjectAtIndex(i);  // i is inside the array
    }
    return i;
}

// Iterators and enumerators

ZRef<ZObject> ZArrayIterator::next() {
    if (!m_array || m_index >= m_array->count())
        return nullptr;
    return m_array->objectAtIndex(m_index++);
}

void* ZArrayEnumerator::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZArrayEnumerator*>(this);
    if (name == ZEnumerator::kClassName)
        return static_cast<ZEnumerator*>(this);
    return ZObject::conformsTo(name);
}

ZRef<ZObject> ZArrayEnumerator::nextObject() { return m_iterator.next(); }

ZMutableArrayEnumerator::~ZMutableArrayEnumerator() {
    if (m_followsLiveArray && m_array)
        m_array->forgetEnumerator(this);
}

void* ZMutableArrayEnumerator::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZMutableArrayEnumerator*>(this);
    if (name == ZEnumerator::kClassName)
        return static_cast<ZEnumerator*>(this);
    return ZObject::conformsTo(name);
}

ZRef<ZObject> ZMutableArrayEnumerator::nextObject() {
    if (!m_array || m_index >= m_array->count())
        return nullptr;
    return m_array->objectAtIndex(m_index++);
}
