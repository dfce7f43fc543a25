// ZMediaSampleBuffer: the bytes of one media sample in a growable store.
// Plain buffers grow in powers of two and may shrink; pooled ones
// (ZMediaSampleBufferPool) never shrink, so frame memory is reused. GPU kinds
// subclass it with an empty store and answer their own bytes.
//
// Threads: no lock; a buffer is filled by one thread and then only read.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Data/ZByteVector.h"

class ZMediaSampleBuffer : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A new buffer of length bytes, a copy of bytes when given (zero-filled
    // otherwise). isWritable marks buffers made empty to be written. Null when
    // memory is short.
    static ZRef<ZMediaSampleBuffer> initWithBytes(const void* bytes, uint64_t length, bool isWritable);

    virtual const uint8_t* bytes() const;
    // Null for buffers whose bytes may not be written.
    virtual uint8_t* mutableBytes();
    virtual uint64_t length() const;
    uint64_t capacity() const { return m_store.capacity(); }
    bool isWritable() const { return m_isWritable; }

    // Keeps the contents up to the smaller length; kZErrFail (unchanged) when
    // memory is short.
    ZResult setLength(uint64_t n);
    // Sets the length to n, then copies n bytes when given.
    ZResult setBytes(const void* bytes, uint64_t n);
    ZResult appendBytes(const void* bytes, uint64_t n);
    ZResult appendZeroBytes(uint64_t n);
    ZResult appendByte(uint8_t byte);

    void* conformsTo(ZClassName name) override;

protected:
    ZMediaSampleBuffer(uint8_t storePolicy, bool isWritable);
    ~ZMediaSampleBuffer() override;

    ZByteVector m_store;
    bool m_isWritable = false;
};

// The interface of buffers whose bytes must be mapped before use.
class MMediaSampleBufferLocking : public virtual MObject {
public:
    Z_DECLARE_CLASS_NAME();

    // kZOK when the bytes are readable (also when already locked), kZErrFail
    // when mapping failed.
    virtual ZResult lock() = 0;
    virtual void unlock() = 0;
};
