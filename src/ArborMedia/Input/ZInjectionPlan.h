// ZInjectionPlan: the platform-neutral half of input injection. It turns the
// injector's calls (absolute mouse events, wheel, keys by key symbol or
// virtual key, text, modifier release) into a list of plain requests that a
// back end carries out, and keeps the state those calls depend on: the last
// position, the button mask, the modifier keys held and the wheel amounts
// not yet worth a click.
//
// It also keeps every key and button it has pressed and not released, so
// that all of them can be released when the viewer goes.
//
// Outside numbers are made safe here: positions are clamped to the range a
// back end can address (NaN counts as 0), wheel amounts are clamped and
// bounded in clicks, unpaired surrogates in text are dropped.
//
// Not thread-safe: its owner (ZSystemEventInjection) serialises calls.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Values/ZGeometry.h"

struct ZInputRequest {
    enum Kind : uint8_t {
        kMotion,           // pointer to (a, b), absolute desktop pixels
        kRelativeMotion,   // pointer by (a, b)
        kButton,           // button a (1 left, 2 middle, 3 right, 4/5 wheel up/down,
                           // 6/7 wheel left/right, 8/9 extra), isDown
        kKey,              // virtual key a, isDown
        kCharacter,        // Unicode code point a (a whole character), isDown
        kSecureAttention,  // Ctrl+Alt+Del
        kLockWorkstation,  // Win+L
    };
    Kind kind;
    bool isDown = false;
    int32_t a = 0;
    int32_t b = 0;

    friend bool operator==(const ZInputRequest&, const ZInputRequest&) = default;
};

// Bits of the held-modifier byte.
enum : uint8_t {
    kZModifierCtrl = 1 << 0,
    kZModifierAlt = 1 << 1,
    kZModifierDelete = 1 << 2,
    kZModifierShift = 1 << 3,
    kZModifierWin = 1 << 4,
};

// The viewer's button mask.
enum : uint8_t {
    kZMouseButtonLeft = 1 << 0,
    kZMouseButtonMiddle = 1 << 1,
    kZMouseButtonRight = 1 << 2,
    kZMouseButtonExtra1 = 1 << 3,
    kZMouseButtonExtra2 = 1 << 4,
};

class ZInjectionPlan {
public:
    // The largest coordinate a position is clamped to (and the smallest is
    // its negation): X addresses the screen with 16-bit coordinates.
    static constexpr int32_t kMaxCoordinate = 32767;
    // Wheel units of one click.
    static constexpr int32_t kWheelClick = 120;
    // At most this many clicks come out of one wheel event; a larger amount
    // is cut to it.
    static constexpr int32_t kMaxWheelClicks = 100;

    // One absolute mouse event: a move when the position differs from the
    // last one, then a press or release for every button whose bit changed.
    void mouse(ZPoint position, uint8_t buttons, std::vector<ZInputRequest>& out);
    // Wheel at a position: delta (horizontal, vertical) in viewer units,
    // ten wheel units each unless precise. Amounts accumulate per axis; each
    // whole 120 units give one click (vertical up is positive, horizontal
    // right is negative), the rest waits for the next event. The move to the
    // position travels only with a click.
    void scroll(ZPoint position, ZPoint delta, bool isPrecise, std::vector<ZInputRequest>& out);
    // A key by key symbol: -1 (nothing planned) when no table holds it.
    ZResult keysym(uint32_t keysym, bool isDown, std::vector<ZInputRequest>& out);
    // A key by virtual key, tracking the modifiers: Ctrl+Alt+Del adds a
    // secure-attention request before the key itself; Win+L becomes a lock
    // request and the L key is not sent.
    void key(uint16_t virtualKey, bool isDown, std::vector<ZInputRequest>& out);
    // Text as a press and release per character (surrogate pairs joined,
    // unpaired surrogates dropped). The modifiers are left alone.
    void text(const char16_t* units, uint64_t count, std::vector<ZInputRequest>& out);
    void relativeMove(int32_t dx, int32_t dy, std::vector<ZInputRequest>& out);
    // Releases every modifier held, Delete included, and clears the byte.
    void releaseModifiers(std::vector<ZInputRequest>& out);
    // Releases everything held: the modifiers as releaseModifiers does, then
    // the other keys in the order of their virtual keys, then the buttons.
    void releaseAll(std::vector<ZInputRequest>& out);

    // The position of the last mouse or wheel event; (-1, -1) before any.
    ZPoint lastPosition() const { return m_position; }
    uint8_t modifiers() const { return m_modifiers; }
    uint8_t buttons() const { return m_buttons; }
    // How many keys are held down (modifiers included).
    size_t heldKeyCount() const { return m_heldKeys.count(); }

    // A coordinate made safe: NaN 0, clamped to +-kMaxCoordinate, truncated.
    static int32_t clampCoordinate(double value);

private:
    // Stores the safe position; answers whether it differs from the last.
    bool storePosition(ZPoint position);
    // Adds the wheel units to the axis's remainder and answers the clicks
    // (signed), keeping what is left.
    static int32_t takeClicks(int64_t& remainder, double amount, bool isPrecise);

    ZPoint m_position{-1.0, -1.0};
    uint8_t m_buttons = 0;
    uint8_t m_modifiers = 0;
    std::bitset<256> m_heldKeys;  // virtual keys pressed and not released
    int64_t m_wheelHorizontal = 0;  // wheel units not yet a click, per axis
    int64_t m_wheelVertical = 0;
};
