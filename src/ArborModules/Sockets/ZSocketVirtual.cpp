#include "ArborModules/Sockets/ZSocketVirtual.h"

#include <chrono>
#include <new>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Sockets/ZSocketDispatcherVirtual.h"

Z_DEFINE_CLASS_NAME(ZSocketVirtual);

namespace {

constexpr const char* kLogTag = "ZSocketVirtual";

}  // namespace

ZRef<ZSocketVirtual> ZSocketVirtual::socketWithHandle(ZSocketDispatcherVirtual* dispatcher,
                                                      ZSocketHandleVirtual* handle) {
    if (!dispatcher || !handle)
        return nullptr;
    ZRef<ZSocketVirtual> socket(new ZSocketVirtual);
    socket->m_dispatcher.reset(dispatcher);
    socket->m_handle.reset(handle);
    return socket;
}

ZSocketVirtual::~ZSocketVirtual() {
    ZLog(kLogTag, this, kZLogDebug, "~ZSocketVirtual");
    if (m_handle) {
        m_handle->closeLocally();
        if (m_dispatcher)
            m_dispatcher->releaseHandle(m_handle.get());
    }
}

void* ZSocketVirtual::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSocketVirtual, ZServerSocket, MRunLoopSourcePoll>(this, name);
}

ZRef<ZString> ZSocketVirtual::description() const { return ZString::stringWithUTF8String("<ZSocketVirtual>"); }

bool ZSocketVirtual::isClosedFlag() {
    Lock lock(m_lock);
    return m_closed;
}

ZResult ZSocketVirtual::bind(ZSocketEndpoint* endpoint) {
    if (!endpoint)
        return kZErrInvalidArguments;
    int32_t port = endpoint->port();
    if (port < 0 || port > 0xFFFF)
        return kZErrInvalidArguments;
    return m_dispatcher->addHandle(m_handle.get(), static_cast<uint16_t>(port));
}

ZResult ZSocketVirtual::connect(ZSocketEndpoint* endpoint) {
    if (!endpoint)
        return kZErrInvalidArguments;
    int32_t port = endpoint->port();
    if (port < 0 || port > 0xFFFF)
        return kZErrInvalidArguments;
    if (m_dispatcher->isClosed())
        return kZErrEOF;
    if (m_handle->setState(ZSocketHandleVirtual::kStateConnecting).failed()) {
        ZLog(kLogTag, this, kZLogDebug, "connect failed");
        return kZErrFail;
    }
    m_handle->setRemoteID(static_cast<uint16_t>(port));
    ZResult result = m_dispatcher->connect(m_handle.get(), static_cast<uint16_t>(port));
    if (result.failed())
        return result;
    return kZErrInProgress;
}

ZResult ZSocketVirtual::read(void* buffer, uint64_t size, uint64_t& count, ZRef<ZSocketEndpoint>* fromEndpoint) {
    (void)fromEndpoint;
    count = 0;
    if (isClosedFlag())
        return kZErrNotReady;
    if (!buffer && size > 0)
        return kZErrInvalidArguments;
    ZResult result = m_handle->read(buffer, size, count);
    if (result.ok())
        addBytesRead(count);
    return result;
}

ZResult ZSocketVirtual::write(const void* bytes, uint64_t length, uint64_t& count, ZSocketEndpoint* toEndpoint) {
    (void)toEndpoint;
    count = 0;
    if (isClosedFlag())
        return kZErrNotReady;
    if (!bytes && length > 0)
        return kZErrInvalidArguments;
    ZResult result = m_dispatcher->writeData(m_handle.get(), bytes, length, count);
    if (result.ok())
        addBytesWritten(count);
    return result;
}

ZResult ZSocketVirtual::pollConnectWithTimeout(double seconds) {
    if (isClosedFlag())
        return kZErrCancelled;
    int32_t state = m_handle->state();
    if (state == ZSocketHandleVirtual::kStateConnecting) {
        ZResult result = m_handle->waitWhileConnecting(seconds, state);
        if (result.failed())
            return result;
    }
    switch (state) {
        case ZSocketHandleVirtual::kStateConnecting:
            return kZErrInProgress;
        case ZSocketHandleVirtual::kStateConnected:
            return kZOK;
        case ZSocketHandleVirtual::kStateFailed:
            return m_handle->error();
        default:
            ZLog(kLogTag, this, kZLogDebug, "wrong state for poll connect %d", state);
            return kZErrFail;
    }
}

ZResult ZSocketVirtual::pollReadWithTimeout(double seconds) {
    if (isClosedFlag())
        return kZErrCancelled;
    return m_handle->waitReadable(seconds);
}

ZResult ZSocketVirtual::pollWriteWithTimeout(double seconds) {
    using Clock = std::chrono::steady_clock;
    if (isClosedFlag())
        return kZErrCancelled;
    auto start = Clock::now();
    for (;;) {
        double left = seconds - std::chrono::duration<double>(Clock::now() - start).count();
        if (left < 0)
            left = 0;
        ZResult result = m_dispatcher->waitForSpace(left);
        if (result.code() != kZErrInProgress || left <= 0)
            return result;
        if (isClosedFlag())
            return kZErrCancelled;
    }
}

ZResult ZSocketVirtual::pollWithTimeout(double seconds, bool* readable, bool* writable) {
    (void)seconds;
    (void)readable;
    (void)writable;
    return kZErrNotImplemented;
}

ZRef<ZSocketEndpoint> ZSocketVirtual::localEndpoint() {
    int32_t state = m_handle->state();
    uint16_t id = m_handle->boundID();
    if (id == 0 && state == ZSocketHandleVirtual::kStateNew)
        return nullptr;
    return ZSocketEndpoint::endpointWithIPv4(0, id);
}

ZRef<ZSocketEndpoint> ZSocketVirtual::remoteEndpoint() {
    if (!m_handle->hasRemoteID())
        return nullptr;
    return ZSocketEndpoint::endpointWithIPv4(0, m_handle->remoteID());
}

void ZSocketVirtual::close() {
    {
        Lock lock(m_lock);
        m_closed = true;
    }
    m_handle->closeLocally();
}

int32_t ZSocketVirtual::receiveBufferSize() { return 0; }
int32_t ZSocketVirtual::sendBufferSize() { return 0; }
ZResult ZSocketVirtual::setReceiveBufferSize(int32_t size) {
    (void)size;
    return kZErrFail;
}
ZResult ZSocketVirtual::setSendBufferSize(int32_t size) {
    (void)size;
    return kZErrFail;
}

ZResult ZSocketVirtual::listen(int32_t backlog) {
    if (m_dispatcher->isClosed())
        return kZErrEOF;
    m_handle->setBacklog(backlog < 0 ? -1 : backlog);
    if (m_handle->setState(ZSocketHandleVirtual::kStateListening).failed())
        return kZErrFail;
    return kZOK;
}

ZResult ZSocketVirtual::accept(ZRef<ZServerSocket>& socket) {
    if (isClosedFlag())
        return kZErrNotReady;
    return m_dispatcher->acceptConnection(m_handle.get(), socket);
}

bool ZSocketVirtual::isWritable() { return m_dispatcher->waitForSpace(0).code() == kZOK; }

uint32_t ZSocketVirtual::pollEvents(uint32_t event) {
    uint32_t ready = 0;
    if (event & kZRunLoopEventRead) {
        ZResult result = pollReadWithTimeout(0);
        if (result.code() == kZOK)
            ready |= kZRunLoopEventRead;
        else if (result.code() == kZErrEOF)
            ready |= kZRunLoopEventHangUp;
        else if (result.code() != kZErrEmpty)
            ready |= kZRunLoopEventError;
    }
    if (event & kZRunLoopEventWrite) {
        int32_t state = m_handle->state();
        if (state == ZSocketHandleVirtual::kStateConnected) {
            ZResult result = m_dispatcher->waitForSpace(0);
            if (result.code() == kZOK)
                ready |= kZRunLoopEventWrite;
            else if (result.code() == kZErrEOF)
                ready |= kZRunLoopEventHangUp;
            else if (result.code() != kZErrInProgress)
                ready |= kZRunLoopEventError;
        } else if (state == ZSocketHandleVirtual::kStateFailed) {
            ready |= kZRunLoopEventError;
        } else if (state != ZSocketHandleVirtual::kStateConnecting) {
            ready |= kZRunLoopEventError;
        }
    }
    return ready;
}
