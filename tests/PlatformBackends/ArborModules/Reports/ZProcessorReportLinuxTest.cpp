#include "PlatformBackends/ArborModules/Reports/ZProcessorReportLinux.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Reports/ZReportHelpers.h"
#include "ArborModules/Reports/ZReportKeys.h"
#include "Platform/Device/ZDeviceFactsFake.h"
#include "Platform/WMI/ZWbemAccessorFake.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

constexpr char kAssociation[] =
    "associators of {Win32_ComputerSystem.Name=\"HOST\"} where AssocClass = Win32_ComputerSystemProcessor";

std::string numberOf(const ZDictionary* d, const char* key) {
    ZRef<ZNumber> n = d->numberForKey(ZString::constant(key).get());
    return n ? std::to_string(n->unsignedLongLongValue()) : "-";
}
std::string textOf(const ZDictionary* d, const char* key) {
    ZRef<ZString> s = d->stringForKey(ZString::constant(key).get());
    return s ? s->UTF8String() : "-";
}

// "name L2 L3 cores logical hertz" per processor.
std::vector<std::string> processorsOf(const ZArray* processors) {
    std::vector<std::string> out;
    for (uint64_t i = 0; processors && i < processors->count(); ++i) {
        auto* p = ZConformsTo<ZDictionary>(processors->objectAtIndexUnretained(i));
        out.push_back(textOf(p, kZSystemReportProcessorName) + " " + numberOf(p, kZSystemReportProcessorL2CacheSize) +
                      " " + numberOf(p, kZSystemReportProcessorL3CacheSize) + " " +
                      numberOf(p, kZSystemReportProcessorPhysicalCoreCount) + " " +
                      numberOf(p, kZSystemReportProcessorLogicalCoreCount) + " " +
                      numberOf(p, kZSystemReportProcessorFrequency));
    }
    return out;
}

ZWbemRecord processor(const char* id, ZWbemVariant type, int64_t mhz) {
    return {{"DeviceID", ZWbemVariant::string(id)}, {"L2CacheSize", ZWbemVariant::int32(1024)},
            {"MaxClockSpeed", ZWbemVariant::int32(mhz)}, {"Name", ZWbemVariant::string(id)},
            {"NumberOfCores", ZWbemVariant::int32(4)},   {"NumberOfLogicalProcessors", ZWbemVariant::int32(8)},
            {"ProcessorType", type}};
}

TEST(ZProcessorReportLinuxTest, KeepsCentralAndMathProcessors) {
    ZRef<ZWbemAccessorFake> inventory = ZWbemAccessorFake::create();
    inventory->answers["select * from Win32_ComputerSystem"] = {{{"Name", ZWbemVariant::string("HOST")}}};
    inventory->answers[kAssociation] = {
        processor("CPU0", ZWbemVariant::int32(3), 3600),  processor("FPU", ZWbemVariant::int32(4), 0),
        processor("GPU", ZWbemVariant::int32(6), 1000),   processor("NONE", ZWbemVariant::null(), 1000),
        processor("HIGH", ZWbemVariant::int32(3), 65535),
    };
    ZRef<ZMutableArray> processors = ZProcessorReportLinux::reportFrom(inventory.get());
    EXPECT_EQ(processorsOf(processors.get()),
              (std::vector<std::string>{"CPU0 1024 - 4 8 3600000000", "FPU 1024 - 4 8 0", "HIGH 1024 - 4 8 65535000000"}));
    EXPECT_EQ(textOf(ZConformsTo<ZDictionary>(processors->objectAtIndexUnretained(0)), kZReportUIDKey),
              ZReportUID(ZString::constant("CPU0").get())->UTF8String());

    // Without the computer system or its name there is no report; without
    // the association an empty one.
    struct Case {
        const char* what;
        std::vector<ZWbemRecord> systems;
        bool isRefused;
        bool isNull;
    };
    const Case cases[] = {
        {"refused", {}, true, true},
        {"no system", {}, false, true},
        {"no name", {{{"Name", ZWbemVariant::null()}}}, false, true},
        {"another name", {{{"Name", ZWbemVariant::string("OTHER")}}}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZRef<ZWbemAccessorFake> fake = ZWbemAccessorFake::create();
        if (!c.isRefused)
            fake->answers["select * from Win32_ComputerSystem"] = c.systems;
        fake->answers[kAssociation] = {processor("CPU0", ZWbemVariant::int32(3), 1)};
        ZRef<ZMutableArray> result = ZProcessorReportLinux::reportFrom(fake.get());
        EXPECT_EQ(!result, c.isNull);
        if (result) {
            EXPECT_EQ(result->count(), 0u);
        }
    }
    EXPECT_FALSE(ZProcessorReportLinux::reportFrom(nullptr));
}

// lscpu's fields by name.
std::map<std::string, std::string> lscpuFields(const std::string& arguments) {
    std::map<std::string, std::string> fields;
    ZPeerOutput out = ZRunPeerCommand(
        "lscpu -J " + arguments +
        " | /usr/bin/python3 -c 'import json,sys; [print(f[\"field\"] + \"\\t\" + f[\"data\"]) for f in "
        "json.load(sys.stdin)[\"lscpu\"]]'");
    EXPECT_TRUE(out.ok);
    for (const std::string& line : out.lines()) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            fields[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return fields;
}

// lscpu's "2 MiB (4 instances)" in kilobytes.
long long kilobytesOf(const std::string& text) {
    double n = 0;
    char unit[8] = {};
    if (sscanf(text.c_str(), "%lf %7s", &n, unit) != 2)
        return -1;
    const std::string u = unit;
    return std::llround(n * (u == "KiB" ? 1 : u == "MiB" ? 1024 : u == "GiB" ? 1024 * 1024 : 0));
}

TEST(ZProcessorReportLinuxTest, AgreesWithLscpuOnAMadeUpMachine) {
    // Two packages of two cores, caches of level 2 per core and 3 per
    // package, a 3.6 GHz maximum.
    ZTemporaryDirectory machine;
    std::string cpuinfo;
    for (int c = 0; c < 4; ++c)
        cpuinfo += "processor\t: " + std::to_string(c) + "\nmodel name\t: Test CPU A\nphysical id\t: " +
                   std::to_string(c / 2) + "\ncpu MHz\t\t: 1800.000\ncpu cores\t: 2\n\n";
    ASSERT_TRUE(ZWriteMachineFile(machine, "proc/cpuinfo", cpuinfo));
    ASSERT_TRUE(ZWriteMachineFile(machine, "proc/sys/kernel/hostname", "HOST\n"));
    for (const char* list : {"possible", "present", "online"})
        ASSERT_TRUE(ZWriteMachineFile(machine, std::string("sys/devices/system/cpu/") + list, "0-3\n"));
    for (int c = 0; c < 4; ++c) {
        const std::string cpu = "sys/devices/system/cpu/cpu" + std::to_string(c) + "/";
        const int package = c / 2;
        const std::string packageList = std::to_string(package * 2) + "-" + std::to_string(package * 2 + 1);
        char own[8], shared[8];
        snprintf(own, sizeof own, "%x\n", 1 << c);
        snprintf(shared, sizeof shared, "%x\n", 3 << (package * 2));
        const std::pair<std::string, std::string> files[] = {
            {"topology/physical_package_id", std::to_string(package)}, {"topology/core_id", std::to_string(c % 2)},
            {"topology/thread_siblings", own},       {"topology/core_cpus", own},
            {"topology/core_siblings", shared},      {"topology/package_cpus", shared},
            {"cpufreq/cpuinfo_max_freq", "3600000"}, {"cpufreq/cpuinfo_min_freq", "800000"},
            {"cache/index0/level", "2"},             {"cache/index0/type", "Unified"},
            {"cache/index0/size", "512K"},           {"cache/index0/shared_cpu_list", std::to_string(c)},
            {"cache/index0/id", std::to_string(c)},  {"cache/index1/level", "3"},
            {"cache/index1/type", "Unified"},        {"cache/index1/size", "8192K"},
            {"cache/index1/shared_cpu_list", packageList}, {"cache/index1/id", std::to_string(package)},
        };
        for (const auto& [name, value] : files)
            ASSERT_TRUE(ZWriteMachineFile(machine, cpu + name, value + "\n"));
    }
    ZRef<ZWbemAccessorFake> inventory = ZWbemAccessorFake::createWithRoot(machine.path(), 0);
    ZRef<ZMutableArray> processors = ZProcessorReportLinux::reportFrom(inventory.get());
    ASSERT_TRUE(processors);

    std::map<std::string, std::string> lscpu = lscpuFields("--sysroot " + machine.path());
    const long long sockets = std::atoll(lscpu["Socket(s):"].c_str());
    ASSERT_EQ(sockets, 2);
    const long long cores = std::atoll(lscpu["Core(s) per socket:"].c_str());
    const long long threads = cores * std::atoll(lscpu["Thread(s) per core:"].c_str());
    const long long hertz = std::llround(std::atof(lscpu["CPU max MHz:"].c_str())) * 1000000;
    const std::string expected = lscpu["Model name:"] + " " + std::to_string(kilobytesOf(lscpu["L2 cache:"]) / sockets) +
                                 " " + std::to_string(kilobytesOf(lscpu["L3 cache:"]) / sockets) + " " +
                                 std::to_string(cores) + " " + std::to_string(threads) + " " + std::to_string(hertz);
    EXPECT_EQ(processorsOf(processors.get()), std::vector<std::string>(2, expected));
    EXPECT_EQ(expected, "Test CPU A 1024 8192 2 2 3600000000");
}

TEST(ZProcessorReportLinuxTest, AgreesWithLscpuOnThisMachine) {
    ZRef<ZObject> report = ZProcessorReportLinux::create();
    ZRef<ZObject> result = ZConformsTo<MReport>(report)->report();
    auto* processors = ZConformsTo<ZArray>(result);
    ASSERT_TRUE(processors);
    std::map<std::string, std::string> lscpu = lscpuFields("");
    const long long sockets = std::atoll(lscpu["Socket(s):"].c_str());
    if (sockets > 0) {
        EXPECT_EQ(static_cast<long long>(processors->count()), sockets);
    }
    ASSERT_GE(processors->count(), 1u);
    auto* first = ZConformsTo<ZDictionary>(processors->objectAtIndexUnretained(0));
    if (lscpu.count("Model name:")) {
        EXPECT_EQ(textOf(first, kZSystemReportProcessorName), lscpu["Model name:"]);
    }
    if (lscpu.count("CPU max MHz:")) {
        EXPECT_EQ(numberOf(first, kZSystemReportProcessorFrequency),
                  std::to_string(std::llround(std::atof(lscpu["CPU max MHz:"].c_str())) * 1000000));
    }
}

}  // namespace
