#include "ArborMedia/MediaRuntime/ZMFSample.h"

#include <new>

Z_DEFINE_CLASS_NAME(ZMFMediaBuffer);
Z_DEFINE_CLASS_NAME(ZMFSample);

ZRef<ZMFMediaBuffer> ZMFMediaBuffer::create(uint32_t capacity, uint32_t alignment) {
    // Only one less than a power of two names an alignment.
    if ((alignment & (alignment + 1)) != 0)
        return nullptr;
    ZRef<ZMFMediaBuffer> buffer(new ZMFMediaBuffer());
    buffer->m_storage.reset(new (std::nothrow) uint8_t[static_cast<size_t>(capacity) + alignment + 1]);
    if (!buffer->m_storage)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(buffer->m_storage.get());
    const uintptr_t aligned = (start + alignment) & ~static_cast<uintptr_t>(alignment);
    buffer->m_bytes = buffer->m_storage.get() + (aligned - start);
    buffer->m_capacity = capacity;
    buffer->m_alignment = alignment;
    return buffer;
}

void* ZMFMediaBuffer::conformsTo(ZClassName name) { return ZConformsToChain<ZMFMediaBuffer, ZObject>(this, name); }

ZMFStatus ZMFMediaBuffer::lock(uint8_t** outBytes, uint32_t* outCapacity, uint32_t* outLength) {
    if (!outBytes)
        return kZMFInvalidArgument;
    m_isLocked = true;
    *outBytes = m_bytes;
    if (outCapacity)
        *outCapacity = m_capacity;
    if (outLength)
        *outLength = m_length;
    return kZMFOK;
}

ZMFStatus ZMFMediaBuffer::unlock() {
    if (!m_isLocked)
        return kZMFFail;
    m_isLocked = false;
    return kZMFOK;
}

ZMFStatus ZMFMediaBuffer::currentLength(uint32_t* out) const {
    if (!out)
        return kZMFInvalidArgument;
    *out = m_length;
    return kZMFOK;
}

ZMFStatus ZMFMediaBuffer::setCurrentLength(uint32_t length) {
    if (length > m_capacity)
        return kZMFInvalidArgument;
    m_length = length;
    return kZMFOK;
}

ZRef<ZMFSample> ZMFSample::create() { return ZRef<ZMFSample>(new ZMFSample()); }

void* ZMFSample::conformsTo(ZClassName name) { return ZConformsToChain<ZMFSample, ZMFAttributes>(this, name); }

ZMFStatus ZMFSample::addBuffer(ZMFMediaBuffer* buffer) {
    if (!buffer)
        return kZMFInvalidArgument;
    m_buffers.emplace_back(buffer);
    return kZMFOK;
}

ZMFStatus ZMFSample::bufferByIndex(uint32_t index, ZRef<ZMFMediaBuffer>& out) const {
    if (index >= m_buffers.size())
        return kZMFInvalidArgument;
    out = m_buffers[index];
    return kZMFOK;
}

ZMFStatus ZMFSample::setSampleTime(int64_t time) {
    m_time = time;
    m_hasTime = true;
    return kZMFOK;
}

ZMFStatus ZMFSample::sampleTime(int64_t* out) const {
    if (!m_hasTime)
        return kZMFAttributeNotFound;
    if (out)
        *out = m_time;
    return kZMFOK;
}

ZMFStatus ZMFSample::setSampleDuration(int64_t duration) {
    m_duration = duration;
    m_hasDuration = true;
    return kZMFOK;
}

ZMFStatus ZMFSample::sampleDuration(int64_t* out) const {
    if (!m_hasDuration)
        return kZMFAttributeNotFound;
    if (out)
        *out = m_duration;
    return kZMFOK;
}
