#include "ArborMedia/Geometry/ZQuaternion.h"

#include <cmath>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborMedia/Geometry/ZVector.h"

ZQuaternion ZQuaternion::makeQuaternionWithVector(const ZVector& vector, float w) {
    return ZQuaternion{vector.x, vector.y, vector.z, w};
}

ZQuaternion ZQuaternion::quaternionFromVectors(const ZVector& from, const ZVector& to) {
    const float d = from.dot(to);
    const float n = std::sqrt(from.lengthSquared() * to.lengthSquared());
    if (d / n + 1 < 0.00001f)
        return ZQuaternion{0, 0, 1, 0};
    const ZVector axis = from.cross(to);
    return ZQuaternion{axis.x, axis.y, axis.z, n + d};
}

float ZQuaternion::length() const { return std::sqrt(lengthSquared()); }

void ZQuaternion::normalize() { *this = divide(length()); }

ZQuaternion ZQuaternion::invert() const { return conjugate().divide(lengthSquared()); }

ZQuaternion ZQuaternion::multiply(const ZQuaternion& o) const {
    // Vector part a.v x b.v + b.v * a.w + a.v * b.w; scalar a.w b.w - a.v . b.v.
    return ZQuaternion{y * o.z - z * o.y + o.x * w + x * o.w, z * o.x - x * o.z + o.y * w + y * o.w,
                       x * o.y - y * o.x + o.z * w + z * o.w, w * o.w - (x * o.x + y * o.y + z * o.z)};
}

void ZQuaternion::print() const { print(""); }

void ZQuaternion::print(const char* prefix) const {
    ZDebugPrint("%s{ %f, %f, %f, %f }", prefix, static_cast<double>(x), static_cast<double>(y),
                static_cast<double>(z), static_cast<double>(w));
}
