// TLPFTUtils: helpers of the file channel that keep no state: the status a
// reply carries for a result code, and the check of an item name a viewer
// sends.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZResult.h"

class ZString;

namespace TLPFTUtils {

// The TLPFileError for a result code: 0 -> 0, -3 -> -14, -5 -> -5, -7 -> -7,
// -8 -> -4, -9 -> -12, -14 -> -3, -15 -> -13, -103 -> -2, -501 -> -4,
// -503 -> -8, -506 -> -9, -507 -> -10, -509 -> -11, anything else -1.
int32_t fileErrorFromSystemError(ZResult result);

// False for no name, a name that is empty once white space is trimmed from
// both ends, the names "." and "..", and a trimmed name holding a backslash.
bool isValidItemName(const ZString* name);

}  // namespace TLPFTUtils
