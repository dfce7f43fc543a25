#include "Engine/TLP/TLPTransportDest.h"

#include <cstring>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Streams/MMultichannel.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZDestStreamingBuffer.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Protocol/TLPControlPayload.h"
#include "Engine/TLP/Protocol/TLPFraming.h"
#include "Engine/TLP/Protocol/TLPPacket.h"
#include "Engine/TLP/TLPClock.h"
#include "Engine/TLP/TLPMultichannelWriter.h"
#include "Engine/TLP/TLPProxyRateInfo.h"

Z_DEFINE_CLASS_NAME(TLPTransportDest);

namespace {

constexpr const char* kTag = "TLPTransportDest";

}  // namespace

// Passes the writer's failure on to the destination while it lives. The
// writer holds the relay, not the destination, so a failure that races with
// the destination's end never reaches a destroyed object: the destination
// clears the link (waiting for a call in progress) before it goes. The lock
// is recursive because a listener told of the failure may let the
// destination go, which clears the link on the same thread.
class TLPTransportDest::FailureRelay : public ZObject {
public:
    explicit FailureRelay(TLPTransportDest* dest) : m_dest(dest) {}
    void writerFailed(ZResult result) {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (m_dest)
            m_dest->reportFailure(result);
    }
    void clear() {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_dest = nullptr;
    }

private:
    std::recursive_mutex m_lock;         // guards m_dest
    TLPTransportDest* m_dest = nullptr;  // not retained; cleared by the destination
};

ZRef<TLPTransportDest> TLPTransportDest::create(TLPClock* clock) {
    ZRef<TLPTransportDest> dest(new TLPTransportDest);
    dest->m_clock = clock ? ZRef<TLPClock>(clock) : TLPClock::systemClock();
    dest->m_relay = ZRef<FailureRelay>(new FailureRelay(dest.get()));
    return dest;
}

TLPTransportDest::TLPTransportDest() = default;

TLPTransportDest::~TLPTransportDest() {
    m_relay->clear();
    if (m_writer)
        m_writer->cancel();
}

void* TLPTransportDest::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPTransportDest, ZObject, MCancellable>(this, name);
}

ZResult TLPTransportDest::closeWriteStreamLocked(Lock& lock) {
    ZRef<ZOutputStream> stream = std::move(m_writeStream);
    m_writeStream = nullptr;
    ZDestStreamingBuffer* buffer = ZConformsTo<ZDestStreamingBuffer>(stream);
    if (!buffer)
        return kZOK;
    // Everything buffered leaves before anything written after this call.
    // The buffer then lets go of the stream, which stays ours: ending the
    // buffer would otherwise cancel it. A peer that does not take the bytes
    // in time gets its stream cancelled instead, which also frees the
    // buffer's thread from a write that waits for it.
    lock.unlock();
    ZResult result = buffer->flushWithin(kDrainSeconds);
    if (result.ok()) {
        buffer->setDestination(nullptr);
    } else {
        ZLog(kTag, this, kZLogInfo, "buffered records not all written before the end (%d)", result.code());
        buffer->cancel();
    }
    lock.lock();
    return result;
}

ZResult TLPTransportDest::setOutputStream(ZOutputStream* stream, bool createProxyRateInfo) {
    Lock lock(m_lock);
    ZLog(kTag, this, kZLogDebug, "replacing output stream");
    m_outputStream.reset(stream);
    m_rateInfo = nullptr;
    ZResult result = kZOK;
    if (m_writer && !stream) {
        // The end of the output: what is queued leaves before the owner
        // cancels; a writer that fails meanwhile reports that itself.
        ZRef<TLPMultichannelWriter> writer = m_writer;
        lock.unlock();
        const ZResult drained = writer->drain(kDrainSeconds);
        lock.lock();
        if (drained.failed())
            ZLog(kTag, this, kZLogInfo, "queued packets not all written before the end (%d)", drained.code());
    } else if (m_writer) {
        // Our writer keeps the channels; it moves to the new stream once all
        // queued for the old one has left.
        m_writer->replaceOutputStream(stream);
    } else {
        m_multichannelDest = nullptr;
        m_isDirectMultichannel = false;
        result = closeWriteStreamLocked(lock);
    }
    if (MStreamSocketInfo* info = ZConformsTo<MStreamSocketInfo>(stream)) {
        ZRef<ZSocket> socket = info->socket();
        if (!m_writer) {
            if (MMultichannelDest* direct = ZConformsTo<MMultichannelDest>(socket)) {
                m_multichannelDest.reset(direct);
                m_isDirectMultichannel = true;
            }
        }
        if (MNetworkRateInfo* rates = ZConformsTo<MNetworkRateInfo>(socket))
            m_rateInfo.reset(rates);
    }
    if (createProxyRateInfo)
        m_rateInfo = TLPProxyRateInfo::create();
    if (m_multichannelDest) {
        m_writeStream = m_multichannelDest->outputStreamForChannel(0);
    } else if (stream) {
        ZRef<ZDestStreamingBuffer> buffer;
        Z_RETURN_IF_FAILED(ZDestStreamingBuffer::initWithStream(stream, kRecordBufferSize, buffer));
        m_writeStream = buffer;
    }
    lock.unlock();
    if (result.failed())
        reportFailure(result);
    return result;
}

ZResult TLPTransportDest::startMultichannel() {
    Lock lock(m_lock);
    m_isMultichannel = true;
    // The socket's own support already carries channel 0.
    if (m_multichannelDest)
        return kZOK;
    if (!m_outputStream)
        return kZErrNotReady;
    ZLog(kTag, this, kZLogDebug, "socket does not support direct multichannel, let's create ours");
    // Records written so far leave in single-stream form first.
    ZResult flushed = closeWriteStreamLocked(lock);
    if (flushed.failed()) {
        lock.unlock();
        reportFailure(flushed);
        return flushed;
    }
    ZRef<TLPMultichannelWriter> writer;
    Z_RETURN_IF_FAILED(TLPMultichannelWriter::create(m_outputStream.get(), writer, m_clock.get()));
    writer->addFailureListener(ZSelector::createWithMethod(m_relay.get(), &FailureRelay::writerFailed));
    m_writer = writer;
    m_multichannelDest = writer;
    m_writeStream = writer->outputStreamForChannel(0);
    return ZCheckResult(writer->start());
}

void TLPTransportDest::useVarintFraming() {
    Lock lock(m_lock);
    m_isVarint = true;
}

void TLPTransportDest::setRefusesWhenFull(bool isOn) {
    Lock lock(m_lock);
    m_refusesWhenFull = isOn;
}

bool TLPTransportDest::isMultichannel() {
    Lock lock(m_lock);
    return m_isMultichannel;
}

bool TLPTransportDest::isVarintFraming() {
    Lock lock(m_lock);
    return m_isVarint;
}

bool TLPTransportDest::isDirectMultichannel() {
    Lock lock(m_lock);
    return m_isDirectMultichannel;
}

ZRef<MMultichannelDest> TLPTransportDest::multichannelDest() {
    Lock lock(m_lock);
    return m_multichannelDest;
}

ZRef<MNetworkRateInfo> TLPTransportDest::networkRateInfo() {
    Lock lock(m_lock);
    if (m_rateInfo)
        return m_rateInfo;
    if (m_writer)
        return ZRef<MNetworkRateInfo>(m_writer.get());
    return nullptr;
}

ZRef<ZOutputStream> TLPTransportDest::writeStream() {
    Lock lock(m_lock);
    return m_writeStream;
}

ZRef<TLPMultichannelWriter> TLPTransportDest::multichannelWriter() {
    Lock lock(m_lock);
    return m_writer;
}

ZResult TLPTransportDest::sendChannelData(uint32_t code, const void* bytes, uint64_t length) {
    ZRef<ZWriteByteBuffer> record = ZWriteByteBuffer::create();
    ZRef<ZOutputStream> stream;
    bool refusesWhenFull = false;
    {
        Lock lock(m_lock);
        if (!m_writeStream)
            return kZErrNotReady;
        if (m_hasOverflowed)
            return kZErrBufferFull;
        Z_RETURN_IF_FAILED(TLPFraming::encodeRecord(*record, m_isVarint, code, bytes, length));
        stream = m_writeStream;
        refusesWhenFull = m_refusesWhenFull;
    }
    MOutputStreamWriteIfRoom* bounded = refusesWhenFull ? ZConformsTo<MOutputStreamWriteIfRoom>(stream) : nullptr;
    ZResult result =
        bounded ? bounded->writeIfRoom(record->bytes(), record->length()) : stream->write(record->bytes(), record->length());
    if (result == kZErrBufferFull) {
        Lock lock(m_lock);
        m_hasOverflowed = true;
    }
    if (result.failed())
        reportFailure(result);
    return result;
}

ZResult TLPTransportDest::sendControlPacket(uint8_t type, const TLPControlPayload& payload) {
    ZRef<ZWriteByteBuffer> body = ZWriteByteBuffer::create();
    Z_RETURN_IF_FAILED(payload.encode(type, *body));
    ZRef<ZWriteByteBuffer> packet = ZWriteByteBuffer::create();
    Z_RETURN_IF_FAILED(TLPPacket::encode(*packet, type, 0, 0, body->bytes(), body->length()));
    Lock lock(m_lock);
    if (!m_writer)
        return kZErrNotReady;
    return m_writer->writeRaw(packet->bytes(), packet->length());
}

ZResult TLPTransportDest::sendAckRequest(int64_t interval) {
    if (ZRef<TLPMultichannelWriter> writer = multichannelWriter())
        writer->setRateSamples(true);
    TLPControlPayload payload;
    payload.value = interval;
    return sendControlPacket(TLPC_AckRequest, payload);
}

ZResult TLPTransportDest::sendAck(uint32_t received, uint32_t lastDataTime, uint32_t ackTime) {
    TLPControlPayload payload;
    payload.ackReceived = received;
    payload.ackLastDataTime = lastDataTime;
    payload.ackTime = ackTime;
    return sendControlPacket(TLPC_Ack, payload);
}

ZResult TLPTransportDest::requestNetInfo(int64_t interval) {
    TLPControlPayload payload;
    payload.value = interval;
    return sendControlPacket(TLPC_NetInfoRequest, payload);
}

ZResult TLPTransportDest::sendAuthResult(int32_t result) {
    TLPControlPayload payload;
    payload.value = result;
    return sendControlPacket(TLPC_AuthResult, payload);
}

ZResult TLPTransportDest::sendChannelPriority(int64_t channel, int32_t priority) {
    TLPControlPayload payload;
    payload.value = channel;
    payload.priority = static_cast<uint8_t>(priority);
    return sendControlPacket(TLPC_ChannelPriority, payload);
}

ZResult TLPTransportDest::sendSASRequest() { return sendControlPacket(TLPC_SASRequest, TLPControlPayload()); }

ZResult TLPTransportDest::sendCurtainModeRequest(int32_t mode, const ZString* message) {
    TLPControlPayload payload;
    payload.isSet = static_cast<uint8_t>(mode) != 0;
    payload.hasMessage = message != nullptr;
    payload.message.reset(const_cast<ZString*>(message));
    return sendControlPacket(TLPC_CurtainMode, payload);
}

ZResult TLPTransportDest::sendCurtainQuery() { return sendControlPacket(TLPC_CurtainQuery, TLPControlPayload()); }

void TLPTransportDest::handleAck(uint32_t received, uint32_t lastDataTime, uint32_t ackTime) {
    Lock lock(m_lock);
    if (m_writer)
        m_writer->handleAck(received, lastDataTime, ackTime);
}

void TLPTransportDest::setProxyRateInfo(int64_t rtt, int64_t rate, int64_t pending) {
    Lock lock(m_lock);
    if (TLPProxyRateInfo* proxy = ZConformsTo<TLPProxyRateInfo>(m_rateInfo))
        proxy->setValues(rtt, rate, pending, m_clock->nowMicroseconds());
}

void TLPTransportDest::addFailureListener(ZRef<ZSelector> listener) { m_failureListeners.add(std::move(listener)); }

void TLPTransportDest::removeFailureListenersForTarget(const MObject* target) {
    m_failureListeners.removeCallbacksForTarget(target);
}

void TLPTransportDest::reportFailure(ZResult result) {
    {
        Lock lock(m_lock);
        // Once; and a failure caused by our own cancel is no news.
        if (m_hasFailed || m_isCancelled)
            return;
        m_hasFailed = true;
    }
    ZLog(kTag, this, kZLogDebug, "write failed with %d", result.code());
    m_failureListeners.fire(result);
}

void TLPTransportDest::cancel() {
    ZRef<ZOutputStream> output;
    ZRef<ZOutputStream> write;
    ZRef<TLPMultichannelWriter> writer;
    {
        Lock lock(m_lock);
        m_isCancelled = true;
        output = m_outputStream;
        write = m_writeStream;
        writer = std::move(m_writer);
        m_writer = nullptr;
    }
    if (output)
        output->cancel();
    if (write)
        write->cancel();
    if (writer)
        writer->cancel();
}
