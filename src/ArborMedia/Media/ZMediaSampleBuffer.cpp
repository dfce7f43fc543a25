#include "ArborMedia/Media/ZMediaSampleBuffer.h"

#include <cstring>

Z_DEFINE_CLASS_NAME(ZMediaSampleBuffer);
Z_DEFINE_CLASS_NAME(MMediaSampleBufferLocking);

ZMediaSampleBuffer::ZMediaSampleBuffer(uint8_t storePolicy, bool isWritable)
    : m_store(storePolicy), m_isWritable(isWritable) {}

ZMediaSampleBuffer::~ZMediaSampleBuffer() = default;

ZRef<ZMediaSampleBuffer> ZMediaSampleBuffer::initWithBytes(const void* bytes, uint64_t length, bool isWritable) {
    ZRef<ZMediaSampleBuffer> buffer(new ZMediaSampleBuffer(kZByteVectorPowerOfTwo, isWritable));
    if (buffer->setBytes(bytes, length).failed())
        return nullptr;
    if (!bytes && length > 0)
        memset(buffer->m_store.bytes(), 0, length);
    return buffer;
}

const uint8_t* ZMediaSampleBuffer::bytes() const { return m_store.bytes(); }

uint8_t* ZMediaSampleBuffer::mutableBytes() { return m_store.bytes(); }

uint64_t ZMediaSampleBuffer::length() const { return m_store.length(); }

ZResult ZMediaSampleBuffer::setLength(uint64_t n) {
    if (n > SIZE_MAX)
        return kZErrOverflow;
    return m_store.resize(static_cast<size_t>(n));
}

ZResult ZMediaSampleBuffer::setBytes(const void* bytes, uint64_t n) {
    Z_RETURN_IF_FAILED(setLength(n));
    if (bytes && n > 0)
        memcpy(m_store.bytes(), bytes, n);
    return kZOK;
}

ZResult ZMediaSampleBuffer::appendBytes(const void* bytes, uint64_t n) {
    if (n == 0)
        return kZOK;
    if (n > SIZE_MAX)
        return kZErrOverflow;
    return m_store.appendBytes(bytes, static_cast<size_t>(n));
}

ZResult ZMediaSampleBuffer::appendZeroBytes(uint64_t n) {
    const uint64_t old = m_store.length();
    if (n > SIZE_MAX - old)
        return kZErrOverflow;
    Z_RETURN_IF_FAILED(setLength(old + n));
    if (n > 0)
        memset(m_store.bytes() + old, 0, n);
    return kZOK;
}

ZResult ZMediaSampleBuffer::appendByte(uint8_t byte) { return appendBytes(&byte, 1); }

void* ZMediaSampleBuffer::conformsTo(ZClassName name) {
    return ZConformsToChain<ZMediaSampleBuffer, ZObject>(this, name);
}
