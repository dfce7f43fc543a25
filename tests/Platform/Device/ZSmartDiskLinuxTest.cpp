#include "Platform/Device/ZSmartDiskLinux.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "Support/ZTemporaryDirectory.h"

// The SMART command blocks: ATA PASS-THROUGH (16), the SMART registers, the
// drive/head of the drive number, one sector read or the registers back.
TEST(ZSmartDiskLinuxTest, CommandBlocks) {
    struct Case {
        uint8_t features;
        uint32_t driveNumber;
        bool readsSector;
        std::vector<uint8_t> block;
    } cases[] = {
        {0xD0, 0, true, {0x85, 0x08, 0x0E, 0, 0xD0, 0, 1, 0, 1, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0}},
        {0xD1, 1, true, {0x85, 0x08, 0x0E, 0, 0xD1, 0, 1, 0, 1, 0, 0x4F, 0, 0xC2, 0xB0, 0xB0, 0}},
        {0xD0, 2, true, {0x85, 0x08, 0x0E, 0, 0xD0, 0, 1, 0, 1, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0}},
        {0xD0, 7, true, {0x85, 0x08, 0x0E, 0, 0xD0, 0, 1, 0, 1, 0, 0x4F, 0, 0xC2, 0xB0, 0xB0, 0}},
        {0xDA, 0, false, {0x85, 0x06, 0x20, 0, 0xDA, 0, 0, 0, 0, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0}},
    };
    for (const Case& c : cases) {
        uint8_t block[16];
        ZSmartDiskLinux::smartCommandBlock(c.features, c.driveNumber, c.readsSector, block);
        EXPECT_EQ(std::vector<uint8_t>(block, block + 16), c.block) << int(c.features) << " " << c.driveNumber;
    }
}

// ATA texts: two characters a word, the second first; blanks and zeros
// around them dropped.
TEST(ZSmartDiskLinuxTest, IdentifyTexts) {
    uint8_t identify[512] = {};
    const auto put = [&identify](int firstWord, const std::string& text) {
        for (size_t i = 0; i < text.size(); ++i)
            identify[2 * firstWord + (i ^ 1)] = static_cast<uint8_t>(text[i]);
    };
    put(23, "80.00A80");
    put(27, "WDC WD40EFRX-68N32N0                    ");
    put(250, "  ab cd ");
    EXPECT_EQ(ZSmartDiskLinux::identifyText(identify, 27, 20), "WDC WD40EFRX-68N32N0");
    EXPECT_EQ(ZSmartDiskLinux::identifyText(identify, 23, 4), "80.00A80");
    EXPECT_EQ(ZSmartDiskLinux::identifyText(identify, 250, 10), "ab cd");  // stops at the last word
    EXPECT_EQ(ZSmartDiskLinux::identifyText(identify, 10, 4), "");
}

// A node without pass-through refuses the first request with the driver's
// error; nothing opened, nothing sent.
TEST(ZSmartDiskLinuxTest, WithoutPassThroughTheRequestsFail) {
    ZSmartDiskLinux disk;
    bool isCapable = true;
    EXPECT_EQ(disk.smartVersion(isCapable), EBADF);
    EXPECT_FALSE(isCapable);
    EXPECT_EQ(disk.open("/no/such/disk"), ENOENT);
    ZTemporaryDirectory folder;
    ASSERT_TRUE(ZWriteFile(folder / "file", std::string(1024, 'x')));
    ASSERT_EQ(disk.open(folder / "file"), 0);
    isCapable = true;
    EXPECT_NE(disk.smartVersion(isCapable), 0);
    EXPECT_FALSE(isCapable);
    uint8_t sector[512];
    EXPECT_NE(disk.readData(0xD0, 0, sector), 0);
}
