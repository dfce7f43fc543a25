#include "Platform/Firmware/ZSMBIOSTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Device/ZDeviceFactsFake.h"
#include "Platform/Firmware/ZSMBIOSBuilder.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

// The walk as "type:length" per structure.
std::string walked(const ZBytes& table) {
    std::string out;
    ZSMBIOSTable::walk(table.data(), table.size(), [&](const ZSMBIOSTable::Structure& s) {
        out += std::to_string(s.type) + ":" + std::to_string(s.length) + " ";
        return true;
    });
    return out;
}

TEST(ZSMBIOSTableTest, WalkStopsAtBrokenStructures) {
    struct Case {
        const char* what;
        ZBytes table;
        const char* structures;
    };
    const Case cases[] = {
        {"two structures", {1, 4, 0, 0, 'a', 0, 0, 2, 5, 0, 0, 9, 0, 0}, "1:4 2:5 "},
        {"length below the header", {1, 3, 0, 0, 0, 0, 2, 4, 0, 0, 0, 0}, ""},
        {"length zero", {1, 0, 0, 0, 0, 0}, ""},
        {"formatted area past the end", {1, 4, 0, 0, 0, 0, 2, 9, 0, 0, 0}, "1:4 "},
        {"header cut off", {1, 4, 0, 0, 0, 0, 2, 4}, "1:4 "},
        {"strings without their end", {1, 4, 0, 0, 'a', 'b'}, "1:4 "},
        {"empty", {}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(walked(c.table), c.structures) << c.what;
}

TEST(ZSMBIOSTableTest, StringsAndFields) {
    const ZBytes table = {17, 6, 1, 0, 0x34, 0x12, ' ', 'A', ' ', 0, ' ', 0, 0xE9, 'B', 0, 'C'};
    ZSMBIOSTable::walk(table.data(), table.size(), [&](const ZSMBIOSTable::Structure& s) {
        const std::map<uint8_t, std::string> texts = ZSMBIOSTable::strings(s);
        // Trimmed; the blank one keeps its number unstored; not-ASCII bytes
        // become '?'; the last one ends at the table's end.
        EXPECT_EQ(texts, (std::map<uint8_t, std::string>{{1, "A"}, {3, "?B"}, {4, "C"}}));
        uint16_t word = 0;
        uint8_t byte = 0;
        uint32_t dword = 0;
        EXPECT_TRUE(s.wordAt(4, word));
        EXPECT_EQ(word, 0x1234);
        EXPECT_FALSE(s.wordAt(5, word));
        EXPECT_FALSE(s.byteAt(6, byte));
        EXPECT_FALSE(s.dwordAt(3, dword));
        EXPECT_EQ(s.handle, 1);
        return true;
    });
}

TEST(ZSMBIOSTableTest, ModuleSizes) {
    struct Case {
        uint16_t size;
        uint32_t extended;
        uint8_t length;
        ZSMBIOSTable::ModuleSize kind;
        uint64_t bytes;
    };
    using K = ZSMBIOSTable::ModuleSize;
    const Case cases[] = {
        {0, 0, 0x28, K::none, 0},
        {0x8400, 0, 0x28, K::known, 1048576},
        {0x7FFF, 32768, 0x28, K::known, 34359738368ull},
        {0x7FFF, 0x80000000u | 32768, 0x28, K::known, 34359738368ull},
        {0x7FFF, 32768, 0x1F, K::unknown, 0},
        {0x7FFF, 32768, 0x20, K::known, 34359738368ull},
        {0xFFFF, 0, 0x28, K::unknown, 0},
        {1024, 0, 0x28, K::known, 1073741824ull},
        {1024, 0, 0x0D, K::none, 0},
    };
    for (const Case& c : cases) {
        ZSMBIOSBuilder b;
        b.memoryDevice(1, 2, c.size, c.extended, 24, 0, {"L", "B"}, c.length);
        ZSMBIOSTable::walk(b.table.data(), b.table.size(), [&](const ZSMBIOSTable::Structure& s) {
            uint64_t bytes = 99;
            EXPECT_EQ(ZSMBIOSTable::memoryDeviceSize(s, bytes), c.kind) << c.size << " " << int(c.length);
            EXPECT_EQ(bytes, c.bytes) << c.size;
            return false;
        });
    }
}

TEST(ZSMBIOSTableTest, RawBlobFromLinuxFiles) {
    ZSMBIOSBuilder b;
    b.memoryArray(1, 3);
    b.end();
    ZBytes sm3(0x18, 0);
    memcpy(sm3.data(), "_SM3_", 5);
    sm3[7] = 3;
    sm3[8] = 4;
    sm3[9] = 1;
    ZBytes legacy(0x0F, 0);
    memcpy(legacy.data(), "_DMI_", 5);
    legacy[0x0E] = 0x21;
    struct Case {
        const char* what;
        ZBytes entry;
        bool isRead;
        int major, minor;
    };
    const Case cases[] = {
        {"64-bit", sm3, true, 3, 4},
        {"32-bit", b.entryPoint(2, 8, 0), true, 2, 8},
        {"legacy", legacy, true, 2, 1},
        {"64-bit cut short", ZBytes(sm3.begin(), sm3.begin() + 0x10), false, 0, 0},
        {"unknown anchor", ZBytes(0x20, 'x'), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZTemporaryDirectory machine;
        ASSERT_TRUE(ZWriteMachineFile(machine, "sys/firmware/dmi/tables/smbios_entry_point",
                                      std::string(c.entry.begin(), c.entry.end())));
        ASSERT_TRUE(ZWriteMachineFile(machine, "sys/firmware/dmi/tables/DMI", std::string(b.table.begin(), b.table.end())));
        ZBytes raw;
        ASSERT_EQ(ZSMBIOSTable::readRaw(machine.path(), raw), c.isRead);
        if (!c.isRead)
            continue;
        ZSMBIOSTable::Raw split;
        ASSERT_TRUE(ZSMBIOSTable::split(raw.data(), raw.size(), split));
        EXPECT_EQ(split.majorVersion, c.major);
        EXPECT_EQ(split.minorVersion, c.minor);
        EXPECT_EQ(ZBytes(split.table, split.table + split.tableLength), b.table);
    }
    ZBytes raw;
    EXPECT_FALSE(ZSMBIOSTable::readRaw("/nonexistent-machine", raw));
}

}  // namespace
