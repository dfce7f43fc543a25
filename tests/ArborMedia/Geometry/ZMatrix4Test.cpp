#include "ArborMedia/Geometry/ZMatrix4.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ArborMedia/Geometry/ZEasing.h"
#include "ArborMedia/Geometry/ZQuaternion.h"
#include "ArborMedia/Geometry/ZVector.h"
#include "Support/ZDebugCapture.h"

namespace {

void expectMatrix(const ZMatrix4& a, const ZMatrix4& b, float tolerance = 1e-5f) {
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a.m[i], b.m[i], tolerance) << "element " << i;
}

// A matrix with no symmetry, so transposed or misordered products show.
const ZMatrix4 kSample = ZMatrix4::makeMatrix({2, 0, 1, 0, 1, 3, 0, 0, 0, 1, 4, 0, 5, 6, 7, 1});

TEST(ZMatrix4Test, ConstructorsPlaceElementsByColumn) {
    const ZMatrix4 t = ZMatrix4::translation(1, 2, 3);
    EXPECT_EQ(t.m[12], 1);
    EXPECT_EQ(t.m[13], 2);
    EXPECT_EQ(t.m[14], 3);
    EXPECT_EQ(t.m[15], 1);
    EXPECT_EQ(t.translationY(), 2);
    expectMatrix(ZMatrix4::scalingAndTranslation(2, 3, 4, 5, 6, 7),
                 ZMatrix4::makeMatrix({2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 5, 6, 7, 1}));
    const float a = 0.3f, c = std::cos(a), s = std::sin(a);
    expectMatrix(ZMatrix4::rotationZ(a), ZMatrix4::makeMatrix({c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    expectMatrix(ZMatrix4::rotationX(a), ZMatrix4::makeMatrix({1, 0, 0, 0, 0, c, -s, 0, 0, s, c, 0, 0, 0, 0, 1}));
    expectMatrix(ZMatrix4::rotationY(a), ZMatrix4::makeMatrix({c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1}));
    // About a unit axis the general rotation matches the axis ones; the Euler
    // rotation turns the other way about y.
    expectMatrix(ZMatrix4::rotation(a, 0, 0, 1), ZMatrix4::rotationZ(a));
    expectMatrix(ZMatrix4::rotation(a, 1, 0, 0), ZMatrix4::rotationX(a));
    expectMatrix(ZMatrix4::rotationEuler(0, a, 0), ZMatrix4::rotationY(-a));
    expectMatrix(ZMatrix4::rotationEuler(0, 0, a), ZMatrix4::rotationZ(-a));
    const ZMatrix4 o = ZMatrix4::ortho(0, 4, 0, 2, 1, 3);
    expectMatrix(o, ZMatrix4::makeMatrix({0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, -1, -1, -2, 1}));
    const ZMatrix4 p = ZMatrix4::perspective(M_PI / 2, 2, 1, 3);
    expectMatrix(p, ZMatrix4::makeMatrix({0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, -1, 0, 0, -3, 0}));
    const ZMatrix4 f = ZMatrix4::frustum(-1, 1, -2, 2, 1, 3);
    expectMatrix(f, ZMatrix4::makeMatrix({1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, -2, -1, 0, 0, -3, 0}));
}

TEST(ZMatrix4Test, ProductsInverseAndDeterminant) {
    // Translating after scaling: the product applies the right matrix first.
    ZMatrix4 m = ZMatrix4::translation(1, 2, 3);
    m.scale(2, 2, 2);
    ZVector v = ZVector::makeVector(1, 1, 1, 1);
    m.transformVector(v);
    EXPECT_FLOAT_EQ(v.x, 3);
    EXPECT_FLOAT_EQ(v.y, 4);
    EXPECT_FLOAT_EQ(v.z, 5);
    EXPECT_FLOAT_EQ(v.w, 1);

    // det of kSample: the upper 3 x 3 block by columns (2,0,1),(1,3,0),(0,1,4).
    EXPECT_FLOAT_EQ(kSample.determinant(), 25);
    expectMatrix(ZMatrix4::multiply(kSample, kSample.invert()), ZMatrix4::identity());
    expectMatrix(ZMatrix4::multiply(kSample.invert(), kSample), ZMatrix4::identity());
    expectMatrix(kSample.transpose().transpose(), kSample, 0);
    EXPECT_EQ(kSample.transpose().m[3], 5);
    // A singular matrix inverts to non-finite elements.
    EXPECT_FALSE(std::isfinite(ZMatrix4::scaling(1, 0, 1).invert().m[0]));

    // The 3 x 3 inverse, packed by columns.
    const ZMatrix4 i3 = kSample.invert3x3();
    const ZMatrix4 full = kSample.invert();
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(i3.m[3 * j + i], full.m[4 * j + i], 1e-6) << j << "," << i;
    for (int k = 9; k < 15; ++k)
        EXPECT_EQ(i3.m[k], 0);
    EXPECT_EQ(i3.m[15], 1);
    expectMatrix(ZMatrix4::identity().invert3x3(),
                 ZMatrix4::makeMatrix({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1}), 0);
    expectMatrix(ZMatrix4::scaling(1, 0, 1).invert3x3(),
                 ZMatrix4::makeMatrix({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), 0);
    EXPECT_TRUE(kSample.isEqual(kSample));
    EXPECT_TRUE(kSample.isNotEqual(kSample.transpose()));
}

TEST(ZMatrix4Test, QuaternionsAndAngles) {
    const float a = 0.7f;
    const ZQuaternion q = ZQuaternion::makeQuaternion(0, 0, std::sin(a / 2), std::cos(a / 2));
    const ZMatrix4 r = ZMatrix4::matrixWithQuaternion(q);
    // The rotation back from the matrix, normalised, is q.
    ZQuaternion back = r.quaternion();
    back.normalize();
    EXPECT_NEAR(back.z * back.w, q.z * q.w, 1e-5);
    EXPECT_NEAR(std::fabs(back.w), std::fabs(q.w), 1e-5);
    // Every branch of the extraction.
    for (const ZMatrix4& m : {ZMatrix4::rotationX(3.0f), ZMatrix4::rotationY(3.0f), ZMatrix4::rotationZ(3.0f)}) {
        ZQuaternion e = m.quaternion();
        e.normalize();
        expectMatrix(ZMatrix4::matrixWithQuaternion(e), m);
    }
    float ax, ay, az;
    ZMatrix4::rotationEuler(0.1f, 0.2f, 0.3f).eulerAngles(ax, ay, az);
    EXPECT_NEAR(ax, 0.1f, 1e-5);
    EXPECT_NEAR(ay, 0.2f, 1e-5);
    EXPECT_NEAR(az, 0.3f, 1e-5);
    ZMatrix4 pole = ZMatrix4::identity();
    pole.m[8] = 1;
    pole.eulerAngles(ax, ay, az);
    EXPECT_FLOAT_EQ(ay, 1.5707964f);
    EXPECT_EQ(az, 0);
    pole.m[8] = -1;
    pole.eulerAngles(ax, ay, az);
    EXPECT_FLOAT_EQ(ay, -1.5707964f);
}

TEST(ZMatrix4Test, ViewportAndViewing) {
    // Looking from (0, 0, 5) at the origin maps the origin 5 units ahead.
    ZMatrix4 view = ZMatrix4::identity();
    view.lookAt(ZVector::makeVector(0, 0, 5, 1), ZVector::makeVector(0, 0, 0, 1), ZVector::makeVector(0, 1, 0, 1));
    ZVector origin = ZVector::makeVector(0, 0, 0, 1);
    view.transformVector(origin);
    EXPECT_NEAR(origin.x, 0, 1e-6);
    EXPECT_NEAR(origin.y, 0, 1e-6);
    EXPECT_NEAR(origin.z, -5, 1e-6);
    // A point to the right stays to the right.
    ZVector right = ZVector::makeVector(1, 0, 0, 1);
    view.transformVector(right);
    EXPECT_NEAR(right.x, 1, 1e-6);

    const ZMatrix4 halve = ZMatrix4::scaling(0.5f, 0.5f, 0.5f);
    ZVector v = ZVector::makeVector(1, -1, 0, 1);
    halve.project(v, 200, 100);
    EXPECT_FLOAT_EQ(v.x, 150);
    EXPECT_FLOAT_EQ(v.y, 25);
    EXPECT_FLOAT_EQ(v.z, 0.5f);
    ZVector u = ZVector::makeVector(150, 25, 0.5f, 1);
    ZMatrix4::identity().unproject(u, 200, 100);
    EXPECT_FLOAT_EQ(u.x, 0.5f);
    EXPECT_FLOAT_EQ(u.y, -0.5f);
    EXPECT_FLOAT_EQ(u.z, 0);
}

TEST(ZMatrix4Test, ScalesLerpsAndPrints) {
    ZMatrix4 m = ZMatrix4::scalingAndTranslation(2, 3, 4, 5, 6, 7);
    EXPECT_FLOAT_EQ(m.scaleX(), 2);
    EXPECT_FLOAT_EQ(m.scaleY(), 3);
    EXPECT_FLOAT_EQ(m.scaleZ(), 4);
    m.scaleAll(2);
    expectMatrix(m, ZMatrix4::makeMatrix({4, 0, 0, 0, 0, 6, 0, 0, 0, 0, 8, 0, 10, 12, 14, 1}), 0);
    ZMatrix4 n = ZMatrix4::makeMatrix({3, 4, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 5});
    n.normalizeColumns();
    expectMatrix(n, ZMatrix4::makeMatrix({0.6f, 0.8f, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1}));
    expectMatrix(ZMatrix4::identity().lerp(ZMatrix4::scaling(3, 3, 3), 0.5f), ZMatrix4::scaling(2, 2, 2));
    expectMatrix(ZMatrix4::identity().ease(ZMatrix4::scaling(3, 3, 3), 0.5f, ZEasing::makeEasing(0, 0)),
                 ZMatrix4::scaling(2, 2, 2));

    ZDebugCapture capture;
    ZMatrix4::translation(1, 2, 3).print("m");
    EXPECT_NE(capture.text().find("m{\n    { 1.000000, 0.000000, 0.000000, 0.000000 }\n"
                                  "    { 0.000000, 1.000000, 0.000000, 0.000000 }\n"
                                  "    { 0.000000, 0.000000, 1.000000, 0.000000 }\n"
                                  "    { 1.000000, 2.000000, 3.000000, 1.000000 }\n}"),
              std::string::npos)
        << capture.text();
}

}  // namespace
