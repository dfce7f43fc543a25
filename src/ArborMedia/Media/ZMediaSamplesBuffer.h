// ZMediaSamplesBuffer: a locked list of samples in arrival order, filled by a
// capture thread and drained by a sending thread.
//
// Threads: every operation is safe from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"

class ZMediaSample;

class ZMediaSamplesBuffer : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZMediaSamplesBuffer> init();

    // Appends the sample (retained); null is ignored.
    void addSample(ZMediaSample* sample);
    // The first sample, removed from the list, or null when empty.
    ZRef<ZMediaSample> popSample();
    void removeAllSamples();
    uint64_t count();
    // The first sample's stored timestamp when its flags have 8 or 16, else
    // (and for an empty list) -1.0.
    double firstTimestamp();
    // Seconds from the first sample's timestamp to the last one's; for PCM the
    // last sample's own playing time is added (0.02 when its type lacks the
    // rate, channels or depth). 0 for an empty list.
    double duration();

    void* conformsTo(ZClassName name) override;

protected:
    ZMediaSamplesBuffer();
    ~ZMediaSamplesBuffer() override;

private:
    std::mutex m_lock;                        // guards m_samples
    std::deque<ZRef<ZMediaSample>> m_samples;
};
