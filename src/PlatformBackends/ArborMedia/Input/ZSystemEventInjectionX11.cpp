#include "PlatformBackends/ArborMedia/Input/ZSystemEventInjectionX11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/System/ZSystemActions.h"
#include "Platform/Input/ZSASEmitter.h"
#include "PlatformBackends/ArborMedia/Input/ZSpareKeycodesX11.h"
#include "Platform/X11/ZX11ErrorWatch.h"

Z_DEFINE_CLASS_NAME(ZSystemEventInjectionX11);
Z_REGISTER_IMPLEMENTATION(ZSystemEventInjectionX11, ZSystemEventInjection, &ZSystemEventInjectionX11::create, 1);

namespace {

const char kTag[] = "EventsInjector";

// What a paused event waits before the next one.
constexpr auto kPause = std::chrono::milliseconds(10);

using Clock = ZSpareKeycodesX11::Clock;

// The spare keycodes of one display, shared by the process's injectors on
// it (each viewer has its own), so that they never map the same keycode.
struct SharedSpares {
    explicit SharedSpares(const std::vector<uint8_t>& keycodes) : pool(keycodes) {}
    // Guards pool; held from the choice of a spare through its mapping to
    // the key event sent on it, so that no other injector remaps it between.
    std::mutex lock;
    ZSpareKeycodesX11 pool;
};

// The keycodes the display's keymap leaves without any symbol, highest
// first (those no keyboard has). Keycode 8 is left out: clients that
// translate to kernel key codes (keycode - 8) take its 0 for no key.
std::vector<uint8_t> emptyKeycodes(Display* display) {
    std::vector<uint8_t> keycodes;
    int minKeycode = 0, maxKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    int perKeycode = 0;
    KeySym* map =
        XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1, &perKeycode);
    if (!map)
        return keycodes;
    for (int keycode = maxKeycode; keycode >= minKeycode && keycode > 8; --keycode) {
        bool isEmpty = true;
        for (int level = 0; level < perKeycode; ++level)
            isEmpty = isEmpty && map[(keycode - minKeycode) * perKeycode + level] == NoSymbol;
        if (isEmpty)
            keycodes.push_back(static_cast<uint8_t>(keycode));
    }
    XFree(map);
    return keycodes;
}

// The spares of the display the connection reaches: those of a live
// injector on it, else found afresh in the keymap.
std::shared_ptr<SharedSpares> sharedSparesOf(Display* display) {
    static std::mutex s_lock;  // guards s_spares
    static std::map<std::string, std::weak_ptr<SharedSpares>> s_spares;
    std::lock_guard<std::mutex> guard(s_lock);
    std::weak_ptr<SharedSpares>& entry = s_spares[DisplayString(display)];
    std::shared_ptr<SharedSpares> spares = entry.lock();
    if (!spares) {
        spares = std::make_shared<SharedSpares>(emptyKeycodes(display));
        entry = spares;
    }
    return spares;
}

// Whether every symbol of the keycode is none or the symbol: it is still
// ours to change, nobody else gave it symbols meanwhile.
bool carriesOnly(Display* display, uint8_t keycode, uint32_t keysym) {
    int perKeycode = 0;
    KeySym* map = XGetKeyboardMapping(display, keycode, 1, &perKeycode);
    if (!map)
        return false;
    bool isOnly = true;
    for (int level = 0; level < perKeycode; ++level)
        isOnly = isOnly && (map[level] == NoSymbol || (keysym != 0 && map[level] == keysym));
    XFree(map);
    return isOnly;
}

// Gives the keycode the symbol on both levels (a held Shift does not change
// it), or no symbol for 0, and waits until the server has applied it (and
// sent every client its MappingNotify), so that a key event sent after it is
// made with the new mapping.
void mapKeycode(Display* display, uint8_t keycode, uint32_t keysym) {
    KeySym symbols[2] = {keysym ? KeySym(keysym) : NoSymbol, keysym ? KeySym(keysym) : NoSymbol};
    XChangeKeyboardMapping(display, keycode, 2, symbols, 1);
    XSync(display, False);
}

}  // namespace

struct ZSystemEventInjectionX11::Native {
    Display* display = nullptr;
    bool hasFailed = false;                // the display or XTest is missing: every request fails
    std::shared_ptr<SharedSpares> spares;  // the display's spare keycodes, once open
    KeyCode shiftForCharacter = 0;         // the Shift pressed for a character's key, released after that key

    ~Native() {
        if (display)
            XCloseDisplay(display);
    }
};

ZRef<ZObject> ZSystemEventInjectionX11::create() {
    return ZRef<ZObject>(new ZSystemEventInjectionX11(std::string(), /*usesEnvironment=*/true));
}

ZRef<ZSystemEventInjectionX11> ZSystemEventInjectionX11::createWithDisplayName(const std::string& displayName) {
    return ZRef<ZSystemEventInjectionX11>(new ZSystemEventInjectionX11(displayName, /*usesEnvironment=*/false));
}

ZSystemEventInjectionX11::ZSystemEventInjectionX11(std::string displayName, bool usesEnvironment)
    : m_displayName(std::move(displayName)), m_usesEnvironment(usesEnvironment), m_native(new Native) {}

ZSystemEventInjectionX11::~ZSystemEventInjectionX11() { giveBackSpares(); }

void* ZSystemEventInjectionX11::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSystemEventInjectionX11, ZSystemEventInjection>(this, name);
}

uint32_t ZSystemEventInjectionX11::keysymFromVirtualKey(uint16_t vk) {
    if (vk >= 0x41 && vk <= 0x5A)
        return vk + 0x20;  // the lower-case letter; Shift comes as a key of its own
    if (vk >= 0x30 && vk <= 0x39)
        return vk;
    if (vk >= 96 && vk <= 105)
        return 0xFFB0 + (vk - 96u);  // keypad digits
    if (vk >= 112 && vk <= 135)
        return 0xFFBE + (vk - 112u);  // F1..F24
    switch (vk) {
    case 8: return 0xFF08;    // BackSpace
    case 9: return 0xFF09;    // Tab
    case 12: return 0xFF0B;   // Clear
    case 13: return 0xFF0D;   // Return
    case 16: return 0xFFE1;   // Shift_L
    case 17: return 0xFFE3;   // Control_L
    case 18: return 0xFFE9;   // Alt_L
    case 19: return 0xFF13;   // Pause
    case 20: return 0xFFE5;   // Caps_Lock
    case 27: return 0xFF1B;   // Escape
    case 32: return 0x20;     // space
    case 33: return 0xFF55;   // Prior
    case 34: return 0xFF56;   // Next
    case 35: return 0xFF57;   // End
    case 36: return 0xFF50;   // Home
    case 37: return 0xFF51;   // Left
    case 38: return 0xFF52;   // Up
    case 39: return 0xFF53;   // Right
    case 40: return 0xFF54;   // Down
    case 44: return 0xFF61;   // Print
    case 45: return 0xFF63;   // Insert
    case 46: return 0xFFFF;   // Delete
    case 91: return 0xFFEB;   // Super_L
    case 92: return 0xFFEC;   // Super_R
    case 93: return 0xFF67;   // Menu
    case 106: return 0xFFAA;  // KP_Multiply
    case 107: return 0xFFAB;  // KP_Add
    case 109: return 0xFFAD;  // KP_Subtract
    case 110: return 0xFFAE;  // KP_Decimal
    case 111: return 0xFFAF;  // KP_Divide
    case 144: return 0xFF7F;  // Num_Lock
    case 145: return 0xFF14;  // Scroll_Lock
    case 160: return 0xFFE1;  // Shift_L
    case 161: return 0xFFE2;  // Shift_R
    case 162: return 0xFFE3;  // Control_L
    case 163: return 0xFFE4;  // Control_R
    case 164: return 0xFFE9;  // Alt_L
    case 165: return 0xFFEA;  // Alt_R
    // The punctuation keys, as on a US keyboard.
    case 0xBA: return ';';
    case 0xBB: return '=';
    case 0xBC: return ',';
    case 0xBD: return '-';
    case 0xBE: return '.';
    case 0xBF: return '/';
    case 0xC0: return '`';
    case 0xDB: return '[';
    case 0xDC: return '\\';
    case 0xDD: return ']';
    case 0xDE: return '\'';
    case 0xE2: return '<';  // the extra key beside left Shift
    default: return 0;
    }
}

uint32_t ZSystemEventInjectionX11::keysymFromCharacter(uint32_t character) {
    switch (character) {
    case '\b': return 0xFF08;
    case '\t': return 0xFF09;
    case '\n':
    case '\r': return 0xFF0D;
    default: break;
    }
    if ((character >= 0x20 && character <= 0x7E) || (character >= 0xA0 && character <= 0xFF))
        return character;
    return 0x01000000 | character;
}

ZResult ZSystemEventInjectionX11::openLocked() {
    Native& native = *m_native;
    if (native.display)
        return kZOK;
    if (native.hasFailed)
        return kZErrFail;
    native.hasFailed = true;  // until everything below worked
    native.display = ZX11OpenDisplay(m_usesEnvironment ? nullptr : m_displayName.c_str());
    if (!native.display) {
        ZLog(kTag, this, kZLogWarn, "cannot open the display for input.");
        return kZErrFail;
    }
    int eventBase, errorBase, major, minor;
    if (!XTestQueryExtension(native.display, &eventBase, &errorBase, &major, &minor)) {
        ZLog(kTag, this, kZLogWarn, "the display has no XTest extension.");
        XCloseDisplay(native.display);
        native.display = nullptr;
        return kZErrFail;
    }
    // Keep faking input while another client grabs the server.
    XTestGrabControl(native.display, True);
    native.spares = sharedSparesOf(native.display);
    native.hasFailed = false;
    return kZOK;
}

void ZSystemEventInjectionX11::giveBackSpares() {
    Native& native = *m_native;
    if (!native.display || !native.spares)
        return;
    ZX11ErrorWatch watch(native.display);
    SharedSpares& spares = *native.spares;
    std::unique_lock<std::mutex> guard(spares.lock);
    // What was typed last may not have been read yet: such a spare keeps
    // its symbol until it is idle, waited for once. One that another
    // injector keeps using stays for that injector to give back.
    for (bool hasWaited = false;; hasWaited = true) {
        for (uint8_t keycode : spares.pool.idle(Clock::now())) {
            if (carriesOnly(native.display, keycode, spares.pool.keysymOf(keycode)))
                mapKeycode(native.display, keycode, 0);
            spares.pool.mapped(keycode, 0, Clock::now());
        }
        const Clock::duration wait = spares.pool.untilIdle(Clock::now());
        if (hasWaited || wait <= Clock::duration::zero())
            break;
        guard.unlock();
        std::this_thread::sleep_for(wait);
        guard.lock();
    }
    if (watch.hadError())
        ZLog(kTag, this, kZLogDebug, "giving back the spare keycodes failed with X error [%d].", watch.lastErrorCode());
}

ZResult ZSystemEventInjectionX11::sendOnSpareLocked(uint32_t keysym, bool isDown) {
    Native& native = *m_native;
    Display* display = native.display;
    SharedSpares& spares = *native.spares;
    std::unique_lock<std::mutex> guard(spares.lock);
    if (!isDown) {
        // The keycode the press went to: it keeps the symbol while down.
        const uint8_t keycode = spares.pool.keycodeCarrying(keysym);
        if (!keycode)
            return kZOK;  // never pressed: nothing to release
        if (!XTestFakeKeyEvent(display, keycode, False, CurrentTime))
            return kZErrFail;
        spares.pool.released(keycode, Clock::now());
        return kZOK;
    }
    for (;;) {
        const ZSpareKeycodesX11::Choice choice = spares.pool.choose(keysym, Clock::now());
        if (!choice.keycode) {
            if (choice.wait <= Clock::duration::zero()) {
                ZLog(kTag, this, kZLogWarn, "no spare keycode for keysym [0x%x].", keysym);
                return kZErrFail;
            }
            // Every spare was used too recently for clients to have read
            // its mapping: the events sent so far go out, and the first
            // spare to come free is waited for.
            XSync(display, False);
            guard.unlock();
            std::this_thread::sleep_for(choice.wait);
            guard.lock();
            continue;
        }
        if (choice.needsMapping) {
            if (!carriesOnly(display, choice.keycode, spares.pool.keysymOf(choice.keycode))) {
                ZLog(kTag, this, kZLogInfo, "keycode [%d] has symbols of its own now; it is no longer spare.",
                     choice.keycode);
                spares.pool.remove(choice.keycode);
                continue;
            }
            mapKeycode(display, choice.keycode, keysym);
            spares.pool.mapped(choice.keycode, keysym, Clock::now());
            // Mapped now (the text has more symbols than spares): the key
            // waits until clients have taken the mapping in. The spare
            // counts as used, so nobody takes it meanwhile.
            guard.unlock();
            std::this_thread::sleep_for(ZSystemEventInjectionX11::kSettle);
            guard.lock();
        }
        if (!XTestFakeKeyEvent(display, choice.keycode, True, CurrentTime))
            return kZErrFail;
        spares.pool.pressed(choice.keycode, Clock::now());
        return kZOK;
    }
}

uint8_t ZSystemEventInjectionX11::keymapKeycodeLocked(uint32_t keysym, bool isKey, bool* isShifted) {
    Native& native = *m_native;
    Display* display = native.display;
    *isShifted = false;
    KeyCode keycode = XKeysymToKeycode(display, keysym);
    if (keycode != 0) {
        // A symbol found on a spare keycode is one an injector put there:
        // it is typed through the spares' bookkeeping.
        std::lock_guard<std::mutex> guard(native.spares->lock);
        if (native.spares->pool.contains(keycode))
            keycode = 0;
    }
    // A key goes to its keycode whatever the level (the viewer sends the
    // Shift it means); a character only when no modifier is needed for it,
    // or Shift alone.
    if (keycode == 0 || isKey || XkbKeycodeToKeysym(display, keycode, 0, 0) == keysym)
        return keycode;
    *isShifted = XkbKeycodeToKeysym(display, keycode, 0, 1) == keysym;
    return *isShifted ? keycode : 0;
}

bool ZSystemEventInjectionX11::mapAheadLocked(const std::vector<ZInputRequest>& requests) {
    Native& native = *m_native;
    bool hasMapped = false;
    for (const ZInputRequest& request : requests) {
        if (request.kind != ZInputRequest::kCharacter || !request.isDown)
            continue;
        const uint32_t keysym = keysymFromCharacter(static_cast<uint32_t>(request.a));
        bool isShifted = false;
        if (keymapKeycodeLocked(keysym, /*isKey=*/false, &isShifted) != 0)
            continue;
        SharedSpares& spares = *native.spares;
        std::lock_guard<std::mutex> guard(spares.lock);
        const ZSpareKeycodesX11::Choice choice = spares.pool.choose(keysym, Clock::now());
        if (!choice.keycode)
            break;  // none is free now: the rest are mapped as they are typed
        if (!choice.needsMapping)
            continue;
        if (!carriesOnly(native.display, choice.keycode, spares.pool.keysymOf(choice.keycode))) {
            spares.pool.remove(choice.keycode);  // the typing finds it gone too, and logs it
            continue;
        }
        mapKeycode(native.display, choice.keycode, keysym);
        spares.pool.mapped(choice.keycode, keysym, Clock::now());
        hasMapped = true;
    }
    return hasMapped;
}

ZResult ZSystemEventInjectionX11::sendKeysymLocked(uint32_t keysym, bool isDown, bool isKey) {
    Native& native = *m_native;
    Display* display = native.display;
    bool isShifted = false;
    const KeyCode keycode = keymapKeycodeLocked(keysym, isKey, &isShifted);
    if (isShifted) {
        // A character on the key's shifted level (capitals, most symbols):
        // its key pressed with Shift held, rather than a spare keycode.
        // Shift goes down before the key and up after it, so that no
        // client sees the key released without Shift.
        if (!isDown) {
            bool isSent = XTestFakeKeyEvent(display, keycode, False, CurrentTime) != 0;
            if (native.shiftForCharacter != 0)
                isSent = XTestFakeKeyEvent(display, native.shiftForCharacter, False, CurrentTime) && isSent;
            native.shiftForCharacter = 0;
            return isSent ? kZOK : ZResult(kZErrFail);
        }
        const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
        char pressed[32] = {};
        XQueryKeymap(display, pressed);
        const bool isShiftHeld = shift != 0 && (pressed[shift / 8] & (1 << (shift % 8))) != 0;
        bool isSent = isShiftHeld || (shift != 0 && XTestFakeKeyEvent(display, shift, True, CurrentTime));
        if (isSent && !isShiftHeld)
            native.shiftForCharacter = shift;
        isSent = isSent && XTestFakeKeyEvent(display, keycode, True, CurrentTime);
        return isSent ? kZOK : ZResult(kZErrFail);
    }
    if (keycode == 0)
        return sendOnSpareLocked(keysym, isDown);
    if (!XTestFakeKeyEvent(display, keycode, isDown ? True : False, CurrentTime))
        return kZErrFail;
    return kZOK;
}

ZResult ZSystemEventInjectionX11::performLocked(const std::vector<ZInputRequest>& requests, bool pause) {
    Z_RETURN_IF_FAILED(openLocked());
    Native& native = *m_native;
    Display* display = native.display;
    ZX11ErrorWatch watch(display);
    // This connection's copy of the keymap follows the changes of every
    // client, the spares' included.
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify)
            XRefreshKeyboardMapping(&event.xmapping);
    }
    // The spares the characters need get their symbols first, all at once,
    // and clients get the time to take the new mapping in before the first
    // key is typed with it.
    if (mapAheadLocked(requests))
        std::this_thread::sleep_for(ZSystemEventInjectionX11::kSettle);
    ZResult result = kZOK;
    for (const ZInputRequest& request : requests) {
        switch (request.kind) {
        case ZInputRequest::kMotion:
            if (!XTestFakeMotionEvent(display, -1, request.a, request.b, CurrentTime))
                result = kZErrFail;
            break;
        case ZInputRequest::kRelativeMotion:
            if (!XTestFakeRelativeMotionEvent(display, request.a, request.b, CurrentTime))
                result = kZErrFail;
            break;
        case ZInputRequest::kButton:
            if (!XTestFakeButtonEvent(display, static_cast<unsigned>(request.a), request.isDown ? True : False,
                                      CurrentTime))
                result = kZErrFail;
            break;
        case ZInputRequest::kKey: {
            uint32_t keysym = keysymFromVirtualKey(static_cast<uint16_t>(request.a));
            if (!keysym) {
                ZLog(kTag, this, kZLogDebug, "no key symbol for virtual key [%d].", request.a);
                result = kZErrFail;
                break;
            }
            result = sendKeysymLocked(keysym, request.isDown, /*isKey=*/true);
            break;
        }
        case ZInputRequest::kCharacter:
            result = sendKeysymLocked(keysymFromCharacter(static_cast<uint32_t>(request.a)), request.isDown,
                                      /*isKey=*/false);
            break;
        case ZInputRequest::kSecureAttention:
            ZLog(kTag, this, kZLogInfo, "Ctrl+Alt+Del.");
            // The key event goes on whatever the sequence answers; the
            // emitter logs its own failure.
            (void)ZSASEmitter::sendSAS();
            break;
        case ZInputRequest::kLockWorkstation: {
            ZLog(kTag, this, kZLogInfo, "win+L, locking workstation.");
            ZRef<ZSystemActions> actions = ZCreateInstance<ZSystemActions>();
            result = actions && actions->lockWorkstation().ok() ? ZResult(kZOK) : ZResult(kZErrFail);
            break;
        }
        }
        if (result.failed())
            break;
    }
    if (native.shiftForCharacter != 0) {
        // A failure came between a character's press and release: Shift
        // is not left down.
        (void)XTestFakeKeyEvent(display, native.shiftForCharacter, False, CurrentTime);  // an X error shows below
        native.shiftForCharacter = 0;
    }
    XSync(display, False);
    if (watch.hadError()) {
        ZLog(kTag, this, kZLogDebug, "event injection failed with X error [%d].", watch.lastErrorCode());
        result = kZErrFail;
    }
    if (pause)
        std::this_thread::sleep_for(kPause);
    return result;
}

ZResult ZSystemEventInjectionX11::injectPenPoint(const ZTabletPoint& point) {
    (void)point;
    // TODO: a pen device over uinput where /dev/uinput can be opened.
    return kZErrFail;
}

ZResult ZSystemEventInjectionX11::injectPenProximity(const ZTabletProximity& proximity) {
    (void)proximity;
    return kZErrFail;
}
