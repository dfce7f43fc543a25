// ProgressiveEncoder: a lossless screen codec that sends changed 8 x 8 blocks
// in two layers under a byte budget per frame: first as RGB565 (the base
// layer), then, while budget remains, the low bits RGB565 drops (the
// refinement layer), which together give back the 24-bit colour. Work left
// over is continued by later samples, with or without new changes.
//
// Output sample data: records up to the end of the data, each x, y, width,
// height (uint16 LE), layer (3 base, 7 refinement), payload length (uint32
// LE) and payload. The payloads of all records of one encoder, in order, form
// one zlib stream, each payload ending on a sync flush; inflated, a base
// payload holds one uint16 LE per pixel, a refinement payload one byte per
// pixel ((b2 & 7) << 5 | (b1 & 3) << 3 | (b0 & 7)).
//
// Input: subtype 201 (bytes B, G, R, x) or 101 (RGB565 LE, already exact:
// no refinement layer); size from the type's Width and Height, row stride
// from Pitch, changes from the "rects" attachment, cut to the frame. Pixels
// the buffer does not hold are coded as 0.
//
// Threads: one thread calls every operation; no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborMedia/Media/ZMediaCodecInterfaces.h"
#include "ArborMedia/Media/ZMediaTransform.h"
#include "ArborMedia/ScreenEncoder/MTLPEncoderInterfaces.h"

class ZDataOutputStream;
class ZGZipStream;
class ZMediaSampleBuffer;
class ZMutableData;
class ZMutableMediaSample;
class ZSampleInfoRects;
class ZScreenEncoderFrame;

class ProgressiveEncoder : public ZMediaTransform, public MEncoderRateControl, public MTLPEncoderFrameInfo {
    Z_DECLARE_CLASS();

public:
    // Block states.
    enum : uint8_t { kBlockClean = 0, kBlockNeedsBase = 1, kBlockNeedsRefinement = 2 };
    // Record layers.
    enum : uint8_t { kLayerBase = 3, kLayerRefinement = 7 };

    static ZRef<ProgressiveEncoder> create();

    void* conformsTo(ZClassName name) override;

    // MMediaDest: takes subtypes 201 and 101.
    ZResult setSourceType(ZMediaType* type) override;
    ZResult writeSample(ZMediaSample* sample, uint64_t options) override;
    // MMediaSourcePull
    ZRef<ZMediaSample> readSample() override;
    ZRef<ZArray> outputTypes() override;
    ZRef<ZMediaType> outputType() override;
    ZResult setOutputType(ZMediaType* type) override;
    // The pending output as readSample hands it over, and whether a pass of
    // the last sample swept round to block (0, 0).
    virtual ZRef<ZMediaSample> readSampleWithSweepFlag(bool* outSweep);

    // MEncoderRateControl: bytes per second; a frame's budget is a 60th.
    int64_t bitrate() override;
    ZResult setBitrate(int64_t bytesPerSecond) override;
    // MTLPEncoderFrameInfo
    bool hasPendingTiles() override;

    // State for tests: the grid's size and a block's state (clean outside).
    int64_t columns() const { return m_columns; }
    int64_t rows() const { return m_rows; }
    uint8_t blockState(int64_t column, int64_t row) const;

protected:
    ProgressiveEncoder();
    ~ProgressiveEncoder() override;

private:
    struct Cursor {
        int64_t column = 0;
        int64_t row = 0;
    };

    void resize(int64_t width, int64_t height);
    void markRects(const ZSampleInfoRects& rects);
    void encodeFrame(const ZScreenEncoderFrame& frame, double timestamp, int64_t budget);
    void runPass(const ZScreenEncoderFrame& frame, uint8_t state, Cursor& cursor, double timestamp, int64_t budget);
    // Writes one record for run blocks from the cursor; false when memory
    // ran short and the pass must stop.
    bool writeRecord(const ZScreenEncoderFrame& frame, uint8_t state, const Cursor& cursor, int64_t run);
    void convertBase(const ZScreenEncoderFrame& frame, int64_t x, int64_t y, int64_t width, int64_t height);
    void convertRefinement(const ZScreenEncoderFrame& frame, int64_t x, int64_t y, int64_t width, int64_t height);
    // Puts the scratch bytes through the zlib stream into the payload data.
    void compressScratch();
    void advance(Cursor& cursor, int64_t blocks) const;
    uint64_t pendingLength() const;

    int32_t m_inputSubtype = 201;
    ZRef<ZMediaSampleBuffer> m_outputBuffer;
    bool m_isSweep = false;
    ZRef<ZMutableMediaSample> m_pendingOutput;
    ZRef<ZMediaType> m_outputType;
    std::vector<uint8_t> m_grid;
    int64_t m_columns = 0;
    int64_t m_rows = 0;
    int64_t m_width = 0;
    int64_t m_height = 0;
    Cursor m_baseCursor;
    Cursor m_refinementCursor;
    int64_t m_rate = 0;
    std::vector<uint8_t> m_scratch;
    ZRef<ZMutableData> m_payload;
    ZRef<ZDataOutputStream> m_payloadStream;
    ZRef<ZGZipStream> m_compressor;
    bool m_isTwoPass = true;
};
