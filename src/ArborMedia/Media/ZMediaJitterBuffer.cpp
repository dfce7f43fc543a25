#include "ArborMedia/Media/ZMediaJitterBuffer.h"

#include <algorithm>

#include "ArborMedia/Media/ZMediaSample.h"

Z_DEFINE_CLASS_NAME(ZMediaJitterBuffer);

ZMediaJitterBuffer::ZMediaJitterBuffer(double delay) : m_delay(delay) {}

ZMediaJitterBuffer::~ZMediaJitterBuffer() = default;

ZRef<ZMediaJitterBuffer> ZMediaJitterBuffer::init(double delay) {
    return ZRef<ZMediaJitterBuffer>(new ZMediaJitterBuffer(delay));
}

ZResult ZMediaJitterBuffer::addSample(ZMediaSample* sample) {
    if (!sample)
        return kZOK;
    ZRef<ZMediaSample> held(sample);
    const double timestamp = sample->timestamp();
    std::lock_guard<std::mutex> guard(m_lock);
    auto later = std::find_if(m_samples.begin(), m_samples.end(),
                              [timestamp](const ZRef<ZMediaSample>& queued) { return queued->timestamp() > timestamp; });
    m_samples.insert(later, std::move(held));
    return kZOK;
}

ZRef<ZMediaSample> ZMediaJitterBuffer::popSample() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_samples.empty())
        return nullptr;
    ZRef<ZMediaSample> first = std::move(m_samples.front());
    m_samples.pop_front();
    return first;
}

void* ZMediaJitterBuffer::conformsTo(ZClassName name) {
    return ZConformsToChain<ZMediaJitterBuffer, ZObject>(this, name);
}
