// ZSystemEventInjection: the abstract injector. It plans every call with a
// ZInjectionPlan under its lock and hands the requests to the back end's
// perform, still under the lock, so that requests of concurrent callers
// never interleave. Back ends register as implementations of
// "ZSystemEventInjection" and answer perform and the pen operations.
//
// Log tag "EventsInjector". Every public operation: any thread.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "ArborMedia/Input/MSystemEventInjection.h"
#include "ArborMedia/Input/ZInjectionPlan.h"

class ZSystemEventInjection : public ZObject, public MSystemEventInjection {
    Z_DECLARE_CLASS();

public:
    // Its own name, the ZObject answers, "MSystemEventInjection".
    void* conformsTo(ZClassName name) override;

    ZResult injectMouse(ZPoint position, uint8_t buttons, bool pause) override;
    ZResult injectScroll(ZPoint position, ZPoint delta, bool isPrecise) override;
    ZResult injectKeysym(uint32_t keysym, bool isDown) override;
    ZResult injectText(const ZString* text) override;
    ZPoint lastMousePosition() override;
    ZResult releasePressedModifiers() override;
    ZResult releaseHeldInput() override;
    ZResult injectTabletPoint(const ZTabletPoint& point) override;
    ZResult injectTabletProximity(const ZTabletProximity& proximity) override;
    void setObserveOnly(bool isObserveOnly) override;
    bool isObserveOnly() override;

    // One key by virtual-key code.
    ZResult injectKey(uint16_t virtualKey, bool isDown);
    // A relative pointer move; (0, 0) wakes a sleeping display.
    ZResult injectRelativeMove(int32_t dx, int32_t dy, bool pause);

protected:
    ZSystemEventInjection() = default;
    ~ZSystemEventInjection() override = default;

    // Carries out the requests in order, with the injector's lock held;
    // stops at the first failure and answers it. pause: wait a little after
    // the last request.
    virtual ZResult performLocked(const std::vector<ZInputRequest>& requests, bool pause) = 0;
    // The pen; the base answers -1 (no pen device).
    virtual ZResult injectPenPoint(const ZTabletPoint& point);
    virtual ZResult injectPenProximity(const ZTabletProximity& proximity);

private:
    // Plans with the lock held and performs what was planned.
    template <typename Planner>
    ZResult planAndPerform(bool pause, Planner planner);

    std::recursive_mutex m_lock;  // guards m_plan; held while performing
    ZInjectionPlan m_plan;
    std::atomic<bool> m_isObserveOnly{false};
};
