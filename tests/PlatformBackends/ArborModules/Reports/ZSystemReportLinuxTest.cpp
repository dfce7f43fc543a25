#include "PlatformBackends/ArborModules/Reports/ZSystemReportLinux.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Device/ZDeviceInfo.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Reports/ZReportKeys.h"
#include "Platform/Device/ZDeviceFactsFake.h"
#include "Platform/WMI/ZWbemAccessorFake.h"
#include "Support/ZLogCapture.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

constexpr char kProduct[] = "select * from win32_computersystemproduct";
constexpr char kBoard[] = "select * from win32_baseboard";
constexpr char kBoot[] = "select LastBootUpTime, LocalDateTime FROM Win32_OperatingSystem";
constexpr char kBIOS[] = "select * from win32_bios";
constexpr char kLicence[] =
    "select * from SoftwareLicensingProduct where ApplicationId = '55c92734-d682-4d71-983e-d6ec3f16059f' and "
    "PartialProductKey <> NULL and LicenseIsAddon = FALSE";

// Sets the time zone while alive.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        const char* old = getenv("TZ");
        m_old = old ? old : "";
        m_hadOld = old != nullptr;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        if (m_hadOld)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string m_old;
    bool m_hadOld = false;
};

std::set<std::string> keysOf(const ZDictionary* d) {
    std::set<std::string> keys;
    ZRef<ZArray> all = d->allKeys();
    for (uint64_t i = 0; i < all->count(); ++i)
        keys.insert(ZConformsTo<ZString>(all->objectAtIndexUnretained(i))->UTF8String());
    return keys;
}
std::string textOf(const ZDictionary* d, const char* key) {
    ZRef<ZString> s = d->stringForKey(ZString::constant(key).get());
    return s ? s->UTF8String() : "-";
}

const std::set<std::string> kOSKeys = {kZSystemReportOSString, kZSystemReportOSName, kZSystemReportOSVersion,
                                       kZSystemReportOSEdition, "uid"};

TEST(ZSystemReportLinuxTest, WithoutTheInventoryOnlyTheSystemsKeys) {
    ZRef<ZDeviceInfo> info = ZDeviceInfo::sharedInstance();
    ASSERT_TRUE(info);
    ZRef<ZMutableDictionary> report = ZSystemReportLinux::reportFrom(info.get(), nullptr);
    std::set<std::string> expected = kOSKeys;
    if (info->osServicePack())
        expected.insert(kZSystemReportOSServicePack);
    EXPECT_EQ(keysOf(report.get()), expected);
    EXPECT_EQ(textOf(report.get(), "uid"), "kZSystemReportUID");
    EXPECT_EQ(textOf(report.get(), kZSystemReportOSVersion), info->osVersionString()->UTF8String());
}

TEST(ZSystemReportLinuxTest, InventoryAnswersBecomeKeys) {
    TimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, std::vector<ZWbemRecord>>> answers;
        std::set<std::string> extraKeys;
        const char* logged;  // a log line the case writes, or null
    };
    const ZWbemRecord product = {{"UUID", ZWbemVariant::string("U-1")}};
    const ZWbemRecord board = {{"Manufacturer", ZWbemVariant::string("M")}, {"Product", ZWbemVariant::string("P")}};
    const ZWbemRecord halfBoard = {{"Manufacturer", ZWbemVariant::string("M")}, {"Product", ZWbemVariant::null()}};
    const auto bios = [](bool isPrimary, const char* version) {
        return ZWbemRecord{{"PrimaryBIOS", ZWbemVariant::boolean(isPrimary)},
                           {"SMBIOSBIOSVersion", ZWbemVariant::string(version)}};
    };
    const auto licence = [](int64_t status, bool hasDescription) {
        ZWbemRecord r = {{"LicenseStatus", ZWbemVariant::int32(status)},
                         {"GracePeriodRemaining", ZWbemVariant::int32(60)},
                         {"LicenseStatusReason", ZWbemVariant::int32(-1073418221)}};
        if (hasDescription)
            r.push_back({"Description", ZWbemVariant::string("Windows(R) Operating System")});
        return r;
    };
    const Case cases[] = {
        {"one product", {{kProduct, {product}}}, {kZSystemReportDeviceUUID}, nullptr},
        {"two products", {{kProduct, {product, product}}}, {}, "cannot get UUID because query returned multiple objects."},
        {"no product", {{kProduct, {}}}, {}, "cannot get UUID because query returned multiple objects."},
        {"board", {{kBoard, {board}}}, {kZSystemReportMotherboardManufacturer, kZSystemReportMotherboardModel}, nullptr},
        {"board without model", {{kBoard, {halfBoard}}}, {}, nullptr},
        {"two boards", {{kBoard, {board, board}}}, {}, nullptr},
        {"primary firmware second", {{kBIOS, {bios(false, "A"), bios(true, " B ")}}}, {kZSystemReportSMCVersion}, nullptr},
        {"blank primary ends the walk", {{kBIOS, {bios(true, "  "), bios(true, "C")}}}, {}, nullptr},
        {"no licence", {{kLicence, {}}}, {}, nullptr},
        {"licence 7", {{kLicence, {licence(7, true)}}}, {}, nullptr},
        {"licence 1 without description",
         {{kLicence, {licence(1, false)}}},
         {kZSystemReportOSLicenseStatus, kZSystemReportOSLicenseGracePeriodMinutes},
         nullptr},
        {"licence 1",
         {{kLicence, {licence(1, true)}}},
         {kZSystemReportOSLicenseStatus, kZSystemReportOSLicenseGracePeriodMinutes, kZSystemReportOSLicenseDescription},
         nullptr},
        {"licence 5",
         {{kLicence, {licence(5, true)}}},
         {kZSystemReportOSLicenseStatus, kZSystemReportOSLicenseGracePeriodMinutes, kZSystemReportOSLicenseStatusReason},
         nullptr},
        {"boot and now",
         {{kBoot,
           {{{"LastBootUpTime", ZWbemVariant::string("20230105083000.500000+060")},
             {"LocalDateTime", ZWbemVariant::string("20230105093000.500000-300")}}}}},
         {kZSystemReportLastBoot, kZSystemReportSystemUptime},
         nullptr},
        {"boot text too short",
         {{kBoot,
           {{{"LastBootUpTime", ZWbemVariant::string("20230105083000.500000")},
             {"LocalDateTime", ZWbemVariant::string("20230105093000.500000+060")}}}}},
         {},
         "incorrect boot time string 20230105083000.500000"},
        {"boot without now",
         {{kBoot, {{{"LastBootUpTime", ZWbemVariant::string("20230105083000.500000+060")}}}}},
         {kZSystemReportLastBoot},
         nullptr},
        {"boot not a number",
         {{kBoot, {{{"LastBootUpTime", ZWbemVariant::string("2023x105083000.500000+060")}}}}},
         {},
         "failed to parse boot time."},
        {"boot on 30 February",
         {{kBoot, {{{"LastBootUpTime", ZWbemVariant::string("20230230083000.500000+060")}}}}},
         {},
         "failed to convert time (1)"},
    };
    ZRef<ZDeviceInfo> info = ZDeviceInfo::sharedInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZLogCapture log;
        ZRef<ZWbemAccessorFake> inventory = ZWbemAccessorFake::create();
        for (const auto& [query, records] : c.answers)
            inventory->answers[query] = records;
        if (!inventory->answers.count(kProduct))
            inventory->answers[kProduct] = {product};
        ZRef<ZMutableDictionary> report = ZSystemReportLinux::reportFrom(info.get(), inventory.get());
        std::set<std::string> expected = kOSKeys;
        if (info->osServicePack())
            expected.insert(kZSystemReportOSServicePack);
        expected.insert(c.extraKeys.begin(), c.extraKeys.end());
        if (std::string(c.what).find("product") == std::string::npos)
            expected.insert(kZSystemReportDeviceUUID);
        EXPECT_EQ(keysOf(report.get()), expected);
        if (c.logged) {
            EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        }
        if (c.extraKeys.count(kZSystemReportSMCVersion)) {
            EXPECT_EQ(textOf(report.get(), kZSystemReportSMCVersion), "B");
        }
        if (c.extraKeys.count(kZSystemReportSystemUptime)) {
            ZRef<ZNumber> uptime = report->numberForKey(ZString::constant(kZSystemReportSystemUptime).get());
            EXPECT_EQ(uptime->doubleValue(), 3600.0);
            ZRef<ZDate> boot = report->objectForKeyOfClass<ZDate>(ZString::constant(kZSystemReportLastBoot).get());
            // 08:30:00.500 in Central European winter time is 07:30:00.500 UTC.
            EXPECT_EQ(boot->timeIntervalSince1970(), 1672903800.5);
        }
        if (c.extraKeys.count(kZSystemReportOSLicenseStatusReason)) {
            EXPECT_EQ(report->longLongForKey(ZString::constant(kZSystemReportOSLicenseStatusReason).get()), -1073418221);
        }
    }
}

TEST(ZSystemReportLinuxTest, MadeUpMachineAndThisOne) {
    // The accessor answers the report's queries from the machine's files.
    TimeZone zone("UTC0");
    ZTemporaryDirectory machine;
    const std::pair<const char*, const char*> files[] = {
        {"sys/class/dmi/id/product_uuid", "4C4C4544-0000-1010-8000-B2C04F313233\n"},
        {"sys/class/dmi/id/board_vendor", "Boards Ltd\n"},
        {"sys/class/dmi/id/board_name", "X1\n"},
        {"sys/class/dmi/id/bios_version", " 1.2.3 \n"},
        {"proc/stat", "cpu  1 2 3 4\nbtime 1672907400\nprocesses 10\n"},
    };
    for (const auto& [path, text] : files)
        ASSERT_TRUE(ZWriteMachineFile(machine, path, text));
    ZRef<ZWbemAccessorFake> inventory = ZWbemAccessorFake::createWithRoot(machine.path(), 1672907400.0 + 3600.25);
    ZRef<ZMutableDictionary> report =
        ZSystemReportLinux::reportFrom(ZDeviceInfo::sharedInstance().get(), inventory.get());
    EXPECT_EQ(textOf(report.get(), kZSystemReportDeviceUUID), "4C4C4544-0000-1010-8000-B2C04F313233");
    EXPECT_EQ(textOf(report.get(), kZSystemReportMotherboardManufacturer), "Boards Ltd");
    EXPECT_EQ(textOf(report.get(), kZSystemReportMotherboardModel), "X1");
    EXPECT_EQ(textOf(report.get(), kZSystemReportSMCVersion), "1.2.3");
    EXPECT_EQ(report->objectForKeyOfClass<ZDate>(ZString::constant(kZSystemReportLastBoot).get())->timeIntervalSince1970(),
              1672907400.0);
    EXPECT_EQ(report->numberForKey(ZString::constant(kZSystemReportSystemUptime).get())->doubleValue(), 3600.25);
    EXPECT_FALSE(report->objectForKey(ZString::constant(kZSystemReportOSLicenseStatus).get()));

    // This machine (without DMI in CI): the system's keys at least.
    ZRef<ZObject> object = ZSystemReportLinux::create();
    ZRef<ZObject> result = ZConformsTo<MReport>(object)->report();
    auto* own = ZConformsTo<ZDictionary>(result);
    ASSERT_TRUE(own);
    for (const std::string& key : kOSKeys)
        EXPECT_TRUE(own->objectForKey(ZString::stringWithUTF8String(key.c_str()).get())) << key;
    EXPECT_TRUE(own->objectForKey(ZString::constant(kZSystemReportLastBoot).get()));
}

}  // namespace
