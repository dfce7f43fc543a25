// ZMFAACTransformLibav: the media runtime's AAC encoder transform, on
// libavcodec's native "aac" encoder. 16-bit PCM in (44.1 or 48 kHz, one or
// two channels), raw AAC frames of 1024 samples out, the AudioSpecificConfig
// as the output type's user data. The block alignment of the input type is
// set when the type is accepted; the bitrate is the output type's average
// bytes per second. Offered by class id only (the platform's in-process
// creation). The durations and times of the input samples go into a
// ZMFAACTransformRecord, so tests can read what the transform received.
//
// Threads: one user at a time (the sound channel's thread).
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "ArborMedia/MediaRuntime/ZMFTransform.h"

class ZMFRuntime;

class ZMFAACTransformRecord : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Not recording, the record keeps nothing (a long run's inputs would
    // pile up).
    static ZRef<ZMFAACTransformRecord> create(bool isRecording = true);
    void* conformsTo(ZClassName name) override;

    struct Input {
        int64_t time = 0;
        int64_t duration = 0;
        uint32_t bytes = 0;
    };
    std::vector<Input> inputs() const;
    void noteInput(const Input& input);

protected:
    explicit ZMFAACTransformRecord(bool isRecording) : m_isRecording(isRecording) {}
    ~ZMFAACTransformRecord() override = default;

private:
    const bool m_isRecording;
    mutable std::mutex m_lock;  // guards m_inputs
    std::vector<Input> m_inputs;
};

class ZMFAACTransformLibav : public ZMFTransform {
    Z_DECLARE_CLASS();

public:
    // Offers the transform in the runtime under its class id; answers the
    // record its transforms fill (which keeps nothing unless recording).
    static ZRef<ZMFAACTransformRecord> addTo(ZMFRuntime* runtime, bool isRecording = true);
    static ZRef<ZMFAACTransformLibav> create(ZMFAACTransformRecord* record);
    void* conformsTo(ZClassName name) override;

    ZMFStatus inputAvailableType(uint32_t index, ZRef<ZMFMediaType>& out) override;
    ZMFStatus outputAvailableType(uint32_t index, ZRef<ZMFMediaType>& out) override;
    ZMFStatus setInputType(ZMFMediaType* type) override;
    ZMFStatus setOutputType(ZMFMediaType* type) override;
    ZMFStatus outputStreamInfo(ZMFOutputStreamInfo* out) override;
    ZMFStatus streamCount(uint32_t* outInputs, uint32_t* outOutputs) override;
    ZMFStatus processInput(ZMFSample* sample) override;
    ZMFStatus processOutput(ZMFOutputBuffer* buffer) override;

protected:
    explicit ZMFAACTransformLibav(ZMFAACTransformRecord* record);
    ~ZMFAACTransformLibav() override;

private:
    struct Native;
    struct Packet {
        std::vector<uint8_t> bytes;
        int64_t time = 0;
        int64_t duration = 0;
    };
    ZMFStatus encodeFramesLocked();

    ZRef<ZMFAACTransformRecord> m_record;
    std::mutex m_lock;  // guards everything below
    Native* m_native = nullptr;  // the opened encoder; null before the output type
    uint32_t m_rate = 0;
    uint32_t m_channels = 0;
    std::vector<int16_t> m_pending;  // interleaved samples not yet encoded
    int64_t m_baseTime = -1;         // the first input's time (100 ns)
    int64_t m_samplesIn = 0;         // samples per channel handed to the encoder
    int64_t m_samplesOut = 0;        // samples per channel of the frames out
    std::deque<Packet> m_packets;
};
