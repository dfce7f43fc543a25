// TLKeyMap: viewers send keys as X11 key symbols; injection works with
// Windows virtual-key codes. Two constant tables translate: a keypad table
// searched first, then a general table of (virtual key, key symbol) pairs.
// Only the low 16 bits of a key symbol take part in the search.
//
// Pure functions over constant data: any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZResult.h"

namespace TLKeyMap {

// kZOK with virtualKey set when a table holds the key symbol, else -1 with
// virtualKey untouched.
ZResult virtualKeyFromKeysym(uint32_t keysym, uint16_t& virtualKey);

}  // namespace TLKeyMap
