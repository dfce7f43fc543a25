#include "PlatformBackends/ArborModules/Reports/ZBatteryReportLinux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Reports/ZReportKeys.h"
#include "Platform/Power/ZBatteryDeviceLinux.h"
#include "Support/ZLogCapture.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

using Files = std::map<std::string, std::string>;

// A power-supply class folder laid out as the kernel lays it out.
class PowerSupplies {
public:
    PowerSupplies() { mkdir(classFolder().c_str(), 0755); }
    std::string classFolder() const { return m_directory / "power_supply"; }
    std::string add(const std::string& name, const Files& files) {
        const std::string folder = classFolder() + "/" + name;
        mkdir(folder.c_str(), 0755);
        for (const auto& [file, contents] : files)
            EXPECT_TRUE(ZWriteFile(folder + "/" + file, contents));
        return folder;
    }

private:
    ZTemporaryDirectory m_directory;
};

// The keys the record may hold, each as "key=value" ("-" when absent).
std::string describe(const ZDictionary* record) {
    static const char* const kKeys[] = {
        kZSystemReportBatteryName,          kZSystemReportBatteryManufacturer,
        kZSystemReportBatterySerialNumber,  kZSystemReportBatteryManufactureDate,
        kZSystemReportBatteryUniqueId,      kZSystemReportBatteryTemperature,
        kZSystemReportBatteryReports_mWh_Units, kZSystemReportBatteryIsRechargeable,
        kZSystemReportBatteryIsUPS,         kZSystemReportBatteryChemistry,
        kZSystemReportBatteryDesignedCapacity, kZSystemReportBatteryFullChargedCapacity,
        kZSystemReportBatteryCycleCount,    kZSystemReportBatteryCurrentCapacity,
        kZSystemReportBatteryPowerState,    kZSystemReportBatteryVoltage,
        kZSystemReportBatteryChargeDischargeRate,
    };
    std::string out;
    for (const char* key : kKeys) {
        ZRef<ZObject> value = record->objectForKey(ZString::constant(key).get());
        std::string text = "-";
        if (ZString* s = ZConformsTo<ZString>(value.get()))
            text = s->UTF8String();
        else if (ZNumber* n = ZConformsTo<ZNumber>(value.get())) {
            char number[64];
            std::snprintf(number, sizeof number, "%g", n->doubleValue());
            text = number;
        } else if (ZDate* d = ZConformsTo<ZDate>(value.get()))
            text = "@" + std::to_string(static_cast<long long>(d->timeIntervalSince1970()));
        out += std::string(key).substr(std::string("kZSystemReportBattery").size()) + "=" + text + " ";
    }
    return out;
}

ZDictionary* at(const ZArray* list, uint64_t i) { return ZConformsTo<ZDictionary>(list->objectAtIndexUnretained(i)); }

const Files kLaptopBattery = {
    {"type", "Battery\n"},           {"model_name", "5B10W13930\n"},  {"manufacturer", "SMP\n"},
    {"serial_number", "1234\n"},     {"technology", "Li-ion\n"},      {"manufacture_year", "2019\n"},
    {"manufacture_month", "3\n"},    {"manufacture_day", "15\n"},     {"temp", "300\n"},
    {"energy_full_design", "57000000\n"}, {"energy_full", "51990000\n"}, {"energy_now", "25500000\n"},
    {"cycle_count", "0\n"},          {"voltage_now", "12345000\n"},   {"power_now", "15000000\n"},
    {"status", "Discharging\n"},     {"capacity_level", "Critical\n"},
};

TEST(ZBatteryReportLinux, RecordsOfBatteriesAndPowerSupplies) {
    PowerSupplies tree;
    tree.add("AC", {{"type", "Mains\n"}, {"online", "1\n"}});
    const std::string laptop = tree.add("BAT0", kLaptopBattery);
    // A supply that gives nothing but its type and percentage: relative
    // units, and no readings of rate, voltage or capacity.
    tree.add("BAT1", {{"type", "Battery"}, {"status", "Full"}, {"technology", "Unknown"}, {"cycle_count", "7"}});
    tree.add("UPS0", {{"type", "UPS\n"}, {"capacity", "80\n"}, {"status", "Charging\n"}, {"power_now", "-2500000\n"}});
    tree.add("hidpp_battery_0", {{"type", "Mouse\n"}});

    ZLogCapture log;
    ZRef<ZMutableArray> list = ZBatteryReportLinux::batteries(tree.classFolder());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->count(), 3u);
    // 2019-03-15 00:00:00 UTC is 1552608000; 30.0 °C is 3032 tenths of a kelvin.
    EXPECT_EQ(describe(at(list.get(), 0)),
              "Name=5B10W13930 Manufacturer=SMP SerialNumber=1234 ManufactureDate=@1552608000 UniqueId=- "
              "Temperature=3032 Reports_mWh_Units=1 IsRechargeable=1 IsUPS=0 Chemistry=Lithium Ion "
              "DesignedCapacity=57000 FullChargedCapacity=51990 CycleCount=- CurrentCapacity=25500 "
              "PowerState=AC Line, Discharging, Critical Voltage=12.345 ChargeDischargeRate=-15000 ");
    EXPECT_EQ(describe(at(list.get(), 1)),
              "Name=- Manufacturer=- SerialNumber=- ManufactureDate=- UniqueId=- Temperature=- "
              "Reports_mWh_Units=0 IsRechargeable=0 IsUPS=0 Chemistry=- DesignedCapacity=100 "
              "FullChargedCapacity=100 CycleCount=7 CurrentCapacity=- PowerState=AC Line Voltage=- "
              "ChargeDischargeRate=- ");
    EXPECT_EQ(describe(at(list.get(), 2)),
              "Name=- Manufacturer=- SerialNumber=- ManufactureDate=- UniqueId=- Temperature=- "
              "Reports_mWh_Units=0 IsRechargeable=0 IsUPS=1 Chemistry=- DesignedCapacity=100 "
              "FullChargedCapacity=100 CycleCount=- CurrentCapacity=80 PowerState=AC Line, Charging Voltage=- "
              "ChargeDischargeRate=2500 ");
    EXPECT_NE(log.text().find("failed to get battery manufacturer with error 0x"), std::string::npos);

    // "uid": the digest of the folder path's UTF-16LE units, as Python makes it.
    ZRef<ZString> uid = at(list.get(), 0)->stringForKey(ZString::constant(kZReportUIDKey).get());
    ASSERT_TRUE(uid);
    ZPeerOutput digest = ZRunPeerCommand("/usr/bin/python3 -c \"import hashlib,sys; "
                                         "print(hashlib.sha256(sys.argv[1].encode('utf-16-le')).hexdigest())\" '" +
                                         laptop + "'");
    ASSERT_TRUE(digest.ok);
    EXPECT_EQ(std::string(uid->UTF8String()) + "\n", digest.text);
}

TEST(ZBatteryReportLinux, NoBatteryIsAnEmptyArrayAndAnUnlistableClassIsNull) {
    PowerSupplies tree;
    tree.add("AC", {{"type", "Mains\n"}, {"online", "0\n"}});
    ZRef<ZMutableArray> list = ZBatteryReportLinux::batteries(tree.classFolder());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count(), 0u);
    list = ZBatteryReportLinux::batteries(tree.classFolder() + "/missing");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count(), 0u);

    ZLogCapture log;
    EXPECT_FALSE(ZBatteryReportLinux::batteries(tree.classFolder() + "/AC/type"));
    EXPECT_NE(log.text().find("failed to list battery devices with error 0x"), std::string::npos);
}

TEST(ZBatteryReportLinux, ValuesThatAreNoReadingsLeaveTheirKeysOut) {
    const struct {
        const char* file;
        std::string contents;
    } cases[] = {
        {"model_name", "\xff\xfe bad"}, {"manufacturer", std::string("A\0B", 3)}, {"serial_number", std::string(5000, '7')},
        {"temp", "-2733"},              {"temp", "99999999999999999999"}, {"manufacture_month", "13"},
        {"voltage_now", "4294967295000"}, {"voltage_now", "12 V"},       {"power_now", "-"},
        {"energy_full_design", "-1"},   {"energy_now", "1e6"},            {"cycle_count", "4294967296"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " = " + c.contents);
        PowerSupplies tree;
        Files files = kLaptopBattery;
        files[c.file] = c.contents;
        tree.add("BAT0", files);
        ZRef<ZMutableArray> list = ZBatteryReportLinux::batteries(tree.classFolder());
        ASSERT_TRUE(list);
        ASSERT_EQ(list->count(), 1u);
        const std::string before = describe(at(list.get(), 0));
        // Which key each bad file takes out of the record.
        static const std::map<std::string, std::string> kGone = {
            {"model_name", "Name=-"},          {"manufacturer", "Manufacturer=-"},
            {"serial_number", "SerialNumber=-"}, {"temp", "Temperature=-"},
            {"manufacture_month", "ManufactureDate=-"}, {"voltage_now", "Voltage=-"},
            {"power_now", "ChargeDischargeRate=-"}, {"energy_full_design", "DesignedCapacity=-"},
            {"energy_now", "Reports_mWh_Units=0"},  {"cycle_count", "CycleCount=-"},
        };
        EXPECT_NE(before.find(kGone.at(c.file)), std::string::npos) << before;
    }
}

TEST(ZBatteryReportLinux, ChemistryNames) {
    const struct {
        uint8_t code[4];
        const char* name;
    } cases[] = {
        {{'L', 'I', 'O', 'N'}, "Lithium Ion"},
        {{'L', 'i', '-', 'I'}, "Lithium Ion"},
        {{'R', 'A', 'M', 0}, "Rechargeable Alkaline-Manganese"},
        {{'P', 'b', 'A', 'c'}, "Lead Acid"},
        {{'N', 'i', 'Z', 'n'}, "Nickel Zinc"},
        {{'l', 'i', 'o', 'n'}, "lion"},  // case matters
        {{'A', 'B', 'C', 'D'}, "ABCD"},
        {{'L', 'i', 'P', 0}, "LiP"},
        {{0, 0, 0, 0}, nullptr},
        {{0xFF, 0xFE, 0, 0}, nullptr},  // not text
    };
    for (const auto& c : cases) {
        ZRef<ZString> name = ZBatteryReportLinux::chemistryName(c.code);
        EXPECT_EQ(name ? name->UTF8String() : std::string("(none)"), c.name ? c.name : "(none)");
    }
}

TEST(ZBatteryReportLinux, PowerStateTexts) {
    const struct {
        uint32_t flags;
        const char* text;
    } cases[] = {
        {0, nullptr},
        {1, "AC Line"},
        {5, "AC Line, Charging"},
        {0xB, "AC Line, Discharging, Critical"},
        {0xF, "AC Line, Charging, Discharging, Critical"},
        {0x10, nullptr},
    };
    for (const auto& c : cases) {
        ZRef<ZString> text = ZBatteryReportLinux::powerStateText(c.flags);
        EXPECT_EQ(text ? text->UTF8String() : std::string("(none)"), c.text ? c.text : "(none)") << c.flags;
    }
}

TEST(ZBatteryReportLinux, SysfsNumbers) {
    const struct {
        const char* text;
        bool isNumber;
        int64_t value;
    } cases[] = {
        {"42\n", true, 42},
        {" -15000000 ", true, -15000000},
        {"9223372036854775807", true, INT64_MAX},
        {"9223372036854775808", false, 0},
        {"-", false, 0},
        {"", false, 0},
        {"12a", false, 0},
        {"+5", false, 0},
        {"1 2", false, 0},
    };
    for (const auto& c : cases) {
        int64_t value = 0;
        EXPECT_EQ(ZBatteryDeviceLinux::parseNumber(c.text, value), c.isNumber) << c.text;
        if (c.isNumber) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

}  // namespace
