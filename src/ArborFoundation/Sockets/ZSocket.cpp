#include "ArborFoundation/Sockets/ZSocket.h"

#include <utility>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZSocket);

namespace {

constexpr const char kConnectTag[] = "socket connect";

// A new, unopened socket of the registered implementation, or null.
ZRef<ZServerSocket> makeSocket() {
    ZRef<ZObject> object = ZClassFactory::shared()->createInstance(true, ZSocket::kClassName);
    return ZRef<ZServerSocket>(ZConformsTo<ZServerSocket>(object));
}

}  // namespace

// MARK: Factories

ZRef<ZServerSocket> ZSocket::socketWithFamily(int32_t family, int32_t kind) {
    ZRef<ZServerSocket> socket = makeSocket();
    if (!socket || socket->openSocket(family, kind, /*reuseAddress=*/kind == kKindTCP).failed())
        return nullptr;
    return socket;
}

ZRef<ZServerSocket> ZSocket::tcpSocketForFamily(int32_t family) { return socketWithFamily(family, kKindTCP); }

ZRef<ZServerSocket> ZSocket::udpSocketForFamily(int32_t family) { return socketWithFamily(family, kKindUDP); }

ZRef<ZServerSocket> ZSocket::tcpSocketBoundToEndpoint(ZSocketEndpoint* endpoint, bool reuseAddress) {
    if (!endpoint || !endpoint->address())
        return nullptr;
    const int32_t family = endpoint->address()->family();
    if (family != ZSocketAddress::kFamilyIPv4 && family != ZSocketAddress::kFamilyIPv6)
        return nullptr;
    ZRef<ZServerSocket> socket = makeSocket();
    if (!socket || socket->openSocket(family, kKindTCP, reuseAddress).failed())
        return nullptr;
    if (socket->bind(endpoint).failed())
        return nullptr;
    return socket;
}

ZRef<ZServerSocket> ZSocket::udpSocketBoundToEndpoint(ZSocketEndpoint* endpoint) {
    if (!endpoint || !endpoint->address())
        return nullptr;
    const int32_t family =
        endpoint->address()->family() == ZSocketAddress::kFamilyIPv4 ? ZSocketAddress::kFamilyIPv4
                                                                      : ZSocketAddress::kFamilyIPv6;
    ZRef<ZServerSocket> socket = udpSocketForFamily(family);
    if (!socket || socket->bind(endpoint).failed())
        return nullptr;
    return socket;
}

ZRef<ZServerSocket> ZSocket::socketWithDescriptor(int descriptor) {
    if (descriptor < 0)
        return nullptr;
    ZRef<ZServerSocket> socket = makeSocket();
    if (!socket || socket->adoptDescriptor(descriptor, nullptr, 0).failed())
        return nullptr;
    return socket;
}

// MARK: Object

ZSocket::ZSocket() = default;

ZSocket::~ZSocket() {
    // A run loop holds the sockets registered with it, so a registration is
    // only left here when its loop let its entries go unperformed; the
    // delegate's target is then still owed its release.
    if (m_connectDelegate)
        m_connectDelegate->releaseTarget();
}

void* ZSocket::conformsTo(ZClassName name) { return ZConformsToChain<ZSocket, ZObject, MRunLoopSource>(this, name); }

ZRef<ZString> ZSocket::description() const {
    const uint64_t read = m_bytesRead.load(std::memory_order_relaxed);
    const uint64_t written = m_bytesWritten.load(std::memory_order_relaxed);
    return ZString::stringWithFormat("<ZSocket [total read %llu write %llu]>", static_cast<unsigned long long>(read),
                                     static_cast<unsigned long long>(written));
}

// MARK: Defaults of the platform operations

ZResult ZSocket::openSocket(int32_t, int32_t, bool) { return kZErrNotImplemented; }
ZResult ZSocket::adoptDescriptor(int, const void*, size_t) { return kZErrNotImplemented; }
ZResult ZSocket::bind(ZSocketEndpoint*) { return kZErrNotImplemented; }
ZResult ZSocket::connect(ZSocketEndpoint*) { return kZErrNotImplemented; }

ZResult ZSocket::read(void*, uint64_t, uint64_t& count, ZRef<ZSocketEndpoint>*) {
    count = 0;
    return kZErrNotImplemented;
}

ZResult ZSocket::write(const void*, uint64_t, uint64_t& count, ZSocketEndpoint*) {
    count = 0;
    return kZErrNotImplemented;
}

ZResult ZSocket::writeSlices(const ZByteSlice* slices, size_t sliceCount, uint64_t& count) {
    count = 0;
    if (!slices && sliceCount > 0)
        return kZErrInvalidArguments;
    for (size_t i = 0; i < sliceCount; ++i) {
        if (slices[i].length == 0)
            continue;
        uint64_t taken = 0;
        ZResult result = write(slices[i].bytes, slices[i].length, taken, nullptr);
        if (result.failed())
            return count > 0 ? ZResult(kZOK) : result;  // what went out before stays counted
        count += taken;
        if (taken < slices[i].length)
            break;  // the socket is full: the rest waits
    }
    return kZOK;
}

ZResult ZSocket::pollConnectWithTimeout(double) { return kZErrNotImplemented; }
ZResult ZSocket::pollReadWithTimeout(double) { return kZErrNotImplemented; }
ZResult ZSocket::pollWriteWithTimeout(double) { return kZErrNotImplemented; }

ZResult ZSocket::pollWithTimeout(double, bool* readable, bool* writable) {
    if (readable)
        *readable = false;
    if (writable)
        *writable = false;
    return kZErrNotImplemented;
}

ZRef<ZSocketEndpoint> ZSocket::localEndpoint() { return nullptr; }
ZRef<ZSocketEndpoint> ZSocket::remoteEndpoint() { return nullptr; }
ZResult ZSocket::setBroadcast(bool) { return kZErrFail; }
ZResult ZSocket::joinMulticastGroup(uint32_t, uint32_t) { return kZErrNotImplemented; }
ZResult ZSocket::leaveMulticastGroup(uint32_t, uint32_t) { return kZErrNotImplemented; }
int32_t ZSocket::receiveBufferSize() { return 0; }
int32_t ZSocket::sendBufferSize() { return 0; }
ZResult ZSocket::setReceiveBufferSize(int32_t) { return kZErrFail; }
ZResult ZSocket::setSendBufferSize(int32_t) { return kZErrFail; }
bool ZSocket::keepAlive() { return false; }
ZResult ZSocket::setKeepAlive(bool) { return kZErrFail; }
ZResult ZSocket::setNoDelay() { return kZErrNotImplemented; }

ZResult ZSocket::noDelay(bool& isOn) {
    isOn = false;
    return kZErrNotImplemented;
}

ZResult ZSocket::setUDPConnectionReset(bool) { return kZErrNotImplemented; }
ZResult ZSocket::setTTL(int32_t) { return kZErrNotImplemented; }

ZResult ZSocket::ttl(int32_t& value) {
    value = 0;
    return kZErrNotImplemented;
}

ZResult ZSocket::setBlocking(bool) { return kZErrNotImplemented; }
ZResult ZSocket::detachHandle() { return kZErrNotImplemented; }
void ZSocket::close() {}
ZNativeHandle ZSocket::nativeHandle() { return kZNoNativeHandle; }
ZNativeHandle ZSocket::readEvent() { return nativeHandle(); }

uint64_t ZSocket::bytesRead() { return m_bytesRead.load(std::memory_order_relaxed); }

uint64_t ZSocket::bytesWritten() { return m_bytesWritten.load(std::memory_order_relaxed); }

// MARK: Connecting

ZResult ZSocket::connectWithTimeout(ZSocketEndpoint* endpoint, double seconds) {
    ZResult result = connect(endpoint);
    if (result != kZErrInProgress)
        return result;
    result = pollConnectWithTimeout(seconds);
    return result == kZErrInProgress ? ZResult(kZErrTimeout) : result;
}

ZResult ZSocket::connectAsync(ZRunLoop* runLoop, ZSocketEndpoint* endpoint, ZRef<ZSelector> delegate,
                              const char* name) {
    if (!runLoop || !delegate)
        return kZErrInvalidArguments;
    ZRef<ZSelector> replaced;  // its target released after the lock
    ZResult result;
    {
        Lock lock(m_lock);
        result = connect(endpoint);
        if (result != kZErrInProgress)
            return result;
        replaced = dropConnectRegistrationLocked();
        ZResult registered =
            runLoop->addSource(static_cast<MRunLoopSourceNative*>(this),
                               ZSelector::createEventCallback(this, &ZSocket::handleConnectEvent),
                               kZRunLoopEventWrite, name ? name : kConnectTag);
        if (registered.failed()) {
            result = registered;
        } else {
            // The delegate's target lives until it has been performed or the
            // registration is dropped.
            delegate->retainTarget();
            m_connectRunLoop.reset(runLoop);
            m_connectDelegate = std::move(delegate);
        }
    }
    if (replaced)
        replaced->releaseTarget();
    return result;
}

void ZSocket::cancelConnect() {
    ZRef<ZSelector> dropped;
    {
        Lock lock(m_lock);
        dropped = dropConnectRegistrationLocked();
    }
    if (dropped)
        dropped->releaseTarget();
}

ZRef<ZSelector> ZSocket::dropConnectRegistrationLocked() {
    if (!m_connectRunLoop)
        return nullptr;
    ZRef<ZRunLoop> loop = std::move(m_connectRunLoop);
    // A source already gone is fine.
    (void)loop->removeSource(static_cast<MRunLoopSourceNative*>(this), kZRunLoopEventWrite);
    return std::move(m_connectDelegate);
}

void ZSocket::handleConnectEvent(MRunLoopSource*, uint32_t events) {
    ZRef<ZSocket> protect(this);
    ZRef<ZSelector> delegate;
    {
        Lock lock(m_lock);
        delegate = dropConnectRegistrationLocked();
    }
    if (!delegate)
        return;  // cancelled while the event was on its way
    ZResult code = kZOK;
    if (events & kZRunLoopEventError)
        code = kZErrFail;
    else if (events & kZRunLoopEventHangUp)
        code = kZErrEOF;
    delegate->perform(static_cast<MObject*>(this), code);
    delegate->releaseTarget();
}

// MARK: ZServerSocket

Z_DEFINE_CLASS_NAME(ZServerSocket);

namespace {
constexpr const char kAcceptTag[] = "ZServerSocket accept";
}

ZServerSocket::ZServerSocket() = default;
ZServerSocket::~ZServerSocket() {
    // As for the connect delegate: the accept delegate's target is owed its
    // release while a registration stands.
    if (m_acceptDelegate)
        m_acceptDelegate->releaseTarget();
}

void* ZServerSocket::conformsTo(ZClassName name) { return ZConformsToChain<ZServerSocket, ZSocket>(this, name); }

ZResult ZServerSocket::listen(int32_t) { return kZErrNotImplemented; }

ZResult ZServerSocket::accept(ZRef<ZServerSocket>&) { return kZErrNotImplemented; }

ZResult ZServerSocket::acceptWithTimeout(ZRef<ZServerSocket>& socket, double seconds) {
    ZResult waited = pollReadWithTimeout(seconds);
    if (waited == kZErrEmpty)
        return kZErrTimeout;
    if (waited.failed())
        return waited;
    return accept(socket);
}

ZResult ZServerSocket::startAccepting(ZRunLoop* runLoop, ZRef<ZSelector> delegate, const char* name) {
    if (!runLoop || !delegate)
        return kZErrInvalidArguments;
    Lock lock(m_lock);
    if (m_isAccepting)
        return kZOK;
    ZResult registered = runLoop->addSource(static_cast<MRunLoopSourceNative*>(this),
                                            ZSelector::createEventCallback(this, &ZServerSocket::handleAcceptEvent),
                                            kZRunLoopEventRead, name ? name : kAcceptTag);
    if (registered.failed())
        return registered;
    // The delegate's target lives while the registration does.
    delegate->retainTarget();
    m_isAccepting = true;
    m_acceptRunLoop.reset(runLoop);
    m_acceptDelegate = std::move(delegate);
    return kZOK;
}

void ZServerSocket::stopAccepting() {
    ZRef<ZSelector> dropped;
    {
        Lock lock(m_lock);
        if (!m_isAccepting)
            return;
        dropAcceptRegistrationLocked();
        dropped = std::move(m_acceptDelegate);
    }
    dropped->releaseTarget();
}

bool ZServerSocket::isAccepting() {
    Lock lock(m_lock);
    return m_isAccepting;
}

void ZServerSocket::dropAcceptRegistrationLocked() {
    m_isAccepting = false;
    ZRef<ZRunLoop> loop = std::move(m_acceptRunLoop);
    if (loop)
        // A source already gone is fine.
        (void)loop->removeSource(static_cast<MRunLoopSourceNative*>(this), kZRunLoopEventRead);
}

void ZServerSocket::handleAcceptEvent(MRunLoopSource*, uint32_t events) {
    ZRef<ZServerSocket> protect(this);
    ZRef<ZSelector> delegate;
    ZRef<ZServerSocket> accepted;
    ZResult code = kZOK;
    {
        Lock lock(m_lock);
        if (!m_isAccepting)
            return;  // stopped while the event was on its way
        dropAcceptRegistrationLocked();
        delegate = std::move(m_acceptDelegate);
        if (events & kZRunLoopEventError)
            code = kZErrFail;
        else if (events & kZRunLoopEventHangUp)
            code = kZErrEOF;
        else
            code = accept(accepted);
    }
    // Performed without the lock, so that the delegate may call
    // startAccepting (or anything else) from its own locks.
    delegate->perform(static_cast<MObject*>(this), code, static_cast<MObject*>(accepted.get()));
    delegate->releaseTarget();
}
