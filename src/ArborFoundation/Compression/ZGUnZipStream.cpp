#include "ArborFoundation/Compression/ZGUnZipStream.h"

#include <new>

#include "ArborFoundation/Compression/ZZLibHelper.h"

Z_DEFINE_CLASS_NAME(ZGUnZipStream);

namespace {

// The most compressed bytes one read of the source asks for.
constexpr uint64_t kSourceReadSize = 2048;

}  // namespace

ZGUnZipStream::ZGUnZipStream() = default;

ZGUnZipStream::~ZGUnZipStream() = default;

ZRef<ZGUnZipStream> ZGUnZipStream::initWithStream(int32_t mode) {
    ZRef<ZGUnZipStream> stream(new ZGUnZipStream);
    stream->m_mode = mode;
    stream->m_zlib = ZZLibHelper::create();
    if (!stream->m_zlib)
        return nullptr;
    return stream;
}

void* ZGUnZipStream::conformsTo(ZClassName name) { return ZConformsToChain<ZGUnZipStream, ZInputStream>(this, name); }

ZResult ZGUnZipStream::setSource(ZInputStream* source) {
    ZRef<ZInputStream> old;  // released after the lock is left
    Lock lock(m_lock);
    old = std::move(m_source);
    m_source.reset(source);
    return kZOK;
}

void ZGUnZipStream::reset(int64_t compressedLength) {
    Lock lock(m_lock);
    m_limit = compressedLength < 0 ? -1 : compressedLength;
    m_consumed = 0;
    m_isPending = false;
}

ZResult ZGUnZipStream::waitForData(double seconds) {
    Lock lock(m_lock);
    // A read answers at once: with bytes, the end, or the early end of the
    // compressed data.
    if (m_isPending || m_hasEnded || m_inflateFailure.failed() || isLimitReachedLocked())
        return kZOK;
    if (!m_source)
        return kZErrFail;
    ZRef<ZInputStream> source = m_source;
    lock.unlock();
    ZResult result = source->waitForData(seconds);
    // The source ended before the deflate stream did: the read that follows
    // says so.
    return result == kZErrEOF ? ZResult(kZOK) : result;
}

ZResult ZGUnZipStream::inflateStepLocked(uint8_t*& out, uint64_t& room) {
    const uint8_t* in = m_input.bytes();
    uint64_t inLength = m_input.length();
    const uint64_t inBefore = inLength;
    const bool isFinish = isLimitReachedLocked();
    ZResult result = m_zlib->decompressBufferPart(in, inLength, out, room, isFinish, m_mode);
    const uint64_t used = inBefore - inLength;
    if (used > 0)
        (void)m_input.replaceBytesInRange(ZRange{0, used}, nullptr, 0);  // shrinking cannot fail
    if (result.failed() && result != kZErrEOF) {
        m_isPending = false;
        if (result != kZErrZlibBuffer)
            m_inflateFailure = result;  // zlib cannot go on after corrupt data
        return result;
    }
    // Room left means the inflater used up its input; a full buffer means it
    // may have more to give.
    m_isPending = room == 0;
    if (result == kZErrEOF) {
        m_hasEnded = true;
        m_isPending = false;
    }
    return kZOK;
}

ZResult ZGUnZipStream::read(void* buffer, uint64_t length, uint64_t& bytesRead) {
    if (length > 0 && !buffer)
        return kZErrInvalidArguments;
    Lock lock(m_lock);
    if (m_hasEnded)
        return kZErrEOF;
    if (m_inflateFailure.failed())
        return m_inflateFailure;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t room = length;
    ZResult result = kZOK;
    while (room > 0) {
        if (m_isPending) {
            result = inflateStepLocked(out, room);
            if (result.failed() && result != kZErrZlibBuffer)
                break;
            result = kZOK;
            if (m_hasEnded || room == 0)
                break;
            // Not pending any more: the inflater needs more input.
        }
        // Every compressed byte of the body has been inflated and the deflate
        // stream has not ended: the body was cut short. Bytes made in this
        // read are delivered first; the next read fails.
        if (isLimitReachedLocked()) {
            result = room < length ? ZResult(kZOK) : ZResult(kZErrFail);
            break;
        }
        if (!m_source) {
            result = kZErrFail;
            break;
        }
        uint64_t want = kSourceReadSize;
        if (m_limit >= 0 && static_cast<uint64_t>(m_limit - m_consumed) < want)
            want = static_cast<uint64_t>(m_limit - m_consumed);
        uint8_t area[kSourceReadSize];
        uint64_t got = 0;
        ZResult sourceResult = m_source->read(area, want, got);
        if (sourceResult == kZErrEmpty)
            break;  // nothing now: deliver what was made, possibly nothing
        if (sourceResult == kZErrEOF) {
            // The source ended inside the deflate stream.
            result = room < length ? ZResult(kZOK) : ZResult(kZErrFail);
            break;
        }
        if (sourceResult.failed()) {
            result = sourceResult;
            break;
        }
        if (got == 0)
            break;  // a source that answers success without bytes has nothing now
        if (got > want)
            got = want;  // never trust a source to stay inside the area
        if (m_input.appendBytes(area, got).failed()) {
            result = kZErrFail;
            break;
        }
        m_consumed += static_cast<int64_t>(got);
        m_isPending = true;
    }
    const uint64_t produced = length - room;
    // The end of the deflate stream with nothing left to hand out is the end
    // of this stream now, not a read without bytes.
    if (result.ok() && m_hasEnded && produced == 0 && length > 0)
        return kZErrEOF;
    bytesRead = produced;
    addToByteCountLocked(produced);
    return result;
}

ZRef<MRunLoopSource> ZGUnZipStream::socketInfo() {
    Lock lock(m_lock);
    return m_source ? m_source->socketInfo() : nullptr;
}
