// TLPVideoServer: display changes, display modes and screen size.
#include <cstring>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborMedia/Capture/MVideoInScreenCapture.h"
#include "ArborMedia/Capture/ZVideoIn.h"
#include "ArborMedia/Displays/TLDisplayConfig.h"
#include "ArborMedia/Displays/TLDisplayManager.h"
#include "ArborMedia/Displays/TLDisplayMode.h"
#include "ArborModules/BinaryCoder/ZBinaryEncoder.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageDisplayInfo.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessageSetDisplayMode.h"
#include "Engine/TLP/Protocol/Video/TLPVideoSetScreenSize.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/Video/TLPVideoServer.h"

namespace {

constexpr char kTag[] = "TLPVideoServer";

// The display info body that describes the configuration, or null.
ZRef<ZMutableData> describedDisplays(TLDisplayConfig& config) {
    ZRef<TLPVideoMessageDisplayInfo> info = TLPVideoMessageDisplayInfo::messageWith(
        config.mainDisplay(), config.physicalRect(), config.logicalRect(), config.displayList(), 0, 0);
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    if (!encoder || ZCheckResult(info->encodeWithCoder(*encoder)).failed())
        return nullptr;
    return ZRef<ZMutableData>(encoder->data());
}

}  // namespace

bool TLPVideoServer::describesSameDisplays(TLDisplayConfig* described, TLDisplayConfig* current) {
    if (!described || !current)
        return described == current;
    if (described->isEqual(current))
        return true;
    // A fresh enumeration makes new display objects: a configuration that
    // came back to what the viewer was told is the same for it when it
    // would be described with the same bytes.
    ZRef<ZMutableData> before = describedDisplays(*described);
    ZRef<ZMutableData> after = describedDisplays(*current);
    return before && after && before->length() == after->length() &&
           std::memcmp(before->bytes(), after->bytes(), static_cast<size_t>(before->length())) == 0;
}

void TLPVideoServer::handleDisplayConfigChangeLocked(Lock& lock) {
    if (!m_pendingDisplayConfig)
        return;
    // Taken now: a notification that comes while display info is written
    // is handled at the next pass.
    ZRef<TLDisplayConfig> pending = std::move(m_pendingDisplayConfig);
    if (describesSameDisplays(m_displayConfig.get(), pending.get())) {
        ZLog(kTag, this, kZLogInfo, "same display config, continuing");
        return;
    }
    m_displayConfig = pending;
    ZLog(kTag, this, kZLogInfo, "different display config, reinit");
    if (!m_isStopping)
        (void)stopVideoLocked();  // always kZOK
    // The viewer answers the new description with a new start video.
    if (m_isStopping) {
        ZLog(kTag, this, kZLogInfo, "not sending di, because stopping");
        return;
    }
    sendDisplayInfoLocked(lock);
}

void TLPVideoServer::handleSetDisplayModeLocked(Lock& lock, MDataDecoder& decoder) {
    ZRef<TLPVideoMessageSetDisplayMode> request = TLPVideoMessageSetDisplayMode::init();
    if (ZCheckResult(request->decodeWithCoder(decoder)).failed())
        return;
    // Observing a screen gives no say over its modes.
    if (m_params && m_params->observeOnly) {
        ZLog(kTag, this, kZLogWarn, "set display mode refused: the connection only observes");
        return;
    }
    if (!m_displayConfig || !m_displayManager)
        return;
    const uint32_t displayId = request->displayId();
    ZRef<TLDisplayMode> mode = m_displayConfig->modeOfDisplay(displayId, request->modeId());
    if (!mode) {
        ZLog(kTag, this, kZLogDebug, "no mode %u on display %u", request->modeId(), displayId);
        return;
    }
    ZLog(kTag, this, kZLogInfo, "Set display mode %d (%d x %d) for display %d", static_cast<int>(mode->modeId()),
         static_cast<int>(mode->logicalSize().width), static_cast<int>(mode->logicalSize().height),
         static_cast<int>(displayId));
    // The change talks to the display server: not under the module lock.
    ZRef<TLDisplayManager> manager = m_displayManager;
    lock.unlock();
    const ZResult applied = manager->applyMode(displayId, mode.get());
    lock.lock();
    if (applied.failed())
        ZLog(kTag, this, kZLogWarn, "Failed to set display mode %d", applied.code());
}

void TLPVideoServer::handleSetScreenSizeLocked(Lock& lock, MDataDecoder& decoder) {
    ZRef<TLPVideoSetScreenSize> request = TLPVideoSetScreenSize::init();
    if (ZCheckResult(request->decodeWithCoder(decoder)).failed())
        return;
    ZRef<ZObject> source = captureSourceLocked();
    MVideoInScreenCapture* capture = ZConformsTo<MVideoInScreenCapture>(source.get());
    if (!capture)
        return;
    lock.unlock();
    capture->setScreenSize(ZMakeIntSize(request->width(), request->height()));
    lock.lock();
}

ZRef<ZObject> TLPVideoServer::captureSourceLocked() {
    // The source video was started with; before any start, the one the
    // connection's creator gave.
    if (m_videoIn)
        return ZRef<ZObject>(m_videoIn.get());
    return m_params ? m_params->videoIn : nullptr;
}

void TLPVideoServer::releaseDisplayManagerLocked(Lock& lock) {
    if (!m_displayManager)
        return;
    ZRef<TLDisplayManager> manager = std::move(m_displayManager);
    const bool wasListening = m_isListeningToDisplays;
    m_isListeningToDisplays = false;
    // A viewer that opted out of notifications was never told of its
    // changes: they stay.
    const bool restoresModes = !m_cursorOptOut;
    lock.unlock();
    if (wasListening) {
        ZLog(kTag, this, kZLogDebug, "disconnecting from display manager");
        manager->removeListenersWithTarget(this);
        manager->stopListening();
    }
    if (restoresModes) {
        ZLog(kTag, this, kZLogDebug, "restoring original display modes");
        (void)manager->restoreOriginalModes();  // always kZOK
    }
    lock.lock();
}
