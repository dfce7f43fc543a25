// MTextInput: the interface of every source of text read one character at a
// time. Both reads answer kZOK with the value, kZErrEOF at the end of the
// text, kZErrFail for malformed text, or the failure of what the text comes
// from.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZChar.h"
#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class MTextInput : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    // The next UTF-16 unit; a character outside the basic plane comes as two
    // calls (high, then low surrogate).
    virtual ZResult readCharacter(ZChar& unit) = 0;
    // The next whole code point.
    virtual ZResult readCodePoint(uint32_t& codePoint) = 0;

protected:
    ~MTextInput() override = default;
};
