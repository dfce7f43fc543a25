#include "PlatformBackends/ArborMedia/Displays/TLDisplayManagerX11.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/System/ZFakeWindow.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Displays/TLDisplayConfig.h"
#include "ArborMedia/Displays/TLDisplayMode.h"
#include "PlatformBackends/ArborMedia/Displays/TLDisplayConfigX11.h"
#include "Platform/X11/ZX11ErrorWatch.h"

Z_DEFINE_CLASS_NAME(TLDisplayManagerX11);
Z_REGISTER_IMPLEMENTATION(TLDisplayManagerX11, TLDisplayManager, &TLDisplayManagerX11::create, 1);

namespace {

constexpr const char* kLogTag = "TLDisplayManagerX11";

// The listed mode of the output with the id, else the first one of the same
// size (and refresh, when one is asked for); 0 when none.
RRMode findOutputMode(const XRRScreenResources* resources, const XRROutputInfo* output, const TLDisplayMode& mode) {
    RRMode bySize = 0;
    for (int i = 0; i < output->nmode; ++i) {
        if (static_cast<uint32_t>(output->modes[i]) == mode.modeId())
            return output->modes[i];
        for (int j = 0; j < resources->nmode && !bySize; ++j) {
            const XRRModeInfo& info = resources->modes[j];
            if (info.id != output->modes[i] || static_cast<int64_t>(info.width) != mode.physicalSize().width ||
                static_cast<int64_t>(info.height) != mode.physicalSize().height)
                continue;
            const double refresh = (info.hTotal && info.vTotal)
                                       ? double(info.dotClock) / (double(info.hTotal) * double(info.vTotal))
                                       : 0;
            if (mode.refreshRate() <= 0 || static_cast<int64_t>(refresh) == static_cast<int64_t>(mode.refreshRate()))
                bySize = info.id;
        }
    }
    return bySize;
}

const XRRModeInfo* modeInfo(const XRRScreenResources* resources, RRMode id) {
    for (int i = 0; i < resources->nmode; ++i) {
        if (resources->modes[i].id == id)
            return &resources->modes[i];
    }
    return nullptr;
}

}  // namespace

ZRef<ZObject> TLDisplayManagerX11::create() {
    ZRef<TLDisplayManagerX11> manager = createWithDisplay(nullptr, {});
    return ZRef<ZObject>(static_cast<TLDisplayManager*>(manager.get()));
}

ZRef<TLDisplayManagerX11> TLDisplayManagerX11::createWithDisplay(const char* displayName, ZRef<ZFakeWindow> window) {
    return ZRef<TLDisplayManagerX11>(new TLDisplayManagerX11(displayName, std::move(window)));
}

TLDisplayManagerX11::TLDisplayManagerX11(const char* displayName, ZRef<ZFakeWindow> window)
    : m_displayName(displayName ? displayName : ""), m_windowToUse(std::move(window)) {
    ZRef<TLDisplayConfig> config;
    ZResult enumerated = TLDisplayConfigX11::enumerateMonitors(displayNameOrNull(), config);
    // Without a display the manager keeps the empty configuration it began with.
    if (enumerated.ok())
        setCurrentConfig(std::move(config));
}

TLDisplayManagerX11::~TLDisplayManagerX11() {
    // The helper window does not retain its subscribers.
    stopListening();
}

void* TLDisplayManagerX11::conformsTo(ZClassName name) {
    return ZConformsToChain<TLDisplayManagerX11, TLDisplayManager, MWindowMessageProcessor>(this, name);
}

void TLDisplayManagerX11::startListening() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_window)
        return;
    m_window = m_windowToUse ? m_windowToUse : ZFakeWindow::shared();
    if (m_window)
        m_window->subscribe(kZWindowMessageDisplayChange, this);
}

void TLDisplayManagerX11::stopListening() {
    ZRef<ZFakeWindow> window;  // released after the lock
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_window)
        return;
    m_window->unsubscribe(kZWindowMessageDisplayChange, this);
    window = std::move(m_window);
}

bool TLDisplayManagerX11::processWindowMessage(uint32_t message, uint64_t, int64_t) {
    if (message != kZWindowMessageDisplayChange)
        return false;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ++m_pendingChanges;
    ZResult posted = ZPerformOnMainThread(ZSelector::createWithMethod(this, &TLDisplayManagerX11::reloadConfig),
                                          /*runNowIfOnMainThread=*/false);
    if (posted.failed()) {
        // Nothing will run for this message: do not let it hold back the rest.
        --m_pendingChanges;
        ZLog(kLogTag, this, kZLogWarn, "failed to post the display reload (%d).", posted.code());
    }
    return false;
}

int64_t TLDisplayManagerX11::reloadCount() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_reloadCount;
}

void TLDisplayManagerX11::reloadConfig() {
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        --m_pendingChanges;
        // Earlier messages of a burst leave the work to the last one.
        if (m_pendingChanges > 0)
            return;
        ++m_reloadCount;
    }
    // Enumerated without the lock, so a mode change in progress on another
    // thread never holds up this thread for longer than its own requests.
    ZRef<TLDisplayConfig> config;
    ZResult enumerated = TLDisplayConfigX11::enumerateMonitors(displayNameOrNull(), config);
    if (enumerated.ok())
        setCurrentConfig(std::move(config));
    else
        ZLog(kLogTag, this, kZLogWarn, "failed to enumerate the displays (%d).", enumerated.code());
    notifyListeners();
}

ZResult TLDisplayManagerX11::applyMode(uint32_t displayId, const TLDisplayMode* mode) {
    if (displayId == 0 || !mode)
        return kZErrFail;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    saveCurrentModeLocked(displayId);
    ZRef<ZString> text = mode->description();
    ZLog(kLogTag, this, kZLogDebug, "trying to apply mode:");
    ZLog(kLogTag, this, kZLogDebug, "%s", text->UTF8String());
    // The change only sends the change events; it never waits for them, as
    // their reload would want this lock.
    return changeMode(displayId, *mode);
}

ZResult TLDisplayManagerX11::changeMode(uint32_t displayId, const TLDisplayMode& mode) {
    Display* display = ZX11OpenDisplay(displayNameOrNull());
    if (!display) {
        ZLog(kLogTag, this, kZLogDebug, "failed to get info for monitor {%p} with error 0x%x.",
             reinterpret_cast<void*>(static_cast<uintptr_t>(displayId)), 0);
        return kZErrFail;
    }
    ZResult result = kZErrFail;
    XRRScreenResources* resources = nullptr;
    XRROutputInfo* output = nullptr;
    XRRCrtcInfo* crtc = nullptr;
    XRRMonitorInfo* monitors = nullptr;
    {
        ZX11ErrorWatch watch(display);
        const Window root = DefaultRootWindow(display);
        const int screen = DefaultScreen(display);
        int count = 0;
        int eventBase = 0, errorBase = 0;
        if (XRRQueryExtension(display, &eventBase, &errorBase))
            monitors = XRRGetMonitors(display, root, True, &count);
        const XRRMonitorInfo* monitor = nullptr;
        for (int i = 0; monitors && i < count; ++i) {
            if (static_cast<uint32_t>(monitors[i].name) == displayId)
                monitor = &monitors[i];
        }
        if (monitor && monitor->noutput > 0)
            resources = XRRGetScreenResourcesCurrent(display, root);
        if (resources)
            output = XRRGetOutputInfo(display, resources, monitor->outputs[0]);
        if (output && output->crtc)
            crtc = XRRGetCrtcInfo(display, resources, output->crtc);
        const RRMode target = output ? findOutputMode(resources, output, mode) : 0;
        const XRRModeInfo* info = target ? modeInfo(resources, target) : nullptr;
        if (!monitor) {
            ZLog(kLogTag, this, kZLogDebug, "failed to get info for monitor {%p} with error 0x%x.",
                 reinterpret_cast<void*>(static_cast<uintptr_t>(displayId)), watch.lastErrorCode());
        } else if (!crtc || !info) {
            ZLog(kLogTag, this, kZLogDebug, "mode isn't supported, error 0x%x.", watch.lastErrorCode());
        } else {
            // The screen must hold every CRTC: grow it before the change and
            // shrink it to the new bounds after.
            int width = static_cast<int>(crtc->x + info->width);
            int height = static_cast<int>(crtc->y + info->height);
            for (int i = 0; i < resources->ncrtc; ++i) {
                if (resources->crtcs[i] == output->crtc)
                    continue;
                if (XRRCrtcInfo* other = XRRGetCrtcInfo(display, resources, resources->crtcs[i])) {
                    if (other->mode) {
                        width = std::max(width, static_cast<int>(other->x + other->width));
                        height = std::max(height, static_cast<int>(other->y + other->height));
                    }
                    XRRFreeCrtcInfo(other);
                }
            }
            const int currentWidth = DisplayWidth(display, screen);
            const int currentHeight = DisplayHeight(display, screen);
            const int widthMM = DisplayWidthMM(display, screen);
            const int heightMM = DisplayHeightMM(display, screen);
            auto millimetres = [](int pixels, int currentPixels, int currentMM) {
                return currentPixels > 0 ? std::max(1, pixels * currentMM / currentPixels) : pixels;
            };
            const int grownWidth = std::max(width, currentWidth);
            const int grownHeight = std::max(height, currentHeight);
            if (grownWidth != currentWidth || grownHeight != currentHeight)
                XRRSetScreenSize(display, root, grownWidth, grownHeight,
                                 millimetres(grownWidth, currentWidth, widthMM),
                                 millimetres(grownHeight, currentHeight, heightMM));
            const Status status = XRRSetCrtcConfig(display, resources, output->crtc, CurrentTime, crtc->x, crtc->y,
                                                   target, crtc->rotation, crtc->outputs, crtc->noutput);
            XSync(display, False);
            if (status != RRSetConfigSuccess || watch.hadError()) {
                ZLog(kLogTag, this, kZLogDebug, "failed to change mode with error 0x%x.",
                     watch.hadError() ? watch.lastErrorCode() : static_cast<int>(status));
            } else {
                result = kZOK;
                if (width != grownWidth || height != grownHeight) {
                    XRRSetScreenSize(display, root, width, height, millimetres(width, currentWidth, widthMM),
                                     millimetres(height, currentHeight, heightMM));
                    XSync(display, False);
                    // The mode is in effect; a screen left larger than needed
                    // is only logged.
                    if (watch.hadError())
                        ZLog(kLogTag, this, kZLogDebug, "failed to fit the screen to %dx%d.", width, height);
                }
            }
        }
        if (crtc)
            XRRFreeCrtcInfo(crtc);
        if (output)
            XRRFreeOutputInfo(output);
        if (resources)
            XRRFreeScreenResources(resources);
        if (monitors)
            XRRFreeMonitors(monitors);
        XCloseDisplay(display);
    }
    return result;
}
