#include "Engine/TLP/Server/VirtualPrinter/Linux/TLVirtualPrinterManagerLinux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Server/VirtualPrinter/Linux/TLPrinterDriverSupportCUPS.h"
#include "Engine/TLP/Server/VirtualPrinter/Linux/TLVirtualPrinterTestPackage.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterRecords.h"
#include "Support/ZCupsServer.h"
#include "Support/ZTemporaryDirectory.h"

using TLVirtualPrinterTest::text;

namespace {

ZRef<ZString> S(const char* utf8) { return ZString::stringWithUTF8String(utf8); }

bool contains(ZArray* names, const char* name) {
    for (uint64_t i = 0; names && i < names->count(); ++i)
        if (text(ZConformsTo<ZString>(names->objectAtIndexUnretained(i))) == name)
            return true;
    return false;
}

}  // namespace

TEST(TLVirtualPrinterManagerLinuxTest, NamesThatAreNoQueueNamesAreRefused) {
    struct Case {
        std::string name;
        bool isValid;
    } cases[] = {
        {"Telvane_Printer", true}, {"a.b-c", true},  {std::string(127, 'p'), true}, {std::string(128, 'p'), false},
        {"", false},               {"-x", false},    {"two words", false},         {"a/b", false},
        {"a#b", false},            {"a\\b", false},  {"ä", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TLVirtualPrinterManagerLinux::isValidPrinterName(c.name), c.isValid) << c.name;
}

TEST(TLVirtualPrinterManagerLinuxTest, AddingWithoutDriverFailsBeforeCUPSIsAsked) {
    TLVirtualPrinterTestPackage p;  // not installed: status 2
    // A server that does not exist: asking it would fail differently.
    ZRef<TLVirtualPrinterManagerLinux> manager =
        TLVirtualPrinterManagerLinux::createWithSupport(p.support().get(), p.top.path() + "/none.sock");
    EXPECT_EQ(manager->driverStatus(), 2);
    EXPECT_EQ(manager->addPrinter(S("Telvane_Printer").get(), S("Telvane Virtual Printer").get()), kZErrFail);
}

TEST(TLVirtualPrinterManagerLinuxTest, PrintersAreAddedAndRemovedInAPrivateCups) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the backend is installed as root";
    TLVirtualPrinterTestPackage p;
    ZCupsServer cups;
    std::string why;
    ASSERT_TRUE(cups.start(why, 20, p.serverBin)) << why;
    ZRef<TLVirtualPrinterManagerLinux> manager =
        TLVirtualPrinterManagerLinux::createWithSupport(p.support().get(), cups.socket());
    ASSERT_EQ(manager->installDriver(nullptr), kZOK);
    EXPECT_EQ(manager->driverStatus(), 0);
    ZRef<ZString> name = S("Telvane_Printer");
    ASSERT_EQ(manager->addPrinter(name.get(), S("Telvane Virtual Printer").get()), kZOK);
    EXPECT_EQ(manager->addPrinter(name.get(), nullptr), kZOK);  // exists already
    EXPECT_TRUE(manager->printerExists(name.get()));
    EXPECT_TRUE(contains(manager->printerNames().get(), "Telvane_Printer"));
    EXPECT_TRUE(contains(manager->driverPrinterNames().get(), "Telvane_Printer"));
    EXPECT_NE(cups.run("lpstat -v Telvane_Printer").text.find("tvpr:/"), std::string::npos);
    EXPECT_EQ(manager->removePrinter(name.get()), kZOK);
    EXPECT_FALSE(manager->printerExists(name.get()));
    EXPECT_EQ(manager->removePrinter(name.get()), kZOK);  // missing counts as removed
    EXPECT_EQ(manager->removePrinter(S("-x").get()), kZErrInvalidArguments);
}

// Only queues of the backend are made or removed: a printer of another
// device is neither rewritten nor removed, whatever case its name is asked
// in, and a virtual printer that exists is left as it is; only a queue the
// call made counts as made by it.
TEST(TLVirtualPrinterManagerLinuxTest, OnlyVirtualPrintersAreAddedOrRemoved) {
    TLVirtualPrinterTestPackage p;
    ASSERT_TRUE(p.placeDriver());
    ZCupsServer cups;
    std::string why;
    ASSERT_TRUE(cups.start(why, 20, p.serverBin)) << why;
    ASSERT_TRUE(cups.run("lpadmin -p Office -E -v file:///dev/null").ok);
    ASSERT_TRUE(cups.run("lpadmin -p Kept -E -v tvpr:/kept").ok);
    ZRef<TLVirtualPrinterManagerLinux> manager =
        TLVirtualPrinterManagerLinux::createWithSupport(p.support().get(), cups.socket());
    ASSERT_EQ(manager->driverStatus(), 0);
    const auto device = [&](const std::string& name) { return cups.run("lpstat -v " + name).text; };
    const struct {
        bool isAdd;
        const char* name;
        int32_t result;
        bool isCreated;
    } steps[] = {
        {true, "Office", kZErrNoPermission, false},  {true, "OFFICE", kZErrNoPermission, false},
        {false, "office", kZErrNoPermission, false}, {false, "Office", kZErrNoPermission, false},
        {true, "Kept", kZOK, false},                 {true, "Fresh", kZOK, true},
        {true, "FRESH", kZOK, false},
    };
    for (const auto& step : steps) {
        ZRef<ZString> name = S(step.name);
        bool isCreated = !step.isCreated;
        EXPECT_EQ((step.isAdd ? manager->addNewPrinter(name.get(), nullptr, isCreated)
                              : manager->removePrinter(name.get()))
                      .code(),
                  step.result)
            << (step.isAdd ? "add " : "remove ") << step.name;
        if (step.isAdd)
            EXPECT_EQ(isCreated, step.isCreated) << step.name;
    }
    // lpstat shows a file: device without its scheme.
    EXPECT_EQ(device("Office"), "device for Office: ///dev/null\n");
    EXPECT_EQ(device("Kept"), "device for Kept: tvpr:/kept\n");
    EXPECT_EQ(device("Fresh"), "device for Fresh: tvpr:/\n");
    // Virtual printers go, whoever made them.
    EXPECT_EQ(manager->removePrinter(S("Fresh").get()), kZOK);
    EXPECT_EQ(manager->removePrinter(S("Kept").get()), kZOK);
    EXPECT_FALSE(manager->printerExists(S("Fresh").get()));
    EXPECT_FALSE(manager->printerExists(S("Kept").get()));
    EXPECT_TRUE(manager->printerExists(S("Office").get()));
}
