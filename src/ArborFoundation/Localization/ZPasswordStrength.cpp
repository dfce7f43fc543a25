#include "ArborFoundation/Localization/ZPasswordStrength.h"

#include <zxcvbn.h>

#include <cmath>
#include <limits>

#include "ArborFoundation/Localization/ZGenericLocalizer.h"
#include "ArborFoundation/Text/ZString.h"

namespace {
constexpr const char kComment[] = "[Common] Password strength";
}  // namespace

double ZPasswordEntropy(const ZString* password) {
    if (!password)
        return 0;
    const char* utf8 = password->UTF8String();
    if (!utf8 || !*utf8)
        return 0;
    // No user dictionary; the match details are not wanted.
    return ZxcvbnMatch(utf8, nullptr, nullptr);
}

int64_t ZPasswordStrengthThreshold(double bits) {
    if (std::isnan(bits))
        return static_cast<int64_t>(kZPasswordStrengthVeryWeak);
    for (double threshold : {kZPasswordStrengthVeryWeak, kZPasswordStrengthWeak, kZPasswordStrengthNormal,
                             kZPasswordStrengthStrong}) {
        if (bits < threshold)
            return static_cast<int64_t>(threshold);
    }
    return std::numeric_limits<int64_t>::max();
}

ZRef<ZString> ZPasswordStrengthDescription(double bits) {
    const char* level = "very strong";
    switch (ZPasswordStrengthThreshold(bits)) {
        case static_cast<int64_t>(kZPasswordStrengthVeryWeak):
            level = "very weak";
            break;
        case static_cast<int64_t>(kZPasswordStrengthWeak):
            level = "weak";
            break;
        case static_cast<int64_t>(kZPasswordStrengthNormal):
            level = "normal";
            break;
        case static_cast<int64_t>(kZPasswordStrengthStrong):
            level = "strong";
            break;
        default:
            break;
    }
    return ZLocalizedString(level, kComment);
}
