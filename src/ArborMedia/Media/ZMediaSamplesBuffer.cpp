#include "ArborMedia/Media/ZMediaSamplesBuffer.h"

#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"

Z_DEFINE_CLASS_NAME(ZMediaSamplesBuffer);

ZMediaSamplesBuffer::ZMediaSamplesBuffer() = default;

ZMediaSamplesBuffer::~ZMediaSamplesBuffer() = default;

ZRef<ZMediaSamplesBuffer> ZMediaSamplesBuffer::init() { return ZRef<ZMediaSamplesBuffer>(new ZMediaSamplesBuffer()); }

void ZMediaSamplesBuffer::addSample(ZMediaSample* sample) {
    if (!sample)
        return;
    ZRef<ZMediaSample> held(sample);
    std::lock_guard<std::mutex> guard(m_lock);
    m_samples.push_back(std::move(held));
}

ZRef<ZMediaSample> ZMediaSamplesBuffer::popSample() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_samples.empty())
        return nullptr;
    ZRef<ZMediaSample> first = std::move(m_samples.front());
    m_samples.pop_front();
    return first;
}

void ZMediaSamplesBuffer::removeAllSamples() {
    std::deque<ZRef<ZMediaSample>> removed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        removed.swap(m_samples);
    }
    // The samples are released here, outside the lock.
}

uint64_t ZMediaSamplesBuffer::count() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_samples.size();
}

double ZMediaSamplesBuffer::firstTimestamp() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_samples.empty())
        return -1.0;
    const ZMediaSample* first = m_samples.front().get();
    return (first->flags() & (kZMediaSampleHasTimestamp | kZMediaSampleTimestampAlt)) ? first->storedTimestamp()
                                                                                      : -1.0;
}

double ZMediaSamplesBuffer::duration() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_samples.empty())
        return 0.0;
    const ZMediaSample* last = m_samples.back().get();
    const double span = last->timestamp() - m_samples.front()->timestamp();
    const ZMediaType* type = last->type();
    if (!type || type->majorType() != kZMediaMajorTypeAudio || type->subtype() != kZMediaTypePCM)
        return span;
    const int64_t rate = type->intForKey(kZMediaTypeSampleRate);
    const int64_t channels = type->intForKey(kZMediaTypeChannels);
    const int64_t depth = type->intForKey(kZMediaTypeDepthBits);
    const int64_t bytesPerSecond = channels * (depth / 8) * rate;
    if (!last->buffer() || rate == 0 || channels == 0 || depth == 0 || bytesPerSecond == 0)
        return span + 0.02;
    return span + static_cast<double>(last->buffer()->length()) / static_cast<double>(bytesPerSecond);
}

void* ZMediaSamplesBuffer::conformsTo(ZClassName name) {
    return ZConformsToChain<ZMediaSamplesBuffer, ZObject>(this, name);
}
