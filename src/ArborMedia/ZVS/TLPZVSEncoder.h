// TLPZVSEncoder: the video encoder of the tile codec. It cuts each captured
// frame into 8 x 8 tiles, classifies the changed ones (solid, masks or DCT)
// and writes one frame of the stream per input sample; DCT tiles are refined
// a few coefficients per frame, and equal DCT tiles are sent as references
// into a tile cache the receiver mirrors.
//
// Input: video samples of subtype 201 (bytes B, G, R, x) or 203 (R, G, B, x)
// with the size in the type's Width and Height (fixed by the first sample)
// and the row stride in Pitch; the changed areas come as the "rects"
// attachment. A sample marked unchanged ("unchanged" attachment) over the
// buffer coded last is that picture again: its rectangles mark nothing and
// its pixels are not read, and the frame only carries the refinement still
// pending. Output: one sample of subtype 414 per frame, pulled with
// readSample.
//
// Threads: one thread calls every operation. The tiles of a large change
// are classified by that thread and a few helpers (ZVSWorkers), each on its
// own rows, and a large frame's tiles are coded on them in bands of rows
// (ZVSTileWriter); the helpers are joined when the encoder goes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ArborFoundation/Values/ZGeometry.h"
#include "ArborMedia/Media/ZMediaCodecInterfaces.h"
#include "ArborMedia/Media/ZMediaTransform.h"
#include "ArborMedia/ScreenEncoder/MTLPEncoderInterfaces.h"

class ZMediaType;
class ZSampleInfoRects;
class ZVSBitWriter;
class ZVSForwardDCT;
class ZVSOpenCL;
class ZVSTileCache;
class ZVSTileWriter;
class ZVSWorkers;
struct ZVSTileRecord;

// The encoder cannot use OpenCL.
inline constexpr ZResult kTLPZVSErrOpenCL = -10115;

class TLPZVSEncoder : public ZMediaTransform,
                      public MEncoderQualityControl,
                      public MTLPEncoderFrameInfo,
                      public MTLPEncoderQualityMode,
                      public MTLPEncoderOpenCL {
    Z_DECLARE_CLASS();

public:
    static ZRef<TLPZVSEncoder> create();

    void* conformsTo(ZClassName name) override;
    ZRef<ZString> codecName() const override;

    // MMediaDest
    ZResult setSourceType(ZMediaType* type) override;
    ZResult writeSample(ZMediaSample* sample, uint64_t options) override;
    // MMediaSourcePull
    ZRef<ZMediaSample> readSample() override;
    ZRef<ZArray> outputTypes() override;
    ZRef<ZMediaType> outputType() override;
    ZResult setOutputType(ZMediaType* type) override;
    // MEncoderQualityControl
    double quality() override;
    ZResult setQuality(double quality) override;
    // MTLPEncoderFrameInfo
    bool hasPendingTiles() override;
    // MTLPEncoderQualityMode
    void setQualityMode(int32_t mode) override;
    // MTLPEncoderOpenCL: with the wish set at initialisation and a device
    // found, frames of shareable samples are classified on the device. A
    // device is looked for only once the capture source's adapter
    // information was given; without it isOpenCLAvailable answers false.
    int32_t preferredInputSubtype() override;
    bool isOpenCLAvailable() override;
    bool shouldUseOpenCL() override;
    void setShouldUseOpenCL(bool shouldUse) override;
    void setAdapterInfo(MObject* adapterInfo) override;

    // Builds the divisor tables for a quantiser factor (1 to 63; the quality
    // levels choose 1 or 8) and announces it in the next frame header; a
    // forced call rebuilds them when the factor is unchanged. kZErrNotReady
    // before the first frame.
    ZResult setQuantFactor(int32_t factor, bool isForced);

    // For tests: false before the first frame keeps the plain twins of the
    // AVX2 kernels on any processor; both give the same stream.
    void setAllowsVectorCode(bool allows) { m_allowsVectorCode = allows; }

    // State for tests and measurements.
    int32_t quantFactor() const { return m_quantFactor; }
    int32_t passSizeBase() const { return m_passSizeBase; }
    bool isForceRefreshPending() const { return m_isForceRefresh; }
    int32_t columns() const { return m_cols; }
    int32_t rows() const { return m_rows; }
    // The tile's record; its coefficients pointer leads to the encoder's
    // own array.
    const ZVSTileRecord* tile(int32_t column, int32_t row) const;
    const ZVSTileCache* cache() const { return m_cache.get(); }
    bool isOpenCLActive() const;

protected:
    TLPZVSEncoder();
    ~TLPZVSEncoder() override;

public:
    // One sample's pixels as the classifier reads them (its row functions
    // take them too).
    struct Pixels {
        const uint8_t* bytes = nullptr;
        int64_t stride = 0;
        bool isRGBOrder = false;  // bytes red, green, blue, x (else blue first)
    };

private:
    ZResult initWithSize(int32_t width, int32_t height);
    ZResult applyQualityLevel(int32_t level);
    ZResult pixelsOf(ZMediaSample* sample, Pixels& out) const;
    // The sample is marked unchanged and holds the buffer coded last.
    bool isSamePicture(ZMediaSample* sample) const;
    void unlockBuffer(ZMediaSample* sample);
    // Takes the tile ranges of the changed rectangles and the dirty box;
    // the tiles are marked dirty by applyDirtyRanges (the device path), or
    // count as dirty to the classification as it reaches their rows.
    void markDirtyRects(const ZSampleInfoRects* rects);
    void applyDirtyRanges();
    void markAllDirty();
    void markComparable(const ZSampleInfoRects* rects);
    // Classifies the dirty tiles of the dirty box and sets the pending flag
    // of each of its rows; the rows of a large box are shared out among the
    // helper threads.
    void classifyDirtyTiles(const Pixels& current, const Pixels* previous);
    ZResult encodeFrame(ZMediaSample* sample, const ZSampleInfoRects* rects);
    // Classifies the dirty box on the device; -10115 (with OpenCL turned
    // off) when that fails.
    ZResult classifyOnDevice(ZMediaSample* sample);
    void disableOpenCL();

    bool m_isInitialised = false;
    bool m_allowsVectorCode = true;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_cols = 0;
    int32_t m_rows = 0;
    ZRef<ZMediaType> m_outputType;
    std::vector<ZVSTileRecord> m_tiles;
    std::unique_ptr<int16_t[]> m_coefficients;  // 192 per tile, the records point in
    std::unique_ptr<bool[]> m_rowPending;
    std::unique_ptr<ZVSTileCache> m_cache;
    std::unique_ptr<ZVSTileWriter> m_writer;
    std::unique_ptr<ZVSBitWriter> m_bits;  // the frame being written, kept between frames
    std::unique_ptr<ZVSForwardDCT> m_dct;
    // Helper threads for large changes, started with the first one; none
    // on a single processor or when they could not start.
    ZRef<ZVSWorkers> m_workers;
    bool m_hasTriedWorkers = false;
    // The tile ranges (x, y, width, height in tiles) whose comparable flag
    // is set; every other tile's is clear.
    std::vector<ZIntRect> m_comparableRanges;
    // The tile ranges (x, y, width, height in tiles) of this frame's changed
    // rectangles whose tiles are still to be marked dirty.
    std::vector<ZIntRect> m_dirtyRanges;
    // Some record may have its dirty flag set (the initial state, or the
    // device path's marking): the classification reads the flags, not only
    // the ranges.
    bool m_areRecordsMaybeDirty = true;
    // Some DCT tile may still wait for its first pass: set by a
    // classification, cleared once a frame's tiles were all written.
    bool m_mayHaveUnsentFirstPasses = true;
    // Dirty box in tiles, right and bottom exclusive.
    int32_t m_boxLeft = 0, m_boxTop = 0, m_boxRight = 0, m_boxBottom = 0;

    int32_t m_qualityIndex = 5;
    int32_t m_qualityMode = 0;
    int32_t m_currentQualityIndex = -1;
    int32_t m_passSizeBase = 0;
    int32_t m_quantFactor = 0;
    bool m_isQuantFactorChanged = false;
    bool m_isForceRefresh = false;
    int64_t m_frameCounter = 0;
    ZRef<ZMediaSample> m_previousSample;
    ZRef<ZMediaSample> m_pendingOutput;
    bool m_shouldUseOpenCL = true;
    bool m_isOpenCLLoaded = false;           // the runtime was bound at construction
    std::unique_ptr<ZVSOpenCL> m_openCL;     // while initialised for the device
    ZRef<ZObject> m_adapterInfo;
};
