// ZSpareKeycodesX11: the bookkeeping of the spare keycodes (keycodes the
// keymap leaves without symbols) on which the X11 injector types characters
// the keymap lacks. It makes no X calls: the injector asks it which keycode
// to use, changes the mapping when told to, and reports what it did.
//
// A client reads the keyboard mapping when it gets round to it (after a
// MappingNotify, at its next lookup), not when the key event was made, so a
// keycode's mapping must stay as it was while the events typed with it may
// still be looked up. Hence:
//   - a symbol a spare already carries is typed on that spare;
//   - a spare gets another symbol only when it is up and no key event was
//     sent on it for kHold; of those, the one unused longest (a never-used
//     spare first);
//   - when every spare was used within kHold, the caller waits until the
//     first of them comes free rather than taking one back early.
// Different characters of one string therefore never share a keycode while
// the string is typed (unless it takes longer than kHold per keycode).
//
// Not thread-safe: the caller serialises (the injector shares one per
// display between its instances, under a lock of its own).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

class ZSpareKeycodesX11 {
public:
    using Clock = std::chrono::steady_clock;

    // How long a spare keeps its symbol after the last key event on it:
    // the time clients have to read the mapping that event was made with.
    static constexpr std::chrono::milliseconds kHold{1000};

    // What choose answers.
    struct Choice {
        uint8_t keycode = 0;        // 0: none now (see wait)
        bool needsMapping = false;  // the caller maps the symbol onto keycode first, then calls mapped
        Clock::duration wait{};     // with keycode 0: ask again after this long; 0: there is no spare to wait for
    };

    explicit ZSpareKeycodesX11(const std::vector<uint8_t>& keycodes);

    // The spare to type the key symbol on at now.
    Choice choose(uint32_t keysym, Clock::time_point now) const;
    // The caller changed the keycode's mapping to the symbol (0: no symbol)
    // at now. A new symbol counts as a use: the spare keeps it for kHold, so
    // that symbols mapped ahead of the text typed with them do not take
    // each other's spare.
    void mapped(uint8_t keycode, uint32_t keysym, Clock::time_point now);
    // A press or release was sent on the keycode at now.
    void pressed(uint8_t keycode, Clock::time_point now);
    void released(uint8_t keycode, Clock::time_point now);
    // The keycode is no longer spare (another client gave it symbols).
    void remove(uint8_t keycode);

    bool contains(uint8_t keycode) const;
    // The spare that carries the symbol, 0 for none.
    uint8_t keycodeCarrying(uint32_t keysym) const;
    // The symbol the spare carries, 0 for none.
    uint32_t keysymOf(uint8_t keycode) const;
    // The spares that carry a symbol, are up and were not used for kHold:
    // those whose mapping may be given back now.
    std::vector<uint8_t> idle(Clock::time_point now) const;
    // How long until every spare that carries a symbol and is up is idle;
    // zero when they all are.
    Clock::duration untilIdle(Clock::time_point now) const;

private:
    struct Spare {
        uint8_t keycode = 0;
        uint32_t keysym = 0;                     // 0: no symbol
        bool isDown = false;                     // a press was sent without its release
        std::optional<Clock::time_point> lastUse;  // the last key event sent on it; none yet
    };
    // Up and unused for kHold (or never used).
    static bool isFree(const Spare& spare, Clock::time_point now);
    Spare* find(uint8_t keycode);
    const Spare* find(uint8_t keycode) const;

    std::vector<Spare> m_spares;
};
