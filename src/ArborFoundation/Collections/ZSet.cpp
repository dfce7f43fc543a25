#include "ArborFoundation/Collections/ZSet.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZSet);
Z_DEFINE_CLASS_NAME(ZMutableSet);
Z_DEFINE_CLASS_NAME(ZSetEnumerator);

// ---- ZSet -------------------------------------------------------------------

ZSet::~ZSet() = default;

bool ZSet::fillWithObjects(std::initializer_list<MObject*> objects) {
    for (MObject* object : objects) {
        if (!object)
            break;
        if (m_table.addMember(object).failed())
            return false;
    }
    return true;
}

bool ZSet::fillWithVector(std::span<const ZRef<ZObject>> objects) {
    for (const ZRef<ZObject>& object : objects) {
        if (object && m_table.addMember(object.get()).failed())
            return false;
    }
    return true;
}

bool ZSet::fillWithSet(const ZSet* other) {
    if (!other)
        return true;
    ZHashCursor cursor(&other->m_table);
    while (ZHashNode* node = cursor.next()) {
        if (m_table.addMember(node->key.get()).failed())
            return false;
    }
    return true;
}

ZRef<ZSet> ZSet::set() {
    ZRef<ZSet> s(new ZSet);
    return s->hasBuckets() ? s : nullptr;
}

ZRef<ZSet> ZSet::setWithObject(MObject* object) { return setWithObjects({object}); }

ZRef<ZSet> ZSet::setWithObjects(std::initializer_list<MObject*> objects) {
    ZRef<ZSet> s(new ZSet);
    if (!s->hasBuckets() || !s->fillWithObjects(objects))
        return nullptr;
    return s;
}

ZRef<ZSet> ZSet::setWithVector(std::span<const ZRef<ZObject>> objects) {
    ZRef<ZSet> s(new ZSet);
    if (!s->hasBuckets() || !s->fillWithVector(objects))
        return nullptr;
    return s;
}

ZRef<ZSet> ZSet::setWithSet(const ZSet* other) {
    ZRef<ZSet> s(new ZSet);
    if (!s->hasBuckets() || !s->fillWithSet(other))
        return nullptr;
    return s;
}

void* ZSet::conformsTo(ZClassName name) {
    if (name == ZSet::kClassName)
        return static_cast<ZSet*>(this);
    return ZObject::conformsTo(name);
}

bool ZSet::isEqual(const ZObject* other) const {
    if (!other)
        return false;
    const ZSet* that = ZConformsTo<ZSet>(const_cast<ZObject*>(other));
    if (!that)
        return false;
    if (that == this)
        return true;
    if (that->count() != count())
        return false;
    ZHashCursor cursor(&m_table);
    while (ZHashNode* node = cursor.next()) {
        ZRef<ZObject> theirs = that->member(node->key.get());
        if (!theirs || !node->key->isEqual(theirs.get()))
            return false;
    }
    return true;
}

uint64_t ZSet::hash() const {
    uint64_t x = 0;
    ZHashCursor cursor(&m_table);
    int members = 0;
    while (ZHashNode* node = cursor.next()) {
        if (members++ == 10)
            break;
        x ^= node->key->hash();
    }
    return x;
}

ZRef<ZString> ZSet::description() const {
    ZRef<ZMutableString> text = ZMutableString::string();
    if (!text)
        return nullptr;
    text->appendCString("{", kZStringEncodingUTF8);
    text->appendCString(className(), kZStringEncodingUTF8);
    text->appendCString(": ", kZStringEncodingUTF8);
    ZHashCursor cursor(&m_table);
    while (ZHashNode* node = cursor.next()) {
        ZRef<ZString> member = node->key->description();
        if (member)
            text->appendString(member.get());
        else
            text->appendCString("NULL", kZStringEncodingUTF8);
        text->appendCString(" ", kZStringEncodingUTF8);
    }
    text->appendCString("}", kZStringEncodingUTF8);
    return text;
}

ZRef<ZObject> ZSet::copy() const { return setWithSet(this); }

ZRef<ZObject> ZSet::mutableCopy() const { return ZMutableSet::setWithSet(this); }

ZRef<ZMutableArray> ZSet::allObjects() const {
    ZRef<ZMutableArray> objects = ZMutableArray::array();
    if (!objects)
        return nullptr;
    ZHashCursor cursor(&m_table);
    while (ZHashNode* node = cursor.next()) {
        if (objects->addObject(node->key.get()).failed())
            return nullptr;
    }
    return objects;
}

uint64_t ZSet::count() const { return m_table.count(); }

ZRef<ZEnumerator> ZSet::objectEnumerator() const { return ZRef<ZEnumerator>(new ZSetEnumerator(this)); }

ZRef<ZObject> ZSet::member(const MObject* object) const {
    ZHashNode* node = m_table.find(object);
    return node ? node->key : nullptr;
}

bool ZSet::containsObject(const MObject* object) const { return m_table.find(object) != nullptr; }

// ---- ZMutableSet ------------------------------------------------------------

ZMutableSet::~ZMutableSet() = default;

ZRef<ZMutableSet> ZMutableSet::set() {
    ZRef<ZMutableSet> s(new ZMutableSet);
    return s->hasBuckets() ? s : nullptr;
}

ZRef<ZMutableSet> ZMutableSet::setWithObject(MObject* object) { return setWithObjects({object}); }

ZRef<ZMutableSet> ZMutableSet::setWithObjects(std::initializer_list<MObject*> objects) {
    ZRef<ZMutableSet> s(new ZMutableSet);
    if (!s->hasBuckets() || !s->fillWithObjects(objects))
        return nullptr;
    return s;
}

ZRef<ZMutableSet> ZMutableSet::setWithSet(const ZSet* other) {
    ZRef<ZMutableSet> s(new ZMutableSet);
    if (!s->hasBuckets() || !s->fillWithSet(other))
        return nullptr;
    return s;
}

void* ZMutableSet::conformsTo(ZClassName name) {
    if (name == ZMutableSet::kClassName)
        return static_cast<ZMutableSet*>(this);
    return ZSet::conformsTo(name);
}

ZResult ZMutableSet::addObject(MObject* object) {
    if (!object)
        return kZErrInvalidArguments;
    // Held for the duration: replacing a member by itself releases it once.
    ZRef<ZObject> held(object->object());
    return m_table.addMember(object);
}

void ZMutableSet::removeObject(const MObject* object) {
    // Keep the argument alive across the removal: it may be the member itself.
    ZRef<ZObject> held(object ? const_cast<MObject*>(object)->object() : nullptr);
    m_table.remove(object);
}

void ZMutableSet::removeAllObjects() { m_table.removeAll(); }

ZResult ZMutableSet::unionSet(const ZSet* other) {
    if (!other || other == this)
        return kZOK;  // a set already holds its own members
    ZHashCursor cursor(&other->table());
    while (ZHashNode* node = cursor.next()) {
        ZResult r = m_table.addMember(node->key.get());
        if (r.failed())
            return r;
    }
    return kZOK;
}

ZResult ZMutableSet::addObjectsFromArray(const ZArray* array) {
    if (!array)
        return kZOK;
    uint64_t n = array->count();
    for (uint64_t i = 0; i < n; ++i) {
        ZRef<ZObject> element = array->objectAtIndex(i);
        if (!element)
            continue;
        ZResult r = m_table.addMember(element.get());
        if (r.failed())
            return r;
    }
    return kZOK;
}

// ---- ZSetEnumerator ---------------------------------------------------------

ZSetEnumerator::~ZSetEnumerator() = default;

void* ZSetEnumerator::conformsTo(ZClassName name) {
    if (name == ZSetEnumerator::kClassName)
        return static_cast<ZSetEnumerator*>(this);
    if (name == ZEnumerator::kClassName)
        return static_cast<ZEnumerator*>(this);
    return ZObject::conformsTo(name);
}

ZRef<ZObject> ZSetEnumerator::nextObject() {
    ZHashNode* node = m_cursor.next();
    return node ? node->key : nullptr;
}
