#include "ArborFoundation/Identifiers/ZGUID.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/System/ZRandom.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTestStrings.h"

namespace {

std::vector<uint8_t> bytesOf(const ZGUID& guid) {
    ZRef<ZData> data = guid.data();
    const auto* p = static_cast<const uint8_t*>(data->bytes());
    return std::vector<uint8_t>(p, p + data->length());
}

const uint8_t kCounting[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

TEST(ZGUIDTest, TextFormsFollowTheWindowsLayout) {
    ZRef<ZGUID> counting = ZGUID::GUIDWithBytes(kCounting);
    EXPECT_EQ(ZTestText(counting->string()), "03020100-0504-0706-0809-0A0B0C0D0E0F");
    EXPECT_EQ(ZTestText(counting->bracedString()), "{03020100-0504-0706-0809-0A0B0C0D0E0F}");
    EXPECT_EQ(ZTestText(counting->description()), "{03020100-0504-0706-0809-0A0B0C0D0E0F}");
    EXPECT_EQ(bytesOf(*counting), std::vector<uint8_t>(kCounting, kCounting + 16));

    EXPECT_EQ(ZTestText(ZGUID::GUIDWithInt(1)->string()), "00000000-0000-0000-0000-000000000001");
    EXPECT_EQ(ZTestText(ZGUID::GUIDWithInt(-2)->string()), "00000000-0000-0000-0000-0000FFFFFFFE");
    EXPECT_EQ(ZTestText(ZGUID::GUIDWithInt(0x12345678)->string()), "00000000-0000-0000-0000-000012345678");
    EXPECT_EQ(ZGUID::GUIDWithBytes(nullptr), nullptr);
}

TEST(ZGUIDTest, ParsingText) {
    struct Case {
        const char* text;
        const char* expected;  // null: refused
    } cases[] = {
        {"03020100-0504-0706-0809-0A0B0C0D0E0F", "03020100-0504-0706-0809-0A0B0C0D0E0F"},
        {"03020100-0504-0706-0809-0a0b0c0d0e0f", "03020100-0504-0706-0809-0A0B0C0D0E0F"},
        {"  \t03020100-0504-0706-0809-0A0B0C0D0E0F \n", "03020100-0504-0706-0809-0A0B0C0D0E0F"},
        // Text after the last field is ignored.
        {"03020100-0504-0706-0809-0A0B0C0D0E0F}trailing", "03020100-0504-0706-0809-0A0B0C0D0E0F"},
        {"{03020100-0504-0706-0809-0A0B0C0D0E0F}", nullptr},
        {"03020100-0504-0706-0809-0A0B0C0D0E", nullptr},
        {"03020100050407060809-0A0B0C0D0E0F", nullptr},
        {"0302010G-0504-0706-0809-0A0B0C0D0E0F", nullptr},
        {"", nullptr},
        {"not a guid", nullptr},
    };
    for (const Case& c : cases) {
        ZRef<ZGUID> guid = ZGUID::GUIDWithString(ZTestString(c.text).get());
        if (c.expected)
            EXPECT_EQ(ZTestText(guid ? guid->string() : nullptr), c.expected) << c.text;
        else
            EXPECT_EQ(guid, nullptr) << c.text;
    }
    EXPECT_EQ(ZGUID::GUIDWithString(nullptr), nullptr);
    ZRef<ZGUID> parsed = ZGUID::GUIDWithString(ZTestString("03020100-0504-0706-0809-0a0b0c0d0e0f").get());
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(bytesOf(*parsed), std::vector<uint8_t>(kCounting, kCounting + 16));
}

TEST(ZGUIDTest, EqualityHashAndCopy) {
    ZRef<ZGUID> a = ZGUID::GUIDWithBytes(kCounting);
    ZRef<ZObject> copy = a->copy();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), static_cast<ZObject*>(a.get()));
    EXPECT_TRUE(a->isEqual(copy.get()));
    EXPECT_EQ(a->hash(), copy->hash());
    EXPECT_EQ(a->hash(), 0x03020100u ^ 0x07060504u ^ 0x0B0A0908u ^ 0x0F0E0D0Cu);
    EXPECT_FALSE(a->isEqual(ZGUID::GUIDWithInt(1).get()));
    EXPECT_FALSE(a->isEqual(a->string().get()));
    EXPECT_FALSE(a->isEqual(nullptr));
    EXPECT_EQ(a->mutableCopy(), nullptr);
    EXPECT_STREQ(a->className(), "ZGUID");
    EXPECT_EQ(ZConformsTo<ZGUID>(copy.get()), copy.get());
}

TEST(ZGUIDTest, RandomIdentifiersDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        ZRef<ZGUID> guid = ZGUID::randomGUID();
        ASSERT_NE(guid, nullptr);
        ZRef<ZGUID> reparsed = ZGUID::GUIDWithString(guid->string().get());
        ASSERT_NE(reparsed, nullptr);
        EXPECT_TRUE(reparsed->isEqual(guid.get()));
        seen.insert(ZTestText(guid->string()));
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(ZGUIDTest, RandomIdentifiersSurviveAFailingSecureSource) {
    ZSetSecureRandomSourceForTesting([](void*, uint32_t) { return false; });
    ZRef<ZGUID> a = ZGUID::randomGUID();
    ZRef<ZGUID> b = ZGUID::randomGUID();
    ZSetSecureRandomSourceForTesting(nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(a->isEqual(b.get()));
    EXPECT_NE(ZTestText(a->string()), "00000000-0000-0000-0000-000000000000");
}

TEST(ZGUIDTest, TextMatchesPythonUUIDWithLittleEndianFields) {
    std::string input;
    std::vector<ZRef<ZGUID>> guids;
    for (int i = 0; i < 50; ++i) {
        guids.push_back(ZGUID::randomGUID());
        for (uint8_t b : bytesOf(*guids.back())) {
            char hex[3];
            snprintf(hex, sizeof hex, "%02x", b);
            input += hex;
        }
        input += "\n";
    }
    std::string path = ZWriteTemporaryFile(input);
    ASSERT_FALSE(path.empty());
    ZPeerOutput peer = ZRunPeerCommand(
        "/usr/bin/python3 -c 'import sys,uuid\n"
        "for l in open(sys.argv[1]): print(str(uuid.UUID(bytes_le=bytes.fromhex(l.strip()))).upper())' " +
        path);
    std::remove(path.c_str());
    ASSERT_TRUE(peer.ok);
    std::vector<std::string> lines = peer.lines();
    ASSERT_EQ(lines.size(), guids.size());
    for (size_t i = 0; i < guids.size(); ++i)
        EXPECT_EQ(ZTestText(guids[i]->string()), lines[i]);
}

}  // namespace
