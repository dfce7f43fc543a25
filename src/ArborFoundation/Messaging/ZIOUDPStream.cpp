#include "ArborFoundation/Messaging/ZIOUDPStream.h"

#include <utility>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/MRunLoopSource.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"

Z_DEFINE_CLASS_NAME(ZIOUDPStream);

namespace {
constexpr const char* kReadTag = "ZIOUDPStream read";
constexpr const char* kWriteTag = "ZIOUDPStream write";
}  // namespace

ZIOUDPStream::ZIOUDPStream(ZRef<ZSocket> socket, ZRef<ZMutableData> buffer)
    : m_socket(std::move(socket)), m_buffer(std::move(buffer)) {}

ZIOUDPStream::~ZIOUDPStream() {
    removeReadSource();
    removeWriteSource();
}

ZRef<ZIOUDPStream> ZIOUDPStream::streamWithSocket(ZSocket* socket) {
    if (!socket)
        return nullptr;
    ZRef<ZMutableData> buffer = ZMutableData::dataWithCapacity(kReceiveBufferSize);
    if (!buffer)
        return nullptr;
    return ZRef<ZIOUDPStream>(new ZIOUDPStream(ZRef<ZSocket>(socket), std::move(buffer)));
}

void* ZIOUDPStream::conformsTo(ZClassName name) { return ZConformsToChain<ZIOUDPStream, ZObject>(this, name); }

// MARK: Receiving

void ZIOUDPStream::readAsync(ZRunLoop* runLoop, ZRef<ZSelector> completion) {
    if (!completion) {
        stopReading();
        m_readCompletion = nullptr;
        return;
    }
    m_readCompletion = std::move(completion);
    if (m_isReading) {
        m_isRearmed = true;
        return;
    }
    if (!m_runLoop)
        m_runLoop.reset(runLoop);
    if (!m_runLoop)
        return;
    ZResult result = m_runLoop->addSource(static_cast<MRunLoopSourceNative*>(m_socket.get()),
                                          ZSelector::createEventCallback(this, &ZIOUDPStream::handleReadEvent),
                                          kZRunLoopEventRead, kReadTag);
    if (result.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "cannot add read source: %d", result.code());
        return;
    }
    m_isReading = true;
    m_isRearmed = true;
}

void ZIOUDPStream::setRunLoop(ZRunLoop* runLoop) {
    if (!m_runLoop)
        m_runLoop.reset(runLoop);
}

void ZIOUDPStream::stopReading() {
    m_isRearmed = false;
    removeReadSource();
}

void ZIOUDPStream::handleReadEvent(MRunLoopSource*, uint32_t events) {
    ZRef<ZIOUDPStream> protect(this);
    // Reading goes on after this event when nothing was delivered (a
    // wake-up without a datagram) or when the last completion re-armed.
    bool wantsMore = true;
    if (!(events & kZRunLoopEventRead)) {
        m_isRearmed = false;
        performReadCompletion(nullptr, nullptr, kZErrFail);
        wantsMore = m_isRearmed;
    } else {
        while (m_isReading) {
            if (m_buffer->setLength(kReceiveBufferSize).failed())
                break;
            uint64_t count = 0;
            ZRef<ZSocketEndpoint> sender;
            ZResult result = m_socket->receiveFrom(m_buffer->mutableBytes(), kReceiveBufferSize, count, &sender);
            if (result == kZErrEmpty) {
                (void)m_buffer->setLength(0);  // shrinking cannot fail
                break;
            }
            m_isRearmed = false;
            if (result.failed()) {
                (void)m_buffer->setLength(0);  // shrinking cannot fail
                performReadCompletion(nullptr, nullptr, result);
                wantsMore = m_isRearmed;
                break;
            }
            // At most the buffer's length: cannot fail.
            (void)m_buffer->setLength(static_cast<size_t>(count < kReceiveBufferSize ? count : kReceiveBufferSize));
            performReadCompletion(sender.get(), m_buffer.get(), kZOK);
            wantsMore = m_isRearmed;
            if (!wantsMore)
                break;
        }
    }
    if (!wantsMore && m_isReading) {
        ZLog(kLogTag, this, kZLogDebug, "removing source");
        removeReadSource();
    }
}

void ZIOUDPStream::performReadCompletion(ZSocketEndpoint* sender, ZMutableData* data, ZResult result) {
    ZRef<ZSelector> completion = m_readCompletion;
    if (!completion)
        return;
    completion->retainTarget();
    completion->perform(static_cast<MObject*>(this), static_cast<MObject*>(sender), static_cast<MObject*>(data),
                        result);
    completion->releaseTarget();
}

void ZIOUDPStream::removeReadSource() {
    if (!m_isReading)
        return;
    m_isReading = false;
    if (m_runLoop)
        // A source already gone is fine.
        (void)m_runLoop->removeSource(static_cast<MRunLoopSourceNative*>(m_socket.get()), kZRunLoopEventRead);
}

// MARK: Sending

ZResult ZIOUDPStream::writeAsync(const void* bytes, uint64_t length, ZSocketEndpoint* address,
                                 ZRef<ZSelector> completion) {
    ZResult result = m_socket->sendTo(bytes, length, 0, address);
    if (result != kZErrInProgress)
        return result;
    if (!m_runLoop) {
        ZLog(kLogTag, this, kZLogDebug, "no run loop to wait for the socket");
        return kZErrNotReady;
    }
    ZRef<ZMutableData> copy = ZMutableData::dataWithBytes(bytes, static_cast<size_t>(length));
    if (!copy)
        return kZErrFail;
    if (!m_isWriting) {
        ZResult registered = m_runLoop->addSource(
            static_cast<MRunLoopSourceNative*>(m_socket.get()),
            ZSelector::createEventCallback(this, &ZIOUDPStream::handleWriteEvent), kZRunLoopEventWrite, kWriteTag);
        if (registered.failed())
            return registered;
        m_isWriting = true;
    }
    m_pendingDatagram = std::move(copy);
    m_pendingAddress.reset(address);
    m_writeCompletion = std::move(completion);
    return kZErrInProgress;
}

void ZIOUDPStream::stopWriting() {
    removeWriteSource();
    m_pendingDatagram = nullptr;
    m_pendingAddress = nullptr;
    m_writeCompletion = nullptr;
}

void ZIOUDPStream::handleWriteEvent(MRunLoopSource*, uint32_t events) {
    ZRef<ZIOUDPStream> protect(this);
    removeWriteSource();
    ZRef<ZMutableData> datagram = std::move(m_pendingDatagram);
    ZRef<ZSocketEndpoint> address = std::move(m_pendingAddress);
    ZRef<ZSelector> completion = std::move(m_writeCompletion);
    ZResult result = kZErrFail;
    if ((events & kZRunLoopEventWrite) && datagram)
        result = m_socket->sendTo(datagram->bytes(), datagram->length(), 0, address.get());
    if (!completion)
        return;
    completion->retainTarget();
    completion->perform(result);
    completion->releaseTarget();
}

void ZIOUDPStream::removeWriteSource() {
    if (!m_isWriting)
        return;
    m_isWriting = false;
    if (m_runLoop)
        // A source already gone is fine.
        (void)m_runLoop->removeSource(static_cast<MRunLoopSourceNative*>(m_socket.get()), kZRunLoopEventWrite);
}
