#include "Engine/TLP/TLPTransportSrc.h"

#include <algorithm>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Streams/MMultichannel.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZCondition.h"
#include "Engine/TLP/MTLPTransportCallback.h"
#include "Engine/TLP/Protocol/TLPControlPayload.h"
#include "Engine/TLP/Protocol/TLPFraming.h"
#include "Engine/TLP/Protocol/TLPPacket.h"
#include "Engine/TLP/Protocol/TLPVersion.h"
#include "Engine/TLP/TLPClock.h"
#include "Engine/TLP/TLPTransportChannelInfo.h"
#include "Engine/TLP/TLPTransportDest.h"

Z_DEFINE_CLASS_NAME(TLPTransportSrc);

namespace {

constexpr const char* kTag = "TLPTransportSrc";
constexpr double kPausedWaitStep = 0.01;   // seconds between looks while paused
constexpr double kPacingWaitStep = 0.1;    // longest single wait while pacing
constexpr uint64_t kBodyReadStep = 65536;  // a record body grows by at most this per read
constexpr int32_t kTrailerVersion = 2;

}  // namespace

ZRef<TLPTransportSrc> TLPTransportSrc::initWithDest(TLPTransportDest* dest, TLPClock* clock) {
    ZRef<TLPTransportSrc> src(new TLPTransportSrc);
    src->m_wake = ZCondition::create();
    if (!src->m_wake)
        return nullptr;
    src->m_dest.reset(dest);
    src->m_clock = clock ? ZRef<TLPClock>(clock) : TLPClock::systemClock();
    src->m_receive.reserve(kInitialReceiveCapacity);
    return src;
}

TLPTransportSrc::TLPTransportSrc() = default;
TLPTransportSrc::~TLPTransportSrc() = default;

void* TLPTransportSrc::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPTransportSrc, ZObject, MCancellable>(this, name);
}

void TLPTransportSrc::setLimits(uint64_t maxRecordLength, uint64_t maxPacketPayload, uint64_t maxChannelZeroBuffer) {
    Lock lock(m_lock);
    if (maxRecordLength)
        m_maxRecordLength = maxRecordLength;
    if (maxPacketPayload)
        m_maxPacketPayload = maxPacketPayload;
    if (maxChannelZeroBuffer)
        m_maxChannelZeroBuffer = maxChannelZeroBuffer;
}

void TLPTransportSrc::addListener(TLPTransportSrcList list, ZRef<ZSelector> listener) {
    if (!listener || list >= TLPTransportSrcList::kCount)
        return;
    Lock lock(m_lock);
    m_listeners[static_cast<int>(list)].push_back(std::move(listener));
}

void TLPTransportSrc::removeListenersForTarget(const MObject* target) {
    std::vector<ZRef<ZSelector>> removed;  // released after the lock
    Lock lock(m_lock);
    for (std::vector<ZRef<ZSelector>>& list : m_listeners) {
        auto keep = std::stable_partition(list.begin(), list.end(),
                                          [target](const ZRef<ZSelector>& s) { return !s->hasTarget(target); });
        std::move(keep, list.end(), std::back_inserter(removed));
        list.erase(keep, list.end());
    }
}

void TLPTransportSrc::fireLocked(Lock& lock, TLPTransportSrcList list, const std::vector<ZSelectorArg>& args) {
    std::vector<ZRef<ZSelector>> snapshot = m_listeners[static_cast<int>(list)];
    if (snapshot.empty())
        return;
    // The targets are retained while the lock is held: a target takes its
    // listeners off (under this lock) before it goes away, so every target
    // of the snapshot is alive now, and stays so until its call returns even
    // when it is removed and released meanwhile.
    for (const ZRef<ZSelector>& listener : snapshot)
        listener->retainTarget();
    lock.unlock();
    for (const ZRef<ZSelector>& listener : snapshot) {
        (void)listener->perform(std::span<const ZSelectorArg>(args));  // listeners answer nothing we use
        listener->releaseTarget();
    }
    lock.lock();
}

void TLPTransportSrc::replaceTransportStreams(ZInputStream* stream) {
    Lock lock(m_lock);
    ZLog(kTag, this, kZLogDebug, "replacing transport streams");
    m_input.reset(stream);
    m_packetSource = nullptr;
    if (MStreamSocketInfo* info = ZConformsTo<MStreamSocketInfo>(stream)) {
        ZRef<ZSocket> socket = info->socket();
        m_packetSource.reset(ZConformsTo<MMultichannelSource>(socket));
    }
}

std::vector<uint8_t> TLPTransportSrc::takeUnparsedInput() {
    Lock lock(m_lock);
    std::vector<uint8_t> unparsed;
    if (m_packetEnd == 0 || m_packetEnd > m_receive.size())
        return unparsed;
    // Truncating leaves the packet being delivered where it is.
    unparsed.assign(m_receive.begin() + static_cast<std::ptrdiff_t>(m_packetEnd), m_receive.end());
    m_receive.resize(m_packetEnd);
    m_wasLastReadFull = false;
    return unparsed;
}

ZResult TLPTransportSrc::start() {
    Lock lock(m_lock);
    if (m_thread)
        return kZOK;
    ZRef<ZThread> thread;
    // Registered: the thread keeps this object alive until its body returns.
    Z_RETURN_IF_FAILED(ZThread::detachNewThread(thread, ZSelector::createWithMethod(this, &TLPTransportSrc::run),
                                                "TLPTransportSrc", /*registered=*/true));
    m_thread = thread;
    lock.unlock();
    return ZCheckResult(thread->start());
}

void TLPTransportSrc::useVarintFraming() {
    Lock lock(m_lock);
    m_isVarint = true;
}

void TLPTransportSrc::useMultichannel() {
    Lock lock(m_lock);
    m_isMultichannel = true;
}

void TLPTransportSrc::pause() {
    Lock lock(m_lock);
    ZLog(kTag, this, kZLogDebug, "pausing");
    if (isFinishedLocked())
        return;
    if (!m_isClockPaused) {
        m_pausedValue = playbackClockLocked();
        m_isClockPaused = true;
    }
    m_state = kPaused;
}

void TLPTransportSrc::resume() {
    {
        Lock lock(m_lock);
        ZLog(kTag, this, kZLogDebug, "resuming");
        if (isFinishedLocked())
            return;
        if (m_isClockPaused) {
            m_clockBase = m_pausedValue;
            m_clockStart = m_clock->nowMicroseconds();
            m_isClockPaused = false;
        }
        m_state = kRunning;
    }
    m_wake->signal();
}

bool TLPTransportSrc::isPaused() {
    Lock lock(m_lock);
    return m_state == kPaused;
}

void TLPTransportSrc::dropStream() {
    ZRef<ZInputStream> dropped;
    {
        Lock lock(m_lock);
        ZLog(kTag, this, kZLogDebug, "drop stream");
        if (m_state == kCancelled)
            return;
        m_state = kStreamDropped;
        dropped = std::move(m_input);
        m_input = nullptr;
        m_packetSource = nullptr;
    }
    m_wake->signal();
}

void TLPTransportSrc::cancel() {
    ZRef<ZInputStream> input;
    ZRef<ZThread> thread;
    std::vector<ZRef<TLPTransportChannelInfo>> channels;  // released after the lock
    {
        Lock lock(m_lock);
        if (m_state == kCancelled)
            return;
        ZLog(kTag, this, kZLogDebug, "cancelling");
        input = m_input;
        thread = m_thread;
        m_state = kCancelled;
        channels.swap(m_channels);
    }
    if (input)
        input->cancel();
    if (thread)
        thread->cancel();
    m_wake->signal();
}

bool TLPTransportSrc::isFinished() {
    Lock lock(m_lock);
    return isFinishedLocked();
}

void TLPTransportSrc::waitUntilReaderEnds() {
    ZRef<ZThread> thread;
    {
        Lock lock(m_lock);
        thread = m_thread;
    }
    if (thread && thread.get() != ZThread::currentThread().get())
        (void)thread->join();  // join answers kZOK once the body has returned
}

void TLPTransportSrc::addChannelHandler(int64_t channel, MTLPTransportCallback* handler, MObject* parameters) {
    Lock lock(m_lock);
    ZLog(kTag, this, kZLogDebug, "add handler for channel %lld", static_cast<long long>(channel));
    m_channels.push_back(TLPTransportChannelInfo::create(channel, handler, parameters));
}

void TLPTransportSrc::removeHandlerForChannel(int64_t channel) {
    ZRef<TLPTransportChannelInfo> removed;
    Lock lock(m_lock);
    auto it = std::find_if(m_channels.begin(), m_channels.end(),
                           [&](const ZRef<TLPTransportChannelInfo>& info) { return info->channel() == channel; });
    if (it == m_channels.end())
        return;
    removed = *it;
    m_channels.erase(it);
}

void TLPTransportSrc::removeHandler(MTLPTransportCallback* handler) {
    ZRef<TLPTransportChannelInfo> removed;
    Lock lock(m_lock);
    auto it = std::find_if(m_channels.begin(), m_channels.end(),
                           [&](const ZRef<TLPTransportChannelInfo>& info) { return info->handler() == handler; });
    if (it == m_channels.end())
        return;
    removed = *it;
    m_channels.erase(it);
    ZLog(kTag, this, kZLogDebug, "remove handler for channel %lld", static_cast<long long>(removed->channel()));
}

void TLPTransportSrc::removeAllHandlers() {
    std::vector<ZRef<TLPTransportChannelInfo>> removed;
    Lock lock(m_lock);
    removed.swap(m_channels);
}

ZRef<TLPTransportChannelInfo> TLPTransportSrc::channelInfoForChannel(int64_t channel) {
    Lock lock(m_lock);
    for (const ZRef<TLPTransportChannelInfo>& info : m_channels)
        if (info->channel() == channel)
            return info;
    return nullptr;
}

int64_t TLPTransportSrc::lastDataTime() {
    Lock lock(m_lock);
    return m_lastDataTime;
}

uint64_t TLPTransportSrc::receivedTotal() {
    Lock lock(m_lock);
    return m_received;
}

double TLPTransportSrc::timeUntilNextAck() {
    Lock lock(m_lock);
    if (!m_isAcking || m_ackInterval <= 0)
        return -1;
    const int64_t remaining = m_ackInterval + m_lastAckTime - m_clock->nowMicroseconds();
    return remaining <= 0 ? 0.0 : static_cast<double>(remaining) / 1e6;
}

ZResult TLPTransportSrc::setPlaybackRate(int32_t numerator, int32_t denominator) {
    if (numerator <= 0 || denominator <= 0)
        return ZCheckResult(kZErrInvalidArguments);
    Lock lock(m_lock);
    const int64_t now = m_clock->nowMicroseconds();
    // The time played at the old rate is folded into the base.
    if (m_isClockStarted && !m_isClockPaused)
        m_clockBase = playbackClockLocked();
    m_clockStart = now;
    m_rateNumerator = numerator;
    m_rateDenominator = denominator;
    return kZOK;
}

int64_t TLPTransportSrc::playbackTime() {
    Lock lock(m_lock);
    return playbackClockLocked();
}

int64_t TLPTransportSrc::playbackClockLocked() {
    if (m_isClockPaused)
        return m_pausedValue;
    if (!m_isClockStarted)
        return m_clockBase;
    // Wide arithmetic: a long run at a high rate must not overflow.
    const __int128 value = static_cast<__int128>(m_clock->nowMicroseconds() - m_clockStart) * m_rateNumerator /
                               m_rateDenominator +
                           m_clockBase;
    return value > kMaxTimestamp ? kMaxTimestamp : static_cast<int64_t>(value);
}

ZResult TLPTransportSrc::readOnce(double timeout) {
    Lock lock(m_lock);
    return readStepLocked(lock, timeout);
}

void TLPTransportSrc::run() {
    Lock lock(m_lock);
    while (!isFinishedLocked()) {
        ZResult result = readStepLocked(lock, kWaitLimit);
        if (result.failed() && !isFinishedLocked()) {
            fireLocked(lock, TLPTransportSrcList::kErrors, {ZSelectorArg(result)});
            break;
        }
        waitWhilePausedLocked();
    }
    ZLog(kTag, this, kZLogDebug, "thread finished");
}

void TLPTransportSrc::waitWhilePausedLocked() {
    while (m_state == kPaused)
        (void)m_wake->wait(m_lock, kPausedWaitStep);  // the loop looks at the state itself
}

ZResult TLPTransportSrc::readStepLocked(Lock& lock, double wait) {
    if (isFinishedLocked())
        return kZErrCancelled;
    if (!m_input)
        return kZErrNotReady;
    return m_isMultichannel ? readMultichannelLocked(lock, wait) : readRecordLocked(lock, wait);
}

// --- Single-stream records -------------------------------------------------

ZResult TLPTransportSrc::readRecordBodyLocked(Lock& lock, ZInputStream* stream, uint64_t length) {
    m_recordBody.clear();
    while (m_recordBody.size() < length) {
        // Grow with the bytes that arrive, not with the length announced.
        const uint64_t step = std::min<uint64_t>(length - m_recordBody.size(), kBodyReadStep);
        const size_t at = m_recordBody.size();
        m_recordBody.resize(at + step);
        uint64_t got = 0;
        lock.unlock();
        ZResult result = stream->readFully(m_recordBody.data() + at, step, &got);
        lock.lock();
        if (isFinishedLocked())
            return kZErrCancelled;
        if (result.failed())
            return ZCheckResult(result);
    }
    return kZOK;
}

void TLPTransportSrc::deliverRecordLocked(Lock& lock, uint32_t code, const uint8_t* body, uint64_t length) {
    ZRef<ZData> data = ZData::dataWithBytesNoCopyFreeWhenDone(const_cast<uint8_t*>(body), length, /*freeWhenDone=*/false);
    fireLocked(lock, TLPTransportSrcList::kRecords, {ZSelectorArg(code), ZSelectorArg(data)});
}

ZResult TLPTransportSrc::readRecordLocked(Lock& lock, double wait) {
    ZRef<ZInputStream> stream = m_input;
    stream->setTimeout(wait);
    if (!m_isVarint) {
        // The header is kept across timeouts, so a cut one keeps its bytes.
        while (m_headerCount < TLPFraming::kLegacyHeaderLength) {
            uint64_t got = 0;
            lock.unlock();
            ZResult result = stream->readFully(m_header + m_headerCount, TLPFraming::kLegacyHeaderLength - m_headerCount, &got);
            lock.lock();
            if (isFinishedLocked())
                return kZErrCancelled;
            m_headerCount += std::min<uint64_t>(got, TLPFraming::kLegacyHeaderLength - m_headerCount);
            if (result.code() == kZErrTimeout)
                return kZOK;
            if (result.failed())
                return result;
        }
        const uint32_t code = m_header[0] | (m_header[1] << 8);
        const uint64_t length = m_header[2] | (m_header[3] << 8);
        if (length > m_maxRecordLength) {
            ZLog(kTag, this, kZLogDebug, "record length %llu over limit", static_cast<unsigned long long>(length));
            return kZErrFail;
        }
        Z_RETURN_IF_FAILED(readRecordBodyLocked(lock, stream.get(), length));
        m_headerCount = 0;
        deliverRecordLocked(lock, code, m_recordBody.data(), length);
        return kZOK;
    }
    // Varint framing: the length a byte at a time, kept across timeouts.
    for (;;) {
        const int64_t n = ZVarintLength(m_header, m_headerCount);
        if (n > 0)
            break;
        if (m_headerCount >= kZVarintMaxLength) {
            ZLog(kTag, this, kZLogDebug, "bad varint");
            return kZErrFail;
        }
        uint64_t got = 0;
        lock.unlock();
        ZResult result = stream->readFully(m_header + m_headerCount, 1, &got);
        lock.lock();
        if (isFinishedLocked())
            return kZErrCancelled;
        if (result.code() == kZErrTimeout)
            return kZOK;
        if (result.failed())
            return result;
        m_headerCount += got > 0 ? 1 : 0;
    }
    int64_t recordLength = 0;
    uint64_t used = 0;
    if (ZVarintDecode(m_header, m_headerCount, &recordLength, &used).failed()) {
        ZLog(kTag, this, kZLogDebug, "bad varint");
        return kZErrFail;
    }
    // A negative or over-limit length ends the connection before any of it is read.
    if (recordLength < 0 || static_cast<uint64_t>(recordLength) > m_maxRecordLength) {
        ZLog(kTag, this, kZLogDebug, "bad record length %lld", static_cast<long long>(recordLength));
        return kZErrFail;
    }
    Z_RETURN_IF_FAILED(readRecordBodyLocked(lock, stream.get(), static_cast<uint64_t>(recordLength)));
    m_headerCount = 0;
    ZByteBuffer record(m_recordBody.data(), static_cast<uint64_t>(recordLength));
    int64_t code = 0;
    // The code must fit inside the record.
    if (record.readVarint(&code).failed()) {
        ZLog(kTag, this, kZLogDebug, "record shorter than its code");
        return kZErrFail;
    }
    deliverRecordLocked(lock, static_cast<uint32_t>(code), record.currentPointer(), record.remaining());
    return kZOK;
}

// --- Multichannel packets --------------------------------------------------

void TLPTransportSrc::maybeSendAckLocked() {
    if (!m_isAcking || m_ackInterval <= 0 || !m_dest)
        return;
    const int64_t now = m_clock->nowMicroseconds();
    if (now - m_lastAckTime <= m_ackInterval)
        return;
    // Only the low 32 bits travel; the sender works with differences.
    (void)m_dest->sendAck(static_cast<uint32_t>(m_received), static_cast<uint32_t>(m_lastDataTime),
                          static_cast<uint32_t>(now));  // a failed ack shows as a failed writer
    m_lastAckTime = now;
}

ZResult TLPTransportSrc::readMultichannelLocked(Lock& lock, double wait) {
    ZRef<ZInputStream> stream = m_input;
    if (ZRef<MMultichannelSource> source = m_packetSource) {
        lock.unlock();
        ZResult result = stream->waitForData(wait);
        lock.lock();
        if (isFinishedLocked())
            return kZErrCancelled;
        if (result.code() == kZErrEmpty || result.code() == kZErrTimeout)
            return kZOK;
        if (result.failed())
            return result;
        uint8_t buffer[kReadSize];
        uint32_t channel = 0;
        uint64_t length = 0;
        lock.unlock();
        result = source->readPacket(channel, buffer, sizeof buffer, length);
        lock.lock();
        if (isFinishedLocked())
            return kZErrCancelled;
        if (result.code() == kZErrEmpty)
            return kZOK;
        if (result.failed())
            return result;
        ZResult dispatched = dispatchDataLocked(lock, channel, buffer, length);
        return dispatched.failed() ? dispatched : ZResult(kZOK);
    }
    if (m_isAcking && m_ackInterval > 0) {
        const double untilAck = timeUntilNextAck();
        if (untilAck >= 0 && untilAck < wait)
            wait = untilAck;
    }
    ZResult result = kZOK;
    // After a read that filled the buffer more is most likely there: read
    // at once and wait only when the stream has nothing.
    if (!m_wasLastReadFull) {
        lock.unlock();
        result = stream->waitForData(wait);
        lock.lock();
        if (isFinishedLocked())
            return kZErrCancelled;
    }
    maybeSendAckLocked();
    if (result.code() == kZErrEmpty || result.code() == kZErrTimeout)
        return kZOK;
    if (result.failed())
        return result;
    uint8_t buffer[kReadSize];
    uint64_t got = 0;
    lock.unlock();
    result = stream->read(buffer, sizeof buffer, got);
    lock.lock();
    if (isFinishedLocked())
        return kZErrCancelled;
    m_wasLastReadFull = result.ok() && got == sizeof buffer;
    if (result.code() == kZErrEmpty || result.code() == kZErrTimeout)
        return kZOK;
    if (result.failed())
        return result;
    m_receive.insert(m_receive.end(), buffer, buffer + got);
    ZResult parsed = parsePacketsLocked(lock);
    if (parsed.code() == kZErrInsufficientData || parsed.code() == kZErrIncomplete)
        return kZOK;
    return parsed;
}

ZResult TLPTransportSrc::parsePacketsLocked(Lock& lock) {
    uint64_t at = 0;
    ZResult result = kZOK;
    while (at < m_receive.size() && m_state < kStreamDropped) {
        TLPPacket packet;
        uint64_t consumed = 0;
        result = TLPPacket::decode(m_receive.data() + at, m_receive.size() - at, m_maxPacketPayload, packet, consumed);
        if (result.code() == kZErrInsufficientData)
            break;
        if (result.failed()) {
            ZLog(kTag, this, kZLogDebug, "bad packet header of type %d", m_receive[at]);
            break;
        }
        if (TLPPacket::isTimed(packet.type)) {
            // A time stamp outside the clock's range cannot be paced.
            if (packet.timestamp < 0 || packet.timestamp > kMaxTimestamp) {
                ZLog(kTag, this, kZLogDebug, "skipping packet of type %d with bad time stamp", packet.type);
                at += consumed;
                continue;
            }
            result = paceLocked(packet.timestamp);
            if (result.failed())
                break;
        }
        // Only the reader changes the receive buffer, so the packet's bytes
        // stay put while the lock is released for callbacks.
        m_packetEnd = at + consumed;
        result = dispatchLocked(lock, packet);
        m_packetEnd = 0;
        if (result.code() == kZErrInsufficientData) {
            // Complete but too short for its fields: it can never improve.
            ZLog(kTag, this, kZLogDebug, "skipping packet of type %d too short for its fields", packet.type);
            result = kZOK;
        }
        if (result.failed())
            break;
        at += consumed;
        waitWhilePausedLocked();
    }
    m_receive.erase(m_receive.begin(), m_receive.begin() + static_cast<std::ptrdiff_t>(at));
    return result;
}

ZResult TLPTransportSrc::parseChannelZeroLocked(Lock& lock) {
    uint64_t at = 0;
    ZResult result = kZOK;
    while (at < m_channelZero.size() && !isFinishedLocked()) {
        TLPRecord record;
        uint64_t consumed = 0;
        result = TLPFraming::decodeRecord(m_channelZero.data() + at, m_channelZero.size() - at, m_isVarint,
                                          m_maxRecordLength, record, consumed);
        if (result.code() == kZErrInsufficientData) {
            result = kZOK;
            break;
        }
        if (result.failed()) {
            ZLog(kTag, this, kZLogDebug, "bad channel-zero record");
            break;
        }
        // Listeners run unlocked; the buffer is only changed by the reader.
        deliverRecordLocked(lock, record.code, record.body, record.length);
        at += consumed;
    }
    m_channelZero.erase(m_channelZero.begin(), m_channelZero.begin() + static_cast<std::ptrdiff_t>(at));
    return result;
}

ZResult TLPTransportSrc::dispatchDataLocked(Lock& lock, int64_t channel, const uint8_t* bytes, uint64_t length) {
    m_received += length;
    m_lastDataTime = m_clock->nowMicroseconds();
    if (channel == 0) {
        // The channel-0 buffer has its own cap: records wait in it whole.
        if (length > m_maxChannelZeroBuffer - std::min(m_maxChannelZeroBuffer, m_channelZero.size())) {
            ZLog(kTag, this, kZLogDebug, "channel-zero buffer over limit");
            return kZErrFail;
        }
        m_channelZero.insert(m_channelZero.end(), bytes, bytes + length);
        return parseChannelZeroLocked(lock);
    }
    ZRef<TLPTransportChannelInfo> info = channelInfoForChannel(channel);
    if (!info) {
        ZLog(kTag, this, kZLogDebug, "ignoring channel data on unknown channel %lld", static_cast<long long>(channel));
        return kZOK;
    }
    ZRef<MTLPTransportCallback> handler(info->handler());
    if (!handler)
        return kZOK;
    lock.unlock();
    handler->receiveData(channel, bytes, length);
    lock.lock();
    return kZOK;
}

ZResult TLPTransportSrc::dispatchLocked(Lock& lock, const TLPPacket& packet) {
    if (packet.type == TLPC_Data || packet.type == TLPC_RecordedData)
        return dispatchDataLocked(lock, packet.channel, packet.payload, packet.length);
    TLPControlPayload p;
    ZResult decoded = TLPControlPayload::decode(packet.type, packet.payload, packet.length, p);
    using L = TLPTransportSrcList;
    switch (packet.type) {
    case TLPC_AckRequest:
        if (decoded.failed()) {
            ZLog(kTag, this, kZLogDebug, "bad ack request");
            return kZOK;
        }
        if (p.value == -1) {
            ZLog(kTag, this, kZLogDebug, "ack request - no acking");
            m_isAcking = false;
        } else {
            // A floor keeps a tiny interval from making the reader spin.
            m_ackInterval = p.value > 0 ? std::max(p.value, kMinAckInterval) : p.value;
            m_isAcking = true;
            ZLog(kTag, this, kZLogDebug, "ack request - every %lld ms", static_cast<long long>(p.value / 1000));
        }
        return kZOK;
    case TLPC_Ack:
        // An ack under 12 bytes is ignored.
        if (decoded.ok() && m_dest)
            m_dest->handleAck(p.ackReceived, p.ackLastDataTime, p.ackTime);
        return kZOK;
    case TLPC_NetInfo:
        if (decoded.ok() && m_dest)
            m_dest->setProxyRateInfo(p.rtt, p.rate, p.pending);
        return decoded;
    case TLPC_PeerInfo:
        if (decoded.failed()) {
            ZLog(kTag, this, kZLogDebug, "Bad peer info");
            return kZOK;
        }
        ZLog(kTag, this, kZLogDebug, "Got peer info");
        fireLocked(lock, L::kPeerInfo, {ZSelectorArg(p.dictionary)});
        return kZOK;
    case TLPC_RecordedChannelOpen:
    case TLPC_RecordedChannelClose:
        if (decoded.failed()) {
            ZLog(kTag, this, kZLogDebug, packet.type == TLPC_RecordedChannelOpen ? "failed to parse TLPC_RecordedChannelOpen"
                                                                        : "failed to parse TLPC_RecordedChannelClose");
            return decoded;
        }
        if (packet.type == TLPC_RecordedChannelOpen)
            fireLocked(lock, L::kRecordedChannelOpen, {ZSelectorArg(p.value), ZSelectorArg(p.parameters)});
        else
            fireLocked(lock, L::kRecordedChannelClose, {ZSelectorArg(p.value)});
        return kZOK;
    case TLPC_NetInfoRequest:
    case TLPC_AuthRequest:
    case TLPC_AuthResult:
    case TLPC_ChannelPriority:
    case TLPC_SASRequest:
    case TLPC_CurtainMode:
    case TLPC_CurtainStatus:
    case TLPC_CurtainQuery:
    case TLPC_RecordedMarker:
    case TLPC_RecordedEnd:
        break;
    default:
        ZLog(kTag, this, kZLogDebug, "unknown tlpc packet type %d, ignoring", packet.type);
        return kZOK;
    }
    // The remaining types go to their listeners once decoded.
    if (decoded.failed())
        return decoded;
    switch (packet.type) {
    case TLPC_NetInfoRequest: fireLocked(lock, L::kNetInfoRequest, {ZSelectorArg(p.value)}); break;
    case TLPC_AuthRequest:
        fireLocked(lock, L::kAuthRequest, {ZSelectorArg(static_cast<uint32_t>(p.value)), ZSelectorArg(p.dictionary)});
        break;
    case TLPC_AuthResult: fireLocked(lock, L::kAuthResult, {ZSelectorArg(static_cast<int32_t>(p.value))}); break;
    case TLPC_ChannelPriority:
        fireLocked(lock, L::kChannelPriority, {ZSelectorArg(p.value), ZSelectorArg(p.priority)});
        break;
    case TLPC_SASRequest: fireLocked(lock, L::kSASRequest, {}); break;
    case TLPC_CurtainMode:
        fireLocked(lock, L::kCurtainMode, {ZSelectorArg(p.isSet), ZSelectorArg(p.message)});
        break;
    case TLPC_CurtainStatus:
        fireLocked(lock, L::kCurtainStatus,
                   {ZSelectorArg(p.isLocked), ZSelectorArg(p.lockAvailable), ZSelectorArg(p.flags)});
        break;
    case TLPC_CurtainQuery:
        ZLog(kTag, this, kZLogDebug, "query curtain mode status");
        fireLocked(lock, L::kCurtainQuery, {});
        break;
    case TLPC_RecordedMarker: fireLocked(lock, L::kRecordedMarker, {}); break;
    case TLPC_RecordedEnd: fireLocked(lock, L::kRecordedEnd, {}); break;
    default: break;
    }
    return kZOK;
}

// --- Playback ---------------------------------------------------------------

ZResult TLPTransportSrc::paceLocked(int64_t timestamp) {
    m_lastTimestamp = timestamp;
    if (!m_isClockStarted) {
        m_clockBase = timestamp;
        m_clockStart = m_clock->nowMicroseconds();
        m_isClockStarted = true;
        if (m_isClockPaused)
            m_pausedValue = timestamp;
        ZLog(kTag, this, kZLogDebug, "play reset ts %f clock %f", static_cast<double>(timestamp) / 1e6,
             static_cast<double>(playbackClockLocked()) / 1e6);
    }
    while (m_state == kRunning) {
        const int64_t ahead = timestamp - playbackClockLocked();
        if (ahead < 1)
            break;
        const double rate = static_cast<double>(m_rateNumerator) / m_rateDenominator;
        const double seconds = std::min(kPacingWaitStep, static_cast<double>(ahead) / 1e6 / rate);
        (void)m_wake->wait(m_lock, seconds);  // the loop looks at the clock and the state itself
    }
    if (isFinishedLocked())
        return kZErrCancelled;
    // A late packet re-anchors the clock instead of making the next ones rush.
    if (!m_isClockPaused && playbackClockLocked() - timestamp > kLateThreshold) {
        m_clockBase = timestamp;
        m_clockStart = m_clock->nowMicroseconds();
    }
    return kZOK;
}

ZResult TLPTransportSrc::readPlaybackInfoLocked(ZInputStream* stream, TLPVersion& version, ZRef<ZDictionary>& info) {
    MStreamSeeking* seeking = ZConformsTo<MStreamSeeking>(stream);
    if (!seeking)
        return ZCheckResult(kZErrInvalidArguments);
    uint8_t head[TLPVersion::kEncodedLength];
    uint64_t got = 0;
    Z_RETURN_IF_FAILED(stream->readFully(head, sizeof head, &got));
    ZByteBuffer headBuffer(head, sizeof head);
    Z_RETURN_IF_FAILED(version.decode(headBuffer));
    const uint64_t packetsStart = seeking->position();
    const uint64_t length = seeking->seekToEnd();
    uint8_t lengthBytes[4];
    // The trailer length sits in the last 4 bytes, after the version string.
    if (length < packetsStart + sizeof lengthBytes)
        return ZCheckResult(kZErrInsufficientData);
    Z_RETURN_IF_FAILED(seeking->seek(length - sizeof lengthBytes));
    Z_RETURN_IF_FAILED(stream->readFully(lengthBytes, sizeof lengthBytes, &got));
    const uint64_t trailerLength = static_cast<uint64_t>(lengthBytes[0]) | (static_cast<uint64_t>(lengthBytes[1]) << 8) |
                                   (static_cast<uint64_t>(lengthBytes[2]) << 16) |
                                   (static_cast<uint64_t>(lengthBytes[3]) << 24);
    // The trailer must lie between the version string and its length.
    if (trailerLength == 0 || trailerLength > length - sizeof lengthBytes - packetsStart)
        return ZCheckResult(kZErrInsufficientData);
    Z_RETURN_IF_FAILED(seeking->seek(length - sizeof lengthBytes - trailerLength));
    std::vector<uint8_t> trailer(trailerLength);  // bounded by the file's own length
    Z_RETURN_IF_FAILED(stream->readFully(trailer.data(), trailerLength, &got));
    ZByteBuffer in(trailer.data(), trailerLength);
    int64_t trailerVersion = 0;
    if (in.readVarint(&trailerVersion).failed() || trailerVersion != kTrailerVersion)
        return ZCheckResult(-10127);
    ZRef<ZObject> root = ZPropertyList::propertyListWithBytes(in.currentPointer(), in.remaining());
    ZDictionary* dictionary = ZConformsTo<ZDictionary>(root);
    if (!dictionary)
        return ZCheckResult(kZErrFail);
    info.reset(dictionary);
    return ZCheckResult(seeking->seek(packetsStart));
}

ZResult TLPTransportSrc::startPlayback(ZInputStream* stream, TLPVersion& version, ZRef<ZDictionary>& info) {
    if (!stream)
        return ZCheckResult(kZErrInvalidArguments);
    Lock lock(m_lock);
    if (readPlaybackInfoLocked(stream, version, info).failed()) {
        ZLog(kTag, this, kZLogDebug, "bad playback info");
        return kErrBadPlaybackInfo;
    }
    lock.unlock();
    replaceTransportStreams(stream);
    useMultichannel();
    return kZOK;
}
