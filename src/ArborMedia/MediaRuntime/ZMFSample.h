// ZMFSample: one unit of media data in the media runtime: buffers, a time
// and a duration in 100-ns units, and attributes. ZMFMediaBuffer is its
// memory: a fixed capacity and a current length, locked for access.
//
// A buffer or sample is used by one thread at a time (its owner).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ArborMedia/MediaRuntime/ZMFAttributes.h"

class ZMFMediaBuffer : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A buffer of capacity bytes whose start is a multiple of alignment + 1
    // bytes (alignment is one less than a power of two; 0 for none).
    static ZRef<ZMFMediaBuffer> create(uint32_t capacity, uint32_t alignment = 0);
    void* conformsTo(ZClassName name) override;

    // The bytes, the capacity and the current length.
    ZMFStatus lock(uint8_t** outBytes, uint32_t* outCapacity, uint32_t* outLength);
    ZMFStatus unlock();
    ZMFStatus currentLength(uint32_t* out) const;
    // kZMFInvalidArgument beyond the capacity.
    ZMFStatus setCurrentLength(uint32_t length);
    uint32_t alignment() const { return m_alignment; }

protected:
    ZMFMediaBuffer() = default;
    ~ZMFMediaBuffer() override = default;

private:
    // Capacity plus room to align the start, not cleared: a writer fills what
    // the current length covers (a frame's worth of zeroes written first
    // would cost as much as the frame's own copy).
    std::unique_ptr<uint8_t[]> m_storage;
    uint8_t* m_bytes = nullptr;  // the aligned start inside m_storage
    uint32_t m_capacity = 0;
    uint32_t m_length = 0;
    uint32_t m_alignment = 0;
    bool m_isLocked = false;
};

class ZMFSample : public ZMFAttributes {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZMFSample> create();
    void* conformsTo(ZClassName name) override;

    ZMFStatus addBuffer(ZMFMediaBuffer* buffer);
    // kZMFInvalidArgument past the last buffer.
    ZMFStatus bufferByIndex(uint32_t index, ZRef<ZMFMediaBuffer>& out) const;
    uint32_t bufferCount() const { return static_cast<uint32_t>(m_buffers.size()); }
    ZMFStatus setSampleTime(int64_t time);
    // kZMFAttributeNotFound when no time was set.
    ZMFStatus sampleTime(int64_t* out) const;
    ZMFStatus setSampleDuration(int64_t duration);
    ZMFStatus sampleDuration(int64_t* out) const;

protected:
    ZMFSample() = default;
    ~ZMFSample() override = default;

private:
    std::vector<ZRef<ZMFMediaBuffer>> m_buffers;
    int64_t m_time = 0;
    int64_t m_duration = 0;
    bool m_hasTime = false;
    bool m_hasDuration = false;
};
