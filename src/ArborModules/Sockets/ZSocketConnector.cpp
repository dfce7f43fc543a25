#include "ArborModules/Sockets/ZSocketConnector.h"

#include <cstdint>
#include <utility>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZHostEndpoint.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketAddressResolver.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Sockets/ZProxyClient.h"
#include "ArborModules/Sockets/ZProxyInfo.h"

Z_DEFINE_CLASS_NAME(ZSocketConnector);
Z_DEFINE_CLASS_NAME(MSocketFactory);

namespace {
// The id startResolve answers for a numeric host: no loop hands out ids
// that high, so it never names a loop's resolution.
constexpr int64_t kNumericResolveId = INT64_MAX;
}  // namespace

ZSocketConnector::ZSocketConnector() = default;

ZSocketConnector::~ZSocketConnector() {
    // A pending connect's delegate names this connector: take every
    // registration back before it goes.
    for (const ZRef<ZServerSocket>& socket : m_pendingSockets)
        socket->cancelConnect();
    if (m_proxyClient)
        m_proxyClient->cancelConnect();
}

ZRef<ZSocketConnector> ZSocketConnector::connector() { return ZRef<ZSocketConnector>(new ZSocketConnector); }

void* ZSocketConnector::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSocketConnector, ZObject, MCancellable>(this, name);
}

void ZSocketConnector::setProxy(ZProxyInfo* proxy) {
    Lock lock(m_lock);
    m_proxy.reset(proxy);
}

ZRef<ZServerSocket> ZSocketConnector::socket() {
    Lock lock(m_lock);
    return m_socket;
}

ZRef<ZInputStream> ZSocketConnector::inputStream() {
    Lock lock(m_lock);
    return m_inputStream;
}

ZRef<ZOutputStream> ZSocketConnector::outputStream() {
    Lock lock(m_lock);
    return m_outputStream;
}

// MARK: Helpers

ZRef<ZProxyClient> ZSocketConnector::proxyClientForProxy(ZProxyInfo* proxy) {
    ZRef<ZClassFactory> registry = ZClassFactory::shared();
    const int64_t count = registry->implementationCount(true, ZProxyClient::kClassName);
    for (int64_t i = 0; i < count; ++i) {
        ZRef<ZObject> object = registry->createInstance(true, ZProxyClient::kClassName, i);
        ZRef<ZProxyClient> client(ZConformsTo<ZProxyClient>(object));
        if (client && client->canHandle(proxy))
            return client;
    }
    ZLog(kLogTag, this, kZLogDebug, "no proxy client for proxy %N", static_cast<ZObject*>(proxy));
    return nullptr;
}

ZRef<ZServerSocket> ZSocketConnector::makeSocket(int32_t family, MSocketFactory* factory) {
    return factory ? factory->tcpSocketForFamily(family) : ZSocket::tcpSocketForFamily(family);
}

void ZSocketConnector::makeStreamsLocked() {
    m_inputStream = ZSocketInputStream::streamWithSocket(m_socket.get());
    m_outputStream = ZSocketOutputStream::streamWithSocket(m_socket.get());
}

ZRef<ZSelector> ZSocketConnector::takeCompletionLocked() { return std::move(m_completion); }

void ZSocketConnector::cancelPendingLocked(ZServerSocket* except) {
    std::vector<ZRef<ZServerSocket>> pending = std::move(m_pendingSockets);
    m_pendingSockets.clear();
    for (const ZRef<ZServerSocket>& socket : pending) {
        if (socket.get() == except)
            continue;
        socket->cancelConnect();
        socket->close();
    }
}

void ZSocketConnector::performCompletion(ZRef<ZSelector> completion, ZResult code) {
    if (!completion)
        return;
    completion->retainTarget();
    completion->perform(static_cast<MObject*>(this), code);
    completion->releaseTarget();
}

// MARK: Synchronous connect

ZRef<ZArray> ZSocketConnector::resolveHost(ZString* host) {
    // A numeric address is its own answer: no resolver thread for it.
    if (ZRef<ZArray> numeric = numericAddresses(host))
        return numeric;
    ZRef<ZSocketAddressResolver> resolver = ZSocketAddressResolver::resolver();
    if (!resolver)
        return nullptr;
    {
        Lock lock(m_lock);
        if (m_isCancelled)
            return nullptr;
        // Kept so that cancel can end the wait below.
        m_resolver = resolver;
    }
    ZRef<ZArray> addresses = resolver->resolveHost(host);
    Lock lock(m_lock);
    m_resolver = nullptr;
    return addresses;
}

ZResult ZSocketConnector::connectToEndpoint(ZHostEndpoint* hostEndpoint, double timeoutSeconds,
                                            MSocketFactory* factory) {
    if (!hostEndpoint)
        return kZErrInvalidArguments;
    ZRef<ZSocketConnector> protect(this);
    ZRef<ZProxyInfo> proxy;
    {
        Lock lock(m_lock);
        proxy = m_proxy;
    }
    // Chosen without the lock: it creates and asks outside objects.
    ZRef<ZProxyClient> client = proxy ? proxyClientForProxy(proxy.get()) : nullptr;

    Lock lock(m_lock);
    if (m_isCancelled)
        return kZErrCancelled;
    m_proxyClient = client;
    ZRef<ZString> host;
    int32_t port = 0;
    if (client) {
        ZLog(kLogTag, this, kZLogDebug, "using proxy %N", static_cast<ZObject*>(proxy.get()));
        host.reset(proxy->host());
        port = proxy->port();
    } else {
        host.reset(hostEndpoint->host());
        port = hostEndpoint->port();
    }

    lock.unlock();
    ZRef<ZArray> addresses = resolveHost(host.get());
    lock.lock();
    if (m_isCancelled)
        return kZErrCancelled;
    if (!addresses || addresses->count() == 0)
        return client ? ZResult(kZErrProxyFailed) : ZResult(kZErrAddressResolve);

    ZResult last = kZErrFail;
    bool isConnected = false;
    for (uint64_t i = 0, count = addresses->count(); i < count && !isConnected; ++i) {
        ZSocketAddress* address = ZConformsTo<ZSocketAddress>(addresses->objectAtIndexUnretained(i));
        ZRef<ZSocketEndpoint> endpoint = ZSocketEndpoint::endpointWithAddress(address, port);
        if (!endpoint)
            continue;
        lock.unlock();
        ZRef<ZServerSocket> socket = makeSocket(address->family(), factory);
        lock.lock();
        if (m_isCancelled)
            return kZErrCancelled;
        if (!socket) {
            last = kZErrFail;
            continue;
        }
        // The socket being tried is the one cancel closes.
        ZRef<ZServerSocket> previous = std::exchange(m_socket, socket);
        if (previous)
            previous->close();
        lock.unlock();
        ZResult result = socket->connectWithTimeout(endpoint.get(), timeoutSeconds);
        lock.lock();
        if (m_isCancelled || result == kZErrCancelled)
            return kZErrCancelled;
        if (result.ok())
            isConnected = true;
        else
            last = result;
    }
    if (!isConnected) {
        if (m_socket)
            m_socket->close();
        return client ? ZResult(kZErrProxyFailed) : last;
    }

    makeStreamsLocked();
    if (!client)
        return kZOK;

    ZLog(kLogTag, this, kZLogDebug, "using proxy client %s", client->className());
    ZRef<ZInputStream> input = m_inputStream;
    ZRef<ZOutputStream> output = m_outputStream;
    lock.unlock();
    ZResult result = client->connectThroughProxy(proxy->scheme(), input.get(), output.get(), hostEndpoint,
                                                 proxy->user(), proxy->password());
    ZRef<ZInputStream> tunnelInput;
    ZRef<ZOutputStream> tunnelOutput;
    if (result.ok()) {
        tunnelInput = client->inputStream();
        tunnelOutput = client->outputStream();
    }
    lock.lock();
    if (m_isCancelled)
        return kZErrCancelled;
    if (result.failed())
        return result;
    m_inputStream = std::move(tunnelInput);
    m_outputStream = std::move(tunnelOutput);
    return result;
}

void ZSocketConnector::cancel() {
    ZRef<ZSocketAddressResolver> resolver;
    ZRef<ZProxyClient> client;
    ZRef<ZServerSocket> socket;
    {
        Lock lock(m_lock);
        m_isCancelled = true;
        resolver = m_resolver;
        client = m_proxyClient;
        socket = m_socket;
    }
    // Each wakes the step the synchronous connect waits in.
    if (resolver)
        resolver->cancel();
    if (client)
        client->cancel();
    if (socket)
        socket->close();
}

// MARK: Asynchronous connect

ZRef<ZArray> ZSocketConnector::numericAddresses(const ZString* host) {
    ZRef<ZSocketAddress> address = host ? ZSocketAddress::addressWithString(host) : nullptr;
    return address ? ZArray::arrayWithObject(address.get()) : nullptr;
}

int64_t ZSocketConnector::startResolve(ZRunLoop* runLoop, ZString* host) {
    if (ZRef<ZArray> numeric = numericAddresses(host)) {
        // No resolver thread either; the addresses still arrive from the
        // loop, so that the completion never runs inside connectAsync.
        ZRef<ZSelector> deliver = ZSelector::createWithMethod(this, &ZSocketConnector::numericResolveFinished);
        deliver = deliver ? deliver->bind(static_cast<MObject*>(numeric.get())) : nullptr;
        if (!deliver || runLoop->performSelector(std::move(deliver), /*runNowIfOnMainThread=*/false).failed())
            return -1;
        return kNumericResolveId;
    }
    return runLoop->resolveAsync(host, ZSelector::createWithMethod(this, &ZSocketConnector::resolveFinished),
                                 kLogTag);
}

ZResult ZSocketConnector::connectAsync(ZRunLoop* runLoop, const ZString* host, int32_t port,
                                       ZRef<ZSelector> completion, MSocketFactory* factory) {
    if (!runLoop || !host)
        return kZErrInvalidArguments;
    ZRef<ZSocketConnector> protect(this);
    ZRef<ZProxyInfo> proxy;
    {
        Lock lock(m_lock);
        if (m_runLoop || m_attemptRunLoop)
            return kZErrFail;
        // Claimed before anything else, so that a second call fails.
        m_runLoop.reset(runLoop);
        m_completion = std::move(completion);
        m_factory.reset(factory);
        m_targetHost = ZRef<ZString>(ZConformsTo<ZString>(host->copy()));
        m_targetPort = port;
        m_isCancelled = false;
        proxy = m_proxy;
    }
    ZRef<ZProxyClient> client = proxy ? proxyClientForProxy(proxy.get()) : nullptr;
    ZRef<ZString> resolveName;
    {
        Lock lock(m_lock);
        m_proxyClient = client;
        if (client) {
            m_connectProxy = proxy;
            ZLog(kLogTag, this, kZLogDebug, "using proxy %N", static_cast<ZObject*>(proxy.get()));
            resolveName.reset(proxy->host());
        } else {
            resolveName = m_targetHost;
        }
    }
    const int64_t resolveId = startResolve(runLoop, resolveName.get());
    Lock lock(m_lock);
    if (resolveId < 0) {
        // The loop refused the resolution (it is stopped): nothing will
        // follow, so the connect did not start.
        ZLog(kLogTag, this, kZLogDebug, "address resolve error for host %N", static_cast<ZObject*>(resolveName.get()));
        m_completion = nullptr;
        return kZErrFail;
    }
    if (m_isCancelled) {
        runLoop->cancelResolve(resolveId);
        return kZOK;
    }
    m_resolveId = resolveId;
    return kZOK;
}

void ZSocketConnector::numericResolveFinished(ZArray* addresses) {
    // It may run before connectAsync has noted the id; a cancelled
    // connection is told apart by its flag, which resolveFinished checks.
    ZRef<ZString> host;
    {
        Lock lock(m_lock);
        host = m_targetHost;
    }
    resolveFinished(kNumericResolveId, host.get(), addresses);
}

void ZSocketConnector::resolveFinished(int64_t resolveId, ZString* host, ZArray* addresses) {
    ZRef<ZSocketConnector> protect(this);
    Lock lock(m_lock);
    m_resolveId = -1;
    if (m_isCancelled || !m_runLoop)
        return;
    if (!addresses || addresses->count() == 0) {
        ZLog(kLogTag, this, kZLogDebug, "address resolve error for host %N", static_cast<ZObject*>(host));
        ZRef<ZSelector> completion = takeCompletionLocked();
        lock.unlock();
        performCompletion(std::move(completion), kZErrAddressResolve);
        return;
    }
    if (!m_attemptCallback)
        m_attemptCallback = ZSelector::createWithMethod(this, &ZSocketConnector::attemptFinished);
    const int32_t port = m_proxyClient && m_connectProxy ? m_connectProxy->port() : m_targetPort;
    const ZRef<ZRunLoop> runLoop = m_runLoop;
    const ZRef<MSocketFactory> factory = m_factory;
    const ZRef<ZSelector> callback = m_attemptCallback;
    const ZRef<ZArray> candidates(addresses);
    m_lastAttemptResult = kZErrFail;
    for (uint64_t i = 0, count = candidates->count(); i < count; ++i) {
        ZSocketAddress* address = ZConformsTo<ZSocketAddress>(candidates->objectAtIndexUnretained(i));
        ZRef<ZSocketEndpoint> endpoint = ZSocketEndpoint::endpointWithAddress(address, port);
        if (!endpoint)
            continue;
        // The factory is the caller's code: asked without the lock.
        lock.unlock();
        ZRef<ZServerSocket> socket = makeSocket(address->family(), factory.get());
        lock.lock();
        if (m_isCancelled) {
            if (socket)
                socket->close();
            return;
        }
        if (!socket)
            continue;
        ZLog(kLogTag, this, kZLogDebug, "connection attempt %N", static_cast<ZObject*>(endpoint.get()));
        // Every address at once: the first to connect wins. The delegate runs
        // later on this same thread, so it cannot overtake this loop.
        ZResult result = socket->connectAsync(runLoop.get(), endpoint.get(), callback, kLogTag);
        if (result == kZErrInProgress) {
            m_pendingSockets.push_back(socket);
            continue;
        }
        if (result.ok()) {
            m_pendingSockets.push_back(socket);
            lock.unlock();
            attemptFinished(socket.get(), kZOK);
            return;
        }
        ZLog(kLogTag, this, kZLogDebug, "address %N immediately failed", static_cast<ZObject*>(endpoint.get()));
        socket->close();
        m_lastAttemptResult = result;
    }
    if (m_pendingSockets.empty()) {
        ZLog(kLogTag, this, kZLogDebug, "failed to connect to any of the socket addresses");
        ZRef<ZSelector> completion = takeCompletionLocked();
        const ZResult code = m_lastAttemptResult;
        lock.unlock();
        performCompletion(std::move(completion), code);
    }
}

ZResult ZSocketConnector::startAttempt(ZRunLoop* runLoop, ZSocketEndpoint* endpoint, ZRef<ZSelector> completion) {
    if (!runLoop || !endpoint || !endpoint->address())
        return kZErrInvalidArguments;
    ZRef<ZSocketConnector> protect(this);
    Lock lock(m_lock);
    if (m_runLoop)
        return kZErrFail;
    ZRef<ZServerSocket> socket = ZSocket::tcpSocketForFamily(endpoint->address()->family());
    if (!socket)
        return kZErrFail;
    if (!m_attemptCallback)
        m_attemptCallback = ZSelector::createWithMethod(this, &ZSocketConnector::attemptFinished);
    m_attemptRunLoop.reset(runLoop);
    m_completion = std::move(completion);
    // One endpoint, never through a proxy.
    m_proxyClient = nullptr;
    m_connectProxy = nullptr;
    m_isCancelled = false;
    m_lastAttemptResult = kZErrFail;
    ZResult result = socket->connectAsync(runLoop, endpoint, m_attemptCallback, kLogTag);
    if (result == kZErrInProgress) {
        m_pendingSockets.push_back(socket);
        return result;
    }
    // Final: the completion will not be performed.
    m_completion = nullptr;
    if (result.ok()) {
        m_socket = socket;
        makeStreamsLocked();
    } else {
        socket->close();
    }
    return result;
}

void ZSocketConnector::attemptFinished(ZServerSocket* socket, ZResult code) {
    ZRef<ZSocketConnector> protect(this);
    Lock lock(m_lock);
    auto it = m_pendingSockets.begin();
    while (it != m_pendingSockets.end() && it->get() != socket)
        ++it;
    if (it == m_pendingSockets.end())
        return;  // an attempt that lost or was cancelled
    ZRef<ZServerSocket> finished = std::move(*it);
    m_pendingSockets.erase(it);

    if (code.failed()) {
        // The run loop only tells that the connect failed; the socket's
        // pending error says why (refused, unreachable).
        ZResult reason = finished->pollConnectWithTimeout(0.0);
        if (reason.failed() && reason != kZErrInProgress && reason != kZErrFail)
            code = reason;
        finished->close();
        m_lastAttemptResult = code;
        if (!m_pendingSockets.empty())
            return;
        ZLog(kLogTag, this, kZLogDebug, "failed to connect to any of the socket addresses");
        ZRef<ZSelector> completion = takeCompletionLocked();
        lock.unlock();
        performCompletion(std::move(completion), code);
        return;
    }

    ZRef<ZSocketEndpoint> remote = finished->remoteEndpoint();
    ZLog(kLogTag, this, kZLogDebug, "connected to %N", static_cast<ZObject*>(remote.get()));
    cancelPendingLocked(nullptr);
    m_socket = finished;
    makeStreamsLocked();
    ZRef<ZProxyClient> client = m_connectProxy ? m_proxyClient : nullptr;
    if (!client) {
        ZRef<ZSelector> completion = takeCompletionLocked();
        lock.unlock();
        performCompletion(std::move(completion), kZOK);
        return;
    }

    ZLog(kLogTag, this, kZLogDebug, "using proxy client %s", client->className());
    ZRef<ZProxyInfo> proxy = m_connectProxy;
    ZRef<ZRunLoop> runLoop = m_runLoop;
    ZRef<ZInputStream> input = m_inputStream;
    ZRef<ZOutputStream> output = m_outputStream;
    ZRef<ZHostEndpoint> target = ZHostEndpoint::endpointWithHost(m_targetHost.get(), m_targetPort);
    lock.unlock();
    ZResult started = client->connectThroughProxyAsync(
        runLoop.get(), proxy->scheme(), input.get(), output.get(), target.get(), proxy->user(), proxy->password(),
        ZSelector::createWithMethod(this, &ZSocketConnector::proxyConnectFinished));
    if (started.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "proxy connect failed");
        lock.lock();
        ZRef<ZSelector> completion = takeCompletionLocked();
        lock.unlock();
        performCompletion(std::move(completion), kZErrFail);
    }
}

void ZSocketConnector::proxyConnectFinished(ZProxyClient* client, ZResult code) {
    ZRef<ZSocketConnector> protect(this);
    ZRef<ZInputStream> tunnelInput;
    ZRef<ZOutputStream> tunnelOutput;
    if (code.ok() && client) {
        tunnelInput = client->inputStream();
        tunnelOutput = client->outputStream();
    }
    Lock lock(m_lock);
    if (m_isCancelled)
        return;
    ZRef<ZSelector> completion = takeCompletionLocked();
    if (code.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "proxy connection failed with %d", code.code());
    } else {
        m_inputStream = std::move(tunnelInput);
        m_outputStream = std::move(tunnelOutput);
    }
    ZRef<ZProxyClient> released = std::move(m_proxyClient);
    lock.unlock();
    performCompletion(std::move(completion), code);
}

void ZSocketConnector::cancelAttempt() {
    ZRef<ZSocketConnector> protect(this);
    Lock lock(m_lock);
    ZRef<ZRunLoop> runLoop = m_runLoop ? m_runLoop : m_attemptRunLoop;
    if (!runLoop)
        return;
    m_isCancelled = true;
    m_completion = nullptr;
    if (m_resolveId >= 0) {
        // A numeric host's queued delivery sees the cancelled flag.
        if (m_resolveId != kNumericResolveId)
            runLoop->cancelResolve(m_resolveId);
        m_resolveId = -1;
    }
    cancelPendingLocked(nullptr);
    // The kept socket's registration too (it has none once connected).
    if (m_socket)
        m_socket->cancelConnect();
    ZRef<ZProxyClient> client = m_proxyClient;
    lock.unlock();
    if (client)
        client->cancelConnect();
}
