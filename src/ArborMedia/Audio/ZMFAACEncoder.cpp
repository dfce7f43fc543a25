#include "ArborMedia/Audio/ZMFAACEncoder.h"

#include <cstring>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborMedia/Media/ZMFApiLoader.h"
#include "ArborMedia/Media/ZMFHelpers.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/MediaRuntime/ZMFSample.h"
#include "ArborMedia/MediaRuntime/ZMFTransform.h"

Z_DEFINE_CLASS_NAME(ZMFAACEncoder);
// Registered in ZAudioEncoderOrder, which fixes the order of the chain.

namespace {

constexpr char kTag[] = "MFAACEncoder";
constexpr int32_t kAAC = 1103;
constexpr uint32_t kAvgBytesPerSecond = 20000;  // 160 kbit/s
constexpr uint64_t kDiscontinuityOption = 0x20;
constexpr int32_t kMFErrMissing = -10130;

unsigned hex(ZMFStatus status) { return static_cast<unsigned>(status); }

// Sets the sample format both types of the transform carry; on failure
// answers the failing key's name and its status in outStatus, else null.
const char* setAudioFormat(ZMFMediaType* type, int32_t rate, int32_t channels, ZMFStatus* outStatus) {
    if (ZMFFailed(*outStatus = type->setUINT32(kZMFAudioBitsKey, 16)))
        return "MF_MT_AUDIO_BITS_PER_SAMPLE";
    if (ZMFFailed(*outStatus = type->setUINT32(kZMFAudioRateKey, static_cast<uint32_t>(rate))))
        return "MF_MT_AUDIO_SAMPLES_PER_SECOND";
    if (ZMFFailed(*outStatus = type->setUINT32(kZMFAudioChannelsKey, static_cast<uint32_t>(channels))))
        return "MF_MT_AUDIO_NUM_CHANNELS";
    return nullptr;
}

}  // namespace

ZRef<ZMFAACEncoder> ZMFAACEncoder::create() { return createWithLoader(ZMFApiLoader::sharedLoader()); }

ZRef<ZMFAACEncoder> ZMFAACEncoder::createWithLoader(ZRef<ZMFApiLoader> loader) {
    return ZRef<ZMFAACEncoder>(new ZMFAACEncoder(std::move(loader)));
}

ZMFAACEncoder::ZMFAACEncoder(ZRef<ZMFApiLoader> loader)
    : m_pendingPcm(ZMutableData::data()), m_samples(ZMutableArray::array()), m_loader(std::move(loader)) {
    ZLog(kTag, this, kZLogDebug, "ctor {%p}.", static_cast<void*>(this));
    if (m_loader && m_loader->isLoaded()) {
        const ZMFStatus status = m_loader->MFStartup(0x20070, 1);
        if (ZMFFailed(status))
            ZLog(kTag, this, kZLogWarn, "FAILED: ZMFAACEncoder::ZMFAACEncoder -> MFStartup with code 0x%x.", hex(status));
        else
            m_isStarted = true;
    } else {
        ZLog(kTag, this, kZLogWarn, "failed to load Media Foundation.");
    }
}

ZMFAACEncoder::~ZMFAACEncoder() {
    ZLog(kTag, this, kZLogDebug, "dtor {%p}.", static_cast<void*>(this));
    m_outputSample.reset();
    m_transform.reset();
    if (m_isStarted) {
        const ZMFStatus status = m_loader->MFShutdown();
        if (ZMFFailed(status))
            ZLog(kTag, this, kZLogWarn, "FAILED: ZMFAACEncoder::~ZMFAACEncoder -> MFShutdown with code 0x%x.", hex(status));
    }
}

void* ZMFAACEncoder::conformsTo(ZClassName name) {
    if (name == ZMediaTransform::AudioEncoder::kClassName)
        return static_cast<ZMediaTransform*>(this);
    return ZConformsToChain<ZMFAACEncoder, ZMediaTransform>(this, name);
}

// MARK: Types

ZResult ZMFAACEncoder::setSourceType(ZMediaType* type) {
    if (!type || type->subtype() != kZMediaTypePCM || !type->hasKey(kZMediaTypeSampleRate) ||
        !type->hasKey(kZMediaTypeChannels) || !type->hasKey(kZMediaTypeDepthBits))
        return kZErrFail;
    m_sampleRate = type->intForKey(kZMediaTypeSampleRate);
    m_channels = type->intForKey(kZMediaTypeChannels);
    m_bitsPerSample = type->intForKey(kZMediaTypeDepthBits);
    if ((m_sampleRate != 44100 && m_sampleRate != 48000) || (m_channels != 1 && m_channels != 2) ||
        m_bitsPerSample != 16)
        return kZErrFail;
    Z_RETURN_IF_FAILED(createEncoder());
    Z_RETURN_IF_FAILED(setEncoderInputType());
    Z_RETURN_IF_FAILED(setEncoderOutputType());
    Z_RETURN_IF_FAILED(checkStreamCapabilities());
    ZRef<ZMutableMediaType> output = ZMutableMediaType::audioType(kAAC);
    Z_RETURN_IF_FAILED(output->setIntForKey(kZMediaTypeChannels, m_channels));
    Z_RETURN_IF_FAILED(output->setIntForKey(kZMediaTypeSampleRate, m_sampleRate));
    Z_RETURN_IF_FAILED(output->setIntForKey(kZMediaTypeBlockAlign, static_cast<int32_t>(m_blockAlign)));
    Z_RETURN_IF_FAILED(output->setIntForKey(kZMediaTypeAvgBytesPerSec, static_cast<int32_t>(kAvgBytesPerSecond)));
    m_outputType = output;
    return kZOK;
}

ZResult ZMFAACEncoder::createEncoder() {
    if (!m_isStarted) {
        ZLog(kTag, this, kZLogDebug, "No MediaFoundation");
        return kMFErrMissing;
    }
    if (m_transform)
        return kZOK;
    ZRef<ZMFTransform> transform;
    const ZMFStatus status = m_loader->createInstance(kZMFAACEncoderClsid, transform);
    if (ZMFFailed(status) || !transform) {
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFAACEncoder::createEncoder -> CoCreateInstance(TL_AACMFTEncoder) with code 0x%x.",
             hex(status));
        return kZErrFail;
    }
    m_transform = transform;
    return kZOK;
}

ZResult ZMFAACEncoder::setEncoderInputType() {
    ZRef<ZMFMediaType> type = ZMFHelpers::findInputType(m_transform.get(), kZMFMajorAudio, kZMFSubtypePCM);
    if (!type) {
        ZLog(kTag, this, kZLogWarn, "fail to obtain encoder input type.");
        return kZErrFail;
    }
    auto failed = [&](const char* call, ZMFStatus status) -> ZResult {
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFAACEncoder::setEncoderInputType -> %s with code 0x%x.", call, hex(status));
        return kZErrFail;
    };
    ZMFStatus status = kZMFOK;
    if (const char* key = setAudioFormat(type.get(), m_sampleRate, m_channels, &status))
        return failed(key, status);
    if (ZMFFailed(status = type->setUINT32(kZMFAllSamplesIndependentKey, 1)))
        return failed("MF_MT_ALL_SAMPLES_INDEPENDENT", status);
    if (ZMFFailed(status = type->setUINT32(kZMFFixedSizeSamplesKey, 1)))
        return failed("MF_MT_FIXED_SIZE_SAMPLES", status);
    if (ZMFFailed(status = m_transform->setInputType(type.get())))
        return failed("SetInputType", status);
    uint32_t blockAlign = 0;
    if (ZMFFailed(status = type->getUINT32(kZMFAudioBlockAlignKey, &blockAlign)))
        return failed("MF_MT_AUDIO_BLOCK_ALIGNMENT", status);
    m_blockAlign = blockAlign;
    return kZOK;
}

ZResult ZMFAACEncoder::setEncoderOutputType() {
    ZRef<ZMFMediaType> type = ZMFHelpers::findOutputType(m_transform.get(), kZMFMajorAudio, kZMFSubtypeAAC);
    if (!type) {
        ZLog(kTag, this, kZLogWarn, "failed to find encoder output type.");
        return kZErrFail;
    }
    auto failed = [&](const char* call, ZMFStatus status) -> ZResult {
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFAACEncoder::setEncoderOutputType -> %s with code 0x%x.", call, hex(status));
        return kZErrFail;
    };
    ZMFStatus status = kZMFOK;
    if (const char* key = setAudioFormat(type.get(), m_sampleRate, m_channels, &status))
        return failed(key, status);
    if (ZMFFailed(status = type->setUINT32(kZMFAudioAvgBytesKey, kAvgBytesPerSecond)))
        return failed("MF_MT_AUDIO_AVG_BYTES_PER_SECOND", status);
    m_avgBytesPerSecond = kAvgBytesPerSecond;
    if (ZMFFailed(status = m_transform->setOutputType(type.get())))
        return failed("SetOutputType", status);
    if (ZMFFailed(status = type->getBlob(kZMFUserDataKey, nullptr)))
        return failed("GetBlobSize(MF_MT_USER_DATA)", status);
    return kZOK;
}

ZResult ZMFAACEncoder::checkStreamCapabilities() {
    ZMFOutputStreamInfo info;
    ZMFStatus status = m_transform->outputStreamInfo(&info);
    if (ZMFFailed(status)) {
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFAACEncoder::checkStreamCapabilities -> GetOutputStreamInfo with code 0x%x.",
             hex(status));
        return kZErrFail;
    }
    if (info.flags & (kZMFStreamProvidesSamples | kZMFStreamCanProvideSamples)) {
        ZLog(kTag, this, kZLogDebug, "mft provides samples.");
        return kZErrFail;
    }
    ZLog(kTag, this, kZLogDebug, "mft doesn't provide samples.");
    if (info.alignment)
        ZLog(kTag, this, kZLogDebug, "alignment for output buffer is %u bytes.", info.alignment);
    uint32_t inputs = 0, outputs = 0;
    status = m_transform->streamCount(&inputs, &outputs);
    if (ZMFFailed(status)) {
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFAACEncoder::checkStreamCapabilities -> GetStreamCount with code 0x%x.", hex(status));
        return kZErrFail;
    }
    if (inputs != 1 || outputs != 1) {
        ZLog(kTag, this, kZLogWarn, "unsupported stream count: in %u, out %u.", inputs, outputs);
        return kZErrFail;
    }
    return kZOK;
}

ZRef<ZArray> ZMFAACEncoder::outputTypes() {
    if (m_outputType)
        return ZArray::arrayWithObjects({m_outputType.get()});
    // Only what can be delivered: without a runtime that makes the
    // transform, no AAC at all.
    if (createEncoder().failed())
        return ZArray::array();
    ZRef<ZMediaType> aac = ZMediaType::audioTypeWithSubtype(kAAC);
    return ZArray::arrayWithObjects({aac.get()});
}

ZRef<ZMediaType> ZMFAACEncoder::outputType() { return ZRef<ZMediaType>(m_outputType.get()); }

ZResult ZMFAACEncoder::setOutputType(ZMediaType* type) {
    return type && type->subtype() == kAAC ? ZResult(kZOK) : ZResult(kZErrFail);
}

// MARK: Samples

ZResult ZMFAACEncoder::writeSample(ZMediaSample* sample, uint64_t options) {
    if (!m_transform || m_blockAlign == 0 || !sample)
        return kZErrFail;
    Z_RETURN_IF_FAILED(processInputSample(sample, options));
    return receiveOutputSamples();
}

ZResult ZMFAACEncoder::processInputSample(ZMediaSample* sample, uint64_t flags) {
    ZMediaSampleBuffer* source = sample->buffer();
    if (source && source->length() > 0) {
        if (!source->bytes())
            return kZErrFail;
        Z_RETURN_IF_FAILED(m_pendingPcm->appendBytes(source->bytes(), static_cast<size_t>(source->length())));
    }
    const uint64_t length = m_pendingPcm->length();
    const uint64_t n = length - length % m_blockAlign;
    if (n == 0)
        return kZOK;
    // The runtime's buffers hold up to 4 GiB.
    if (n > UINT32_MAX)
        return kZErrFail;
    auto failed = [&](const char* call, ZMFStatus status) -> ZResult {
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFAACEncoder::processInputSample -> %s with code 0x%x.", call, hex(status));
        return kZErrFail;
    };
    ZRef<ZMFMediaBuffer> buffer;
    ZMFStatus status = m_loader->MFCreateMemoryBuffer(static_cast<uint32_t>(n), buffer);
    if (ZMFFailed(status) || !buffer)
        return failed("MFCreateMemoryBuffer", status);
    uint8_t* bytes = nullptr;
    if (ZMFFailed(status = buffer->lock(&bytes, nullptr, nullptr)))
        return failed("Lock", status);
    memcpy(bytes, m_pendingPcm->bytes(), static_cast<size_t>(n));
    if (ZMFFailed(status = buffer->unlock()))
        return failed("Unlock", status);
    if (ZMFFailed(status = buffer->setCurrentLength(static_cast<uint32_t>(n))))
        return failed("SetCurrentLength", status);
    ZRef<ZMFSample> input;
    if (ZMFFailed(status = m_loader->MFCreateSample(input)) || !input)
        return failed("MFCreateSample", status);
    if (ZMFFailed(status = input->addBuffer(buffer.get())))
        return failed("AddBuffer", status);
    const int64_t duration = static_cast<int64_t>(n / m_blockAlign * 10000000 / static_cast<uint64_t>(m_sampleRate));
    const double seconds = (sample->flags() & 0x18) ? sample->storedTimestamp() * 10000000.0 : 0.0;
    // A time beyond the 64-bit range counts as 0, as a missing one does.
    const int64_t time = seconds > -9.0e18 && seconds < 9.0e18 ? static_cast<int64_t>(seconds) : 0;
    if (ZMFFailed(status = input->setSampleDuration(duration)) || ZMFFailed(status = input->setSampleTime(time)))
        return failed("SetSampleDuration", status);
    if ((flags & kDiscontinuityOption) && ZMFFailed(status = input->setUINT32(kZMFDiscontinuityKey, 1)))
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFAACEncoder::processInputSample -> SetUINT32(MFSampleExtension_Discontinuity) with code 0x%x.",
             hex(status));
    status = m_transform->processInput(input.get());
    while (status == kZMFNotAccepting) {
        if (receiveOutputSamples().failed()) {
            ZLog(kTag, this, kZLogDebug, "error during encoded samples receiving.");
            break;
        }
        status = m_transform->processInput(input.get());
    }
    if (ZMFFailed(status))
        return failed("ProcessInput", status);
    Z_RETURN_IF_FAILED(m_pendingPcm->removeBytesInRange(ZMakeRange(0, n)));
    return kZOK;
}

ZResult ZMFAACEncoder::receiveOutputSamples() {
    if (!m_outputSample) {
        m_outputSample = ZMFHelpers::createOutputSample(m_loader.get(), m_transform.get());
        if (!m_outputSample)
            return kZErrFail;
    }
    auto failed = [&](const char* call, ZMFStatus status) -> ZResult {
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFAACEncoder::receiveOutputSamples -> %s with code 0x%x.", call, hex(status));
        return kZErrFail;
    };
    ZRef<ZMFMediaBuffer> reset;
    ZMFStatus status = m_outputSample->bufferByIndex(0, reset);
    if (ZMFFailed(status))
        return failed("sample reset, GetBufferByIndex", status);
    if (ZMFFailed(status = reset->setCurrentLength(0)))
        return failed("sample reset, SetCurrentLength", status);
    ZMFOutputBuffer output;
    output.sample = m_outputSample;
    status = m_transform->processOutput(&output);
    if (status == kZMFNeedMoreInput)
        return kZOK;
    if (ZMFFailed(status))
        return failed("ProcessOutput", status);
    if (!output.sample || (output.status & kZMFOutputNoSample) == kZMFOutputNoSample) {
        ZLog(kTag, this, kZLogWarn, "empty sample or status NO_SAMPLE");
        return kZErrFail;
    }
    ZRef<ZMFMediaBuffer> buffer;
    if (ZMFFailed(status = output.sample->bufferByIndex(0, buffer)))
        return failed("GetBufferByIndex", status);
    uint32_t length = 0;
    if (ZMFFailed(status = buffer->currentLength(&length)))
        return failed("GetCurrentLength", status);
    uint8_t* bytes = nullptr;
    if (ZMFFailed(status = buffer->lock(&bytes, nullptr, nullptr)))
        return failed("Lock", status);
    ZRef<ZMediaSampleBuffer> encoded = ZMediaSampleBuffer::initWithBytes(bytes, length, /*isWritable=*/true);
    if (ZMFFailed(status = buffer->unlock()))
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFAACEncoder::receiveOutputSamples -> Unlock with code 0x%x.", hex(status));
    if (!encoded)
        return kZErrFail;
    int64_t time = 0;
    if (ZMFFailed(status = output.sample->sampleTime(&time)))
        return failed("GetSampleTime", status);
    uint32_t discontinuity = 0;
    const ZMFStatus read = output.sample->getUINT32(kZMFDiscontinuityKey, &discontinuity);
    if (ZMFFailed(read) && read != kZMFAttributeNotFound)
        ZLog(kTag, this, kZLogWarn, "FAILED: ZMFAACEncoder::receiveOutputSamples -> MFSampleExtension_Discontinuity with code 0x%x.",
             hex(read));
    ZRef<ZMediaSample> made =
        ZMediaSample::sampleWithBuffer(m_outputType.get(), encoded.get(), !ZMFFailed(read) && discontinuity ? 32 : 0,
                                       static_cast<double>(time) / 10000000.0, nullptr);
    if (!made)
        return kZErrFail;
    return m_samples->addObject(made.get());
}

ZRef<ZMediaSample> ZMFAACEncoder::readSample() {
    if (m_samples->count() == 0)
        return nullptr;
    ZRef<ZObject> first = m_samples->objectAtIndex(0);
    (void)m_samples->removeObjectAtIndex(0);  // index 0 exists: counted above
    return ZRef<ZMediaSample>(ZConformsTo<ZMediaSample>(first.get()));
}
