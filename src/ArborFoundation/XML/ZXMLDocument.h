// ZXMLDocument: an XML document, standing for its root element. It is made
// from a root element by taking over that element's name, text, attributes
// dictionary and children array (the same objects: children added to the
// root element later appear in the document too). Written, it puts the XML
// declaration in front of the root element's XML.
#pragma once

#include "ArborFoundation/XML/ZXMLElement.h"

class ZXMLDocument : public ZXMLElement {
    Z_DECLARE_CLASS();

public:
    // A document over the root element's parts; null for a null root or when
    // memory is short.
    static ZRef<ZXMLDocument> documentWithRootElement(const ZXMLElement* root);

    // "ZXMLDocument", then the ZXMLElement answers.
    void* conformsTo(ZClassName name) override;

    // The declaration naming the encoding, a line feed, then the root
    // element's XML.
    ZRef<ZMutableString> xmlStringWithEncoding(ZStringEncoding encoding) const override;
    // xmlDataWithEncoding in UTF-8.
    ZRef<ZData> xmlData() const;

protected:
    ZXMLDocument();
    ~ZXMLDocument() override;
};
