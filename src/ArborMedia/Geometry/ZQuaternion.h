// ZQuaternion: a vector part x, y, z and a scalar part w. Nothing here
// normalises unless asked.
#pragma once

struct ZVector;

struct ZQuaternion {
    float x = 0;
    float y = 0;
    float z = 0;
    float w = 0;

    // (0, 0, 0, 1).
    static ZQuaternion identityQuaternion() { return ZQuaternion{0, 0, 0, 1}; }
    static ZQuaternion makeQuaternion(float x, float y, float z, float w) { return ZQuaternion{x, y, z, w}; }
    static ZQuaternion makeQuaternionWithVector(const ZVector& vector, float w);
    // The rotation taking from onto to, not normalised; (0, 0, 1, 0) for
    // opposite vectors.
    static ZQuaternion quaternionFromVectors(const ZVector& from, const ZVector& to);

    // Over all four components.
    float lengthSquared() const { return x * x + y * y + z * z + w * w; }
    float length() const;
    float dot(const ZQuaternion& o) const { return x * o.x + y * o.y + z * o.z + w * o.w; }
    // All four divided by the length (no guard for zero).
    void normalize();
    ZQuaternion conjugate() const { return ZQuaternion{-x, -y, -z, w}; }
    // The conjugate divided by the squared length.
    ZQuaternion invert() const;
    ZQuaternion add(const ZQuaternion& o) const { return ZQuaternion{x + o.x, y + o.y, z + o.z, w + o.w}; }
    ZQuaternion subtract(const ZQuaternion& o) const { return ZQuaternion{x - o.x, y - o.y, z - o.z, w - o.w}; }
    ZQuaternion scale(float s) const { return ZQuaternion{x * s, y * s, z * s, w * s}; }
    ZQuaternion divide(float s) const { return ZQuaternion{x / s, y / s, z / s, w / s}; }
    void addInPlace(const ZQuaternion& o) { *this = add(o); }
    void subtractInPlace(const ZQuaternion& o) { *this = subtract(o); }
    void scaleInPlace(float s) { *this = scale(s); }
    void divideInPlace(float s) { *this = divide(s); }
    // Hamilton product: this then o.
    ZQuaternion multiply(const ZQuaternion& o) const;
    void multiplyInPlace(const ZQuaternion& o) { *this = multiply(o); }
    // this * (1 - t) + o * t, not normalised.
    ZQuaternion lerp(const ZQuaternion& o, float t) const { return scale(1 - t).add(o.scale(t)); }
    // "{ x, y, z, w }" on the debug output, after the prefix when given.
    void print() const;
    void print(const char* prefix) const;
};
static_assert(sizeof(ZQuaternion) == 16);
