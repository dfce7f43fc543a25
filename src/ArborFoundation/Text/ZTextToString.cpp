#include "ArborFoundation/Text/ZTextToString.h"

#include <new>

Z_DEFINE_CLASS_NAME(ZTextToString);

ZTextToString::ZTextToString(ZRef<ZMutableString> string) : m_string(std::move(string)) {}

ZTextToString::~ZTextToString() = default;

ZRef<ZTextToString> ZTextToString::create(ZRef<ZMutableString> string) {
    return ZRef<ZTextToString>(new ZTextToString(std::move(string)));
}

void* ZTextToString::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZTextToString*>(this);
    if (name == MTextOutput::kClassName)
        return static_cast<MTextOutput*>(this);
    return ZObject::conformsTo(name);
}

ZResult ZTextToString::writeCString(const char* cString, ZStringEncoding encoding) {
    if (m_string && cString)
        m_string->appendCString(cString, encoding);
    return kZOK;
}

ZResult ZTextToString::writeString(const ZString* string) {
    if (m_string)
        m_string->appendString(string);
    return kZOK;
}

ZResult ZTextToString::writeStringRange(const ZString* string, ZRange range) {
    if (m_string && string)
        m_string->appendStringRange(string, range);
    return kZOK;
}

ZResult ZTextToString::writeCharacters(const ZChar* units, uint64_t count) {
    if (m_string && units && count > 0)
        m_string->appendCharacters(units, count);
    return kZOK;
}

ZResult ZTextToString::writeFormatV(const ZString* format, va_list args) {
    if (m_string)
        m_string->appendFormatV(format, args);
    return kZOK;
}

ZResult ZTextToString::writeCharacter(ZChar unit) {
    if (m_string)
        m_string->appendCharacter(unit);
    return kZOK;
}

ZResult ZTextToString::writeRepeatedCharacter(ZChar unit, uint64_t count) {
    if (m_string)
        for (uint64_t i = 0; i < count; ++i)
            m_string->appendCharacter(unit);
    return kZOK;
}
