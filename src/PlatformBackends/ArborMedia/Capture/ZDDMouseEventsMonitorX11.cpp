#include "PlatformBackends/ArborMedia/Capture/ZDDMouseEventsMonitorX11.h"

#include <X11/Xlib.h>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Values/ZValue.h"
#include "PlatformBackends/ArborMedia/Input/ZMouseCheckerX11.h"
#include "PlatformBackends/ArborMedia/Input/ZMouseEventsHandlerX11.h"
#include "PlatformBackends/ArborMedia/Input/ZSystemEventsMonitorX11.h"
#include "Platform/X11/ZX11ErrorWatch.h"

Z_DEFINE_CLASS_NAME(ZDDMouseEventsMonitorX11);
Z_REGISTER_IMPLEMENTATION(ZDDMouseEventsMonitorX11, ZDDMouseEventsMonitor, &ZDDMouseEventsMonitorX11::create, 0);

ZRef<ZObject> ZDDMouseEventsMonitorX11::create() { return ZRef<ZObject>(new ZDDMouseEventsMonitorX11()); }

ZDDMouseEventsMonitorX11::ZDDMouseEventsMonitorX11()
    : m_handler(ZMouseEventsHandlerX11::sharedHandler()), m_checker(ZMouseCheckerX11::sharedChecker()) {
    if (Display* display = ZX11OpenDisplay(nullptr)) {
        m_scale = ZSystemEventsMonitorX11::scaleFromResources(XResourceManagerString(display));
        XCloseDisplay(display);
    }
    if (m_checker)
        m_checker->presenceListeners.add(
            ZSelector::createWithMethod(this, &ZDDMouseEventsMonitorX11::presenceDidChange));
}

ZDDMouseEventsMonitorX11::~ZDDMouseEventsMonitorX11() {
    // The base cannot reach stopWatching from its own destructor.
    stop();
    if (m_checker)
        m_checker->presenceListeners.removeCallbacksForTarget(this);
}

void* ZDDMouseEventsMonitorX11::conformsTo(ZClassName name) {
    return ZConformsToChain<ZDDMouseEventsMonitorX11, ZDDMouseEventsMonitor>(this, name);
}

ZResult ZDDMouseEventsMonitorX11::startWatching() {
    if (!m_handler)
        return kZErrFail;
    m_handler->positionListeners.add(ZSelector::createWithMethod(this, &ZDDMouseEventsMonitor::relayPosition));
    m_handler->hookFailureListeners.add(
        ZSelector::createWithMethod(this, &ZDDMouseEventsMonitorX11::handlerDidFail));
    return m_handler->addClient();
}

void ZDDMouseEventsMonitorX11::stopWatching() {
    if (!m_handler)
        return;
    m_handler->positionListeners.removeCallbacksForTarget(this);
    m_handler->hookFailureListeners.removeCallbacksForTarget(this);
    m_handler->removeClient();
}

bool ZDDMouseEventsMonitorX11::isMousePresentNow() { return m_checker && m_checker->isMousePresent(); }

void ZDDMouseEventsMonitorX11::presenceDidChange(int64_t isPresent) { presenceChanged(isPresent != 0); }

void ZDDMouseEventsMonitorX11::handlerDidFail() { ZLog("DDMouseMonitor", this, kZLogDebug, "events handler did fail."); }
