// TLPRLEEncoder: a lossless run-length coding of the changed rectangles of a
// 32-bit frame. Each sample gives one output sample: a uint16 rectangle count
// (0: one record for the whole frame follows), then per rectangle x, y,
// width, height as uint16 and packets row by row: a byte 2-127 followed by
// one pixel repeated that often, or a byte 129-255 followed by 256 - byte
// literal pixels. Pixels go out as R, G, B (subtype 415) or B, G, R, 255
// (subtype 412); the fourth source byte never counts.
//
// Rectangles are cut to the frame and to the rows the buffer holds; a record
// carries the cut size.
//
// Threads: one thread calls every operation; no lock.
#pragma once

#include <cstdint>

#include "ArborMedia/Media/ZMediaTransform.h"

class ZMediaSampleBuffer;
class ZMutableMediaSample;

// Output subtypes: pixels as four bytes and as three bytes.
inline constexpr int32_t kTLPRLESubtype4Bytes = 412;
inline constexpr int32_t kTLPRLESubtype3Bytes = 415;

class TLPRLEEncoder : public ZMediaTransform {
    Z_DECLARE_CLASS();

public:
    static ZRef<TLPRLEEncoder> create();

    void* conformsTo(ZClassName name) override;

    // MMediaDest: takes subtype 201 only.
    ZResult setSourceType(ZMediaType* type) override;
    ZResult writeSample(ZMediaSample* sample, uint64_t options) override;
    // MMediaSourcePull
    ZRef<ZMediaSample> readSample() override;
    ZRef<ZArray> outputTypes() override;
    ZRef<ZMediaType> outputType() override;
    ZResult setOutputType(ZMediaType* type) override;

protected:
    TLPRLEEncoder();
    ~TLPRLEEncoder() override;

private:
    ZRef<ZMutableMediaSample> m_pendingOutput;
    ZRef<ZMediaSampleBuffer> m_outputBuffer;
    int32_t m_outputSubtype = kTLPRLESubtype3Bytes;
};
