#include "ArborFoundation/Sockets/ZSocketOutputStream.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <utility>

#include "ArborFoundation/Core/ZRange.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Threads/ZMonotonicClock.h"

Z_DEFINE_CLASS_NAME(ZSocketOutputStream);

namespace {

// One send of at most length bytes that never blocks and never raises
// SIGPIPE. The count sent, or -1 with errno.
ssize_t sendSome(int descriptor, const void* bytes, uint64_t length) {
    const size_t n = length < static_cast<uint64_t>(SSIZE_MAX) ? static_cast<size_t>(length) : SSIZE_MAX;
    ssize_t sent;
    do {
        sent = ::send(descriptor, bytes, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
}

// A failed send as a result: a peer that is gone is the end of the stream.
ZResult sendFailure(int err) {
    if (err == EPIPE)
        return kZErrEOF;
    return ZResultFromErrno(err);
}

double monotonicSeconds() { return static_cast<double>(ZMonotonicNanoseconds()) / 1e9; }

}  // namespace

ZSocketOutputStream::ZSocketOutputStream(ZRef<ZSocket> socket) : m_socket(std::move(socket)) {}

ZSocketOutputStream::~ZSocketOutputStream() {
    // A registration left behind would call a handler whose target is gone.
    Lock lock(m_lock);
    unregisterLocked();
}

ZRef<ZSocketOutputStream> ZSocketOutputStream::streamWithSocket(ZSocket* socket) {
    if (!socket)
        return nullptr;
    return ZRef<ZSocketOutputStream>(new ZSocketOutputStream(ZRef<ZSocket>(socket)));
}

void* ZSocketOutputStream::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZSocketOutputStream*>(this);
    if (void* p = ZOutputStream::conformsTo(name))
        return p;
    if (name == MOutputStreamAsyncWrite::kClassName)
        return static_cast<MOutputStreamAsyncWrite*>(this);
    if (name == MStreamSocketInfo::kClassName)
        return static_cast<MStreamSocketInfo*>(this);
    return nullptr;
}

ZResult ZSocketOutputStream::write(const void* bytes, uint64_t length) {
    if (!bytes && length > 0)
        return kZErrInvalidArguments;
    Lock lock(m_lock);
    if (!m_socket)
        return kZErrFail;
    if (m_pending && m_pending->length() > m_pendingOffset)
        return kZErrInProgress;
    ZRef<ZSocket> socket = m_socket;
    const auto* next = static_cast<const uint8_t*>(bytes);
    double lastProgress = -1;  // read only once a wait is needed
    while (length > 0) {
        const int descriptor = socket->nativeHandle();
        if (descriptor < 0)
            return kZErrFail;
        const ssize_t sent = sendSome(descriptor, next, length);
        if (sent > 0) {
            next += sent;
            length -= static_cast<uint64_t>(sent);
            addToByteCountLocked(static_cast<uint64_t>(sent));
            lastProgress = -1;
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return sendFailure(errno);
        // The socket is full: wait unlocked, so that cancel can come in.
        const double now = monotonicSeconds();
        if (lastProgress < 0)
            lastProgress = now;
        const double left = m_timeout - (now - lastProgress);
        if (!(left > 0))
            return kZErrTimeout;
        lock.unlock();
        pollfd entry{descriptor, POLLOUT, 0};
        const double ms = std::ceil(left * 1000.0);
        ::poll(&entry, 1, ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ms));
        lock.lock();
        if (m_isCancelled || !m_socket)
            return kZErrCancelled;
    }
    return kZOK;
}

ZResult ZSocketOutputStream::writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length,
                                        ZRef<ZSelector> completion) {
    if (!runLoop || (!bytes && length > 0))
        return kZErrInvalidArguments;
    ZRef<ZSelector> replaced;  // released once the lock is given up
    Lock lock(m_lock);
    if (!m_socket)
        return kZErrFail;
    if (!m_pending) {
        m_pending = ZMutableData::data();
        if (!m_pending)
            return kZErrFail;
    }
    // Bytes already sent make room before new ones are appended.
    if (m_pendingOffset > 0) {
        m_pending->removeBytesInRange(ZRange{0, m_pendingOffset});
        m_pendingOffset = 0;
    }
    if (length > SIZE_MAX - m_pending->length())
        return kZErrOverflow;
    const size_t before = m_pending->length();
    ZResult appended = m_pending->appendBytes(bytes, static_cast<size_t>(length));
    if (appended.failed())
        return appended;
    if (!m_runLoop) {
        ZResult registered = runLoop->addSource(
            static_cast<MRunLoopSourceNative*>(m_socket.get()),
            ZSelector::createEventCallback(this, &ZSocketOutputStream::handleWriteEvent), kZRunLoopEventWrite,
            kRunLoopTag);
        if (registered.failed()) {
            m_pending->setLength(before);  // nothing will send them
            return registered;
        }
        m_runLoop.reset(runLoop);
    }
    replaced = std::exchange(m_completion, std::move(completion));
    return kZOK;
}

void ZSocketOutputStream::cancelAsyncWrite() {
    ZRef<ZSelector> dropped;  // released once the lock is given up
    Lock lock(m_lock);
    unregisterLocked();
    dropped = std::move(m_completion);
}

ZRef<ZSocket> ZSocketOutputStream::socket() {
    Lock lock(m_lock);
    return m_socket;
}

void ZSocketOutputStream::cancel() {
    ZRef<ZSocket> socket;
    ZRef<ZSelector> dropped;
    {
        Lock lock(m_lock);
        ZOutputStream::cancel();
        unregisterLocked();
        dropped = std::move(m_completion);
        m_pending = nullptr;
        m_pendingOffset = 0;
        socket = std::move(m_socket);
    }
    if (!socket)
        return;
    const int descriptor = socket->nativeHandle();
    if (descriptor >= 0)
        ::shutdown(descriptor, SHUT_RDWR);
    socket->close();
}

uint64_t ZSocketOutputStream::pendingByteCount() {
    Lock lock(m_lock);
    return m_pending ? m_pending->length() - m_pendingOffset : 0;
}

void ZSocketOutputStream::unregisterLocked() {
    if (!m_runLoop)
        return;
    ZRef<ZRunLoop> loop = std::move(m_runLoop);
    if (m_socket)
        loop->removeSource(static_cast<MRunLoopSourceNative*>(m_socket.get()), kZRunLoopEventWrite);
}

ZResult ZSocketOutputStream::sendPendingLocked() {
    const int descriptor = m_socket ? m_socket->nativeHandle() : kZNoNativeHandle;
    if (descriptor < 0)
        return kZErrFail;
    while (m_pending && m_pending->length() > m_pendingOffset) {
        const auto* start = static_cast<const uint8_t*>(m_pending->bytes()) + m_pendingOffset;
        const ssize_t sent = sendSome(descriptor, start, m_pending->length() - m_pendingOffset);
        if (sent > 0) {
            m_pendingOffset += static_cast<size_t>(sent);
            addToByteCountLocked(static_cast<uint64_t>(sent));
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return kZErrInProgress;
        return sent < 0 ? sendFailure(errno) : ZResult(kZErrEOF);
    }
    return kZOK;
}

void ZSocketOutputStream::handleWriteEvent(MRunLoopSource*, uint32_t events) {
    ZRef<ZSocketOutputStream> protect(this);
    ZRef<ZSelector> completion;
    ZResult result = kZOK;
    {
        Lock lock(m_lock);
        if (!m_runLoop)
            return;  // cancelled while the event was on its way
        if (events & kZRunLoopEventHangUp) {
            result = kZErrEOF;
        } else if (events & kZRunLoopEventError) {
            result = kZErrFail;
        } else {
            result = sendPendingLocked();
            if (result == kZErrInProgress)
                return;  // the next write event sends the rest
        }
        // Done, one way or the other. What could not be sent is dropped: the
        // connection cannot take it any more.
        unregisterLocked();
        if (result.failed())
            m_pending = nullptr;
        else if (m_pending)
            m_pending->setLength(0);
        m_pendingOffset = 0;
        completion = std::move(m_completion);
    }
    if (completion)
        completion->perform(result);
}
