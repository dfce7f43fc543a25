#include "Engine/TLP/Server/VirtualPrinter/TLPrinterDriverSupport.h"

#include <gtest/gtest.h>

TEST(TLPrinterDriverSupportTest, VersionTextsAsFourSixteenBitParts) {
    struct Case {
        const char* text;
        bool isParsed;
        uint64_t version;
    } cases[] = {
        {"1.2.3.4", true, 0x0001000200030004ull},
        {"65535.0.0.1", true, 0xFFFF000000000001ull},
        {"1.2.3.4.5", true, 0x0001000200030004ull},  // what follows the fourth is not read
        {"1-2/3 4", true, 0x0001000200030004ull},    // any one separator
        {"65536.0.0.0", false, 0},
        {"1.2.3", false, 0},
        {"1..2.3", false, 0},
        {"", false, 0},
        {"a.b.c.d", false, 0},
    };
    for (const Case& c : cases) {
        uint64_t version = 0;
        EXPECT_EQ(TLPrinterDriverSupport::parseVersion(c.text, version), c.isParsed) << c.text;
        if (c.isParsed) {
            EXPECT_EQ(version, c.version) << c.text;
        }
    }
}
