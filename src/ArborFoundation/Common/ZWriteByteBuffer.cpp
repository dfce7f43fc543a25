#include "ArborFoundation/Common/ZWriteByteBuffer.h"

#include <cstring>

#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Streams/ZDataOutputStream.h"

Z_DEFINE_CLASS_NAME(ZWriteByteBuffer);

ZWriteByteBuffer::ZWriteByteBuffer() = default;
ZWriteByteBuffer::~ZWriteByteBuffer() = default;

ZRef<ZWriteByteBuffer> ZWriteByteBuffer::create() { return ZRef<ZWriteByteBuffer>(new ZWriteByteBuffer); }

ZRef<ZWriteByteBuffer> ZWriteByteBuffer::createWithStream(ZOutputStream* stream) {
    if (!stream)
        return nullptr;
    ZRef<ZWriteByteBuffer> buffer(new ZWriteByteBuffer);
    buffer->m_isInline = false;
    buffer->m_stream.reset(stream);
    return buffer;
}

void* ZWriteByteBuffer::conformsTo(ZClassName name) {
    return ZConformsToChain<ZWriteByteBuffer, ZOutputStream>(this, name);
}

ZResult ZWriteByteBuffer::spill() {
    ZRef<ZMutableData> data = ZMutableData::dataWithBytes(m_inline, static_cast<size_t>(m_inlineCount));
    if (!data)
        return kZErrFail;
    ZRef<ZDataOutputStream> stream = ZDataOutputStream::streamWithData(data.get());
    if (!stream)
        return kZErrFail;
    m_heapData = std::move(data);
    m_stream = std::move(stream);
    m_isInline = false;
    m_inlineCount = 0;
    return kZOK;
}

ZResult ZWriteByteBuffer::write(const void* bytes, uint64_t n) {
    // The inline area takes up to exactly its capacity.
    if (m_isInline && n > kInlineCapacity - m_inlineCount) {
        ZResult r = spill();
        if (r.failed())
            return r;
    }
    if (m_isInline) {
        if (n > 0) {
            if (bytes)
                std::memcpy(m_inline + m_inlineCount, bytes, static_cast<size_t>(n));
            else
                std::memset(m_inline + m_inlineCount, 0, static_cast<size_t>(n));
        }
        m_inlineCount += n;
        return kZOK;
    }
    if (bytes)
        return m_stream->write(bytes, n);
    // Zero bytes one at a time, stopping at the first failure.
    static const uint8_t kZero = 0;
    ZResult r = kZOK;
    for (uint64_t i = 0; i < n; ++i) {
        r = m_stream->write(&kZero, 1);
        if (r.failed())
            break;
    }
    return r;
}

ZResult ZWriteByteBuffer::writeVarint(int64_t value) {
    uint8_t encoded[kZVarintMaxLength];
    uint64_t n = ZVarintEncode(value, encoded);
    // A buffer of our own cannot fail part-way, so the varint goes in one
    // write; a target stream sees one write per byte.
    if (m_heapData || m_isInline)
        return ZCheckResult(write(encoded, n));
    for (uint64_t i = 0; i < n; ++i) {
        ZResult r = ZCheckResult(write(&encoded[i], 1));
        if (r.failed())
            return r;
    }
    return kZOK;
}

const uint8_t* ZWriteByteBuffer::bytes() const {
    if (m_isInline)
        return m_inline;
    return m_heapData ? static_cast<const uint8_t*>(m_heapData->bytes()) : nullptr;
}

uint64_t ZWriteByteBuffer::length() const {
    if (m_isInline)
        return m_inlineCount;
    return m_heapData ? m_heapData->length() : 0;
}
