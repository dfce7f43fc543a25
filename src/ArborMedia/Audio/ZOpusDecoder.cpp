#include "ArborMedia/Audio/ZOpusDecoder.h"

#include <opus/opus.h>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"

Z_DEFINE_CLASS_NAME(ZOpusDecoder);
Z_REGISTER_IMPLEMENTATION(ZOpusDecoder, ZMediaTransform::AudioDecoder,
                          []() -> ZRef<ZObject> { return ZOpusDecoder::create(); }, 1);

namespace {

constexpr char kTag[] = "ZOpusDecoder";

}  // namespace

struct ZOpusDecoder::Native {
    OpusDecoder* decoder = nullptr;
};

ZRef<ZOpusDecoder> ZOpusDecoder::create() { return ZRef<ZOpusDecoder>(new ZOpusDecoder()); }

ZOpusDecoder::ZOpusDecoder() : m_pcmBuffer(ZMutableData::data()) {}

ZOpusDecoder::~ZOpusDecoder() {
    if (m_native) {
        opus_decoder_destroy(m_native->decoder);
        delete m_native;
    }
}

void* ZOpusDecoder::conformsTo(ZClassName name) {
    if (name == kClassName)
        return this;
    return ZAudioDecoder::conformsTo(name);
}

ZRef<ZString> ZOpusDecoder::codecName() const { return ZString::constant("opus"); }

ZResult ZOpusDecoder::setSourceType(ZMediaType* type) {
    if (!type || type->subtype() != kZMediaTypeOpus || !type->hasKey(kZMediaTypeSampleRate) ||
        !type->hasKey(kZMediaTypeChannels))
        return kZErrFail;
    const int32_t rate = type->intForKey(kZMediaTypeSampleRate);
    const int32_t channels = type->intForKey(kZMediaTypeChannels);
    const bool isOpusRate = rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
    if (!isOpusRate || (channels != 1 && channels != 2))
        return kZErrFail;
    int error = OPUS_OK;
    OpusDecoder* decoder = opus_decoder_create(rate, channels, &error);
    if (error != OPUS_OK || !decoder) {
        if (decoder)
            opus_decoder_destroy(decoder);
        return kZErrFail;
    }
    // One second of PCM: more than the longest packet (120 ms) decodes to.
    Z_RETURN_IF_FAILED(m_pcmBuffer->setLength(static_cast<uint64_t>(rate) * channels * 2));
    if (!m_native)
        m_native = new Native();
    else
        opus_decoder_destroy(m_native->decoder);
    m_native->decoder = decoder;
    m_sampleRate = rate;
    m_channels = channels;
    ZRef<ZMutableMediaType> output = ZMutableMediaType::audioType(kZMediaTypePCM);
    Z_RETURN_IF_FAILED(output->setIntForKey(kZMediaTypeChannels, channels));
    Z_RETURN_IF_FAILED(output->setIntForKey(kZMediaTypeSampleRate, rate));
    Z_RETURN_IF_FAILED(output->setIntForKey(kZMediaTypeDepthBits, 16));
    m_outputType = output;
    return kZOK;
}

ZResult ZOpusDecoder::writeSample(ZMediaSample* sample, uint64_t /*options*/) {
    if (!m_native || !sample || !sample->buffer())
        return kZErrFail;
    const ZMediaSampleBuffer* buffer = sample->buffer();
    // The codec takes the length as an int: longer input is no Opus packet.
    if (buffer->length() > static_cast<uint64_t>(INT32_MAX)) {
        ZLog(kTag, this, kZLogDebug, "opus decode failed");
        return kZErrFail;
    }
    // At most one second per channel: what the buffer holds.
    const int maxSamples = static_cast<int>(m_pcmBuffer->length() / static_cast<uint64_t>(m_channels) / 2);
    auto* pcm = static_cast<opus_int16*>(m_pcmBuffer->mutableBytes());
    const int decoded = opus_decode(m_native->decoder, buffer->bytes(), static_cast<opus_int32>(buffer->length()),
                                    pcm, maxSamples, /*decode_fec=*/0);
    if (decoded < 1) {
        ZLog(kTag, this, kZLogDebug, "opus decode failed");
        return kZErrFail;
    }
    const uint64_t length = static_cast<uint64_t>(decoded) * static_cast<uint64_t>(m_channels) * 2;
    ZRef<ZMediaSample> output = ZMediaSample::sampleWithBytes(m_outputType.get(), pcm, length,
                                                              kZMediaSampleHasTimestamp, sample->timestamp(), nullptr);
    if (!output)
        return kZErrFail;
    m_pendingOutput = output;
    return kZOK;
}

ZRef<ZMediaSample> ZOpusDecoder::readSample() {
    ZRef<ZMediaSample> output = m_pendingOutput;
    m_pendingOutput = nullptr;
    return output;
}

ZRef<ZArray> ZOpusDecoder::outputTypes() {
    if (m_outputType)
        return ZArray::arrayWithObject(m_outputType.get());
    ZRef<ZMediaType> pcm = ZMediaType::audioTypeWithSubtype(kZMediaTypePCM);
    return ZArray::arrayWithObject(pcm.get());
}

ZRef<ZMediaType> ZOpusDecoder::outputType() { return m_outputType; }

ZResult ZOpusDecoder::setOutputType(ZMediaType* /*type*/) { return kZErrNotImplemented; }
