#include "ArborFoundation/XML/ZXMLDocument.h"

#include <new>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/XML/ZXMLEmitter.h"

Z_DEFINE_CLASS_NAME(ZXMLDocument);

ZXMLDocument::ZXMLDocument() = default;

ZXMLDocument::~ZXMLDocument() = default;

ZRef<ZXMLDocument> ZXMLDocument::documentWithRootElement(const ZXMLElement* root) {
    if (!root)
        return nullptr;
    ZRef<ZXMLDocument> document(new ZXMLDocument);
    document->m_name = root->name();
    document->m_text = root->text();
    document->m_attributes = root->attributes();
    document->m_children = root->children();
    return document;
}

void* ZXMLDocument::conformsTo(ZClassName name) { return ZConformsToChain<ZXMLDocument, ZXMLElement>(this, name); }

ZRef<ZMutableString> ZXMLDocument::xmlStringWithEncoding(ZStringEncoding encoding) const {
    ZRef<ZXMLEmitter> emitter = ZXMLEmitter::emitterWithEncoding(encoding);
    if (!emitter)
        return nullptr;
    emitter->writeDeclaration();
    writeTo(*emitter);
    return emitter->string();
}

ZRef<ZData> ZXMLDocument::xmlData() const { return xmlDataWithEncoding(kZStringEncodingUTF8); }
