#include "ArborFoundation/Localization/ZPasswordStrength.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "ArborFoundation/Logging/ZLogger.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

constexpr int64_t kTop = std::numeric_limits<int64_t>::max();

// Without a debug output: every untranslated level word is logged.
class ZPasswordStrengthTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZLogger::cleanup();
        ZLogger::shared()->setDebugOutput(nullptr);
    }
    void TearDown() override { ZLogger::cleanup(); }
};

// The levels change at 28, 35, 59 and 127 bits, each bound belonging to the
// level above it.
TEST_F(ZPasswordStrengthTest, Levels) {
    struct Case {
        double bits;
        int64_t threshold;
        const char* text;
    };
    const Case cases[] = {
        {-1, 28, "very weak"},
        {0, 28, "very weak"},
        {27.9, 28, "very weak"},
        {28, 35, "weak"},
        {34.999, 35, "weak"},
        {35, 59, "normal"},
        {58.99, 59, "normal"},
        {59, 127, "strong"},
        {126, 127, "strong"},
        {127, kTop, "very strong"},
        {500, kTop, "very strong"},
        {std::numeric_limits<double>::infinity(), kTop, "very strong"},
        {std::nan(""), 28, "very weak"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(ZPasswordStrengthThreshold(c.bits), c.threshold);
        // No table in this test program translates these words.
        ZRef<ZString> text = ZPasswordStrengthDescription(c.bits);
        ASSERT_TRUE(text);
        EXPECT_STREQ(text->UTF8String(), c.text);
    }
}

// The estimate grows with the password's real strength, and text outside
// ASCII is rated through its UTF-8 form.
TEST_F(ZPasswordStrengthTest, Entropy) {
    EXPECT_EQ(ZPasswordEntropy(nullptr), 0);
    EXPECT_EQ(ZPasswordEntropy(ZString::string().get()), 0);
    auto bits = [](const char* utf8) { return ZPasswordEntropy(ZString::stringWithUTF8String(utf8).get()); };
    EXPECT_LT(bits("password"), 28) << "a dictionary word";
    EXPECT_LT(bits("123456"), 28);
    EXPECT_LT(bits("aaaaaaaaaaaaaaaaaaaa"), 28) << "a repeat";
    double random = bits("t9#Vq2!mLx7&Pz4@Rw8$Kd3%Hs6^Jc1*");
    EXPECT_GE(random, 127) << "32 random characters";
    double cyrillic = bits("Жёлтый-Кот-Прыгает-9");
    EXPECT_TRUE(std::isfinite(cyrillic));
    EXPECT_GT(cyrillic, bits("password"));
    // From password to level, end to end.
    EXPECT_STREQ(ZPasswordStrengthDescription(bits("password"))->UTF8String(), "very weak");
    EXPECT_STREQ(ZPasswordStrengthDescription(bits("correct horse battery staple"))->UTF8String(), "strong");
    EXPECT_STREQ(ZPasswordStrengthDescription(random)->UTF8String(), "very strong");
}

}  // namespace
