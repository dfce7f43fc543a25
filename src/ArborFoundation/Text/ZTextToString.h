// ZTextToString: a text output that appends everything written to it to a
// mutable string. Every write answers kZOK; without a string nothing is kept.
//
// Belongs to one thread at a time, like the string it fills.
#pragma once

#include "ArborFoundation/Text/MTextOutput.h"

class ZTextToString : public ZObject, public MTextOutput {
    Z_DECLARE_CLASS();

public:
    // An output appending to the string (retained; null: writes are dropped).
    static ZRef<ZTextToString> create(ZRef<ZMutableString> string);

    // Its own name, "MTextOutput", then the ZObject names.
    void* conformsTo(ZClassName name) override;

    // The string being filled, and its replacement (the old one is released).
    ZRef<ZMutableString> string() const { return m_string; }
    void setString(ZRef<ZMutableString> string) { m_string = std::move(string); }

    // The matching appends of the mutable string.
    ZResult writeCString(const char* cString, ZStringEncoding encoding) override;
    ZResult writeString(const ZString* string) override;
    ZResult writeStringRange(const ZString* string, ZRange range) override;
    ZResult writeCharacters(const ZChar* units, uint64_t count) override;
    ZResult writeFormatV(const ZString* format, va_list args) override;
    ZResult writeCharacter(ZChar unit) override;
    ZResult writeRepeatedCharacter(ZChar unit, uint64_t count) override;

protected:
    explicit ZTextToString(ZRef<ZMutableString> string);
    ~ZTextToString() override;

private:
    ZRef<ZMutableString> m_string;  // where the text goes
};
