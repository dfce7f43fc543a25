#include "PlatformBackends/ArborMedia/Input/ZSpareKeycodesX11.h"

#include <algorithm>

ZSpareKeycodesX11::ZSpareKeycodesX11(const std::vector<uint8_t>& keycodes) {
    for (uint8_t keycode : keycodes) {
        if (keycode != 0 && !contains(keycode)) {
            Spare spare;
            spare.keycode = keycode;
            m_spares.push_back(spare);
        }
    }
}

bool ZSpareKeycodesX11::isFree(const Spare& spare, Clock::time_point now) {
    return !spare.isDown && (!spare.lastUse || now - *spare.lastUse >= kHold);
}

ZSpareKeycodesX11::Choice ZSpareKeycodesX11::choose(uint32_t keysym, Clock::time_point now) const {
    Choice choice;
    if (uint8_t carrying = keycodeCarrying(keysym)) {
        choice.keycode = carrying;
        return choice;
    }
    const Spare* best = nullptr;
    for (const Spare& spare : m_spares) {
        if (!isFree(spare, now))
            continue;
        // A never-used spare first, then the one unused longest.
        if (!best || (best->lastUse && (!spare.lastUse || *spare.lastUse < *best->lastUse)))
            best = &spare;
    }
    if (best) {
        choice.keycode = best->keycode;
        choice.needsMapping = true;
        return choice;
    }
    // Every spare is down or was used too recently: wait for the first that
    // comes free; spares held down give no time to wait for.
    std::optional<Clock::duration> soonest;
    for (const Spare& spare : m_spares) {
        if (spare.isDown)
            continue;
        const Clock::duration left = *spare.lastUse + kHold - now;
        if (!soonest || left < *soonest)
            soonest = left;
    }
    if (soonest)
        choice.wait = std::max(*soonest, Clock::duration(1));
    return choice;
}

void ZSpareKeycodesX11::mapped(uint8_t keycode, uint32_t keysym, Clock::time_point now) {
    if (Spare* spare = find(keycode)) {
        spare->keysym = keysym;
        if (keysym != 0)
            spare->lastUse = now;
    }
}

void ZSpareKeycodesX11::pressed(uint8_t keycode, Clock::time_point now) {
    if (Spare* spare = find(keycode)) {
        spare->isDown = true;
        spare->lastUse = now;
    }
}

void ZSpareKeycodesX11::released(uint8_t keycode, Clock::time_point now) {
    if (Spare* spare = find(keycode)) {
        spare->isDown = false;
        spare->lastUse = now;
    }
}

void ZSpareKeycodesX11::remove(uint8_t keycode) {
    m_spares.erase(std::remove_if(m_spares.begin(), m_spares.end(),
                                  [&](const Spare& spare) { return spare.keycode == keycode; }),
                   m_spares.end());
}

bool ZSpareKeycodesX11::contains(uint8_t keycode) const { return find(keycode) != nullptr; }

uint8_t ZSpareKeycodesX11::keycodeCarrying(uint32_t keysym) const {
    if (keysym == 0)
        return 0;
    for (const Spare& spare : m_spares) {
        if (spare.keysym == keysym)
            return spare.keycode;
    }
    return 0;
}

uint32_t ZSpareKeycodesX11::keysymOf(uint8_t keycode) const {
    const Spare* spare = find(keycode);
    return spare ? spare->keysym : 0;
}

std::vector<uint8_t> ZSpareKeycodesX11::idle(Clock::time_point now) const {
    std::vector<uint8_t> keycodes;
    for (const Spare& spare : m_spares) {
        if (spare.keysym != 0 && isFree(spare, now))
            keycodes.push_back(spare.keycode);
    }
    return keycodes;
}

ZSpareKeycodesX11::Clock::duration ZSpareKeycodesX11::untilIdle(Clock::time_point now) const {
    Clock::duration longest{};
    for (const Spare& spare : m_spares) {
        if (spare.keysym == 0 || spare.isDown || !spare.lastUse)
            continue;
        longest = std::max(longest, *spare.lastUse + kHold - now);
    }
    return longest;
}

ZSpareKeycodesX11::Spare* ZSpareKeycodesX11::find(uint8_t keycode) {
    for (Spare& spare : m_spares) {
        if (spare.keycode == keycode)
            return &spare;
    }
    return nullptr;
}

const ZSpareKeycodesX11::Spare* ZSpareKeycodesX11::find(uint8_t keycode) const {
    for (const Spare& spare : m_spares) {
        if (spare.keycode == keycode)
            return &spare;
    }
    return nullptr;
}
