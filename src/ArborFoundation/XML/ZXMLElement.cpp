#include "ArborFoundation/XML/ZXMLElement.h"

#include <new>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/XML/ZXMLEmitter.h"

Z_DEFINE_CLASS_NAME(ZXMLElement);

ZXMLElement::ZXMLElement() = default;

ZXMLElement::~ZXMLElement() = default;

ZRef<ZXMLElement> ZXMLElement::element() {
    ZRef<ZXMLElement> element(new ZXMLElement);
    element->m_attributes = ZMutableDictionary::dictionary();
    element->m_children = ZMutableArray::array();
    if (!element->m_attributes || !element->m_children)
        return nullptr;
    return element;
}

ZRef<ZXMLElement> ZXMLElement::elementWithName(ZString* name) {
    ZRef<ZXMLElement> element = ZXMLElement::element();
    if (element)
        element->setName(name);
    return element;
}

void* ZXMLElement::conformsTo(ZClassName name) { return ZConformsToChain<ZXMLElement, ZXMLNode>(this, name); }

ZRef<ZString> ZXMLElement::description() const {
    ZRef<ZMutableString> text = ZMutableString::string();
    if (!text)
        return nullptr;
    text->appendString(m_name.get());
    if (m_attributes) {
        text->appendCharacter(u' ');
        text->appendString(m_attributes->description().get());
    }
    if (m_text) {
        text->appendCharacter(u' ');
        text->appendString(m_text.get());
    }
    if (m_children) {
        text->appendCharacter(u' ');
        text->appendString(m_children->description().get());
    }
    return text;
}

ZRef<ZString> ZXMLElement::name() const { return m_name; }

ZRef<ZString> ZXMLElement::text() const { return m_text; }

ZRef<ZMutableDictionary> ZXMLElement::attributes() const { return m_attributes; }

ZRef<ZMutableArray> ZXMLElement::children() const { return m_children; }

void ZXMLElement::setName(ZString* name) { m_name.reset(name); }

void ZXMLElement::setText(ZString* text) { m_text.reset(text); }

void ZXMLElement::setAttributes(ZMutableDictionary* attributes) { m_attributes.reset(attributes); }

void ZXMLElement::setChildren(ZMutableArray* children) { m_children.reset(children); }

ZRef<ZMutableString> ZXMLElement::xmlStringWithEncoding(ZStringEncoding encoding) const {
    ZRef<ZXMLEmitter> emitter = ZXMLEmitter::emitterWithEncoding(encoding);
    if (!emitter)
        return nullptr;
    writeTo(*emitter);
    return emitter->string();
}

void ZXMLElement::writeTo(ZXMLEmitter& emitter) const {
    // Each open element with the index of the next child to write. Elements
    // are borrowed: the tree keeps them alive while it is written.
    struct Open {
        const ZXMLElement* element;
        uint64_t nextChild;
    };
    std::vector<Open> open;
    emitter.writeStartTag(m_name.get(), m_attributes.get());
    open.push_back({this, 0});
    while (!open.empty()) {
        Open& top = open.back();
        const ZMutableArray* children = top.element->m_children.get();
        if (children && top.nextChild < children->count()) {
            ZObject* child = children->objectAtIndexUnretained(top.nextChild++);
            if (const ZXMLElement* element = ZConformsTo<ZXMLElement>(child)) {
                emitter.writeStartTag(element->m_name.get(), element->m_attributes.get());
                open.push_back({element, 0});  // top is not used after this
            }
            continue;
        }
        emitter.writeText(top.element->m_text.get());
        emitter.writeEndTag(top.element->m_name.get());
        open.pop_back();
    }
}
