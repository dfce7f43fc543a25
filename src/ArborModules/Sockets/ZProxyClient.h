// ZProxyClient: opens a tunnel through a proxy server over streams already
// connected to that proxy (HTTP CONNECT, SOCKS). Implementations register
// with the class registry under this name; the socket connector asks them in
// registry order which one handles a proxy, and makes a new instance for each
// connection.
//
// Threads: the synchronous tunnel runs on the caller's thread and may be
// cancelled (MCancellable) from another; the asynchronous one runs on the
// run loop given, where its completion is performed with (client, code).
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/MCancellable.h"

class ZHostEndpoint;
class ZInputStream;
class ZOutputStream;
class ZProxyInfo;
class ZRunLoop;
class ZSelector;
class ZString;

// Result codes of the proxy clients.
enum : int32_t {
    kZErrProxyFailed = -700,        // the proxy refused or answered wrongly
    kZErrProxyAuthFailed = -701,    // SOCKS authentication failed or no usable method
    kZErrProxyNoMethod = -702,      // the SOCKS proxy accepts none of the offered methods
};

class ZProxyClient : public ZObject, public MCancellable {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }
    // "ZProxyClient", the ZObject answers, then "MCancellable".
    void* conformsTo(ZClassName name) override;

    // Whether this client speaks the proxy's scheme.
    virtual bool canHandle(ZProxyInfo* proxy) = 0;
    // Asks the proxy, over the two streams, for a tunnel to the target. 0 or a
    // positive value when the tunnel is open (inputStream and outputStream are
    // then the streams to use); negative on failure (kZErrProxy…, or the
    // streams' codes).
    virtual ZResult connectThroughProxy(const ZString* scheme, ZInputStream* input, ZOutputStream* output,
                                        ZHostEndpoint* target, const ZString* user, const ZString* password) = 0;
    // The same on the run loop: a negative answer is final and the completion
    // is not performed; otherwise the completion is performed once with
    // (client, code).
    virtual ZResult connectThroughProxyAsync(ZRunLoop* runLoop, const ZString* scheme, ZInputStream* input,
                                             ZOutputStream* output, ZHostEndpoint* target, const ZString* user,
                                             const ZString* password, ZRef<ZSelector> completion) = 0;
    // Stops the asynchronous tunnel; its completion is not performed.
    virtual void cancelConnect() = 0;
    // The streams of the open tunnel.
    virtual ZRef<ZInputStream> inputStream() = 0;
    virtual ZRef<ZOutputStream> outputStream() = 0;

protected:
    ZProxyClient() = default;
    ~ZProxyClient() override = default;

    // Whether the scheme is that name (exact, case-sensitive); false for null.
    static bool isScheme(const ZString* scheme, const char* name);
    // Performs the completion once with (this client, code), its target kept
    // alive for the call; nothing for null. Called without locks held.
    void performCompletion(ZRef<ZSelector> completion, ZResult code);
};
