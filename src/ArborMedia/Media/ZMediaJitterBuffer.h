// ZMediaJitterBuffer: samples ordered by timestamp. A sample goes before the
// first queued one with a later timestamp, so equal timestamps keep their
// arrival order; popSample answers the earliest at once (no holding back).
//
// Threads: addSample and popSample are safe from any thread.
#pragma once

#include <deque>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZMediaSample;

class ZMediaJitterBuffer : public ZObject {
    Z_DECLARE_CLASS();

public:
    // delay is kept for the owner; no operation reads it.
    static ZRef<ZMediaJitterBuffer> init(double delay);

    // Always kZOK (null is ignored).
    ZResult addSample(ZMediaSample* sample);
    // The earliest sample, removed, or null.
    ZRef<ZMediaSample> popSample();
    double delay() const { return m_delay; }

    void* conformsTo(ZClassName name) override;

protected:
    explicit ZMediaJitterBuffer(double delay);
    ~ZMediaJitterBuffer() override;

private:
    std::mutex m_lock;                        // guards m_samples
    double m_delay;
    std::deque<ZRef<ZMediaSample>> m_samples;  // by timestamp, then arrival
};
