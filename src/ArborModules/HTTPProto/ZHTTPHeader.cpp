#include "ArborModules/HTTPProto/ZHTTPHeader.h"

#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/HTTPProto/ZHTTPText.h"

Z_DEFINE_CLASS_NAME(ZHTTPHeader);

ZHTTPHeader::ZHTTPHeader() : m_fields(ZMutableDictionary::dictionary()) {}

ZHTTPHeader::~ZHTTPHeader() = default;

ZRef<ZHTTPHeader> ZHTTPHeader::emptyHeader() { return ZRef<ZHTTPHeader>(new ZHTTPHeader); }

ZRef<ZHTTPHeader> ZHTTPHeader::init(const ZDictionary* fields) {
    ZRef<ZHTTPHeader> header(new ZHTTPHeader);
    if (fields)
        header->m_fields = ZMutableDictionary::dictionaryWithDictionary(fields);
    if (!header->m_fields)
        return nullptr;
    return header;
}

void* ZHTTPHeader::conformsTo(ZClassName name) { return ZConformsToChain<ZHTTPHeader, ZObject>(this, name); }

bool ZHTTPHeader::isSensitiveFieldName(const ZString* name) {
    return ZHTTPNamesEqual(name, "Authorization") || ZHTTPNamesEqual(name, "Proxy-Authorization") ||
           ZHTTPNamesEqual(name, "Cookie") || ZHTTPNamesEqual(name, "Set-Cookie");
}

ZRef<ZString> ZHTTPHeader::description() const {
    ZRef<ZMutableDictionary> shown = ZMutableDictionary::dictionaryWithDictionary(m_fields.get());
    if (!shown)
        return ZString::constant("ZHTTPHeader");
    ZRef<ZString> masked = ZString::constant("***");
    ZDictionaryIterator keys(m_fields.get(), /*keys=*/true);
    while (ZRef<ZObject> key = keys.next()) {
        if (isSensitiveFieldName(ZConformsTo<ZString>(key)))
            (void)shown->setObjectForKey(masked.get(), key.get());  // fails only when memory is short
    }
    return shown->description();
}

ZRef<ZObject> ZHTTPHeader::mutableCopy() const { return ZHTTPHeader::init(m_fields.get()); }

ZRef<ZMutableDictionary> ZHTTPHeader::dictionary() const { return m_fields; }

ZRef<ZString> ZHTTPHeader::valueForName(const ZString* name) const {
    if (!name || !m_fields)
        return nullptr;
    ZDictionaryIterator keys(m_fields.get(), /*keys=*/true);
    ZRef<ZObject> value;
    while (ZRef<ZObject> key = keys.nextPair(value)) {
        if (ZHTTPNamesEqual(ZConformsTo<ZString>(key), name))
            return ZRef<ZString>(ZConformsTo<ZString>(value));
    }
    return nullptr;
}

ZRef<ZString> ZHTTPHeader::valueForName(const char* asciiName) const {
    if (!asciiName || !m_fields)
        return nullptr;
    ZDictionaryIterator keys(m_fields.get(), /*keys=*/true);
    ZRef<ZObject> value;
    while (ZRef<ZObject> key = keys.nextPair(value)) {
        if (ZHTTPNamesEqual(ZConformsTo<ZString>(key), asciiName))
            return ZRef<ZString>(ZConformsTo<ZString>(value));
    }
    return nullptr;
}

void ZHTTPHeader::setValue(const ZString* name, const ZString* value) {
    if (!name || !value)
        return;
    // Keys are kept immutable, so that a caller's mutable string cannot
    // change a stored name behind the table's back.
    ZRef<ZObject> key = name->copy();
    (void)m_fields->setObjectForKey(const_cast<ZString*>(value), key.get());  // fails only when memory is short
}

void ZHTTPHeader::setValue(const char* asciiName, const ZString* value) {
    ZRef<ZString> name = ZString::stringWithUTF8String(asciiName);
    setValue(name.get(), value);
}

void ZHTTPHeader::addValue(const ZString* name, const ZString* value) {
    if (!name || !value)
        return;
    ZRef<ZString> old = m_fields->stringForKey(name);
    if (!old) {
        setValue(name, value);
        return;
    }
    ZRef<ZString> joined = ZString::stringWithFormat("%N, %N", old.get(), value);
    setValue(name, joined.get());
}

void ZHTTPHeader::removeValuesForName(const char* asciiName) {
    std::vector<ZRef<ZObject>> doomed;
    {
        ZDictionaryIterator keys(m_fields.get(), /*keys=*/true);
        while (ZRef<ZObject> key = keys.next())
            if (ZHTTPNamesEqual(ZConformsTo<ZString>(key), asciiName))
                doomed.push_back(key);
    }
    for (const ZRef<ZObject>& key : doomed)
        m_fields->removeObjectForKey(key.get());
}

uint64_t ZHTTPHeader::countOfValuesForName(const char* asciiName) const {
    uint64_t n = 0;
    ZDictionaryIterator keys(m_fields.get(), /*keys=*/true);
    while (ZRef<ZObject> key = keys.next())
        if (ZHTTPNamesEqual(ZConformsTo<ZString>(key), asciiName))
            ++n;
    return n;
}

ZRef<ZString> ZHTTPHeader::contentType() const {
    ZRef<ZString> name = ZString::constant("Content-Type");
    return m_fields->stringForKey(name.get());
}

void ZHTTPHeader::setContentType(const ZString* value) { setValue("Content-Type", value); }

int64_t ZHTTPHeader::contentLength() const {
    ZRef<ZString> name = ZString::constant("Content-Length");
    ZRef<ZString> value = m_fields->stringForKey(name.get());
    int64_t n = -1;
    if (!value || ZHTTPParseDecimal(value.get(), &n).failed())
        return -1;
    return n;
}

void ZHTTPHeader::setContentLength(int64_t n) {
    ZRef<ZString> value = ZString::stringWithFormat("%lld", static_cast<long long>(n));
    setValue("Content-Length", value.get());
}
