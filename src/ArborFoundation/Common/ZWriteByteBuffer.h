// ZWriteByteBuffer: the output stream protocol messages are built in. The
// first 2048 bytes stay in an inline area of the object; only a longer
// message moves to a ZMutableData on the heap. With the zig-zag varint writer
// of the wire format (ZByteBuffer.h).
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Streams/ZOutputStream.h"

class ZMutableData;

// Buffered mode (create): bytes go to the inline area until it would
// overflow, then once and for good to a ZMutableData written through a
// ZDataOutputStream; writing there fails only when memory is short. Direct
// mode (createWithStream): every byte goes straight to the given stream,
// whose failures are reported. No lock: one owner at a time.
class ZWriteByteBuffer : public ZOutputStream {
    Z_DECLARE_CLASS();

public:
    static constexpr uint64_t kInlineCapacity = 2048;

    // An empty buffer in inline mode.
    static ZRef<ZWriteByteBuffer> create();
    // A buffer in direct mode over the stream (retained); null for no stream.
    static ZRef<ZWriteByteBuffer> createWithStream(ZOutputStream* stream);

    // "ZWriteByteBuffer", then the output stream's answers.
    void* conformsTo(ZClassName name) override;

    // Appends n bytes; null bytes append n zero bytes.
    ZResult write(const void* bytes, uint64_t n) override;
    // The varint of value. In direct mode each byte is one write; the first
    // failure stops the writer and is returned (traced by ZCheckResult).
    ZResult writeVarint(int64_t value);

    // The bytes written so far and their count, in buffered mode. A direct
    // buffer keeps no bytes: null and 0.
    const uint8_t* bytes() const;
    uint64_t length() const;
    // True until the buffer spills to the heap; false in direct mode.
    bool isInline() const { return m_isInline; }

protected:
    ZWriteByteBuffer();
    ~ZWriteByteBuffer() override;

private:
    // Leaves inline mode: the inline bytes move to a new heap data.
    ZResult spill();

    bool m_isInline = true;
    uint64_t m_inlineCount = 0;          // bytes used in m_inline
    ZRef<ZMutableData> m_heapData;       // after a spill; null while inline and in direct mode
    ZRef<ZOutputStream> m_stream;        // receives bytes when not inline
    uint8_t m_inline[kInlineCapacity];   // the first bytes of the message
};
