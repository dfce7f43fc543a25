// The datagram operations of ZSocket.
#include <sys/socket.h>

#include <cerrno>

#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"

ZResult ZSocket::receiveFrom(void* buffer, uint64_t capacity, uint64_t& count, ZRef<ZSocketEndpoint>* sender) {
    count = 0;
    if (!buffer && capacity > 0)
        return kZErrInvalidArguments;
    const int descriptor = nativeHandle();
    if (descriptor < 0)
        return kZErrNotReady;
    // A datagram never exceeds 64 KiB, so a larger capacity gains nothing.
    const size_t wanted = capacity < 0x10000 ? static_cast<size_t>(capacity) : 0x10000;
    sockaddr_storage from{};
    socklen_t fromLength = sizeof(from);
    ssize_t n;
    do {
        fromLength = sizeof(from);
        n = ::recvfrom(descriptor, buffer, wanted, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? ZResult(kZErrEmpty) : ZResultFromErrno(errno);
    count = static_cast<uint64_t>(n);
    if (sender) {
        const size_t length = fromLength < sizeof(from) ? fromLength : sizeof(from);
        *sender = ZSocketEndpoint::endpointWithSockaddr(&from, length);
    }
    return kZOK;
}

ZResult ZSocket::sendTo(const void* bytes, uint64_t length, int32_t flags, ZSocketEndpoint* destination) {
    if (!destination || (!bytes && length > 0))
        return kZErrInvalidArguments;
    const int descriptor = nativeHandle();
    if (descriptor < 0)
        return kZErrNotReady;
    sockaddr_storage to{};
    size_t toLength = 0;
    ZResult made = destination->getSockaddr(&to, sizeof(to), &toLength);
    if (made.failed())
        return made;
    // The system refuses a datagram above 64 KiB with EMSGSIZE; a length
    // that does not fit size_t is refused the same way without calling it.
    if (length > 0x10000)
        return kZErrFail;
    ssize_t n;
    do {
        n = ::sendto(descriptor, bytes, static_cast<size_t>(length), flags | MSG_DONTWAIT | MSG_NOSIGNAL,
                     reinterpret_cast<const sockaddr*>(&to), static_cast<socklen_t>(toLength));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return ZResultFromErrno(errno);
    return kZOK;
}
