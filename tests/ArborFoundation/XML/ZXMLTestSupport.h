// Helpers of the XML tests: trees as comparable text, parsing from literal
// text, and xmllint and Python's ElementTree as outside readers.
#pragma once

#include <cstdio>
#include <map>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/XML/ZXMLDocument.h"
#include "ArborFoundation/XML/ZXMLElement.h"
#include "ArborFoundation/XML/ZXMLParser.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTestStrings.h"

namespace ZXMLTest {

inline std::string utf8(const ZString* s) {
    if (!s)
        return "(null)";
    ZRef<ZData> d = s->dataUsingEncoding(kZStringEncodingUTF8);
    return d ? std::string(static_cast<const char*>(d->bytes()), d->length()) : "(unencodable)";
}


inline ZRef<ZData> dataOf(const std::string& bytes) { return ZData::dataWithBytes(bytes.data(), bytes.size()); }

inline std::string bytesOf(const ZData* data) {
    return data ? std::string(static_cast<const char*>(data->bytes()), data->length()) : std::string();
}

// The tree as text: name, attributes sorted by name, text, then the children
// in order, nested in brackets. Two trees are the same when these are.
inline std::string dump(const ZXMLElement* element) {
    if (!element)
        return "(no element)";
    std::map<std::string, std::string> attributes;
    if (ZRef<ZMutableDictionary> pairs = element->attributes()) {
        ZDictionaryIterator it(pairs.get(), /*keys=*/true);
        ZRef<ZObject> value;
        while (ZRef<ZObject> key = it.nextPair(value))
            attributes[utf8(ZConformsTo<ZString>(key))] = utf8(ZConformsTo<ZString>(value));
    }
    std::string out = "<" + utf8(element->name().get());
    for (const auto& [name, value] : attributes)
        out += " " + name + "=[" + value + "]";
    out += " text=[" + utf8(element->text().get()) + "]";
    if (ZRef<ZMutableArray> children = element->children()) {
        for (uint64_t i = 0; i < children->count(); ++i)
            out += dump(ZConformsTo<ZXMLElement>(children->objectAtIndexUnretained(i)));
    }
    return out + ">";
}

// Parses the bytes into a tree; null when the parse fails.
inline ZRef<ZXMLDocument> parseBytes(const std::string& bytes, ZResult* result = nullptr) {
    ZRef<ZXMLParser> parser = ZXMLParser::initWithData(dataOf(bytes).get());
    ZResult r = parser->parse();
    if (result)
        *result = r;
    return r.ok() ? parser->rootElement() : nullptr;
}

// xmllint's verdict on the bytes as a document.
inline bool xmllintAccepts(const std::string& bytes) {
    const std::string path = ZWriteTemporaryFile(bytes);
    if (path.empty())
        return false;
    ZPeerOutput out = ZRunPeerCommand("xmllint --noout --nonet " + path + " 2>&1");
    std::remove(path.c_str());
    return out.ok && out.text.empty();
}

// Python's ElementTree reading the bytes: the root's attributes (sorted) and
// text as JSON, with non-ASCII characters escaped.
inline ZPeerOutput elementTreeView(const std::string& bytes) {
    static const char* kScript = R"PY(
import json, sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
print(json.dumps({'tag': root.tag, 'attrib': root.attrib, 'text': root.text}, sort_keys=True))
)PY";
    const std::string script = ZWriteTemporaryFile(kScript);
    const std::string path = ZWriteTemporaryFile(bytes);
    ZPeerOutput out = ZRunPeerCommand("/usr/bin/python3 " + script + " " + path);
    std::remove(script.c_str());
    std::remove(path.c_str());
    return out;
}

}  // namespace ZXMLTest
