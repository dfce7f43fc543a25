// ZOpusEncoder: 16-bit interleaved PCM in, Opus packets of 20 ms out. PCM is
// gathered until a whole frame is there; each frame becomes one packet whose
// time is that of its first PCM byte. Registered under "ZAudioEncoder".
//
// Accepted sources: PCM of 8000, 12000, 16000, 24000 or 48000 Hz, 1 or 2
// channels, 16 bits. The encoder runs with the Opus library's default bitrate
// and complexity (the setters below change them; nothing in the agent does).
//
// Threads: no lock; one thread at a time (the sound channel's).
#pragma once

#include <cstdint>

#include "ArborFoundation/Data/ZByteVector.h"
#include "ArborMedia/Media/ZMediaTransform.h"

class ZMutableArray;

// The Opus application the encoder is created with (general audio).
inline constexpr int32_t kZOpusApplicationAudio = 2049;

class ZOpusEncoder : public ZMediaTransform {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZOpusEncoder> create();
    void* conformsTo(ZClassName name) override;

    // MMediaDest. setSourceType creates the codec state; writeSample buffers
    // the bytes and encodes every whole frame. kZErrFail for an unsupported
    // type, a write before a source type, or an encoding error (frames
    // encoded before the error stay queued and their PCM is dropped).
    ZResult setSourceType(ZMediaType* type) override;
    ZResult writeSample(ZMediaSample* sample, uint64_t options) override;

    // MMediaSourcePull. readSample hands out the oldest packet, or null.
    ZRef<ZMediaSample> readSample() override;
    ZRef<ZArray> outputTypes() override;
    ZRef<ZMediaType> outputType() override;
    // kZOK for an Opus type, kZErrFail otherwise; nothing is stored.
    ZResult setOutputType(ZMediaType* type) override;

    // Takes effect only while no codec state exists.
    void setApplication(int32_t application);
    // kZOK when the codec took the value; kZErrFail without a codec state or
    // when it refused it.
    ZResult setComplexity(int32_t complexity);
    ZResult setBitrate(int32_t bitsPerSecond);
    // The codec's values as it reads them back; kZErrFail without a state.
    ZResult complexity(int32_t* outComplexity);
    ZResult bitrate(int32_t* outBitsPerSecond);

    // Bytes of PCM waiting for a whole frame.
    size_t pendingByteCount() const { return m_pendingPcm.length(); }

protected:
    ZOpusEncoder();
    ~ZOpusEncoder() override;

    // Encodes one frame of frameSamples() samples per channel into out (at
    // most capacity bytes): the packet length, or a negative codec error.
    virtual int32_t encodeFrame(const int16_t* pcm, uint8_t* out, int32_t capacity);
    int32_t frameSamples() const { return m_frameSamples; }

private:
    struct Native;
    Native* m_native = nullptr;     // the codec state, null before setSourceType
    int32_t m_application = kZOpusApplicationAudio;
    ZRef<ZMediaType> m_outputType;  // null before setSourceType
    int32_t m_sampleRate = 0;
    int32_t m_channels = 0;
    int32_t m_frameBytes = 0;       // bytes of 20 ms of PCM
    int32_t m_frameSamples = 0;     // samples per channel in 20 ms
    ZByteVector m_pendingPcm{kZByteVectorPowerOfTwo | kZByteVectorKeepCapacity};
    ZRef<ZMutableArray> m_packets;  // encoded, oldest first
};
