#include "PlatformBackends/ArborModules/Reports/ZPrinterReportLinux.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Reports/ZReportHelpers.h"
#include "ArborModules/Reports/ZReportKeys.h"
#include "Platform/Printing/ZPrinterListCUPS.h"
#include "Support/ZCupsServer.h"

namespace {

// A printer entry as "name default local status" ("-" for a missing key).
std::string describe(ZDictionary* entry) {
    auto flag = [&](const char* key) {
        ZRef<ZNumber> n = entry->numberForKey(ZString::constant(key).get());
        return std::string(n ? (n->boolValue() ? "yes" : "no") : "-");
    };
    auto text = [&](const char* key) {
        ZRef<ZString> s = entry->stringForKey(ZString::constant(key).get());
        return std::string(s ? s->UTF8String() : "-");
    };
    return text(kZSystemReportPrinterModel) + " " + flag(kZSystemReportPrinterIsDefault) + " " +
           flag(kZSystemReportPrinterIsLocal) + " " + text(kZSystemReportPrinterStatus);
}

std::map<std::string, std::string> entriesByName(ZArray* list) {
    std::map<std::string, std::string> out;
    for (uint64_t i = 0; list && i < list->count(); ++i) {
        ZDictionary* entry = ZConformsTo<ZDictionary>(list->objectAtIndexUnretained(i));
        ZRef<ZString> name = entry->stringForKey(ZString::constant(kZSystemReportPrinterModel).get());
        out[name ? name->UTF8String() : "-"] = describe(entry);
    }
    return out;
}

bool startServer(ZCupsServer& server) {
    std::string why;
    if (server.start(why))
        return true;
    const char* ci = getenv("CI");
    if (ci && std::string(ci) == "true")
        ADD_FAILURE() << "cupsd did not start: " << why;
    else
        GTEST_LOG_(WARNING) << "cupsd did not start: " << why;
    return false;
}

TEST(ZPrinterReportLinux, QueuesOfAPrivateSchedulerAgreeWithLpstat) {
    ZCupsServer server;
    if (!startServer(server))
        GTEST_SKIP() << "no CUPS scheduler";
    for (const std::string& command :
         {std::string("lpadmin -p office-file -E -v file:///dev/null"),
          std::string("lpadmin -p office-ipp -E -v ipp://192.0.2.1/ipp/print"),
          std::string("lpadmin -p halted -E -v file:///dev/null"), std::string("lpadmin -d office-ipp"),
          std::string("cupsdisable halted")}) {
        ZPeerOutput out = server.run(command);
        ASSERT_TRUE(out.ok) << command << ": " << out.text;
    }

    ZRef<ZObject> result = ZPrinterReportLinux::createWithServer(server.socket())->report();
    ZArray* list = ZConformsTo<ZArray>(result.get());
    ASSERT_TRUE(list);
    const std::map<std::string, std::string> entries = entriesByName(list);
    EXPECT_EQ(entries, (std::map<std::string, std::string>{{"halted", "halted no yes Stopped printing"},
                                                            {"office-file", "office-file no yes Idle"},
                                                            {"office-ipp", "office-ipp yes no Idle"}}));

    // lpstat's view: every printer, which is disabled and the default.
    ZPeerOutput lpstat = server.run("lpstat -p -d");
    ASSERT_TRUE(lpstat.ok) << lpstat.text;
    std::set<std::string> names, disabled;
    std::string defaultName;
    for (const std::string& line : lpstat.lines()) {
        if (line.rfind("printer ", 0) == 0) {
            const std::string name = line.substr(8, line.find(' ', 8) - 8);
            names.insert(name);
            if (line.find(" disabled since ") != std::string::npos)
                disabled.insert(name);
        } else if (line.rfind("system default destination: ", 0) == 0) {
            defaultName = line.substr(28);
        }
    }
    std::set<std::string> reported;
    for (const auto& [name, entry] : entries) {
        reported.insert(name);
        EXPECT_EQ(entry.find(" yes ") == name.size(), name == defaultName) << entry;
        EXPECT_EQ(entry.find("Stopped printing") != std::string::npos, disabled.count(name) == 1) << entry;
    }
    EXPECT_EQ(reported, names);

    // "uid": the digest of the printer's identifier.
    ZDictionary* first = ZConformsTo<ZDictionary>(list->objectAtIndexUnretained(0));
    ZRef<ZString> uid = first->stringForKey(ZString::constant(kZReportUIDKey).get());
    ZRef<ZString> name = first->stringForKey(ZString::constant(kZSystemReportPrinterModel).get());
    ASSERT_TRUE(uid && name);
    EXPECT_STREQ(uid->UTF8String(), ZReportUID(name.get())->UTF8String());
}

TEST(ZPrinterReportLinux, NoSchedulerIsAnEmptyArray) {
    ZTemporaryDirectory folder;
    ZRef<ZObject> result = ZPrinterReportLinux::createWithServer(folder / "no-such.sock")->report();
    ZArray* list = ZConformsTo<ZArray>(result.get());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count(), 0u);
}

TEST(ZPrinterReportLinux, PrinterObjectsWithMissingOrOddAttributes) {
    using Options = std::map<std::string, std::string>;
    const struct {
        const char* name;
        const char* instance;
        bool isDefault;
        Options options;
        const char* entry;
    } cases[] = {
        {"usb", nullptr, false, {{"device-uri", "usb://Maker/Model"}, {"printer-state", "4"}}, "usb no yes Printing"},
        {"serial", nullptr, false, {{"device-uri", "serial:/dev/ttyS0"}}, "serial no yes -"},
        {"parallel", nullptr, false, {{"device-uri", "parallel:/dev/lp0"}}, "parallel no yes -"},
        {"lpd", nullptr, false, {{"device-uri", "lpd://host/queue"}, {"printer-state", "3"}}, "lpd no no Idle"},
        {"nouri", nullptr, true, {}, "nouri yes no -"},
        {"noscheme", nullptr, false, {{"device-uri", "file"}}, "noscheme no no -"},
        {"state9", nullptr, false, {{"printer-state", "9"}}, "state9 no no -"},
        {"state33", nullptr, false, {{"printer-state", "33"}}, "state33 no no -"},
        {"q", "draft", false, {{"device-uri", "file:///dev/null"}}, "q/draft no yes -"},
        {"\xff\xfe", nullptr, false, {}, "- no no -"},
    };
    ZRef<ZMutableArray> objects = ZMutableArray::array();
    for (const auto& c : cases)
        ASSERT_TRUE(objects->addObject(ZPrinterListCUPS::printerObject(c.name, c.instance, c.isDefault, c.options).get())
                        .ok());
    ZRef<ZMutableArray> list = ZPrinterReportLinux::reportFrom(objects.get());
    ASSERT_EQ(list->count(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(describe(ZConformsTo<ZDictionary>(list->objectAtIndexUnretained(i))), cases[i].entry) << i;

    // A local port of a network printer is not a local printer; a missing
    // flag counts as not local.
    const struct {
        int local, network;  // -1: missing
        bool isLocal;
    } flags[] = {{1, 1, false}, {1, 0, true}, {1, -1, true}, {-1, 0, false}, {0, -1, false}};
    for (const auto& f : flags) {
        ZRef<ZMutableDictionary> object = ZMutableDictionary::dictionary();
        if (f.local >= 0) {
            ASSERT_TRUE(object->setObjectForKey(ZNumber::numberWithBool(f.local).get(), ZString::constant("Local").get())
                            .ok());
        }
        if (f.network >= 0) {
            ASSERT_TRUE(
                object->setObjectForKey(ZNumber::numberWithBool(f.network).get(), ZString::constant("Network").get())
                    .ok());
        }
        ZRef<ZMutableArray> one = ZMutableArray::array();
        ASSERT_TRUE(one->addObject(object.get()).ok());
        ZRef<ZMutableArray> out = ZPrinterReportLinux::reportFrom(one.get());
        EXPECT_EQ(describe(ZConformsTo<ZDictionary>(out->objectAtIndexUnretained(0))),
                  std::string("- - ") + (f.isLocal ? "yes" : "no") + " -")
            << f.local << " " << f.network;
    }
}

}  // namespace
