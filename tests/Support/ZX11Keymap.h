// The whole keymap of an X display, to see that what a test did to it was
// undone: the symbols of every keycode, in the server's order. Include it
// after the project's headers: Xlib's macros would break them.
#pragma once

#include <vector>

#include <X11/Xlib.h>

inline std::vector<KeySym> keymapOf(Display* display) {
    int minKeycode = 0, maxKeycode = 0, perKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1,
                                      &perKeycode);
    if (!map)
        return {};
    std::vector<KeySym> symbols(map, map + (maxKeycode - minKeycode + 1) * perKeycode);
    XFree(map);
    return symbols;
}
