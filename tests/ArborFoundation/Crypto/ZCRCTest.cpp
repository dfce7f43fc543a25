#include "ArborFoundation/Crypto/ZCRC.h"

#include <gtest/gtest.h>

#include <sstream>

#include "ArborFoundation/Crypto/ZCryptoTestSupport.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"

namespace {

TEST(ZCRCTest, CheckValuesAndEmptyInput) {
    const char* check = "123456789";
    EXPECT_EQ(ZCRC::crc32(check, 9), 0x0376E6E7u);
    EXPECT_EQ(ZCRC::crc16(check, 9), 0x5118u);
    // No bytes: the untouched register, complemented for the 16-bit sum.
    EXPECT_EQ(ZCRC::crc32(check, 0), 0xFFFFFFFFu);
    EXPECT_EQ(ZCRC::crc32(check, -5), 0xFFFFFFFFu);
    EXPECT_EQ(ZCRC::crc32(nullptr, 9), 0xFFFFFFFFu);
    EXPECT_EQ(ZCRC::crc16(check, 0), 0x0000u);
    EXPECT_EQ(ZCRC::crc16(nullptr, 9), 0x0000u);
}

// CRC-32/MPEG-2 is the zlib CRC-32 seen through a mirror: zlib's reflected
// register over bit-reversed bytes, reversed back and without its final XOR.
// The 16-bit sum is checked against a bit-at-a-time Python model of its
// parameters (polynomial 0x8005, start 0xFFFF, no reflection, XOR 0xFFFF).
TEST(ZCRCTest, AgreesWithPythonOnRandomInputs) {
    const char* script =
        "import sys, zlib\n"
        "rev8 = bytes(int('{:08b}'.format(i)[::-1], 2) for i in range(256))\n"
        "def rev32(v): return int('{:032b}'.format(v)[::-1], 2)\n"
        "def crc16(m):\n"
        "  r = 0xFFFF\n"
        "  for b in m:\n"
        "    r ^= b << 8\n"
        "    for _ in range(8): r = ((r << 1) ^ 0x8005) & 0xFFFF if r & 0x8000 else (r << 1) & 0xFFFF\n"
        "  return r ^ 0xFFFF\n"
        "for line in open(sys.argv[1]):\n"
        "  m = bytes.fromhex(line.strip())\n"
        "  print(rev32(zlib.crc32(m.translate(rev8)) ^ 0xFFFFFFFF), crc16(m))\n";
    std::vector<ZBytes> inputs;
    std::string file;
    for (uint32_t i = 0; i < 60; ++i) {
        inputs.push_back(ZPatternBytes(i < 40 ? i : i * 37, i));
        file += ZHex(inputs.back()) + "\n";
    }
    const std::string path = ZWriteTemporaryFile(file);
    ZPeerOutput peer = ZRunPython(script, path);
    std::remove(path.c_str());
    ASSERT_TRUE(peer.ok);
    std::vector<std::string> lines = peer.lines();
    ASSERT_EQ(lines.size(), inputs.size());
    for (size_t i = 0; i < inputs.size(); ++i) {
        const ZBytes& m = inputs[i];
        if (m.empty())
            continue;  // our empty-input answers are checked above
        std::ostringstream ours;
        ours << ZCRC::crc32(m.data(), static_cast<int32_t>(m.size())) << " "
             << ZCRC::crc16(m.data(), static_cast<uint32_t>(m.size()));
        EXPECT_EQ(ours.str(), lines[i]) << "length " << m.size();
    }
}

TEST(ZCRCTest, SharedInstanceComesFromTheRegistry) {
    EXPECT_EQ(ZClassFactory::shared()->implementationCount(true, ZCRC::kClassName), 1);
    ZRef<ZCRC> shared = ZCRC::sharedInstance();
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared.get(), ZCRC::sharedInstance().get());
    EXPECT_STREQ(shared->className(), "ZCRC");
}

}  // namespace
