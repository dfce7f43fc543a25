// ZEasing: a curve that moves a value from a start to an end as t runs from
// 0 to 1. Mode 0 linear; 1 power (parameter: exponent); 2 quadratic Bezier
// (parameter: middle control value); 3 a curve that overshoots slightly
// before settling; 4 back to the start, hold, then on to the end (thresholds
// t1, t2 in 1/65535). Any other mode gives 0.
#pragma once

#include <cstdint>
#include <cstring>

struct ZEasing {
    int32_t mode = 0;
    uint8_t parameter[4] = {};  // one float (modes 1, 2) or two uint16 t1, t2 (mode 4)

    static ZEasing makeEasing(int32_t mode, float parameter) {
        ZEasing easing;
        easing.mode = mode;
        memcpy(easing.parameter, &parameter, sizeof parameter);
        return easing;
    }
    static ZEasing makeEasingWithThresholds(uint16_t t1, uint16_t t2) {
        ZEasing easing;
        easing.mode = 4;
        memcpy(easing.parameter, &t1, sizeof t1);
        memcpy(easing.parameter + 2, &t2, sizeof t2);
        return easing;
    }
    float floatParameter() const {
        float value;
        memcpy(&value, parameter, sizeof value);
        return value;
    }

    float ease(float start, float end, float t) const;
};
static_assert(sizeof(ZEasing) == 8);
