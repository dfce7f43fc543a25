// ZVector: four floats x, y, z, w. The three-component operations work on
// x, y, z and give w = 1 unless said otherwise.
#pragma once

struct ZEasing;

struct ZVector {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 0;

    static ZVector makeVector(float x, float y, float z, float w) { return ZVector{x, y, z, w}; }
    // (0, 0, 0, 1).
    static ZVector zeroVector() { return ZVector{0, 0, 0, 1}; }

    ZVector add(const ZVector& o) const { return ZVector{x + o.x, y + o.y, z + o.z, 1}; }
    ZVector subtract(const ZVector& o) const { return ZVector{x - o.x, y - o.y, z - o.z, 1}; }
    // x, y, z times s; w kept.
    ZVector scale(float s) const { return ZVector{x * s, y * s, z * s, w}; }
    // The in-place forms leave w.
    void addInPlace(const ZVector& o) { x += o.x, y += o.y, z += o.z; }
    void subtractInPlace(const ZVector& o) { x -= o.x, y -= o.y, z -= o.z; }
    void scaleInPlace(float s) { x *= s, y *= s, z *= s; }
    // All four components compared exactly (a NaN is never equal).
    bool isEqual(const ZVector& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
    bool isNotEqual(const ZVector& o) const { return !isEqual(o); }
    float dot(const ZVector& o) const { return x * o.x + y * o.y + z * o.z; }
    ZVector cross(const ZVector& o) const { return ZVector{y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x, 1}; }
    float lengthSquared() const { return x * x + y * y + z * z; }
    float length() const;
    // Divides x, y, z by the length and answers the old length; a zero
    // vector gives non-finite components.
    float normalize();
    // In radians.
    float angleBetween(const ZVector& o) const;
    ZVector lerp(const ZVector& o, float t) const;
    // x, y, z each through the easing.
    ZVector ease(const ZVector& o, float t, const ZEasing& easing) const;
    // "{ x, y, z, w }" on the debug output, after the prefix when given.
    void print() const;
    void print(const char* prefix) const;
};
static_assert(sizeof(ZVector) == 16);
