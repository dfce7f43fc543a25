// ZMatrix4: a 4 x 4 float matrix stored by columns: m[0..3] is the first
// column, m[12], m[13], m[14] the translation, m[15] the homogeneous corner.
// Element (column j, row i) is m[4 * j + i]. Elements a constructor does not
// name are 0.
#pragma once

struct ZEasing;
struct ZQuaternion;
struct ZVector;

struct ZMatrix4 {
    float m[16] = {};

    static ZMatrix4 identity();
    static ZMatrix4 makeMatrix(const float (&elements)[16]);
    static ZMatrix4 translation(float tx, float ty, float tz);
    static ZMatrix4 scaling(float sx, float sy, float sz);
    static ZMatrix4 scalingAndTranslation(float sx, float sy, float sz, float tx, float ty, float tz);
    // About the axis (x, y, z), which is not normalised.
    static ZMatrix4 rotation(float angle, float x, float y, float z);
    static ZMatrix4 rotationX(float angle);
    static ZMatrix4 rotationY(float angle);
    static ZMatrix4 rotationZ(float angle);
    static ZMatrix4 rotationEuler(float ax, float ay, float az);
    // front and back: distances of the two clipping planes.
    static ZMatrix4 perspective(float fovy, float aspect, float front, float back);
    static ZMatrix4 frustum(float left, float right, float bottom, float top, float front, float back);
    static ZMatrix4 ortho(float left, float right, float bottom, float top, float front, float back);
    static ZMatrix4 matrixWithQuaternion(const ZQuaternion& q);

    // a times b.
    static ZMatrix4 multiply(const ZMatrix4& a, const ZMatrix4& b);
    // The in-place forms multiply this on the right.
    void multiplyInPlace(const ZMatrix4& b) { *this = multiply(*this, b); }
    void translate(float tx, float ty, float tz) { multiplyInPlace(translation(tx, ty, tz)); }
    void scale(float sx, float sy, float sz) { multiplyInPlace(scaling(sx, sy, sz)); }
    void rotate(float angle, float x, float y, float z) { multiplyInPlace(rotation(angle, x, y, z)); }
    void rotateX(float angle) { multiplyInPlace(rotationX(angle)); }
    void rotateY(float angle) { multiplyInPlace(rotationY(angle)); }
    void rotateZ(float angle) { multiplyInPlace(rotationZ(angle)); }
    // A viewing transform from eye towards centre with up, multiplied on the
    // right, then translated by -eye.
    void lookAt(const ZVector& eye, const ZVector& centre, const ZVector& up);

    ZMatrix4 transpose() const;
    float determinant() const;
    // The adjugate divided by the determinant; a singular matrix gives
    // non-finite elements.
    ZMatrix4 invert() const;
    // The inverse of the upper-left 3 x 3 block packed into m[0..8] by
    // columns, m[9..14] 0 and m[15] 1; a singular block gives zeros there.
    ZMatrix4 invert3x3() const;
    // All sixteen elements compared exactly.
    bool isEqual(const ZMatrix4& o) const;
    bool isNotEqual(const ZMatrix4& o) const { return !isEqual(o); }

    // v = M v over all four components.
    void transformVector(ZVector& v) const;
    // M v divided by its w, then mapped onto a viewport of width x height
    // with depth in 0 to 1.
    void project(ZVector& v, float width, float height) const;
    // The viewport point back to -1 to 1 in each axis, then M v (no division).
    void unproject(ZVector& v, float width, float height) const;
    // Each column divided by its four-component length.
    void normalizeColumns();
    // Rows 0 to 2 times s; m[3], m[7], m[11], m[15] unchanged.
    void scaleAll(float s);
    // The rotation of q (need not be unit) in the upper 3 x 3 block; the other
    // elements unchanged.
    void setRotation(const ZQuaternion& q);
    // The rotation of the upper 3 x 3 block, not normalised.
    ZQuaternion quaternion() const;
    void eulerAngles(float& ax, float& ay, float& az) const;
    // Lengths of the first three columns' x, y, z parts.
    float scaleX() const;
    float scaleY() const;
    float scaleZ() const;
    float translationX() const { return m[12]; }
    float translationY() const { return m[13]; }
    float translationZ() const { return m[14]; }
    ZMatrix4 lerp(const ZMatrix4& o, float t) const;
    ZMatrix4 ease(const ZMatrix4& o, float t, const ZEasing& easing) const;
    // The elements in memory order, one column a printed line, on the debug
    // output, after the prefix when given.
    void print() const;
    void print(const char* prefix) const;
};
static_assert(sizeof(ZMatrix4) == 64);
