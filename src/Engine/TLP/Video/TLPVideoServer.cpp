#include "Engine/TLP/Video/TLPVideoServer.h"

#include <algorithm>
#include <cstring>

#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Device/ZDeviceInfo.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/MCancellable.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/Streams/MMultichannel.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZWaitHandle.h"
#include "ArborMedia/Capture/ZVideoIn.h"
#include "ArborMedia/Displays/TLDisplayConfig.h"
#include "ArborMedia/Displays/TLDisplayInfo.h"
#include "ArborMedia/Displays/TLDisplayManager.h"
#include "ArborMedia/Displays/TLDisplayMode.h"
#include "ArborMedia/Imaging/ZBitmap.h"
#include "ArborMedia/Input/MMouseEventsMonitor.h"
#include "ArborMedia/Media/ZMediaCodecInterfaces.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZMediaTransform.h"
#include "ArborModules/BinaryCoder/ZBinaryDecoder.h"
#include "ArborModules/BinaryCoder/ZBinaryEncoder.h"
#include "Engine/TLP/Protocol/Video/TLPVideoLockScreen.h"
#include "Engine/TLP/Protocol/Video/TLPVideoLockScreenStatus.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageClientHello.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageClientInfo.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageDisplayInfo.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageServerInfo.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageStartVideo.h"
#include "Engine/TLP/Protocol/Video/TLPVideoRDPReconnectToken.h"
#include "Engine/TLP/Server/TLPChannelParams.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/TLPTransportDest.h"
#include "Engine/TLP/TLPTransportSrc.h"
#include "Engine/TLP/Video/TLPVideoInProxy.h"
#include "Engine/TLP/Video/TLPVideoServerCursorCache.h"
#include "Platform/Input/ZScreenLocker.h"

Z_DEFINE_CLASS_NAME(TLPVideoServer);
Z_REGISTER_IMPLEMENTATION(TLPVideoServer, TLPServerModule, &TLPVideoServer::create, 1);

namespace {

constexpr char kTag[] = "TLPVideoServer";
constexpr char kServiceName[] = "VIDEO";
constexpr uint64_t kServiceNameLength = 5;
// The name under which the tile codec registers.
constexpr char kTileCodecClass[] = "TLPZVSEncoder";

// Video message codes the viewer sends.
enum : uint8_t {
    kCodeClientHello = 0,
    kCodeClientInfo = 2,
    kCodeStartVideo = 4,
    kCodeStopVideo = 5,
    kCodeFrameAck = 8,
    kCodeLockScreen = 12,
    kCodeSetScreenSize = 21,
    kCodeReconnectToken = 22,
    kCodeSetDisplayMode = 30,
};

// The operating system allows H.264 and HEVC from version 6.2 on; the
// version is a Windows one, so another system is not held to it.
bool isCodecVersionSupported(ZDeviceInfo* device) {
    if (!device || device->platform() != kZDevicePlatformWindows)
        return true;
    int32_t major = 0;
    int32_t minor = 0;
    device->getOSVersion(&major, &minor, nullptr);
    return major > 6 || (major == 6 && minor >= 2);
}

}  // namespace

ZRef<ZObject> TLPVideoServer::create() {
    ZRef<ZDeviceInfo> device = ZDeviceInfo::sharedInstance();
    return ZRef<ZObject>(new TLPVideoServer(device.get()));
}

ZRef<TLPVideoServer> TLPVideoServer::createWithDeviceInfo(ZDeviceInfo* device) {
    return ZRef<TLPVideoServer>(new TLPVideoServer(device));
}

TLPVideoServer::TLPVideoServer(ZDeviceInfo* device)
    : m_coder(ZBinaryEncoder::create()), m_wakeEvent(ZWaitHandle::create()) {
    m_h264Available = isCodecVersionSupported(device);
    // The HEVC probe creates every registered encoder: it runs at each hello,
    // not here, since the server creates a module for every channel opened.
}

TLPVideoServer::~TLPVideoServer() { ZLog(kTag, this, kZLogDebug, "~TLPVideoServer"); }

void* TLPVideoServer::conformsTo(ZClassName name) { return ZConformsToChain<TLPVideoServer, TLPServerModule>(this, name); }

ZRef<ZScreenLocker> TLPVideoServer::screenLocker() { return ZScreenLocker::sharedLocker(); }

// MARK: Module

bool TLPVideoServer::acceptsChannel(int64_t, const uint8_t* serviceName, uint64_t length) {
    Lock lock(this->lock());
    return !m_isStarted && serviceName && length >= kServiceNameLength &&
           std::memcmp(serviceName, kServiceName, kServiceNameLength) == 0;
}

void TLPVideoServer::start(TLPChannelParams* params) {
    if (!params)
        return;
    ZRef<ZOutputStream> output;
    if (TLPTransportDest* destination = params->transportDestination()) {
        ZRef<MMultichannelDest> multichannel = destination->multichannelDest();
        if (multichannel)
            output = multichannel->outputStreamForChannel(static_cast<uint32_t>(params->channel()));
    }
    Lock lock(this->lock());
    m_runLoop.reset(params->runLoop());
    m_params.reset(params->serverParams());
    m_transportSource.reset(params->transportSource());
    m_transportDestination.reset(params->transportDestination());
    m_output = output;
    setOutputLocked(output.get());
    m_isStarted = true;
    if (m_params && m_params->disableHWH264) {
        ZLog(kTag, this, kZLogInfo, "disabling hardware h.264/hevc according to params");
        m_hardwareH264Allowed = false;
        m_hardwareHEVCAllowed = false;
    }
}

ZResult TLPVideoServer::handleMessage(Lock&, const uint8_t* bytes, uint64_t length) {
    if (m_isStopping)
        return kZOK;
    // An acknowledgement only moves the pacing, which the module lock held
    // here guards: with no message queued or being handled ahead of it, it
    // is handled at once, and the video thread is woken only when it may
    // take a frame again. Behind another message it keeps its place in the
    // queue. Anything that cannot be read as an acknowledgement is queued
    // for the video thread, which reports what cannot be read.
    if (m_messageQueue.empty() && !m_isDispatching) {
        ZRef<ZBinaryDecoder> decoder;
        uint8_t code = 0;
        if (decodeMessageCode(bytes, length, decoder, code).ok() && code == kCodeFrameAck) {
            const bool couldTakeFrame = m_pacing.mayTakeFrame();
            handleFrameAckLocked(*decoder);
            if (!couldTakeFrame && m_pacing.mayTakeFrame())
                signalWake();
            return kZOK;
        }
    }
    m_messageQueue.push_back(ZData::dataWithBytes(bytes, length));
    signalWake();
    if (m_videoThread)
        return kZOK;
    // A registered thread keeps the module alive until its body returns.
    ZRef<ZThread> thread;
    Z_RETURN_IF_FAILED(ZThread::detachNewThread(thread, ZSelector::createWithMethod(this, &TLPVideoServer::runVideoThread),
                                                "video server", /*registered=*/true));
    Z_RETURN_IF_FAILED(thread->start());
    m_videoThread = thread;
    return kZOK;
}

void TLPVideoServer::stop() {
    Lock lock(this->lock());
    if (m_isStopping)
        return;
    m_isStopping = true;
    ZLog(kTag, this, kZLogInfo, "TLPVideoServer::stopping");
    ZRef<ZOutputStream> output = m_output;
    ZRef<ZThread> thread = m_videoThread;
    lock.unlock();
    if (MCancellable* cancellable = ZConformsTo<MCancellable>(output.get()))
        cancellable->cancel();
    if (thread) {
        thread->cancel();
        signalWake();
        // The thread's last pass ends at the stopping flag.
        (void)thread->join();  // join answers kZOK for a thread that has ended
    }
    lock.lock();
    m_videoThread.reset();
    (void)stopVideoLocked();  // always kZOK
    detachMouseMonitorLocked();
    releaseDisplayManagerLocked(lock);
    m_displayConfig.reset();
    m_pendingDisplayConfig.reset();
    ZRef<TLPTransportSrc> source = std::move(m_transportSource);
    lock.unlock();
    if (source)
        source->removeHandler(this);
    ZLog(kTag, this, kZLogInfo, "TLPVideoServer::stopped");
}

void TLPVideoServer::signalWake() {
    if (m_wakeEvent)
        m_wakeEvent->signal();
}

// MARK: The video thread

void TLPVideoServer::runVideoThread() {
    Lock lock(this->lock());
    while (!m_isStopping) {
        processPendingMessagesLocked(lock);
        if (m_isStopping)
            break;
        if (m_videoState != kVideoRunning) {
            if (!m_wakeEvent)
                break;
            m_wakeEvent->reset();
            // What arrived while a write had the lock released signalled
            // before the reset: look again before waiting.
            if (!m_messageQueue.empty() || hasPendingWorkLocked())
                continue;
            lock.unlock();
            (void)m_wakeEvent->wait(kIdleWait);  // a time-out is the idle pass
            lock.lock();
            continue;
        }
        m_pacing.setMayTakeFrame(true);
        ZRef<ZObject> error;
        ZResult result = sendLoopLocked(lock, error);
        // A failed source is retried, or the next one taken, until none is
        // left; any other end restarts video with the same request (an
        // encoder that failed has had its facility switched off).
        const bool mayRestart = result.code() != kErrVideoInFailed || selectNextVideoInLocked(lock);
        if (m_videoState == kVideoRunning && mayRestart && !m_isStopping) {
            ZRef<TLPVideoMessageStartVideo> request = m_startVideoRequest;
            result = startVideoWithRetriesLocked(lock, request.get());
        }
        if (result.failed()) {
            reportErrorLocked(lock, result, error.get());
            break;
        }
    }
}

void TLPVideoServer::processPendingMessagesLocked(Lock& lock) {
    while (!m_messageQueue.empty() && !m_isStopping) {
        ZRef<ZData> body = std::move(m_messageQueue.front());
        m_messageQueue.pop_front();
        // A handler may release the lock (to write, or to wait): an
        // acknowledgement arriving meanwhile queues behind this message.
        m_isDispatching = true;
        dispatchLocked(lock, body.get());
        m_isDispatching = false;
    }
    if (m_isStopping)
        return;
    handleDisplayConfigChangeLocked(lock);
    if (m_isStopping)
        return;
    flushCursorUpdatesLocked(lock);
    sendStateChangeLocked(lock);
}

ZResult TLPVideoServer::decodeMessageCode(const void* bytes, uint64_t length, ZRef<ZBinaryDecoder>& decoder,
                                          uint8_t& code) {
    Z_RETURN_IF_FAILED(ZBinaryDecoder::createWithBytes(bytes, length, decoder));
    return decoder->decodeUInt8(&code, 0, 0);
}

void TLPVideoServer::dispatchLocked(Lock& lock, ZData* body) {
    const void* bytes = body->length() ? body->bytes() : nullptr;
    ZRef<ZBinaryDecoder> decoder;
    uint8_t code = 0;
    ZResult result = decodeMessageCode(bytes, body->length(), decoder, code);
    if (result.failed()) {
        (void)ZCheckResult(result);  // the check logs it; the message is dropped
        return;
    }
    switch (code) {
        case kCodeClientHello: {
            ZRef<TLPVideoMessageClientHello> hello = TLPVideoMessageClientHello::init();
            if (ZCheckResult(hello->decodeWithCoder(*decoder)).failed())
                return;
            sendServerInfoLocked(lock);
            return;
        }
        case kCodeClientInfo: {
            m_clientInfo = TLPVideoMessageClientInfo::init();
            result = m_clientInfo->decodeWithCoder(*decoder);
            if (result.ok())
                result = readClientInfoLocked(m_clientInfo.get());
            if (result.failed()) {
                ZLog(kTag, this, kZLogWarn, "parsing client info failed");
                return;
            }
            sendDisplayInfoLocked(lock);
            return;
        }
        case kCodeStartVideo:
            handleStartVideoLocked(lock, *decoder);
            return;
        case kCodeStopVideo:
            ZLog(kTag, this, kZLogInfo, "requested stopVideo");
            (void)stopVideoLocked();  // always kZOK
            return;
        case kCodeFrameAck:
            handleFrameAckLocked(*decoder);
            return;
        case kCodeLockScreen:
            handleLockScreenLocked(lock, *decoder);
            return;
        case kCodeReconnectToken: {
            ZRef<TLPVideoRDPReconnectToken> token = TLPVideoRDPReconnectToken::init();
            if (ZCheckResult(token->decodeWithCoder(*decoder)).failed())
                return;
            m_reconnectToken.reset(token->token());
            return;
        }
        case kCodeSetScreenSize:
            handleSetScreenSizeLocked(lock, *decoder);
            return;
        case kCodeSetDisplayMode:
            handleSetDisplayModeLocked(lock, *decoder);
            return;
        default:
            ZLog(kTag, this, kZLogWarn, "unknown video message %d!", static_cast<int>(code));
            return;
    }
}

uint64_t TLPVideoServer::sendVideoMessageLocked(Lock& lock, MDataCoding* message) {
    const uint64_t size = appendVideoMessageLocked(message);
    flushVideoMessagesLocked(lock);
    return size;
}

uint64_t TLPVideoServer::appendVideoMessageLocked(MDataCoding* message, bool isFrameData) {
    if (!m_coder)
        m_coder = m_spareCoder ? std::move(m_spareCoder) : ZBinaryEncoder::create();
    ZMutableData* data = m_coder ? m_coder->data() : nullptr;
    if (!data)
        return 0;
    // The body is encoded right after room for its length, so the buffer
    // goes to the channel as it is, without framing it into another.
    const uint64_t start = data->length();
    uint64_t& lengthWidth = isFrameData ? m_frameLengthWidth : m_lengthWidth;
    const uint64_t reserved = lengthWidth;
    if (data->setLength(start + reserved).failed())
        return 0;
    if (ZCheckResult(message->encodeWithCoder(*m_coder)).failed()) {
        (void)data->setLength(start);  // giving back bytes cannot fail
        return 0;
    }
    const uint64_t body = data->length() - start - reserved;
    uint8_t prefix[kZVarintMaxLength];
    const uint64_t width = ZVarintEncode(static_cast<int64_t>(body), prefix);
    if (width != reserved) {
        if (width > reserved && data->setLength(start + width + body).failed()) {
            (void)data->setLength(start);
            return 0;
        }
        auto* bytes = static_cast<uint8_t*>(data->mutableBytes());
        std::memmove(bytes + start + width, bytes + start + reserved, body);
        (void)data->setLength(start + width + body);  // within the bytes already there
        lengthWidth = width;
    }
    std::memcpy(static_cast<uint8_t*>(data->mutableBytes()) + start, prefix, width);
    return body;
}

void TLPVideoServer::flushVideoMessagesLocked(Lock& lock) {
    ZMutableData* data = m_coder ? m_coder->data() : nullptr;
    if (!data || data->length() == 0)
        return;
    // Messages appended while the write has the lock released go to the
    // spare buffer and leave with the next flush.
    ZRef<ZBinaryEncoder> written = std::move(m_coder);
    sendFramedMessages(lock, data->bytes(), data->length());
    (void)data->setLength(0);  // emptying cannot fail
    if (!m_coder)
        m_coder = std::move(written);
    else if (!m_spareCoder)
        m_spareCoder = std::move(written);
}

void TLPVideoServer::reportErrorLocked(Lock& lock, ZResult code, ZObject* error) {
    if (m_isStopping || code.code() == kZErrCancelled || m_errorReported)
        return;
    m_errorReported = true;
    lock.unlock();
    notifyFailureObservers(code, error);
    lock.lock();
}

// MARK: Hello, client info, display info

bool TLPVideoServer::hasHardwareEncoder(ZClassName codecInterface) {
    ZRef<ZClassFactory> factory = ZClassFactory::shared();
    const int64_t count = factory->implementationCount(true, ZMediaTransform::VideoEncoder::kClassName);
    for (int64_t i = 0; i < count; ++i) {
        ZRef<ZObject> encoder = factory->createInstance(true, ZMediaTransform::VideoEncoder::kClassName, i);
        if (!encoder || !encoder->conformsTo(codecInterface))
            continue;
        MHardwareCodecParams* hardware = ZConformsTo<MHardwareCodecParams>(encoder.get());
        if (hardware && hardware->hardwareAvailable())
            return true;
    }
    return false;
}

void TLPVideoServer::sendServerInfoLocked(Lock& lock) {
    ZLog(kTag, this, kZLogInfo, "sending server info");
    // The probes create and release every registered encoder: no module
    // state is touched, so they run with the lock released.
    lock.unlock();
    const bool hasHardwareH264 = hasHardwareEncoder(MH264EncoderParams::kClassName);
    const bool hasHardwareHEVC = hasHardwareEncoder(MHEVCEncoderParams::kClassName);
    const bool hasTileCodec = ZClassFactory::shared()->implementationCount(false, kTileCodecClass) > 0;
    // One look-up decides both feature 1 and the status that follows.
    ZRef<ZScreenLocker> locker = m_params && !m_params->isAgentless() ? screenLocker() : nullptr;
    const bool isLocked = locker && locker->isLocked();
    const bool isLockerAvailable = locker && locker->isAvailable();
    lock.lock();
    // HEVC needs the same system version as H.264, and hardware.
    m_hevcAvailable = m_h264Available && hasHardwareHEVC;

    std::vector<int64_t> formats;
    if (m_h264Available)
        formats.push_back(kFormatH264);
    else
        ZLog(kTag, this, kZLogInfo, "we don't have h264");
    if (m_hevcAvailable)
        formats.push_back(kFormatHEVC);
    else
        ZLog(kTag, this, kZLogInfo, "we don't have HEVC");
    if (hasTileCodec)
        formats.push_back(kFormatTileCodec);
    ZLog(kTag, this, kZLogInfo, hasTileCodec ? "we have ZVS" : "we don't have ZVS");
    m_serverFormats = formats;

    std::vector<int64_t> features;
    if (locker)
        features.push_back(1);
    ZLog(kTag, this, kZLogInfo, "we have h264, hardware %d", hasHardwareH264 ? 1 : 0);
    if (hasHardwareH264)
        features.push_back(0);
    ZLog(kTag, this, kZLogInfo, "we have HEVC, hardware %d", hasHardwareHEVC ? 1 : 0);
    if (hasHardwareHEVC)
        features.push_back(5);
    if (m_h264Available || m_hevcAvailable)
        features.push_back(2);
    if (hasTileCodec) {
        features.push_back(3);
        features.push_back(4);
    }
    ZRef<TLPVideoMessageServerInfo> info =
        TLPVideoMessageServerInfo::messageWith(3, std::move(formats), std::move(features), {4, 5, 8, 12, 30});
    (void)sendVideoMessageLocked(lock, info.get());  // a failed write shows on the transport
    if (locker)
        sendLockScreenStatusLocked(lock, isLocked, isLockerAvailable);
}

ZResult TLPVideoServer::readClientInfoLocked(TLPVideoMessageClientInfo* info) {
    for (int64_t format : info->formats()) {
        if (std::find(m_serverFormats.begin(), m_serverFormats.end(), format) == m_serverFormats.end())
            ZLog(kTag, this, kZLogInfo, "Unknown client video format %lld, ignoring", static_cast<long long>(format));
    }
    for (int64_t capability : info->features()) {
        if (capability == kCapabilityNoHardwareH264)
            m_hardwareH264Allowed = false;
        else if (capability == kCapabilityNoHardwareHEVC)
            m_hardwareHEVCAllowed = false;
        else if (capability == kCapabilityNoCursor)
            m_cursorOptOut = true;
    }
    int64_t cacheSize = info->cursorCacheSize();
    if (cacheSize > kMaxCursorCacheSize) {
        // The size makes an allocation: a viewer cannot have more.
        ZLog(kTag, this, kZLogWarn, "cursor cache of %lld slots asked, keeping %lld", static_cast<long long>(cacheSize),
             static_cast<long long>(kMaxCursorCacheSize));
        cacheSize = kMaxCursorCacheSize;
    }
    m_cursorCache = TLPVideoServerCursorCache::cacheWithSize(cacheSize);
    if (m_cursorOptOut) {
        // Nothing of the cursor goes to this viewer, not even what is pending.
        m_pendingCursor = PendingCursor();
    }
    return kZOK;
}

void TLPVideoServer::sendDisplayInfoLocked(Lock& lock) {
    ZLog(kTag, this, kZLogInfo, "sending display info");
    const bool usesDisplayManager = !m_params || m_params->usesDisplayManager;
    if (usesDisplayManager && !m_displayManager) {
        ZRef<ZObject> shared = m_params ? m_params->displayManager() : nullptr;
        if (shared) {
            ZLog(kTag, this, kZLogDebug, "getting shared display manager");
            m_displayManager.reset(ZConformsTo<TLDisplayManager>(shared.get()));
        } else {
            ZLog(kTag, this, kZLogDebug, "creating display manager");
            m_displayManager = TLDisplayManager::create();
            if (m_displayManager && m_params)
                m_params->setDisplayManager(m_displayManager);
        }
        m_displayConfig = m_displayManager ? m_displayManager->currentConfig() : nullptr;
        if (!m_displayConfig) {
            ZLog(kTag, this, kZLogWarn, "display manager failed to return config, failing");
            reportErrorLocked(lock, kErrNoDisplayConfig, nullptr);
            return;
        }
        ZLog(kTag, this, kZLogInfo, "displayID %d", static_cast<int>(m_displayConfig->mainDisplay()));
        ZRef<TLDisplayInfo> main = m_displayConfig->displayWithId(m_displayConfig->mainDisplay());
        ZRef<TLDisplayMode> mode = main ? main->currentMode() : nullptr;
        if (mode)
            ZLogObjectDescription(kTag, this, kZLogInfo, mode.get());
        else
            ZLog(kTag, this, kZLogInfo, "no current display mode");
        if (!m_cursorOptOut && !m_isListeningToDisplays) {
            m_displayManager->addListener(ZSelector::createWithMethod(this, &TLPVideoServer::displayManagerDidChange));
            m_displayManager->startListening();
            m_isListeningToDisplays = true;
        }
    }
    ZRef<TLPVideoMessageDisplayInfo> info;
    if (m_displayConfig)
        info = TLPVideoMessageDisplayInfo::messageWith(m_displayConfig->mainDisplay(), m_displayConfig->physicalRect(),
                                                       m_displayConfig->logicalRect(),
                                                       m_displayConfig->displayList(), usesDisplayManager ? 0 : 1, 0);
    else
        info = TLPVideoMessageDisplayInfo::messageWith(0, ZIntRect{}, ZIntRect{}, {}, usesDisplayManager ? 0 : 1, 0);
    (void)sendVideoMessageLocked(lock, info.get());  // a failed write shows on the transport
}

void TLPVideoServer::displayManagerDidChange(TLDisplayManager* manager) {
    // Performed by the manager on its thread: the module acts on the
    // channel's run loop.
    ZRef<ZSelector> selector =
        ZSelector::createWithMethod(this, &TLPVideoServer::displayConfigDidChange)->bind(ZSelectorArg(manager));
    (void)ZPerformSelector(std::move(selector), m_runLoop.get(), /*runNowIfOnMainThread=*/false);  // dropped only
                                                                                                  // at shutdown
}

void TLPVideoServer::displayConfigDidChange(TLDisplayManager* manager) {
    Lock lock(this->lock());
    if (m_isStopping || !manager || manager != m_displayManager.get())
        return;
    ZLog(kTag, this, kZLogInfo, "--- didChangeDisplayConfig ---");
    // Only recorded: the video thread acts on the last one at its next pass.
    m_pendingDisplayConfig = manager->currentConfig();
}

// MARK: Start and stop

void TLPVideoServer::handleStartVideoLocked(Lock& lock, MDataDecoder& decoder) {
    if (!m_clientInfo) {
        ZLog(kTag, this, kZLogWarn, "StartVideo without client info, failing");
        return;
    }
    ZRef<TLPVideoMessageStartVideo> request = TLPVideoMessageStartVideo::init();
    if (ZCheckResult(request->decodeWithCoder(decoder)).failed())
        return;
    m_startVideoRequest = request;
    const ZResult result = startVideoWithRetriesLocked(lock, request.get());
    if (result.failed()) {
        ZRef<ZString> text = ZString::constant("StartVideo failed");
        reportErrorLocked(lock, result, text.get());
    }
}

// MARK: Lock screen

void TLPVideoServer::handleLockScreenLocked(Lock& lock, MDataDecoder& decoder) {
    ZRef<TLPVideoLockScreen> request = TLPVideoLockScreen::init();
    if (ZCheckResult(request->decodeWithCoder(decoder)).failed())
        return;
    if (!m_params || m_params->isAgentless())
        return;
    // Observing a screen gives no say over it.
    if (m_params->observeOnly) {
        ZLog(kTag, this, kZLogWarn, "lock screen refused: the connection only observes");
        return;
    }
    ZRef<ZScreenLocker> locker = screenLocker();
    if (!locker)
        return;
    if (!locker->isAvailable()) {
        sendLockScreenStatusLocked(lock, locker->isLocked(), /*isAvailable=*/false);
        return;
    }
    // The status that follows tells the viewer what the locker did.
    if (request->isLockRequest())
        (void)locker->lock(request->text(), 0);
    else
        (void)locker->unlock();
    sendLockScreenStatusLocked(lock, locker->isLocked(), /*isAvailable=*/true);
}

void TLPVideoServer::sendLockScreenStatusLocked(Lock& lock, bool isLocked, bool isAvailable) {
    ZRef<TLPVideoLockScreenStatus> status = TLPVideoLockScreenStatus::messageWith(isLocked, isAvailable);
    (void)sendVideoMessageLocked(lock, status.get());  // a failed write shows on the transport
}
