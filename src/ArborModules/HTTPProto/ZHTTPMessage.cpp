#include "ArborModules/HTTPProto/ZHTTPMessage.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/HTTPProto/ZHTTPHeader.h"
#include "ArborModules/HTTPProto/ZHTTPText.h"

Z_DEFINE_CLASS_NAME(ZHTTPMessage);

namespace {

inline bool isLineEnd(ZChar c) { return c == u'\r' || c == u'\n'; }

inline bool isFieldValueBlank(ZChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The index of the first space at or after from, or n.
uint64_t findSpace(const ZChar* p, uint64_t from, uint64_t n) {
    while (from < n && p[from] != u' ')
        ++from;
    return from;
}

ZRef<ZString> unitsToString(const ZChar* p, uint64_t begin, uint64_t end) {
    return ZString::stringWithCharacters(p + begin, end - begin);
}

}  // namespace

ZHTTPMessage::ZHTTPMessage(Kind kind) : m_kind(kind), m_header(ZHTTPHeader::emptyHeader()) {
    if (kind == kRequestParser || kind == kResponseParser)
        m_body = ZMutableData::data();
}

ZHTTPMessage::~ZHTTPMessage() = default;

ZRef<ZHTTPMessage> ZHTTPMessage::requestMessageWithMethod(const ZString* method, const ZString* url,
                                                          const ZString* protocol) {
    ZRef<ZHTTPMessage> message(new ZHTTPMessage(kRequest));
    message->setMethod(method);
    message->setURL(url);
    message->setProtocol(protocol);
    return message;
}

ZRef<ZHTTPMessage> ZHTTPMessage::responseMessageWithStatusCode(int32_t status, const ZString* reason,
                                                               const ZString* protocol) {
    ZRef<ZHTTPMessage> message(new ZHTTPMessage(kResponse));
    message->m_statusCode = status;
    message->setReasonPhrase(reason);
    message->setProtocol(protocol);
    return message;
}

ZRef<ZHTTPMessage> ZHTTPMessage::requestParser() { return ZRef<ZHTTPMessage>(new ZHTTPMessage(kRequestParser)); }

ZRef<ZHTTPMessage> ZHTTPMessage::responseParser() { return ZRef<ZHTTPMessage>(new ZHTTPMessage(kResponseParser)); }

void* ZHTTPMessage::conformsTo(ZClassName name) { return ZConformsToChain<ZHTTPMessage, ZObject>(this, name); }

ZRef<ZString> ZHTTPMessage::description() const {
    ZRef<ZString> text = headText(/*maskSensitive=*/true);
    return text ? text : ZString::constant("ZHTTPMessage");
}

void ZHTTPMessage::setMethod(const ZString* method) { m_method.reset(const_cast<ZString*>(method)); }

void ZHTTPMessage::setURL(const ZString* url) { m_url.reset(const_cast<ZString*>(url)); }

void ZHTTPMessage::setReasonPhrase(const ZString* reason) { m_reasonPhrase.reset(const_cast<ZString*>(reason)); }

void ZHTTPMessage::setProtocol(const ZString* protocol) { m_protocol.reset(const_cast<ZString*>(protocol)); }

void ZHTTPMessage::setHeader(const ZHTTPHeader* header) {
    ZRef<ZHTTPHeader> copy;
    if (header)
        copy = ZHTTPHeader::init(header->dictionary().get());
    m_header = copy ? copy : ZHTTPHeader::emptyHeader();
}

void ZHTTPMessage::setBody(const ZData* data) {
    if (!data || (m_kind != kRequest && m_kind != kResponse))
        return;
    m_body = ZMutableData::dataWithBytes(data->bytes(), data->length());
}

ZResult ZHTTPMessage::appendBytes(const void* bytes, uint64_t length, uint64_t* consumed, bool headOnly) {
    if (consumed)
        *consumed = 0;
    if (m_kind == kRequest || m_kind == kResponse)
        return kZErrFail;
    if (!bytes)
        length = 0;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    uint64_t pos = 0;
    ZResult result = kZOK;
    for (;;) {
        if (m_parseState == kParseComplete)
            break;
        if (m_parseState == kParseBody) {
            if (headOnly)
                break;
            const uint64_t available = length - pos;
            // m_remainingBody is never negative: the head check keeps it
            // within 0..kZHTTPMaxContentLength.
            const uint64_t wanted = static_cast<uint64_t>(m_remainingBody);
            const uint64_t take = std::min(available, wanted);
            if (take > 0 && m_body->appendBytes(p + pos, take).failed()) {
                result = kZErrFail;
                break;
            }
            pos += take;
            m_remainingBody -= static_cast<int64_t>(take);
            if (m_remainingBody == 0)
                completeParse();
            break;
        }
        if (pos == length)
            break;
        // Head: one line at a time.
        const uint8_t* lineFeed = static_cast<const uint8_t*>(std::memchr(p + pos, '\n', length - pos));
        const uint64_t end = lineFeed ? static_cast<uint64_t>(lineFeed - p) : length;
        const uint64_t piece = end - pos;
        // The line, the head and the line count are all bounded, whatever the
        // feeds look like: nothing of a head line is kept beyond the limits.
        if (piece > kZHTTPMaxHeadLineLength - m_lineBuffer.size()) {
            result = kZErrHTTPHeadTooLong;
            break;
        }
        const uint64_t taken = piece + (lineFeed ? 1 : 0);
        if (taken > kZHTTPMaxHeadLength - m_headLength) {
            result = kZErrHTTPHeadTooLong;
            break;
        }
        m_lineBuffer.append(reinterpret_cast<const char*>(p + pos), piece);
        m_headLength += taken;
        pos += taken;
        if (!lineFeed)
            break;
        if (++m_headLines > kZHTTPMaxHeadLines) {
            result = kZErrHTTPHeadTooLong;
            break;
        }
        result = parseLine();
        if (result.failed())
            break;
        m_lineBuffer.clear();
    }
    if (consumed)
        *consumed = pos;
    return result;
}

ZResult ZHTTPMessage::parseLine() {
    ZRef<ZString> text = ZString::stringWithBytes(m_lineBuffer.data(), m_lineBuffer.size(), kZStringEncodingUTF8);
    if (!text)
        return kZErrFail;
    const ZChar* p = text->characters();
    uint64_t n = text->length();
    while (n > 0 && isLineEnd(p[n - 1]))
        --n;
    // A carriage return or NUL inside a line would let a text read here end
    // a line when it is written out again.
    for (uint64_t i = 0; i < n; ++i)
        if (p[i] == u'\r' || p[i] == 0)
            return kZErrFail;
    ZRef<ZString> line = n == text->length() ? text : unitsToString(p, 0, n);
    if (!line)
        return kZErrFail;
    switch (m_parseState) {
    case kParseStartLine:
        return parseStartLine(line.get());
    case kParseHeaderLines:
        if (line->length() == 0)
            return finishHead();
        return parseHeaderLine(line.get());
    default:
        return kZErrFail;
    }
}

ZResult ZHTTPMessage::parseStartLine(const ZString* line) {
    const ZChar* p = line->characters();
    const uint64_t n = line->length();
    const uint64_t first = findSpace(p, 0, n);
    if (first == n)
        return kZErrFail;
    const uint64_t second = findSpace(p, first + 1, n);
    if (second == n)
        return kZErrFail;
    if (m_kind == kRequestParser) {
        m_method = unitsToString(p, 0, first);
        m_url = unitsToString(p, first + 1, second);
        m_protocol = unitsToString(p, second + 1, n);
    } else {
        m_protocol = unitsToString(p, 0, first);
        ZRef<ZString> status = unitsToString(p, first + 1, second);
        int64_t value = 0;
        // Anything that is not a number within 32 bits reads as status 0.
        if (ZHTTPParseDecimal(status.get(), &value).ok() && value >= INT32_MIN && value <= INT32_MAX)
            m_statusCode = static_cast<int32_t>(value);
        else
            m_statusCode = 0;
        m_reasonPhrase = unitsToString(p, second + 1, n);
    }
    m_parseState = kParseHeaderLines;
    return kZOK;
}

ZResult ZHTTPMessage::parseHeaderLine(const ZString* line) {
    const ZChar* p = line->characters();
    const uint64_t n = line->length();
    uint64_t colon = 0;
    while (colon < n && p[colon] != u':')
        ++colon;
    if (colon == n)
        return kZErrFail;
    ZRef<ZString> name = unitsToString(p, 0, colon);
    // A name with white space (a folded line, "Content-Length :") would be
    // read differently by other parsers; such a head is refused.
    if (!ZHTTPIsWritableFieldName(name.get()))
        return kZErrFail;
    uint64_t begin = colon + 1;
    uint64_t end = n;
    while (begin < end && isFieldValueBlank(p[begin]))
        ++begin;
    while (end > begin && isFieldValueBlank(p[end - 1]))
        --end;
    ZRef<ZString> value = unitsToString(p, begin, end);
    if (!value)
        return kZErrFail;
    m_header->addValue(name.get(), value.get());
    return kZOK;
}

ZResult ZHTTPMessage::finishHead() {
    // Every Content-Length field, whatever its spelling, must agree: two
    // differing lengths would frame the body differently for different
    // readers.
    bool hasLength = false;
    int64_t length = 0;
    ZRef<ZMutableDictionary> fields = m_header->dictionary();
    ZDictionaryIterator keys(fields.get(), /*keys=*/true);
    ZRef<ZObject> valueObject;
    while (ZRef<ZObject> key = keys.nextPair(valueObject)) {
        if (!ZHTTPNamesEqual(ZConformsTo<ZString>(key), "Content-Length"))
            continue;
        int64_t value = 0;
        ZResult parsed = ZHTTPParseDecimal(ZConformsTo<ZString>(valueObject), &value);
        if (parsed == kZErrOverflow)
            return kZErrHTTPBodyTooLong;
        if (parsed.failed())
            return kZErrFail;
        // Negative lengths are refused with the too-long code, as an unsigned
        // reading of them would be above the limit.
        if (value < 0 || static_cast<uint64_t>(value) > kZHTTPMaxContentLength)
            return kZErrHTTPBodyTooLong;
        if (hasLength && value != length)
            return kZErrFail;
        hasLength = true;
        length = value;
    }
    if (!hasLength) {
        completeParse();
        return kZOK;
    }
    m_remainingBody = length;
    m_parseState = kParseBody;
    return kZOK;
}

void ZHTTPMessage::completeParse() {
    m_parseState = kParseComplete;
    if (m_kind == kRequestParser)
        m_kind = kRequest;
    else if (m_kind == kResponseParser)
        m_kind = kResponse;
    m_lineBuffer.clear();
    m_lineBuffer.shrink_to_fit();
}

ZResult ZHTTPMessage::readFromStream(ZInputStream* stream) { return readStream(stream, /*wholeMessage=*/false); }

ZResult ZHTTPMessage::readWholeFromStream(ZInputStream* stream) { return readStream(stream, /*wholeMessage=*/true); }

ZResult ZHTTPMessage::readStream(ZInputStream* stream, bool wholeMessage) {
    if (!stream)
        return ZCheckResult(kZErrInvalidArguments);
    uint8_t buffer[8192];
    while (wholeMessage ? !isComplete() : !isHeadComplete()) {
        // The head is read one byte at a time, so that nothing after it is
        // taken from the stream; a body, whose length is known, in pieces.
        uint64_t wanted = 1;
        if (m_parseState == kParseBody)
            wanted = std::min<uint64_t>(static_cast<uint64_t>(m_remainingBody), sizeof buffer);
        uint64_t got = 0;
        if (wanted > 0) {
            ZResult r = stream->readFully(buffer, wanted, &got);
            if (r.failed())
                return ZCheckResult(r);
        }
        ZResult r = appendBytes(buffer, got, nullptr, /*headOnly=*/false);
        if (r.failed())
            return ZCheckResult(r);
    }
    return kZOK;
}

ZRef<ZString> ZHTTPMessage::headData() const { return headText(/*maskSensitive=*/false); }

ZRef<ZString> ZHTTPMessage::headText(bool maskSensitive) const {
    if ((m_kind == kRequestParser || m_kind == kResponseParser) && !isHeadComplete())
        return nullptr;
    ZRef<ZMutableString> text = ZMutableString::string();
    if (!text)
        return nullptr;
    auto appendLine = [&](const ZString* s) {
        ZRef<ZString> safe = ZHTTPSingleLine(s);
        text->appendString(safe.get());
    };
    if (isRequest()) {
        appendLine(m_method.get());
        text->appendCharacter(u' ');
        appendLine(m_url.get());
        text->appendCharacter(u' ');
        appendLine(m_protocol.get());
    } else {
        appendLine(m_protocol.get());
        text->appendFormat(" %d ", m_statusCode);
        appendLine(m_reasonPhrase.get());
    }
    text->appendCharacters(u"\r\n", 2);
    ZRef<ZMutableDictionary> fields = m_header->dictionary();
    ZRef<ZString> masked = ZString::constant("***");
    ZDictionaryIterator keys(fields.get(), /*keys=*/true);
    ZRef<ZObject> valueObject;
    while (ZRef<ZObject> key = keys.nextPair(valueObject)) {
        ZString* name = ZConformsTo<ZString>(key);
        ZString* value = ZConformsTo<ZString>(valueObject);
        if (!ZHTTPIsWritableFieldName(name) || !value)
            continue;
        text->appendString(name);
        text->appendCharacters(u": ", 2);
        if (maskSensitive && ZHTTPHeader::isSensitiveFieldName(name))
            text->appendString(masked.get());
        else
            appendLine(value);
        text->appendCharacters(u"\r\n", 2);
    }
    text->appendCharacters(u"\r\n", 2);
    return text;
}

ZRef<ZData> ZHTTPMessage::serializedData() const {
    ZRef<ZString> head = headData();
    if (!head)
        return nullptr;
    ZRef<ZData> headBytes = head->dataUsingEncoding(kZStringEncodingUTF8);
    if (!headBytes)
        return nullptr;
    ZRef<ZMutableData> data = ZMutableData::dataWithCapacity(headBytes->length() + (m_body ? m_body->length() : 0));
    if (!data)
        return nullptr;
    // A message cut short is no message: nothing rather than the head alone.
    if (data->appendData(headBytes.get()).failed())
        return nullptr;
    if (m_body && m_body->length() > 0 && data->appendData(m_body.get()).failed())
        return nullptr;
    return data;
}

ZRef<ZString> ZHTTPMessage::method() const { return m_method; }

ZRef<ZString> ZHTTPMessage::url() const { return m_url; }

ZRef<ZString> ZHTTPMessage::reasonPhrase() const { return m_reasonPhrase; }

ZRef<ZString> ZHTTPMessage::protocol() const { return m_protocol; }

ZRef<ZMutableData> ZHTTPMessage::body() const { return m_body; }
