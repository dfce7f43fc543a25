#include "Engine/TLP/TLPRecording.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Files/ZFileHandle.h"
#include "ArborFoundation/Files/ZFileOutputStream.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Engine/TLP/Protocol/TLPPacket.h"
#include "Engine/TLP/Protocol/TLPVersion.h"
#include "Engine/TLP/TLPClock.h"

Z_DEFINE_CLASS_NAME(TLPRecording);

namespace {

constexpr const char* kTag = "TLPRecording";

}  // namespace

ZRef<TLPRecording> TLPRecording::create(ZOutputStream* stream, TLPClock* clock) {
    if (!stream)
        return nullptr;
    ZRef<TLPRecording> recording(new TLPRecording);
    recording->m_stream.reset(stream);
    recording->m_clock = clock ? ZRef<TLPClock>(clock) : TLPClock::systemClock();
    return recording;
}

ZResult TLPRecording::createAtPath(const ZString* path, ZRef<TLPRecording>& out, TLPClock* clock) {
    if (!path)
        return ZCheckResult(kZErrInvalidArguments);
    // A new file only, never through a link, readable by its owner alone.
    int fd = ::open(path->UTF8String(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return ZCheckResult(errno == EEXIST ? ZResult(kZErrFileExists) : ZResultFromLastError());
    ZRef<ZFileHandle> handle = ZFileHandle::fileHandleWithNativeHandle(fd, /*owns=*/true);
    if (!handle) {
        ::close(fd);
        return ZCheckResult(kZErrFail);
    }
    ZRef<ZFileOutputStream> stream = ZFileOutputStream::streamWithFileHandle(handle.get());
    if (!stream)
        return ZCheckResult(kZErrFail);
    out = create(stream.get(), clock);
    // The file stream's own flush does not reach the disk; ours does.
    out->m_syncDescriptor = fd;
    return kZOK;
}

TLPRecording::~TLPRecording() = default;

void* TLPRecording::conformsTo(ZClassName name) { return ZConformsToChain<TLPRecording, ZObject>(this, name); }

int64_t TLPRecording::clockValueLocked() {
    if (m_isClockPaused)
        return m_pausedValue;
    if (!m_isClockStarted)
        return m_clockBase;
    return (m_clock->nowMicroseconds() - m_clockStart) * m_rateNumerator / m_rateDenominator + m_clockBase;
}

int64_t TLPRecording::clockValue() {
    std::lock_guard<std::mutex> guard(m_lock);
    return clockValueLocked();
}

ZResult TLPRecording::writeVersionHeader(int32_t major, int32_t minor, int32_t patch) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_stream || m_hasHeader)
        return kZOK;
    TLPVersion version{major, minor, patch};
    Z_RETURN_IF_FAILED(version.encode(m_stream.get()));
    m_hasHeader = true;
    return kZOK;
}

ZResult TLPRecording::writeRecordLocked(uint8_t type, int64_t channel, const void* bytes, uint64_t length) {
    if (!m_stream)
        return kZOK;
    if (!m_isClockStarted) {
        m_clockBase = 0;
        m_clockStart = m_clock->nowMicroseconds();
        m_isClockStarted = true;
    }
    m_lastTimestamp = clockValueLocked();
    ZRef<ZWriteByteBuffer> packet = ZWriteByteBuffer::create();
    Z_RETURN_IF_FAILED(TLPPacket::encode(*packet, type, channel, m_lastTimestamp, bytes, length));
    return ZCheckResult(m_stream->write(packet->bytes(), packet->length()));
}

ZResult TLPRecording::writeRecord(uint8_t type, int64_t channel, const void* bytes, uint64_t length) {
    std::lock_guard<std::mutex> guard(m_lock);
    return writeRecordLocked(type, channel, bytes, length);
}

ZResult TLPRecording::writeChannelData(int64_t channel, const void* bytes, uint64_t count) {
    if (!bytes)
        count = 0;
    ZRef<ZWriteByteBuffer> payload = ZWriteByteBuffer::create();
    Z_RETURN_IF_FAILED(payload->writeVarint(static_cast<int64_t>(count)));
    if (count > 0)
        Z_RETURN_IF_FAILED(payload->write(bytes, count));
    return writeRecord(TLPC_RecordedData, channel, payload->bytes(), payload->length());
}

ZResult TLPRecording::writeChannelOpen(int64_t channel, const ZData* parameters) {
    ZRef<ZWriteByteBuffer> payload = ZWriteByteBuffer::create();
    const uint64_t n = parameters ? parameters->length() : 0;
    Z_RETURN_IF_FAILED(payload->writeVarint(channel));
    Z_RETURN_IF_FAILED(payload->writeVarint(static_cast<int64_t>(n)));
    if (n > 0)
        Z_RETURN_IF_FAILED(payload->write(parameters->bytes(), n));
    return writeRecord(TLPC_RecordedChannelOpen, 0, payload->bytes(), payload->length());
}

ZResult TLPRecording::writeChannelClose(int64_t channel) {
    ZRef<ZWriteByteBuffer> payload = ZWriteByteBuffer::create();
    Z_RETURN_IF_FAILED(payload->writeVarint(channel));
    return writeRecord(TLPC_RecordedChannelClose, 0, payload->bytes(), payload->length());
}

ZResult TLPRecording::writeMarker() { return writeRecord(TLPC_RecordedMarker, 0, nullptr, 0); }

void TLPRecording::pauseClock() {
    std::lock_guard<std::mutex> guard(m_lock);
    ZLog(kTag, this, kZLogDebug, "pausing clock at %f", static_cast<double>(clockValueLocked()) / 1e6);
    if (m_isClockPaused)
        return;
    m_pausedValue = clockValueLocked();
    m_isClockPaused = true;
}

void TLPRecording::resumeClock() {
    std::lock_guard<std::mutex> guard(m_lock);
    ZLog(kTag, this, kZLogDebug, "resuming clock");
    if (!m_isClockPaused)
        return;
    m_clockBase = m_pausedValue;
    m_clockStart = m_clock->nowMicroseconds();
    m_isClockStarted = true;
    m_isClockPaused = false;
}

ZResult TLPRecording::writeFinalRecordLocked(const ZDictionary* info) {
    Z_RETURN_IF_FAILED(writeRecordLocked(TLPC_RecordedEnd, 0, nullptr, 0));
    const int64_t duration = clockValueLocked();
    ZRef<ZMutableDictionary> trailerInfo = ZMutableDictionary::dictionary();
    if (info)
        Z_RETURN_IF_FAILED(trailerInfo->addEntriesFromDictionary(info));
    ZRef<ZNumber> milliseconds = ZNumber::numberWithInt(static_cast<int32_t>(duration / 1000));
    Z_RETURN_IF_FAILED(trailerInfo->setObjectForKey(milliseconds.get(), ZString::constant("duration").get()));
    ZRef<ZMutableData> list = ZPropertyList::binaryDataWithPropertyList(trailerInfo.get());
    if (!list)
        return ZCheckResult(kZErrInvalidArguments);
    ZRef<ZWriteByteBuffer> trailer = ZWriteByteBuffer::create();
    Z_RETURN_IF_FAILED(trailer->writeVarint(kTrailerVersion));
    Z_RETURN_IF_FAILED(trailer->write(list->bytes(), list->length()));
    const uint32_t trailerLength = static_cast<uint32_t>(trailer->length());
    const uint8_t lengthBytes[4] = {static_cast<uint8_t>(trailerLength), static_cast<uint8_t>(trailerLength >> 8),
                                    static_cast<uint8_t>(trailerLength >> 16),
                                    static_cast<uint8_t>(trailerLength >> 24)};
    Z_RETURN_IF_FAILED(trailer->write(lengthBytes, sizeof lengthBytes));
    return ZCheckResult(m_stream->write(trailer->bytes(), trailer->length()));
}

ZResult TLPRecording::close(const ZDictionary* info) {
    ZRef<ZOutputStream> stream;
    ZResult result = kZOK;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_stream)
            return kZOK;
        result = writeFinalRecordLocked(info);
        if (result.failed()) {
            ZLog(kTag, this, kZLogDebug, "Failed to write final header");
        } else if (m_syncDescriptor >= 0) {
            if (::fsync(m_syncDescriptor) != 0)
                result = ZResultFromLastError();
        } else if (MOutputStreamFlush* flushing = ZConformsTo<MOutputStreamFlush>(m_stream)) {
            result = flushing->flush();
        }
        if (result.failed())
            ZLog(kTag, this, kZLogDebug, "Failed to flush");
        // The stream goes whatever happened; released after the lock.
        stream = std::move(m_stream);
        m_stream = nullptr;
        m_syncDescriptor = -1;
    }
    return result;
}
