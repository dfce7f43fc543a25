// ZXMLEmitter: builds XML text piece by piece into a string: the declaration,
// start and end tags with attributes, escaped character data and raw text.
// Nothing is indented and no line break is added except after the
// declaration. Names are written as given; callers pass valid XML names.
//
// No lock: one thread at a time.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Text/ZString.h"

class ZData;
class ZDictionary;

class ZXMLEmitter : public ZObject {
    Z_DECLARE_CLASS();

public:
    // An emitter with empty output for the encoding (fixed for its life);
    // null when memory is short.
    static ZRef<ZXMLEmitter> emitterWithEncoding(ZStringEncoding encoding);

    void* conformsTo(ZClassName name) override;

    // <?xml version="1.0" encoding="..."?> and a line feed.
    void writeDeclaration();
    // "<", the name, then for each attribute (in the dictionary's key order)
    // a space, the name, "=" and the escaped value in single quotes; "/" when
    // self-closing; ">". Attributes whose name is not a string are left out;
    // values that are not strings are written empty.
    void writeStartTag(const ZString* name, const ZDictionary* attributes, bool isSelfClosing);
    void writeStartTag(const ZString* name, const ZDictionary* attributes);
    // "</", the name, ">".
    void writeEndTag(const ZString* name);
    // A start tag directly followed by its end tag.
    void writeElement(const ZString* name, const ZDictionary* attributes);
    // The text escaped as character data (escape).
    void writeText(const ZString* text);
    // The string as it is.
    void appendRaw(const ZString* string);

    // The output so far, retained (the emitter's own string: later writes
    // change it).
    ZRef<ZMutableString> string() const;
    // The output as bytes in the encoding (ZXMLTextData); null when it
    // cannot be encoded.
    ZRef<ZData> data() const;
    ZStringEncoding encoding() const { return m_encoding; }

    // A new string with the text escaped as character data: "&" as "&amp;",
    // "<" as "&lt;", ">" as "&gt;", a carriage return as "&#13;" (a parser
    // would turn it into a line feed), and every character XML cannot carry
    // at all (control characters other than tab, line feed and carriage
    // return, U+FFFE, U+FFFF, unpaired surrogates) as U+FFFD. Null for null.
    static ZRef<ZMutableString> escape(const ZString* text);
    // The same for an attribute value between quotes: in addition "'" as
    // "&apos;", "\"" as "&quot;", and tab and line feed as "&#9;" and "&#10;"
    // (a parser would turn them into spaces).
    static ZRef<ZMutableString> escapeAttributeValue(const ZString* text);
    // The name a declaration gives the encoding: "iso-8859-1" for 1,
    // "utf-16" for the UTF-16 codes, "utf-32" for the UTF-32 codes, "utf-8"
    // for every other code.
    static const char* encodingName(ZStringEncoding encoding);

protected:
    ZXMLEmitter() = default;
    ~ZXMLEmitter() override;

private:
    ZRef<ZMutableString> m_output;
    ZStringEncoding m_encoding = kZStringEncodingUTF8;
};
