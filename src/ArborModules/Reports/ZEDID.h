// ZEDID: the facts the video report takes from a monitor's EDID: serial
// number, monitor name and the first detailed timing's resolution. The
// bytes are written by the monitor: nothing is read outside them, and data
// shorter than a base block (128 bytes) or without the EDID header gives
// nothing.
//
// The descriptors are searched in one order: the four 18-byte descriptors
// of the base block (offsets 54, 72, 90, 108), then the 18-byte slots from
// offset 128 on, as many as byte 126 (the extension count) says and the
// data holds.
//
// No state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZString;

class ZEDID {
public:
    static constexpr size_t kBlockLength = 128;

    // The first serial descriptor (tag 0xFF) whose text, trailing spaces
    // and line feeds dropped, is longer than one character; null for none.
    static ZRef<ZString> serialNumber(const uint8_t* bytes, size_t size);
    // The first name descriptor (tag 0xFC): trailing spaces dropped, the
    // text before a final line feed (one character before it does not count
    // and the search goes on), or all 13 bytes without one; null for none.
    static ZRef<ZString> monitorName(const uint8_t* bytes, size_t size);
    // The size of the first detailed timing; false when there is none or
    // its width or height is 0.
    static bool resolution(const uint8_t* bytes, size_t size, int32_t& width, int32_t& height);
};
