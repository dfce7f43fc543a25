#include "ArborModules/Sockets/ZSocketDispatcherVirtual.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Streams/ZDestStreamingBuffer.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborModules/Sockets/ZSocketVirtual.h"

Z_DEFINE_CLASS_NAME(ZSocketHandleVirtual);
Z_DEFINE_CLASS_NAME(ZSocketDispatcherVirtual);

namespace {

constexpr const char* kHandleTag = "ZSocketHandleVirtual";
constexpr const char* kDispatcherTag = "ZSocketDispatcherVirtual";

using Clock = std::chrono::steady_clock;

Clock::time_point deadlineAfter(double seconds) {
    if (!(seconds > 0))
        return Clock::now();
    if (seconds > 1e7)
        seconds = 1e7;
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

// ---------------------------------------------------------------- handle

ZRef<ZSocketHandleVirtual> ZSocketHandleVirtual::handleWithBoundID(uint16_t boundID) {
    ZRef<ZSocketHandleVirtual> handle(new ZSocketHandleVirtual);
    if (handle->m_receive.initWithCapacity(kReceiveCapacity).failed())
        return nullptr;
    handle->m_boundID = boundID;
    return handle;
}

void* ZSocketHandleVirtual::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSocketHandleVirtual, ZObject>(this, name);
}

ZResult ZSocketHandleVirtual::setState(int32_t state, ZResult error) {
    std::lock_guard<std::mutex> lock(m_lock);
    bool allowed = false;
    switch (state) {
        case kStateConnecting:
        case kStateListening:
            allowed = m_state == kStateNew;
            break;
        case kStateConnected:
            allowed = m_state == kStateNew || m_state == kStateConnecting;
            break;
        case kStateClosed:
        case kStateFailed:
            allowed = true;
            break;
        default:
            break;
    }
    if (!allowed) {
        ZLog(kHandleTag, this, kZLogDebug, "fail state");
        return kZErrFail;
    }
    m_state = state;
    if (state == kStateFailed)
        m_error = error;
    m_stateEvent.notify_all();
    m_spaceEvent.notify_all();
    return kZOK;
}

int32_t ZSocketHandleVirtual::state() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_state;
}

ZResult ZSocketHandleVirtual::error() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_error;
}

uint16_t ZSocketHandleVirtual::boundID() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_boundID;
}

uint16_t ZSocketHandleVirtual::remoteID() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_remoteID;
}

uint16_t ZSocketHandleVirtual::frameID() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_frameID;
}

bool ZSocketHandleVirtual::hasRemoteID() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_hasRemoteID;
}

void ZSocketHandleVirtual::setBoundID(uint16_t id) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_boundID = id;
}

void ZSocketHandleVirtual::setFrameID(uint16_t id) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_frameID = id;
}

void ZSocketHandleVirtual::setRemoteID(uint16_t id) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_remoteID = id;
    m_hasRemoteID = true;
}

int32_t ZSocketHandleVirtual::backlog() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_backlog;
}

void ZSocketHandleVirtual::setBacklog(int32_t backlog) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_backlog = backlog;
}

bool ZSocketHandleVirtual::queueRequest(uint16_t requesterID, const uint8_t head[5], const uint8_t* payload,
                                        uint64_t length) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_state != kStateListening)
        return false;
    if (m_backlog >= 0 && m_pending.size() >= static_cast<size_t>(m_backlog))
        return false;
    Request request;
    request.requesterID = requesterID;
    request.frame.assign(head, head + 5);
    request.frame.insert(request.frame.end(), payload, payload + length);
    m_pending.push_back(std::move(request));
    m_stateEvent.notify_all();
    return true;
}

bool ZSocketHandleVirtual::takeRequest(uint16_t& requesterID) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_pending.empty())
        return false;
    requesterID = m_pending.front().requesterID;
    m_pending.erase(m_pending.begin());
    return true;
}

size_t ZSocketHandleVirtual::pendingCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pending.size();
}

ZResult ZSocketHandleVirtual::deliver(const uint8_t* bytes, uint64_t length) {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (m_state == kStateFailed)
            return m_error;
        if (m_state == kStateClosed)
            return kZErrEOF;
        if (m_locallyClosed)
            return kZErrCancelled;
        if (length == 0)
            return kZOK;
        uint64_t n = std::min(length, m_receive.freeSpace());
        if (n > 0) {
            (void)m_receive.write(bytes, n);  // fits: never grows the ring
            bytes += n;
            length -= n;
            m_stateEvent.notify_all();
            continue;
        }
        m_spaceEvent.wait(lock);
    }
}

ZResult ZSocketHandleVirtual::read(void* buffer, uint64_t length, uint64_t& count) {
    std::lock_guard<std::mutex> lock(m_lock);
    count = 0;
    if (m_state == kStateFailed)
        return m_error;
    if (m_receive.count() > 0) {
        count = m_receive.read(buffer, length);
        m_spaceEvent.notify_all();
        return kZOK;
    }
    return m_state == kStateClosed ? kZErrEOF : kZErrEmpty;
}

ZResult ZSocketHandleVirtual::waitWhileConnecting(double seconds, int32_t& state) {
    std::unique_lock<std::mutex> lock(m_lock);
    auto deadline = deadlineAfter(seconds);
    m_stateEvent.wait_until(lock, deadline, [this] { return m_state != kStateConnecting || m_locallyClosed; });
    state = m_state;
    return m_locallyClosed ? kZErrCancelled : kZOK;
}

ZResult ZSocketHandleVirtual::waitReadable(double seconds) {
    std::unique_lock<std::mutex> lock(m_lock);
    auto deadline = deadlineAfter(seconds);
    for (;;) {
        if (m_locallyClosed)
            return kZErrCancelled;
        switch (m_state) {
            case kStateListening:
                if (!m_pending.empty())
                    return kZOK;
                break;
            case kStateConnected:
                if (m_receive.count() > 0)
                    return kZOK;
                break;
            case kStateClosed:
                return m_receive.count() > 0 ? ZResult(kZOK) : ZResult(kZErrEOF);
            case kStateFailed:
                return m_error;
            default:
                ZLog(kHandleTag, this, kZLogDebug, "wrong state for pollRead - %d", m_state);
                return kZErrFail;
        }
        if (m_stateEvent.wait_until(lock, deadline) == std::cv_status::timeout) {
            // One last look after the time ran out.
            if (m_locallyClosed)
                return kZErrCancelled;
            if ((m_state == kStateListening && !m_pending.empty()) ||
                (m_state == kStateConnected && m_receive.count() > 0))
                return kZOK;
            if (m_state == kStateListening || m_state == kStateConnected)
                return kZErrEmpty;
        }
    }
}

void ZSocketHandleVirtual::closeLocally() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_locallyClosed = true;
    // Nothing reads the buffer any more: give its memory back.
    m_receive.free();
    m_stateEvent.notify_all();
    m_spaceEvent.notify_all();
}

bool ZSocketHandleVirtual::isLocallyClosed() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_locallyClosed;
}

// ---------------------------------------------------------------- dispatcher

ZRef<ZSocketDispatcherVirtual> ZSocketDispatcherVirtual::dispatcherWithStream(ZInputStream* input,
                                                                             ZOutputStream* output) {
    if (!input || !output)
        return nullptr;
    ZRef<ZSocketDispatcherVirtual> dispatcher(new ZSocketDispatcherVirtual);
    ZRef<ZDestStreamingBuffer> buffer;
    if (ZDestStreamingBuffer::initWithStream(output, kOutputCapacity, buffer).failed())
        return nullptr;
    buffer->setMinimumFree(static_cast<int64_t>(kOutputReserve));
    dispatcher->m_input.reset(input);
    dispatcher->m_output = buffer;
    dispatcher->m_frame.reserve(0x10000);
    return dispatcher;
}

ZSocketDispatcherVirtual::~ZSocketDispatcherVirtual() {
    cancel();
    ZRef<ZThread> reader;
    {
        Lock lock(m_lock);
        reader = m_reader;
        m_reader = nullptr;
    }
    if (reader && reader != ZThread::currentThread())
        (void)reader->join();  // nothing more to do if the join fails
    ZLog(kDispatcherTag, this, kZLogDebug, "~ZSocketDispatcherVirtual");
}

void* ZSocketDispatcherVirtual::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSocketDispatcherVirtual, ZObject>(this, name);
}

ZResult ZSocketDispatcherVirtual::startReader() {
    Lock lock(m_lock);
    if (m_closed)
        return kZErrEOF;
    if (m_readerStarted)
        return kZOK;
    ZRef<ZThread> thread;
    ZResult result = ZThread::detachNewThread(
        thread, ZSelector::createWithMethod(this, &ZSocketDispatcherVirtual::readerThread),
        "ZSocketDispatcherVirtualReader", /*registered=*/false);
    if (result.failed())
        return result;
    m_reader = thread;
    result = thread->start();
    if (result.failed()) {
        m_reader = nullptr;
        return result;
    }
    m_readerStarted = true;
    return kZOK;
}

ZRef<ZSocketVirtual> ZSocketDispatcherVirtual::socketWithID(uint16_t boundID) {
    Lock lock(m_lock);
    if (m_closed)
        return nullptr;
    ZRef<ZSocketHandleVirtual> handle = ZSocketHandleVirtual::handleWithBoundID(boundID);
    if (!handle)
        return nullptr;
    ZRef<ZSocketVirtual> socket = ZSocketVirtual::socketWithHandle(this, handle.get());
    if (!socket)
        return nullptr;
    registerLocked(handle.get());
    return socket;
}

ZRef<ZSocketVirtual> ZSocketDispatcherVirtual::socketWithoutID() { return socketWithID(0); }

void ZSocketDispatcherVirtual::cancel() {
    if (m_closed.exchange(true))
        return;
    ZLog(kDispatcherTag, this, kZLogDebug, "cancelling");
    // First the streams, without the lock: a frame write blocked on a full
    // output holds the lock and returns once the output is cancelled.
    if (m_input)
        m_input->cancel();
    if (m_output)
        m_output->cancel();
    Lock lock(m_lock);
    if (m_reader)
        m_reader->cancel();
    failAllLocked(kZErrCancelled);
}

bool ZSocketDispatcherVirtual::isClosed() { return m_closed.load(); }

size_t ZSocketDispatcherVirtual::handleCount() {
    Lock lock(m_lock);
    return m_handles.size();
}

void ZSocketDispatcherVirtual::registerLocked(ZSocketHandleVirtual* handle) {
    m_handles.push_back(ZRef<ZSocketHandleVirtual>(handle));
}

void ZSocketDispatcherVirtual::failAllLocked(ZResult error) {
    for (auto& handle : m_handles)
        // Closed and failed are allowed from any state.
        (void)handle->setState(ZSocketHandleVirtual::kStateFailed, error);
}

ZRef<ZSocketHandleVirtual> ZSocketDispatcherVirtual::findLocked(int32_t state, uint16_t frameID) {
    for (auto& handle : m_handles) {
        if (handle->state() == state && handle->frameID() == frameID)
            return handle;
    }
    return nullptr;
}

ZResult ZSocketDispatcherVirtual::writeFrameLocked(uint8_t type, uint16_t id, const void* payload, uint64_t length) {
    if (m_closed || !m_output)
        return kZErrEOF;
    if (length > 0xFFFF)
        return kZErrInvalidArguments;
    uint8_t head[kHeadSize] = {type, static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8),
                               static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)};
    ZResult result = m_output->write(head, kHeadSize);
    if (result.ok() && length > 0)
        result = m_output->write(payload, length);
    if (result.failed()) {
        ZLog(kDispatcherTag, this, kZLogDebug, "write failed %d", result.code());
        failAllLocked(result);
    }
    return result;
}

ZResult ZSocketDispatcherVirtual::connect(ZSocketHandleVirtual* handle, uint16_t listeningID) {
    Lock lock(m_lock);
    if (m_closed)
        return kZErrEOF;
    // Ids are not reused while in use: skip counter values another handle of
    // this dispatcher still writes in its frames (closed handles leave the list
    // on the peer's disconnect or stay closed).
    uint16_t id = 0;
    for (uint32_t tries = 0; tries < 0x10000; ++tries) {
        uint16_t candidate = ++m_idCounter;
        bool inUse = candidate == 0;
        for (auto& other : m_handles) {
            if (inUse)
                break;
            if (other.get() != handle && (other->frameID() == candidate || other->boundID() == candidate))
                inUse = true;
        }
        if (!inUse) {
            id = candidate;
            break;
        }
    }
    if (id == 0) {
        ZLog(kDispatcherTag, this, kZLogDebug, "no free connection id");
        // Closed and failed are allowed from any state.
        (void)handle->setState(ZSocketHandleVirtual::kStateFailed, kZErrFail);
        return kZErrFail;
    }
    handle->setBoundID(id);
    handle->setFrameID(id);
    m_closedIDs.erase(id);
    uint8_t payload[2] = {static_cast<uint8_t>(listeningID & 0xFF), static_cast<uint8_t>(listeningID >> 8)};
    return writeFrameLocked(kFrameConnect, id, payload, sizeof payload);
}

ZResult ZSocketDispatcherVirtual::disconnect(ZSocketHandleVirtual* handle) {
    Lock lock(m_lock);
    if (m_closed)
        return kZErrEOF;
    if (handle->state() != ZSocketHandleVirtual::kStateConnected)
        return kZOK;
    (void)handle->setState(ZSocketHandleVirtual::kStateClosed);  // closed and failed are allowed from any state
    return writeFrameLocked(kFrameDisconnect, handle->frameID(), nullptr, 0);
}

void ZSocketDispatcherVirtual::releaseHandle(ZSocketHandleVirtual* handle) {
    Lock lock(m_lock);
    if (handle->state() == ZSocketHandleVirtual::kStateConnected) {
        (void)handle->setState(ZSocketHandleVirtual::kStateClosed);  // closed and failed are allowed from any state
        m_closedIDs.insert(handle->frameID());
        if (!m_closed) {
            ZResult sent = writeFrameLocked(kFrameDisconnect, handle->frameID(), nullptr, 0);
            if (sent.failed())
                ZLog(kDispatcherTag, this, kZLogWarn, "disconnect of id %d not sent: %d", handle->frameID(), sent.code());
        }
    }
    auto it = std::find(m_handles.begin(), m_handles.end(), ZRef<ZSocketHandleVirtual>(handle));
    if (it != m_handles.end())
        m_handles.erase(it);
}

void ZSocketDispatcherVirtual::setIDCounter(uint16_t value) {
    Lock lock(m_lock);
    m_idCounter = value;
}

ZResult ZSocketDispatcherVirtual::waitForSpace(double seconds) {
    ZRef<ZDestStreamingBuffer> output;
    {
        Lock lock(m_lock);
        if (m_closed)
            return kZErrEOF;
        output = m_output;
    }
    return output->waitForSpace(seconds);
}

ZResult ZSocketDispatcherVirtual::writeData(ZSocketHandleVirtual* handle, const void* bytes, uint64_t length,
                                            uint64_t& count) {
    count = 0;
    Lock lock(m_lock);
    if (m_closed)
        return kZErrEOF;
    int32_t state = handle->state();
    if (state == ZSocketHandleVirtual::kStateFailed)
        return handle->error();
    if (state == ZSocketHandleVirtual::kStateClosed)
        return kZErrEOF;
    if (state != ZSocketHandleVirtual::kStateConnected)
        return kZErrNotReady;
    ZResult result = m_output->waitForSpace(0);
    if (result.code() != kZOK)
        return result;
    uint64_t freeSpace = m_output->freeSpace();
    if (freeSpace <= kOutputReserve)
        return kZErrInProgress;
    uint64_t n = std::min(length, freeSpace - kOutputReserve);
    if (n < 1)
        return kZErrInProgress;
    result = writeFrameLocked(kFrameData, handle->frameID(), bytes, n);
    if (result.failed())
        return result;
    count = n;
    return kZOK;
}

ZResult ZSocketDispatcherVirtual::addHandle(ZSocketHandleVirtual* handle, uint16_t id) {
    Lock lock(m_lock);
    if (m_closed)
        return kZErrEOF;
    for (auto& other : m_handles) {
        if (other.get() == handle)
            continue;
        int32_t state = other->state();
        if (state == ZSocketHandleVirtual::kStateClosed || state == ZSocketHandleVirtual::kStateFailed)
            continue;
        if (other->boundID() == id)
            return kZErrAddressInUse;
    }
    handle->setBoundID(id);
    handle->setFrameID(id);
    ZLog(kHandleTag, handle, kZLogDebug, "bound handle %d", id);
    return kZOK;
}

ZResult ZSocketDispatcherVirtual::acceptConnection(ZSocketHandleVirtual* listener, ZRef<ZServerSocket>& socket) {
    Lock lock(m_lock);
    if (m_closed)
        return kZErrEOF;
    if (listener->state() != ZSocketHandleVirtual::kStateListening)
        return kZErrFail;
    uint16_t requesterID = 0;
    if (!listener->takeRequest(requesterID))
        return kZErrFail;
    ZRef<ZSocketHandleVirtual> handle = ZSocketHandleVirtual::handleWithBoundID(listener->boundID());
    if (!handle)
        return kZErrFail;
    handle->setRemoteID(requesterID);
    handle->setFrameID(requesterID);
    m_closedIDs.erase(requesterID);
    (void)handle->setState(ZSocketHandleVirtual::kStateConnected);  // a new handle may become connected
    ZRef<ZSocketVirtual> accepted = ZSocketVirtual::socketWithHandle(this, handle.get());
    if (!accepted)
        return kZErrFail;
    registerLocked(handle.get());
    ZResult result = writeFrameLocked(kFrameAccept, requesterID, nullptr, 0);
    if (result.failed())
        return result;
    socket = accepted;
    return kZOK;
}

// ---------------------------------------------------------------- reader

ZResult ZSocketDispatcherVirtual::readExactly(uint8_t* buffer, uint64_t length) {
    uint64_t done = 0;
    while (done < length) {
        if (isClosed() || ZThread::isCurrentThreadCancelled())
            return kZErrCancelled;
        uint64_t got = 0;
        ZResult result = m_input->readFully(buffer + done, length - done, &got);
        if (result.code() == kZErrTimeout) {
            ZLog(kDispatcherTag, this, kZLogDebug, "input timeout");
            done += std::min(got, length - done);
            continue;
        }
        if (result.failed())
            return result;
        done += std::min(got, length - done);
        if (got == 0 && done < length)
            return kZErrEOF;
    }
    return kZOK;
}

void ZSocketDispatcherVirtual::readerThread() {
    ZResult failure = kZOK;
    for (;;) {
        if (isClosed() || ZThread::isCurrentThreadCancelled())
            break;
        uint8_t head[kHeadSize];
        ZResult result = readExactly(head, kHeadSize);
        if (isClosed())
            return;
        if (result.failed()) {
            failure = result;
            break;
        }
        uint8_t type = head[0];
        uint16_t id = static_cast<uint16_t>(head[1] | (head[2] << 8));
        uint64_t length = static_cast<uint64_t>(head[3] | (head[4] << 8));
        m_frame.resize(length);
        if (length > 0) {
            result = readExactly(m_frame.data(), length);
            if (isClosed())
                return;
            if (result.failed()) {
                failure = result;
                break;
            }
        }
        if (type > kFrameError) {
            // The payload was read and is dropped, so framing stays intact.
            ZLog(kDispatcherTag, this, kZLogDebug, "unknown packet type %d, ignoring", type);
            continue;
        }
        result = dispatchFrame(type, id, m_frame.data(), length, head);
        if (result.failed()) {
            failure = result;
            break;
        }
    }
    if (failure.failed()) {
        ZLog(kDispatcherTag, this, kZLogDebug, "failing %d", failure.code());
        Lock lock(m_lock);
        failAllLocked(failure);
    }
    ZLog(kDispatcherTag, this, kZLogDebug, "thread terminated");
}

ZResult ZSocketDispatcherVirtual::dispatchFrame(uint8_t type, uint16_t id, const uint8_t* payload, uint64_t length,
                                                const uint8_t head[5]) {
    Lock lock(m_lock);
    if (m_closed)
        return kZErrEOF;
    switch (type) {
        case kFrameConnect: {
            if (length < 2) {
                ZLog(kDispatcherTag, this, kZLogDebug, "short connect request from %d", id);
                return kZErrFail;
            }
            uint16_t target = static_cast<uint16_t>(payload[0] | (payload[1] << 8));
            for (auto& handle : m_handles) {
                if (handle->state() == ZSocketHandleVirtual::kStateListening && handle->boundID() == target &&
                    handle->queueRequest(id, head, payload, length))
                    return kZOK;
            }
            ZLog(kDispatcherTag, this, kZLogDebug, "conn reject %d", id);
            return writeFrameLocked(kFrameReject, id, nullptr, 0);
        }
        case kFrameAccept: {
            ZRef<ZSocketHandleVirtual> handle = findLocked(ZSocketHandleVirtual::kStateConnecting, id);
            if (!handle) {
                ZLog(kDispatcherTag, this, kZLogDebug, "accept for unknown id %d, sending error", id);
                return writeFrameLocked(kFrameError, id, nullptr, 0);
            }
            return handle->setState(ZSocketHandleVirtual::kStateConnected);
        }
        case kFrameReject: {
            ZRef<ZSocketHandleVirtual> handle = findLocked(ZSocketHandleVirtual::kStateConnecting, id);
            if (!handle) {
                ZLog(kDispatcherTag, this, kZLogDebug, "error handleConnReject!!!");
                return writeFrameLocked(kFrameError, id, nullptr, 0);
            }
            return handle->setState(ZSocketHandleVirtual::kStateFailed, kZErrConnectionRefused);
        }
        case kFrameData: {
            ZRef<ZSocketHandleVirtual> handle = findLocked(ZSocketHandleVirtual::kStateConnected, id);
            if (!handle) {
                // Data racing with our own disconnect is dropped, not answered
                // with an error frame (which would fail the peer's every socket).
                if (m_closedIDs.count(id) || findLocked(ZSocketHandleVirtual::kStateClosed, id)) {
                    ZLog(kDispatcherTag, this, kZLogDebug, "data for closed id %d dropped", id);
                    return kZOK;
                }
                ZLog(kDispatcherTag, this, kZLogDebug, "bad target, sending error");
                return writeFrameLocked(kFrameError, id, nullptr, 0);
            }
            lock.unlock();
            ZResult result = handle->deliver(payload, length);
            if (result.failed()) {
                // One socket's trouble (closed here meanwhile) is not the
                // carrier's: drop the bytes and go on.
                ZLog(kDispatcherTag, this, kZLogDebug, "data for id %d dropped (%d)", id, result.code());
            }
            return kZOK;
        }
        case kFrameDisconnect: {
            ZRef<ZSocketHandleVirtual> handle = findLocked(ZSocketHandleVirtual::kStateConnected, id);
            if (!handle) {
                ZLog(kDispatcherTag, this, kZLogDebug, "ignored disconnect from %d", id);
                return kZOK;
            }
            ZLog(kDispatcherTag, this, kZLogDebug, "virtual socket client id %d disconnect", id);
            (void)handle->setState(ZSocketHandleVirtual::kStateClosed);  // closed and failed are allowed from any state
            m_handles.erase(std::find(m_handles.begin(), m_handles.end(), handle));
            return kZOK;
        }
        case kFrameError:
        default:
            ZLog(kDispatcherTag, this, kZLogDebug, "error message from the other side, failing");
            return kZErrFail;
    }
}
