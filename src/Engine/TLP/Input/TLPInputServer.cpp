#include "Engine/TLP/Input/TLPInputServer.h"

#include <cstring>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Device/ZDeviceInfo.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/MCancellable.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Streams/MMultichannel.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Displays/TLDisplayConfig.h"
#include "ArborMedia/Displays/TLDisplayManager.h"
#include "ArborMedia/Input/MSystemEventInjection.h"
#include "ArborMedia/Input/MSystemEventShortcuts.h"
#include "ArborModules/BinaryCoder/ZBinaryDecoder.h"
#include "ArborModules/BinaryCoder/ZBinaryEncoder.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageClientCaps.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageError.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageKeyboard.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageMouse.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageServerCaps.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageSetDisplay.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageShortcut.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageTabletPoint.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageTabletProximity.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageUnicode.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessageWheel.h"
#include "Engine/TLP/Server/TLPChannelParams.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/TLPTransportDest.h"
#include "Engine/TLP/TLPTransportSrc.h"

Z_DEFINE_CLASS_NAME(TLPInputServer);
Z_REGISTER_IMPLEMENTATION(TLPInputServer, TLPServerModule, &TLPInputServer::create, 1);

namespace {

constexpr char kTag[] = "TLPInputServer";
constexpr char kServiceName[] = "INPUT";
constexpr uint64_t kServiceNameLength = sizeof kServiceName - 1;

// The codes offered to every viewer, in the order sent; the pen codes follow
// where the system has the pen device.
constexpr int64_t kAcceptedCodes[] = {2, 3, 4, 5, 14, 7, 9};
constexpr int64_t kPenCodes[] = {12, 13};

}  // namespace

ZRef<ZObject> TLPInputServer::create() {
    ZRef<ZDeviceInfo> device = ZDeviceInfo::sharedInstance();
    return ZRef<ZObject>(new TLPInputServer(device.get()));
}

ZRef<TLPInputServer> TLPInputServer::createWithDeviceInfo(ZDeviceInfo* device) {
    return ZRef<TLPInputServer>(new TLPInputServer(device));
}

TLPInputServer::TLPInputServer(ZDeviceInfo* device) : m_device(device), m_encoder(ZBinaryEncoder::create()) {}

TLPInputServer::~TLPInputServer() {
    ZLog(kTag, this, kZLogDebug, "~TLPInputServer");
    // Keys and buttons the viewer left down would stay down for the local
    // user, a letter repeating, whether the viewer said bye or its link
    // dropped: all of them are released, not only the modifiers.
    if (m_injector)
        (void)m_injector->releaseHeldInput();  // nothing is left to tell at the end
}

void* TLPInputServer::conformsTo(ZClassName name) { return ZConformsToChain<TLPInputServer, TLPServerModule>(this, name); }

// MARK: Module

bool TLPInputServer::acceptsChannel(int64_t channel, const uint8_t* serviceName, uint64_t length) {
    // "INPUT" itself or a longer name beginning with it.
    if (!serviceName || length < kServiceNameLength || std::memcmp(serviceName, kServiceName, kServiceNameLength) != 0)
        return false;
    Lock lock(this->lock());
    m_channel = channel;
    return true;
}

void TLPInputServer::start(TLPChannelParams* params) {
    if (!params)
        return;
    ZRef<ZOutputStream> output;
    if (TLPTransportDest* destination = params->transportDestination()) {
        if (ZRef<MMultichannelDest> multichannel = destination->multichannelDest())
            output = multichannel->outputStreamForChannel(static_cast<uint32_t>(params->channel()));
    }
    // Made on first use by the parameters, outside the module lock.
    ZRef<ZObject> injector = params->serverParams() ? params->serverParams()->systemEventInjector() : nullptr;
    Lock lock(this->lock());
    m_isStarted = true;
    m_output = output;
    setOutputLocked(output.get());
    m_params.reset(params->serverParams());
    m_transportSource.reset(params->transportSource());
    m_injector.reset(ZConformsTo<MSystemEventInjection>(injector.get()));
    m_shortcuts.reset(ZConformsTo<MSystemEventShortcuts>(injector.get()));
    if (!m_injector)
        ZLog(kTag, this, kZLogWarn, "no event injector: input is dropped");
}

void TLPInputServer::stop() {
    Lock lock(this->lock());
    m_isStarted = false;
    ZRef<ZOutputStream> output = m_output;
    ZRef<TLPTransportSrc> source = std::move(m_transportSource);
    lock.unlock();
    if (MCancellable* cancellable = ZConformsTo<MCancellable>(output.get()))
        cancellable->cancel();
    if (source)
        source->removeHandler(this);
}

// MARK: Messages

ZResult TLPInputServer::handleMessage(Lock& lock, const uint8_t* bytes, uint64_t length) {
    ZRef<ZBinaryDecoder> decoder;
    Z_RETURN_IF_FAILED(ZBinaryDecoder::createWithBytes(bytes, length, decoder));
    uint8_t code = 0;
    Z_RETURN_IF_FAILED(decoder->decodeUInt8(&code, 0, 0));
    return dispatchLocked(lock, code, *decoder);
}

ZResult TLPInputServer::dispatchLocked(Lock& lock, uint8_t code, MDataDecoder& decoder) {
    switch (code) {
        case TLPInputMessageClientCaps::kCode: {
            ZRef<TLPInputMessageClientCaps> message = TLPInputMessageClientCaps::init();
            Z_RETURN_IF_FAILED(message->decodeWithCoder(decoder));
            sendServerCapsLocked(lock);
            return kZOK;
        }
        case TLPInputMessageMouse::kCode: {
            ZRef<TLPInputMessageMouse> message = TLPInputMessageMouse::init();
            Z_RETURN_IF_FAILED(message->decodeWithCoder(decoder));
            if (refuseWhenObservingLocked(lock))
                return kZOK;
            ZPoint position;
            if (convertPointLocked(ZPoint{message->x(), message->y()}, position).failed()) {
                ZLog(kTag, this, kZLogDebug, "failed to convert mouse");
                return kZOK;
            }
            ZRef<MSystemEventInjection> injector = m_injector;
            if (!injector)
                return kZOK;
            lock.unlock();
            // The injector's failures are its own to log; the viewer is not told.
            (void)injector->injectMouse(position, static_cast<uint8_t>(message->buttons() & 0xff),
                                        message->pauseAfter() != 0);
            lock.lock();
            return kZOK;
        }
        case TLPInputMessageKeyboard::kCode: {
            ZRef<TLPInputMessageKeyboard> message = TLPInputMessageKeyboard::init();
            Z_RETURN_IF_FAILED(message->decodeWithCoder(decoder));
            if (refuseWhenObservingLocked(lock))
                return kZOK;
            ZRef<MSystemEventInjection> injector = m_injector;
            if (!injector)
                return kZOK;
            lock.unlock();
            // A key symbol without a key fails in the injector, which logs it.
            (void)injector->injectKeysym(static_cast<uint32_t>(message->keySymbol()), message->isDown() != 0);
            lock.lock();
            return kZOK;
        }
        case TLPInputMessageUnicode::kCode: {
            ZRef<TLPInputMessageUnicode> message = TLPInputMessageUnicode::init();
            Z_RETURN_IF_FAILED(message->decodeWithCoder(decoder));
            if (refuseWhenObservingLocked(lock))
                return kZOK;
            ZRef<MSystemEventInjection> injector = m_injector;
            if (!injector)
                return kZOK;
            ZRef<ZString> text(message->text());
            lock.unlock();
            (void)injector->injectText(text.get());  // the injector logs its failures
            lock.lock();
            return kZOK;
        }
        case TLPInputMessageWheel::kCode: {
            ZRef<TLPInputMessageWheel> message = TLPInputMessageWheel::init();
            Z_RETURN_IF_FAILED(message->decodeWithCoder(decoder));
            if (refuseWhenObservingLocked(lock))
                return kZOK;
            ZPoint position;
            if (convertPointLocked(ZPoint{message->x(), message->y()}, position).failed()) {
                ZLog(kTag, this, kZLogDebug, "failed to convert mouse");
                return kZOK;
            }
            ZRef<MSystemEventInjection> injector = m_injector;
            if (!injector)
                return kZOK;
            lock.unlock();
            (void)injector->injectScroll(position, ZPoint{message->deltaX(), message->deltaY()},
                                         message->isPrecise() != 0);  // the injector logs its failures
            lock.lock();
            return kZOK;
        }
        case TLPInputMessageSetDisplay::kCode: {
            ZRef<TLPInputMessageSetDisplay> message = TLPInputMessageSetDisplay::init();
            Z_RETURN_IF_FAILED(message->decodeWithCoder(decoder));
            m_targetDisplay = message->displayId();
            return kZOK;
        }
        case TLPInputMessageShortcut::kCode: {
            ZRef<TLPInputMessageShortcut> message = TLPInputMessageShortcut::init();
            Z_RETURN_IF_FAILED(message->decodeWithCoder(decoder));
            if (refuseWhenObservingLocked(lock))
                return kZOK;
            ZRef<MSystemEventShortcuts> shortcuts = m_shortcuts;
            if (!shortcuts) {
                ZLog(kTag, this, kZLogInfo, "shortcut ignored: the injector runs no shortcuts");
                return kZOK;
            }
            ZRef<ZString> name(message->name());
            lock.unlock();
            (void)shortcuts->performShortcut(name.get());  // an unknown name changes nothing
            lock.lock();
            return kZOK;
        }
        case TLPInputMessageTabletPoint::kCode: {
            ZRef<TLPInputMessageTabletPoint> message = TLPInputMessageTabletPoint::init();
            Z_RETURN_IF_FAILED(message->decodeWithCoder(decoder));
            if (refuseWhenObservingLocked(lock))
                return kZOK;
            ZTabletPoint point;
            if (convertPointLocked(ZPoint{message->x(), message->y()}, point.position).failed()) {
                ZLog(kTag, this, kZLogDebug, "failed to convert tablet point");
                return kZOK;
            }
            point.viewerValue = message->value4();
            point.mask = message->presenceMask();
            point.deviceKind = message->deviceKind();
            point.touch = message->isTouching();
            point.buttons = message->penButtons();
            point.tiltX = message->tiltX();
            point.tiltY = message->tiltY();
            point.pressure = message->pressure();
            point.viewerValue2 = message->value12();
            point.rotation = message->rotation();
            point.himetricX = message->himetricX();
            point.himetricY = message->himetricY();
            ZRef<MSystemEventInjection> injector = m_injector;
            if (!injector)
                return kZOK;
            lock.unlock();
            (void)injector->injectTabletPoint(point);  // without a pen device it fails and logs
            lock.lock();
            return kZOK;
        }
        case TLPInputMessageTabletProximity::kCode: {
            ZRef<TLPInputMessageTabletProximity> message = TLPInputMessageTabletProximity::init();
            Z_RETURN_IF_FAILED(message->decodeWithCoder(decoder));
            if (refuseWhenObservingLocked(lock))
                return kZOK;
            ZTabletProximity proximity;
            if (convertPointLocked(ZPoint{message->x(), message->y()}, proximity.position).failed()) {
                ZLog(kTag, this, kZLogDebug, "failed to convert tablet proximity");
                return kZOK;
            }
            proximity.isEntering = message->isEntering();
            proximity.viewerValue = message->value3();
            proximity.mask = message->presenceMask();
            proximity.deviceKind = message->deviceKind();
            proximity.himetricX = message->himetricX();
            proximity.himetricY = message->himetricY();
            proximity.tiltX = message->tiltX();
            proximity.tiltY = message->tiltY();
            ZRef<MSystemEventInjection> injector = m_injector;
            if (!injector)
                return kZOK;
            lock.unlock();
            (void)injector->injectTabletProximity(proximity);  // without a pen device it fails and logs
            lock.lock();
            return kZOK;
        }
        default:
            ZLog(kTag, this, kZLogDebug, "unknown input message %d!", static_cast<int>(code));
            return kZOK;
    }
}

bool TLPInputServer::refuseWhenObservingLocked(Lock& lock) {
    // Read at every message: the connection's permission is what it is now.
    if (!m_params || !m_params->observeOnly)
        return false;
    sendObserveModeErrorLocked(lock);
    return true;
}

ZResult TLPInputServer::convertPointLocked(ZPoint point, ZPoint& converted) {
    if (m_params && !m_params->usesDisplayManager) {
        converted = point;
        return kZOK;
    }
    // The video channel makes the connection's manager; until then there
    // is no display to be relative to, and the event is dropped rather
    // than sent to the desktop's corner.
    ZRef<ZObject> shared = m_params ? m_params->displayManager() : nullptr;
    TLDisplayManager* manager = ZConformsTo<TLDisplayManager>(shared.get());
    ZRef<TLDisplayConfig> config = manager ? manager->currentConfig() : nullptr;
    if (!config)
        return kZErrFail;
    ZPoint desktop = point;
    Z_RETURN_IF_FAILED(config->screenPointForDisplay(desktop, m_targetDisplay));
    converted = desktop;
    return kZOK;
}

// MARK: Sending

void TLPInputServer::sendServerCapsLocked(Lock& lock) {
    ZRef<MSystemEventShortcuts> shortcuts = m_shortcuts;
    ZRef<ZDeviceInfo> device = m_device;
    lock.unlock();
    std::vector<ZRef<ZString>> names;
    if (shortcuts)
        names = shortcuts->supportedShortcuts();
    const bool hasPen = device && device->isWindows10Build17763OrLater();
    lock.lock();
    std::vector<int64_t> codes(std::begin(kAcceptedCodes), std::end(kAcceptedCodes));
    if (hasPen)
        codes.insert(codes.end(), std::begin(kPenCodes), std::end(kPenCodes));
    ZRef<TLPInputMessageServerCaps> caps = TLPInputMessageServerCaps::messageWith(1, std::move(names), std::move(codes));
    sendInputMessageLocked(lock, *caps);
}

void TLPInputServer::sendObserveModeErrorLocked(Lock& lock) {
    ZRef<TLPInputMessageError> error = TLPInputMessageError::messageWith(kObserveModeError, ZString::constant("Observe mode"));
    sendInputMessageLocked(lock, *error);
}

void TLPInputServer::sendInputMessageLocked(Lock& lock, MDataCoding& message) {
    ZMutableData* buffer = m_encoder ? m_encoder->data() : nullptr;
    if (!buffer || ZCheckResult(buffer->setLength(0)).failed())
        return;
    if (ZCheckResult(message.encodeWithCoder(*m_encoder)).failed())
        return;
    // sendMessage copies the bytes before it lets the lock go; a failed
    // write shows on the transport.
    sendMessage(lock, buffer->bytes(), buffer->length());
}
