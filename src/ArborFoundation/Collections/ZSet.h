// ZSet and ZMutableSet: unordered collections of distinct objects (distinct by
// hash and isEqual), held in a ZHashTable. The iteration order of
// enumerators, allObjects, description, hash, isEqual and copies is the
// table's order (see ZHashTable.h).
//
// ZSet is filled by its factory and never changes; ZMutableSet adds the
// changing operations. Null members are never stored: the factories stop at
// the first null, addObject refuses it, and lookups of null find nothing.
//
// Threads: no locks. An unchanging set may be read by several threads; a
// mutable one belongs to one thread at a time. Changing a set while an
// enumerator walks it is not allowed.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "ArborFoundation/Collections/ZEnumerator.h"
#include "ArborFoundation/Collections/ZHashTable.h"
#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZArray;
class ZMutableArray;
class ZString;

class ZSet : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Factories: a new set with one reference for the caller, or null when
    // memory is short. Adding an object equal to a member replaces it.
    static ZRef<ZSet> set();
    // Empty for a null object.
    static ZRef<ZSet> setWithObject(MObject* object);
    // The objects up to the first null one.
    static ZRef<ZSet> setWithObjects(std::initializer_list<MObject*> objects);
    // The vector's objects; null entries are skipped.
    static ZRef<ZSet> setWithVector(std::span<const ZRef<ZObject>> objects);
    // other's members in its iteration order; null gives an empty set.
    static ZRef<ZSet> setWithSet(const ZSet* other);

    // Equal: other is a set of the same count holding, for each member of
    // ours, a member that our member isEqual.
    bool isEqual(const ZObject* other) const override;
    // The XOR of the hashes of the first ten members in iteration order.
    uint64_t hash() const override;
    // "{ClassName: " then each member's description followed by " ", then "}".
    ZRef<ZString> description() const override;
    // A new ZSet with the same members.
    ZRef<ZObject> copy() const override;
    // A new ZMutableSet with the same members.
    ZRef<ZObject> mutableCopy() const override;
    void* conformsTo(ZClassName name) override;

    // A new array of the members in iteration order.
    virtual ZRef<ZMutableArray> allObjects() const;
    virtual uint64_t count() const;
    virtual ZRef<ZEnumerator> objectEnumerator() const;
    // The stored member equal to object, retained, or null.
    virtual ZRef<ZObject> member(const MObject* object) const;
    virtual bool containsObject(const MObject* object) const;

    // The table, for code that walks members without enumerator objects.
    const ZHashTable& table() const { return m_table; }

protected:
    ZSet() = default;
    ~ZSet() override;

    // Fillers used by the factories of both classes; false when memory is
    // short.
    bool fillWithObjects(std::initializer_list<MObject*> objects);
    bool fillWithVector(std::span<const ZRef<ZObject>> objects);
    bool fillWithSet(const ZSet* other);

    ZHashTable m_table;
};

class ZMutableSet : public ZSet {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZMutableSet> set();
    static ZRef<ZMutableSet> setWithObject(MObject* object);
    static ZRef<ZMutableSet> setWithObjects(std::initializer_list<MObject*> objects);
    static ZRef<ZMutableSet> setWithSet(const ZSet* other);

    void* conformsTo(ZClassName name) override;

    // Adds the object; one equal to a member replaces that member (count
    // stays). kZOK, kZErrInvalidArguments for null, kZErrFail when memory is
    // short.
    ZResult addObject(MObject* object);
    // Removes the member equal to object; nothing when there is none.
    void removeObject(const MObject* object);
    // count 0 and 8 empty buckets.
    void removeAllObjects();
    // Adds every member of other; null adds nothing.
    ZResult unionSet(const ZSet* other);
    // Adds every element of the array in index order; null adds nothing.
    ZResult addObjectsFromArray(const ZArray* array);

protected:
    ZMutableSet() = default;
    ~ZMutableSet() override;
};

// The enumerator of a set's members.
class ZSetEnumerator : public ZObject, public ZEnumerator {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override;
    ZRef<ZObject> nextObject() override;

protected:
    ~ZSetEnumerator() override;

private:
    friend class ZSet;
    explicit ZSetEnumerator(const ZSet* set) : m_set(set), m_cursor(&set->table()) {}

    ZRef<const ZSet> m_set;  // keeps the table walked alive
    ZHashCursor m_cursor;
};
