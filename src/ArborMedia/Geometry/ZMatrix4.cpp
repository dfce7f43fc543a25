#include "ArborMedia/Geometry/ZMatrix4.h"

#include <cmath>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborMedia/Geometry/ZEasing.h"
#include "ArborMedia/Geometry/ZQuaternion.h"
#include "ArborMedia/Geometry/ZVector.h"

ZMatrix4 ZMatrix4::identity() {
    ZMatrix4 r;
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1;
    return r;
}

ZMatrix4 ZMatrix4::makeMatrix(const float (&elements)[16]) {
    ZMatrix4 r;
    for (int i = 0; i < 16; ++i)
        r.m[i] = elements[i];
    return r;
}

ZMatrix4 ZMatrix4::translation(float tx, float ty, float tz) {
    ZMatrix4 r = identity();
    r.m[12] = tx, r.m[13] = ty, r.m[14] = tz;
    return r;
}

ZMatrix4 ZMatrix4::scaling(float sx, float sy, float sz) { return scalingAndTranslation(sx, sy, sz, 0, 0, 0); }

ZMatrix4 ZMatrix4::scalingAndTranslation(float sx, float sy, float sz, float tx, float ty, float tz) {
    ZMatrix4 r;
    r.m[0] = sx, r.m[5] = sy, r.m[10] = sz;
    r.m[12] = tx, r.m[13] = ty, r.m[14] = tz;
    r.m[15] = 1;
    return r;
}

ZMatrix4 ZMatrix4::rotation(float angle, float x, float y, float z) {
    const float c = std::cos(angle), s = std::sin(angle), k = 1 - c;
    ZMatrix4 r;
    r.m[0] = x * x * k + c, r.m[1] = x * y * k - z * s, r.m[2] = x * z * k + y * s;
    r.m[4] = x * y * k + z * s, r.m[5] = y * y * k + c, r.m[6] = y * z * k - x * s;
    r.m[8] = x * z * k - y * s, r.m[9] = y * z * k + x * s, r.m[10] = z * z * k + c;
    r.m[15] = 1;
    return r;
}

ZMatrix4 ZMatrix4::rotationX(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    ZMatrix4 r;
    r.m[0] = 1, r.m[5] = c, r.m[6] = -s, r.m[9] = s, r.m[10] = c, r.m[15] = 1;
    return r;
}

ZMatrix4 ZMatrix4::rotationY(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    ZMatrix4 r;
    r.m[0] = c, r.m[2] = s, r.m[5] = 1, r.m[8] = -s, r.m[10] = c, r.m[15] = 1;
    return r;
}

ZMatrix4 ZMatrix4::rotationZ(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    ZMatrix4 r;
    r.m[0] = c, r.m[1] = -s, r.m[4] = s, r.m[5] = c, r.m[10] = 1, r.m[15] = 1;
    return r;
}

ZMatrix4 ZMatrix4::rotationEuler(float ax, float ay, float az) {
    const float sa = std::sin(ax), ca = std::cos(ax);
    const float sb = std::sin(ay), cb = std::cos(ay);
    const float sc = std::sin(az), cc = std::cos(az);
    ZMatrix4 r;
    r.m[0] = cc * cb, r.m[1] = cc * sa * sb + ca * sc, r.m[2] = sc * sa - cc * ca * sb;
    r.m[4] = -cb * sc, r.m[5] = cc * ca - sb * sa * sc, r.m[6] = ca * sb * sc + cc * sa;
    r.m[8] = sb, r.m[9] = -cb * sa, r.m[10] = cb * ca;
    r.m[15] = 1;
    return r;
}

ZMatrix4 ZMatrix4::perspective(float fovy, float aspect, float front, float back) {
    const float t = std::cos(fovy / 2) / std::sin(fovy / 2);
    ZMatrix4 r;
    r.m[0] = t / aspect, r.m[5] = t;
    r.m[10] = (front + back) / (front - back), r.m[11] = -1;
    r.m[14] = 2 * back * front / (front - back);
    return r;
}

ZMatrix4 ZMatrix4::frustum(float left, float right, float bottom, float top, float front, float back) {
    ZMatrix4 r;
    r.m[0] = 2 * front / (right - left), r.m[5] = 2 * front / (top - bottom);
    r.m[8] = (right + left) / (right - left), r.m[9] = (top + bottom) / (top - bottom);
    r.m[10] = -(back + front) / (back - front), r.m[11] = -1;
    r.m[14] = -2 * back * front / (back - front);
    return r;
}

ZMatrix4 ZMatrix4::ortho(float left, float right, float bottom, float top, float front, float back) {
    ZMatrix4 r;
    r.m[0] = 2 / (right - left), r.m[5] = 2 / (top - bottom), r.m[10] = -2 / (back - front);
    r.m[12] = -(right + left) / (right - left), r.m[13] = -(top + bottom) / (top - bottom);
    r.m[14] = -(back + front) / (back - front), r.m[15] = 1;
    return r;
}

ZMatrix4 ZMatrix4::matrixWithQuaternion(const ZQuaternion& q) {
    ZMatrix4 r = identity();
    r.setRotation(q);
    return r;
}

ZMatrix4 ZMatrix4::multiply(const ZMatrix4& a, const ZMatrix4& b) {
    ZMatrix4 r;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a.m[4 * k + i] * b.m[4 * j + k];
            r.m[4 * j + i] = sum;
        }
    return r;
}

void ZMatrix4::lookAt(const ZVector& eye, const ZVector& centre, const ZVector& up) {
    ZVector f = centre.subtract(eye);
    (void)f.normalize();  // the old length is not needed
    ZVector u = up;
    (void)u.normalize();
    const ZVector s = f.cross(u);
    const ZVector v = s.cross(f);
    ZMatrix4 view;
    view.m[0] = s.x, view.m[4] = s.y, view.m[8] = s.z;
    view.m[1] = v.x, view.m[5] = v.y, view.m[9] = v.z;
    view.m[2] = -f.x, view.m[6] = -f.y, view.m[10] = -f.z;
    view.m[15] = 1;
    multiplyInPlace(view);
    translate(-eye.x, -eye.y, -eye.z);
}

ZMatrix4 ZMatrix4::transpose() const {
    ZMatrix4 r;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            r.m[4 * i + j] = m[4 * j + i];
    return r;
}

namespace {

// The cofactors of a 4 x 4 matrix by columns: the transposed cofactor
// matrix, that is the adjugate.
void adjugate(const float* m, float* inv) {
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
}

}  // namespace

float ZMatrix4::determinant() const {
    float adj[16];
    adjugate(m, adj);
    // Expansion along the first column.
    return m[0] * adj[0] + m[1] * adj[4] + m[2] * adj[8] + m[3] * adj[12];
}

ZMatrix4 ZMatrix4::invert() const {
    ZMatrix4 r;
    adjugate(m, r.m);
    const float det = m[0] * r.m[0] + m[1] * r.m[4] + m[2] * r.m[8] + m[3] * r.m[12];
    for (float& e : r.m)
        e /= det;
    return r;
}

ZMatrix4 ZMatrix4::invert3x3() const {
    // a(i, j): row i, column j of the upper-left block.
    auto a = [this](int i, int j) { return m[4 * j + i]; };
    ZMatrix4 r;
    r.m[15] = 1;
    const float c00 = a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1);
    const float c01 = a(1, 2) * a(2, 0) - a(1, 0) * a(2, 2);
    const float c02 = a(1, 0) * a(2, 1) - a(1, 1) * a(2, 0);
    const float det = a(0, 0) * c00 + a(0, 1) * c01 + a(0, 2) * c02;
    if (det == 0)
        return r;
    // Inverse element (row i, column j) = cofactor (j, i) / det, packed by
    // columns into m[3 * j + i].
    r.m[0] = c00 / det;
    r.m[1] = c01 / det;
    r.m[2] = c02 / det;
    r.m[3] = (a(0, 2) * a(2, 1) - a(0, 1) * a(2, 2)) / det;
    r.m[4] = (a(0, 0) * a(2, 2) - a(0, 2) * a(2, 0)) / det;
    r.m[5] = (a(0, 1) * a(2, 0) - a(0, 0) * a(2, 1)) / det;
    r.m[6] = (a(0, 1) * a(1, 2) - a(0, 2) * a(1, 1)) / det;
    r.m[7] = (a(0, 2) * a(1, 0) - a(0, 0) * a(1, 2)) / det;
    r.m[8] = (a(0, 0) * a(1, 1) - a(0, 1) * a(1, 0)) / det;
    return r;
}

bool ZMatrix4::isEqual(const ZMatrix4& o) const {
    for (int i = 0; i < 16; ++i)
        if (!(m[i] == o.m[i]))
            return false;
    return true;
}

void ZMatrix4::transformVector(ZVector& v) const {
    const float x = v.x, y = v.y, z = v.z, w = v.w;
    v.x = m[0] * x + m[4] * y + m[8] * z + m[12] * w;
    v.y = m[1] * x + m[5] * y + m[9] * z + m[13] * w;
    v.z = m[2] * x + m[6] * y + m[10] * z + m[14] * w;
    v.w = m[3] * x + m[7] * y + m[11] * z + m[15] * w;
}

void ZMatrix4::project(ZVector& v, float width, float height) const {
    transformVector(v);
    const float w = v.w;
    v.x = width * 0.5f * (v.x / w + 1);
    v.y = height * 0.5f * (v.y / w + 1);
    v.z = (v.z / w + 1) * 0.5f;
    v.w = 1;
}

void ZMatrix4::unproject(ZVector& v, float width, float height) const {
    v.x = 2 * v.x / width - 1;
    v.y = 2 * v.y / height - 1;
    v.z = 2 * v.z - 1;
    transformVector(v);
}

void ZMatrix4::normalizeColumns() {
    for (int j = 0; j < 4; ++j) {
        float* c = m + 4 * j;
        const float length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
        for (int i = 0; i < 4; ++i)
            c[i] /= length;
    }
}

void ZMatrix4::scaleAll(float s) {
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 3; ++i)
            m[4 * j + i] *= s;
}

void ZMatrix4::setRotation(const ZQuaternion& q) {
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    const float n = x * x + y * y + z * z + w * w;
    const float X = 2 * x / n, Y = 2 * y / n, Z = 2 * z / n;
    m[0] = 1 - (z * Z + y * Y), m[1] = x * Y - w * Z, m[2] = w * Y + x * Z;
    m[4] = w * Z + x * Y, m[5] = 1 - (z * Z + x * X), m[6] = y * Z - w * X;
    m[8] = x * Z - w * Y, m[9] = w * X + y * Z, m[10] = 1 - (y * Y + x * X);
}

ZQuaternion ZMatrix4::quaternion() const {
    const float trace = m[0] + m[5] + m[10];
    if (trace > 0)
        return ZQuaternion{m[9] - m[6], m[2] - m[8], m[4] - m[1], trace + 1};
    if (m[0] > m[5] && m[0] > m[10])
        return ZQuaternion{1 + m[0] - m[5] - m[10], m[1] + m[4], m[2] + m[8], m[9] - m[6]};
    if (m[5] > m[10])
        return ZQuaternion{m[1] + m[4], 1 + m[5] - m[0] - m[10], m[6] + m[9], m[2] - m[8]};
    return ZQuaternion{m[2] + m[8], m[6] + m[9], 1 + m[10] - m[0] - m[5], m[4] - m[1]};
}

void ZMatrix4::eulerAngles(float& ax, float& ay, float& az) const {
    if (m[8] < 1 && m[8] > -1) {
        ax = std::atan2(-m[9], m[10]);
        ay = std::asin(m[8]);
        az = std::atan2(-m[4], m[0]);
    } else if (m[8] <= -1) {
        ax = -std::atan2(m[1], m[5]);
        ay = -1.5707964f;
        az = 0;
    } else {
        ax = std::atan2(m[1], m[5]);
        ay = 1.5707964f;
        az = 0;
    }
}

float ZMatrix4::scaleX() const { return std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]); }

float ZMatrix4::scaleY() const { return std::sqrt(m[4] * m[4] + m[5] * m[5] + m[6] * m[6]); }

float ZMatrix4::scaleZ() const { return std::sqrt(m[8] * m[8] + m[9] * m[9] + m[10] * m[10]); }

ZMatrix4 ZMatrix4::lerp(const ZMatrix4& o, float t) const {
    ZMatrix4 r;
    for (int i = 0; i < 16; ++i)
        r.m[i] = m[i] * (1 - t) + o.m[i] * t;
    return r;
}

ZMatrix4 ZMatrix4::ease(const ZMatrix4& o, float t, const ZEasing& easing) const {
    ZMatrix4 r;
    for (int i = 0; i < 16; ++i)
        r.m[i] = easing.ease(m[i], o.m[i], t);
    return r;
}

void ZMatrix4::print() const { print(""); }

void ZMatrix4::print(const char* prefix) const {
    double e[16];
    for (int i = 0; i < 16; ++i)
        e[i] = m[i];
    ZDebugPrint("%s{\n    { %f, %f, %f, %f }\n    { %f, %f, %f, %f }\n    { %f, %f, %f, %f }\n    { %f, %f, %f, %f }\n}",
                prefix, e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8], e[9], e[10], e[11], e[12], e[13],
                e[14], e[15]);
}
