#include "Platform/WMI/ZWbemAccessor.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Device/ZDeviceFactsFake.h"
#include "ArborFoundation/Values/ZNull.h"
#include "Platform/Device/ZSystemFactFile.h"
#include "Platform/Firmware/ZSMBIOSBuilder.h"
#include "Platform/WMI/ZWbemAccessorFake.h"
#include "Support/ZTestStrings.h"

namespace {

// Each row as "name=value" pairs in name order, joined by ";".
std::vector<std::string> rowsOf(const ZArray* rows) {
    std::vector<std::string> out;
    for (uint64_t i = 0; rows && i < rows->count(); ++i) {
        auto* row = ZConformsTo<ZDictionary>(rows->objectAtIndexUnretained(i));
        std::map<std::string, std::string> entries;
        ZRef<ZArray> keys = row->allKeys();
        for (uint64_t k = 0; k < keys->count(); ++k) {
            auto* key = ZConformsTo<ZString>(keys->objectAtIndexUnretained(k));
            ZRef<ZObject> value = row->objectForKey(key);
            if (auto* text = ZConformsTo<ZString>(value.get()))
                entries[key->UTF8String()] = text->UTF8String();
            else if (auto* number = ZConformsTo<ZNumber>(value.get()))
                entries[key->UTF8String()] = "#" + std::to_string(number->longLongValue());
        }
        std::string line;
        for (const auto& [name, value] : entries)
            line += (line.empty() ? "" : ";") + name + "=" + value;
        out.push_back(line);
    }
    return out;
}

TEST(ZWbemAccessorTest, QueriesAnswerFromTheMachinesFiles) {
    ZTemporaryDirectory machine;
    ASSERT_TRUE(ZWriteMachineFile(machine, "sys/class/dmi/id/product_serial", "SYS-1\n"));
    ASSERT_TRUE(ZWriteMachineFile(machine, "sys/class/dmi/id/board_serial", "MB-1\n"));
    ASSERT_TRUE(ZWriteMachineFile(machine, "sys/class/dmi/id/board_vendor", "Boards Ltd\n"));
    ASSERT_TRUE(ZWriteMachineFile(machine, "sys/class/dmi/id/sys_vendor", "Maker\n"));
    ASSERT_TRUE(ZWriteMachineFile(machine, "sys/class/dmi/id/product_name", std::string("Bad\0Name", 8)));
    ASSERT_TRUE(ZWriteMachineFile(machine, "proc/cpuinfo",
                                  "processor : 0\nmodel name : CPU A\ncpu MHz : 1999.5\ncpu cores : 2\n"));
    ZRef<ZWbemAccessor> inventory = ZWbemAccessor::createWithRoot(machine.path());
    struct Case {
        const char* query;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"SELECT SerialNumber FROM Win32_BIOS", {"SerialNumber=SYS-1"}},
        {"select serialnumber from win32_baseboard", {"SerialNumber=MB-1"}},
        {"SELECT * FROM Win32_BaseBoard", {"Manufacturer=Boards Ltd;SerialNumber=MB-1"}},
        {"SELECT Manufacturer, Model, SystemType FROM Win32_ComputerSystem", {"Manufacturer=Maker"}},
        {"SELECT SerialNumber FROM Win32_OperatingSystem", {""}},
        {"SELECT CurrentClockSpeed, NumberOfCores FROM Win32_Processor",
         {"CurrentClockSpeed=#2000;NumberOfCores=#2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        ZRef<ZArray> rows = inventory->executeQuery(ZTestString(c.query).get());
        ASSERT_TRUE(rows);
        EXPECT_EQ(rowsOf(rows.get()), c.rows);
    }
    for (const char* query : {"", "SELECT", "SELECT FROM Win32_BIOS", "SELECT * FROM", "DELETE * FROM Win32_BIOS",
                              "SELECT * FROM Win32_Unknown"}) {
        EXPECT_FALSE(inventory->executeQuery(ZTestString(query).get())) << query;
    }
    EXPECT_FALSE(inventory->executeQuery(nullptr));
}

TEST(ZWbemAccessorTest, ProcessorRowsArePackagesOfCPUInfo) {
    struct Case {
        const char* what;
        std::string cpuinfo;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"two packages of two cores, four threads each",
         "processor : 0\nmodel name : X\nphysical id : 0\ncpu MHz : 1000.4\ncpu cores : 2\n\n"
         "processor : 1\nmodel name : X\nphysical id : 0\ncpu MHz : 1100\ncpu cores : 2\n\n"
         "processor : 2\nmodel name : X\nphysical id : 1\ncpu MHz : 1200\ncpu cores : 2\n\n",
         {"CurrentClockSpeed=#1000;Name=X;NumberOfCores=#2", "CurrentClockSpeed=#1200;Name=X;NumberOfCores=#2"}},
        {"no packages or core counts (ARM)", "processor : 0\nBogoMIPS : 50\n\nprocessor : 1\n\nHardware : Y\n",
         {"NumberOfCores=#2"}},
        {"no trailing line feed", "processor : 0\nmodel name :  Z  ", {"Name=Z;NumberOfCores=#1"}},
        {"nonsense numbers", "processor : 0\ncpu MHz : -5\ncpu cores : 99999999999\nphysical id : x\n",
         {"NumberOfCores=#1"}},
        {"huge and tiny clocks", "processor : 0\ncpu MHz : 1e308\n\nprocessor : 1\ncpu MHz : nan\n",
         {"NumberOfCores=#2"}},
        {"a core count no package has", "processor : 0\ncpu cores : 999999999\n", {"NumberOfCores=#1"}},
        {"nothing", "", {}},
        {"no processor lines", "model name : orphan\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(rowsOf(ZWbemAccessor::processorRows(c.cpuinfo).get()), c.rows);
    }
}

// A value as the typed getters and a reader see it: "s:..." a string,
// "n:..." a number (with "b" for a boolean), "null" ZNull, "[...]" an array,
// "absent" nothing.
std::string shown(const ZObject* value) {
    if (!value)
        return "absent";
    auto* object = const_cast<ZObject*>(value);
    if (auto* s = ZConformsTo<ZString>(object))
        return std::string("s:") + s->UTF8String();
    if (auto* n = ZConformsTo<ZNumber>(object))
        return (n->numberType() == ZNumberTypeBool ? "b:" : "n:") + std::to_string(n->longLongValue());
    if (ZConformsTo<ZNull>(object))
        return "null";
    if (auto* a = ZConformsTo<ZArray>(object)) {
        std::string out = "[";
        for (uint64_t i = 0; i < a->count(); ++i)
            out += (i ? "," : "") + shown(a->objectAtIndexUnretained(i));
        return out + "]";
    }
    return "?";
}

TEST(ZWbemAccessorTest, VariantsConvertAsAClientHoldsThem) {
    ZWbemVariant twoDimensions = ZWbemVariant::array(kZVariantInt32, {ZWbemVariant::int32(1)});
    twoDimensions.dimensions = 2;
    ZWbemVariant noBounds = ZWbemVariant::array(kZVariantText, {ZWbemVariant::string("x")});
    noBounds.hasBounds = false;
    ZWbemVariant byReference = ZWbemVariant::array(kZVariantUInt8, {ZWbemVariant::int32(0), ZWbemVariant::int32(7)});
    byReference.type |= kZVariantByReference;
    ZWbemVariant byte = ZWbemVariant::int32(2);
    byte.type = kZVariantUInt8;
    struct Case {
        const char* what;
        ZWbemVariant value;
        const char* shown;
    };
    const Case cases[] = {
        {"VT_NULL", ZWbemVariant::null(), "null"},
        {"VT_I2 sign-extended", ZWbemVariant::int16(0xFFFF), "n:-1"},
        {"VT_I4 (uint32 arrives so)", ZWbemVariant::int32(0xFFFFFFFF), "n:-1"},
        {"uint64 as decimal text", ZWbemVariant::uint64(18446744073709551615ull), "s:18446744073709551615"},
        {"VT_BOOL", ZWbemVariant::boolean(true), "b:1"},
        {"VT_UI1 as a boolean", byte, "b:1"},
        {"VT_R8 has no conversion", ZWbemVariant::real64(1.5), "absent"},
        {"string array (__DERIVATION)",
         ZWbemVariant::array(kZVariantText, {ZWbemVariant::string("CIM_Processor"), ZWbemVariant::string("CIM_LogicalDevice")}),
         "[s:CIM_Processor,s:CIM_LogicalDevice]"},
        {"uint16 array", ZWbemVariant::array(kZVariantInt32, {ZWbemVariant::int32(3), ZWbemVariant::int32(65535)}),
         "[n:3,n:65535]"},
        {"int16 array", ZWbemVariant::array(kZVariantInt16, {ZWbemVariant::int16(-2)}), "[n:-2]"},
        {"real64 array stays empty", ZWbemVariant::array(kZVariantReal64, {ZWbemVariant::real64(1)}), "[]"},
        {"two dimensions stay empty", twoDimensions, "[]"},
        {"unreadable bounds stay empty", noBounds, "[]"},
        {"array by reference, bytes as numbers", byReference, "[n:0,n:7]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shown(ZWbemAccessor::valueOfVariant(c.value).get()), c.shown);
    }

    // Records: an empty result is an empty array; a property that cannot be
    // read ends its object, which stays in the result; ZNull is not taken for
    // a string or a number.
    ZRef<ZMutableArray> none = ZWbemAccessor::resultOfRecords({});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->count(), 0u);
    ZWbemProperty broken{"Broken", ZWbemVariant::int32(1), false};
    ZRef<ZMutableArray> objects = ZWbemAccessor::resultOfRecords({
        {{"Name", ZWbemVariant::string("A")}, broken, {"After", ZWbemVariant::int32(2)}},
        {},
        {{"Size", ZWbemVariant::null()}, {"Speed", ZWbemVariant::real64(2)}},
    });
    EXPECT_EQ(rowsOf(objects.get()), (std::vector<std::string>{"Name=A", "", ""}));
    auto* third = ZConformsTo<ZDictionary>(objects->objectAtIndexUnretained(2));
    EXPECT_EQ(shown(third->objectForKey(ZString::constant("Size").get()).get()), "null");
    EXPECT_FALSE(third->stringForKey(ZString::constant("Size").get()));
    EXPECT_FALSE(third->numberForKey(ZString::constant("Size").get()));
    EXPECT_FALSE(third->objectForKey(ZString::constant("Speed").get()));
}

TEST(ZWbemAccessorTest, TheReportsQueriesOnAMadeUpMachine) {
    ZTemporaryDirectory machine;
    const std::pair<const char*, std::string> files[] = {
        {"sys/class/dmi/id/product_uuid", "UUID-1\n"},
        {"sys/class/dmi/id/product_name", "Box\n"},
        {"sys/class/dmi/id/bios_version", "V1\n"},
        {"proc/sys/kernel/hostname", "host-1\n"},
        {"proc/stat", "cpu 1\nbtime 1672907400\n"},
        {"proc/cpuinfo", "processor : 0\nmodel name : CPU A\ncpu MHz : 1000\n"},
    };
    for (const auto& [path, text] : files)
        ASSERT_TRUE(ZWriteMachineFile(machine, path, text));
    ZSMBIOSBuilder b;
    b.memoryArray(1, 3);
    b.memoryDevice(2, 1, 1024, 0, 24, 1600, {"DIMM 0", "BANK 0"});
    b.end();
    const ZBytes entry = b.entryPoint(3, 0, 0);
    ASSERT_TRUE(ZWriteMachineFile(machine, "sys/firmware/dmi/tables/smbios_entry_point", std::string(entry.begin(), entry.end())));
    ASSERT_TRUE(ZWriteMachineFile(machine, "sys/firmware/dmi/tables/DMI", std::string(b.table.begin(), b.table.end())));
    setenv("TZ", "UTC0", 1);
    tzset();
    ZRef<ZWbemAccessorFake> inventory = ZWbemAccessorFake::createWithRoot(machine.path(), 1672907400.0 + 3600.5);
    struct Case {
        const char* query;
        std::vector<std::string> rows;  // {"refused"}: null
    };
    const Case cases[] = {
        {"select * from win32_computersystemproduct", {"Name=Box;UUID=UUID-1"}},
        {"select * from win32_bios", {"PrimaryBIOS=#1;SMBIOSBIOSVersion=V1"}},
        {"select LastBootUpTime, LocalDateTime FROM Win32_OperatingSystem",
         {"LastBootUpTime=20230105083000.000000+000;LocalDateTime=20230105093000.500000+000"}},
        {"select * from Win32_ComputerSystem", {"Model=Box;Name=host-1"}},
        {"associators of {Win32_ComputerSystem.Name=\"host-1\"} where AssocClass = Win32_ComputerSystemProcessor",
         {"CurrentClockSpeed=#1000;DeviceID=CPU0;MaxClockSpeed=#1000;Name=CPU A;NumberOfCores=#1;"
          "NumberOfLogicalProcessors=#1;ProcessorType=#3"}},
        {"associators of {Win32_ComputerSystem.Name=\"other\"} where AssocClass = Win32_ComputerSystemProcessor", {}},
        {"associators of {Win32_ComputerSystem.Name=\"host-1\"} where AssocClass = Win32_Other", {"refused"}},
        {"SELECT * from Win32_PhysicalMemory",
         {"BankLabel=BANK 0;Capacity=1073741824;DeviceLocator=DIMM 0;MemoryType=#24;Speed=#1600"}},
        {"select * from SoftwareLicensingProduct where ApplicationId = '55c92734-d682-4d71-983e-d6ec3f16059f' and "
         "PartialProductKey <> NULL and LicenseIsAddon = FALSE",
         {}},
        {"select * from SoftwareLicensingProduct", {"refused"}},
        {"select * from win32_bios where PrimaryBIOS = TRUE", {"refused"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        ZRef<ZArray> rows = inventory->executeQuery(ZTestString(c.query).get());
        EXPECT_EQ(rows ? rowsOf(rows.get()) : std::vector<std::string>{"refused"}, c.rows);
    }
    // Values the machine does not tell are there as ZNull.
    ZRef<ZArray> boards = inventory->executeQuery(ZTestString("select * from win32_baseboard").get());
    auto* board = ZConformsTo<ZDictionary>(boards->objectAtIndexUnretained(0));
    EXPECT_EQ(shown(board->objectForKey(ZString::constant("Manufacturer").get()).get()), "null");

    // A processor table past the reading limit tells nothing.
    ASSERT_TRUE(ZWriteMachineFile(machine, "proc/cpuinfo", std::string(ZSystemFactFile::kTableLimit + 1, '\n')));
    ZRef<ZArray> processors = inventory->executeQuery(ZTestString("SELECT * FROM Win32_Processor").get());
    ASSERT_TRUE(processors);
    EXPECT_EQ(processors->count(), 0u);
}

TEST(ZWbemAccessorTest, DateTextsCarryLocalTimeAndItsOffset) {
    struct Case {
        const char* zone;
        double seconds;
        const char* text;
    };
    const Case cases[] = {
        {"UTC0", 1672907400.5, "20230105083000.500000+000"},
        {"CET-1", 1672907400.25, "20230105093000.250000+060"},
        {"EST5", 1672907400.9999999, "20230105033001.000000-300"},
        {"<+0545>-5:45", 0, "19700101054500.000000+345"},
    };
    for (const Case& c : cases) {
        setenv("TZ", c.zone, 1);
        tzset();
        EXPECT_EQ(ZWbemAccessor::dateTimeText(c.seconds), c.text) << c.zone;
    }
    setenv("TZ", "UTC", 1);
    tzset();
}

}  // namespace
