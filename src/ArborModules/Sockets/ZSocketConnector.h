// ZSocketConnector: opens one outgoing TCP connection to a host name and port,
// directly or through a proxy, and hands its caller the connected socket with
// an input and an output stream over it (or over the proxy's tunnel).
//
// Synchronous (connectToEndpoint): resolves the name on the caller's thread,
// then tries the addresses one after another, each with the whole time-out.
// cancel, from another thread, ends it with kZErrCancelled.
//
// Asynchronous (connectAsync): resolves on the run loop and starts a connect
// to every address at once; the first to connect wins, the others are
// dropped, and the completion is performed once with (connector, code) on the
// run loop's thread. startAttempt connects to one known endpoint the same way.
//
// With a proxy set (setProxy), the connection goes to the proxy, and the
// first proxy client registered under "ZProxyClient" that handles the proxy
// opens the tunnel; the connector's streams are then the client's. A proxy no
// client handles is logged and the connection goes direct. A proxy that fails
// is a failure, never a silent direct connection.
//
// Codes: kZErrTimeout, kZErrConnectionRefused, kZErrHostUnreachable,
// kZErrCancelled, kZErrAddressResolve (no address for the host), and through a
// proxy kZErrProxyFailed or the proxy client's own code.
//
// Threads: every public operation may be called from any thread. Completions
// are performed on the run loop's thread without the connector's lock held.
// One connector serves one connection; the results stay until it is released.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/MCancellable.h"

class ZArray;
class ZHostEndpoint;
class ZInputStream;
class ZOutputStream;
class ZProxyClient;
class ZProxyInfo;
class ZRunLoop;
class ZSelector;
class ZServerSocket;
class ZSocketAddressResolver;
class ZSocketEndpoint;
class ZString;

// A host name without any address.
enum : int32_t {
    kZErrAddressResolve = -1500,
};

// Makes the TCP socket for an address family (the library's numbers) in place
// of ZSocket::tcpSocketForFamily.
class MSocketFactory : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();
    virtual ZRef<ZServerSocket> tcpSocketForFamily(int32_t family) = 0;

protected:
    ~MSocketFactory() override = default;
};

class ZSocketConnector : public ZObject, public MCancellable {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "ZSocketConnector";

    // A new connector: no proxy, nothing under way.
    static ZRef<ZSocketConnector> connector();

    // "ZSocketConnector", the ZObject answers, then "MCancellable".
    void* conformsTo(ZClassName name) override;

    // The proxy for the next connect (retained); null for a direct one.
    void setProxy(ZProxyInfo* proxy);

    // Connects to the host and port on the calling thread. 0 when connected
    // (socket and streams ready); otherwise the failure. timeoutSeconds
    // bounds each address's attempt. factory may be null.
    ZResult connectToEndpoint(ZHostEndpoint* hostEndpoint, double timeoutSeconds, MSocketFactory* factory);

    // Starts the asynchronous connect to host and port on the run loop. 0
    // when started (the completion follows, with (connector, code));
    // kZErrInvalidArguments for a null run loop or host; kZErrFail when this
    // connector already has an asynchronous connection or the run loop
    // refuses the work (stopped); the completion is then not performed.
    ZResult connectAsync(ZRunLoop* runLoop, const ZString* host, int32_t port, ZRef<ZSelector> completion,
                         MSocketFactory* factory);
    // Connects to one endpoint on the run loop, without resolution or proxy.
    // kZErrInProgress: under way, the completion follows. Any other answer is
    // final and the completion is not performed: 0 connected at once (socket
    // and streams ready), negative failed at once, kZErrFail when this
    // connector already has an asynchronous connection.
    ZResult startAttempt(ZRunLoop* runLoop, ZSocketEndpoint* endpoint, ZRef<ZSelector> completion);
    // Stops the asynchronous connection (connectAsync or startAttempt): the
    // resolution, every pending connect and the proxy tunnel. The completion
    // is not performed.
    void cancelAttempt();
    // Stops a synchronous connect in progress on another thread: it answers
    // kZErrCancelled.
    void cancel() override;

    // The results, after success (null before).
    ZRef<ZServerSocket> socket();
    ZRef<ZInputStream> inputStream();
    ZRef<ZOutputStream> outputStream();

protected:
    ZSocketConnector();
    ~ZSocketConnector() override;

    // The resolution steps. A subclass may answer fixed address lists (tests
    // do, to have hosts with several addresses).
    // Synchronous: the addresses of the host (ZArray of ZSocketAddress) or
    // null; returns early, with null, once cancel is called.
    virtual ZRef<ZArray> resolveHost(ZString* host);
    // Asynchronous: starts resolving on the run loop and answers its id (-1
    // when refused); resolveFinished must follow on the loop's thread.
    // Numeric hosts ("127.0.0.1", "::1") are answered by both without a
    // resolver.
    virtual int64_t startResolve(ZRunLoop* runLoop, ZString* host);
    // The asynchronous resolution's end, on the run loop's thread.
    void resolveFinished(int64_t resolveId, ZString* host, ZArray* addresses);

private:
    // The address of a numeric host as a one-element array, or null.
    static ZRef<ZArray> numericAddresses(const ZString* host);
    // Performed by the loop for a numeric host: hands the address to
    // resolveFinished.
    void numericResolveFinished(ZArray* addresses);
    // The first registered proxy client that handles the proxy, or null.
    ZRef<ZProxyClient> proxyClientForProxy(ZProxyInfo* proxy);
    ZRef<ZServerSocket> makeSocket(int32_t family, MSocketFactory* factory);
    // Makes the streams over m_socket.
    void makeStreamsLocked();

    // The socket's connect delegate, on the run loop's thread.
    void attemptFinished(ZServerSocket* socket, ZResult code);
    void proxyConnectFinished(ZProxyClient* client, ZResult code);
    // Takes the completion out (null when it was taken or dropped already).
    ZRef<ZSelector> takeCompletionLocked();
    // Drops every pending connect.
    void cancelPendingLocked(ZServerSocket* except);
    void performCompletion(ZRef<ZSelector> completion, ZResult code);

    using Lock = std::unique_lock<std::recursive_mutex>;
    std::recursive_mutex m_lock;  // guards every member below

    ZRef<ZServerSocket> m_socket;             // being tried, or the connected one
    ZRef<ZInputStream> m_inputStream;         // results
    ZRef<ZOutputStream> m_outputStream;
    ZRef<ZSelector> m_completion;             // of the asynchronous connection
    ZRef<ZRunLoop> m_runLoop;                 // of connectAsync (also marks it taken)
    ZRef<ZRunLoop> m_attemptRunLoop;          // of startAttempt
    ZRef<ZSocketAddressResolver> m_resolver;  // of the synchronous connect, for cancel
    int64_t m_resolveId = -1;                 // pending asynchronous resolution
    ZRef<ZString> m_targetHost;               // what connectAsync was asked for
    int32_t m_targetPort = 0;
    std::vector<ZRef<ZServerSocket>> m_pendingSockets;  // asynchronous connects under way
    ZRef<MSocketFactory> m_factory;           // of connectAsync, or null
    ZRef<ZProxyInfo> m_proxy;                 // for the next connect
    ZRef<ZProxyInfo> m_connectProxy;          // the asynchronous connection's, when tunnelling
    ZRef<ZProxyClient> m_proxyClient;
    ZRef<ZSelector> m_attemptCallback;        // made once: attemptFinished
    ZResult m_lastAttemptResult = kZErrFail;  // of the failed asynchronous attempts
    bool m_isCancelled = false;
};
