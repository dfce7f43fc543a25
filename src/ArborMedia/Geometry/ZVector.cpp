#include "ArborMedia/Geometry/ZVector.h"

#include <cmath>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborMedia/Geometry/ZEasing.h"

float ZVector::length() const { return std::sqrt(lengthSquared()); }

float ZVector::normalize() {
    const float old = length();
    x /= old, y /= old, z /= old;
    return old;
}

float ZVector::angleBetween(const ZVector& o) const { return std::acos(dot(o) / (length() * o.length())); }

ZVector ZVector::lerp(const ZVector& o, float t) const {
    return ZVector{x * (1 - t) + o.x * t, y * (1 - t) + o.y * t, z * (1 - t) + o.z * t, 1};
}

ZVector ZVector::ease(const ZVector& o, float t, const ZEasing& easing) const {
    return ZVector{easing.ease(x, o.x, t), easing.ease(y, o.y, t), easing.ease(z, o.z, t), 1};
}

void ZVector::print() const { print(""); }

void ZVector::print(const char* prefix) const {
    ZDebugPrint("%s{ %f, %f, %f, %f }", prefix, static_cast<double>(x), static_cast<double>(y),
                static_cast<double>(z), static_cast<double>(w));
}
