// ZWebSocketClient: an outgoing websocket connection (ws:// or wss://),
// created through the class registry by this interface name
// (ZCreateInstance<ZWebSocketClient>()). It connects over the socket
// connector (through a proxy when one is set), starts TLS for "wss", sends
// the upgrade request and checks the server's answer; then inputStream and
// outputStream carry the byte stream inside binary frames (the output masks
// every frame, as a client must).
//
// Result codes: kZErrFail for a URL without an explicit port, an answer that
// is no valid upgrade (status, Connection, Upgrade, Sec-WebSocket-Accept) or
// no TLS stream class; otherwise the connector's, the TLS layer's or the
// transport's code.
//
// Threads: configure before connecting. connectWithTimeout blocks its caller;
// connectAsync runs its steps on the given run loop and performs the
// completion there with (client, code). cancel and close may come from any
// thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/MCancellable.h"

class ZDictionary;
class ZProxyInfo;
class ZRunLoop;
class ZSelector;
class ZURL;
class ZWebSocketInputStream;
class ZWebSocketOutputStream;

class ZWebSocketClient : public ZObject, public MCancellable {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }
    // "ZWebSocketClient", the ZObject answers, then "MCancellable".
    void* conformsTo(ZClassName name) override;

    // Connects, upgrades and checks the answer on the calling thread;
    // timeoutSeconds bounds the TCP connect. kZOK with the streams set.
    virtual ZResult connectWithTimeout(ZURL* url, double timeoutSeconds) = 0;
    // Starts the same on the run loop. The connector's immediate answer (the
    // completion follows only when it is kZOK); kZErrFail at once for a URL
    // without an explicit port.
    virtual ZResult connectAsync(ZRunLoop* runLoop, ZURL* url, ZRef<ZSelector> completion) = 0;
    // Cancels the pending connect, the pending response read and the pending
    // request write; no completion follows.
    virtual void close() = 0;

    // The proxy handed to the connector (null: direct).
    virtual void setProxy(ZProxyInfo* proxy) = 0;
    // Further upgrade-request fields (name: value strings), replacing fields
    // of the same name.
    virtual void setExtraHeaders(ZDictionary* headers) = 0;
    // The TLS client options for "wss" (ZSSLStream's flags).
    virtual void setTLSOptions(uint64_t options) = 0;

    virtual ZRef<ZURL> url() = 0;
    // Null until an upgrade succeeded.
    virtual ZRef<ZWebSocketInputStream> inputStream() = 0;
    virtual ZRef<ZWebSocketOutputStream> outputStream() = 0;

protected:
    ZWebSocketClient() = default;
    ~ZWebSocketClient() override = default;
};
