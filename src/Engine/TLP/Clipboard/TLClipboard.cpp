#include "Engine/TLP/Clipboard/TLClipboard.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Collections/ZEnumerator.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/System/ZRandom.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Imaging/ZBitmap.h"

Z_DEFINE_CLASS_NAME(TLClipboard);

TLClipboard::~TLClipboard() = default;

ZRef<TLClipboard> TLClipboard::init() {
    ZRef<TLClipboard> clipboard(new TLClipboard());
    clipboard->m_types = ZMutableArray::array();
    clipboard->m_entries = ZMutableArray::array();
    clipboard->m_filePaths = ZMutableArray::array();
    if (!clipboard->m_types || !clipboard->m_entries || !clipboard->m_filePaths)
        return nullptr;
    return clipboard;
}

void* TLClipboard::conformsTo(ZClassName name) { return ZConformsToChain<TLClipboard, ZObject>(this, name); }

ZRef<ZString> TLClipboard::description() const {
    ZRef<ZString> types = m_types->description();
    if (hasNoData())
        return ZString::stringWithFormat("TLClipboard\ntypes: %s", types ? types->UTF8String() : "");
    // Byte counts only: the contents themselves may be private.
    ZRef<ZMutableString> contents = ZMutableString::stringWithUTF8String("(");
    if (!contents)
        return nullptr;
    const uint64_t count = m_types->count();
    for (uint64_t i = 0; i < count; ++i) {
        auto* type = ZConformsTo<ZString>(m_types->objectAtIndexUnretained(i));
        ZRef<ZData> data = dataForType(type);
        contents->appendFormat("%s%s: %llu bytes", i ? ", " : "", type ? type->UTF8String() : "",
                               static_cast<unsigned long long>(data ? data->length() : 0));
    }
    contents->appendCString(")", kZStringEncodingUTF8);
    return ZString::stringWithFormat("TLClipboard\ntypes: %s\ncontents: %s", types ? types->UTF8String() : "",
                                     contents->UTF8String());
}

void TLClipboard::clear() {
    m_types->removeAllObjects();
    m_entries->removeAllObjects();
    m_filePaths->removeAllObjects();
    m_dragImage = nullptr;
    m_dragImageData = nullptr;
}

ZArray* TLClipboard::types() const { return m_types.get(); }

ZArray* TLClipboard::filePaths() const { return m_filePaths.get(); }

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

uint64_t TLClipboard::totalDataSize() const {
    uint64_t total = 0;
    const uint64_t count = m_entries->count();
    ZRef<ZString> key = ZString::constant(kTLClipboardDataKey);
    for (uint64_t i = 0; i < count; ++i) {
        ZDictionary* entry = ZConformsTo<ZDictionary>(m_entries->objectAtIndexUnretained(i));
        if (ZRef<ZData> data = entry ? entry->objectForKeyOfClass<ZData>(key.get()) : nullptr)
            total += data->length();
    }
    return total;
}

ZRef<ZString> TLClipboard::largestType() const {
    const uint64_t count = m_entries->count();
    ZRef<ZString> key = ZString::constant(kTLClipboardDataKey);
    uint64_t longest = 0;
    ZString* largest = nullptr;
    for (uint64_t i = 0; i < count; ++i) {
        ZDictionary* entry = ZConformsTo<ZDictionary>(m_entries->objectAtIndexUnretained(i));
        ZRef<ZData> data = entry ? entry->objectForKeyOfClass<ZData>(key.get()) : nullptr;
        // Strictly longer: the earlier type wins a tie.
        if (data && data->length() > longest) {
            longest = data->length();
            largest = ZConformsTo<ZString>(m_types->objectAtIndexUnretained(i));
        }
    }
    return ZRef<ZString>(largest);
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

ZResult TLClipboard::appendEntry(ZString* type, ZMutableDictionary* entry) {
    ZResult r = m_types->addObject(type);
    if (r.failed())
        return r;
    r = m_entries->addObject(entry);
    if (r.failed()) {
        (void)m_types->removeLastObject();  // keep the arrays in step; the type just added is there to remove
        return r;
    }
    return kZOK;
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
    return appendEntry(type, entry.get());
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

ZRef<ZArray> TLClipboard::tagsForType(const ZString* type) const {
    ZRef<ZDictionary> entry = entryForType(type);
    if (!entry)
        return nullptr;
    ZRef<ZString> key = ZString::constant(kTLClipboardTagsKey);
    return entry->objectForKeyOfClass<ZArray>(key.get());
}

ZResult TLClipboard::setTagsForType(const ZString* type, ZArray* tags) {
    ZRef<ZDictionary> entry = entryForType(type);
    ZMutableDictionary* mutableEntry = ZConformsTo<ZMutableDictionary>(entry.get());
    if (!mutableEntry)
        return kZErrNotFound;
    ZRef<ZString> key = ZString::constant(kTLClipboardTagsKey);
    return mutableEntry->setObjectForKey(tags, key.get());
}

ZResult TLClipboard::setTypes(const ZArray* types) {
    clear();
    const uint64_t count = types ? types->count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        ZString* type = ZConformsTo<ZString>(types->objectAtIndexUnretained(i));
        if (!type)
            return kZErrInvalidArguments;
        ZRef<ZMutableDictionary> entry = ZMutableDictionary::dictionary();
        if (!entry)
            return kZErrFail;
        // Appended without a lookup: a type listed twice is kept twice.
        Z_RETURN_IF_FAILED(appendEntry(type, entry.get()));
    }
    return kZOK;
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
        ZResult r = appendEntry(type, mutableEntry);
        if (r.failed())
            return r;
    }
    return kZOK;
}

void TLClipboard::removeType(const ZString* type) {
    const int64_t index = indexOfType(type);
    if (index < 0)
        return;
    // Both removals are of an index just found, inside both arrays.
    (void)m_types->removeObjectAtIndex(static_cast<uint64_t>(index));
    (void)m_entries->removeObjectAtIndex(static_cast<uint64_t>(index));
}

ZResult TLClipboard::clearDataForType(const ZString* type) {
    ZRef<ZDictionary> entry = entryForType(type);
    ZMutableDictionary* mutableEntry = ZConformsTo<ZMutableDictionary>(entry.get());
    if (!mutableEntry)
        return kZOK;
    ZRef<ZData> empty = ZData::dataWithBytes(nullptr, 0);
    if (!empty)
        return kZErrFail;
    ZRef<ZString> key = ZString::constant(kTLClipboardDataKey);
    return mutableEntry->setObjectForKey(empty.get(), key.get());
}

ZRef<ZString> TLClipboard::randomDynamicType() const {
    for (;;) {
        ZRef<ZString> type = ZString::stringWithFormat("dyn.tl-%4.4x%4.4x%4.4x", ZRandom32(), ZRandom32(), ZRandom32());
        if (!type || indexOfType(type.get()) < 0)
            return type;
    }
}

bool TLClipboard::hasType(const char* type) const { return indexOfType(ZString::constant(type).get()) >= 0; }

ZRef<ZData> TLClipboard::dataForTypeName(const char* type) const { return dataForType(ZString::constant(type).get()); }

ZResult TLClipboard::setDataForTypeName(const char* type, ZData* data) {
    ZRef<ZString> name = ZString::constant(type);
    if (!name)
        return kZErrFail;
    return setDataForType(name.get(), data);
}

ZResult TLClipboard::setRTFData(ZData* data) { return setDataForTypeName(kTLClipboardTypeRTF, data); }
ZResult TLClipboard::setPNG(ZData* data) { return setDataForTypeName(kTLClipboardTypePNG, data); }
ZResult TLClipboard::setJPEG(ZData* data) { return setDataForTypeName(kTLClipboardTypeJPEG, data); }
ZResult TLClipboard::setGIF(ZData* data) { return setDataForTypeName(kTLClipboardTypeGIF, data); }
ZResult TLClipboard::setTIFF(ZData* data) { return setDataForTypeName(kTLClipboardTypeTIFF, data); }
ZResult TLClipboard::setBMP(ZData* data) { return setDataForTypeName(kTLClipboardTypeBMP, data); }
ZResult TLClipboard::setHTML(ZData* data) { return setDataForTypeName(kTLClipboardTypeHTML, data); }

ZResult TLClipboard::setRTFString(const ZString* string) {
    if (!string)
        return setRTFData(nullptr);
    ZRef<ZData> data = string->dataUsingEncoding(kZStringEncodingUTF8);
    // Text that cannot be encoded stores nothing.
    if (!data)
        return kZOK;
    return setRTFData(data.get());
}

ZResult TLClipboard::setFileURLs(const ZArray* paths) {
    m_filePaths->removeAllObjects();
    const uint64_t count = paths ? paths->count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        ZString* path = ZConformsTo<ZString>(paths->objectAtIndexUnretained(i));
        if (!path)
            return kZErrInvalidArguments;
        Z_RETURN_IF_FAILED(m_filePaths->addObject(path));
        ZRef<ZData> bytes = path->dataUsingEncoding(kZStringEncodingUTF8);
        if (!bytes)
            return kZErrFail;
        Z_RETURN_IF_FAILED(setDataForTypeName(kTLClipboardTypeFileURL, bytes.get()));
    }
    return kZOK;
}

ZRef<ZString> TLClipboard::rtfString() const {
    ZRef<ZData> data = dataForTypeName(kTLClipboardTypeRTF);
    return data ? ZString::stringWithData(data.get(), kZStringEncodingUTF8) : nullptr;
}

ZRef<ZString> TLClipboard::url() const {
    ZRef<ZData> data = dataForTypeName(kTLClipboardTypeURL);
    return data ? ZString::stringWithData(data.get(), kZStringEncodingUTF8) : nullptr;
}

ZRef<ZData> TLClipboard::png() const { return dataForTypeName(kTLClipboardTypePNG); }
ZRef<ZData> TLClipboard::jpeg() const { return dataForTypeName(kTLClipboardTypeJPEG); }
ZRef<ZData> TLClipboard::gif() const { return dataForTypeName(kTLClipboardTypeGIF); }
ZRef<ZData> TLClipboard::tiff() const { return dataForTypeName(kTLClipboardTypeTIFF); }
ZRef<ZData> TLClipboard::bmp() const { return dataForTypeName(kTLClipboardTypeBMP); }
ZRef<ZData> TLClipboard::html() const { return dataForTypeName(kTLClipboardTypeHTML); }

bool TLClipboard::hasString() const {
    return hasType(kTLClipboardTypeUTF8Text) || hasType(kTLClipboardTypeUTF16ExternalText) ||
           hasType(kTLClipboardTypeUTF16Text);
}
bool TLClipboard::hasRTF() const { return hasType(kTLClipboardTypeRTF); }
bool TLClipboard::hasHTML() const { return hasType(kTLClipboardTypeHTML); }
bool TLClipboard::hasPNG() const { return hasType(kTLClipboardTypePNG); }
bool TLClipboard::hasJPEG() const { return hasType(kTLClipboardTypeJPEG); }
bool TLClipboard::hasGIF() const { return hasType(kTLClipboardTypeGIF); }
bool TLClipboard::hasTIFF() const { return hasType(kTLClipboardTypeTIFF); }
bool TLClipboard::hasDIB() const { return hasType(kTLClipboardTypeDIB); }
bool TLClipboard::hasURL() const { return hasType(kTLClipboardTypeURL); }

namespace {
bool isType(const ZString* type, const char* name) {
    return type && type->isEqual(ZString::constant(name).get());
}
}  // namespace

bool TLClipboard::isStringType(const ZString* type) {
    return isType(type, kTLClipboardTypeUTF8Text) || isType(type, kTLClipboardTypeUTF16Text) ||
           isType(type, kTLClipboardTypeUTF16ExternalText);
}
bool TLClipboard::isRTFType(const ZString* type) { return isType(type, kTLClipboardTypeRTF); }
bool TLClipboard::isHTMLType(const ZString* type) { return isType(type, kTLClipboardTypeHTML); }
bool TLClipboard::isPNGType(const ZString* type) { return isType(type, kTLClipboardTypePNG); }
bool TLClipboard::isJPEGType(const ZString* type) { return isType(type, kTLClipboardTypeJPEG); }
bool TLClipboard::isBMPType(const ZString* type) { return isType(type, kTLClipboardTypeBMP); }
bool TLClipboard::isDIBType(const ZString* type) { return isType(type, kTLClipboardTypeDIB); }
