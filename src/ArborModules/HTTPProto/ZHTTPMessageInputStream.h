// ZHTTPMessageInputStream: wraps an input stream (a socket or TLS stream),
// reads one HTTP message head from it asynchronously on a run loop,
// optionally the message's body after it, and goes on serving as an input
// stream. Bytes that arrived beyond what the parser took are kept and handed
// out first, so a protocol that continues after the head (a tunnel, a
// websocket, a request body read raw) loses nothing.
//
// Use: append selectors to headCallbacks() (and messageCallbacks() for
// bodies), then call readMessage. Each callback is performed with (this
// stream, result). The head callbacks hear 0 once a head has been read, and
// every failure (end of stream, a read or parse failure) at any stage. After
// a head that announces a body (Content-Length), a second readMessage reads
// the body; the message callbacks then hear 0 when request() or response()
// answers the whole message, or -1 when it could not be built. A head
// without Content-Length is a whole message by itself: the next readMessage
// reads the next message's head. A stream that failed keeps answering the
// head callbacks with the same failure.
//
// Threads: one lock (the input stream's) guards every field. Asynchronous
// reads complete on the run loop given to readMessage and the callbacks run
// there; when readMessage finds buffered bytes, the callbacks may run inside
// it, on the caller's thread. Callbacks run without the lock held and may
// call request, response, read and readMessage.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Runtime/ZCallbackList.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZInputStream.h"

class ZHTTPMessage;
class ZHTTPRequest;
class ZHTTPResponse;
class ZMutableData;
class ZRunLoop;
class ZSocket;

class ZHTTPMessageInputStream : public ZInputStream, public MStreamSocketInfo {
    Z_DECLARE_CLASS();

public:
    // Size of each asynchronous read, and the first room of the read-ahead
    // buffer.
    static constexpr uint64_t kReadAreaSize = 8192;
    static constexpr uint64_t kReadAheadCapacity = 32768;

    // A new stream over the given one; parseRequests chooses a request or a
    // response parser. Null for a null stream.
    static ZRef<ZHTTPMessageInputStream> initWithStream(ZInputStream* stream, bool parseRequests);

    // "ZHTTPMessageInputStream", the input stream's answers, and
    // "MStreamSocketInfo" when the wrapped stream offers it.
    void* conformsTo(ZClassName name) override;

    // Starts or continues reading one message on the run loop; returns at
    // once.
    void readMessage(ZRunLoop* runLoop);
    // The request (or response) of the last head or whole message read,
    // built once and cached; null (logged) when it cannot be built.
    ZRef<ZHTTPRequest> request();
    ZRef<ZHTTPResponse> response();

    ZCallbackList& headCallbacks() { return m_headCallbacks; }
    ZCallbackList& messageCallbacks() { return m_messageCallbacks; }

    // Buffered bytes first (without reading the wrapped stream in the same
    // call), then the wrapped stream's.
    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override;
    // kZOK at once with buffered bytes, else the wrapped stream's wait
    // (without this stream's lock held).
    using ZInputStream::waitForData;
    ZResult waitForData(double seconds) override;
    // The wrapped stream's run-loop source.
    ZRef<MRunLoopSource> socketInfo() override;
    // Cancels this stream, then the wrapped one.
    void cancel() override;

    // MStreamSocketInfo: the wrapped stream's socket.
    ZRef<ZSocket> socket() override;

    ZRef<ZInputStream> underlyingStream() const;
    // Bytes read from the wrapped stream that nobody has taken yet.
    uint64_t bufferedByteCount();

protected:
    ZHTTPMessageInputStream(ZInputStream* stream, bool parseRequests);
    ~ZHTTPMessageInputStream() override;

private:
    // A callback list to fire once the lock is given up.
    struct Outcome {
        bool isHead;
        ZResult result;
    };
    using Outcomes = std::vector<Outcome>;

    // Feeds bytes to the parser; the bytes it did not take are left for the
    // caller to keep. Failures are recorded for the head callbacks.
    bool feedLocked(const uint8_t* bytes, uint64_t length, uint64_t* consumed, Outcomes& outcomes);
    void advanceLocked(Outcomes& outcomes);
    void continueReadingLocked(Outcomes& outcomes);
    void failLocked(ZResult result, Outcomes& outcomes);
    void fire(const Outcomes& outcomes);
    // Completion of the asynchronous read into m_readArea.
    void readCompleted(ZResult result);

    const bool m_parsesRequests;
    ZRef<ZInputStream> m_stream;       // the wrapped stream
    ZRef<ZHTTPMessage> m_parser;       // the message being fed, or null between messages
    ZRef<ZHTTPMessage> m_message;      // the message of the last head, for request and response
    bool m_isHeadOnly = true;          // the next step reads a head (else a body)
    ZResult m_failure = kZOK;          // the failure that ended the stream's parsing
    ZRef<ZMutableData> m_readAhead;    // bytes read and not yet taken
    ZRef<ZHTTPRequest> m_request;      // cached, or null
    ZRef<ZHTTPResponse> m_response;    // cached, or null
    ZRef<ZRunLoop> m_runLoop;          // the loop of the last readMessage
    uint8_t m_readArea[kReadAreaSize]; // where asynchronous reads land
    uint64_t m_readCount = 0;          // bytes of the last asynchronous read
    bool m_isReading = false;          // an asynchronous read is pending
    ZCallbackList m_headCallbacks;
    ZCallbackList m_messageCallbacks;
};
