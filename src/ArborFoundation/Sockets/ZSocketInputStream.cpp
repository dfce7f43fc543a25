#include "ArborFoundation/Sockets/ZSocketInputStream.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <utility>

#include "ArborFoundation/Sockets/ZSocket.h"

Z_DEFINE_CLASS_NAME(ZSocketInputStream);

namespace {

// Seconds as a poll time-out in milliseconds, rounded up so that a short wait
// does not become a poll that returns at once; clamped to poll's range.
int pollMilliseconds(double seconds) {
    if (!(seconds > 0))  // also NaN
        return 0;
    const double ms = std::ceil(seconds * 1000.0);
    return ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

ZSocketInputStream::ZSocketInputStream(ZRef<ZSocket> socket) : m_socket(std::move(socket)) {}

ZSocketInputStream::~ZSocketInputStream() = default;

ZRef<ZSocketInputStream> ZSocketInputStream::streamWithSocket(ZSocket* socket) {
    if (!socket)
        return nullptr;
    return ZRef<ZSocketInputStream>(new ZSocketInputStream(ZRef<ZSocket>(socket)));
}

void* ZSocketInputStream::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZSocketInputStream*>(this);
    if (void* p = ZInputStream::conformsTo(name))
        return p;
    if (name == MStreamSocketInfo::kClassName)
        return static_cast<MStreamSocketInfo*>(this);
    return nullptr;
}

ZResult ZSocketInputStream::waitForData(double seconds) {
    ZRef<ZSocket> socket;
    {
        Lock lock(m_lock);
        socket = m_socket;
    }
    if (!socket)
        return kZErrFail;
    // Unlocked, so that cancel from another thread can end the wait.
    pollfd entry{socket->nativeHandle(), POLLIN, 0};
    if (entry.fd < 0)
        return kZErrFail;
    const int ready = ::poll(&entry, 1, pollMilliseconds(seconds));
    if (ready > 0)
        return kZOK;  // data, the end or an error: the read tells which
    if (ready == 0 || errno == EINTR)
        return kZErrEmpty;
    return ZResultFromErrno(errno);
}

ZResult ZSocketInputStream::read(void* buffer, uint64_t length, uint64_t& bytesRead) {
    bytesRead = 0;
    if (!buffer && length > 0)
        return kZErrInvalidArguments;
    Lock lock(m_lock);
    if (!m_socket)
        return kZErrFail;
    const int descriptor = m_socket->nativeHandle();
    if (descriptor < 0)
        return kZErrFail;
    if (length == 0)
        return kZOK;
    const size_t wanted = length < static_cast<uint64_t>(SSIZE_MAX) ? static_cast<size_t>(length) : SSIZE_MAX;
    ssize_t n;
    do {
        n = ::recv(descriptor, buffer, wanted, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        bytesRead = static_cast<uint64_t>(n);
        addToByteCountLocked(bytesRead);
        return kZOK;
    }
    if (n == 0)
        return kZErrEOF;
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return kZErrEmpty;
    return ZResultFromErrno(errno);
}

ZRef<MRunLoopSource> ZSocketInputStream::socketInfo() {
    Lock lock(m_lock);
    return ZRef<MRunLoopSource>(static_cast<MRunLoopSourceNative*>(m_socket.get()));
}

ZRef<ZSocket> ZSocketInputStream::socket() {
    Lock lock(m_lock);
    return m_socket;
}

void ZSocketInputStream::cancel() {
    ZRef<ZSocket> socket;
    {
        Lock lock(m_lock);
        ZInputStream::cancel();
        socket = std::move(m_socket);
    }
    if (!socket)
        return;
    // shutdown wakes a poll waiting on the descriptor in another thread;
    // close alone would leave it waiting.
    const int descriptor = socket->nativeHandle();
    if (descriptor >= 0)
        ::shutdown(descriptor, SHUT_RDWR);
    socket->close();
}
