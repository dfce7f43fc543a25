// ZJSON: reads JSON text into the foundation's values: objects become
// ZMutableDictionary, arrays ZMutableArray, strings ZMutableString, numbers
// ZNumber (int32 when the integer fits, int64 for other integers, double for
// the rest), true and false the shared numbers, null the shared ZNull.
//
// Lenient in a few fixed ways: any value may be a dictionary key, the
// literals true, false and null match in any case, a number may carry a "+"
// sign or leading zeros, control characters inside strings are kept, an
// unknown escape stands for its letter ("\b" reads as "b"), and text after
// the first value is not looked at. Everything else is refused: a number is
// the whole run of letters, digits, signs and dots (no "12abc", no "nan",
// "inf" or hex), "\u" needs four hexadecimal digits, and containers nest at
// most kMaximumDepth deep.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZString;

class ZJSON : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Arrays and dictionaries nested deeper than this are refused, so text
    // from a peer cannot exhaust the stack.
    static constexpr uint32_t kMaximumDepth = 512;

    // Parses the first value of the text. kZOK and the value in out, or
    // kZErrFail (out untouched) for a syntax error, too deep a nesting or a
    // null text. Any thread.
    static ZResult objectFromString(const ZString* text, ZRef<ZObject>& out);

    void* conformsTo(ZClassName name) override;

protected:
    ~ZJSON() override = default;

private:
    ZJSON(const char16_t* units, uint64_t length) : m_units(units), m_length(length) {}

    ZResult parseValue(uint32_t depth, ZRef<ZObject>& out);
    ZResult parseArray(uint32_t depth, ZRef<ZObject>& out);
    ZResult parseDictionary(uint32_t depth, ZRef<ZObject>& out);
    ZResult parseString(ZRef<ZObject>& out);
    ZResult parseLiteral(ZRef<ZObject>& out);
    void skipWhitespace();
    bool atEnd() const { return m_position >= m_length; }

    const char16_t* m_units;  // the text's units, borrowed for the parse
    uint64_t m_length;        // units in m_units
    uint64_t m_position = 0;  // the next unit to look at
};
