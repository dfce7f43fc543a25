#include "ArborMedia/Media/ZAudioFilter.h"

#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaType.h"

Z_DEFINE_CLASS_NAME(ZAudioFilter);

ZAudioFilter::ZAudioFilter() = default;

ZAudioFilter::~ZAudioFilter() = default;

bool ZAudioFilter::outputFormat(int32_t channels, int32_t sampleRate, int32_t size, int32_t* outChannels,
                                int32_t* outSize) {
    m_sourceChannels = channels;
    m_sourceSampleRate = sampleRate;
    m_sourceSize = size;
    *outChannels = channels;
    *outSize = size;
    return true;
}

ZRef<ZMediaType> ZAudioFilter::outputTypeForSource(const ZMediaType* source) {
    if (!source || source->majorType() != kZMediaMajorTypeAudio || source->subtype() != kZMediaTypePCM ||
        !source->hasKey(kZMediaTypeChannels) || !source->hasKey(kZMediaTypeSampleRate) ||
        !source->hasKey(kZMediaTypeSize))
        return nullptr;
    const int32_t sampleRate = source->intForKey(kZMediaTypeSampleRate);
    int32_t channels = 0, size = 0;
    if (!outputFormat(source->intForKey(kZMediaTypeChannels), sampleRate, source->intForKey(kZMediaTypeSize),
                      &channels, &size))
        return nullptr;
    // A negative size names no buffer.
    if (size < 0)
        return nullptr;
    ZRef<ZMutableMediaType> type = ZMutableMediaType::audioType(kZMediaTypePCM);
    if (!type || type->setIntForKey(kZMediaTypeSampleRate, sampleRate).failed() ||
        type->setIntForKey(kZMediaTypeChannels, channels).failed() ||
        type->setIntForKey(kZMediaTypeSize, size).failed())
        return nullptr;
    ZRef<ZMutableMediaSample> sample = ZMutableMediaSample::sampleWithBuffer(type.get(), nullptr, 0, -1.0);
    if (!sample || sample->setLength(static_cast<uint64_t>(size)).failed())
        return nullptr;
    m_outputSample = std::move(sample);
    return type;
}

void* ZAudioFilter::conformsTo(ZClassName name) { return ZConformsToChain<ZAudioFilter, ZObject>(this, name); }
