#include "ArborMedia/Audio/ZOpusEncoder.h"

#include <opus/opus.h>

#include <cstring>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"

Z_DEFINE_CLASS_NAME(ZOpusEncoder);
// Registered in ZAudioEncoderOrder, which fixes the order of the chain.

namespace {

constexpr char kTag[] = "ZOpusEncoder";

bool isOpusRate(int32_t rate) {
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

}  // namespace

struct ZOpusEncoder::Native {
    OpusEncoder* encoder = nullptr;
};

ZRef<ZOpusEncoder> ZOpusEncoder::create() { return ZRef<ZOpusEncoder>(new ZOpusEncoder()); }

ZOpusEncoder::ZOpusEncoder() : m_packets(ZMutableArray::array()) {}

ZOpusEncoder::~ZOpusEncoder() {
    if (m_native) {
        opus_encoder_destroy(m_native->encoder);
        delete m_native;
    }
}

void* ZOpusEncoder::conformsTo(ZClassName name) {
    if (name == kClassName)
        return this;
    if (name == ZMediaTransform::AudioEncoder::kClassName)
        return static_cast<ZMediaTransform*>(this);
    return ZMediaTransform::conformsTo(name);
}

ZResult ZOpusEncoder::setSourceType(ZMediaType* type) {
    if (!type || type->subtype() != kZMediaTypePCM || !type->hasKey(kZMediaTypeSampleRate) ||
        !type->hasKey(kZMediaTypeChannels) || !type->hasKey(kZMediaTypeDepthBits))
        return kZErrFail;
    const int32_t rate = type->intForKey(kZMediaTypeSampleRate);
    const int32_t channels = type->intForKey(kZMediaTypeChannels);
    if (!isOpusRate(rate) || (channels != 1 && channels != 2) || type->intForKey(kZMediaTypeDepthBits) != 16)
        return kZErrFail;
    int error = OPUS_OK;
    OpusEncoder* encoder = opus_encoder_create(rate, channels, m_application, &error);
    if (error != OPUS_OK || !encoder) {
        if (encoder)
            opus_encoder_destroy(encoder);
        return kZErrFail;
    }
    if (!m_native)
        m_native = new Native();
    else
        opus_encoder_destroy(m_native->encoder);
    m_native->encoder = encoder;
    m_sampleRate = rate;
    m_channels = channels;
    m_frameBytes = rate * channels * 2 / 50;
    m_frameSamples = rate / 50;
    ZRef<ZMutableMediaType> output = ZMutableMediaType::audioType(kZMediaTypeOpus);
    Z_RETURN_IF_FAILED(output->setIntForKey(kZMediaTypeChannels, channels));
    Z_RETURN_IF_FAILED(output->setIntForKey(kZMediaTypeSampleRate, rate));
    m_outputType = output;
    return kZOK;
}

int32_t ZOpusEncoder::encodeFrame(const int16_t* pcm, uint8_t* out, int32_t capacity) {
    return opus_encode(m_native->encoder, pcm, m_frameSamples, out, capacity);
}

ZResult ZOpusEncoder::writeSample(ZMediaSample* sample, uint64_t /*options*/) {
    if (!m_outputType || !sample || !sample->buffer())
        return kZErrFail;
    const double bytesPerSecond = static_cast<double>(m_sampleRate) * m_channels * 2;
    double time = -1.0;
    if (sample->flags() & (kZMediaSampleHasTimestamp | kZMediaSampleTimestampAlt))
        time = sample->storedTimestamp() - static_cast<double>(m_pendingPcm.length()) / bytesPerSecond;
    const ZMediaSampleBuffer* buffer = sample->buffer();
    if (buffer->length() > 0)
        Z_RETURN_IF_FAILED(m_pendingPcm.appendBytes(buffer->bytes(), buffer->length()));

    const size_t frameBytes = static_cast<size_t>(m_frameBytes);
    std::vector<uint8_t> packet(frameBytes);
    std::vector<int16_t> frame(frameBytes / 2);  // aligned copy of one frame's PCM
    size_t readPosition = 0;
    ZResult result = kZOK;
    while (m_pendingPcm.length() - readPosition >= frameBytes) {
        memcpy(frame.data(), m_pendingPcm.bytes() + readPosition, frameBytes);
        const int32_t length = encodeFrame(frame.data(), packet.data(), m_frameBytes);
        if (length < 0) {
            ZLog(kTag, this, kZLogDebug, "opus enc fail %d", length);
            result = kZErrFail;
            break;
        }
        ZRef<ZMediaSample> encoded = ZMediaSample::sampleWithBytes(m_outputType.get(), packet.data(),
                                                                    static_cast<uint64_t>(length),
                                                                    kZMediaSampleHasTimestamp, time, nullptr);
        if (!encoded || m_packets->addObject(encoded.get()).failed()) {
            result = kZErrFail;
            break;
        }
        readPosition += frameBytes;
        time += static_cast<double>(frameBytes) / bytesPerSecond;
    }
    // Drops what was encoded, also after a failure: a frame already queued as
    // a packet must not be encoded and sent a second time.
    if (readPosition > 0) {
        const ZResult dropped = m_pendingPcm.replaceBytesInRange(ZMakeRange(0, readPosition), nullptr, 0);
        if (dropped.failed())
            return dropped;
    }
    return result;
}

ZRef<ZMediaSample> ZOpusEncoder::readSample() {
    if (m_packets->count() == 0)
        return nullptr;
    ZRef<ZMediaSample> first(ZConformsTo<ZMediaSample>(m_packets->objectAtIndexUnretained(0)));
    (void)m_packets->removeObjectAtIndex(0);  // index 0 exists: cannot fail
    return first;
}

ZRef<ZArray> ZOpusEncoder::outputTypes() {
    if (m_outputType)
        return ZArray::arrayWithObject(m_outputType.get());
    ZRef<ZMediaType> opus = ZMediaType::audioTypeWithSubtype(kZMediaTypeOpus);
    return ZArray::arrayWithObject(opus.get());
}

ZRef<ZMediaType> ZOpusEncoder::outputType() { return m_outputType; }

ZResult ZOpusEncoder::setOutputType(ZMediaType* type) {
    return type && type->subtype() == kZMediaTypeOpus ? kZOK : kZErrFail;
}

void ZOpusEncoder::setApplication(int32_t application) {
    if (!m_native)
        m_application = application;
}

ZResult ZOpusEncoder::setComplexity(int32_t complexity) {
    if (!m_native)
        return kZErrFail;
    return opus_encoder_ctl(m_native->encoder, OPUS_SET_COMPLEXITY(complexity)) == OPUS_OK ? kZOK : kZErrFail;
}

ZResult ZOpusEncoder::setBitrate(int32_t bitsPerSecond) {
    if (!m_native)
        return kZErrFail;
    return opus_encoder_ctl(m_native->encoder, OPUS_SET_BITRATE(bitsPerSecond)) == OPUS_OK ? kZOK : kZErrFail;
}

ZResult ZOpusEncoder::complexity(int32_t* outComplexity) {
    opus_int32 value = 0;
    if (!m_native || !outComplexity || opus_encoder_ctl(m_native->encoder, OPUS_GET_COMPLEXITY(&value)) != OPUS_OK)
        return kZErrFail;
    *outComplexity = value;
    return kZOK;
}

ZResult ZOpusEncoder::bitrate(int32_t* outBitsPerSecond) {
    opus_int32 value = 0;
    if (!m_native || !outBitsPerSecond || opus_encoder_ctl(m_native->encoder, OPUS_GET_BITRATE(&value)) != OPUS_OK)
        return kZErrFail;
    *outBitsPerSecond = value;
    return kZOK;
}
