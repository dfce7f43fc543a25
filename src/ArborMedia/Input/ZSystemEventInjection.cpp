#include "ArborMedia/Input/ZSystemEventInjection.h"

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZSystemEventInjection);

namespace {
const char kTag[] = "EventsInjector";
}

void* ZSystemEventInjection::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSystemEventInjection, ZObject, MSystemEventInjection>(this, name);
}

template <typename Planner>
ZResult ZSystemEventInjection::planAndPerform(bool pause, Planner planner) {
    if (m_isObserveOnly.load())
        return kZErrNoPermission;
    std::vector<ZInputRequest> requests;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Z_RETURN_IF_FAILED(planner(requests));
    if (requests.empty())
        return kZOK;
    return performLocked(requests, pause);
}

ZResult ZSystemEventInjection::injectMouse(ZPoint position, uint8_t buttons, bool pause) {
    return planAndPerform(pause, [&](std::vector<ZInputRequest>& out) {
        m_plan.mouse(position, buttons, out);
        return ZResult(kZOK);
    });
}

ZResult ZSystemEventInjection::injectScroll(ZPoint position, ZPoint delta, bool isPrecise) {
    return planAndPerform(false, [&](std::vector<ZInputRequest>& out) {
        m_plan.scroll(position, delta, isPrecise, out);
        return ZResult(kZOK);
    });
}

ZResult ZSystemEventInjection::injectKeysym(uint32_t keysym, bool isDown) {
    return planAndPerform(false, [&](std::vector<ZInputRequest>& out) {
        ZResult result = m_plan.keysym(keysym, isDown, out);
        if (result.failed())
            ZLog(kTag, this, kZLogWarn, "keysym convertion failed.");
        return result;
    });
}

ZResult ZSystemEventInjection::injectKey(uint16_t virtualKey, bool isDown) {
    return planAndPerform(false, [&](std::vector<ZInputRequest>& out) {
        m_plan.key(virtualKey, isDown, out);
        return ZResult(kZOK);
    });
}

ZResult ZSystemEventInjection::injectText(const ZString* text) {
    if (!text)
        return kZErrFail;
    return planAndPerform(false, [&](std::vector<ZInputRequest>& out) {
        std::u16string units;
        units.reserve(text->length());
        for (uint64_t i = 0; i < text->length(); ++i)
            units.push_back(text->characterAtIndex(i));
        m_plan.text(units.data(), units.size(), out);
        return ZResult(kZOK);
    });
}

ZResult ZSystemEventInjection::injectRelativeMove(int32_t dx, int32_t dy, bool pause) {
    return planAndPerform(pause, [&](std::vector<ZInputRequest>& out) {
        m_plan.relativeMove(dx, dy, out);
        return ZResult(kZOK);
    });
}

ZPoint ZSystemEventInjection::lastMousePosition() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_plan.lastPosition();
}

ZResult ZSystemEventInjection::releasePressedModifiers() {
    // Works while observing: it only lets go of keys pressed before.
    std::vector<ZInputRequest> requests;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    uint8_t held = m_plan.modifiers();
    ZLog(kTag, this, kZLogInfo, "releasing pressed modifiers: shift [%d], ctrl [%d], alt [%d], win [%d].",
         (held & kZModifierShift) != 0, (held & kZModifierCtrl) != 0, (held & kZModifierAlt) != 0,
         (held & kZModifierWin) != 0);
    m_plan.releaseModifiers(requests);
    if (requests.empty())
        return kZOK;
    return performLocked(requests, /*pause=*/false);
}

ZResult ZSystemEventInjection::releaseHeldInput() {
    // Works while observing, as the modifiers' release does.
    std::vector<ZInputRequest> requests;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ZLog(kTag, this, kZLogInfo, "releasing held input: keys [%zu], buttons [0x%x].", m_plan.heldKeyCount(),
         static_cast<unsigned>(m_plan.buttons()));
    m_plan.releaseAll(requests);
    // One by one: a release that fails (a key the back end could not press
    // either) does not keep the others down.
    ZResult result = kZOK;
    for (const ZInputRequest& request : requests) {
        ZResult released = performLocked({request}, /*pause=*/false);
        if (released.failed() && result.ok())
            result = released;
    }
    return result;
}

ZResult ZSystemEventInjection::injectTabletPoint(const ZTabletPoint& point) {
    if (m_isObserveOnly.load())
        return kZErrNoPermission;
    return injectPenPoint(point);
}

ZResult ZSystemEventInjection::injectTabletProximity(const ZTabletProximity& proximity) {
    if (m_isObserveOnly.load())
        return kZErrNoPermission;
    return injectPenProximity(proximity);
}

ZResult ZSystemEventInjection::injectPenPoint(const ZTabletPoint& point) {
    (void)point;
    return kZErrFail;
}

ZResult ZSystemEventInjection::injectPenProximity(const ZTabletProximity& proximity) {
    (void)proximity;
    return kZErrFail;
}

void ZSystemEventInjection::setObserveOnly(bool isObserveOnly) { m_isObserveOnly.store(isObserveOnly); }

bool ZSystemEventInjection::isObserveOnly() { return m_isObserveOnly.load(); }
