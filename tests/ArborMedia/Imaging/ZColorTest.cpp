#include "ArborMedia/Imaging/ZColor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ArborFoundation/Text/ZString.h"
#include "Support/ZTestStrings.h"

namespace {

// r, g, b, a of a packed word.
struct Bytes {
    int r, g, b, a;
    friend bool operator==(const Bytes&, const Bytes&) = default;
};
Bytes bytesOf(const ZColor* color) {
    return Bytes{color->red(), color->green(), color->blue(), color->alpha()};
}
void PrintTo(const Bytes& b, std::ostream* os) { *os << b.r << "," << b.g << "," << b.b << "," << b.a; }

TEST(ZColorTest, FactoriesPackBytes) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        ZRef<ZColor> color;
        Bytes expected;
    };
    const Case cases[] = {
        {ZColor::colorWithRGBA(256, 1, 2, 3), {0, 1, 2, 3}},  // low 8 bits
        {ZColor::colorWithRGBA(-1, 255, 511, 0), {255, 255, 255, 0}},
        {ZColor::colorWithFloatRGBA(1.0, 0.5, 0.0, 1.0), {255, 127, 0, 255}},
        // Out of range: the low byte of the truncated value (1.5 * 255 = 382).
        {ZColor::colorWithFloatRGBA(1.5, -0.004, 2.0, 0.999), {126, 255, 254, 254}},  // -1.02 is -1: 255
        {ZColor::colorWithFloatRGBA(-1.0, 1e30, 0.0, 1.0), {1, 0, 0, 255}},
        // NaN and infinities have no integer: 0.
        {ZColor::colorWithFloatRGBA(nan, inf, -inf, nan), {0, 0, 0, 0}},
        {ZColor::colorWithRGBAValue(0x04030201), {1, 2, 3, 4}},
        {ZColor::colorWithPackedValue(0x80FF0010), {0x10, 0, 0xFF, 0x80}},
        {ZColor::blackColor(), {0, 0, 0, 255}},
        {ZColor::whiteColor(), {255, 255, 255, 255}},
        {ZColor::clearColor(), {0, 0, 0, 0}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_TRUE(cases[i].color);
        EXPECT_EQ(bytesOf(cases[i].color.get()), cases[i].expected) << "case " << i;
    }
}

TEST(ZColorTest, HexStrings) {
    struct Case {
        const char* text;
        uint32_t packed;
    };
    const Case cases[] = {
        {"#ff8000", 0xFF0080FF},    // six digits: opaque
        {"FF8000", 0xFF0080FF},     // without the sign, upper case
        {"#11223344", 0x44332211},  // eight digits: alpha from the last pair
        {"#1122334", 0x40332211},   // seven: the seventh digit is the high nibble
        {"#112233445566", 0x44332211},
        {"#12zz", 0xFF000012},      // reading stops at the first other character
        {"", 0xFF000000},           // no digits: opaque black
        {"#", 0xFF000000},
        {"xyz", 0xFF000000},
        {"#a", 0xFF0000A0},
    };
    for (const Case& c : cases) {
        ZRef<ZColor> color = ZColor::colorWithHexString(ZTestString(c.text).get());
        ASSERT_TRUE(color) << c.text;
        EXPECT_EQ(color->packedValue(), c.packed) << c.text;
    }
    EXPECT_FALSE(ZColor::colorWithHexString(nullptr));
    EXPECT_EQ(ZTestText(ZColor::whiteColor()->hexString()), "#ffffffff");
    EXPECT_EQ(ZTestText(ZColor::colorWithRGBA(1, 0xab, 0x10, 0)->hexString()), "#01ab1000");
}

TEST(ZColorTest, ObjectOperations) {
    ZRef<ZColor> a = ZColor::colorWithRGBA(1, 2, 3, 4);
    ZRef<ZColor> b = ZColor::colorWithRGBAValue(0x04030201);
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_FALSE(a->isEqual(ZColor::clearColor().get()));
    EXPECT_FALSE(a->isEqual(ZTestString("x").get()));
    EXPECT_EQ(a->hash(), 0x04030201u);
    EXPECT_EQ(ZTestText(ZColor::clearColor()->description()), "<ZColor: 0 0 0 a:0>");
    EXPECT_EQ(ZTestText(a->description()), "<ZColor: 1 2 3 a:4>");
    ZRef<ZObject> copy = a->copy();
    EXPECT_NE(copy.get(), a.get());
    EXPECT_TRUE(a->isEqual(copy.get()));
    EXPECT_STREQ(a->className(), "ZColor");
}

TEST(ZColorTest, Components) {
    float r, g, b, a;
    ZColor::colorWithRGBA(255, 51, 0, 255)->getComponents(r, g, b, a);
    EXPECT_FLOAT_EQ(r, 1.0f);
    EXPECT_FLOAT_EQ(g, 0.2f);
    EXPECT_FLOAT_EQ(b, 0.0f);
    EXPECT_FLOAT_EQ(a, 1.0f);
    // Premultiplied: the 16-bit product over 65025.
    ZColor::colorWithRGBA(255, 100, 0, 128)->getPremultipliedComponents(r, g, b, a);
    EXPECT_FLOAT_EQ(r, 32640 / 65025.0f);
    EXPECT_FLOAT_EQ(g, 12800 / 65025.0f);
    EXPECT_FLOAT_EQ(b, 0);
    EXPECT_FLOAT_EQ(a, 128 / 255.0f);
}

TEST(ZColorTest, HSV) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct SetCase {
        float h, s, v, a;
        Bytes expected;
    };
    const SetCase sets[] = {
        {0, 1, 1, 1, {255, 0, 0, 255}},
        {120, 1, 1, 1, {0, 255, 0, 255}},
        {240, 1, 1, 1, {0, 0, 255, 255}},
        {300, 1, 1, 0.5f, {255, 0, 255, 127}},
        {360, 1, 1, 1, {0, 0, 0, 255}},   // 6 and above: black
        {-60, 1, 1, 1, {1, 255, 0, 255}},  // negative hues: the second sector, x = -1
        {0, 0, 0.5f, 1, {127, 127, 127, 255}},
        {nan, 1, 1, 1, {0, 0, 0, 255}},
        {0, nan, nan, nan, {0, 0, 0, 0}},
        {0, 1, 1e30f, 1, {0, 0, 0, 255}},  // huge values reach bytes without overflow
    };
    for (const SetCase& c : sets) {
        ZRef<ZColor> color = ZColor::clearColor();
        color->setHSVA(c.h, c.s, c.v, c.a);
        EXPECT_EQ(bytesOf(color.get()), c.expected) << c.h << " " << c.s << " " << c.v;
    }

    struct GetCase {
        Bytes color;
        float h, s, v;
    };
    const GetCase gets[] = {
        {{0, 0, 255, 255}, 240, 1, 1},
        {{255, 0, 0, 255}, 0, 1, 1},
        {{255, 0, 51, 255}, 348, 1, 1},  // red largest, blue above green: plus 360
        {{0, 255, 0, 255}, 120, 1, 1},
        {{128, 128, 128, 255}, 0, 0, 128 / 255.0f},
        {{0, 0, 0, 255}, 0, 0, 0},
    };
    for (const GetCase& c : gets) {
        float h, s, v, a;
        ZColor::colorWithRGBA(c.color.r, c.color.g, c.color.b, c.color.a)->getHSVA(h, s, v, a);
        EXPECT_NEAR(h, c.h, 1e-4) << c.color.r << "," << c.color.g << "," << c.color.b;
        EXPECT_FLOAT_EQ(s, c.s);
        EXPECT_FLOAT_EQ(v, c.v);
        EXPECT_FLOAT_EQ(a, 1.0f);
    }
}

}  // namespace
