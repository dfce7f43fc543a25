#include "ArborFoundation/XML/ZXMLNode.h"

#include "ArborFoundation/Data/ZData.h"

Z_DEFINE_CLASS_NAME(ZXMLNode);

namespace {

constexpr ZStringEncoding kUTF32 = 0x8C000100;
constexpr ZStringEncoding kUTF32BE = 0x98000100;

// The byte order mark followed by the text in that byte order.
ZRef<ZData> utf16WithMark(const ZString* text, ZStringEncoding encoding) {
    ZRef<ZData> body = text->dataUsingEncoding(encoding);
    if (!body)
        return nullptr;
    ZRef<ZMutableData> data = ZMutableData::dataWithCapacity(body->length() + 2);
    if (!data)
        return nullptr;
    const uint8_t mark[2] = {encoding == kZStringEncodingUTF16BE ? uint8_t{0xFE} : uint8_t{0xFF},
                             encoding == kZStringEncodingUTF16BE ? uint8_t{0xFF} : uint8_t{0xFE}};
    if (data->appendBytes(mark, 2).failed() || data->appendData(body.get()).failed())
        return nullptr;
    return data;
}

}  // namespace

void* ZXMLNode::conformsTo(ZClassName name) { return ZConformsToChain<ZXMLNode, ZObject>(this, name); }

ZRef<ZMutableString> ZXMLNode::xmlString() const { return xmlStringWithEncoding(kZStringEncodingUTF8); }

ZRef<ZData> ZXMLNode::xmlDataWithEncoding(ZStringEncoding encoding) const {
    ZRef<ZMutableString> text = xmlStringWithEncoding(encoding);
    if (!text)
        return nullptr;
    return ZXMLTextData(text.get(), encoding);
}

ZRef<ZData> ZXMLTextData(const ZString* text, ZStringEncoding encoding) {
    if (!text)
        return nullptr;
    switch (encoding) {
        case kZStringEncodingASCII:
        case kZStringEncodingUTF8:
            return text->dataUsingEncoding(encoding);
        case kZStringEncodingUTF16:
        case kZStringEncodingUTF16LE:
            return utf16WithMark(text, kZStringEncodingUTF16LE);
        case kZStringEncodingUTF16BE:
            return utf16WithMark(text, kZStringEncodingUTF16BE);
        case kUTF32:
        case kUTF32BE:
        case kZStringEncodingUTF32LE:
            return nullptr;
        default:
            return text->dataUsingEncoding(kZStringEncodingUTF8);
    }
}
