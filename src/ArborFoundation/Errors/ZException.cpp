#include "ArborFoundation/Errors/ZException.h"

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZException);

ZException::ZException(const ZString* name, const ZString* reason, ZDictionary* userInfo)
    : m_name(const_cast<ZString*>(name)), m_reason(const_cast<ZString*>(reason)), m_userInfo(userInfo) {}

ZException::~ZException() = default;

ZRef<ZException> ZException::exceptionWithName(const ZString* name, const ZString* reason, ZDictionary* userInfo) {
    return ZRef<ZException>(new ZException(name, reason, userInfo));
}

ZRef<ZString> ZException::name() const { return m_name; }
ZRef<ZString> ZException::reason() const { return m_reason; }
ZRef<ZDictionary> ZException::userInfo() const { return m_userInfo; }

ZRef<ZString> ZException::description() const {
    ZRef<ZMutableString> text = ZMutableString::stringWithUTF8("<ZException ", kZStringEncodingUTF8);
    text->appendString(m_name.get());
    text->appendString(m_reason.get());
    if (m_userInfo)
        text->appendString(m_userInfo->description().get());
    text->appendCharacter(u'>');
    return text;
}

void* ZException::conformsTo(ZClassName name) { return ZConformsToChain<ZException, ZObject>(this, name); }
