#include "PlatformBackends/ArborModules/Reports/ZMemoryReportLinux.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Reports/ZReportHelpers.h"
#include "ArborModules/Reports/ZReportKeys.h"
#include "Platform/Device/ZDeviceFactsFake.h"
#include "Platform/Firmware/ZSMBIOSBuilder.h"
#include "Platform/Firmware/ZSMBIOSTable.h"
#include "Platform/Memory/ZMemoryStatusLinux.h"
#include "Platform/WMI/ZWbemAccessorFake.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

constexpr uint8_t kDDR3 = 24;
constexpr uint8_t kDDR4 = 26;  // no text in the table

std::string text(const ZDictionary* d, const char* key) {
    ZRef<ZString> s = d->stringForKey(ZString::constant(key).get());
    return s ? s->UTF8String() : "-";
}
std::string number(const ZDictionary* d, const char* key) {
    ZRef<ZNumber> n = d->numberForKey(ZString::constant(key).get());
    return n ? std::to_string(n->unsignedLongLongValue()) : "-";
}

// Each module as "slot size speed type maker serial part".
std::vector<std::string> modulesOf(const ZArray* modules) {
    std::vector<std::string> out;
    for (uint64_t i = 0; modules && i < modules->count(); ++i) {
        auto* m = ZConformsTo<ZDictionary>(modules->objectAtIndexUnretained(i));
        out.push_back(text(m, kZSystemReportMemorySlotName) + " " + number(m, kZSystemReportMemorySize) + " " +
                      number(m, kZSystemReportMemorySpeed) + " " + text(m, kZSystemReportMemoryType) + " " +
                      text(m, kZSystemReportMemoryManufacturer) + " " + text(m, kZSystemReportMemorySerialNumber) +
                      " " + text(m, kZSystemReportMemoryPartNumber));
    }
    return out;
}

// The table the memory tests read: a device before its system-memory array,
// one of another array, sizes in kilobytes, extended, unknown and empty, a
// blank bank locator.
ZSMBIOSBuilder machineTable() {
    ZSMBIOSBuilder b;
    b.memoryDevice(0x20, 0x10, 0x8400, 0, kDDR3, 1600, {"DIMM 0", "BANK 0", "Maker", "S0", "P0"});
    b.memoryArray(0x11, 4);  // video memory: not the system's
    b.memoryDevice(0x21, 0x11, 2048, 0, kDDR3, 1600, {"VRAM", "BANK V"});
    b.memoryArray(0x10, 3);
    b.memoryDevice(0x22, 0x10, 0x7FFF, 32768, kDDR4, 4800, {"DIMM 1", "BANK 1", "Maker", "S1", "P1"});
    b.memoryDevice(0x23, 0x10, 0xFFFF, 0, kDDR3, 0, {"DIMM 2", "BANK 2"});
    b.memoryDevice(0x24, 0x10, 0, 0, kDDR3, 1600, {"DIMM 3", "BANK 3"});
    b.memoryDevice(0x25, 0x10, 4096, 0, kDDR3, 1600, {"DIMM 4", "   "});
    b.memoryDevice(0x26, 0x10, 1024, 0, kDDR3, 1600, {"DIMM 5", "BANK 5", "Short"}, 0x15);
    b.memoryArray(0x12, 3);  // a second system array after the first is chosen
    b.memoryDevice(0x27, 0x12, 1024, 0, kDDR3, 1600, {"DIMM 6", "BANK 6"});
    b.end();
    return b;
}

// What dmidecode makes of a dump: (bank locator, bytes) of every populated
// device with a known size in the first system-memory array.
std::vector<std::string> dmidecodeModules(const std::string& dumpPath) {
    ZPeerOutput out = ZRunPeerCommand("dmidecode --from-dump " + dumpPath + " -t 16,17 2>/dev/null");
    EXPECT_TRUE(out.ok) << out.text;
    struct Device {
        std::string array, bank;
        long long bytes = -1;
    };
    std::vector<Device> devices;
    std::string systemArray;
    std::string currentHandle;
    bool inArray = false;
    const auto trim = [](std::string s) {
        s.erase(0, s.find_first_not_of(" \t"));
        s.erase(s.find_last_not_of(" \t") + 1);
        return s;
    };
    for (const std::string& line : out.lines()) {
        if (line.rfind("Handle ", 0) == 0) {
            currentHandle = line.substr(7, line.find(',') - 7);
            continue;
        }
        if (line == "Physical Memory Array") {
            inArray = true;
        } else if (line == "Memory Device") {
            inArray = false;
            devices.emplace_back();
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = trim(line.substr(0, colon));
        const std::string value = trim(line.substr(colon + 1));
        if (inArray && name == "Use" && value == "System Memory" && systemArray.empty()) {
            systemArray = currentHandle;
        } else if (!inArray && !devices.empty()) {
            if (name == "Array Handle")
                devices.back().array = value;
            else if (name == "Bank Locator")
                devices.back().bank = value;
            else if (name == "Size") {
                char unit[8] = {};
                long long n = 0;
                if (sscanf(value.c_str(), "%lld %7s", &n, unit) == 2) {
                    const std::string u = unit;
                    const int shift = u == "kB" ? 10 : u == "MB" ? 20 : u == "GB" ? 30 : u == "TB" ? 40 : -1;
                    devices.back().bytes = shift < 0 ? -1 : n << shift;
                }
            }
        }
    }
    std::vector<std::string> modules;
    for (const Device& d : devices) {
        if (d.array == systemArray && d.bytes > 0 && !d.bank.empty())
            modules.push_back(d.bank + " " + std::to_string(d.bytes));
    }
    return modules;
}

TEST(ZMemoryReportLinuxTest, SMBIOSModulesDecodeAsDmidecodeReadsThem) {
    const ZSMBIOSBuilder b = machineTable();
    const ZBytes raw = b.raw(2, 7);
    ZRef<ZMutableArray> modules = ZMemoryReportLinux::modulesFromSMBIOS(raw.data(), raw.size());
    // The device before its array comes first; the other array's device, the
    // empty, blank-slot, unknown... devices as the rules say.
    EXPECT_EQ(modulesOf(modules.get()), (std::vector<std::string>{
                                            "BANK 0 1048576 1600000000 DDR3 Maker S0 P0",
                                            "BANK 1 34359738368 4800000000 - Maker S1 P1",
                                            "BANK 2 - - DDR3 - - -",
                                            "BANK 5 1073741824 - DDR3 - - -",
                                        }));

    ZTemporaryDirectory folder;
    const std::string dumpPath = folder / "dump.bin";
    const ZBytes dump = b.dump(2, 7);
    ASSERT_TRUE(ZWriteFile(dumpPath, std::string(dump.begin(), dump.end())));
    std::vector<std::string> ours;
    for (uint64_t i = 0; i < modules->count(); ++i) {
        auto* m = ZConformsTo<ZDictionary>(modules->objectAtIndexUnretained(i));
        if (number(m, kZSystemReportMemorySize) != "-")
            ours.push_back(text(m, kZSystemReportMemorySlotName) + " " + number(m, kZSystemReportMemorySize));
    }
    EXPECT_EQ(ours, dmidecodeModules(dumpPath));
}

TEST(ZMemoryReportLinuxTest, BrokenTablesGiveWhatIsThereAndNoMore) {
    struct Case {
        const char* what;
        ZBytes raw;
        size_t modules;
    };
    ZSMBIOSBuilder one;
    one.memoryArray(0x10, 3);
    one.memoryDevice(0x20, 0x10, 1024, 0, kDDR3, 1600, {"DIMM 0", "BANK 0"});
    const ZBytes whole = one.raw(3, 0);
    ZBytes truncated = whole;
    truncated.resize(whole.size() - 30);  // the device's strings and tail cut off
    ZBytes lengthPastEnd = whole;
    lengthPastEnd[4] = 0xFF;  // a stated table length past the blob
    lengthPastEnd[5] = 0xFF;
    ZBytes shortHeader = whole;
    shortHeader[8 + 1] = 2;  // the array claims 2 bytes: the walk ends
    ZBytes unterminated = whole;
    unterminated.resize(unterminated.size() - 2);  // strings without the set's end
    ZBytes noTerminatorAtAll = whole;
    noTerminatorAtAll.pop_back();
    noTerminatorAtAll.pop_back();
    noTerminatorAtAll.pop_back();  // "BANK 0" loses its zero too
    const Case cases[] = {
        {"whole", whole, 1},
        {"truncated in the device", truncated, 0},
        {"stated length past the blob", lengthPastEnd, 1},
        {"structure shorter than its header", shortHeader, 0},
        {"last string without its zero", unterminated, 1},
        {"last string cut short", noTerminatorAtAll, 1},
        {"header only", ZBytes(whole.begin(), whole.begin() + 8), 0},
        {"shorter than the header", ZBytes(whole.begin(), whole.begin() + 5), 0},
        {"version 2.2", one.raw(2, 2), 0},
        {"version 2.3", one.raw(2, 3), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZRef<ZMutableArray> modules = ZMemoryReportLinux::modulesFromSMBIOS(c.raw.data(), c.raw.size());
        EXPECT_EQ(modules ? modules->count() : 0u, c.modules);
    }
    EXPECT_FALSE(ZMemoryReportLinux::modulesFromSMBIOS(nullptr, 0));
}

TEST(ZMemoryReportLinuxTest, OldTablesAndMissingModulesFallBack) {
    // Version 2.2: the inventory's modules, which it reads from the same
    // firmware tables of the made-up machine.
    ZTemporaryDirectory machine;
    const ZSMBIOSBuilder b = machineTable();
    const ZBytes entry = b.entryPoint(2, 2, 0);
    ASSERT_TRUE(ZWriteMachineFile(machine, "sys/firmware/dmi/tables/smbios_entry_point",
                                  std::string(entry.begin(), entry.end())));
    ASSERT_TRUE(ZWriteMachineFile(machine, "sys/firmware/dmi/tables/DMI", std::string(b.table.begin(), b.table.end())));
    std::vector<uint8_t> raw;
    ASSERT_TRUE(ZSMBIOSTable::readRaw(machine.path(), raw));
    ASSERT_EQ(raw[1], 2);
    ASSERT_EQ(raw[2], 2);
    ZRef<ZWbemAccessorFake> inventory = ZWbemAccessorFake::createWithRoot(machine.path(), 0);
    const uint64_t total = 1;
    ZRef<ZMutableArray> modules = ZMemoryReportLinux::reportFrom(raw.data(), raw.size(), inventory.get(), &total);
    // Every populated device with a slot, of any array (the inventory does not
    // choose); sizes from the decimal text; "DDR4" has no inventory code.
    EXPECT_EQ(modulesOf(modules.get()), (std::vector<std::string>{
                                            "BANK 0 1048576 1600000000 DDR3 - S0 -",
                                            "BANK V 2147483648 1600000000 DDR3 - - -",
                                            "BANK 1 34359738368 4800000000 - - S1 -",
                                            "BANK 2 - - DDR3 - - -",
                                            "BANK 5 1073741824 - DDR3 - - -",
                                            "BANK 6 1073741824 1600000000 DDR3 - - -",
                                        }));
    auto* first = ZConformsTo<ZDictionary>(modules->objectAtIndexUnretained(0));
    EXPECT_EQ(text(first, kZReportUIDKey), ZReportUID(ZString::constant("BANK 0").get())->UTF8String());

    struct Case {
        const char* what;
        bool hasSMBIOS;
        bool hasInventory;
        bool hasTotal;
        uint64_t total;
        std::vector<std::string> modules;  // {"null"} for no result
    };
    ZSMBIOSBuilder small;
    small.memoryArray(0x10, 3);
    small.memoryDevice(0x20, 0x10, 1024, 0, kDDR3, 1600, {"DIMM 0", "BANK 0"});
    const ZBytes smallRaw = small.raw(3, 2);
    const std::string one = "BANK 0 1073741824 1600000000 DDR3 - - -";
    const Case cases[] = {
        {"modules cover the total", true, false, true, 1ull << 30, {one}},
        {"modules short of the total", true, false, true, (1ull << 30) + 1, {"#0 1073741825 - - - - -"}},
        {"no modules at all", false, false, true, 1ull << 33, {"#0 8589934592 - - - - -"}},
        {"no memory status", true, false, false, 0, {one}},
        {"nothing known", false, false, false, 0, {"null"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZRef<ZWbemAccessorFake> none = ZWbemAccessorFake::create();
        ZRef<ZMutableArray> result = ZMemoryReportLinux::reportFrom(
            c.hasSMBIOS ? smallRaw.data() : nullptr, smallRaw.size(), c.hasInventory ? none.get() : nullptr,
            c.hasTotal ? &c.total : nullptr);
        EXPECT_EQ(result ? modulesOf(result.get()) : std::vector<std::string>{"null"}, c.modules);
        if (result && c.total == (1ull << 30)) {
            EXPECT_EQ(text(ZConformsTo<ZDictionary>(result->objectAtIndexUnretained(0)), kZReportUIDKey),
                      ZReportUID(ZString::constant("BANK 0").get())->UTF8String());
        }
        if (result && c.modules[0][0] == '#') {
            EXPECT_EQ(text(ZConformsTo<ZDictionary>(result->objectAtIndexUnretained(0)), kZReportUIDKey), "-");
        }
    }
}

TEST(ZMemoryReportLinuxTest, InventoryModulesNeedASlot) {
    ZRef<ZWbemAccessorFake> inventory = ZWbemAccessorFake::create();
    inventory->answers["SELECT * from Win32_PhysicalMemory"] = {
        {{"BankLabel", ZWbemVariant::null()}, {"Capacity", ZWbemVariant::uint64(1)}},
        {{"BankLabel", ZWbemVariant::string("B")},
         {"Capacity", ZWbemVariant::uint64(1ull << 33)},
         {"Speed", ZWbemVariant::int32(4800)},
         {"MemoryType", ZWbemVariant::int32(1)},
         {"SerialNumber", ZWbemVariant::string("SN")}},
        {{"BankLabel", ZWbemVariant::string("C")},
         {"Capacity", ZWbemVariant::string("12x")},
         {"MemoryType", ZWbemVariant::int32(24)}},
    };
    EXPECT_EQ(modulesOf(ZMemoryReportLinux::modulesFromInventory(inventory.get()).get()),
              (std::vector<std::string>{"B 8589934592 4800000000 - - SN -", "C - - DDR3 - - -"}));
    // A refused query: no modules, not none.
    ZRef<ZWbemAccessorFake> refusing = ZWbemAccessorFake::create();
    ZRef<ZMutableArray> empty = ZMemoryReportLinux::modulesFromInventory(refusing.get());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->count(), 0u);
    EXPECT_FALSE(ZMemoryReportLinux::modulesFromInventory(nullptr));
}

TEST(ZMemoryReportLinuxTest, ThisMachineHasAMemoryReport) {
    ZRef<ZObject> report = ZMemoryReportLinux::create();
    ZRef<ZObject> modules = ZConformsTo<MReport>(report)->report();
    auto* array = ZConformsTo<ZArray>(modules);
    ASSERT_TRUE(array);
    ASSERT_GE(array->count(), 1u);
    uint64_t total = 0;
    ASSERT_TRUE(ZMemoryStatusLinux::totalPhysicalBytes(total));
    uint64_t sum = 0;
    for (uint64_t i = 0; i < array->count(); ++i)
        sum += ZConformsTo<ZDictionary>(array->objectAtIndexUnretained(i))
                   ->numberForKey(ZString::constant(kZSystemReportMemorySize).get())
                   ->unsignedLongLongValue();
    EXPECT_GE(sum, total);
}

}  // namespace
