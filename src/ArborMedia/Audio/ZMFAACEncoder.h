// ZMFAACEncoder: the AAC encoder of the sound channel, on the media
// runtime's AAC encoder transform. 16-bit PCM at 44.1 or 48 kHz with one or
// two channels goes in through writeSample; raw AAC frames (subtype 1103)
// come out through readSample, one taken from the transform per write.
// Registered under "ZAudioEncoder" before Opus, so the sound channel offers
// a viewer's AAC format to it first. Without the media runtime it offers no
// type (so the channel offers no AAC), and setSourceType answers -10130.
//
// Threads: no lock; the sound channel's thread makes every call.
#pragma once

#include <cstdint>

#include "ArborMedia/Media/ZMediaTransform.h"

class ZMFApiLoader;
class ZMFSample;
class ZMFTransform;
class ZMutableArray;
class ZMutableData;
class ZMutableMediaType;

class ZMFAACEncoder : public ZMediaTransform {
    Z_DECLARE_CLASS();

public:
    // Takes the shared loader.
    static ZRef<ZMFAACEncoder> create();
    static ZRef<ZMFAACEncoder> createWithLoader(ZRef<ZMFApiLoader> loader);
    void* conformsTo(ZClassName name) override;

    // MMediaDest. writeSample option 0x20 marks a discontinuity.
    ZResult setSourceType(ZMediaType* type) override;
    ZResult writeSample(ZMediaSample* sample, uint64_t options) override;

    // MMediaSourcePull. outputTypes before setSourceType: one AAC type
    // without attributes when the runtime makes the transform (it is made
    // then), else none. setOutputType accepts subtype 1103 and stores
    // nothing.
    ZRef<ZMediaSample> readSample() override;
    ZRef<ZArray> outputTypes() override;
    ZRef<ZMediaType> outputType() override;
    ZResult setOutputType(ZMediaType* type) override;

protected:
    explicit ZMFAACEncoder(ZRef<ZMFApiLoader> loader);
    ~ZMFAACEncoder() override;

private:
    ZResult createEncoder();
    ZResult setEncoderInputType();
    ZResult setEncoderOutputType();
    ZResult checkStreamCapabilities();
    ZResult processInputSample(ZMediaSample* sample, uint64_t flags);
    ZResult receiveOutputSamples();

    ZRef<ZMutableData> m_pendingPcm;  // PCM not yet given to the transform
    ZRef<ZMutableMediaType> m_outputType;
    ZRef<ZMutableArray> m_samples;    // encoded, oldest first
    int32_t m_channels = 0;
    int32_t m_sampleRate = 0;
    int32_t m_bitsPerSample = 0;
    bool m_isStarted = false;
    ZRef<ZMFApiLoader> m_loader;
    ZRef<ZMFTransform> m_transform;
    ZRef<ZMFSample> m_outputSample;   // made on first use, reused
    uint32_t m_blockAlign = 0;
    uint32_t m_avgBytesPerSecond = 0;
};
