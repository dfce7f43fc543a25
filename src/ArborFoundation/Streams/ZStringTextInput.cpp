#include "ArborFoundation/Streams/ZStringTextInput.h"

#include <new>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZStringTextInput);

ZStringTextInput::ZStringTextInput(const ZString* string) : m_string(const_cast<ZString*>(string)) {}

ZStringTextInput::~ZStringTextInput() = default;

ZRef<ZStringTextInput> ZStringTextInput::textInputWithString(const ZString* string) {
    return ZRef<ZStringTextInput>(new ZStringTextInput(string));
}

void* ZStringTextInput::conformsTo(ZClassName name) {
    return ZConformsToChain<ZStringTextInput, ZObject, MTextInput>(this, name);
}

ZResult ZStringTextInput::readCharacter(ZChar& unit) {
    if (!m_string || m_position >= m_string->length())
        return kZErrEOF;
    unit = m_string->characterAtIndex(m_position++);
    return kZOK;
}

ZResult ZStringTextInput::readCodePoint(uint32_t& codePoint) {
    ZChar high = 0;
    ZResult result = readCharacter(high);
    if (result.failed())
        return result;
    if (high < 0xD800 || high > 0xDBFF) {
        codePoint = high;
        return kZOK;
    }
    ZChar low = 0;
    result = readCharacter(low);
    if (result.failed())
        return result;
    if (low < 0xDC00 || low > 0xDFFF) {
        ZLog("ZStringTextInput", this, kZLogDebug, "bad low surrogate %d", static_cast<int>(low));
        --m_position;  // the unit belongs to the next character
        return kZErrFail;
    }
    codePoint = 0x10000 + ((static_cast<uint32_t>(high) - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
    return kZOK;
}
