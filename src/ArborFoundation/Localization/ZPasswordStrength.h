// Password strength for the password dialogs: an entropy estimate in bits,
// mapped onto five levels with localized names.
//
// Any thread. The password itself is never logged.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZRef.h"

class ZString;

// The upper bounds (exclusive) of the levels "very weak", "weak", "normal"
// and "strong"; 127 bits or more is "very strong".
inline constexpr double kZPasswordStrengthVeryWeak = 28;
inline constexpr double kZPasswordStrengthWeak = 35;
inline constexpr double kZPasswordStrengthNormal = 59;
inline constexpr double kZPasswordStrengthStrong = 127;

// The zxcvbn estimate, in bits, of the password's UTF-8 form; 0 for a null
// or empty password and for text that has no UTF-8 form.
double ZPasswordEntropy(const ZString* password);
// The first of 28, 35, 59 and 127 that the bits are below, else the largest
// signed 64-bit value. NaN counts as the weakest level.
int64_t ZPasswordStrengthThreshold(double bits);
// The localized name of the level: "very weak", "weak", "normal", "strong"
// or "very strong".
ZRef<ZString> ZPasswordStrengthDescription(double bits);
