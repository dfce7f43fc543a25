#include "ArborMedia/Geometry/ZEasing.h"

#include <cmath>

float ZEasing::ease(float start, float end, float t) const {
    switch (mode) {
    case 0:
        return start + (end - start) * t;
    case 1:
        return start + (end - start) * std::pow(t, floatParameter());
    case 2:
        return (1 - t) * (1 - t) * start + 2 * t * (1 - t) * floatParameter() + t * t * end;
    case 3: {
        const float e = 3 * t * (1 - t) * (1 - t) * 0.058f + 3 * t * t * (1 - t) * 1.09f + t * t * t;
        return (1 - e) * start + e * end;
    }
    case 4: {
        uint16_t t1, t2;
        memcpy(&t1, parameter, sizeof t1);
        memcpy(&t2, parameter + 2, sizeof t2);
        const float T1 = t1 / 65535.0f;
        const float T2 = t2 / 65535.0f;
        if (t < T1)
            return end + (start - end) * t / T1;
        if (t < T2)
            return start;
        return start + (end - start) * (t - T2) / (1 - T2);
    }
    default:
        return 0;
    }
}
