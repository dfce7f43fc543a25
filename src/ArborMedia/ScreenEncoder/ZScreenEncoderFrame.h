// ZScreenEncoderFrame: the pixels of one captured frame as the run-length and
// progressive encoders read them. It knows the frame's size from the sample's
// type and how many rows the buffer really holds, so that no read goes past
// the buffer whatever the sample claims; change rectangles are cut to the
// frame before anything reads or marks through them.
//
// A buffer that must be mapped is locked for the life of the object.
//
// Threads: one thread; the sample must outlive the object.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Values/ZGeometry.h"

class ZMediaSample;
class ZMediaSampleBuffer;

class ZScreenEncoderFrame {
public:
    // The frame of the sample, whose pixels take bytesPerPixel bytes; a
    // missing Pitch means rows packed without padding. A sample without a
    // type, a negative size, a pitch smaller than a row or a buffer that
    // cannot be mapped leaves no readable row.
    ZScreenEncoderFrame(ZMediaSample* sample, int32_t bytesPerPixel);
    ~ZScreenEncoderFrame();
    ZScreenEncoderFrame(const ZScreenEncoderFrame&) = delete;
    ZScreenEncoderFrame& operator=(const ZScreenEncoderFrame&) = delete;

    // The size the sample's type gives (0 for negative values).
    int64_t width() const { return m_width; }
    int64_t height() const { return m_height; }
    // Rows 0 to readableRows() - 1 lie wholly inside the buffer.
    int64_t readableRows() const { return m_readableRows; }
    // The first byte of a readable row, else null.
    const uint8_t* row(int64_t y) const {
        return y >= 0 && y < m_readableRows ? m_bytes + y * m_pitch : nullptr;
    }

    // The part of rect inside width x height; an empty part has width or
    // height 0 (and its origin clamped into the frame).
    static ZIntRect clip(const ZIntRect& rect, int64_t width, int64_t height);

private:
    int64_t m_width = 0;
    int64_t m_height = 0;
    int64_t m_readableRows = 0;
    int64_t m_pitch = 0;
    const uint8_t* m_bytes = nullptr;
    ZRef<ZMediaSampleBuffer> m_lockedBuffer;
};
