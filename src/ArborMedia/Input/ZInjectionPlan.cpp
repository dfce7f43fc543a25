#include "ArborMedia/Input/ZInjectionPlan.h"

#include <cmath>

#include "ArborMedia/Input/TLKeyMap.h"

namespace {

// Virtual keys the plan tracks.
enum : uint16_t {
    kVKShift = 16,
    kVKControl = 17,
    kVKMenu = 18,
    kVKDelete = 46,
    kVKL = 76,
    kVKLWin = 91,
    kVKRWin = 92,
    kVKLShift = 160,
    kVKRShift = 161,
    kVKLControl = 162,
    kVKRControl = 163,
    kVKLMenu = 164,
    kVKRMenu = 165,
};

uint8_t modifierBit(uint16_t virtualKey) {
    switch (virtualKey) {
    case kVKControl:
    case kVKLControl:
    case kVKRControl:
        return kZModifierCtrl;
    case kVKMenu:
    case kVKLMenu:
    case kVKRMenu:
        return kZModifierAlt;
    case kVKShift:
    case kVKLShift:
    case kVKRShift:
        return kZModifierShift;
    case kVKDelete:
        return kZModifierDelete;
    case kVKLWin:
    case kVKRWin:
        return kZModifierWin;
    default:
        return 0;
    }
}

// The viewer's mask bits and the buttons they press, in the order changes
// are sent.
constexpr struct {
    uint8_t bit;
    int32_t button;
} kButtons[] = {
    {kZMouseButtonLeft, 1}, {kZMouseButtonRight, 3}, {kZMouseButtonMiddle, 2},
    {kZMouseButtonExtra1, 8}, {kZMouseButtonExtra2, 9},
};

ZInputRequest request(ZInputRequest::Kind kind, bool isDown = false, int32_t a = 0, int32_t b = 0) {
    ZInputRequest r{kind};
    r.isDown = isDown;
    r.a = a;
    r.b = b;
    return r;
}

}  // namespace

int32_t ZInjectionPlan::clampCoordinate(double value) {
    if (std::isnan(value))
        return 0;
    if (value >= kMaxCoordinate)
        return kMaxCoordinate;
    if (value <= -kMaxCoordinate)
        return -kMaxCoordinate;
    return static_cast<int32_t>(value);
}

bool ZInjectionPlan::storePosition(ZPoint position) {
    ZPoint safe{static_cast<double>(clampCoordinate(position.x)), static_cast<double>(clampCoordinate(position.y))};
    bool isMove = safe.x != m_position.x || safe.y != m_position.y;
    m_position = safe;
    return isMove;
}

void ZInjectionPlan::mouse(ZPoint position, uint8_t buttons, std::vector<ZInputRequest>& out) {
    if (storePosition(position))
        out.push_back(request(ZInputRequest::kMotion, false, static_cast<int32_t>(m_position.x),
                              static_cast<int32_t>(m_position.y)));
    uint8_t changed = static_cast<uint8_t>(buttons ^ m_buttons);
    for (const auto& entry : kButtons) {
        if (changed & entry.bit)
            out.push_back(request(ZInputRequest::kButton, (buttons & entry.bit) != 0, entry.button));
    }
    m_buttons = buttons;
}

int32_t ZInjectionPlan::takeClicks(int64_t& remainder, double amount, bool isPrecise) {
    if (std::isnan(amount) || amount == 0)
        return 0;
    double units = isPrecise ? amount : amount * 10.0;
    // Rounded half up, then bounded so that the conversion below is defined
    // and one event gives at most kMaxWheelClicks clicks.
    units = std::floor(units + 0.5);
    const double bound = static_cast<double>(kWheelClick) * (kMaxWheelClicks + 1);
    if (units > bound)
        units = bound;
    if (units < -bound)
        units = -bound;
    remainder += static_cast<int64_t>(units);
    int64_t clicks = remainder / kWheelClick;  // toward zero: the sign's rest stays
    remainder -= clicks * kWheelClick;
    if (clicks > kMaxWheelClicks)
        clicks = kMaxWheelClicks;
    if (clicks < -kMaxWheelClicks)
        clicks = -kMaxWheelClicks;
    return static_cast<int32_t>(clicks);
}

void ZInjectionPlan::scroll(ZPoint position, ZPoint delta, bool isPrecise, std::vector<ZInputRequest>& out) {
    bool isMove = storePosition(position);
    // Horizontal units are the negated amount: positive scrolls right.
    int32_t right = takeClicks(m_wheelHorizontal, std::isnan(delta.x) ? 0.0 : -delta.x, isPrecise);
    int32_t up = takeClicks(m_wheelVertical, delta.y, isPrecise);
    if (right == 0 && up == 0)
        return;
    if (isMove)
        out.push_back(request(ZInputRequest::kMotion, false, static_cast<int32_t>(m_position.x),
                              static_cast<int32_t>(m_position.y)));
    auto clicks = [&](int32_t count, int32_t positiveButton, int32_t negativeButton) {
        int32_t button = count > 0 ? positiveButton : negativeButton;
        for (int32_t i = 0; i < (count > 0 ? count : -count); ++i) {
            out.push_back(request(ZInputRequest::kButton, true, button));
            out.push_back(request(ZInputRequest::kButton, false, button));
        }
    };
    clicks(right, 7, 6);
    clicks(up, 4, 5);
}

ZResult ZInjectionPlan::keysym(uint32_t keysym, bool isDown, std::vector<ZInputRequest>& out) {
    uint16_t virtualKey = 0;
    Z_RETURN_IF_FAILED(TLKeyMap::virtualKeyFromKeysym(keysym, virtualKey));
    key(virtualKey, isDown, out);
    return kZOK;
}

void ZInjectionPlan::key(uint16_t virtualKey, bool isDown, std::vector<ZInputRequest>& out) {
    if (uint8_t bit = modifierBit(virtualKey)) {
        if (isDown)
            m_modifiers = static_cast<uint8_t>(m_modifiers | bit);
        else
            m_modifiers = static_cast<uint8_t>(m_modifiers & ~bit);
    }
    if (m_modifiers == (kZModifierCtrl | kZModifierAlt | kZModifierDelete))
        out.push_back(request(ZInputRequest::kSecureAttention));
    if (m_modifiers == kZModifierWin && virtualKey == kVKL) {
        out.push_back(request(ZInputRequest::kLockWorkstation));
        return;
    }
    if (virtualKey < m_heldKeys.size())
        m_heldKeys[virtualKey] = isDown;
    out.push_back(request(ZInputRequest::kKey, isDown, virtualKey));
}

void ZInjectionPlan::text(const char16_t* units, uint64_t count, std::vector<ZInputRequest>& out) {
    for (uint64_t i = 0; i < count; ++i) {
        char32_t unit = units[i];
        char32_t character;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate counts only with a low one after it.
            if (i + 1 >= count || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                continue;
            character = 0x10000 + ((unit - 0xD800) << 10) + (static_cast<char32_t>(units[i + 1]) - 0xDC00);
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            continue;  // a low surrogate without its high one
        } else {
            character = unit;
        }
        out.push_back(request(ZInputRequest::kCharacter, true, static_cast<int32_t>(character)));
        out.push_back(request(ZInputRequest::kCharacter, false, static_cast<int32_t>(character)));
    }
}

void ZInjectionPlan::relativeMove(int32_t dx, int32_t dy, std::vector<ZInputRequest>& out) {
    out.push_back(request(ZInputRequest::kRelativeMotion, false, dx, dy));
}

void ZInjectionPlan::releaseModifiers(std::vector<ZInputRequest>& out) {
    uint8_t held = m_modifiers;
    const struct {
        uint8_t bit;
        uint16_t keys[3];
        int count;
    } groups[] = {
        {kZModifierShift, {kVKShift, kVKLShift, kVKRShift}, 3},
        {kZModifierCtrl, {kVKControl, kVKLControl, kVKRControl}, 3},
        {kZModifierAlt, {kVKMenu, kVKLMenu, kVKRMenu}, 3},
        {kZModifierWin, {kVKLWin, kVKRWin}, 2},
        // Delete too: left held, a later Ctrl+Alt alone would make the
        // secure attention sequence.
        {kZModifierDelete, {kVKDelete}, 1},
    };
    for (const auto& group : groups) {
        if (!(held & group.bit))
            continue;
        for (int i = 0; i < group.count; ++i) {
            out.push_back(request(ZInputRequest::kKey, false, group.keys[i]));
            m_heldKeys[group.keys[i]] = false;
        }
    }
    m_modifiers = 0;
}

void ZInjectionPlan::releaseAll(std::vector<ZInputRequest>& out) {
    releaseModifiers(out);
    for (size_t key = 0; key < m_heldKeys.size(); ++key) {
        if (m_heldKeys[key])
            out.push_back(request(ZInputRequest::kKey, false, static_cast<int32_t>(key)));
    }
    m_heldKeys.reset();
    for (const auto& entry : kButtons) {
        if (m_buttons & entry.bit)
            out.push_back(request(ZInputRequest::kButton, false, entry.button));
    }
    m_buttons = 0;
}
