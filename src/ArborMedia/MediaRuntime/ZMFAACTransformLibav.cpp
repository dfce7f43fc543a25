#include "ArborMedia/MediaRuntime/ZMFAACTransformLibav.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <memory>
#include <cstring>

#include "ArborMedia/MediaRuntime/ZMFRuntime.h"
#include "ArborMedia/MediaRuntime/ZMFSample.h"

Z_DEFINE_CLASS_NAME(ZMFAACTransformRecord);
Z_DEFINE_CLASS_NAME(ZMFAACTransformLibav);

namespace {

constexpr ZMFGuid kCategoryAudioEncoder = ZMFOwnGuid(0x0102);
constexpr uint32_t kFrameSamples = 1024;

ZRef<ZMFMediaType> audioType(const ZMFGuid& subtype) {
    ZRef<ZMFMediaType> type = ZMFAttributes::create();
    (void)type->setGUID(kZMFMajorTypeKey, kZMFMajorAudio);  // a store's set cannot fail
    (void)type->setGUID(kZMFSubtypeKey, subtype);
    return type;
}

ZRef<ZMFTransform> makeAAC(const ZMFActivate&, void* context) {
    return ZRef<ZMFTransform>(ZMFAACTransformLibav::create(static_cast<ZMFAACTransformRecord*>(context)).get());
}

}  // namespace

ZRef<ZMFAACTransformRecord> ZMFAACTransformRecord::create(bool isRecording) {
    return ZRef<ZMFAACTransformRecord>(new ZMFAACTransformRecord(isRecording));
}

void* ZMFAACTransformRecord::conformsTo(ZClassName name) {
    return ZConformsToChain<ZMFAACTransformRecord, ZObject>(this, name);
}

std::vector<ZMFAACTransformRecord::Input> ZMFAACTransformRecord::inputs() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_inputs;
}

void ZMFAACTransformRecord::noteInput(const Input& input) {
    if (!m_isRecording)
        return;
    std::lock_guard<std::mutex> hold(m_lock);
    m_inputs.push_back(input);
}

struct ZMFAACTransformLibav::Native {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    ~Native() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

ZRef<ZMFAACTransformRecord> ZMFAACTransformLibav::addTo(ZMFRuntime* runtime, bool isRecording) {
    ZRef<ZMFAACTransformRecord> record = ZMFAACTransformRecord::create(isRecording);
    if (!runtime)
        return record;
    ZRef<ZMFActivate> activate = ZMFActivate::create(&makeAAC, record.get());
    (void)activate->setGUID(kZMFTransformClsidKey, kZMFAACEncoderClsid);  // a fresh store's set cannot fail
    (void)activate->setUINT32(kZMFTransformFlagsKey, kZMFEnumSync);
    runtime->addTransform(kCategoryAudioEncoder, kZMFSubtypePCM, kZMFSubtypeAAC, activate.get(), record.get());
    return record;
}

ZRef<ZMFAACTransformLibav> ZMFAACTransformLibav::create(ZMFAACTransformRecord* record) {
    return ZRef<ZMFAACTransformLibav>(new ZMFAACTransformLibav(record));
}

ZMFAACTransformLibav::ZMFAACTransformLibav(ZMFAACTransformRecord* record)
    : m_record(record ? ZRef<ZMFAACTransformRecord>(record) : ZMFAACTransformRecord::create()) {}

ZMFAACTransformLibav::~ZMFAACTransformLibav() { delete m_native; }

void* ZMFAACTransformLibav::conformsTo(ZClassName name) {
    return ZConformsToChain<ZMFAACTransformLibav, ZMFTransform>(this, name);
}

ZMFStatus ZMFAACTransformLibav::inputAvailableType(uint32_t index, ZRef<ZMFMediaType>& out) {
    if (index > 0)
        return kZMFNoMoreTypes;
    out = audioType(kZMFSubtypePCM);
    return kZMFOK;
}

ZMFStatus ZMFAACTransformLibav::outputAvailableType(uint32_t index, ZRef<ZMFMediaType>& out) {
    if (index > 0)
        return kZMFNoMoreTypes;
    out = audioType(kZMFSubtypeAAC);
    return kZMFOK;
}

ZMFStatus ZMFAACTransformLibav::setInputType(ZMFMediaType* type) {
    uint32_t bits = 0, rate = 0, channels = 0;
    if (!type || ZMFFailed(type->getUINT32(kZMFAudioBitsKey, &bits)) ||
        ZMFFailed(type->getUINT32(kZMFAudioRateKey, &rate)) ||
        ZMFFailed(type->getUINT32(kZMFAudioChannelsKey, &channels)))
        return kZMFInvalidType;
    if (bits != 16 || (rate != 44100 && rate != 48000) || (channels != 1 && channels != 2))
        return kZMFInvalidType;
    (void)type->setUINT32(kZMFAudioBlockAlignKey, channels * 2);  // the caller reads it back
    std::lock_guard<std::mutex> hold(m_lock);
    m_rate = rate;
    m_channels = channels;
    delete m_native;
    m_native = nullptr;
    return kZMFOK;
}

ZMFStatus ZMFAACTransformLibav::setOutputType(ZMFMediaType* type) {
    uint32_t rate = 0, channels = 0, bytesPerSecond = 0;
    if (!type || ZMFFailed(type->getUINT32(kZMFAudioRateKey, &rate)) ||
        ZMFFailed(type->getUINT32(kZMFAudioChannelsKey, &channels)) ||
        ZMFFailed(type->getUINT32(kZMFAudioAvgBytesKey, &bytesPerSecond)))
        return kZMFInvalidType;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_rate == 0)
        return kZMFTypeNotSet;
    if (rate != m_rate || channels != m_channels || bytesPerSecond == 0)
        return kZMFInvalidType;
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (!codec)
        return kZMFFail;
    auto native = std::make_unique<Native>();
    native->context = avcodec_alloc_context3(codec);
    native->frame = av_frame_alloc();
    native->packet = av_packet_alloc();
    if (!native->context || !native->frame || !native->packet)
        return kZMFFail;
    AVCodecContext* c = native->context;
    c->sample_fmt = AV_SAMPLE_FMT_FLTP;
    c->sample_rate = static_cast<int>(rate);
    av_channel_layout_default(&c->ch_layout, static_cast<int>(channels));
    c->bit_rate = int64_t{bytesPerSecond} * 8;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;  // the AudioSpecificConfig as extradata
    if (avcodec_open2(c, codec, nullptr) < 0 || c->frame_size != static_cast<int>(kFrameSamples))
        return kZMFFail;
    native->frame->format = AV_SAMPLE_FMT_FLTP;
    native->frame->nb_samples = static_cast<int>(kFrameSamples);
    native->frame->sample_rate = c->sample_rate;
    if (av_channel_layout_copy(&native->frame->ch_layout, &c->ch_layout) < 0 || av_frame_get_buffer(native->frame, 0) < 0)
        return kZMFFail;
    (void)type->setBlob(kZMFUserDataKey, c->extradata, static_cast<size_t>(c->extradata_size));  // a store's set
    delete m_native;
    m_native = native.release();
    m_pending.clear();
    m_packets.clear();
    m_baseTime = -1;
    m_samplesIn = 0;
    m_samplesOut = 0;
    return kZMFOK;
}

ZMFStatus ZMFAACTransformLibav::outputStreamInfo(ZMFOutputStreamInfo* out) {
    if (!out)
        return kZMFInvalidArgument;
    out->flags = 0;
    out->size = 8192;  // an AAC frame of two channels stays far below
    out->alignment = 0;
    return kZMFOK;
}

ZMFStatus ZMFAACTransformLibav::streamCount(uint32_t* outInputs, uint32_t* outOutputs) {
    if (!outInputs || !outOutputs)
        return kZMFInvalidArgument;
    *outInputs = 1;
    *outOutputs = 1;
    return kZMFOK;
}

ZMFStatus ZMFAACTransformLibav::processInput(ZMFSample* sample) {
    if (!sample)
        return kZMFInvalidArgument;
    ZRef<ZMFMediaBuffer> buffer;
    if (ZMFFailed(sample->bufferByIndex(0, buffer)))
        return kZMFInvalidArgument;
    ZMFAACTransformRecord::Input noted;
    (void)sample->sampleTime(&noted.time);  // a sample without a time counts from 0
    (void)sample->sampleDuration(&noted.duration);
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_native)
        return kZMFTypeNotSet;
    uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (ZMFFailed(buffer->lock(&bytes, nullptr, &length)))
        return kZMFFail;
    noted.bytes = length;
    // Whole blocks only.
    const size_t count = length / 2 / m_channels * m_channels;
    const size_t before = m_pending.size();
    m_pending.resize(before + count);
    memcpy(m_pending.data() + before, bytes, count * 2);
    (void)buffer->unlock();  // the bytes were copied
    m_record->noteInput(noted);
    if (m_baseTime < 0)
        m_baseTime = noted.time;
    return encodeFramesLocked();
}

ZMFStatus ZMFAACTransformLibav::encodeFramesLocked() {
    AVCodecContext* c = m_native->context;
    AVFrame* frame = m_native->frame;
    const size_t frameValues = size_t{kFrameSamples} * m_channels;
    size_t used = 0;
    while (m_pending.size() - used >= frameValues) {
        if (av_frame_make_writable(frame) < 0)
            return kZMFFail;
        const int16_t* in = m_pending.data() + used;
        for (uint32_t ch = 0; ch < m_channels; ++ch) {
            auto* out = reinterpret_cast<float*>(frame->data[ch]);
            for (uint32_t i = 0; i < kFrameSamples; ++i)
                out[i] = static_cast<float>(in[size_t{i} * m_channels + ch]) / 32768.0f;
        }
        frame->pts = m_samplesIn;
        m_samplesIn += kFrameSamples;
        used += frameValues;
        if (avcodec_send_frame(c, frame) < 0)
            return kZMFFail;
        while (avcodec_receive_packet(c, m_native->packet) == 0) {
            Packet packet;
            packet.bytes.assign(m_native->packet->data, m_native->packet->data + m_native->packet->size);
            // Frames in output order from the first input's time: the
            // encoder's priming frame takes the first slot.
            packet.time = m_baseTime + m_samplesOut * 10000000 / m_rate;
            m_samplesOut += kFrameSamples;
            packet.duration = int64_t{kFrameSamples} * 10000000 / m_rate;
            m_packets.push_back(std::move(packet));
            av_packet_unref(m_native->packet);
        }
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(used));
    return kZMFOK;
}

ZMFStatus ZMFAACTransformLibav::processOutput(ZMFOutputBuffer* buffer) {
    if (!buffer)
        return kZMFInvalidArgument;
    std::lock_guard<std::mutex> hold(m_lock);
    buffer->status = 0;
    if (m_packets.empty())
        return kZMFNeedMoreInput;
    ZRef<ZMFMediaBuffer> target;
    if (!buffer->sample || ZMFFailed(buffer->sample->bufferByIndex(0, target)))
        return kZMFInvalidArgument;
    const Packet& packet = m_packets.front();
    uint8_t* bytes = nullptr;
    uint32_t capacity = 0;
    if (ZMFFailed(target->lock(&bytes, &capacity, nullptr)))
        return kZMFFail;
    if (packet.bytes.size() > capacity) {
        (void)target->unlock();  // refused either way
        return kZMFInvalidArgument;
    }
    memcpy(bytes, packet.bytes.data(), packet.bytes.size());
    (void)target->unlock();  // the copy is complete
    (void)target->setCurrentLength(static_cast<uint32_t>(packet.bytes.size()));  // within the capacity
    (void)buffer->sample->setSampleTime(packet.time);  // a sample's setters cannot fail
    (void)buffer->sample->setSampleDuration(packet.duration);
    m_packets.pop_front();
    return kZMFOK;
}
