// ZStringTextInput: text input over the UTF-16 units of a string. Units come
// out one by one; code points join surrogate pairs.
//
// One thread at a time.
#pragma once

#include <cstdint>

#include "ArborFoundation/Streams/MTextInput.h"

class ZString;

class ZStringTextInput : public ZObject, public MTextInput {
    Z_DECLARE_CLASS();

public:
    // Reads the string (retained) from its start; a null string reads as an
    // empty one. Null when memory is short.
    static ZRef<ZStringTextInput> textInputWithString(const ZString* string);

    // "ZStringTextInput", the ZObject answers, then "MTextInput".
    void* conformsTo(ZClassName name) override;

    // The next unit, or kZErrEOF after the last.
    ZResult readCharacter(ZChar& unit) override;
    // The next unit, with a high surrogate joined to the low one after it. A
    // high surrogate followed by anything else is logged ("bad low surrogate
    // %d") and answers kZErrFail; the unit after it is not consumed, so the
    // next read delivers it. A lone low surrogate is delivered as it is.
    ZResult readCodePoint(uint32_t& codePoint) override;

protected:
    explicit ZStringTextInput(const ZString* string);
    ~ZStringTextInput() override;

private:
    ZRef<ZString> m_string;  // null: empty
    uint64_t m_position = 0;  // index of the next unit
};
