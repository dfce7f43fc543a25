// ZXMLNode: the role of everything that can write itself as XML text. It is
// answered by name ("ZXMLNode") through conformsTo by ZXMLElement and
// ZXMLDocument.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Text/ZString.h"

class ZData;

class ZXMLNode : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();

    // "ZXMLNode" with the object, then the ZObject answers.
    void* conformsTo(ZClassName name) override;

    // A new string with the node as XML text; a document puts the XML
    // declaration naming the encoding in front. Null when memory is short.
    virtual ZRef<ZMutableString> xmlStringWithEncoding(ZStringEncoding encoding) const = 0;
    // xmlStringWithEncoding in UTF-8.
    virtual ZRef<ZMutableString> xmlString() const;
    // The same text as bytes in the encoding (ZXMLTextData); null when the
    // text cannot be encoded in it.
    virtual ZRef<ZData> xmlDataWithEncoding(ZStringEncoding encoding) const;

protected:
    ZXMLNode() = default;
    ~ZXMLNode() override = default;
};

// XML text as bytes in the encoding. UTF-16 (native, little- or big-endian)
// starts with a byte order mark, as XML requires of UTF-16 documents; the
// native form is little-endian. UTF-8 and 7-bit ASCII as they are; any code
// without a data form of its own (ZXMLEmitter::encodingName names it
// "utf-8") gives UTF-8, so that the bytes match their declaration. Null when
// the text does not fit the encoding (non-ASCII text in ASCII) or for the
// UTF-32 codes, which have no data form.
ZRef<ZData> ZXMLTextData(const ZString* text, ZStringEncoding encoding);
