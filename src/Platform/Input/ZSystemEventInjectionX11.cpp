#include "Platform/Input/ZSystemEventInjectionX11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/System/ZSystemActions.h"
#include "Platform/Input/ZSASEmitter.h"
#include "Platform/X11/ZX11ErrorWatch.h"

Z_DEFINE_CLASS_NAME(ZSystemEventInjectionX11);
Z_REGISTER_IMPLEMENTATION(ZSystemEventInjectionX11, ZSystemEventInjection, &ZSystemEventInjectionX11::create, 1);

namespace {

const char kTag[] = "EventsInjector";

// What a paused event waits before the next one.
constexpr auto kPause = std::chrono::milliseconds(10);

}  // namespace

struct ZSystemEventInjectionX11::Native {
    Display* display = nullptr;
    bool hasFailed = false;    // the display or XTest is missing: every request fails
    KeyCode spare = 0;         // a keycode without symbols, 0 when there is none
    KeySym spareSymbol = NoSymbol;  // what the spare carries now
    KeyCode shiftForCharacter = 0;  // the Shift pressed for a character's key, released after that key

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

ZSystemEventInjectionX11::~ZSystemEventInjectionX11() = default;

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
        ZLog(kTag, this, 1, "cannot open the display for input.");
        return kZErrFail;
    }
    int eventBase, errorBase, major, minor;
    if (!XTestQueryExtension(native.display, &eventBase, &errorBase, &major, &minor)) {
        ZLog(kTag, this, 1, "the display has no XTest extension.");
        XCloseDisplay(native.display);
        native.display = nullptr;
        return kZErrFail;
    }
    // Keep faking input while another client grabs the server.
    XTestGrabControl(native.display, True);
    int minKeycode = 0, maxKeycode = 0;
    XDisplayKeycodes(native.display, &minKeycode, &maxKeycode);
    int perKeycode = 0;
    KeySym* map = XGetKeyboardMapping(native.display, static_cast<KeyCode>(minKeycode),
                                      maxKeycode - minKeycode + 1, &perKeycode);
    if (map) {
        // The highest keycode without any symbol is the spare.
        for (int keycode = maxKeycode; keycode >= minKeycode && !native.spare; --keycode) {
            bool isEmpty = true;
            for (int level = 0; level < perKeycode; ++level)
                isEmpty = isEmpty && map[(keycode - minKeycode) * perKeycode + level] == NoSymbol;
            if (isEmpty)
                native.spare = static_cast<KeyCode>(keycode);
        }
        XFree(map);
    }
    native.hasFailed = false;
    return kZOK;
}

ZResult ZSystemEventInjectionX11::sendKeysymLocked(uint32_t keysym, bool isDown, bool isKey) {
    Native& native = *m_native;
    Display* display = native.display;
    KeyCode keycode = XKeysymToKeycode(display, keysym);
    // A key goes to its keycode whatever the level (the viewer sends the
    // Shift it means); a character only when no modifier is needed for it.
    bool isDirect = keycode != 0 && (isKey || XkbKeycodeToKeysym(display, keycode, 0, 0) == keysym);
    if (!isDirect && !isKey && keycode != 0 && XkbKeycodeToKeysym(display, keycode, 0, 1) == keysym) {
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
    if (!isDirect) {
        if (!native.spare) {
            ZLog(kTag, this, 1, "no spare keycode for keysym [0x%x].", keysym);
            return kZErrFail;
        }
        keycode = native.spare;
        if (native.spareSymbol != keysym) {
            // The same symbol on both levels, so that a held Shift does not
            // change it.
            KeySym symbols[2] = {keysym, keysym};
            XChangeKeyboardMapping(display, keycode, 2, symbols, 1);
            native.spareSymbol = keysym;
            // The server applies the mapping before the fake key.
            XSync(display, False);
        }
    }
    if (!XTestFakeKeyEvent(display, keycode, isDown ? True : False, CurrentTime))
        return kZErrFail;
    return kZOK;
}

ZResult ZSystemEventInjectionX11::performLocked(const std::vector<ZInputRequest>& requests, bool pause) {
    Z_RETURN_IF_FAILED(openLocked());
    Native& native = *m_native;
    Display* display = native.display;
    ZX11ErrorWatch watch(display);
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
                ZLog(kTag, this, 3, "no key symbol for virtual key [%d].", request.a);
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
            ZLog(kTag, this, 2, "Ctrl+Alt+Del.");
            // The key event goes on whatever the sequence answers; the
            // emitter logs its own failure.
            (void)ZSASEmitter::sendSAS();
            break;
        case ZInputRequest::kLockWorkstation: {
            ZLog(kTag, this, 2, "win+L, locking workstation.");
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
    if (native.spareSymbol != NoSymbol) {
        // The events are out; the spare keycode gets its empty mapping back.
        XSync(display, False);
        KeySym empty[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(display, native.spare, 2, empty, 1);
        native.spareSymbol = NoSymbol;
    }
    XSync(display, False);
    if (watch.hadError()) {
        ZLog(kTag, this, 3, "event injection failed with X error [%d].", watch.lastErrorCode());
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
