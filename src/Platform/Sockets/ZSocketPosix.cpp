#include "Platform/Sockets/ZSocketPosix.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZMonotonicClock.h"

Z_DEFINE_CLASS_NAME(ZSocketPosix);
Z_REGISTER_IMPLEMENTATION(ZSocketPosix, ZSocket, &ZSocketPosix::create, 1);

namespace {

constexpr const char kTag[] = "ZSocketPosix";
// The longest single wait of a blocking operation, so that a cancelled thread
// notices within it.
constexpr double kSliceSeconds = 5.0;

double monotonicSeconds() { return static_cast<double>(ZMonotonicNanoseconds()) / 1e9; }

// Seconds as a poll time-out in milliseconds, rounded up so that a short wait
// does not become one that returns at once; 0 for none, negative or NaN.
int pollMilliseconds(double seconds) {
    if (!(seconds > 0))
        return 0;
    const double ms = std::ceil(seconds * 1000.0);
    return ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

using Use = ZDescriptorGate::Use;

size_t clampLength(uint64_t length) {
    return length < static_cast<uint64_t>(SSIZE_MAX) ? static_cast<size_t>(length) : static_cast<size_t>(SSIZE_MAX);
}

// The endpoint's system address; false when it has none.
bool endpointSockaddr(ZSocketEndpoint* endpoint, sockaddr_storage& storage, socklen_t& length) {
    if (!endpoint)
        return false;
    size_t size = 0;
    if (endpoint->getSockaddr(&storage, sizeof(storage), &size).failed())
        return false;
    length = static_cast<socklen_t>(size);
    return true;
}

}  // namespace

ZRef<ZObject> ZSocketPosix::create() { return ZRef<ZObject>(new ZSocketPosix()); }

ZSocketPosix::ZSocketPosix() = default;

ZSocketPosix::~ZSocketPosix() { close(); }

void* ZSocketPosix::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSocketPosix, ZServerSocket, MRunLoopSourceNative>(this, name);
}

ZRef<ZString> ZSocketPosix::description() const {
    const int descriptor = m_gate.descriptor();
    return ZString::stringWithFormat("[ZSocketPosix: %llu]",
                                     static_cast<unsigned long long>(static_cast<int64_t>(descriptor)));
}

// MARK: Opening and closing

ZResult ZSocketPosix::openSocket(int32_t family, int32_t kind, bool reuseAddress) {
    const bool isIPv4 = family == ZSocketAddress::kFamilyIPv4;
    int domain = isIPv4 ? AF_INET : AF_INET6;
    int type, protocol;
    switch (kind) {
    case kKindTCP:
        type = SOCK_STREAM;
        protocol = IPPROTO_TCP;
        break;
    case kKindUDP:
        type = SOCK_DGRAM;
        protocol = IPPROTO_UDP;
        break;
    case kKindICMP:
        if (!isIPv4)
            return kZErrInvalidArguments;
        type = SOCK_DGRAM;
        protocol = IPPROTO_ICMP;
        break;
    default:
        return kZErrInvalidArguments;
    }
    const int descriptor = ::socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (descriptor < 0) {
        const int err = errno;
        ZLog(kTag, this, kZLogDebug, "socket failed: %s", std::strerror(err));
        return ZResultFromErrno(err);
    }
    if (!isIPv4) {
        // One family per socket, as on other systems, so that the IPv4 and
        // the IPv6 listener of one port do not collide.
        int one = 1;
        if (::setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one)) != 0)
            ZLog(kTag, this, kZLogDebug, "IPv6 only failed: %s", std::strerror(errno));
    }
    if (kind == kKindTCP && reuseAddress) {
        int one = 1;
        if (::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0)
            ZLog(kTag, this, kZLogDebug, "Reuseaddr error %s", std::strerror(errno));
    }
    Lock lock(m_lock);
    m_isDatagram = type == SOCK_DGRAM;
    m_gate.open(descriptor);
    return kZOK;
}

ZResult ZSocketPosix::adoptDescriptor(int descriptor, const void* peerSockaddr, size_t peerLength) {
    if (descriptor < 0)
        return kZErrInvalidArguments;
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) != 0)
        ZLog(kTag, this, kZLogDebug, "socket non-blocking failed");
    const int fdFlags = ::fcntl(descriptor, F_GETFD);
    if (fdFlags >= 0)
        ::fcntl(descriptor, F_SETFD, fdFlags | FD_CLOEXEC);
    int type = 0;
    socklen_t typeLength = sizeof(type);
    if (::getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0)
        type = 0;
    Lock lock(m_lock);
    m_isDatagram = type == SOCK_DGRAM;
    if (peerSockaddr && peerLength > 0)
        m_peerAddress = ZData::dataWithBytes(peerSockaddr, peerLength);
    m_gate.open(descriptor);
    return kZOK;
}

void ZSocketPosix::close() {
    bool isDetached;
    {
        Lock lock(m_lock);
        isDetached = m_isDetached;
    }
    if (isDetached) {
        m_gate.forget();  // the descriptor is someone else's to close
        return;
    }
    // Not under m_lock: the calls that close waits for may take it on their
    // way out. shutdown wakes a wait on the descriptor in another thread;
    // close alone would leave it waiting on a number that may be reused.
    const int descriptor = m_gate.close([](int d, void*) { (void)::shutdown(d, SHUT_RDWR); }, nullptr);
    if (descriptor >= 0 && ::close(descriptor) != 0)
        ZLog(kTag, this, kZLogDebug, "socket close failed");
}

ZNativeHandle ZSocketPosix::nativeHandle() { return m_gate.descriptor(); }

ZResult ZSocketPosix::detachHandle() {
    Lock lock(m_lock);
    m_isDetached = true;
    return kZOK;
}

ZResult ZSocketPosix::setBlocking(bool isBlocking) {
    Lock lock(m_lock);
    Use use(m_gate);
    const int descriptor = use.descriptor();
    const int flags = descriptor >= 0 ? ::fcntl(descriptor, F_GETFL) : -1;
    const int wanted = isBlocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (flags < 0 || ::fcntl(descriptor, F_SETFL, wanted) != 0)
        ZLog(kTag, this, kZLogDebug, "socket blocking %d failed", isBlocking ? 1 : 0);
    return kZOK;
}

// MARK: Binding and connecting

template <typename Operation>
ZResult ZSocketPosix::withEndpointLocked(ZSocketEndpoint* endpoint, Operation operation) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (!endpointSockaddr(endpoint, storage, length))
        return kZErrFail;
    Lock lock(m_lock);
    Use use(m_gate);
    const int descriptor = use.descriptor();
    if (descriptor < 0)
        return kZErrNotReady;
    return operation(descriptor, storage, length);
}

ZResult ZSocketPosix::bind(ZSocketEndpoint* endpoint) {
    return withEndpointLocked(endpoint, [this](int descriptor, const sockaddr_storage& storage, socklen_t length) {
        if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
            const int err = errno;
            ZLog(kTag, this, kZLogDebug, "bind error: %s", std::strerror(err));
            return ZResultFromErrno(err);
        }
        return ZResult(kZOK);
    });
}

ZResult ZSocketPosix::connect(ZSocketEndpoint* endpoint) {
    return withEndpointLocked(endpoint, [this](int descriptor, const sockaddr_storage& storage, socklen_t length) {
        // The target is the peer whether or not the connection is made at once.
        m_peerAddress = ZData::dataWithBytes(&storage, length);
        if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&storage), length) == 0)
            return ZResult(kZOK);
        // An interrupted non-blocking connect goes on in the background.
        const int err = errno;
        return err == EINTR ? ZResult(kZErrInProgress) : ZResultFromErrno(err);
    });
}

ZRef<ZSocketEndpoint> ZSocketPosix::localEndpoint() {
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    {
        Use use(m_gate);
        const int descriptor = use.descriptor();
        if (descriptor < 0)
            return nullptr;
        if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
            return nullptr;
    }
    return ZSocketEndpoint::endpointWithSockaddr(&storage, length < sizeof(storage) ? length : sizeof(storage));
}

ZRef<ZSocketEndpoint> ZSocketPosix::remoteEndpoint() {
    ZRef<ZData> peer;
    {
        Lock lock(m_lock);
        peer = m_peerAddress;
    }
    return peer ? ZSocketEndpoint::endpointWithSockaddr(peer->bytes(), peer->length()) : nullptr;
}

// MARK: Data

ZResult ZSocketPosix::read(void* buffer, uint64_t size, uint64_t& count, ZRef<ZSocketEndpoint>* fromEndpoint) {
    count = 0;
    if (!buffer && size > 0)
        return kZErrInvalidArguments;
    // Left as it is: the system fills fromLength bytes of it, and only those
    // are read. Without a fromEndpoint the sender is not asked for.
    sockaddr_storage from;
    socklen_t fromLength = 0;
    ssize_t n;
    int err = 0;
    {
        Use use(m_gate);
        const int descriptor = use.descriptor();
        if (descriptor < 0)
            return kZErrNotReady;
        if (size == 0 && !m_isDatagram)
            return kZOK;  // a stream read of nothing would look like the end
        do {
            if (fromEndpoint) {
                fromLength = sizeof(from);
                n = ::recvfrom(descriptor, buffer, clampLength(size), 0, reinterpret_cast<sockaddr*>(&from),
                               &fromLength);
            } else {
                n = ::recv(descriptor, buffer, clampLength(size), 0);
            }
        } while (n < 0 && errno == EINTR);
        err = n < 0 ? errno : 0;
    }
    // A read that close woke finds the socket shut down (nothing, which
    // would read as an empty datagram or the stream's end): not data.
    if (n <= 0 && m_gate.isClosing())
        return kZErrNotReady;
    if (n < 0) {
        if (err == EAGAIN || err == EWOULDBLOCK)
            return kZErrEmpty;
        ZLog(kTag, this, kZLogDebug, "recv error %d", err);
        return ZResultFromErrno(err);
    }
    if (fromEndpoint && fromLength > 0) {
        const size_t length = fromLength < sizeof(from) ? fromLength : sizeof(from);
        if (*fromEndpoint) {
            // A sender that is not IPv4 or IPv6 is unknown: the address of an
            // earlier datagram must not stand for it.
            if ((*fromEndpoint)->setFromSockaddr(&from, length).failed())
                *fromEndpoint = nullptr;
        } else
            *fromEndpoint = ZSocketEndpoint::endpointWithSockaddr(&from, length);
    }
    count = static_cast<uint64_t>(n);
    addBytesRead(count);
    // Nothing from a stream is its orderly end; an empty datagram is data.
    return n == 0 && !m_isDatagram ? ZResult(kZErrEOF) : ZResult(kZOK);
}

ZResult ZSocketPosix::sendBatchTo(const DatagramSlice* datagrams, uint32_t count, ZSocketEndpoint* destination,
                                  uint32_t& sent) {
    sent = 0;
    ZResult checked = checkBatch(datagrams, count, destination);
    if (checked.failed())
        return checked;
    Use use(m_gate);
    const int descriptor = use.descriptor();
    if (descriptor < 0)
        return kZErrNotReady;
    return sendBatchOnDescriptor(descriptor, datagrams, count, destination, sent);
}

ZResult ZSocketPosix::receiveBatch(Datagram* datagrams, size_t count, size_t& received) {
    received = 0;
    if (!m_isDatagram)
        return ZSocket::receiveBatch(datagrams, count, received);
    if (!datagrams && count > 0)
        return kZErrInvalidArguments;
    if (count > kMaxBatch)
        count = kMaxBatch;
    mmsghdr messages[kMaxBatch];
    iovec vectors[kMaxBatch];
    sockaddr_storage senders[kMaxBatch];
    for (size_t i = 0; i < count; ++i) {
        if (!datagrams[i].buffer && datagrams[i].capacity > 0)
            return kZErrInvalidArguments;
        datagrams[i].length = 0;
        vectors[i].iov_base = datagrams[i].buffer;
        vectors[i].iov_len = clampLength(datagrams[i].capacity);
        std::memset(&messages[i], 0, sizeof(messages[i]));
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof(senders[i]);
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    int n;
    int err = 0;
    {
        Use use(m_gate);
        const int descriptor = use.descriptor();
        if (descriptor < 0)
            return kZErrNotReady;
        if (count == 0)
            return kZOK;
        do {
            n = ::recvmmsg(descriptor, messages, static_cast<unsigned int>(count), MSG_DONTWAIT, nullptr);
        } while (n < 0 && errno == EINTR);
        err = n < 0 ? errno : 0;
    }
    // A call that close woke finds the socket shut down, which reads as
    // empty datagrams: not data.
    if (m_gate.isClosing())
        return kZErrNotReady;
    if (n < 0) {
        if (err == EAGAIN || err == EWOULDBLOCK)
            return kZErrEmpty;
        ZLog(kTag, this, kZLogDebug, "recv error %d", err);
        return ZResultFromErrno(err);
    }
    uint64_t total = 0;
    for (int i = 0; i < n; ++i) {
        Datagram& datagram = datagrams[i];
        datagram.length = messages[i].msg_len;
        total += datagram.length;
        const socklen_t fromLength = messages[i].msg_hdr.msg_namelen;
        if (fromLength > 0) {
            const size_t length = fromLength < sizeof(senders[i]) ? fromLength : sizeof(senders[i]);
            if (datagram.sender) {
                // As for a single read: an earlier datagram's address must
                // not stand for a sender that is not IPv4 or IPv6.
                if (datagram.sender->setFromSockaddr(&senders[i], length).failed())
                    datagram.sender = nullptr;
            } else
                datagram.sender = ZSocketEndpoint::endpointWithSockaddr(&senders[i], length);
        }
    }
    received = static_cast<size_t>(n);
    addBytesRead(total);
    return received > 0 ? ZResult(kZOK) : ZResult(kZErrEmpty);
}

ZResult ZSocketPosix::write(const void* bytes, uint64_t length, uint64_t& count, ZSocketEndpoint* toEndpoint) {
    count = 0;
    if (!bytes && length > 0)
        return kZErrInvalidArguments;
    if (m_gate.descriptor() < 0)
        return kZErrNotReady;
    sockaddr_storage to{};
    socklen_t toLength = 0;
    if (toEndpoint && !endpointSockaddr(toEndpoint, to, toLength))
        return kZErrFail;
    ssize_t n;
    int err = 0;
    {
        Use use(m_gate);
        const int descriptor = use.descriptor();
        if (descriptor < 0)
            return kZErrNotReady;
        do {
            n = toEndpoint ? ::sendto(descriptor, bytes, clampLength(length), MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(&to), toLength)
                           : ::send(descriptor, bytes, clampLength(length), MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        err = n < 0 ? errno : 0;
    }
    return finishSend(n, err, length, count);
}

ZResult ZSocketPosix::finishSend(ssize_t sent, int err, uint64_t length, uint64_t& count) {
    if (sent < 0) {
        if (err == EAGAIN || err == EWOULDBLOCK)
            return kZErrInProgress;
        ZLog(kTag, this, kZLogDebug, "send error %d", err);
        return ZResultFromErrno(err);
    }
    count = static_cast<uint64_t>(sent);
    addBytesWritten(count);
    return sent == 0 && length > 0 ? ZResult(kZErrEOF) : ZResult(kZOK);
}

ZResult ZSocketPosix::writeSlices(const ZByteSlice* slices, size_t sliceCount, uint64_t& count) {
    count = 0;
    if (!slices && sliceCount > 0)
        return kZErrInvalidArguments;
    if (m_gate.descriptor() < 0)
        return kZErrNotReady;
    iovec vectors[kMaxSlices];
    size_t used = 0;
    uint64_t length = 0;
    for (size_t i = 0; i < sliceCount && used < kMaxSlices; ++i) {
        if (slices[i].length == 0)
            continue;
        if (!slices[i].bytes)
            return kZErrInvalidArguments;
        // One call sends at most what a single write may.
        if (slices[i].length > static_cast<uint64_t>(SSIZE_MAX) - length)
            break;
        vectors[used].iov_base = const_cast<void*>(slices[i].bytes);
        vectors[used].iov_len = slices[i].length;
        length += slices[i].length;
        ++used;
    }
    if (used == 0)
        return kZOK;
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = used;
    ssize_t n;
    int err = 0;
    {
        Use use(m_gate);
        const int descriptor = use.descriptor();
        if (descriptor < 0)
            return kZErrNotReady;
        do {
            n = ::sendmsg(descriptor, &message, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        err = n < 0 ? errno : 0;
    }
    return finishSend(n, err, length, count);
}

// MARK: Waiting

ZResult ZSocketPosix::pendingError(int descriptor) {
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return ZResultFromErrno(errno);
    // An error flag without a code is still a failure.
    const ZResult mapped = ZResultFromErrno(error);
    return mapped.failed() ? mapped : ZResult(kZErrFail);
}

ZResult ZSocketPosix::waitInSlices(short events, double seconds, ZResult timeoutResult) {
    if (ZThread::isCurrentThreadCancelled())
        return kZErrCancelled;
    const double deadline = monotonicSeconds() + (seconds > 0 ? seconds : 0);
    for (;;) {
        Use use(m_gate);
        const int descriptor = use.descriptor();
        if (descriptor < 0)
            return kZErrNotReady;
        double slice = deadline - monotonicSeconds();
        if (slice > kSliceSeconds)
            slice = kSliceSeconds;
        pollfd entry{descriptor, events, 0};
        const int ready = ::poll(&entry, 1, pollMilliseconds(slice));
        const int err = errno;
        if (ZThread::isCurrentThreadCancelled())
            return kZErrCancelled;
        // Woken by close, which shut the socket down: nothing to read or write.
        if (m_gate.isClosing())
            return kZErrNotReady;
        if (ready == 0 || (ready < 0 && err == EINTR)) {
            if (monotonicSeconds() < deadline)
                continue;
            return timeoutResult;
        }
        if (ready < 0)
            return ZResultFromErrno(err);
        if (entry.revents & POLLNVAL)
            return kZErrNotReady;
        if (entry.revents & POLLERR)
            return pendingError(descriptor);
        return kZOK;
    }
}

ZResult ZSocketPosix::pollConnectWithTimeout(double seconds) { return waitInSlices(POLLOUT, seconds, kZErrInProgress); }

ZResult ZSocketPosix::pollWriteWithTimeout(double seconds) { return waitInSlices(POLLOUT, seconds, kZErrInProgress); }

ZResult ZSocketPosix::pollReadWithTimeout(double seconds) { return waitInSlices(POLLIN, seconds, kZErrEmpty); }

ZResult ZSocketPosix::pollWithTimeout(double seconds, bool* readable, bool* writable) {
    if (readable)
        *readable = false;
    if (writable)
        *writable = false;
    Use use(m_gate);
    const int descriptor = use.descriptor();
    if (descriptor < 0)
        return kZErrNotReady;
    pollfd entry{descriptor, 0, 0};
    if (readable)
        entry.events |= POLLIN;
    if (writable)
        entry.events |= POLLOUT;
    const int ready = ::poll(&entry, 1, pollMilliseconds(seconds));
    const int err = errno;
    if (m_gate.isClosing())
        return kZErrNotReady;
    if (ready == 0 || (ready < 0 && err == EINTR))
        return kZOK;
    if (ready < 0)
        return ZResultFromErrno(err);
    if (entry.revents & POLLNVAL)
        return kZErrNotReady;
    if (entry.revents & POLLERR)
        return pendingError(descriptor);
    if (readable)
        *readable = (entry.revents & (POLLIN | POLLHUP)) != 0;
    if (writable)
        *writable = (entry.revents & POLLOUT) != 0;
    return kZOK;
}

// MARK: Options

ZResult ZSocketPosix::setOption(int level, int name, const void* value, size_t length) {
    Lock lock(m_lock);
    Use use(m_gate);
    const int descriptor = use.descriptor();
    if (descriptor < 0)
        return kZErrNotReady;
    if (::setsockopt(descriptor, level, name, value, static_cast<socklen_t>(length)) != 0)
        return ZResultFromErrno(errno);
    return kZOK;
}

ZResult ZSocketPosix::setIntOption(int level, int name, int value) {
    return setOption(level, name, &value, sizeof(value));
}

ZResult ZSocketPosix::intOption(int level, int name, int& value) {
    value = 0;
    Lock lock(m_lock);
    Use use(m_gate);
    const int descriptor = use.descriptor();
    if (descriptor < 0)
        return kZErrNotReady;
    socklen_t length = sizeof(value);
    if (::getsockopt(descriptor, level, name, &value, &length) != 0)
        return ZResultFromErrno(errno);
    return kZOK;
}

ZResult ZSocketPosix::setBroadcast(bool isOn) { return setIntOption(SOL_SOCKET, SO_BROADCAST, isOn ? 1 : 0); }

ZResult ZSocketPosix::setMulticastMembership(int name, uint32_t group, uint32_t interfaceAddress) {
    ip_mreq request{};
    request.imr_multiaddr.s_addr = group;
    request.imr_interface.s_addr = interfaceAddress;
    return setOption(IPPROTO_IP, name, &request, sizeof(request));
}

ZResult ZSocketPosix::joinMulticastGroup(uint32_t group, uint32_t interfaceAddress) {
    return setMulticastMembership(IP_ADD_MEMBERSHIP, group, interfaceAddress);
}

ZResult ZSocketPosix::leaveMulticastGroup(uint32_t group, uint32_t interfaceAddress) {
    return setMulticastMembership(IP_DROP_MEMBERSHIP, group, interfaceAddress);
}

int32_t ZSocketPosix::bufferSize(int name) {
    int value = 0;
    if (intOption(SOL_SOCKET, name, value).failed() || value < 0)
        return 0;
    return value / 2;  // the system reads back twice the size it was given
}

ZResult ZSocketPosix::setBufferSize(int name, int32_t size) {
    if (size < 0)
        return kZErrFail;
    if (setIntOption(SOL_SOCKET, name, size).failed())
        return kZErrFail;
    int value = 0;
    if (intOption(SOL_SOCKET, name, value).failed())
        return kZErrFail;
    // The system kept the size exactly when it reads back twice it; a size
    // it raised to its minimum or cut to its maximum reads back otherwise.
    return static_cast<int64_t>(value) == 2 * static_cast<int64_t>(size) ? ZResult(kZOK) : ZResult(kZErrFail);
}

int32_t ZSocketPosix::receiveBufferSize() { return bufferSize(SO_RCVBUF); }
int32_t ZSocketPosix::sendBufferSize() { return bufferSize(SO_SNDBUF); }
ZResult ZSocketPosix::setReceiveBufferSize(int32_t size) { return setBufferSize(SO_RCVBUF, size); }
ZResult ZSocketPosix::setSendBufferSize(int32_t size) { return setBufferSize(SO_SNDBUF, size); }

bool ZSocketPosix::keepAlive() {
    int value = 0;
    return intOption(SOL_SOCKET, SO_KEEPALIVE, value).ok() && value != 0;
}

ZResult ZSocketPosix::setKeepAlive(bool isOn) {
    return setIntOption(SOL_SOCKET, SO_KEEPALIVE, isOn ? 1 : 0).ok() ? ZResult(kZOK) : ZResult(kZErrFail);
}

ZResult ZSocketPosix::setNoDelay() {
    return setIntOption(IPPROTO_TCP, TCP_NODELAY, 1).ok() ? ZResult(kZOK) : ZResult(kZErrFail);
}

ZResult ZSocketPosix::noDelay(bool& isOn) {
    int value = 0;
    isOn = false;
    if (intOption(IPPROTO_TCP, TCP_NODELAY, value).failed())
        return kZErrFail;
    isOn = value != 0;
    return kZOK;
}

ZResult ZSocketPosix::setUDPConnectionReset(bool isOn) {
    if (nativeHandle() < 0)
        return kZErrNotReady;
    return isOn ? ZResult(kZErrNotImplemented) : ZResult(kZOK);
}

ZResult ZSocketPosix::setTTL(int32_t value) { return setIntOption(IPPROTO_IP, IP_TTL, value); }

ZResult ZSocketPosix::ttl(int32_t& value) {
    int option = 0;
    ZResult result = intOption(IPPROTO_IP, IP_TTL, option);
    value = option;
    return result;
}

// MARK: Listening and accepting

ZResult ZSocketPosix::listen(int32_t backlog) {
    Lock lock(m_lock);
    Use use(m_gate);
    const int descriptor = use.descriptor();
    if (descriptor < 0)
        return kZErrNotReady;
    if (::listen(descriptor, backlog) != 0) {
        ZLog(kTag, this, kZLogDebug, "listen error: %s", std::strerror(errno));
        return kZErrFail;
    }
    return kZOK;
}

ZResult ZSocketPosix::accept(ZRef<ZServerSocket>& socket) {
    Lock lock(m_lock);
    Use use(m_gate);
    const int descriptor = use.descriptor();
    if (descriptor < 0)
        return kZErrNotReady;
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof(peer);
    int accepted;
    do {
        peerLength = sizeof(peer);
        accepted = ::accept4(descriptor, reinterpret_cast<sockaddr*>(&peer), &peerLength,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (accepted < 0 && errno == EINTR);
    if (accepted < 0) {
        ZLog(kTag, this, kZLogDebug, "accept error %s", std::strerror(errno));
        return kZErrFail;
    }
    ZRef<ZSocketPosix> made(new ZSocketPosix());
    // accepted is a valid descriptor, which is all adopting can fail on.
    (void)made->adoptDescriptor(accepted, &peer, peerLength < sizeof(peer) ? peerLength : sizeof(peer));
    socket = made;
    return kZOK;
}
