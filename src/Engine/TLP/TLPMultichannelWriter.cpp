#include "Engine/TLP/TLPMultichannelWriter.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Threads/ZCondition.h"
#include "Engine/TLP/Protocol/TLPPacket.h"
#include "Engine/TLP/TLPClock.h"
#include "Engine/TLP/TLPMultichannelDest.h"

Z_DEFINE_CLASS_NAME(TLPMultichannelWriter);

namespace {

constexpr const char* kTag = "TLPMultichannelWriter";
constexpr uint64_t kCounterWrap = uint64_t(1) << 32;

}  // namespace

ZResult TLPMultichannelWriter::create(ZOutputStream* stream, ZRef<TLPMultichannelWriter>& out, TLPClock* clock) {
    if (!stream)
        return ZCheckResult(kZErrInvalidArguments);
    ZRef<TLPMultichannelWriter> writer(new TLPMultichannelWriter);
    writer->m_wake = ZCondition::create();
    writer->m_drained = ZCondition::create();
    if (!writer->m_wake || !writer->m_drained)
        return ZCheckResult(kZErrFail);
    writer->m_stream.reset(stream);
    writer->m_clock = clock ? ZRef<TLPClock>(clock) : TLPClock::systemClock();
    writer->m_windowStart = writer->m_clock->nowMicroseconds();
    writer->m_packet.resize(TLPPacket::kMaxHeaderLength + TLPPacket::kMaxDataPayload);
    out = writer;
    return kZOK;
}

TLPMultichannelWriter::TLPMultichannelWriter() = default;

TLPMultichannelWriter::~TLPMultichannelWriter() {
    ZLog(kTag, this, kZLogDebug, "~TLPMultichannelWriter");
    for (Channel& channel : m_channels)
        channel.dest->cancel();
}

void* TLPMultichannelWriter::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPMultichannelWriter, ZObject, MMultichannelDest, MNetworkRateInfo>(this, name);
}

ZResult TLPMultichannelWriter::start() {
    Lock lock(m_lock);
    if (m_thread)
        return kZOK;
    ZRef<ZThread> thread;
    // A registered thread keeps the writer alive until its body returns.
    Z_RETURN_IF_FAILED(ZThread::detachNewThread(thread, ZSelector::createWithMethod(this, &TLPMultichannelWriter::run),
                                                "TLPMultichannelWriter", /*registered=*/true));
    m_thread = thread;
    lock.unlock();
    return ZCheckResult(thread->start());
}

ZRef<ZOutputStream> TLPMultichannelWriter::outputStreamForChannel(uint32_t channel) {
    Lock lock(m_lock);
    for (Channel& entry : m_channels)
        if (entry.number == channel)
            return entry.dest;
    ZRef<TLPMultichannelDest> dest = TLPMultichannelDest::create(channel, this, m_wake.get());
    if (!dest)
        return nullptr;
    // A channel made after cancel is cancelled at once, like the others.
    if (m_isCancelled)
        dest->cancel();
    m_channels.push_back(Channel{channel, dest});
    return dest;
}

ZResult TLPMultichannelWriter::sendMessage(uint32_t, const void*, uint64_t, uint32_t) { return kZErrFail; }

ZNetworkRateInfo TLPMultichannelWriter::networkRateInfo() {
    Lock lock(m_lock);
    ZNetworkRateInfo info;
    info.rtt = m_rtt;
    info.rate = m_rate;
    for (Channel& channel : m_channels)
        info.pending += static_cast<int64_t>(channel.dest->bufferedBytes());
    info.time = m_clock->nowMicroseconds();
    return info;
}

ZResult TLPMultichannelWriter::writeRaw(const void* bytes, uint64_t length) {
    TLPPacket packet;
    uint64_t consumed = 0;
    // Exactly one whole packet that fits a control batch.
    if (!bytes || length > TLPPacket::kMaxControlPacket ||
        TLPPacket::decode(static_cast<const uint8_t*>(bytes), length, TLPPacket::kMaxControlPacket, packet, consumed)
            .failed() ||
        consumed != length)
        return ZCheckResult(kZErrInvalidArguments);
    {
        Lock lock(m_lock);
        if (m_isCancelled)
            return kZErrCancelled;
        const auto* b = static_cast<const uint8_t*>(bytes);
        m_rawQueue.insert(m_rawQueue.end(), b, b + length);
    }
    m_wake->signal();
    return kZOK;
}

void TLPMultichannelWriter::setRateSamples(bool isOn) {
    Lock lock(m_lock);
    m_isSampling = isOn;
}

void TLPMultichannelWriter::handleAck(uint32_t received, uint32_t lastDataTime, uint32_t ackTime) {
    Lock lock(m_lock);
    const int64_t now = m_clock->nowMicroseconds();
    // A smaller received value means the receiver's 32-bit counter wrapped.
    const uint64_t high = m_ackHigh + (received < m_prevReceived ? kCounterWrap : 0);
    const uint64_t acked = high + received;
    const uint64_t previous = m_ackHigh + m_prevReceived;
    // An ack of more than was ever sent is not believed: nothing changes.
    if (acked > m_totalSent)
        return;
    const uint64_t delta = acked - previous;
    if (delta != 0) {
        // Differences of the receiver's clock only, modulo 2^32.
        const uint32_t dt = lastDataTime - m_prevLastDataTime;
        // A zero time step for new bytes is not believed: nothing changes.
        if (m_hasAck && dt == 0)
            return;
        auto it = std::find_if(m_samples.begin(), m_samples.end(), [&](const Sample& s) { return s.total >= acked; });
        const bool isExact = it != m_samples.end() && it->total == acked;
        int64_t rtt = m_rtt;
        if (isExact) {
            // The time the receiver held the data before acking.
            const uint32_t hold = ackTime - lastDataTime;
            rtt = now - it->time - static_cast<int64_t>(hold);
            // A negative round trip is a confused peer: nothing changes.
            if (rtt < 0)
                return;
        }
        if (m_hasAck) {
            const int64_t sample = static_cast<int64_t>(static_cast<double>(delta) * 1e6 / dt);
            m_rate = m_hasRate ? (9 * m_rate + sample) / 10 : sample;
            m_hasRate = true;
        }
        if (isExact) {
            m_rtt = rtt;
            m_samples.erase(m_samples.begin(), it + 1);
        } else {
            ZLog(kTag, this, kZLogDebug, "misflight");
            m_samples.erase(m_samples.begin(), it);
        }
    }
    m_hasAck = true;
    m_prevReceived = received;
    m_prevLastDataTime = lastDataTime;
    m_prevAckTime = ackTime;
    m_ackHigh = high;
    m_lastAckClock = now;
}

void TLPMultichannelWriter::logRateStats() {
    Lock lock(m_lock);
    const int64_t now = m_clock->nowMicroseconds();
    int64_t writeRate = 0;
    const int64_t elapsed = now - m_windowStart;
    if (elapsed > 1000000) {
        writeRate = static_cast<int64_t>((m_totalSent - m_windowTotal) * 1000000 / static_cast<uint64_t>(elapsed));
        m_windowStart = now;
        m_windowTotal = m_totalSent;
    }
    int64_t pending = 0;
    for (Channel& channel : m_channels)
        pending += static_cast<int64_t>(channel.dest->bufferedBytes());
    const uint32_t inFlight = static_cast<uint32_t>(m_totalSent - (m_ackHigh + m_prevReceived));
    ZLog(kTag, this, kZLogDebug, "rate %lld KB/s, write %lld KB/s, rtt %lld bp %lld bf %u", static_cast<long long>(m_rate / 1024),
         static_cast<long long>(writeRate / 1024), static_cast<long long>(m_rtt / 1000),
         static_cast<long long>(pending), inFlight);
}

void TLPMultichannelWriter::cancel() {
    ZRef<ZThread> thread;
    {
        Lock lock(m_lock);
        ZLog(kTag, this, kZLogDebug, "cancelling");
        for (Channel& channel : m_channels)
            channel.dest->cancel();
        m_isCancelled = true;
        thread = m_thread;
    }
    if (thread)
        thread->cancel();
    m_wake->signal();
    m_drained->signal();
}

ZResult TLPMultichannelWriter::drain(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    Lock lock(m_lock);
    if (!hasQueuedLocked() && !m_isWriting)
        return kZOK;
    if (m_isCancelled)
        return kZErrCancelled;
    if (m_hasFailed)
        return kZErrFail;
    if (!m_thread)
        return kZErrNotReady;
    ZLog(kTag, this, kZLogDebug, "waiting for the queue to leave");
    for (;;) {
        if (m_isCancelled)
            return kZErrCancelled;
        if (m_hasFailed)
            return kZErrFail;
        if (!hasQueuedLocked() && !m_isWriting)
            return kZOK;
        const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return kZErrTimeout;
        // A signal given since the last look is kept: the state is read again
        // after every wake.
        (void)m_drained->wait(m_lock, left);
    }
}

void TLPMultichannelWriter::addFailureListener(ZRef<ZSelector> listener) { m_failureListeners.add(std::move(listener)); }

void TLPMultichannelWriter::replaceOutputStream(ZOutputStream* stream) {
    {
        Lock lock(m_lock);
        m_pendingStream.reset(stream);
        // What is queued now belongs to the old stream.
        m_owedRaw = m_rawQueue.size();
        for (Channel& channel : m_channels) {
            channel.owedData = channel.dest->dataCount();
            channel.owedPreFramed = channel.dest->preFramedCount();
        }
        switchStreamIfDueLocked();
    }
    m_wake->signal();
}

int64_t TLPMultichannelWriter::rtt() {
    Lock lock(m_lock);
    return m_rtt;
}

int64_t TLPMultichannelWriter::rate() {
    Lock lock(m_lock);
    return m_rate;
}

uint64_t TLPMultichannelWriter::totalSent() {
    Lock lock(m_lock);
    return m_totalSent;
}

size_t TLPMultichannelWriter::sampleCount() {
    Lock lock(m_lock);
    return m_samples.size();
}

void TLPMultichannelWriter::seedCountersForTesting(uint64_t totalSent) {
    Lock lock(m_lock);
    m_totalSent = totalSent;
    m_windowTotal = totalSent;
    m_prevReceived = static_cast<uint32_t>(totalSent);
    m_ackHigh = totalSent - m_prevReceived;
}

void TLPMultichannelWriter::run() {
    Lock lock(m_lock);
    while (!m_isCancelled) {
        ZResult result = kZOK;
        do {
            result = writeRawQueueLocked(lock);
            if (result.failed()) {
                if (!m_isCancelled)
                    ZLog(kTag, this, kZLogDebug, "fail write1");
                break;
            }
            result = writeChannelDataLocked(lock);
            if (result.failed()) {
                if (!m_isCancelled)
                    ZLog(kTag, this, kZLogDebug, "fail write2");
                break;
            }
            switchStreamIfDueLocked();
        } while (!m_isCancelled && hasQueuedLocked());
        if (m_isCancelled)
            break;
        if (result.failed()) {
            reportFailureLocked(lock, result);
            break;
        }
        // Idle: a drain waiting for the queue may go on.
        m_drained->signal();
        // A signal given since the last look is kept, so nothing is missed.
        (void)m_wake->wait(m_lock, -1);  // the loop looks at the queues and the flag itself
    }
    m_drained->signal();
}

ZResult TLPMultichannelWriter::writeUnlocked(Lock& lock, const uint8_t* bytes, uint64_t length) {
    ZRef<ZOutputStream> stream = m_stream;
    m_isWriting = true;
    lock.unlock();
    ZResult result = stream->write(bytes, length);
    lock.lock();
    m_isWriting = false;
    if (m_isCancelled)
        return kZErrCancelled;
    return result;
}

ZResult TLPMultichannelWriter::writeRawQueueLocked(Lock& lock) {
    for (;;) {
        if (m_isCancelled)
            return kZErrCancelled;
        const uint64_t available = m_pendingStream ? m_owedRaw : m_rawQueue.size();
        if (available == 0)
            return kZOK;
        // The longest run of whole packets that fits one batch; every packet
        // in the queue was checked by writeRaw.
        uint64_t batch = 0;
        while (batch < available) {
            TLPPacket packet;
            uint64_t consumed = 0;
            if (TLPPacket::decode(m_rawQueue.data() + batch, available - batch, TLPPacket::kMaxControlPacket, packet,
                                  consumed)
                    .failed() ||
                batch + consumed > TLPPacket::kMaxControlPacket)
                break;
            batch += consumed;
        }
        m_rawBatch.assign(m_rawQueue.begin(), m_rawQueue.begin() + static_cast<std::ptrdiff_t>(batch));
        m_rawQueue.erase(m_rawQueue.begin(), m_rawQueue.begin() + static_cast<std::ptrdiff_t>(batch));
        if (m_pendingStream)
            m_owedRaw -= batch;
        ZResult result = writeUnlocked(lock, m_rawBatch.data(), batch);
        if (result.failed()) {
            if (result.code() != kZErrCancelled)
                ZLog(kTag, this, kZLogDebug, "write fail %d", result.code());
            return result;
        }
    }
}

ZResult TLPMultichannelWriter::writeChannelDataLocked(Lock& lock) {
    // Pre-framed bytes first, channel by channel, as they are.
    for (size_t i = 0; i < m_channels.size(); ++i) {
        for (;;) {
            if (m_isCancelled)
                return kZErrCancelled;
            Channel& channel = m_channels[i];
            uint64_t max = TLPPacket::kMaxDataPayload;
            if (m_pendingStream)
                max = std::min(max, channel.owedPreFramed);
            uint64_t n = max > 0 ? channel.dest->takePreFramed(m_packet.data(), max) : 0;
            if (n == 0)
                break;
            if (m_pendingStream)
                channel.owedPreFramed -= n;
            ZLog(kTag, this, kZLogDebug, "writing pre raw");
            Z_RETURN_IF_FAILED(writeUnlocked(lock, m_packet.data(), n));
        }
    }
    for (;;) {
        // Urgent channels: one chunk each per pass, passes while any sent.
        bool wroteUrgent = true;
        while (wroteUrgent) {
            wroteUrgent = false;
            for (size_t i = 0; i < m_channels.size(); ++i) {
                if (m_channels[i].dest->priority() <= TLPMultichannelDest::kUrgentAbove)
                    continue;
                ZResult r = writeChunkLocked(lock, i);
                if (r.failed())
                    return r;
                wroteUrgent = wroteUrgent || r.code() == 1;
            }
        }
        // Then one chunk of the first other channel that has data.
        bool wrote = false;
        for (size_t i = 0; i < m_channels.size() && !wrote; ++i) {
            if (m_channels[i].dest->priority() > TLPMultichannelDest::kUrgentAbove)
                continue;
            ZResult r = writeChunkLocked(lock, i);
            if (r.failed())
                return r;
            wrote = r.code() == 1;
        }
        if (!wrote)
            return kZOK;
    }
}

ZResult TLPMultichannelWriter::writeChunkLocked(Lock& lock, size_t index) {
    if (m_isCancelled)
        return kZErrCancelled;
    Channel& channel = m_channels[index];
    uint64_t max = TLPPacket::kMaxDataPayload;
    if (m_pendingStream)
        max = std::min(max, channel.owedData);
    uint8_t* payload = m_packet.data() + TLPPacket::kMaxHeaderLength;
    const uint64_t n = max > 0 ? channel.dest->takeData(payload, max) : 0;
    if (n == 0)
        return 0;
    if (m_pendingStream)
        channel.owedData -= n;
    // The header goes right before the payload, so the packet is one write.
    uint8_t header[TLPPacket::kMaxHeaderLength];
    const uint64_t headerLength = TLPPacket::encodeHeader(header, TLPC_Data, channel.number, 0, n);
    uint8_t* start = payload - headerLength;
    std::memcpy(start, header, headerLength);
    const int32_t number = static_cast<int32_t>(channel.number);  // `channel` may move while unlocked
    ZResult result = writeUnlocked(lock, start, headerLength + n);
    if (result.code() == kZErrCancelled)
        return result;
    m_totalSent += n;
    if (m_isSampling) {
        // Bounded: with no acks coming the oldest samples go.
        if (m_samples.size() >= kMaxSamples)
            m_samples.pop_front();
        m_samples.push_back(Sample{m_totalSent, number, m_clock->nowMicroseconds()});
    }
    if (result.failed())
        return result;
    Z_RETURN_IF_FAILED(writeRawQueueLocked(lock));
    return 1;
}

bool TLPMultichannelWriter::hasQueuedLocked() {
    if (m_pendingStream)
        return true;  // the switch itself is due work
    if (!m_rawQueue.empty())
        return true;
    for (Channel& channel : m_channels)
        if (channel.dest->dataCount() > 0 || channel.dest->preFramedCount() > 0)
            return true;
    return false;
}

void TLPMultichannelWriter::switchStreamIfDueLocked() {
    if (!m_pendingStream || m_owedRaw > 0)
        return;
    for (Channel& channel : m_channels)
        if (channel.owedData > 0 || channel.owedPreFramed > 0)
            return;
    m_stream = std::move(m_pendingStream);
    m_pendingStream = nullptr;
}

void TLPMultichannelWriter::reportFailureLocked(Lock& lock, ZResult result) {
    if (m_hasFailed)
        return;
    m_hasFailed = true;
    m_drained->signal();  // a drain ends here, before the listeners run
    lock.unlock();
    m_failureListeners.fire(result);
    lock.lock();
}
