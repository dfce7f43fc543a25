#include "Platform/Elevation/ZWinHelper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/System/ZSystemDirectories.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Power/ZPowerLogind.h"
#include "Support/ZTestStrings.h"

namespace {

TEST(ZWinHelperTest, FormatsGUIDsInUpperCaseWithoutBraces) {
    // FOLDERID_Windows.
    ZWinGUID windows{0xF38BF404, 0x1D43, 0x42F2, {0x93, 0x05, 0x67, 0xDE, 0x0B, 0x28, 0xFC, 0x23}};
    EXPECT_EQ(ZTestText(ZWinHelper::formatGUID(windows).get()), "F38BF404-1D43-42F2-9305-67DE0B28FC23");
    EXPECT_EQ(ZTestText(ZWinHelper::formatGUID(ZWinGUID{}).get()), "00000000-0000-0000-0000-000000000000");
    ZWinGUID high{0xFFFFFFFF, 0xFFFF, 0x000A, {1, 2, 3, 4, 5, 6, 7, 0xAB}};
    EXPECT_EQ(ZTestText(ZWinHelper::formatGUID(high).get()), "FFFFFFFF-FFFF-000A-0102-0304050607AB");
}

TEST(ZWinHelperTest, AdministratorMeansRunningAsRoot) {
    bool isAdmin = false;
    ASSERT_EQ(ZWinHelper::isUserAdmin(&isAdmin), ZResult(kZOK));
    EXPECT_EQ(isAdmin, geteuid() == 0);
    EXPECT_EQ(ZWinHelper::isUserAdmin(nullptr), ZResult(kZErrInvalidArguments));
}

TEST(ZWinHelperTest, RelaunchElevatedStartsPkexecWithEachArgumentWhole) {
    ZPowerLogind::setDryRun(true);
    ZPowerLogind::clearRecordedRequests();
    ZRef<ZArray> arguments =
        ZArray::arrayWithObjects({ZString::constant("--open:settings").get(),
                                  ZString::constant("two words; $(id)").get(), ZNumber::numberWithInt(5).get()});
    ASSERT_EQ(ZWinHelper::relaunchElevated(arguments.get()), ZResult(kZOK));
    ASSERT_EQ(ZWinHelper::relaunchElevated(nullptr), ZResult(kZOK));
    ZRef<ZArray> requests = ZPowerLogind::recordedRequests();
    ZPowerLogind::setDryRun(false);
    ZPowerLogind::clearRecordedRequests();

    std::string executable = ZTestText(ZSystemDirectories::create()->executablePath().get());
    ASSERT_EQ(requests->count(), 2u);
    auto* first = ZConformsTo<ZDictionary>(requests->objectAtIndexUnretained(0));
    ASSERT_TRUE(first);
    EXPECT_EQ(ZTestText(first->stringForKey(ZString::constant("action").get()).get()), "launch");
    EXPECT_EQ(ZTestTexts(first->objectForKey(ZString::constant("arguments").get()).get()),
              (std::vector<std::string>{"pkexec", executable, "--open:settings", "two words; $(id)"}));
    auto* second = ZConformsTo<ZDictionary>(requests->objectAtIndexUnretained(1));
    EXPECT_EQ(ZTestTexts(second->objectForKey(ZString::constant("arguments").get()).get()),
              (std::vector<std::string>{"pkexec", executable}));
}

}  // namespace
