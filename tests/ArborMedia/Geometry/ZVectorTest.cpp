#include "ArborMedia/Geometry/ZVector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ArborMedia/Geometry/ZEasing.h"
#include "Support/ZDebugCapture.h"

namespace {

void expectVector(const ZVector& v, float x, float y, float z, float w) {
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
    EXPECT_FLOAT_EQ(v.z, z);
    EXPECT_FLOAT_EQ(v.w, w);
}

TEST(ZVectorTest, Arithmetic) {
    const ZVector a = ZVector::makeVector(1, 2, 3, 7);
    const ZVector b = ZVector::makeVector(4, -5, 6, 9);
    expectVector(ZVector::zeroVector(), 0, 0, 0, 1);
    expectVector(a.add(b), 5, -3, 9, 1);
    expectVector(a.subtract(b), -3, 7, -3, 1);
    expectVector(a.scale(2), 2, 4, 6, 7);  // w kept
    ZVector c = a;
    c.addInPlace(b);
    expectVector(c, 5, -3, 9, 7);  // in place: w left
    c.subtractInPlace(b);
    c.scaleInPlace(3);
    expectVector(c, 3, 6, 9, 7);
    EXPECT_FLOAT_EQ(a.dot(b), 4 - 10 + 18);
    expectVector(a.cross(b), 2 * 6 - 3 * -5, 3 * 4 - 1 * 6, 1 * -5 - 2 * 4, 1);
    EXPECT_FLOAT_EQ(a.lengthSquared(), 14);
    ZVector d = ZVector::makeVector(3, 0, 4, 5);
    EXPECT_FLOAT_EQ(d.normalize(), 5);
    expectVector(d, 0.6f, 0, 0.8f, 5);
    EXPECT_FLOAT_EQ(ZVector::makeVector(1, 0, 0, 1).angleBetween(ZVector::makeVector(0, 2, 0, 1)), M_PI / 2);
    expectVector(a.lerp(b, 0.5f), 2.5f, -1.5f, 4.5f, 1);
    expectVector(a.ease(b, 0.5f, ZEasing::makeEasing(0, 0)), 2.5f, -1.5f, 4.5f, 1);
}

TEST(ZVectorTest, EqualityIsExact) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const ZVector a = ZVector::makeVector(1, 2, 3, 4);
    EXPECT_TRUE(a.isEqual(ZVector::makeVector(1, 2, 3, 4)));
    EXPECT_TRUE(a.isNotEqual(ZVector::makeVector(1, 2, 3, 5)));  // w counts
    const ZVector n = ZVector::makeVector(nan, 0, 0, 1);
    EXPECT_FALSE(n.isEqual(n));
}

TEST(ZVectorTest, PrintsOneDebugLine) {
    ZDebugCapture capture;
    ZVector::makeVector(1, 2.5f, -3, 1).print("v");
    EXPECT_NE(capture.text().find("v{ 1.000000, 2.500000, -3.000000, 1.000000 }\n"), std::string::npos)
        << capture.text();
}

}  // namespace
