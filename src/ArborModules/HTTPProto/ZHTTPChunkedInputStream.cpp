#include "ArborModules/HTTPProto/ZHTTPChunkedInputStream.h"

#include <algorithm>
#include <cstring>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborModules/HTTPProto/ZHTTPBufferedInputStream.h"

Z_DEFINE_CLASS_NAME(ZHTTPChunkedInputStream);

namespace {
constexpr char kLogTag[] = "ZHTTPChunkedInputStream";

int hexValue(uint8_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
}  // namespace

ZHTTPChunkedInputStream::ZHTTPChunkedInputStream() = default;

ZHTTPChunkedInputStream::~ZHTTPChunkedInputStream() = default;

ZRef<ZHTTPChunkedInputStream> ZHTTPChunkedInputStream::init() {
    return ZRef<ZHTTPChunkedInputStream>(new ZHTTPChunkedInputStream);
}

void* ZHTTPChunkedInputStream::conformsTo(ZClassName name) {
    return ZConformsToChain<ZHTTPChunkedInputStream, ZInputStream>(this, name);
}

void ZHTTPChunkedInputStream::setSource(ZInputStream* source) {
    Lock lock(m_lock);
    m_source.reset(source);
    m_state = kSize;
    m_sizeValue = 0;
    m_sizeDigits = 0;
    m_chunkLeft = 0;
    m_isLastChunk = false;
    m_hasEnded = false;
    m_hasExtraBytes = false;
    m_failure = kZOK;
    m_pending.clear();
    m_pendingOffset = 0;
}

bool ZHTTPChunkedInputStream::hasEnded() {
    Lock lock(m_lock);
    return m_hasEnded;
}

bool ZHTTPChunkedInputStream::hasExtraBytes() {
    Lock lock(m_lock);
    return m_hasExtraBytes;
}

ZResult ZHTTPChunkedInputStream::consumeFramingByteLocked(uint8_t byte) {
    switch (m_state) {
    case kSize: {
        const int digit = hexValue(byte);
        if (digit >= 0) {
            // At most 16 digits, and the value must stay a non-negative
            // 64-bit length.
            if (m_sizeDigits >= kMaxSizeDigits)
                return kZErrFail;
            if (m_sizeValue > (static_cast<uint64_t>(INT64_MAX) >> 4))
                return kZErrFail;
            m_sizeValue = (m_sizeValue << 4) | static_cast<uint64_t>(digit);
            ++m_sizeDigits;
            return kZOK;
        }
        // A size needs at least one digit before anything else.
        if (m_sizeDigits == 0)
            return kZErrFail;
        if (byte == ' ' || byte == '\t' || byte == ';') {
            m_state = kExtension;
            return kZOK;
        }
        if (byte == '\r') {
            m_state = kSizeLF;
            return kZOK;
        }
        return kZErrFail;
    }
    case kExtension:
        if (byte == '\r')
            m_state = kSizeLF;
        else if (byte == '\n')
            return kZErrFail;  // a line feed without its carriage return
        return kZOK;
    case kSizeLF:
        if (byte != '\n')
            return kZErrFail;
        m_chunkLeft = m_sizeValue;
        m_sizeValue = 0;
        m_sizeDigits = 0;
        if (m_chunkLeft > 0) {
            m_state = kData;
        } else {
            m_isLastChunk = true;
            m_state = kDataCR;
        }
        return kZOK;
    case kDataCR:
        if (byte != '\r')
            return kZErrFail;
        m_state = kDataLF;
        return kZOK;
    case kDataLF:
        if (byte != '\n')
            return kZErrFail;
        if (m_isLastChunk)
            m_hasEnded = true;
        else
            m_state = kSize;
        return kZOK;
    case kData:
        break;
    }
    return kZErrFail;  // data bytes are not framing
}

void ZHTTPChunkedInputStream::returnExtraBytesLocked() {
    if (m_pendingOffset >= m_pending.size())
        return;
    if (ZHTTPBufferedInputStream* buffered = ZConformsTo<ZHTTPBufferedInputStream>(m_source))
        buffered->unread(m_pending.data() + m_pendingOffset, m_pending.size() - m_pendingOffset);
    else
        m_hasExtraBytes = true;
    m_pending.clear();
    m_pendingOffset = 0;
}

ZResult ZHTTPChunkedInputStream::read(void* buffer, uint64_t length, uint64_t& bytesRead) {
    Lock lock(m_lock);
    if (m_hasEnded)
        return kZErrEOF;
    if (m_isCancelled)
        return kZErrCancelled;
    if (m_failure.failed())
        return m_failure;
    if (!m_source)
        return kZErrFail;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t copied = 0;
    bool hasConsumed = false;  // any byte of the source was taken in this call
    ZResult sourceResult = kZOK;
    while (copied < length && !m_hasEnded) {
        const bool hasPending = m_pendingOffset < m_pending.size();
        if (!hasPending) {
            // Chunk data is read straight into the caller's buffer; framing
            // in blocks.
            uint8_t* target;
            uint64_t want;
            if (m_state == kData) {
                target = out + copied;
                want = std::min(length - copied, m_chunkLeft);
            } else {
                m_pending.resize(kBlockSize);
                m_pendingOffset = 0;
                target = m_pending.data();
                want = kBlockSize;
            }
            uint64_t got = 0;
            sourceResult = m_source->read(target, want, got);
            if (sourceResult.failed() || got == 0) {
                if (m_state != kData)
                    m_pending.clear();
                break;
            }
            hasConsumed = true;
            if (m_state == kData) {
                copied += got;
                m_chunkLeft -= got;
                if (m_chunkLeft == 0)
                    m_state = kDataCR;
            } else {
                m_pending.resize(static_cast<size_t>(got));
            }
            continue;
        }
        if (m_state == kData) {
            const uint64_t n = std::min({length - copied, m_chunkLeft,
                                         static_cast<uint64_t>(m_pending.size() - m_pendingOffset)});
            std::memcpy(out + copied, m_pending.data() + m_pendingOffset, static_cast<size_t>(n));
            m_pendingOffset += static_cast<size_t>(n);
            copied += n;
            m_chunkLeft -= n;
            if (m_chunkLeft == 0)
                m_state = kDataCR;
        } else {
            ZResult r = consumeFramingByteLocked(m_pending[m_pendingOffset]);
            if (r.failed()) {
                ZLog(kLogTag, this, kZLogDebug, "malformed chunked body");
                // The data decoded before the fault is delivered first.
                m_failure = r;
                if (copied == 0)
                    return r;
                break;
            }
            ++m_pendingOffset;
        }
        if (m_pendingOffset >= m_pending.size()) {
            m_pending.clear();
            m_pendingOffset = 0;
        }
    }
    if (m_hasEnded)
        returnExtraBytesLocked();
    addToByteCountLocked(copied);
    bytesRead = copied;
    if (copied > 0 || m_hasEnded)
        return copied > 0 ? ZResult(kZOK) : ZResult(kZErrEOF);
    if (sourceResult == ZResult(kZErrEOF)) {
        ZLog(kLogTag, this, kZLogDebug, "chunked body cut short");
        return kZErrIncomplete;
    }
    if (sourceResult.failed() && !(sourceResult == ZResult(kZErrEmpty))) {
        ZLog(kLogTag, this, kZLogDebug, "chunked fail %d", sourceResult.code());
        return sourceResult;
    }
    if (hasConsumed)
        return kZOK;
    return sourceResult.failed() ? sourceResult : ZResult(kZErrEmpty);
}

ZResult ZHTTPChunkedInputStream::waitForData(double seconds) {
    ZRef<ZInputStream> source;
    {
        Lock lock(m_lock);
        if (m_hasEnded || m_pendingOffset < m_pending.size())
            return kZOK;
        if (m_isCancelled)
            return kZErrCancelled;
        source = m_source;
    }
    if (!source)
        return kZErrFail;
    ZResult r = source->waitForData(seconds);
    // The source's end is answered as data, so that the read that follows
    // reports the body as cut short.
    return r == ZResult(kZErrEOF) ? ZResult(kZOK) : r;
}

ZRef<MRunLoopSource> ZHTTPChunkedInputStream::socketInfo() {
    Lock lock(m_lock);
    return m_source ? m_source->socketInfo() : nullptr;
}

void ZHTTPChunkedInputStream::cancel() {
    ZInputStream::cancel();
    ZRef<ZInputStream> source;
    {
        Lock lock(m_lock);
        source = m_source;
    }
    if (source)
        source->cancel();
}
