#include "ArborFoundation/Errors/ZError.h"

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZError);

ZRef<ZString> kZErrorHumanReadableTag() { return ZString::constant("kZErrorHumanReadableTag"); }

ZError::ZError(ZResult code, ZDictionary* userInfo) : m_code(code), m_userInfo(userInfo) {}

ZError::~ZError() = default;

ZRef<ZError> ZError::errorWithCode(ZResult code, ZDictionary* userInfo) {
    return ZRef<ZError>(new ZError(code, userInfo));
}

ZRef<ZError> ZError::errorWithHumanReadableText(const ZString* text) {
    ZRef<ZMutableDictionary> userInfo = ZMutableDictionary::dictionary();
    if (text)
        // Text and key are non-null: fails only when memory is short.
        (void)userInfo->setObjectForKey(const_cast<ZString*>(text), kZErrorHumanReadableTag().get());
    return errorWithCode(kZErrFail, userInfo.get());
}

ZRef<ZDictionary> ZError::userInfo() const { return m_userInfo; }

ZRef<ZString> ZError::humanReadableText() const {
    if (m_userInfo) {
        ZRef<ZObject> value = m_userInfo->objectForKey(kZErrorHumanReadableTag().get());
        if (ZString* text = ZConformsTo<ZString>(value))
            return ZRef<ZString>(text);
    }
    return description();
}

ZRef<ZString> ZError::description() const {
    ZRef<ZMutableString> text = ZMutableString::stringWithFormat("<ZError: %d", m_code.code());
    if (m_userInfo)
        text->appendString(m_userInfo->description().get());
    text->appendCharacter(u'>');
    return text;
}

void* ZError::conformsTo(ZClassName name) { return ZConformsToChain<ZError, ZObject>(this, name); }
