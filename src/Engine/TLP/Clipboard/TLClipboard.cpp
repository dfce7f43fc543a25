#include "Engine/TLP/Clipboard/TLClipboard.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Collections/ZEnumerator.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(TLClipboard);

TLClipboard::~TLClipboard() = default;

ZRef<TLClipboard> TLClipboard::init() {
    ZRef<TLClipboard> clipboard(new TLClipboard());
    clipboard->m_types = ZMutableArray::array();
    clipboard->m_entries = ZMutableArray::array();
    if (!clipboard->m_types || !clipboard->m_entries)
        return nullptr;
    return clipboard;
}

void* TLClipboard::conformsTo(ZClassName name) { return ZConformsToChain<TLClipboard, ZObject>(this, name); }

ZRef<ZString> TLClipboard::description() const {
    ZRef<ZString> types = m_types->description();
    if (hasNoData())
        return ZString::stringWithFormat("TLClipboard\ntypes: %s", types ? types->UTF8String() : "");
    ZRef<ZString> entries = m_entries->description();
    return ZString::stringWithFormat("TLClipboard\ntypes: %s\ncontents: %s", types ? types->UTF8String() : "",
                                     entries ? entries->UTF8String() : "");
}

void TLClipboard::clear() {
    m_types->removeAllObjects();
    m_entries->removeAllObjects();
}

ZArray* TLClipboard::types() const { return m_types.get(); }

bool TLClipboard::isEmpty() const { return m_types->count() == 0; }

bool TLClipboard::hasNoData() const {
    const uint64_t count = m_entries->count();
    ZRef<ZString> key = ZString::constant(kTLClipboardDataKey);
    for (uint64_t i = 0; i < count; ++i) {
        ZDictionary* entry = ZConformsTo<ZDictionary>(m_entries->objectAtIndexUnretained(i));
        if (entry && entry->objectForKeyOfClass<ZData>(key.get()))
            return false;
    }
    return true;
}

int64_t TLClipboard::indexOfType(const ZString* type) const {
    if (!type)
        return -1;
    const uint64_t count = m_types->count();
    for (uint64_t i = 0; i < count; ++i) {
        ZObject* candidate = m_types->objectAtIndexUnretained(i);
        if (candidate && candidate->isEqual(type))
            return static_cast<int64_t>(i);
    }
    return -1;
}

ZResult TLClipboard::setDataForType(ZString* type, ZData* data) {
    if (!type)
        return kZErrInvalidArguments;
    ZRef<ZMutableDictionary> entry = ZMutableDictionary::dictionary();
    if (!entry)
        return kZErrFail;
    if (data) {
        ZRef<ZString> key = ZString::constant(kTLClipboardDataKey);
        ZResult r = entry->setObjectForKey(data, key.get());
        if (r.failed())
            return r;
    }
    const int64_t index = indexOfType(type);
    if (index >= 0)
        return m_entries->replaceObjectAtIndex(static_cast<uint64_t>(index), entry.get());
    ZResult r = m_types->addObject(type);
    if (r.failed())
        return r;
    r = m_entries->addObject(entry.get());
    if (r.failed()) {
        // Keep the two arrays in step.
        (void)m_types->removeLastObject();  // the type just added is there to remove
        return r;
    }
    return kZOK;
}

ZRef<ZDictionary> TLClipboard::entryForType(const ZString* type) const {
    const int64_t index = indexOfType(type);
    if (index < 0)
        return nullptr;
    return ZRef<ZDictionary>(
        ZConformsTo<ZDictionary>(m_entries->objectAtIndexUnretained(static_cast<uint64_t>(index))));
}

ZRef<ZData> TLClipboard::dataForType(const ZString* type) const {
    ZRef<ZDictionary> entry = entryForType(type);
    if (!entry)
        return nullptr;
    ZRef<ZString> key = ZString::constant(kTLClipboardDataKey);
    return entry->objectForKeyOfClass<ZData>(key.get());
}

ZResult TLClipboard::setContents(const ZDictionary* contents) {
    clear();
    if (!contents)
        return kZOK;
    ZRef<ZEnumerator> keys = contents->keyEnumerator();
    if (!keys)
        return kZErrFail;
    // The keys of a dictionary are unique, so after clear every type is new
    // and is appended without a lookup: the cost stays linear in the count.
    while (ZRef<ZObject> key = keys->nextObject()) {
        ZString* type = ZConformsTo<ZString>(key.get());
        ZRef<ZDictionary> entry = contents->objectForKeyOfClass<ZDictionary>(key.get());
        if (!type || !entry)
            return kZErrInvalidArguments;
        ZRef<ZObject> copy = entry->mutableCopy();
        ZMutableDictionary* mutableEntry = ZConformsTo<ZMutableDictionary>(copy.get());
        if (!mutableEntry)
            return kZErrFail;
        ZResult r = m_types->addObject(type);
        if (r.failed())
            return r;
        r = m_entries->addObject(mutableEntry);
        if (r.failed()) {
            (void)m_types->removeLastObject();  // keep the arrays in step; the type just added is there to remove
            return r;
        }
    }
    return kZOK;
}
