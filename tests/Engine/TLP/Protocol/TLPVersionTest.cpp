#include "Engine/TLP/Protocol/TLPVersion.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborFoundation/Common/ZByteBuffer.h"

TEST(TLPVersionTest, EncodesThreeDigitPartsAndAZeroByte) {
    TLPVersion version{1, 4, 0};
    uint8_t bytes[TLPVersion::kEncodedLength];
    ASSERT_EQ(version.encodeToBytes(bytes), kZOK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), sizeof bytes), std::string("TLP001.004.000\0", 15));
    for (TLPVersion bad : {TLPVersion{1000, 0, 0}, TLPVersion{1, -1, 0}})
        EXPECT_EQ(bad.encodeToBytes(bytes).code(), kZErrInvalidArguments);
}

TEST(TLPVersionTest, DecodesOnlyAWholeVersionString) {
    struct Case {
        std::string bytes;
        int32_t result;
    };
    const Case cases[] = {
        {std::string("TLP001.004.000\0", 15), kZOK},
        {std::string("TLP001.004.000\x7f", 15), kZOK},          // byte 14 is not examined
        {std::string("TLP001.004.000\0\0", 16), kZErrFail},     // a hello body of 16 bytes
        {std::string("TLP001.004.00", 13), kZErrInsufficientData},
        {std::string("TLQ001.004.000\0", 15), kZErrFail},
        {std::string("TLP001x004.000\0", 15), kZErrFail},
    };
    for (const Case& c : cases) {
        ZByteBuffer in(c.bytes.data(), c.bytes.size());
        TLPVersion version{9, 9, 9};
        EXPECT_EQ(version.decode(in).code(), c.result) << c.bytes;
        if (c.result == kZOK)
            EXPECT_EQ(version.majorVersion * 1000000 + version.minorVersion * 1000 + version.patchVersion, 1004000);
        else
            EXPECT_EQ(version.majorVersion, 9);  // nothing written on failure
    }
}

TEST(TLPVersionTest, VarintFramingFromOnePointThree) {
    struct Case {
        TLPVersion version;
        bool isVarint;
    };
    const Case cases[] = {{{1, 3, 0}, true}, {{1, 2, 9}, false}, {{0, 9, 0}, false}, {{2, 0, 0}, true}};
    for (const Case& c : cases)
        EXPECT_EQ(c.version.usesVarintFraming(), c.isVarint) << c.version.majorVersion << "." << c.version.minorVersion;
}
