#include "ArborFoundation/Collections/ZDictionary.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

Z_DEFINE_CLASS_NAME(ZDictionary);
Z_DEFINE_CLASS_NAME(ZMutableDictionary);
Z_DEFINE_CLASS_NAME(ZDictionaryEnumerator);

// ---- ZDictionary ------------------------------------------------------------

ZDictionary::~ZDictionary() = default;

bool ZDictionary::fillWithPairs(std::initializer_list<MObject*> objectsAndKeys) {
    const MObject* const* item = objectsAndKeys.begin();
    for (size_t left = objectsAndKeys.size(); left >= 2; left -= 2, item += 2) {
        MObject* object = const_cast<MObject*>(item[0]);
        MObject* key = const_cast<MObject*>(item[1]);
        if (!object || !key)
            break;
        if (m_table.set(key, object).failed())
            return false;
    }
    return true;
}

bool ZDictionary::fillWithArrays(const ZArray* objects, const ZArray* keys) {
    if (!objects || !keys)
        return true;
    uint64_t n = keys->count();
    for (uint64_t i = 0; i < n; ++i) {
        ZObject* key = keys->objectAtIndexUnretained(i);
        ZObject* object = objects->objectAtIndexUnretained(i);
        if (!key || !object)
            break;
        if (m_table.set(key, object).failed())
            return false;
    }
    return true;
}

bool ZDictionary::fillWithVectors(std::span<const ZRef<ZObject>> objects, std::span<const ZRef<ZObject>> keys) {
    for (size_t i = 0; i < keys.size() && i < objects.size(); ++i) {
        if (!keys[i] || !objects[i])
            continue;
        if (m_table.set(keys[i].get(), objects[i].get()).failed())
            return false;
    }
    return true;
}

bool ZDictionary::fillWithDictionary(const ZDictionary* other) {
    return !other || m_table.addEntries(other->m_table).ok();
}

ZRef<ZDictionary> ZDictionary::dictionary() {
    ZRef<ZDictionary> d(new ZDictionary);
    return d->m_table.hasBuckets() ? d : nullptr;
}

ZRef<ZDictionary> ZDictionary::dictionaryWithObjectForKey(MObject* object, MObject* key) {
    return dictionaryWithNullTerminatedPairs({object, key});
}

ZRef<ZDictionary> ZDictionary::dictionaryWithNullTerminatedPairs(std::initializer_list<MObject*> objectsAndKeys) {
    ZRef<ZDictionary> d(new ZDictionary);
    if (!d->m_table.hasBuckets() || !d->fillWithPairs(objectsAndKeys))
        return nullptr;
    return d;
}

ZRef<ZDictionary> ZDictionary::dictionaryWithObjectsForKeys(const ZArray* objects, const ZArray* keys) {
    ZRef<ZDictionary> d(new ZDictionary);
    if (!d->m_table.hasBuckets() || !d->fillWithArrays(objects, keys))
        return nullptr;
    return d;
}

ZRef<ZDictionary> ZDictionary::dictionaryWithObjectsForKeys(std::span<const ZRef<ZObject>> objects,
                                                            std::span<const ZRef<ZObject>> keys) {
    ZRef<ZDictionary> d(new ZDictionary);
    if (!d->m_table.hasBuckets() || !d->fillWithVectors(objects, keys))
        return nullptr;
    return d;
}

ZRef<ZDictionary> ZDictionary::dictionaryWithDictionary(const ZDictionary* other) {
    ZRef<ZDictionary> d(new ZDictionary);
    if (!d->m_table.hasBuckets() || !d->fillWithDictionary(other))
        return nullptr;
    return d;
}

void* ZDictionary::conformsTo(ZClassName name) { return ZConformsToChain<ZDictionary, ZObject>(this, name); }

bool ZDictionary::isEqual(const ZObject* other) const {
    return ZHashCollectionsEqual(*this, other, [](const ZDictionary& that, const ZHashNode& node) {
        ZRef<ZObject> theirs = that.objectForKey(node.key.get());
        return theirs && node.value->isEqual(theirs.get());
    });
}

uint64_t ZDictionary::hash() const { return m_table.count() ^ m_table.hashOfFirstEntries(5); }

ZRef<ZString> ZDictionary::description() const {
    ZRef<ZMutableString> text = ZMutableString::string();
    if (!text)
        return nullptr;
    text->appendCString("{", kZStringEncodingUTF8);
    text->appendCString(className(), kZStringEncodingUTF8);
    text->appendCString(":\n", kZStringEncodingUTF8);
    ZHashCursor cursor(&m_table);
    bool first = true;
    while (ZHashNode* node = cursor.next()) {
        if (!first)
            text->appendCString(", \n", kZStringEncodingUTF8);
        first = false;
        text->appendCString("  ", kZStringEncodingUTF8);
        ZAppendEntryDescription(*text, node->key.get());
        text->appendCString(": ", kZStringEncodingUTF8);
        ZAppendEntryDescription(*text, node->value.get());
    }
    text->appendCString("}\n", kZStringEncodingUTF8);
    return text;
}

ZRef<ZObject> ZDictionary::copy() const { return dictionaryWithDictionary(this); }

ZRef<ZObject> ZDictionary::mutableCopy() const { return ZMutableDictionary::dictionaryWithDictionary(this); }

ZRef<ZMutableArray> ZDictionary::allKeys() const { return m_table.keysArray(); }

ZRef<ZMutableArray> ZDictionary::allValues() const { return m_table.valuesArray(); }

uint64_t ZDictionary::count() const { return m_table.count(); }

ZRef<ZEnumerator> ZDictionary::keyEnumerator() const {
    return ZRef<ZEnumerator>(new ZDictionaryEnumerator(this, /*keys=*/true));
}

ZRef<ZEnumerator> ZDictionary::objectEnumerator() const {
    return ZRef<ZEnumerator>(new ZDictionaryEnumerator(this, /*keys=*/false));
}

ZRef<ZObject> ZDictionary::objectForKey(const MObject* key) const {
    ZHashNode* node = m_table.find(key);
    return node ? node->value : nullptr;
}

bool ZDictionary::boolForKey(const MObject* key) const {
    ZRef<ZNumber> number = numberForKey(key);
    return number ? number->boolValue() : false;
}

int32_t ZDictionary::intForKey(const MObject* key) const {
    ZRef<ZNumber> number = numberForKey(key);
    return number ? number->intValue() : 0;
}

int64_t ZDictionary::integerForKey(const MObject* key) const {
    ZRef<ZNumber> number = numberForKey(key);
    return number ? number->integerValue() : 0;
}

int64_t ZDictionary::longLongForKey(const MObject* key) const {
    ZRef<ZNumber> number = numberForKey(key);
    return number ? number->longLongValue() : 0;
}

ZRef<ZString> ZDictionary::stringForKey(const MObject* key) const { return objectForKeyOfClass<ZString>(key); }

ZRef<ZArray> ZDictionary::arrayForKey(const MObject* key) const { return objectForKeyOfClass<ZArray>(key); }

ZRef<ZNumber> ZDictionary::numberForKey(const MObject* key) const { return objectForKeyOfClass<ZNumber>(key); }

ZRef<ZDictionary> ZDictionary::dictionaryForKey(const MObject* key) const {
    return objectForKeyOfClass<ZDictionary>(key);
}

// ---- ZMutableDictionary -----------------------------------------------------

ZMutableDictionary::~ZMutableDictionary() = default;

ZRef<ZMutableDictionary> ZMutableDictionary::dictionary() {
    ZRef<ZMutableDictionary> d(new ZMutableDictionary);
    return d->m_table.hasBuckets() ? d : nullptr;
}

ZRef<ZMutableDictionary> ZMutableDictionary::dictionaryWithObjectForKey(MObject* object, MObject* key) {
    return dictionaryWithObjectsAndKeys({object, key});
}

ZRef<ZMutableDictionary> ZMutableDictionary::dictionaryWithObjectsAndKeys(
    std::initializer_list<MObject*> objectsAndKeys) {
    ZRef<ZMutableDictionary> d(new ZMutableDictionary);
    if (!d->m_table.hasBuckets() || !d->fillWithPairs(objectsAndKeys))
        return nullptr;
    return d;
}

ZRef<ZMutableDictionary> ZMutableDictionary::dictionaryWithDictionary(const ZDictionary* other) {
    ZRef<ZMutableDictionary> d(new ZMutableDictionary);
    if (!d->m_table.hasBuckets() || !d->fillWithDictionary(other))
        return nullptr;
    return d;
}

void* ZMutableDictionary::conformsTo(ZClassName name) {
    return ZConformsToChain<ZMutableDictionary, ZDictionary>(this, name);
}

ZResult ZMutableDictionary::setObjectForKey(MObject* object, MObject* key) {
    if (!object || !key)
        return kZErrInvalidArguments;
    // Hold both for the duration: the insertion may release the last other
    // reference to either (replacing a value by itself, say).
    ZRef<ZObject> heldObject(object->object());
    ZRef<ZObject> heldKey(key->object());
    return m_table.set(key, object);
}

ZResult ZMutableDictionary::setOrRemoveObjectForKey(MObject* object, MObject* key) {
    if (!key)
        return kZErrInvalidArguments;
    if (!object) {
        removeObjectForKey(key);
        return kZOK;
    }
    return setObjectForKey(object, key);
}

ZResult ZMutableDictionary::setBoolForKey(bool flag, MObject* key) {
    ZRef<ZNumber> number = ZNumber::numberWithBool(flag);
    if (!number)
        return kZErrFail;
    return setObjectForKey(number.get(), key);
}

ZResult ZMutableDictionary::setIntegerForKey(int64_t value, MObject* key) {
    ZRef<ZNumber> number = ZNumber::numberWithInteger(value);
    if (!number)
        return kZErrFail;
    return setObjectForKey(number.get(), key);
}

void ZMutableDictionary::removeObjectForKey(const MObject* key) {
    // Keep the key alive across the removal: it may be the stored key itself.
    ZRef<ZObject> held(key ? const_cast<MObject*>(key)->object() : nullptr);
    m_table.remove(key);
}

void ZMutableDictionary::removeAllObjects() { m_table.removeAll(); }

ZResult ZMutableDictionary::addEntriesFromDictionary(const ZDictionary* other) {
    return other ? m_table.addEntries(other->table()) : ZResult(kZOK);
}

// ---- ZDictionaryIterator and ZDictionaryEnumerator --------------------------

ZDictionaryIterator::ZDictionaryIterator(const ZDictionary* dictionary, bool keys)
    : m_dictionary(dictionary), m_keys(keys), m_cursor(dictionary ? &dictionary->table() : nullptr) {}

ZRef<ZObject> ZDictionaryIterator::next() {
    if (!m_dictionary)
        return nullptr;
    ZHashNode* node = m_cursor.next();
    if (!node)
        return nullptr;
    return m_keys ? node->key : node->value;
}

ZRef<ZObject> ZDictionaryIterator::nextPair(ZRef<ZObject>& value) {
    ZHashNode* node = m_dictionary ? m_cursor.next() : nullptr;
    if (!node) {
        value = nullptr;
        return nullptr;
    }
    value = node->value;
    return node->key;
}

ZDictionaryEnumerator::~ZDictionaryEnumerator() = default;

void* ZDictionaryEnumerator::conformsTo(ZClassName name) {
    if (name == ZDictionaryEnumerator::kClassName)
        return static_cast<ZDictionaryEnumerator*>(this);
    if (name == ZEnumerator::kClassName)
        return static_cast<ZEnumerator*>(this);
    return ZObject::conformsTo(name);
}

ZRef<ZObject> ZDictionaryEnumerator::nextObject() { return m_iterator.next(); }
