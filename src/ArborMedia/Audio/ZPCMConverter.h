// ZPCMConverter: turns interleaved signed little-endian PCM of 16 or 32 bits
// into stereo PCM of another rate (44100, 48000, 96000 Hz) and width (16, 32
// bits): channels beyond the first two are dropped, the rate changes by
// L/M through two-point interpolation up by L and (Kaiser-filtered, when
// the rate falls) decimation by M, and the width changes last.
//
// The rate change carries upsampled frames from one sample to the next, so
// one converter serves one continuous stream; output times are shifted back
// by the sound held inside it. Input without a whole frame yields nothing.
//
// Threads: no lock; one thread at a time (the sound channel's).
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZArray;
class ZMediaSample;
class ZMediaSampleBufferPool;
class ZMediaType;
class ZMutableMediaSample;

// Low-pass filter designs (setFilter). The converter itself uses only
// Kaiser and none.
enum ZPCMFilterType : int32_t {
    kZPCMFilterNone = 0,
    kZPCMFilterRectangular = 1,
    kZPCMFilterTriangular = 2,
    kZPCMFilterHann = 3,
    kZPCMFilterHamming = 4,
    kZPCMFilterBlackman = 5,
    kZPCMFilterKaiser = 6,
};

class ZPCMConverter : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZPCMConverter> create();
    void* conformsTo(ZClassName name) override;

    // PCM with Channels (at least 2), SampleRate and DepthBits (16 or 32);
    // kZErrFail otherwise (logged).
    ZResult setSourceType(ZMediaType* type);
    // The stereo formats this converter makes of the source, in order of
    // preference, or null before a source type.
    ZRef<ZArray> destinationTypes();
    // One of destinationTypes; kZErrFail, with nothing changed, otherwise.
    ZResult setDestinationType(ZMediaType* type);
    // The converted sample (the input itself when nothing is to change), or
    // null for input without a whole frame, a missing configuration or short
    // memory.
    ZRef<ZMediaSample> convertSample(ZMediaSample* sample);
    // Forgets the frames carried between samples.
    void resetRateState();

    // The rates a source rate converts to (empty for others, logged).
    ZRef<ZArray> convertibleRates(int64_t rate);
    // The up and down factors between two rates (1 and 1 for other pairs).
    static int64_t upFactor(int64_t sourceRate, int64_t destinationRate);
    static int64_t downFactor(int64_t sourceRate, int64_t destinationRate);
    // The modified Bessel function of order 0, as a 20-term series.
    static double besselI0(double x);
    // Kaiser low-pass taps for a rate and a cutoff rate (40 dB, 800 Hz wide).
    static std::vector<double> designKaiserFilter(int64_t rate, int64_t cutoffRate);

    // Designs the taps of a filter type for the source rate and the cutoff
    // min(destination, source); type 0 empties the filter.
    void setFilter(int32_t type);
    const std::vector<double>& filterTaps() const { return m_taps; }
    double filterTapSum() const { return m_tapSum; }
    int64_t upFactor() const { return m_upFactor; }
    int64_t downFactor() const { return m_downFactor; }
    // Seconds of sound held back inside the rate change so far.
    double timestampOffset() const { return m_timestampOffset; }

protected:
    ZPCMConverter();
    ~ZPCMConverter() override;

private:
    // A new output sample of the destination type over a pooled buffer of
    // length bytes, or null.
    ZRef<ZMutableMediaSample> newOutputSample(uint64_t length, ZMediaSample* input, double timestamp);
    ZRef<ZMediaSample> convertChannelsStep(ZMediaSample* input);
    ZRef<ZMediaSample> resampleStep(ZMediaSample* input);
    ZRef<ZMediaSample> convertDepthStep(ZMediaSample* input);
    void designWindowedFilter(int64_t rate, int64_t cutoffRate);
    double windowFunction(int32_t type, double i, double width);
    // Reads the frames (2 channels of sourceDepth bits) of one buffer as
    // integers.
    void readFrames(const uint8_t* bytes, uint64_t frames, std::vector<int32_t>& out) const;

    ZRef<ZMediaSampleBufferPool> m_bufferPool;
    ZRef<ZMediaType> m_sourceType;
    ZRef<ZMediaType> m_destinationType;
    int64_t m_sourceRate = 0;
    int64_t m_sourceChannels = 0;
    int64_t m_sourceDepth = 0;
    int64_t m_destinationDepth = 0;
    int64_t m_destinationRate = 0;
    int64_t m_destinationChannels = 0;
    double m_timestampOffset = 0.0;
    std::vector<double> m_interpolationWeights;  // pairs {1 - j/L, j/L} for j = 1 .. L - 1
    int64_t m_upFactor = 1;
    int64_t m_downFactor = 1;
    int32_t m_filterType = kZPCMFilterNone;
    std::vector<double> m_taps;
    double m_tapSum = 0.0;
    // Upsampled frames decimation has not used yet (interleaved stereo).
    std::vector<int32_t> m_tail;
    // The tail's one frame serves only to interpolate towards the next input.
    bool m_isTailConsumed = false;
    std::vector<int32_t> m_inputFrames;  // scratch: the input as integers
    bool m_convertChannels = false;
    bool m_convertRate = false;
};
