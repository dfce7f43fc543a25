// ZHTTPProxyClient: the proxy client for HTTP proxies. Scheme "http" is plain
// forwarding: nothing is exchanged, the caller speaks HTTP to the proxy with
// absolute request URLs. Scheme "https" opens a tunnel with a CONNECT request
// for host:port; a 200 answer opens it, any other status is
// kZErrProxyFailed. No credentials are ever sent to the proxy.
//
// The synchronous form reads the answer's head without taking a byte beyond
// it. The asynchronous form reads it through a message input stream; bytes
// the target sent right behind the head stay in that stream, which is then
// the tunnel's input stream.
//
// Codes: kZErrProxyFailed; kZErrFail for a target that cannot be written as
// host:port (empty, or holding spaces or control characters) and for other
// schemes; the streams' and the parser's codes as they are.
//
// Threads: connectThroughProxy runs on the caller's thread without the lock
// held during I/O, so that cancel from another thread ends it; the
// asynchronous exchange runs on the run loop given; cancelConnect may come
// from any thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborModules/Sockets/ZProxyClient.h"

class ZData;
class ZHTTPMessageInputStream;

class ZHTTPProxyClient : public ZProxyClient {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "ZHTTPProxyClient";

    // A new client, for the class registry.
    static ZRef<ZObject> create();

    // "ZHTTPProxyClient", then the ZProxyClient answers.
    void* conformsTo(ZClassName name) override;

    // True for the schemes "http" and "https" (exact).
    bool canHandle(ZProxyInfo* proxy) override;
    ZResult connectThroughProxy(const ZString* scheme, ZInputStream* input, ZOutputStream* output,
                                ZHostEndpoint* target, const ZString* user, const ZString* password) override;
    // "http": the completion is performed at once with 0. "https": 0 once
    // the CONNECT request is on its way. Otherwise a failure, and the
    // completion is not performed.
    ZResult connectThroughProxyAsync(ZRunLoop* runLoop, const ZString* scheme, ZInputStream* input,
                                     ZOutputStream* output, ZHostEndpoint* target, const ZString* user,
                                     const ZString* password, ZRef<ZSelector> completion) override;
    // Drops the pending write or read of the CONNECT exchange and the
    // completion.
    void cancelConnect() override;
    ZRef<ZInputStream> inputStream() override;
    ZRef<ZOutputStream> outputStream() override;
    // Cancels both streams; the synchronous exchange answers kZErrCancelled.
    void cancel() override;

    // The CONNECT request for the target as wire bytes, or null when the
    // target cannot be written as host:port.
    static ZRef<ZData> connectRequestData(ZHostEndpoint* target);

protected:
    ZHTTPProxyClient();
    ~ZHTTPProxyClient() override;

private:
    using Lock = std::unique_lock<std::mutex>;

    // The asynchronous steps, on the run loop's thread.
    void writeFinished(ZResult result);
    void headRead(ZHTTPMessageInputStream* reader, ZResult result);
    // Performs the completion once with (this, result).
    void finishAsync(ZResult result);

    std::mutex m_lock;  // guards every member below
    ZRef<ZInputStream> m_input;                   // the tunnel's, after success
    ZRef<ZOutputStream> m_output;
    ZRef<ZRunLoop> m_runLoop;                     // of the asynchronous exchange
    ZRef<ZHTTPMessageInputStream> m_replyReader;  // reads the CONNECT answer
    ZRef<ZSelector> m_completion;                 // taken when performed
    bool m_isCancelled = false;                   // set by cancel, for good
};
