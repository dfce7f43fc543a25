#include "ArborFoundation/XML/ZXMLEmitter.h"

#include <new>
#include <string_view>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/XML/ZXMLNode.h"

Z_DEFINE_CLASS_NAME(ZXMLEmitter);

namespace {

constexpr ZStringEncoding kUTF32 = 0x8C000100;
constexpr ZStringEncoding kUTF32BE = 0x98000100;

bool isHighSurrogate(ZChar c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(ZChar c) { return c >= 0xDC00 && c <= 0xDFFF; }

void appendUnits(ZMutableString& out, std::u16string_view units) {
    out.appendCharacters(units.data(), units.size());
}

// Appends the text with every unit that cannot stand as it is replaced;
// runs of plain units are appended whole.
void appendEscaped(ZMutableString& out, const ZString& text, bool isAttributeValue) {
    const ZChar* units = text.characters();
    const uint64_t count = text.length();
    uint64_t runStart = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const ZChar c = units[i];
        std::u16string_view replacement;
        switch (c) {
            case u'&':
                replacement = u"&amp;";
                break;
            case u'<':
                replacement = u"&lt;";
                break;
            case u'>':
                replacement = u"&gt;";
                break;
            case u'\r':
                replacement = u"&#13;";
                break;
            case u'\'':
                if (isAttributeValue)
                    replacement = u"&apos;";
                break;
            case u'"':
                if (isAttributeValue)
                    replacement = u"&quot;";
                break;
            case u'\t':
                if (isAttributeValue)
                    replacement = u"&#9;";
                break;
            case u'\n':
                if (isAttributeValue)
                    replacement = u"&#10;";
                break;
            default:
                if (c < 0x20 || c == 0xFFFE || c == 0xFFFF || isLowSurrogate(c)) {
                    replacement = u"\uFFFD";
                } else if (isHighSurrogate(c)) {
                    if (i + 1 < count && isLowSurrogate(units[i + 1]))
                        ++i;  // a pair stands as it is
                    else
                        replacement = u"\uFFFD";
                }
                break;
        }
        if (replacement.empty())
            continue;
        if (i > runStart)
            out.appendCharacters(units + runStart, i - runStart);
        appendUnits(out, replacement);
        runStart = i + 1;
    }
    if (count > runStart)
        out.appendCharacters(units + runStart, count - runStart);
}

ZRef<ZMutableString> escaped(const ZString* text, bool isAttributeValue) {
    if (!text)
        return nullptr;
    ZRef<ZMutableString> out = ZMutableString::string();
    if (out)
        appendEscaped(*out, *text, isAttributeValue);
    return out;
}

}  // namespace

ZXMLEmitter::~ZXMLEmitter() = default;

ZRef<ZXMLEmitter> ZXMLEmitter::emitterWithEncoding(ZStringEncoding encoding) {
    ZRef<ZXMLEmitter> emitter(new ZXMLEmitter);
    emitter->m_encoding = encoding;
    emitter->m_output = ZMutableString::string();
    if (!emitter->m_output)
        return nullptr;
    return emitter;
}

void* ZXMLEmitter::conformsTo(ZClassName name) { return ZConformsToChain<ZXMLEmitter, ZObject>(this, name); }

const char* ZXMLEmitter::encodingName(ZStringEncoding encoding) {
    switch (encoding) {
        case kZStringEncodingASCII:
            return "iso-8859-1";
        case kZStringEncodingUTF8:
            return "utf-8";
        case kZStringEncodingUTF16:
        case kZStringEncodingUTF16BE:
        case kZStringEncodingUTF16LE:
            return "utf-16";
        case kUTF32:
        case kUTF32BE:
        case kZStringEncodingUTF32LE:
            return "utf-32";
        default:
            return "utf-8";
    }
}

void ZXMLEmitter::writeDeclaration() {
    m_output->appendCString("<?xml version=\"1.0\" encoding=\"", kZStringEncodingUTF8);
    m_output->appendCString(encodingName(m_encoding), kZStringEncodingUTF8);
    m_output->appendCString("\"?>\n", kZStringEncodingUTF8);
}

void ZXMLEmitter::writeStartTag(const ZString* name, const ZDictionary* attributes, bool isSelfClosing) {
    m_output->appendCharacter(u'<');
    m_output->appendString(name);
    if (attributes) {
        ZDictionaryIterator it(attributes, /*keys=*/true);
        ZRef<ZObject> value;
        while (ZRef<ZObject> key = it.nextPair(value)) {
            const ZString* keyName = ZConformsTo<ZString>(key);
            if (!keyName)
                continue;
            m_output->appendCharacter(u' ');
            m_output->appendString(keyName);
            m_output->appendCharacters(u"='", 2);
            if (const ZString* text = ZConformsTo<ZString>(value))
                appendEscaped(*m_output, *text, /*isAttributeValue=*/true);
            m_output->appendCharacter(u'\'');
        }
    }
    if (isSelfClosing)
        m_output->appendCharacter(u'/');
    m_output->appendCharacter(u'>');
}

void ZXMLEmitter::writeStartTag(const ZString* name, const ZDictionary* attributes) {
    writeStartTag(name, attributes, /*isSelfClosing=*/false);
}

void ZXMLEmitter::writeEndTag(const ZString* name) {
    m_output->appendCharacters(u"</", 2);
    m_output->appendString(name);
    m_output->appendCharacter(u'>');
}

void ZXMLEmitter::writeElement(const ZString* name, const ZDictionary* attributes) {
    writeStartTag(name, attributes, /*isSelfClosing=*/false);
    writeEndTag(name);
}

void ZXMLEmitter::writeText(const ZString* text) {
    if (text)
        appendEscaped(*m_output, *text, /*isAttributeValue=*/false);
}

void ZXMLEmitter::appendRaw(const ZString* string) { m_output->appendString(string); }

ZRef<ZMutableString> ZXMLEmitter::string() const { return m_output; }

ZRef<ZData> ZXMLEmitter::data() const { return ZXMLTextData(m_output.get(), m_encoding); }

ZRef<ZMutableString> ZXMLEmitter::escape(const ZString* text) { return escaped(text, /*isAttributeValue=*/false); }

ZRef<ZMutableString> ZXMLEmitter::escapeAttributeValue(const ZString* text) {
    return escaped(text, /*isAttributeValue=*/true);
}
