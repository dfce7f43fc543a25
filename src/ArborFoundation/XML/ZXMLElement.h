// ZXMLElement: one element of an XML tree: its name, its character data, its
// attributes (a dictionary of string names to string values) and its child
// elements in document order. Mixed content is not kept in order: all
// character data directly inside the element, whitespace between children
// included, is one text, and it is written after the children.
//
// No lock: a tree belongs to one thread at a time.
#pragma once

#include "ArborFoundation/XML/ZXMLNode.h"

class ZMutableArray;
class ZMutableDictionary;
class ZXMLEmitter;

class ZXMLElement : public ZXMLNode {
    Z_DECLARE_CLASS();

public:
    // An element without name and text, with an empty attributes dictionary
    // and an empty children array; null when memory is short.
    static ZRef<ZXMLElement> element();
    // The same with the name.
    static ZRef<ZXMLElement> elementWithName(ZString* name);

    // "ZXMLElement", "ZXMLNode", then the ZObject answers.
    void* conformsTo(ZClassName name) override;
    // The name, the attributes, the text when there is one, and the children.
    ZRef<ZString> description() const override;

    // Getters answer the object itself, retained; setters retain the new
    // object and release the old one (null allowed).
    ZRef<ZString> name() const;
    void setName(ZString* name);
    // Null when the element has no character data.
    ZRef<ZString> text() const;
    void setText(ZString* text);
    ZRef<ZMutableDictionary> attributes() const;
    void setAttributes(ZMutableDictionary* attributes);
    ZRef<ZMutableArray> children() const;
    void setChildren(ZMutableArray* children);

    // The element as XML: start tag with the attributes, each child element
    // (objects in the children array that are not elements are skipped),
    // the escaped text, end tag. An element without children and text is
    // "<name></name>". No declaration, whatever the encoding.
    ZRef<ZMutableString> xmlStringWithEncoding(ZStringEncoding encoding) const override;

    // Writes the element and everything under it through the emitter. The
    // tree is walked without recursion, so any depth can be written.
    void writeTo(ZXMLEmitter& emitter) const;

protected:
    ZXMLElement();
    ~ZXMLElement() override;

    ZRef<ZString> m_name;
    ZRef<ZString> m_text;
    ZRef<ZMutableDictionary> m_attributes;
    ZRef<ZMutableArray> m_children;
};
