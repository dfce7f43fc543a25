#include "ArborModules/HTTPProto/ZHTTPResponse.h"

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborModules/HTTPProto/ZHTTPHeader.h"
#include "ArborModules/HTTPProto/ZHTTPMessage.h"
#include "ArborModules/HTTPProto/ZHTTPText.h"

Z_DEFINE_CLASS_NAME(ZHTTPResponse);

namespace {

const char* standardStatusText(int32_t code) {
    switch (code) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
    }
}

// Statuses whose responses never carry a body length of their own.
bool forbidsContentLength(int32_t status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

}  // namespace

ZHTTPResponse::ZHTTPResponse() = default;

ZHTTPResponse::~ZHTTPResponse() = default;

void* ZHTTPResponse::conformsTo(ZClassName name) { return ZConformsToChain<ZHTTPResponse, ZObject>(this, name); }

ZRef<ZString> ZHTTPResponse::statusTextForCode(int32_t code) { return ZString::constant(standardStatusText(code)); }

ZRef<ZHTTPResponse> ZHTTPResponse::init(int32_t status, const ZString* reason, const ZString* protocol,
                                        const ZHTTPHeader* header) {
    ZRef<ZHTTPResponse> response(new ZHTTPResponse);
    response->m_statusCode = status;
    response->m_reasonPhrase = reason ? ZRef<ZString>(const_cast<ZString*>(reason)) : statusTextForCode(status);
    response->m_protocol =
        protocol ? ZRef<ZString>(const_cast<ZString*>(protocol)) : ZString::constant("HTTP/1.1");
    if (header)
        response->m_header = ZHTTPHeader::init(header->dictionary().get());
    if (!response->m_header)
        response->m_header = ZHTTPHeader::emptyHeader();
    return response;
}

ZRef<ZHTTPResponse> ZHTTPResponse::response() { return init(200, nullptr, nullptr, nullptr); }

ZRef<ZHTTPResponse> ZHTTPResponse::responseWithStatusCode(int32_t status, const ZString* reason,
                                                          const ZString* protocol, const ZHTTPHeader* header) {
    return init(status, reason, protocol, header);
}

ZRef<ZHTTPResponse> ZHTTPResponse::responseWithText(const ZString* text) {
    return responseWithStatusCodeAndText(text, 200);
}

ZRef<ZHTTPResponse> ZHTTPResponse::responseWithStatusCodeAndText(const ZString* text, int32_t status) {
    ZRef<ZHTTPResponse> response = init(status, nullptr, nullptr, nullptr);
    response->appendText(text);
    return response;
}

ZRef<ZHTTPResponse> ZHTTPResponse::responseWithData(ZData* data, const ZString* contentType, int32_t status) {
    ZRef<ZHTTPResponse> response = init(status, nullptr, nullptr, nullptr);
    response->m_header->setContentType(contentType);
    response->setBodyData(data);
    return response;
}

ZRef<ZHTTPResponse> ZHTTPResponse::responseWithMessage(const ZHTTPMessage* message) {
    if (!message || message->isRequest())
        return nullptr;
    ZRef<ZHTTPResponse> response =
        init(message->statusCode(), message->reasonPhrase().get(), message->protocol().get(), message->header());
    // The body of a whole message travels with it, so that a response read
    // to its end does not lose what it carried.
    ZRef<ZMutableData> body = message->body();
    if (message->isComplete() && body && body->length() > 0)
        response->setBodyData(body.get());
    return response;
}

void ZHTTPResponse::setProtocol(const ZString* protocol) { m_protocol.reset(const_cast<ZString*>(protocol)); }

void ZHTTPResponse::appendText(const ZString* text) {
    m_dataBody = nullptr;
    if (!m_textBody)
        m_textBody = ZMutableString::string();
    m_textBody->appendString(text);
}

void ZHTTPResponse::setBodyData(ZData* data) {
    m_textBody = nullptr;
    m_dataBody.reset(data);
}

ZRef<ZHTTPMessage> ZHTTPResponse::buildMessage() const {
    ZRef<ZString> reason = statusTextForCode(m_statusCode);
    ZRef<ZHTTPMessage> message = ZHTTPMessage::responseMessageWithStatusCode(m_statusCode, reason.get(), m_protocol.get());
    ZRef<ZData> body = m_dataBody;
    if (!body && m_textBody && m_textBody->length() > 0)
        body = m_textBody->dataUsingEncoding(m_textEncoding);

    // Every field of ours, each with its own value, except Content-Length
    // in any spelling: the length written is always the body's.
    ZHTTPHeader* header = message->header();
    ZDictionaryIterator keys(m_header->dictionary().get(), /*keys=*/true);
    ZRef<ZObject> value;
    while (ZRef<ZObject> key = keys.nextPair(value)) {
        ZString* name = ZConformsTo<ZString>(key);
        if (ZHTTPNamesEqual(name, "Content-Length"))
            continue;
        header->setValue(name, ZConformsTo<ZString>(value));
    }
    if (body) {
        header->setContentLength(static_cast<int64_t>(body->length()));
        message->setBody(body.get());
    } else if (m_header->countOfValuesForName("Content-Length") > 0 && !forbidsContentLength(m_statusCode)) {
        header->setContentLength(0);
    }
    return message;
}

ZRef<ZData> ZHTTPResponse::serializedData() const { return buildMessage()->serializedData(); }

ZRef<ZString> ZHTTPResponse::description() const {
    ZRef<ZHTTPMessage> message = buildMessage();
    ZRef<ZString> head = message->description();
    ZRef<ZMutableData> body = message->body();
    if (!body || body->length() == 0)
        return head;
    ZRef<ZString> bodyText = ZString::stringWithData(body.get(), kZStringEncodingUTF8);
    return bodyText ? head->stringByAppendingString(bodyText.get()) : head;
}

ZRef<ZData> ZHTTPResponse::dataBody() const { return m_dataBody; }
