// ZWinHelper: three small helpers: whether this process runs with
// administrator rights, starting this program again with them, and the text
// of a GUID. Log tag "WinHelper". Any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZArray;
class ZString;

// A GUID as its four fields (the memory layout of the system's GUID).
struct ZWinGUID {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};
};

namespace ZWinHelper {

// kZOK with *isAdmin true when the process runs as root (its effective uid):
// a member of the administrators' group who has not raised its rights
// (through sudo or pkexec) is not, until it has. isAdmin may not be null.
ZResult isUserAdmin(bool* isAdmin);
// Starts this program again through pkexec, which asks for administrator
// rights, with the strings of the array as its arguments (each one whole;
// other objects are skipped). It does not wait for the new process and does
// not end this one. kZOK once pkexec was started; -1 when the program's path
// is unknown or pkexec could not be started. Goes through the power layer
// (ZPowerLogind), so its dry-run switch records it.
ZResult relaunchElevated(const ZArray* arguments);
// "%08lX-%04hX-%04hX-%02hhX%02hhX-%02hhX%02hhX%02hhX%02hhX%02hhX%02hhX":
// upper-case, no braces.
ZRef<ZString> formatGUID(const ZWinGUID& guid);

}  // namespace ZWinHelper
