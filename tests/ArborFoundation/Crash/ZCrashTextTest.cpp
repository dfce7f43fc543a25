#include "ArborFoundation/Crash/ZCrashText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(ZCrashTextTest, NumbersFormatLikePrintf) {
    struct Case {
        uint64_t value;
        unsigned width;
        bool zeroPadded;
        bool upperCase;
        const char* hex;
        const char* decimal;
    };
    const Case cases[] = {
        {0, 0, false, false, "0", "0"},
        {0xC0000005, 8, false, true, "C0000005", "3221225477"},
        {0x1d, 8, false, true, "      1D", "      29"},
        {0x401000, 8, true, false, "00401000", "04198400"},
        {0x7f426c1162ea, 8, true, false, "7f426c1162ea", "139923257647850"},
        {UINT64_MAX, 16, false, false, "ffffffffffffffff", "18446744073709551615"},
        {7, 16, false, false, "               7", "               7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        char hexStorage[64];
        ZCrashText hex(hexStorage, sizeof hexStorage);
        hex.appendHex(c.value, c.width, c.zeroPadded, c.upperCase);
        EXPECT_STREQ(c.hex, hex.text());
        char decimalStorage[64];
        ZCrashText decimal(decimalStorage, sizeof decimalStorage);
        decimal.appendUnsigned(c.value, c.width, c.zeroPadded);
        EXPECT_STREQ(c.decimal, decimal.text());
    }
    char storage[64];
    ZCrashText text(storage, sizeof storage);
    text.appendSigned(INT64_MIN);
    text.append(" ");
    text.appendSigned(-1);
    text.append(" ");
    text.appendLeft("7", 3);
    text.appendLeft("1234", 3);
    EXPECT_STREQ("-9223372036854775808 -1 7  1234", text.text());
}

TEST(ZCrashTextTest, TextBeyondTheCapacityIsCut) {
    char storage[8];
    ZCrashText text(storage, sizeof storage);
    text.append("abcd");
    EXPECT_FALSE(text.isCut());
    text.append("efgh");
    EXPECT_TRUE(text.isCut());
    EXPECT_EQ(7u, text.length());
    EXPECT_STREQ("abcdefg", text.text());
    text.appendHex(0xff);
    EXPECT_STREQ("abcdefg", text.text());
    text.clear();
    EXPECT_STREQ("", text.text());
    EXPECT_FALSE(text.isCut());
}

}  // namespace
