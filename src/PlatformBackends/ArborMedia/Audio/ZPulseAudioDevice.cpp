#include "PlatformBackends/ArborMedia/Audio/ZPulseAudioDevice.h"

#include <pulse/pulseaudio.h>

#include <cstring>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Media/ZMediaType.h"

Z_DEFINE_CLASS_NAME(ZPulseAudioDevice);

namespace {

constexpr char kTag[] = "ZPulseAudioDevice";
constexpr char kUnknownName[] = "<UNKNOWN>";

}  // namespace

ZPulseAudioDevice::ZPulseAudioDevice() = default;

ZPulseAudioDevice::~ZPulseAudioDevice() = default;

ZRef<ZPulseAudioDevice> ZPulseAudioDevice::createWithEndpoint(const ZPulseAudioEndpoint& endpoint) {
    ZRef<ZPulseAudioDevice> device(new ZPulseAudioDevice());
    device->m_endpoint = endpoint;
    device->m_isKnown = true;
    device->m_uid = ZString::stringWithUTF8String(endpoint.name.c_str());
    device->m_name = ZString::stringWithUTF8String(endpoint.description.empty() ? kUnknownName
                                                                                : endpoint.description.c_str());
    return device;
}

ZRef<ZPulseAudioDevice> ZPulseAudioDevice::createWithUid(const ZString* uid) {
    ZRef<ZPulseAudioDevice> device(new ZPulseAudioDevice());
    device->m_name = ZString::constant(kUnknownName);
    if (!uid)
        return device;
    device->m_uid = ZRef<ZString>(const_cast<ZString*>(uid));
    ZRef<ZPulseAudioConnection> connection;
    if (ZPulseAudioConnection::create("Telvane", connection).failed()) {
        ZLog(kTag, device.get(), kZLogDebug, "FAILED: ZPulseAudioDevice::ZPulseAudioDevice -> pa_context_connect with code 0x%x.",
             static_cast<unsigned>(kZErrFail));
        return device;
    }
    ZPulseAudioEndpoint endpoint;
    const ZResult found = connection->findEndpoint(uid->UTF8String(), endpoint);
    if (found.failed()) {
        ZLog(kTag, device.get(), kZLogDebug, "FAILED: ZPulseAudioDevice::ZPulseAudioDevice -> find endpoint with code 0x%x.",
             static_cast<unsigned>(found.code()));
        return device;
    }
    device->m_endpoint = endpoint;
    device->m_isKnown = true;
    if (!endpoint.description.empty())
        device->m_name = ZString::stringWithUTF8String(endpoint.description.c_str());
    return device;
}

void* ZPulseAudioDevice::conformsTo(ZClassName name) {
    return ZConformsToChain<ZPulseAudioDevice, ZAudioDevice>(this, name);
}

ZRef<ZString> ZPulseAudioDevice::description() const {
    auto* self = const_cast<ZPulseAudioDevice*>(this);
    return ZString::stringWithFormat("ZPulseAudioDevice: name: %s, UID: %s\nhave inputs: %d\nhave outputs: %d\n",
                                     m_name ? m_name->UTF8String() : "(null)", m_uid ? m_uid->UTF8String() : "(null)",
                                     self->hasInputs() ? 1 : 0, self->hasOutputs() ? 1 : 0);
}

ZRef<ZString> ZPulseAudioDevice::name() { return m_name; }

ZRef<ZString> ZPulseAudioDevice::uid() { return m_uid; }

ZResult ZPulseAudioDevice::dataFlow(int32_t* out) {
    if (!out || !m_isKnown)
        return kZErrFail;
    *out = m_endpoint.isSink ? 0 : 1;
    return kZOK;
}

// Sinks are captured through loopback, sources directly: every known
// endpoint has inputs.
bool ZPulseAudioDevice::hasInputs() {
    int32_t flow = 0;
    return dataFlow(&flow).ok();
}

bool ZPulseAudioDevice::hasOutputs() {
    int32_t flow = 1;
    return dataFlow(&flow).ok() && flow == 0;
}

bool ZPulseAudioDevice::isLoopbackSource() { return hasOutputs(); }

const std::string& ZPulseAudioDevice::captureSourceName() const {
    return m_endpoint.isSink ? m_endpoint.monitorSource : m_endpoint.name;
}

ZRef<ZArray> ZPulseAudioDevice::supportedOutputTypesInternalDescription() {
    if (!m_isKnown)
        return ZArray::array();
    pa_sample_spec sampleFormat;
    memset(&sampleFormat, 0, sizeof sampleFormat);
    sampleFormat.format = static_cast<pa_sample_format_t>(m_endpoint.format);
    sampleFormat.rate = m_endpoint.rate;
    sampleFormat.channels = m_endpoint.channels;
    ZRef<ZData> data = ZData::dataWithBytes(&sampleFormat, sizeof sampleFormat);
    return data ? ZArray::arrayWithObject(data.get()) : ZArray::array();
}

ZRef<ZMutableMediaType> ZPulseAudioDevice::mediaTypeForInternalDescription(const ZData* description) {
    if (!description || description->length() != sizeof(pa_sample_spec))
        return nullptr;
    pa_sample_spec sampleFormat;
    memcpy(&sampleFormat, description->bytes(), sizeof sampleFormat);
    int32_t bits = 0;
    switch (sampleFormat.format) {
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_FLOAT32LE:  // the server delivers it as 16-bit integers
            bits = 16;
            break;
        case PA_SAMPLE_S24LE:
            bits = 24;
            break;
        case PA_SAMPLE_S32LE:
            bits = 32;
            break;
        default:
            ZLog(kTag, this, kZLogDebug, "unsupported format tag [%u].", static_cast<unsigned>(sampleFormat.format));
            return nullptr;
    }
    ZRef<ZMutableMediaType> type = ZMutableMediaType::audioType(kZMediaTypePCM);
    if (type->setIntForKey(kZMediaTypeSampleRate, static_cast<int32_t>(sampleFormat.rate)).failed() ||
        type->setIntForKey(kZMediaTypeChannels, sampleFormat.channels).failed() ||
        type->setIntForKey(kZMediaTypeDepthBits, bits).failed())
        return nullptr;
    return type;
}

bool ZPulseAudioDevice::isMediaTypeSupported(const ZMediaType* type) {
    if (!m_isKnown || !type || type->subtype() != kZMediaTypePCM)
        return false;
    const int32_t bits = type->intForKey(kZMediaTypeDepthBits);
    const int32_t channels = type->intForKey(kZMediaTypeChannels);
    const int32_t rate = type->intForKey(kZMediaTypeSampleRate);
    if ((bits != 16 && bits != 24 && bits != 32) || channels < 1 || channels > static_cast<int32_t>(PA_CHANNELS_MAX) || rate <= 0)
        return false;
    pa_sample_spec sampleFormat;
    sampleFormat.format = bits == 16 ? PA_SAMPLE_S16LE : (bits == 24 ? PA_SAMPLE_S24LE : PA_SAMPLE_S32LE);
    sampleFormat.rate = static_cast<uint32_t>(rate);
    sampleFormat.channels = static_cast<uint8_t>(channels);
    return pa_sample_spec_valid(&sampleFormat) != 0;
}

ZRef<ZArray> ZPulseAudioDevice::supportedOutputTypes() {
    ZRef<ZMutableArray> types = ZMutableArray::array();
    ZRef<ZArray> descriptions = supportedOutputTypesInternalDescription();
    for (uint64_t i = 0; i < descriptions->count(); ++i) {
        ZRef<ZMutableMediaType> type =
            mediaTypeForInternalDescription(ZConformsTo<ZData>(descriptions->objectAtIndexUnretained(i)));
        if (!type)
            continue;
        if (!types->containsObject(type.get()) && types->addObject(type.get()).failed())
            return nullptr;
        if (type->intForKey(kZMediaTypeChannels) <= 2)
            continue;
        // A multichannel device offers its stereo form too.
        ZRef<ZObject> copy = type->mutableCopy();
        ZMutableMediaType* stereo = ZConformsTo<ZMutableMediaType>(copy);
        if (!stereo || stereo->setIntForKey(kZMediaTypeChannels, 2).failed())
            continue;
        if (!types->containsObject(stereo) && isMediaTypeSupported(stereo) && types->addObject(stereo).failed())
            return nullptr;
    }
    return types;
}

ZRef<ZArray> ZPulseAudioDevice::internalDescriptionsForType(const ZMediaType* type) {
    ZRef<ZMutableArray> matches = ZMutableArray::array();
    ZRef<ZArray> descriptions = supportedOutputTypesInternalDescription();
    for (uint64_t i = 0; i < descriptions->count(); ++i) {
        ZData* description = ZConformsTo<ZData>(descriptions->objectAtIndexUnretained(i));
        ZRef<ZMutableMediaType> converted = mediaTypeForInternalDescription(description);
        if (converted && type && converted->isEqual(type) && matches->addObject(description).failed())
            return nullptr;
    }
    return matches;
}
