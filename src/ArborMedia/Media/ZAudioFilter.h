// ZAudioFilter: the base of PCM-to-PCM filters. outputTypeForSource checks a
// PCM source, asks the filter for its output format and prepares the output
// sample; subclasses supply the filtering.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZMediaType;
class ZMutableMediaSample;

class ZAudioFilter : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The output format for a source of channels, sampleRate and size bytes
    // per sample; false when the filter cannot take it. The base remembers
    // the source and passes channels and size through.
    virtual bool outputFormat(int32_t channels, int32_t sampleRate, int32_t size, int32_t* outChannels,
                              int32_t* outSize);
    // Filters one block of PCM into the output sample.
    virtual ZResult filter(const uint8_t* bytes, uint64_t length) = 0;

    // For an audio PCM source with channels, rate and size: a new PCM type
    // with the source's rate and the filter's channels and size, and a new
    // empty output sample of that type sized to the output size. Null when
    // the source does not fit or the filter refuses it.
    ZRef<ZMediaType> outputTypeForSource(const ZMediaType* source);
    ZMutableMediaSample* outputSample() const { return m_outputSample.get(); }

    void* conformsTo(ZClassName name) override;

protected:
    ZAudioFilter();
    ~ZAudioFilter() override;

    int32_t m_sourceChannels = 0;
    int32_t m_sourceSampleRate = 0;
    int32_t m_sourceSize = 0;
    ZRef<ZMutableMediaSample> m_outputSample;
};
