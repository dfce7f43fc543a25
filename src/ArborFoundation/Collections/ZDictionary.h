// ZDictionary and ZMutableDictionary: maps from key objects to value objects,
// the common record type of the system (messages, settings, reports), read
// through typed getters. Keys are compared by hash and isEqual, so string and
// number keys work by value. Both rest on ZHashTable; the iteration order of
// enumerators, allKeys, allValues, description, hash, isEqual and copies is
// the table's order (see ZHashTable.h), not sorted.
//
// ZDictionary is filled by its factory and never changes; ZMutableDictionary
// adds the changing operations. Null keys and values are never stored: the
// factories skip or stop at them, setObjectForKey refuses them, and lookups of
// a null key find nothing.
//
// Threads: no locks. A dictionary may be read by several threads once built;
// a mutable one belongs to one thread at a time. Changing a dictionary while
// an enumerator or iterator walks it is not allowed.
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
class ZNumber;
class ZString;

class ZDictionary : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Factories: a new dictionary with one reference for the caller, or null
    // when memory is short. Every pair goes through the table's insertion, so
    // a later pair with an equal key replaces the earlier value.
    static ZRef<ZDictionary> dictionary();
    // Empty when the object or the key is null.
    static ZRef<ZDictionary> dictionaryWithObjectForKey(MObject* object, MObject* key);
    // Pairs given as object, key, object, key, ...; ends at the first null
    // object or key (or an object without a key).
    static ZRef<ZDictionary> dictionaryWithNullTerminatedPairs(std::initializer_list<MObject*> objectsAndKeys);
    // Values and keys from two arrays; the keys array's count rules, and a key
    // without a value (shorter objects array) or a null array ends the list.
    static ZRef<ZDictionary> dictionaryWithObjectsForKeys(const ZArray* objects, const ZArray* keys);
    // The same from two parallel vectors of references (the property-list
    // reader's form); null entries are skipped.
    static ZRef<ZDictionary> dictionaryWithObjectsForKeys(std::span<const ZRef<ZObject>> objects,
                                                          std::span<const ZRef<ZObject>> keys);
    // Every entry of other in other's iteration order; null gives an empty one.
    static ZRef<ZDictionary> dictionaryWithDictionary(const ZDictionary* other);

    // Equal: other is a dictionary with the same count in which every key of
    // ours finds a value equal to ours (asked of our value).
    bool isEqual(const ZObject* other) const override;
    // count XOR the XOR of (key hash XOR value hash) over the first five
    // entries in iteration order.
    uint64_t hash() const override;
    // "{ClassName:\n", then "  key: value" per entry separated by ", \n",
    // then "}\n".
    ZRef<ZString> description() const override;
    // A new ZDictionary with the same entries.
    ZRef<ZObject> copy() const override;
    // A new ZMutableDictionary with the same entries.
    ZRef<ZObject> mutableCopy() const override;
    void* conformsTo(ZClassName name) override;

    // New arrays of the keys or the values in iteration order.
    virtual ZRef<ZMutableArray> allKeys() const;
    virtual ZRef<ZMutableArray> allValues() const;
    virtual uint64_t count() const;
    // New enumerators over the keys or the values.
    virtual ZRef<ZEnumerator> keyEnumerator() const;
    virtual ZRef<ZEnumerator> objectEnumerator() const;
    // The value, retained, or null.
    virtual ZRef<ZObject> objectForKey(const MObject* key) const;
    // The value read as a ZNumber; false or 0 when the key is missing or the
    // value is not a number (a string "1" included).
    virtual bool boolForKey(const MObject* key) const;
    virtual int32_t intForKey(const MObject* key) const;
    virtual int64_t integerForKey(const MObject* key) const;
    virtual int64_t longLongForKey(const MObject* key) const;
    // The value when it is a string, else null.
    virtual ZRef<ZString> stringForKey(const MObject* key) const;

    // The value when it conforms to T, else null.
    template <typename T>
    ZRef<T> objectForKeyOfClass(const MObject* key) const {
        ZRef<ZObject> value = objectForKey(key);
        return ZRef<T>(ZConformsTo<T>(value.get()));
    }
    ZRef<ZArray> arrayForKey(const MObject* key) const;
    ZRef<ZNumber> numberForKey(const MObject* key) const;
    ZRef<ZDictionary> dictionaryForKey(const MObject* key) const;

    // The table, for code that walks entries without enumerator objects.
    const ZHashTable& table() const { return m_table; }

protected:
    ZDictionary() = default;
    ~ZDictionary() override;

    // Fillers used by the factories of both classes; false when memory is
    // short.
    bool fillWithPairs(std::initializer_list<MObject*> objectsAndKeys);
    bool fillWithArrays(const ZArray* objects, const ZArray* keys);
    bool fillWithVectors(std::span<const ZRef<ZObject>> objects, std::span<const ZRef<ZObject>> keys);
    bool fillWithDictionary(const ZDictionary* other);

    ZHashTable m_table;
};

class ZMutableDictionary : public ZDictionary {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZMutableDictionary> dictionary();
    static ZRef<ZMutableDictionary> dictionaryWithObjectForKey(MObject* object, MObject* key);
    // Pairs given as object, key, object, key, ...; ends at the first null
    // object or key.
    static ZRef<ZMutableDictionary> dictionaryWithObjectsAndKeys(std::initializer_list<MObject*> objectsAndKeys);
    static ZRef<ZMutableDictionary> dictionaryWithDictionary(const ZDictionary* other);

    void* conformsTo(ZClassName name) override;

    // Stores the object under the key; an equal key already present keeps its
    // key object and takes the new value. kZOK, kZErrInvalidArguments for a
    // null object or key (nothing changes), kZErrFail when memory is short.
    ZResult setObjectForKey(MObject* object, MObject* key);
    // A null object removes the key.
    ZResult setOrRemoveObjectForKey(MObject* object, MObject* key);
    // The shared true or false number.
    ZResult setBoolForKey(bool flag, MObject* key);
    // ZNumber::numberWithInteger of the value.
    ZResult setIntegerForKey(int64_t value, MObject* key);
    void removeObjectForKey(const MObject* key);
    // count 0 and 8 empty buckets; later insertions grow from 8 again.
    void removeAllObjects();
    // Every entry of other in other's iteration order; equal keys take other's
    // values. kZOK, or kZErrFail when memory ran short part way.
    ZResult addEntriesFromDictionary(const ZDictionary* other);

protected:
    ZMutableDictionary() = default;
    ~ZMutableDictionary() override;
};

// A cursor over the keys or the values of a dictionary, by value. It keeps the
// dictionary alive but not the entry it stands on.
class ZDictionaryIterator {
public:
    // keys: walk the keys (true) or the values (false).
    ZDictionaryIterator(const ZDictionary* dictionary, bool keys);
    // The next key or value, retained, or null at the end.
    ZRef<ZObject> next();
    // The next key, retained, with its value in value; null (and value
    // cleared) at the end.
    ZRef<ZObject> nextPair(ZRef<ZObject>& value);

private:
    ZRef<const ZDictionary> m_dictionary;
    bool m_keys;
    ZHashCursor m_cursor;
};

// The enumerator of a dictionary's keys or values.
class ZDictionaryEnumerator : public ZObject, public ZEnumerator {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override;
    ZRef<ZObject> nextObject() override;

protected:
    ~ZDictionaryEnumerator() override;

private:
    friend class ZDictionary;
    ZDictionaryEnumerator(const ZDictionary* dictionary, bool keys) : m_iterator(dictionary, keys) {}

    ZDictionaryIterator m_iterator;
};
