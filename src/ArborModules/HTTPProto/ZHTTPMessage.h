// ZHTTPMessage: one HTTP/1.1 message. Either a parser fed bytes as they
// arrive (start line, header lines, then a body counted by Content-Length),
// or a message built from its parts; both serialise to wire bytes.
//
// A parser moves through its states (start line, header lines, body,
// complete) and never back; once complete it has become a built message of
// the matching kind and refuses further bytes. A parser that failed keeps its
// state; callers discard it.
//
// Limits that keep a peer from exhausting memory: a head line may hold at
// most kZHTTPMaxHeadLineLength bytes, the whole head kZHTTPMaxHeadLength
// bytes and kZHTTPMaxHeadLines lines (all kZErrHTTPHeadTooLong), and a body
// may announce at most 4294967295 bytes (kZErrHTTPBodyTooLong).
//
// No lock: a message belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborModules/HTTPProto/ZHTTPErrors.h"

class ZData;
class ZHTTPHeader;
class ZInputStream;
class ZMutableData;
class ZString;

inline constexpr uint64_t kZHTTPMaxHeadLineLength = 16384;
inline constexpr uint64_t kZHTTPMaxHeadLength = 65536;
inline constexpr uint64_t kZHTTPMaxHeadLines = 256;
inline constexpr uint64_t kZHTTPMaxContentLength = 4294967295u;

class ZHTTPMessage : public ZObject {
    Z_DECLARE_CLASS();

public:
    enum Kind : int32_t {
        kRequestParser = 0,
        kResponseParser = 1,
        kRequest = 2,
        kResponse = 3,
    };
    enum ParseState : int32_t {
        kParseStartLine = 0,
        kParseHeaderLines = 1,
        kParseBody = 2,
        kParseComplete = 3,
    };

    static ZRef<ZHTTPMessage> requestMessageWithMethod(const ZString* method, const ZString* url,
                                                       const ZString* protocol);
    static ZRef<ZHTTPMessage> responseMessageWithStatusCode(int32_t status, const ZString* reason,
                                                            const ZString* protocol);
    static ZRef<ZHTTPMessage> requestParser();
    static ZRef<ZHTTPMessage> responseParser();

    // The head text (credential-bearing field values shown as "***"), or
    // "ZHTTPMessage" when there is no head yet.
    ZRef<ZString> description() const override;
    void* conformsTo(ZClassName name) override;

    Kind kind() const { return m_kind; }
    ParseState parseState() const { return m_parseState; }
    bool isRequest() const { return m_kind == kRequestParser || m_kind == kRequest; }

    ZRef<ZString> method() const;
    ZRef<ZString> url() const;
    int32_t statusCode() const { return m_statusCode; }
    ZRef<ZString> reasonPhrase() const;
    ZRef<ZString> protocol() const;
    // Parsers start with an empty body, built messages with none.
    ZRef<ZMutableData> body() const;
    // The live header; callers add and change fields through it.
    ZHTTPHeader* header() const { return m_header.get(); }
    // Body bytes a parser still expects.
    int64_t remainingBodyLength() const { return m_remainingBody; }

    void setMethod(const ZString* method);
    void setURL(const ZString* url);
    void setStatusCode(int32_t status) { m_statusCode = status; }
    void setReasonPhrase(const ZString* reason);
    void setProtocol(const ZString* protocol);
    // Keeps a mutable copy; null gives an empty header.
    void setHeader(const ZHTTPHeader* header);
    // Built (or completed) messages only: keeps a mutable copy of the data.
    // Ignored for parsers and for null.
    void setBody(const ZData* data);

    // Feeds bytes to the parser. consumed (may be null) receives how many it
    // took: head lines, a partial line it holds, and body bytes; bytes after
    // the end of the head (with headOnly set) or after the end of the body
    // are left. kZOK, or: kZErrFail for a built or completed message (nothing
    // taken), a line that is not UTF-8 or holds a stray carriage return or
    // NUL, a bad start line, a header line without ":" or with a malformed
    // name, a Content-Length that is not a number or that disagrees with
    // another Content-Length field; kZErrHTTPHeadTooLong; kZErrHTTPBodyTooLong.
    ZResult appendBytes(const void* bytes, uint64_t length, uint64_t* consumed, bool headOnly);

    bool isHeadComplete() const { return m_parseState == kParseBody || m_parseState == kParseComplete; }
    bool isComplete() const { return m_parseState == kParseComplete; }

    // Blocking: reads the stream until the head is complete, never taking a
    // byte beyond it. kZOK, or the first read or parse failure.
    ZResult readFromStream(ZInputStream* stream);
    // The same until the whole message, body included, has arrived.
    ZResult readWholeFromStream(ZInputStream* stream);

    // The head as text: start line, one line per field, a blank line. Null for
    // a parser whose head is not complete. Carriage returns and line feeds
    // inside the texts are written as spaces, and fields whose name cannot be
    // written are left out, so that no text can add a line of its own.
    ZRef<ZString> headData() const;
    // The head in UTF-8, followed by the body when it is not empty.
    ZRef<ZData> serializedData() const;

protected:
    explicit ZHTTPMessage(Kind kind);
    ~ZHTTPMessage() override;

private:
    ZRef<ZString> headText(bool maskSensitive) const;
    // Parses the complete line held in m_lineBuffer.
    ZResult parseLine();
    ZResult parseStartLine(const ZString* line);
    ZResult parseHeaderLine(const ZString* line);
    ZResult finishHead();
    void completeParse();
    ZResult readStream(ZInputStream* stream, bool wholeMessage);

    Kind m_kind;
    ParseState m_parseState = kParseStartLine;
    ZRef<ZString> m_method;
    ZRef<ZString> m_protocol;
    int32_t m_statusCode = 0;
    ZRef<ZString> m_url;
    ZRef<ZString> m_reasonPhrase;
    ZRef<ZMutableData> m_body;
    ZRef<ZHTTPHeader> m_header;
    std::string m_lineBuffer;     // the current head line so far, without its line feed
    uint64_t m_headLength = 0;    // head bytes taken so far
    uint64_t m_headLines = 0;     // head lines parsed so far
    int64_t m_remainingBody = 0;  // body bytes still expected
};
