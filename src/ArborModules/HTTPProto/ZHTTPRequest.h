// ZHTTPRequest describes a request to send (URL, method, protocol, header
// fields, body, multipart parts) and writes it as wire bytes;
// ZMutableHTTPRequest adds the setters.
//
// The request line always carries the URL's escaped form, never a fragment,
// and never the URL's user name or password. The Content-Length written is
// always the real length of the body written, whatever the header says.
//
// No lock: a request is built on one thread and then handed on; connections
// treat it as read-only.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZArray;
class ZData;
class ZHTTPHeader;
class ZHTTPMessage;
class ZMIMENode;
class ZMutableArray;
class ZMutableDictionary;
class ZMutableHTTPRequest;
class ZString;
class ZURL;

class ZHTTPRequest : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Keeps url, method, protocol and body as given, a mutable copy of the
    // parts and of the header. Without a header it starts with an empty one
    // and sets Host from the URL.
    static ZRef<ZHTTPRequest> initWithURL(ZURL* url, const ZString* method, const ZString* protocol,
                                          const ZHTTPHeader* header, ZData* body, const ZArray* parts);
    // Method "GET" when none is given, protocol "HTTP/1.1", Host from the URL.
    static ZRef<ZHTTPRequest> requestWithURLMethod(ZURL* url, const ZString* method);
    // A mutable GET request for the URL.
    static ZRef<ZMutableHTTPRequest> requestWithURL(ZURL* url);
    // A request from a request message (parsed or built): an absolute target
    // ("http://" or "https://") is parsed as it stands; a relative one needs
    // the Host field. It shares the message's body. Null for a response, a
    // relative target without Host, or a target that does not parse.
    static ZRef<ZHTTPRequest> requestWithMessage(const ZHTTPMessage* message);

    // The head and body as text (see serializedData; credential values shown
    // as "***"), or "ZHTTPRequest".
    ZRef<ZString> description() const override;
    // A ZHTTPRequest from the same fields.
    ZRef<ZObject> copy() const override;
    // A ZMutableHTTPRequest from the same fields (Host derived again).
    ZRef<ZObject> mutableCopy() const override;
    void* conformsTo(ZClassName name) override;

    ZRef<ZURL> URL() const;
    ZRef<ZString> method() const;
    ZRef<ZString> protocol() const;
    // The live header.
    ZHTTPHeader* header() const { return m_header.get(); }
    ZRef<ZData> body() const;
    ZRef<ZMutableArray> parts() const;

    // The wire bytes. The target is host:port for CONNECT (any case), the
    // absolute URL (without user name, password or fragment) through a
    // proxy, else the escaped path and query. A body gets a Content-Length of
    // its length; parts become a multipart body with its Content-Type. Null
    // without a URL.
    ZRef<ZData> serializedData(bool viaProxy) const;
    // The form parameters: those of the query, of a POST body without parts
    // (form-encoded), and one per part (a file part as the node itself, any
    // other as its text). A key without "=" has the null object as value.
    ZRef<ZMutableDictionary> parameters() const;

    // The Host field's text for a URL: its host, and ":port" when it has one.
    static ZRef<ZString> hostFieldForURL(const ZURL* url);

protected:
    ZHTTPRequest();
    ~ZHTTPRequest() override;

    // Fills the fields; alwaysDeriveHost sets Host from the URL even over a
    // given Host field.
    void setUp(ZURL* url, const ZString* method, const ZString* protocol, const ZHTTPHeader* header, ZData* body,
               const ZArray* parts, bool alwaysDeriveHost);
    ZRef<ZString> requestTarget(bool viaProxy) const;
    ZRef<ZData> serialize(bool viaProxy, bool maskSensitive) const;

    ZRef<ZURL> m_url;
    ZRef<ZString> m_method;
    ZRef<ZString> m_protocol;
    ZRef<ZHTTPHeader> m_header;   // always present
    ZRef<ZData> m_body;           // shared with whoever gave it; may be null
    ZRef<ZMutableArray> m_parts;  // ZMIMENode; may be null
};

class ZMutableHTTPRequest : public ZHTTPRequest {
    Z_DECLARE_CLASS();

public:
    // As initWithURL, except that Host is set from the URL in every case.
    static ZRef<ZMutableHTTPRequest> init(ZURL* url, const ZString* method, const ZString* protocol,
                                          const ZHTTPHeader* header, ZData* body, const ZArray* parts);

    void* conformsTo(ZClassName name) override;

    // Replaces the URL; Host is left as it is.
    void setURL(ZURL* url);
    void setMethod(const ZString* method);
    void setProtocol(const ZString* protocol);
    // Replaces the body. When the Content-Type is multipart/form-data with a
    // boundary parameter and the body parses as such, the parts are replaced
    // by the parsed ones; otherwise the parts stay.
    void setBodyData(ZData* data);
    void addMIMEPart(ZMIMENode* node);
    // Kept as given (not copied).
    void setParts(ZMutableArray* parts);

protected:
    ZMutableHTTPRequest() = default;
    ~ZMutableHTTPRequest() override;
};
