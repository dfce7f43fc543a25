// ZSystemFactFile: reads the small text files of /proc and /sys that hold
// facts about the machine. They are outside input like any other: a file
// that cannot be read, is empty, is longer than the limit, holds a NUL byte
// or is not UTF-8 gives no fact, never a failure of its reader.
//
// Any thread; nothing is kept.
#pragma once

#include <cstddef>
#include <string>

#include "ArborFoundation/Core/ZObject.h"

class ZString;

class ZSystemFactFile {
public:
    // Large enough for one value of /sys (a page).
    static constexpr size_t kValueLimit = 4096;
    // Large enough for /proc/cpuinfo of a few thousand processors.
    static constexpr size_t kTableLimit = 16u << 20;

    // The whole text of a regular file (no link followed in its last
    // component) when it is a fact as the class comment says; false
    // otherwise, out then empty.
    static bool readText(const std::string& path, size_t limit, std::string& out);
    // One value: readText with kValueLimit, trimmed of spaces, tabs,
    // carriage returns and line feeds at both ends; null when nothing stays.
    static ZRef<ZString> readValue(const std::string& path);
    // The text trimmed as readValue trims it, as a new string; null when it
    // is empty, holds a NUL byte or is not UTF-8.
    static ZRef<ZString> valueFromText(const std::string& text);
    // Well-formed UTF-8 (no overlong forms, surrogates or values above
    // U+10FFFF) without a NUL byte.
    static bool isCleanUTF8(const std::string& text);
};
