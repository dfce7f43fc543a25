// ZHTTPResponse describes a response (mostly one the service's HTTP server
// writes) and writes it as wire bytes.
//
// The status line always carries the standard text of the status code, and
// the Content-Length written is always the real length of the body written,
// whatever the header says.
//
// No lock: a response is built on one thread and then handed on.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Text/ZString.h"

class ZData;
class ZHTTPHeader;
class ZHTTPMessage;
class ZMutableString;

class ZHTTPResponse : public ZObject {
    Z_DECLARE_CLASS();

public:
    // reason defaults to the standard text of the status, protocol to
    // "HTTP/1.1"; a mutable copy of the header, or an empty one.
    static ZRef<ZHTTPResponse> init(int32_t status, const ZString* reason, const ZString* protocol,
                                    const ZHTTPHeader* header);
    // Status 200 with the defaults.
    static ZRef<ZHTTPResponse> response();
    static ZRef<ZHTTPResponse> responseWithStatusCode(int32_t status, const ZString* reason, const ZString* protocol,
                                                      const ZHTTPHeader* header);
    static ZRef<ZHTTPResponse> responseWithText(const ZString* text);
    static ZRef<ZHTTPResponse> responseWithStatusCodeAndText(const ZString* text, int32_t status);
    static ZRef<ZHTTPResponse> responseWithData(ZData* data, const ZString* contentType, int32_t status);
    // From a response message: its status, reason, protocol and header, and,
    // when it is complete with a body, that body (shared). Null for null or a
    // request message.
    static ZRef<ZHTTPResponse> responseWithMessage(const ZHTTPMessage* message);

    // The standard text of a status code, "Unknown" for codes without one.
    static ZRef<ZString> statusTextForCode(int32_t code);

    // The serialised bytes as text (credential values shown as "***").
    ZRef<ZString> description() const override;
    void* conformsTo(ZClassName name) override;

    int32_t statusCode() const { return m_statusCode; }
    void setStatusCode(int32_t status) { m_statusCode = status; }
    ZRef<ZString> protocol() const { return m_protocol; }
    void setProtocol(const ZString* protocol);
    // Kept, but never written: the status line uses statusTextForCode.
    ZRef<ZString> reasonPhrase() const { return m_reasonPhrase; }
    ZStringEncoding textEncoding() const { return m_textEncoding; }
    // The live header.
    ZHTTPHeader* header() const { return m_header.get(); }
    ZRef<ZMutableString> textBody() const { return m_textBody; }
    ZRef<ZData> dataBody() const;

    // Drops the data body and appends to the text body.
    void appendText(const ZString* text);
    // Drops the text body and keeps the data as given.
    void setBodyData(ZData* data);

    // Status line, header fields and body. A data body (even an empty one),
    // or a non-empty text body, is written with a Content-Length of its
    // length; without a body a Content-Length field of the header is written
    // as 0 (and left out for 1xx, 204 and 304 responses).
    ZRef<ZData> serializedData() const;

protected:
    ZHTTPResponse();
    ~ZHTTPResponse() override;

private:
    ZRef<ZHTTPMessage> buildMessage() const;

    int32_t m_statusCode = 200;
    ZRef<ZString> m_protocol;
    ZRef<ZString> m_reasonPhrase;
    ZStringEncoding m_textEncoding = kZStringEncodingUTF8;
    ZRef<ZHTTPHeader> m_header;
    ZRef<ZMutableString> m_textBody;  // or null
    ZRef<ZData> m_dataBody;           // or null; at most one of the two is set
};
