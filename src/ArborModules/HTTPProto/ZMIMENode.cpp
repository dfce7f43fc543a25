#include "ArborModules/HTTPProto/ZMIMENode.h"

#include <string>
#include <string_view>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/System/ZRandom.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "ArborModules/HTTPProto/ZHTTPText.h"

Z_DEFINE_CLASS_NAME(ZMIMENode);

namespace {

constexpr char kContentTypeKey[] = "content-type";
constexpr char kContentDispositionKey[] = "content-disposition";
constexpr size_t kBoundaryLength = 8;
// Boundaries drawn before giving up. Each draw collides with a part's data
// only when the data happens to hold those eight letters, so this is never
// reached in practice; it keeps a pathological input from looping forever.
constexpr int kMaxBoundaryDraws = 64;

std::string_view viewOf(const ZData* data) {
    if (!data || data->length() == 0)
        return {};
    return {static_cast<const char*>(data->bytes()), data->length()};
}

// A name or file name as it may stand between the quotes of a
// Content-Disposition parameter.
std::string escapeDispositionValue(const ZString* s) {
    std::string out;
    for (char c : ZStringToUTF8(s)) {
        switch (c) {
        case '"':
            out += "%22";
            break;
        case '\r':
            out += "%0D";
            break;
        case '\n':
            out += "%0A";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool isBlank(ZChar c) { return ZCharIsWhitespace(c); }

// The pieces of a parameter list between ";" outside double quotes.
std::u16string_view nextPiece(std::u16string_view& rest) {
    bool inQuotes = false;
    size_t i = 0;
    for (; i < rest.size(); ++i) {
        const char16_t c = rest[i];
        if (inQuotes && c == u'\\') {
            ++i;  // an escaped character, whatever it is
            continue;
        }
        if (c == u'"')
            inQuotes = !inQuotes;
        else if (c == u';' && !inQuotes)
            break;
    }
    std::u16string_view piece = rest.substr(0, std::min(i, rest.size()));
    rest = i < rest.size() ? rest.substr(i + 1) : std::u16string_view();
    return piece;
}

std::u16string_view trim(std::u16string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

}  // namespace

ZMIMENode::ZMIMENode() : m_headers(ZMutableDictionary::dictionary()) {}

ZMIMENode::~ZMIMENode() = default;

ZRef<ZMIMENode> ZMIMENode::node() { return ZRef<ZMIMENode>(new ZMIMENode); }

ZRef<ZMIMENode> ZMIMENode::nodeWithString(const ZString* name, const ZString* text) {
    ZRef<ZMIMENode> node = ZMIMENode::node();
    ZRef<ZData> data = text ? text->dataUsingEncoding(kZStringEncodingUTF8) : ZData::dataWithBytes(nullptr, 0);
    node->setData(data.get());
    node->setContentType(ZString::constant("text/plain; charset=utf-8").get());
    node->setName(name);
    return node;
}

void* ZMIMENode::conformsTo(ZClassName name) { return ZConformsToChain<ZMIMENode, ZObject>(this, name); }

void ZMIMENode::setHeaderValue(const ZString* value, const ZString* name) {
    if (!value || !name)
        return;
    // Both checked above: fails only when memory is short.
    (void)m_headers->setObjectForKey(const_cast<ZString*>(value), const_cast<ZString*>(name));
}

void ZMIMENode::setData(ZData* data) {
    m_data.reset(data);
    m_name = dispositionParameter("name");
    m_filename = dispositionParameter("filename");
}

ZRef<ZString> ZMIMENode::contentType() const {
    ZRef<ZString> key = ZString::constant(kContentTypeKey);
    return m_headers->stringForKey(key.get());
}

void ZMIMENode::setContentType(const ZString* value) {
    ZRef<ZString> key = ZString::constant(kContentTypeKey);
    // A null value removes the header.
    (void)m_headers->setOrRemoveObjectForKey(const_cast<ZString*>(value), key.get());
}

void ZMIMENode::setName(const ZString* name) { m_name.reset(const_cast<ZString*>(name)); }

void ZMIMENode::setFilename(const ZString* filename) { m_filename.reset(const_cast<ZString*>(filename)); }

ZRef<ZString> ZMIMENode::dispositionParameter(const char* parameter) const {
    ZRef<ZString> key = ZString::constant(kContentDispositionKey);
    ZRef<ZString> field = m_headers->stringForKey(key.get());
    if (!field || !parameter)
        return nullptr;
    ZRef<ZString> wanted = ZString::stringWithUTF8String(parameter);
    if (!wanted)
        return nullptr;
    const size_t nameLength = static_cast<size_t>(wanted->length());
    std::u16string_view rest(field->characters(), static_cast<size_t>(field->length()));
    while (!rest.empty()) {
        std::u16string_view piece = trim(nextPiece(rest));
        if (piece.size() <= nameLength)
            continue;
        ZRef<ZString> head = ZString::stringWithCharacters(piece.data(), nameLength);
        if (!ZHTTPNamesEqual(head.get(), wanted.get()))
            continue;
        std::u16string_view after = trim(piece.substr(nameLength));
        if (after.empty() || after.front() != u'=')
            continue;  // another parameter that starts with the same letters
        std::u16string_view value = trim(after.substr(1));
        std::u16string unquoted;
        if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"') {
            value = value.substr(1, value.size() - 2);
            for (size_t i = 0; i < value.size(); ++i) {
                if (value[i] == u'\\' && i + 1 < value.size())
                    ++i;
                unquoted.push_back(value[i]);
            }
        } else {
            unquoted.assign(value);
        }
        return ZString::stringWithCharacters(unquoted.data(), unquoted.size());
    }
    return nullptr;
}

ZRef<ZData> ZMIMENode::multipartData(const ZArray* parts, ZRef<ZString>* boundaryOut) {
    const uint64_t count = parts ? parts->count() : 0;
    // The boundary: eight letters a-y that occur in no part's data.
    std::string boundary;
    for (int draw = 0;; ++draw) {
        if (draw == kMaxBoundaryDraws)
            return nullptr;
        boundary.clear();
        for (size_t i = 0; i < kBoundaryLength; ++i)
            boundary.push_back(static_cast<char>('a' + ZRandom32() % 25));
        bool collides = false;
        for (uint64_t i = 0; i < count && !collides; ++i) {
            ZMIMENode* part = ZConformsTo<ZMIMENode>(parts->objectAtIndexUnretained(i));
            if (part && viewOf(part->m_data.get()).find(boundary) != std::string_view::npos)
                collides = true;
        }
        if (!collides)
            break;
    }

    std::string body;
    for (uint64_t i = 0; i < count; ++i) {
        ZMIMENode* part = ZConformsTo<ZMIMENode>(parts->objectAtIndexUnretained(i));
        if (!part)
            continue;
        if (i > 0)
            body += "\r\n";
        body += "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + escapeDispositionValue(part->m_name.get());
        if (part->m_filename)
            body += "\"; filename=\"" + escapeDispositionValue(part->m_filename.get());
        body += "\"\r\n";
        ZRef<ZString> type = ZHTTPSingleLine(part->contentType().get());
        body += "Content-Type: " + ZStringToUTF8(type.get()) + "\r\n\r\n";
        body += viewOf(part->m_data.get());
    }
    body += "\r\n--" + boundary + "--\r\n\r\n";

    if (boundaryOut)
        *boundaryOut = ZString::stringWithUTF8String(boundary.c_str());
    return ZData::dataWithBytes(body.data(), body.size());
}

ZRef<ZMutableArray> ZMIMENode::partsFromMultipartData(const ZData* data, const ZString* boundary) {
    if (!data || !boundary || boundary->length() == 0)
        return nullptr;
    const std::string_view body = viewOf(data);
    const std::string dashBoundary = "--" + ZStringToUTF8(boundary);
    const std::string delimiter = "\r\n" + dashBoundary;
    if (body.substr(0, dashBoundary.size()) != dashBoundary)
        return nullptr;
    ZRef<ZMutableArray> parts = ZMutableArray::array();
    size_t p = dashBoundary.size();
    for (;;) {
        const size_t next = body.find(delimiter, p);
        if (next == std::string_view::npos)
            return nullptr;
        const size_t blank = body.find("\r\n\r\n", p);
        if (blank == std::string_view::npos)
            return nullptr;
        const size_t dataStart = blank + 4;
        // The header block must end before the delimiter that ends the part.
        if (dataStart > next || p + 2 > dataStart)
            return nullptr;
        ZRef<ZMIMENode> part = ZMIMENode::node();
        const std::string_view block = body.substr(p + 2, dataStart - (p + 2));
        ZRef<ZString> headerText = ZString::stringWithBytes(block.data(), block.size(), kZStringEncodingUTF8);
        if (headerText)
            part->parseHeaders(headerText.get());
        ZRef<ZData> partData = ZData::dataWithBytes(body.data() + dataStart, next - dataStart);
        part->setData(partData.get());
        (void)parts->addObject(part.get());  // fails only when memory is short
        const size_t afterDelimiter = next + delimiter.size();
        if (body.substr(afterDelimiter, 4) == "--\r\n")
            return parts;
        p = afterDelimiter;
    }
}

bool ZMIMENode::parseHeaders(const ZString* text) {
    if (!text)
        return false;
    std::u16string_view rest(text->characters(), static_cast<size_t>(text->length()));
    for (;;) {
        const size_t end = rest.find(u"\r\n");
        if (end == std::u16string_view::npos)
            return false;
        std::u16string_view line = rest.substr(0, end);
        rest = rest.substr(end + 2);
        if (line.empty())
            return true;
        const size_t colon = line.find(u':');
        if (colon == std::u16string_view::npos)
            return false;
        ZRef<ZString> name = ZString::stringWithCharacters(line.data(), colon);
        ZRef<ZString> lowered = name ? name->lowercaseString() : nullptr;
        std::u16string_view value = trim(line.substr(colon + 1));
        ZRef<ZString> valueText = ZString::stringWithCharacters(value.data(), value.size());
        if (lowered && valueText)
            // Both checked above: fails only when memory is short.
            (void)m_headers->setObjectForKey(valueText.get(), lowered.get());
    }
}

ZRef<ZMutableDictionary> ZMIMENode::headers() const { return m_headers; }

ZRef<ZData> ZMIMENode::data() const { return m_data; }

ZRef<ZString> ZMIMENode::name() const { return m_name; }

ZRef<ZString> ZMIMENode::filename() const { return m_filename; }
