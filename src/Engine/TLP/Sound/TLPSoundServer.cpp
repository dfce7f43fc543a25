#include "Engine/TLP/Sound/TLPSoundServer.h"

#include <cstring>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/MCancellable.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Streams/MMultichannel.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZWaitHandle.h"
#include "ArborMedia/Audio/ZAudioDevice.h"
#include "ArborMedia/Audio/ZAudioDevices.h"
#include "ArborMedia/Audio/ZAudioIn.h"
#include "ArborMedia/Audio/ZPCMConverter.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaTransform.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborModules/BinaryCoder/ZBinaryDecoder.h"
#include "ArborModules/BinaryCoder/ZBinaryEncoder.h"
#include "Engine/TLP/Protocol/Sound/TLPSoundMessageClientFormats.h"
#include "Engine/TLP/Protocol/Sound/TLPSoundMessageClientHello.h"
#include "Engine/TLP/Protocol/Sound/TLPSoundMessageError.h"
#include "Engine/TLP/Protocol/Sound/TLPSoundMessageSample.h"
#include "Engine/TLP/Protocol/Sound/TLPSoundMessageSampleAck.h"
#include "Engine/TLP/Protocol/Sound/TLPSoundMessageServerFormats.h"
#include "Engine/TLP/Protocol/Sound/TLPSoundMessageTrainingAck.h"
#include "Engine/TLP/Server/TLPChannelParams.h"
#include "Engine/TLP/Sound/TLPAudioInProxy.h"
#include "Engine/TLP/Sound/TLPSoundPipeInfo.h"
#include "Engine/TLP/TLPClock.h"
#include "Engine/TLP/TLPTransportDest.h"
#include "Engine/TLP/TLPTransportSrc.h"

Z_DEFINE_CLASS_NAME(TLPSoundServer);
Z_REGISTER_IMPLEMENTATION(TLPSoundServer, TLPServerModule, &TLPSoundServer::create, 1);

namespace {

constexpr char kTag[] = "TLPSoundServer";
constexpr char kServiceName[] = "SOUND";
constexpr uint64_t kServiceNameLength = 5;
constexpr uint64_t kMessageBufferCapacity = 16384;

// Message codes the viewer sends.
enum : uint8_t {
    kCodeClientHello = 0,
    kCodeClientFormats = 2,
    kCodeSampleAck = 4,
    kCodeTrainingAck = 6,
    kCodeReinit = 8,
};

const char* describe(const ZObject* object, ZRef<ZString>& keep) {
    keep = object ? object->description() : nullptr;
    return keep ? keep->UTF8String() : "(null)";
}

// The description of a list of media types, as an array describes itself.
ZRef<ZString> describeTypes(const std::vector<ZRef<ZMediaType>>& types) {
    if (types.empty())
        return nullptr;
    std::vector<ZRef<ZObject>> objects(types.begin(), types.end());
    return ZArray::arrayWithVector(objects)->description();
}

bool isPCMOf(const ZMediaType* type, int32_t rate, int32_t channels, int32_t bits) {
    return type->intForKey(kZMediaTypeSampleRate) == rate && type->intForKey(kZMediaTypeChannels) == channels &&
           type->intForKey(kZMediaTypeDepthBits) == bits;
}

bool isReinitCode(int32_t code) {
    return code == TLPSoundServer::kErrAudioReinit || code == TLPSoundServer::kErrAudioReinitOther;
}

}  // namespace

ZRef<ZObject> TLPSoundServer::create() { return ZRef<ZObject>(new TLPSoundServer(nullptr)); }

ZRef<TLPSoundServer> TLPSoundServer::createWithClock(TLPClock* clock) {
    return ZRef<TLPSoundServer>(new TLPSoundServer(clock));
}

TLPSoundServer::TLPSoundServer(TLPClock* clock)
    : m_clock(clock ? ZRef<TLPClock>(clock) : TLPClock::systemClock()),
      m_sampleEvent(ZWaitHandle::create()),
      m_messageEncoder(ZBinaryEncoder::create()) {
    if (m_messageEncoder && m_messageEncoder->data())
        (void)m_messageEncoder->data()->setLength(kMessageBufferCapacity);  // reserves; every message starts at 0
}

TLPSoundServer::~TLPSoundServer() {
    if (m_audioIn)
        ZLog(kTag, nullptr, kZLogWarn, "destroying sound server with live audioIn!");
    ZLog(kTag, nullptr, kZLogDebug, "~TLPSoundServer");
}

void* TLPSoundServer::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPSoundServer, TLPServerModule>(this, name);
}

int64_t TLPSoundServer::now() { return m_clock->nowMicroseconds(); }

bool TLPSoundServer::isPlaying() {
    Lock lock(this->lock());
    return m_isPlaying;
}

uint64_t TLPSoundServer::ackHistoryCount() {
    Lock lock(this->lock());
    return m_ackHistory.size();
}

// MARK: Module

bool TLPSoundServer::acceptsChannel(int64_t channel, const uint8_t* serviceName, uint64_t length) {
    Lock lock(this->lock());
    if (!serviceName || length < kServiceNameLength || std::memcmp(serviceName, kServiceName, kServiceNameLength) != 0)
        return false;
    m_channel = channel;
    return true;
}

void TLPSoundServer::start(TLPChannelParams* params) {
    if (!params)
        return;
    ZRef<ZOutputStream> output;
    if (TLPTransportDest* destination = params->transportDestination()) {
        ZRef<MMultichannelDest> multichannel = destination->multichannelDest();
        if (multichannel)
            output = multichannel->outputStreamForChannel(static_cast<uint32_t>(params->channel()));
    }
    if (MStreamPriority* priority = ZConformsTo<MStreamPriority>(output.get()))
        priority->setPriority(kOutputPriority);
    Lock lock(this->lock());
    m_runLoop.reset(params->runLoop());
    m_transportSource.reset(params->transportSource());
    m_output = output;
    setOutputLocked(output.get());
}

void TLPSoundServer::stop() {
    Lock lock(this->lock());
    if (m_isStopped)
        return;
    m_isStopped = true;
    stopSoundLocked(lock, /*closeStream=*/true);
    ZRef<TLPTransportSrc> source = std::move(m_transportSource);
    lock.unlock();
    if (source)
        source->removeHandler(this);
}

// MARK: Messages

ZResult TLPSoundServer::handleMessage(Lock& lock, const uint8_t* bytes, uint64_t length) {
    if (m_isStopped)
        return kZOK;
    ZRef<ZBinaryDecoder> decoder;
    Z_RETURN_IF_FAILED(ZBinaryDecoder::createWithBytes(bytes, length, decoder));
    uint8_t code = 0;
    Z_RETURN_IF_FAILED(decoder->decodeUInt8(&code, 0, 0));
    switch (code) {
        case kCodeClientHello: {
            ZRef<TLPSoundMessageClientHello> hello = TLPSoundMessageClientHello::init();
            Z_RETURN_IF_FAILED(hello->decodeWithCoder(*decoder));
            // A repeated hello starts over: the running sound goes first, so
            // that one capture and one thread serve the channel.
            stopSoundLocked(lock, /*closeStream=*/false);
            if (m_isStopped)
                return kZOK;
            m_clientVersion = hello->version();
            sendServerFormatsLocked(lock);
            return kZOK;
        }
        case kCodeClientFormats: {
            ZRef<TLPSoundMessageClientFormats> formats = TLPSoundMessageClientFormats::init();
            Z_RETURN_IF_FAILED(formats->decodeWithCoder(*decoder));
            m_clientFormats = formats->formats();
            ZRef<ZString> keep;
            ZLog(kTag, nullptr, kZLogDebug, "Client Audio Formats: %s", describe(describeTypes(m_clientFormats).get(), keep));
            if (m_thread || m_isPlaying) {
                // A new choice while sound runs (or after it ended): stop it
                // and capture afresh for the formats already offered.
                stopSoundLocked(lock, /*closeStream=*/false);
                if (m_isStopped)
                    return kZOK;
            }
            if (!m_audioIn && !m_serverFormats.empty() && initAudioInLocked().failed()) {
                sendErrorLocked(lock, kZErrFail, "Failed to start audio");
                return kZOK;
            }
            startPlaybackLocked(lock);
            return kZOK;
        }
        case kCodeSampleAck: {
            if (!m_isPlaying)
                return kZOK;
            ZRef<TLPSoundMessageSampleAck> ack = TLPSoundMessageSampleAck::init();
            Z_RETURN_IF_FAILED(ack->decodeWithCoder(*decoder));
            handleAckLocked(ack->timestamp(), ack->bufferedMicroseconds());
            return kZOK;
        }
        case kCodeTrainingAck: {
            if (!m_isPlaying)
                return kZOK;
            ZRef<TLPSoundMessageTrainingAck> ack = TLPSoundMessageTrainingAck::init();
            return ZCheckResult(ack->decodeWithCoder(*decoder));  // nothing acts on it
        }
        case kCodeReinit:
            ZLog(kTag, nullptr, kZLogDebug, "reinit from client");
            stopSoundLocked(lock, /*closeStream=*/false);
            if (m_isStopped)
                return kZOK;
            sendServerFormatsLocked(lock);
            return kZOK;
        default:
            ZLog(kTag, nullptr, kZLogDebug, "unknown audio message %d!", static_cast<int>(code));
            return kZErrFail;
    }
}

ZResult TLPSoundServer::sendSoundMessageLocked(Lock& lock, MDataCoding* message) {
    ZMutableData* data = m_messageEncoder ? m_messageEncoder->data() : nullptr;
    if (!data)
        return kZErrFail;
    Z_RETURN_IF_FAILED(data->setLength(0));
    Z_RETURN_IF_FAILED(message->encodeWithCoder(*m_messageEncoder));
    sendMessage(lock, data->bytes(), data->length());
    return kZOK;
}

void TLPSoundServer::sendErrorLocked(Lock& lock, int32_t code, const char* text) {
    ZRef<TLPSoundMessageError> error = TLPSoundMessageError::messageWith(code, ZString::constant(text));
    (void)ZCheckResult(sendSoundMessageLocked(lock, error.get()));  // logged; nothing else to tell
}

// MARK: Formats

ZRef<ZAudioIn> TLPSoundServer::makeAudioIn() { return ZCreateInstance<ZAudioIn>(); }

bool TLPSoundServer::hasDefaultOutputDevice() {
    ZRef<ZAudioDevices> devices = ZAudioDevices::create();
    ZRef<ZAudioDevice> device = devices ? devices->defaultOutputDevice() : nullptr;
    ZRef<ZString> keep;
    ZLog(kTag, nullptr, kZLogDebug, "default output device: %s", describe(device.get(), keep));
    return device != nullptr;
}

ZResult TLPSoundServer::initAudioInLocked() {
    m_audioIn = makeAudioIn();
    if (!m_audioIn)
        return kZErrFail;
    return hasDefaultOutputDevice() ? ZResult(kZOK) : ZResult(kZErrFail);
}

bool TLPSoundServer::encoderOffersSubtype(int32_t subtype) {
    ZRef<ZClassFactory> factory = ZClassFactory::shared();
    const int64_t count = factory->implementationCount(true, ZMediaTransform::AudioEncoder::kClassName);
    for (int64_t i = 0; i < count; ++i) {
        ZRef<ZObject> object = factory->createInstance(true, ZMediaTransform::AudioEncoder::kClassName, i);
        MMediaSourcePull* source = ZConformsTo<MMediaSourcePull>(object.get());
        ZRef<ZArray> types = source ? source->outputTypes() : nullptr;
        for (uint64_t t = 0; types && t < types->count(); ++t) {
            const ZMediaType* type = ZConformsTo<ZMediaType>(types->objectAtIndexUnretained(t));
            if (type && type->subtype() == subtype)
                return true;
        }
    }
    return false;
}

void TLPSoundServer::sendServerFormatsLocked(Lock& lock) {
    // The last negotiation's encoder and converter go first: the list is
    // built afresh, and an encoder left from it must not hide the
    // compressed formats.
    m_audioEncoder = nullptr;
    m_converter = nullptr;
    if (initAudioInLocked().failed()) {
        ZLog(kTag, nullptr, kZLogInfo, "problem initializing audio device, won't continue");
        sendErrorLocked(lock, kZErrFail, "Failed to init sound device");
        return;
    }
    std::vector<ZRef<ZMediaType>> pcmTypes;
    std::vector<ZRef<TLPSoundPipeInfo>> pcmPipes;
    std::vector<ZRef<ZMediaType>> convertedTypes;
    std::vector<ZRef<TLPSoundPipeInfo>> convertedPipes;
    ZRef<ZArray> captureTypes = m_audioIn->outputTypes();
    ZRef<ZPCMConverter> converter = ZPCMConverter::create();
    for (uint64_t i = 0; captureTypes && i < captureTypes->count(); ++i) {
        ZMediaType* type = ZConformsTo<ZMediaType>(captureTypes->objectAtIndexUnretained(i));
        if (!type)
            continue;
        pcmTypes.emplace_back(type);
        pcmPipes.push_back(TLPSoundPipeInfo::create(type, nullptr, nullptr));
        if (!converter || converter->setSourceType(type).failed())
            continue;
        ZRef<ZArray> destinations = converter->destinationTypes();
        for (uint64_t d = 0; destinations && d < destinations->count(); ++d) {
            ZMediaType* destination = ZConformsTo<ZMediaType>(destinations->objectAtIndexUnretained(d));
            if (!destination)
                continue;
            convertedTypes.emplace_back(destination);
            convertedPipes.push_back(TLPSoundPipeInfo::create(type, destination, nullptr));
        }
    }
    pcmTypes.insert(pcmTypes.end(), convertedTypes.begin(), convertedTypes.end());
    pcmPipes.insert(pcmPipes.end(), convertedPipes.begin(), convertedPipes.end());

    std::vector<ZRef<ZMediaType>> formats;
    std::vector<ZRef<TLPSoundPipeInfo>> pipes;
    struct Encoded {
        int32_t subtype;
        int32_t rate;
    };
    for (const Encoded& encoded : {Encoded{kZMediaTypeMP4A, 44100}, Encoded{kZMediaTypeOpus, 48000}}) {
        if (!encoderOffersSubtype(encoded.subtype))
            continue;
        for (size_t i = 0; i < pcmTypes.size(); ++i) {
            if (!isPCMOf(pcmTypes[i].get(), encoded.rate, 2, 16))
                continue;
            ZRef<ZObject> copy = pcmTypes[i]->mutableCopy();
            ZRef<ZMutableMediaType> type(ZConformsTo<ZMutableMediaType>(copy.get()));
            if (!type)
                continue;
            type->setSubtype(encoded.subtype);
            formats.emplace_back(type.get());
            pipes.push_back(
                TLPSoundPipeInfo::create(pcmPipes[i]->sourceType(), pcmPipes[i]->convertedType(), type.get()));
        }
    }
    formats.insert(formats.end(), pcmTypes.begin(), pcmTypes.end());
    pipes.insert(pipes.end(), pcmPipes.begin(), pcmPipes.end());
    m_serverFormats = formats;
    m_pipes = pipes;

    ZRef<ZString> keep;
    ZLog(kTag, nullptr, kZLogDebug, "Server formats: %s", describe(describeTypes(m_serverFormats).get(), keep));
    ZRef<TLPSoundMessageServerFormats> message =
        TLPSoundMessageServerFormats::messageWith(kServerVersion, m_serverFormats, {kReinitRequestCode});
    (void)ZCheckResult(sendSoundMessageLocked(lock, message.get()));  // logged; the viewer waits for the list
}

// MARK: Starting

void TLPSoundServer::startPlaybackLocked(Lock& lock) {
    ZResult result = kZErrFail;
    bool isUnderstood = !m_clientFormats.empty();
    for (const ZRef<ZMediaType>& format : m_clientFormats) {
        bool isOffered = false;
        for (const ZRef<ZMediaType>& offered : m_serverFormats)
            isOffered = isOffered || (format && format->isEqual(offered.get()));
        if (!isOffered) {
            ZLog(kTag, nullptr, kZLogDebug, "malformed client formats, client specified format server does not understand");
            isUnderstood = false;
            break;
        }
    }
    if (isUnderstood && m_audioIn)
        result = startWithClientFormatsLocked();
    if (result.ok()) {
        m_isPlaying = true;
        result = m_audioIn->setPlayState(kZAudioInPlaying);
        if (result.ok())
            return;
        // Capture would not start: take the chain down again.
        stopSoundLocked(lock, /*closeStream=*/false);
    }
    sendErrorLocked(lock, result.code(), "Failed to start audio");
}

ZResult TLPSoundServer::setUpPipeLocked(TLPSoundPipeInfo* pipe, ZMediaType* format) {
    Z_RETURN_IF_FAILED(m_audioIn->setOutputType(pipe->sourceType()));
    m_converter = nullptr;
    if (ZMediaType* converted = pipe->convertedType()) {
        m_converter = ZPCMConverter::create();
        if (!m_converter)
            return kZErrFail;
        Z_RETURN_IF_FAILED(m_converter->setSourceType(pipe->sourceType()));
        ZRef<ZString> keep;
        ZLog(kTag, nullptr, kZLogDebug, "Using audio converter: %s", describe(converted, keep));
        Z_RETURN_IF_FAILED(m_converter->setDestinationType(converted));
    }
    m_audioEncoder = nullptr;
    if (!pipe->encodedType())
        return kZOK;
    ZRef<ZClassFactory> factory = ZClassFactory::shared();
    const int64_t count = factory->implementationCount(true, ZMediaTransform::AudioEncoder::kClassName);
    for (int64_t i = 0; i < count && !m_audioEncoder; ++i) {
        ZRef<ZObject> object = factory->createInstance(true, ZMediaTransform::AudioEncoder::kClassName, i);
        ZMediaTransform* encoder = ZConformsTo<ZMediaTransform>(object.get());
        if (!encoder || encoder->setOutputType(format).failed())
            continue;
        m_audioEncoder.reset(encoder);
        ZRef<ZString> keep;
        ZLog(kTag, nullptr, kZLogDebug, "found encoder %s for format %s", encoder->className(), describe(format, keep));
        if (format->subtype() == kZMediaTypeMP4A)
            m_codecName = ZString::constant("aac");
        else if (format->subtype() == kZMediaTypeOpus)
            m_codecName = ZString::constant("opus");
    }
    if (!m_audioEncoder) {
        ZLog(kTag, nullptr, kZLogDebug, "encoder not found!");
        return kZErrFail;
    }
    ZMediaType* encoderSource = pipe->convertedType() ? pipe->convertedType() : pipe->sourceType();
    const ZResult result = m_audioEncoder->setSourceType(encoderSource);
    if (result.failed())
        m_audioEncoder = nullptr;
    return result;
}

ZResult TLPSoundServer::startWithClientFormatsLocked() {
    if (!m_sampleEvent)
        return kZErrFail;  // the sound thread could not be woken
    m_formatIndex = 0;
    m_audioEncoder = nullptr;
    m_converter = nullptr;
    ZResult result = kZErrFail;
    for (const ZRef<ZMediaType>& format : m_clientFormats) {
        ZRef<ZString> keep;
        ZLog(kTag, nullptr, kZLogDebug, "Trying %s", describe(format.get(), keep));
        for (const ZRef<TLPSoundPipeInfo>& pipe : m_pipes) {
            if (!pipe->outputType()->isEqual(format.get()))
                continue;
            result = setUpPipeLocked(pipe.get(), format.get());
            if (result.ok())
                break;
        }
        if (result.ok())
            break;
        ++m_formatIndex;
    }
    if (result.failed()) {
        ZRef<ZString> keep;
        ZLog(kTag, nullptr, kZLogDebug, "failed to init audio with client formats %s",
             describe(describeTypes(m_clientFormats).get(), keep));
        m_converter = nullptr;
        return result;
    }
    m_proxy = TLPAudioInProxy::createWithEvent(m_sampleEvent.get());
    m_audioIn->sampleCallbacks().add(
        ZSelector::createWithMethod(m_proxy.get(), &TLPAudioInProxy::audioInDidCaptureSample));
    m_audioIn->stateCallbacks().add(ZSelector::createWithMethod(m_proxy.get(), &TLPAudioInProxy::audioInDidChangeState));
    ZRef<ZThread> thread;
    // Registered: the thread keeps the module alive until its body returns.
    Z_RETURN_IF_FAILED(ZThread::detachNewThread(thread, ZSelector::createWithMethod(this, &TLPSoundServer::soundThread),
                                                "TLPSoundServer", /*registered=*/true));
    m_thread = thread;
    Z_RETURN_IF_FAILED(thread->start());
    return kZOK;
}

// MARK: The sound thread

void TLPSoundServer::soundThread() {
    Lock lock(this->lock());
    const ZResult result = sampleLoopLocked(lock);
    if (result.ok() || result.code() == kZErrCancelled)
        return;
    if (isReinitCode(result.code()) && m_clientVersion >= 2) {
        ZLog(kTag, nullptr, kZLogDebug, "restarting sound");
        (void)ZCheckResult(
            ZPerformSelector(ZSelector::createWithMethod(this, &TLPSoundServer::restartSound), m_runLoop.get(),
                             /*runNowIfOnMainThread=*/false));  // logged; without a loop the viewer keeps silence
        return;
    }
    ZLog(kTag, nullptr, kZLogDebug, "telling client we can't play sound anymore");
    sendErrorLocked(lock, result.code(), "Audio processing error");
}

ZResult TLPSoundServer::sampleLoopLocked(Lock& lock) {
    for (;;) {
        if (ZThread::isCurrentThreadCancelled())
            return kZErrCancelled;
        if (!m_proxy)
            return kZErrFail;
        // Reset before looking: a sample queued after the look signals
        // again, so the wait below cannot miss it.
        m_sampleEvent->reset();
        int32_t status = 0;
        ZRef<ZMediaSample> sample = m_proxy->takeSample(status);
        if (status < 0)
            return ZCheckResult(ZResult(status));
        if (!sample) {
            lock.unlock();
            const ZResult waited = m_sampleEvent->wait(-1.0);
            lock.lock();
            if (waited.failed())
                return ZCheckResult(waited);
            continue;
        }
        if (ZThread::isCurrentThreadCancelled())
            return kZErrCancelled;
        Z_RETURN_IF_FAILED(sendSampleLocked(lock, sample.get()));
    }
}

bool TLPSoundServer::isSilent(ZMediaSample* sample) {
    const ZMediaSampleBuffer* buffer = sample->buffer();
    if (!buffer || buffer->length() == 0)
        return true;
    const uint8_t* bytes = buffer->bytes();
    for (uint64_t i = 0; i < buffer->length(); ++i) {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

ZResult TLPSoundServer::sendSampleLocked(Lock& lock, ZMediaSample* sample) {
    const int64_t arrived = now();
    if (isSilent(sample)) {
        if (m_silenceStart < 0)
            m_silenceStart = arrived;
        if (arrived - m_silenceStart > kSilenceSentMicroseconds) {
            if (!m_isSkippingSilence) {
                ZLog(kTag, nullptr, kZLogDebug, "silence skip begin");
                m_isSkippingSilence = true;
            }
            return kZOK;
        }
    } else {
        if (m_isSkippingSilence) {
            ZLog(kTag, nullptr, kZLogDebug, "silence skip end");
            m_isSkippingSilence = false;
        }
        m_silenceStart = -1000000;
    }
    if (m_lastAckTime > 0) {
        const int64_t elapsed = arrived - m_lastAckTime;
        if (m_clientBufferTime - elapsed > kMaxClientBufferMicroseconds) {
            ZLog(kTag, nullptr, kZLogDebug, "skipping sample buftime %f delay %f", double(m_clientBufferTime) / 1000000.0,
                 double(elapsed) / 1000000.0);
            return kZOK;
        }
    }
    ZRef<ZMediaSample> output(sample);
    if (m_converter) {
        output = m_converter->convertSample(sample);
        if (!output)
            return kZOK;  // not a whole frame yet
    }
    int64_t encodeTime = 0;
    ZRef<ZMediaTransform> encoder = m_audioEncoder;
    if (encoder) {
        const int64_t t0 = now();
        const ZResult written = encoder->writeSample(output.get(), 0);
        if (written.failed()) {
            ZLog(kTag, nullptr, kZLogDebug, "encoder fail");
            return written;
        }
        encodeTime = now() - t0;
        output = encoder->readSample();
    }
    while (output) {
        ZRef<TLPSoundMessageSample> message =
            TLPSoundMessageSample::messageWith(m_formatIndex, output, encodeTime, m_codecName);
        const int64_t sentAt = now();
        m_ackHistory.push_back({output->timestamp(), sentAt});
        trimAckHistoryLocked(sentAt);
        Z_RETURN_IF_FAILED(sendSoundMessageLocked(lock, message.get()));
        // The write had the lock released: a stop may have replaced the
        // encoder meanwhile; the one in hand is still ours to drain.
        output = encoder ? encoder->readSample() : nullptr;
    }
    return kZOK;
}

// MARK: Acknowledgements

void TLPSoundServer::trimAckHistoryLocked(int64_t now) {
    while (!m_ackHistory.empty() && now - m_ackHistory.front().sentAt > kAckHistorySpanMicroseconds)
        m_ackHistory.pop_front();
}

void TLPSoundServer::handleAckLocked(double timestamp, int64_t bufferedMicroseconds) {
    if (m_ackHistory.empty()) {
        ZLog(kTag, nullptr, kZLogDebug, "ACK %f without history!", timestamp);
        return;
    }
    while (!m_ackHistory.empty() && m_ackHistory.front().timestamp < timestamp) {
        ZLog(kTag, nullptr, kZLogDebug, "MISSING ACK %f, removing from history", m_ackHistory.front().timestamp);
        m_ackHistory.pop_front();
    }
    if (m_ackHistory.empty()) {
        ZLog(kTag, nullptr, kZLogDebug, "ACK %f without history!", timestamp);
        return;
    }
    if (m_ackHistory.front().timestamp == timestamp) {
        m_lastAckTime = now();
        m_clientBufferTime = bufferedMicroseconds;
        m_ackHistory.pop_front();
        return;
    }
    ZLog(kTag, nullptr, kZLogDebug, "ACK %f from the past, ignoring", timestamp);
}

// MARK: Stopping

void TLPSoundServer::stopSoundLocked(Lock& lock, bool closeStream) {
    if (m_audioIn) {
        (void)ZCheckResult(m_audioIn->setPlayState(kZAudioInStopped));  // logged; the source goes below anyway
        if (m_proxy) {
            m_audioIn->sampleCallbacks().removeCallbacksForTarget(m_proxy.get());
            m_audioIn->stateCallbacks().removeCallbacksForTarget(m_proxy.get());
        }
    }
    if (closeStream) {
        if (MCancellable* cancellable = ZConformsTo<MCancellable>(m_output.get()))
            cancellable->cancel();
    }
    if (ZRef<ZThread> thread = m_thread) {
        thread->cancel();
        m_sampleEvent->signal();
        lock.unlock();
        (void)thread->join();  // answers kZOK once the body has returned
        lock.lock();
        // Another caller stopped the same thread meanwhile and has torn the
        // sound down (and may have started it again): nothing is left here.
        if (m_thread != thread)
            return;
        m_thread = nullptr;
    }
    m_audioIn = nullptr;
    m_proxy = nullptr;
    m_ackHistory.clear();
    m_isPlaying = false;
}

void TLPSoundServer::restartSound() {
    Lock lock(this->lock());
    if (m_isStopped)
        return;
    ZLog(kTag, nullptr, kZLogDebug, "restarting");
    stopSoundLocked(lock, /*closeStream=*/false);
    if (m_isStopped)
        return;
    sendServerFormatsLocked(lock);
}
