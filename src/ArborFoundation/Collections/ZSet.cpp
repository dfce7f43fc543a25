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

bool ZSet::fillWithSet(const ZSet* other) { return !other || m_table.addEntries(other->m_table).ok(); }

ZRef<ZSet> ZSet::set() {
    ZRef<ZSet> s(new ZSet);
    return s->m_table.hasBuckets() ? s : nullptr;
}

ZRef<ZSet> ZSet::setWithObject(MObject* object) { return setWithObjects({object}); }

ZRef<ZSet> ZSet::setWithObjects(std::initializer_list<MObject*> objects) {
    ZRef<ZSet> s(new ZSet);
    if (!s->m_table.hasBuckets() || !s->fillWithObjects(objects))
        return nullptr;
    return s;
}

ZRef<ZSet> ZSet::setWithVector(std::span<const ZRef<ZObject>> objects) {
    ZRef<ZSet> s(new ZSet);
    if (!s->m_table.hasBuckets() || !s->fillWithVector(objects))
        return nullptr;
    return s;
}

ZRef<ZSet> ZSet::setWithSet(const ZSet* other) {
    ZRef<ZSet> s(new ZSet);
    if (!s->m_table.hasBuckets() || !s->fillWithSet(other))
        return nullptr;
    return s;
}

void* ZSet::conformsTo(ZClassName name) { return ZConformsToChain<ZSet, ZObject>(this, name); }

bool ZSet::isEqual(const ZObject* other) const {
    return ZHashCollectionsEqual(*this, other, [](const ZSet& that, const ZHashNode& node) {
        ZRef<ZObject> theirs = that.member(node.key.get());
        return theirs && node.key->isEqual(theirs.get());
    });
}

uint64_t ZSet::hash() const { return m_table.hashOfFirstEntries(10); }

ZRef<ZString> ZSet::description() const {
    ZRef<ZMutableString> text = ZMutableString::string();
    if (!text)
        return nullptr;
    text->appendCString("{", kZStringEncodingUTF8);
    text->appendCString(className(), kZStringEncodingUTF8);
    text->appendCString(": ", kZStringEncodingUTF8);
    ZHashCursor cursor(&m_table);
    while (ZHashNode* node = cursor.next()) {
        ZAppendEntryDescription(*text, node->key.get());
        text->appendCString(" ", kZStringEncodingUTF8);
    }
    text->appendCString("}", kZStringEncodingUTF8);
    return text;
}

ZRef<ZObject> ZSet::copy() const { return setWithSet(this); }

ZRef<ZObject> ZSet::mutableCopy() const { return ZMutableSet::setWithSet(this); }

ZRef<ZMutableArray> ZSet::allObjects() const { return m_table.keysArray(); }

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
    return s->m_table.hasBuckets() ? s : nullptr;
}

ZRef<ZMutableSet> ZMutableSet::setWithObject(MObject* object) { return setWithObjects({object}); }

ZRef<ZMutableSet> ZMutableSet::setWithObjects(std::initializer_list<MObject*> objects) {
    ZRef<ZMutableSet> s(new ZMutableSet);
    if (!s->m_table.hasBuckets() || !s->fillWithObjects(objects))
        return nullptr;
    return s;
}

ZRef<ZMutableSet> ZMutableSet::setWithSet(const ZSet* other) {
    ZRef<ZMutableSet> s(new ZMutableSet);
    if (!s->m_table.hasBuckets() || !s->fillWithSet(other))
        return nullptr;
    return s;
}

void* ZMutableSet::conformsTo(ZClassName name) { return ZConformsToChain<ZMutableSet, ZSet>(this, name); }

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

ZResult ZMutableSet::unionSet(const ZSet* other) { return other ? m_table.addEntries(other->table()) : ZResult(kZOK); }

ZResult ZMutableSet::addObjectsFromArray(const ZArray* array) {
    return array ? array->forEachObject([this](ZObject* element) { return m_table.addMember(element); })
                 : ZResult(kZOK);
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
