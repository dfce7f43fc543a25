#include "ArborModules/HTTPProto/ZHTTPRequest.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNull.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/ZHTTPHeader.h"
#include "ArborModules/HTTPProto/ZHTTPMessage.h"
#include "ArborModules/HTTPProto/ZHTTPText.h"
#include "ArborModules/HTTPProto/ZMIMENode.h"

Z_DEFINE_CLASS_NAME(ZHTTPRequest);
Z_DEFINE_CLASS_NAME(ZMutableHTTPRequest);

namespace {

constexpr char kLogTag[] = "ZHTTPRequest";

ZRef<ZString> trimmed(const ZString* s) { return s ? s->stringByTrimmingWhitespace() : nullptr; }

// The boundary parameter of a multipart/form-data content type, without
// quotes; null for any other type or without the parameter.
ZRef<ZString> formDataBoundary(const ZString* contentType) {
    if (!contentType)
        return nullptr;
    ZRef<ZArray> pieces = contentType->componentsSeparatedByString(ZString::constant(";").get());
    if (!pieces || pieces->count() < 2)
        return nullptr;
    ZRef<ZString> type = trimmed(ZConformsTo<ZString>(pieces->objectAtIndexUnretained(0)));
    if (!ZHTTPNamesEqual(type.get(), "multipart/form-data"))
        return nullptr;
    for (uint64_t i = 1; i < pieces->count(); ++i) {
        ZRef<ZString> piece = trimmed(ZConformsTo<ZString>(pieces->objectAtIndexUnretained(i)));
        if (!piece || piece->length() <= 9)
            continue;
        ZRef<ZString> name = piece->substringToIndex(8);
        if (!ZHTTPNamesEqual(name.get(), "boundary"))
            continue;
        ZRef<ZString> rest = trimmed(piece->substringFromIndex(8).get());
        if (!rest || rest->length() < 2 || rest->characterAtIndex(0) != u'=')
            continue;
        ZRef<ZString> value = trimmed(rest->substringFromIndex(1).get());
        const uint64_t n = value ? value->length() : 0;
        if (n >= 2 && value->characterAtIndex(0) == u'"' && value->characterAtIndex(n - 1) == u'"')
            value = value->substringWithRange(ZRange{1, n - 2});
        return value && value->length() > 0 ? value : nullptr;
    }
    return nullptr;
}

// Form decoding of one piece of a query or form body.
ZRef<ZString> formDecoded(const ZString* s) { return s ? s->stringByReplacingPercentEscapes(kZStringEncodingUTF8) : nullptr; }

}  // namespace

// ZHTTPRequest

ZHTTPRequest::ZHTTPRequest() = default;

ZHTTPRequest::~ZHTTPRequest() = default;

void* ZHTTPRequest::conformsTo(ZClassName name) { return ZConformsToChain<ZHTTPRequest, ZObject>(this, name); }

ZRef<ZString> ZHTTPRequest::hostFieldForURL(const ZURL* url) {
    if (!url || !url->host())
        return nullptr;
    ZRef<ZNumber> port = url->port();
    if (!port)
        return url->host();
    return ZString::stringWithFormat("%N:%d", url->host().get(), port->intValue());
}

void ZHTTPRequest::setUp(ZURL* url, const ZString* method, const ZString* protocol, const ZHTTPHeader* header,
                         ZData* body, const ZArray* parts, bool alwaysDeriveHost) {
    m_url.reset(url);
    m_method.reset(const_cast<ZString*>(method));
    m_protocol.reset(const_cast<ZString*>(protocol));
    m_body.reset(body);
    if (parts)
        m_parts = ZMutableArray::arrayWithArray(parts);
    if (header)
        m_header = ZHTTPHeader::init(header->dictionary().get());
    if (!m_header)
        m_header = ZHTTPHeader::emptyHeader();
    if (!header || alwaysDeriveHost) {
        if (ZRef<ZString> host = hostFieldForURL(url)) {
            // One Host field, whatever spellings the given header used.
            m_header->removeValuesForName("Host");
            m_header->setValue("Host", host.get());
        }
    }
}

ZRef<ZHTTPRequest> ZHTTPRequest::initWithURL(ZURL* url, const ZString* method, const ZString* protocol,
                                             const ZHTTPHeader* header, ZData* body, const ZArray* parts) {
    ZRef<ZHTTPRequest> request(new ZHTTPRequest);
    request->setUp(url, method, protocol, header, body, parts, /*alwaysDeriveHost=*/false);
    return request;
}

ZRef<ZHTTPRequest> ZHTTPRequest::requestWithURLMethod(ZURL* url, const ZString* method) {
    ZRef<ZString> get = ZString::constant("GET");
    return initWithURL(url, method ? method : get.get(), ZString::constant("HTTP/1.1").get(), nullptr, nullptr,
                       nullptr);
}

ZRef<ZMutableHTTPRequest> ZHTTPRequest::requestWithURL(ZURL* url) {
    return ZMutableHTTPRequest::init(url, ZString::constant("GET").get(), ZString::constant("HTTP/1.1").get(),
                                     nullptr, nullptr, nullptr);
}

ZRef<ZHTTPRequest> ZHTTPRequest::requestWithMessage(const ZHTTPMessage* message) {
    if (!message || !message->isRequest())
        return nullptr;
    ZRef<ZString> target = message->url();
    if (!target)
        return nullptr;
    ZRef<ZURL> url;
    if (target->hasPrefix(ZString::constant("http://").get()) || target->hasPrefix(ZString::constant("https://").get())) {
        url = ZURL::URLWithString(target.get());
    } else {
        ZRef<ZString> host = message->header()->valueForName("Host");
        if (!host)
            return nullptr;
        ZRef<ZString> text = ZString::stringWithFormat("http://%N%N", host.get(), target.get());
        url = ZURL::URLWithString(text.get());
    }
    if (!url)
        return nullptr;
    ZRef<ZHTTPRequest> request(new ZHTTPRequest);
    request->setUp(url.get(), message->method().get(), message->protocol().get(), message->header(),
                   message->body().get(), nullptr, /*alwaysDeriveHost=*/false);
    return request;
}

ZRef<ZObject> ZHTTPRequest::copy() const {
    return initWithURL(m_url.get(), m_method.get(), m_protocol.get(), m_header.get(), m_body.get(), m_parts.get());
}

ZRef<ZObject> ZHTTPRequest::mutableCopy() const {
    return ZMutableHTTPRequest::init(m_url.get(), m_method.get(), m_protocol.get(), m_header.get(), m_body.get(),
                                     m_parts.get());
}

ZRef<ZString> ZHTTPRequest::requestTarget(bool viaProxy) const {
    if (!m_url)
        return nullptr;
    if (ZHTTPNamesEqual(m_method.get(), "CONNECT")) {
        ZRef<ZNumber> port = m_url->port();
        if (!port)
            port = ZURL::defaultPortForScheme(m_url->scheme().get());
        if (!port)
            return m_url->host();
        return ZString::stringWithFormat("%N:%d", m_url->host().get(), port->intValue());
    }
    ZRef<ZString> resource = m_url->requestTarget();
    if (!viaProxy)
        return resource;
    // The absolute form for a proxy: scheme, host and a port other than the
    // scheme's default, then the escaped path and query. Credentials in the
    // URL never go on the wire.
    ZRef<ZMutableString> target = ZMutableString::string();
    target->appendString(m_url->scheme().get());
    target->appendCharacters(u"://", 3);
    target->appendString(m_url->host().get());
    ZRef<ZNumber> port = m_url->port();
    ZRef<ZNumber> defaultPort = ZURL::defaultPortForScheme(m_url->scheme().get());
    if (port && !(defaultPort && defaultPort->isEqual(port.get())))
        target->appendFormat(":%d", port->intValue());
    target->appendString(resource.get());
    return target;
}

ZRef<ZData> ZHTTPRequest::serializedData(bool viaProxy) const { return serialize(viaProxy, /*maskSensitive=*/false); }

ZRef<ZData> ZHTTPRequest::serialize(bool viaProxy, bool maskSensitive) const {
    ZRef<ZString> target = requestTarget(viaProxy);
    if (!target)
        return nullptr;
    ZRef<ZHTTPMessage> message = ZHTTPMessage::requestMessageWithMethod(m_method.get(), target.get(), m_protocol.get());
    message->setHeader(m_header.get());
    ZHTTPHeader* header = message->header();

    ZRef<ZData> body = m_body;
    if (m_parts) {
        ZRef<ZString> boundary;
        body = ZMIMENode::multipartData(m_parts.get(), &boundary);
        if (!body)
            return nullptr;
        ZRef<ZString> type = ZString::stringWithFormat("multipart/form-data; boundary=%N", boundary.get());
        header->removeValuesForName("Content-Type");
        header->setValue("Content-Type", type.get());
    }

    // The length written is always that of the body written: a field that
    // says otherwise (in any spelling) would have the peer read too little
    // or wait for bytes that never come.
    const int64_t declared = header->contentLength();
    const bool hasDeclared = header->countOfValuesForName("Content-Length") > 0;
    header->removeValuesForName("Content-Length");
    if (body) {
        const int64_t length = static_cast<int64_t>(body->length());
        if (declared >= 1 && declared != length)
            ZLog(kLogTag, this, kZLogDebug, "mismatched content length %lld vs %lld", static_cast<long long>(declared),
                 static_cast<long long>(length));
        header->setContentLength(length);
        message->setBody(body.get());
    } else if (hasDeclared) {
        header->setContentLength(0);
    }

    if (!maskSensitive)
        return message->serializedData();
    ZRef<ZString> head = message->description();
    ZRef<ZMutableData> text = ZMutableData::data();
    ZRef<ZData> headBytes = head->dataUsingEncoding(kZStringEncodingUTF8);
    // A request cut short is no request: nothing rather than the head alone.
    if (!text || text->appendData(headBytes.get()).failed())
        return nullptr;
    if (body && text->appendData(body.get()).failed())
        return nullptr;
    return text;
}

ZRef<ZString> ZHTTPRequest::description() const {
    ZRef<ZData> bytes = serialize(/*viaProxy=*/false, /*maskSensitive=*/true);
    ZRef<ZString> text = bytes ? ZString::stringWithData(bytes.get(), kZStringEncodingUTF8) : nullptr;
    return text ? text : ZString::constant("ZHTTPRequest");
}

ZRef<ZMutableDictionary> ZHTTPRequest::parameters() const {
    ZRef<ZMutableDictionary> result = ZMutableDictionary::dictionary();
    ZRef<ZString> text = m_url ? m_url->query() : nullptr;
    if (m_body && !m_parts && ZStringsEqual(m_method.get(), ZString::constant("POST").get())) {
        ZRef<ZString> bodyText = ZString::stringWithData(m_body.get(), kZStringEncodingUTF8);
        if (bodyText) {
            if (text && text->length() > 0)
                text = ZString::stringWithFormat("%N&%N", text.get(), bodyText.get());
            else
                text = bodyText;
        }
    }
    if (text && text->length() > 0) {
        ZRef<ZArray> pieces = text->componentsSeparatedByString(ZString::constant("&").get());
        ZRef<ZString> equals = ZString::constant("=");
        for (uint64_t i = 0, n = pieces ? pieces->count() : 0; i < n; ++i) {
            ZString* piece = ZConformsTo<ZString>(pieces->objectAtIndexUnretained(i));
            if (!piece || piece->length() == 0)
                continue;
            ZRange at = piece->rangeOfString(equals.get());
            if (at.location == ZNotFound) {
                ZRef<ZString> key = formDecoded(piece);
                ZRef<ZNull> null = ZNull::null();
                if (key)
                    (void)result->setObjectForKey(null.get(), key.get());  // fails only when memory is short
                continue;
            }
            ZRef<ZString> key = formDecoded(piece->substringToIndex(at.location).get());
            ZRef<ZString> value = formDecoded(piece->substringFromIndex(at.location + 1).get());
            if (key && value)
                (void)result->setObjectForKey(value.get(), key.get());  // fails only when memory is short
        }
    }
    for (uint64_t i = 0, n = m_parts ? m_parts->count() : 0; i < n; ++i) {
        ZMIMENode* part = ZConformsTo<ZMIMENode>(m_parts->objectAtIndexUnretained(i));
        if (!part || !part->name())
            continue;
        if (part->filename()) {
            (void)result->setObjectForKey(part, part->name().get());  // fails only when memory is short
            continue;
        }
        ZRef<ZString> value = ZString::stringWithData(part->data().get(), kZStringEncodingUTF8);
        if (value)
            (void)result->setObjectForKey(value.get(), part->name().get());  // fails only when memory is short
    }
    return result;
}

// ZMutableHTTPRequest

ZMutableHTTPRequest::~ZMutableHTTPRequest() = default;

ZRef<ZMutableHTTPRequest> ZMutableHTTPRequest::init(ZURL* url, const ZString* method, const ZString* protocol,
                                                    const ZHTTPHeader* header, ZData* body, const ZArray* parts) {
    ZRef<ZMutableHTTPRequest> request(new ZMutableHTTPRequest);
    request->setUp(url, method, protocol, header, body, parts, /*alwaysDeriveHost=*/true);
    return request;
}

void* ZMutableHTTPRequest::conformsTo(ZClassName name) {
    return ZConformsToChain<ZMutableHTTPRequest, ZHTTPRequest>(this, name);
}

void ZMutableHTTPRequest::setURL(ZURL* url) { m_url.reset(url); }

void ZMutableHTTPRequest::setMethod(const ZString* method) { m_method.reset(const_cast<ZString*>(method)); }

void ZMutableHTTPRequest::setProtocol(const ZString* protocol) { m_protocol.reset(const_cast<ZString*>(protocol)); }

void ZMutableHTTPRequest::setBodyData(ZData* data) {
    m_body.reset(data);
    ZRef<ZString> boundary = formDataBoundary(m_header->valueForName("Content-Type").get());
    if (!boundary || !data)
        return;
    if (ZRef<ZMutableArray> parts = ZMIMENode::partsFromMultipartData(data, boundary.get()))
        m_parts = std::move(parts);
}

void ZMutableHTTPRequest::addMIMEPart(ZMIMENode* node) {
    if (!node)
        return;
    if (!m_parts)
        m_parts = ZMutableArray::array();
    (void)m_parts->addObject(node);  // fails only when memory is short
}

void ZMutableHTTPRequest::setParts(ZMutableArray* parts) { m_parts.reset(parts); }

ZRef<ZURL> ZHTTPRequest::URL() const { return m_url; }

ZRef<ZString> ZHTTPRequest::method() const { return m_method; }

ZRef<ZString> ZHTTPRequest::protocol() const { return m_protocol; }

ZRef<ZData> ZHTTPRequest::body() const { return m_body; }

ZRef<ZMutableArray> ZHTTPRequest::parts() const { return m_parts; }
