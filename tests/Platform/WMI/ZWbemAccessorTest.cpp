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

}  // namespace
