// ZHTTPHeader: the header fields of one HTTP message, a dictionary from field
// name to value.
//
// Each distinct spelling of a name is its own field ("Content-Type" and
// "content-type" are two). valueForName ignores case; every other operation
// uses the exact spelling. Fields are written in the dictionary's
// enumeration order, not in the order they were added.
//
// No lock: a header belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZDictionary;
class ZMutableDictionary;
class ZString;

class ZHTTPHeader : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A new header without fields.
    static ZRef<ZHTTPHeader> emptyHeader();
    // A new header over a mutable copy of the fields (names and values
    // shared, the table not); empty for null.
    static ZRef<ZHTTPHeader> init(const ZDictionary* fields);

    // The fields' description, with the values of credential-bearing fields
    // (Authorization, Proxy-Authorization, Cookie, Set-Cookie) shown as "***".
    ZRef<ZString> description() const override;
    // A new ZHTTPHeader over a mutable copy of the fields.
    ZRef<ZObject> mutableCopy() const override;
    void* conformsTo(ZClassName name) override;

    // The live fields, retained.
    ZRef<ZMutableDictionary> dictionary() const;
    // The value of the first field, in enumeration order, whose name equals
    // the given one ignoring ASCII case; null when none.
    ZRef<ZString> valueForName(const ZString* name) const;
    ZRef<ZString> valueForName(const char* asciiName) const;
    // Stores the value under exactly that name (replacing that spelling's
    // value). A null name or value does nothing.
    void setValue(const ZString* name, const ZString* value);
    void setValue(const char* asciiName, const ZString* value);
    // Appends to the value stored under exactly that name, separated by
    // ", "; setValue when there is none.
    void addValue(const ZString* name, const ZString* value);
    // Removes every field whose name equals the given one ignoring ASCII case.
    void removeValuesForName(const char* asciiName);
    // The number of fields whose name equals the given one ignoring case.
    uint64_t countOfValuesForName(const char* asciiName) const;

    // The field spelled exactly "Content-Type", or null.
    ZRef<ZString> contentType() const;
    void setContentType(const ZString* value);
    // The field spelled exactly "Content-Length" as a number; -1 when absent,
    // not a number, or outside the signed 64-bit range.
    int64_t contentLength() const;
    // Stores n in decimal under "Content-Length".
    void setContentLength(int64_t n);

    // True for the fields whose values are credentials and are never shown
    // in descriptions or logs.
    static bool isSensitiveFieldName(const ZString* name);

protected:
    ZHTTPHeader();
    ~ZHTTPHeader() override;

private:
    ZRef<ZMutableDictionary> m_fields;  // ZString name -> ZString value
};
