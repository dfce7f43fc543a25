#include "ArborMedia/Geometry/ZQuaternion.h"

#include <gtest/gtest.h>

#include "ArborMedia/Geometry/ZVector.h"

namespace {

void expectQuaternion(const ZQuaternion& q, float x, float y, float z, float w) {
    EXPECT_NEAR(q.x, x, 1e-6);
    EXPECT_NEAR(q.y, y, 1e-6);
    EXPECT_NEAR(q.z, z, 1e-6);
    EXPECT_NEAR(q.w, w, 1e-6);
}

TEST(ZQuaternionTest, Arithmetic) {
    const ZQuaternion a = ZQuaternion::makeQuaternion(1, 2, 3, 4);
    const ZQuaternion b = ZQuaternion::makeQuaternion(5, 6, 7, 8);
    expectQuaternion(ZQuaternion::identityQuaternion(), 0, 0, 0, 1);
    expectQuaternion(ZQuaternion::makeQuaternionWithVector(ZVector::makeVector(1, 2, 3, 9), 4), 1, 2, 3, 4);
    EXPECT_FLOAT_EQ(a.lengthSquared(), 30);
    EXPECT_FLOAT_EQ(a.dot(b), 70);
    expectQuaternion(a.conjugate(), -1, -2, -3, 4);
    expectQuaternion(a.invert(), -1 / 30.0f, -2 / 30.0f, -3 / 30.0f, 4 / 30.0f);
    expectQuaternion(a.add(b), 6, 8, 10, 12);
    expectQuaternion(a.subtract(b), -4, -4, -4, -4);
    expectQuaternion(a.scale(2), 2, 4, 6, 8);
    expectQuaternion(a.divide(2), 0.5f, 1, 1.5f, 2);
    // Hamilton product (1,2,3,4)(5,6,7,8) = (24, 48, 48, -6).
    expectQuaternion(a.multiply(b), 24, 48, 48, -6);
    // i * j = k, j * i = -k: the order matters.
    const ZQuaternion i = ZQuaternion::makeQuaternion(1, 0, 0, 0), j = ZQuaternion::makeQuaternion(0, 1, 0, 0);
    expectQuaternion(i.multiply(j), 0, 0, 1, 0);
    expectQuaternion(j.multiply(i), 0, 0, -1, 0);
    // A quaternion times its inverse is the identity.
    expectQuaternion(a.multiply(a.invert()), 0, 0, 0, 1);
    ZQuaternion n = a;
    n.normalize();
    EXPECT_NEAR(n.length(), 1, 1e-6);
    expectQuaternion(a.lerp(b, 0.25f), 2, 3, 4, 5);
}

TEST(ZQuaternionTest, FromVectors) {
    const ZVector x = ZVector::makeVector(1, 0, 0, 1);
    expectQuaternion(ZQuaternion::quaternionFromVectors(x, ZVector::makeVector(-1, 0, 0, 1)), 0, 0, 1, 0);
    // x onto y: axis z, n + d = 1 (not normalised).
    expectQuaternion(ZQuaternion::quaternionFromVectors(x, ZVector::makeVector(0, 1, 0, 1)), 0, 0, 1, 1);
    expectQuaternion(ZQuaternion::quaternionFromVectors(x, x), 0, 0, 0, 2);
}

}  // namespace
