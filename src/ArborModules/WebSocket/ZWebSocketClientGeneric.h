// ZWebSocketClientGeneric: the registered ZWebSocketClient. The handshake:
// a GET for the URL's path with "Upgrade: websocket", a Sec-WebSocket-Key
// made once per client from 64 secure random bytes (88 base64 characters),
// "Sec-WebSocket-Version: 13", "Connection: Upgrade" and the extra header
// fields; the answer must be status 101 with "Connection: upgrade" and
// "Upgrade: websocket" (whole values, any case) and the accept value of the
// key. The answer's head is read without taking a byte beyond it, so a frame
// sent right behind it is not lost. For "wss" the TLS handshake, with its
// certificate check, completes before the request is written.
//
// Threads: see ZWebSocketClient. m_lock guards every field; completions and
// handlers are called without it.
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborModules/WebSocket/ZWebSocketClient.h"

class ZData;
class ZHTTPMessageInputStream;
class ZHTTPResponse;
class ZInputStream;
class ZOutputStream;
class ZSocketConnector;
class ZSSLStream;
class ZString;

class ZWebSocketClientGeneric : public ZWebSocketClient {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }
    static constexpr const char* kLogTag = "ZWebSocketClientGeneric";
    // TLS options unless set otherwise: no TLS 1.0 or 1.1, no legacy server.
    static constexpr uint64_t kDefaultTLSOptions = 0xE00;

    // For the class registry; null when no secure random source is there.
    static ZRef<ZObject> create();
    // "ZWebSocketClientGeneric", then the ZWebSocketClient answers.
    void* conformsTo(ZClassName name) override;

    ZResult connectWithTimeout(ZURL* url, double timeoutSeconds) override;
    ZResult connectAsync(ZRunLoop* runLoop, ZURL* url, ZRef<ZSelector> completion) override;
    void close() override;
    void setProxy(ZProxyInfo* proxy) override;
    void setExtraHeaders(ZDictionary* headers) override;
    void setTLSOptions(uint64_t options) override;
    ZRef<ZURL> url() override;
    ZRef<ZWebSocketInputStream> inputStream() override;
    ZRef<ZWebSocketOutputStream> outputStream() override;
    // MCancellable: cancels the input stream when there is one.
    void cancel() override;

    // The Sec-WebSocket-Key sent by every connect of this client.
    ZRef<ZString> key();
    // kZOK when the answer upgrades the connection for the key; kZErrFail
    // (logged) otherwise.
    static ZResult checkResponse(ZHTTPResponse* response, const ZString* key, const MObject* logObject);

protected:
    explicit ZWebSocketClientGeneric(ZRef<ZString> key);
    ~ZWebSocketClientGeneric() override;

private:
    using Lock = std::unique_lock<std::recursive_mutex>;

    // The upgrade request's bytes, or null.
    ZRef<ZData> requestDataLocked();
    // The TLS layer over the connected streams for "wss" (transport streams
    // set); kZOK at once for "ws".
    ZResult startTransportLocked(ZInputStream* input, ZOutputStream* output);
    // The asynchronous steps, on the run loop.
    void connectFinished(ZSocketConnector* connector, ZResult result);
    void handshakeFinished(ZResult result);
    void writeRequest();
    void requestWritten(ZResult result);
    void responseHeadRead(ZHTTPMessageInputStream* reader, ZResult result);
    // Makes the frame streams over the transport (input through the given
    // stream); kZOK or kZErrFail.
    ZResult makeStreamsLocked(ZInputStream* input);
    // Performs the completion once with the code.
    void finish(ZResult code);

    std::recursive_mutex m_lock;
    const ZRef<ZString> m_key;
    bool m_isSecure = false;
    ZRef<ZURL> m_url;
    ZRef<ZProxyInfo> m_proxy;              // may be null
    ZRef<ZDictionary> m_extraHeaders;      // may be null
    uint64_t m_tlsOptions = kDefaultTLSOptions;
    ZRef<ZSocketConnector> m_connector;
    ZRef<ZSSLStream> m_tls;                // "wss" only
    ZRef<ZInputStream> m_transportInput;
    ZRef<ZOutputStream> m_transportOutput;
    ZRef<ZHTTPMessageInputStream> m_responseReader;
    ZRef<ZRunLoop> m_runLoop;              // of connectAsync
    ZRef<ZSelector> m_completion;          // of connectAsync, until performed or closed
    ZRef<ZWebSocketInputStream> m_inputStream;
    ZRef<ZWebSocketOutputStream> m_outputStream;
    bool m_isClosed = false;
};
