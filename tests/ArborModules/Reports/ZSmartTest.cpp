#include "ArborModules/Reports/ZSmart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Reports/ZDrive.h"
#include "ArborModules/Reports/ZSmartAttribute.h"
#include "Support/ZPeerCommand.h"

namespace {

// The two SMART sectors as Python's struct module lays them out: a 16-bit
// revision, then 30 slots of 12 bytes (values: ID, flags, current, worst,
// raw, reserved; thresholds: ID, threshold, reserved).
struct Sectors {
    std::string attributes;
    std::string thresholds;
};

// values: "(slot, id, flags, current, worst)", thresholds: "(slot, id, threshold)".
Sectors writeSectors(const std::string& values, const std::string& thresholds) {
    const std::string script =
        "import struct, sys\n"
        "a = bytearray(512); t = bytearray(512)\n"
        "struct.pack_into('<H', a, 0, 16); struct.pack_into('<H', t, 0, 16)\n"
        "for s, i, f, c, w in [" + values + "]:\n"
        "    struct.pack_into('<BHBB6sB', a, 2 + 12 * s, i, f, c, w, b'\\x01\\x02\\x03\\x04\\x05\\x06', 0)\n"
        "for s, i, h in [" + thresholds + "]:\n"
        "    struct.pack_into('<BB10s', t, 2 + 12 * s, i, h, b'')\n"
        "sys.stdout.buffer.write(bytes(a) + bytes(t))\n";
    const std::string path = ZWriteTemporaryFile(script);
    ZPeerOutput output = ZRunPeerCommand("/usr/bin/python3 " + path);
    std::remove(path.c_str());
    EXPECT_TRUE(output.ok);
    EXPECT_EQ(output.text.size(), 2 * kZSmartSectorLength);
    if (output.text.size() != 2 * kZSmartSectorLength)
        return {};
    return {output.text.substr(0, kZSmartSectorLength), output.text.substr(kZSmartSectorLength)};
}

const uint8_t* bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

struct Seen {
    std::string name;
    uint16_t flags;
    int current, worst, threshold, state;
    bool operator==(const Seen&) const = default;
};

std::vector<Seen> seen(const ZSmart& smart) {
    std::vector<Seen> out;
    ZRef<ZArray> attributes = smart.attributes();
    for (uint64_t i = 0; i < attributes->count(); ++i) {
        auto* a = ZConformsTo<ZSmartAttribute>(attributes->objectAtIndexUnretained(i));
        out.push_back({a->name()->UTF8String(), a->flags(), a->current(), a->worst(), a->threshold(), a->state()});
    }
    return out;
}

std::vector<std::string> texts(const ZArray* names) {
    std::vector<std::string> out;
    for (uint64_t i = 0; names && i < names->count(); ++i)
        out.push_back(ZConformsTo<ZString>(names->objectAtIndexUnretained(i))->UTF8String());
    return out;
}

}  // namespace

// States from written sectors, for a drive whose definitions the test gives:
// attribute 3 has no worst value, 4 no normalized value, 6 is not named.
TEST(ZSmartTest, StatesFromSectors) {
    ZRef<ZDrive> drive = ZDrive::createEmpty(kZDriveKindDrive);
    ASSERT_TRUE(drive->parsePresets("-v 1,raw48,One -v 2,raw48,Two -v 5,raw48,Five -v 7,raw48,Seven "
                                    "-v 8,raw48,Eight -v 9,raw48,Nine -v 10,raw48,Ten",
                                    0));
    ASSERT_TRUE(drive->parsePresets("-v 3,raw48:543210w,NoWorst -v 4,raw48:543210v,NoNormal", 1));
    const Sectors sectors = writeSectors(
        "(0, 1, 0x0003, 100, 100),"  // threshold 0: OK whatever the values
        "(1, 2, 0x0001, 10, 10),"    // current at threshold: failing now
        "(2, 5, 0x0002, 100, 5),"    // worst below threshold: failed in the past
        "(3, 3, 0x0001, 100, 5),"    // the same with no worst value: OK
        "(4, 4, 0x0001, 1, 1),"      // no normalized value
        "(5, 6, 0x0001, 1, 1),"      // not named: no attribute
        "(6, 0, 0x0001, 1, 1),"      // empty slot
        "(7, 7, 0x0001, 50, 50),"    // no threshold entry
        "(8, 8, 0x0000, 9, 9),"      // threshold in another slot: failing now
        "(9, 9, 0x0001, 11, 11),"    // above the threshold: OK
        "(29, 10, 0x0001, 3, 3)",    // the last slot, failing now
        "(0, 1, 0), (1, 2, 10), (2, 5, 10), (3, 3, 10), (4, 4, 200), (20, 8, 9), (9, 9, 10), (29, 10, 3)");
    ASSERT_FALSE(sectors.attributes.empty());
    ZRef<ZSmart> smart = ZSmart::smartWithDrive(*drive, bytes(sectors.attributes), sectors.attributes.size(),
                                                bytes(sectors.thresholds), sectors.thresholds.size());
    ASSERT_TRUE(smart);
    const std::vector<Seen> expected = {
        {"One", 0x0003, 100, 100, 0, kZSmartStateOK},
        {"Two", 0x0001, 10, 10, 10, kZSmartStateFailingNow},
        {"Five", 0x0002, 100, 5, 10, kZSmartStateFailedInPast},
        {"NoWorst", 0x0001, 100, 5, 10, kZSmartStateOK},
        {"NoNormal", 0x0001, 1, 1, 0, kZSmartStateNoNormalized},
        {"Seven", 0x0001, 50, 50, 0, kZSmartStateNoThreshold},
        {"Eight", 0x0000, 9, 9, 9, kZSmartStateFailingNow},
        {"Nine", 0x0001, 11, 11, 10, kZSmartStateOK},
        {"Ten", 0x0001, 3, 3, 3, kZSmartStateFailingNow},
    };
    EXPECT_EQ(seen(*smart), expected);
    // Failing now with the pre-failure bit, in slot order ("Eight" lacks it).
    EXPECT_EQ(texts(smart->failingPrefailAttributeNames().get()), (std::vector<std::string>{"Two", "Ten"}));
    ZRef<ZMutableArray> failing = smart->failingPrefailAttributes();
    ASSERT_EQ(failing->count(), 2u);
    EXPECT_STREQ(ZConformsTo<ZSmartAttribute>(failing->objectAtIndexUnretained(1))->name()->UTF8String(), "Ten");

    // Without the threshold sector every named attribute has no threshold.
    ZRef<ZSmart> bare = ZSmart::smartWithDrive(*drive, bytes(sectors.attributes), sectors.attributes.size(),
                                               bytes(sectors.thresholds), sectors.thresholds.size() - 1);
    ASSERT_TRUE(bare);
    for (const Seen& s : seen(*bare))
        EXPECT_EQ(s.state, s.name == "NoNormal" ? kZSmartStateNoNormalized : kZSmartStateNoThreshold) << s.name;
}

// The lookup names attributes from the database: an unknown model gets the
// defaults; a short or missing sector gives no attributes.
TEST(ZSmartTest, NamesFromTheDatabaseAndShortSectors) {
    const Sectors sectors = writeSectors("(0, 194, 0x0022, 40, 30), (1, 5, 0x0033, 1, 1)", "(1, 5, 36)");
    ASSERT_FALSE(sectors.attributes.empty());
    ZRef<ZString> model = ZString::stringWithUTF8String("Telvane Test Disk 9000");
    ZRef<ZSmart> smart = ZSmart::smartWithData(model.get(), nullptr, bytes(sectors.attributes), 512,
                                               bytes(sectors.thresholds), 512);
    ASSERT_TRUE(smart);
    const std::vector<Seen> expected = {
        {"Temperature_Celsius", 0x0022, 40, 30, 0, kZSmartStateNoThreshold},
        {"Reallocated_Sector_Ct", 0x0033, 1, 1, 36, kZSmartStateFailingNow},
    };
    EXPECT_EQ(seen(*smart), expected);
    EXPECT_EQ(texts(smart->failingPrefailAttributeNames().get()), (std::vector<std::string>{"Reallocated_Sector_Ct"}));

    for (size_t length : {size_t{0}, size_t{361}, size_t{511}}) {
        ZRef<ZSmart> none = ZSmart::smartWithData(model.get(), nullptr, bytes(sectors.attributes), length,
                                                  bytes(sectors.thresholds), 512);
        ASSERT_TRUE(none);
        EXPECT_EQ(none->attributes()->count(), 0u) << length;
    }
    ZRef<ZSmart> none = ZSmart::smartWithData(nullptr, nullptr, nullptr, 512, nullptr, 512);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->attributes()->count(), 0u);
    EXPECT_EQ(none->failingPrefailAttributeNames()->count(), 0u);
}
