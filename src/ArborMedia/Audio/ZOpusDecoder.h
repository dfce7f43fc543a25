// ZOpusDecoder: Opus packets in, 16-bit interleaved PCM out, one output
// sample per packet carrying the packet's time. Registered under
// "ZAudioDecoder"; the packets may come from outside, so every one is
// checked by the codec before anything is kept.
//
// Threads: no lock; one thread at a time.
#pragma once

#include <cstdint>

#include "ArborMedia/Audio/ZAudioDecoder.h"

class ZMutableData;

class ZOpusDecoder : public ZAudioDecoder {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZOpusDecoder> create();
    void* conformsTo(ZClassName name) override;
    // "opus".
    ZRef<ZString> codecName() const override;

    // MMediaDest. setSourceType takes Opus of 8000, 12000, 16000, 24000 or
    // 48000 Hz with 1 or 2 channels; writeSample decodes one packet (kZErrFail
    // for a packet the codec refuses; the earlier output is kept then).
    ZResult setSourceType(ZMediaType* type) override;
    ZResult writeSample(ZMediaSample* sample, uint64_t options) override;

    // MMediaSourcePull. readSample hands out the last decoded sample once.
    ZRef<ZMediaSample> readSample() override;
    ZRef<ZArray> outputTypes() override;
    ZRef<ZMediaType> outputType() override;
    // kZErrNotImplemented: the output follows the source.
    ZResult setOutputType(ZMediaType* type) override;

protected:
    ZOpusDecoder();
    ~ZOpusDecoder() override;

private:
    struct Native;
    Native* m_native = nullptr;        // the codec state, null before setSourceType
    int32_t m_sampleRate = 0;
    int32_t m_channels = 0;
    ZRef<ZMediaSample> m_pendingOutput;  // decoded, not read yet
    ZRef<ZMediaType> m_outputType;       // null before setSourceType
    ZRef<ZMutableData> m_pcmBuffer;      // one second of PCM, reused per packet
};
