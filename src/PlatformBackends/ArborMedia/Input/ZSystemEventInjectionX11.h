// ZSystemEventInjectionX11: the injector on X11, through XTest. Registered
// as the implementation of "ZSystemEventInjection" (priority 1).
//
// Requests become fake input on the session's display (DISPLAY, or the one
// named at creation), opened on first use:
//   moves: absolute or relative pointer motion;
//   buttons: the core pointer's buttons (the server's pointer mapping swaps
//     left and right for a left-handed user, as Windows' SM_SWAPBUTTON does);
//   keys: virtual key -> key symbol -> a keycode of the current keymap;
//   characters: the keycode of the character's key symbol when the symbol
//     is on its first level; its key with Shift around it (Shift released
//     after the key) when on the second; else a spare keycode (one the
//     keymap leaves without symbols) mapped to the symbol. A client
//     translates a key with its copy of the keymap at the time it
//     translates, which may be as soon as it reads the key (before it has
//     handled the MappingNotify read with it) or long after: so the symbols
//     a request needs are mapped before its first key, with a pause for
//     clients to take the mapping in, and a spare keeps its symbol while
//     clients may still look up the events typed with it
//     (ZSpareKeycodesX11 says which spare, and when one may be remapped);
//     the spares are shared by the process's injectors on one display and
//     given back their empty mapping when an injector goes;
//   the secure attention sequence: ZSASEmitter (there is none on Linux);
//   lock: the system actions' lockWorkstation (logind).
// The pen needs a uinput device; without /dev/uinput pen calls answer -1.
//
// Log tag "EventsInjector". Any thread (the base serialises).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "ArborMedia/Input/ZSystemEventInjection.h"

class ZSystemEventInjectionX11 : public ZSystemEventInjection {
    Z_DECLARE_CLASS();

public:
    // What clients get to take a new mapping in before a key is typed with
    // it. A client translates a key with the copy of the keymap it holds
    // when it translates; some (Tk) translate the keys they read at once,
    // before they handle the MappingNotify read with them, so a key sent
    // right after its spare got the symbol would come out with the spare's
    // old mapping.
    static constexpr std::chrono::milliseconds kSettle{50};

    // The registry's creator: the display DISPLAY names.
    static ZRef<ZObject> create();
    // An injector for the named display (tests).
    static ZRef<ZSystemEventInjectionX11> createWithDisplayName(const std::string& displayName);

    void* conformsTo(ZClassName name) override;

    // The key symbol an X keyboard sends for a virtual key, 0 for none.
    static uint32_t keysymFromVirtualKey(uint16_t virtualKey);
    // The key symbol of a Unicode character (Latin-1 keeps its own value).
    static uint32_t keysymFromCharacter(uint32_t character);

protected:
    explicit ZSystemEventInjectionX11(std::string displayName, bool usesEnvironment);
    ~ZSystemEventInjectionX11() override;

    ZResult performLocked(const std::vector<ZInputRequest>& requests, bool pause) override;
    ZResult injectPenPoint(const ZTabletPoint& point) override;
    ZResult injectPenProximity(const ZTabletProximity& proximity) override;

private:
    struct Native;
    // Opens the display and checks XTest on first use.
    ZResult openLocked();
    // The keycode of the keymap that types the key symbol (a spare's is not
    // one): on the first level, on any level for a key (isKey), or on the
    // second for a character, which *isShifted tells; 0 when it takes a
    // spare.
    uint8_t keymapKeycodeLocked(uint32_t keysym, bool isKey, bool* isShifted);
    // Maps the symbols of the characters the requests press that need a
    // spare, as long as spares are free, before any of them is typed; true
    // when it changed the mapping.
    bool mapAheadLocked(const std::vector<ZInputRequest>& requests);
    // Presses or releases the key symbol: its own keycode when it is on the
    // first level (or isKey and on any level), else a spare keycode.
    ZResult sendKeysymLocked(uint32_t keysym, bool isDown, bool isKey);
    // Presses the key symbol on the spare that carries it (mapping a free
    // spare to it first, waiting for one to come free when none is), or
    // releases it there.
    ZResult sendOnSpareLocked(uint32_t keysym, bool isDown);
    // Maps the idle spares back to no symbol, waiting once for those typed
    // with last to be idle. At the end, with nothing else using the object.
    void giveBackSpares();

    std::string m_displayName;
    bool m_usesEnvironment;
    std::unique_ptr<Native> m_native;  // guarded by the base's lock
};
