#include "Platform/Power/ZPowerLogind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Process/ZUserProcessPosix.h"
#include "Platform/Sessions/ZAccessToken.h"
#include "Support/ZForkedChild.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

std::string textFor(ZDictionary* request, const char* key) {
    ZRef<ZString> value = request ? request->stringForKey(ZString::constant(key).get()) : nullptr;
    return value ? value->UTF8String() : "";
}

// A trash folder as a file manager leaves it, with a few traps: a link out
// of the trash, a read-only folder.
void makeTrash(const std::string& trash, const std::string& outside) {
    namespace fs = std::filesystem;
    fs::create_directories(trash + "/files/folder/deeper");
    fs::create_directories(trash + "/info");
    fs::create_directories(trash + "/expunged/x");
    ZWriteFile(trash + "/files/a.txt", "a");
    ZWriteFile(trash + "/files/folder/deeper/b.txt", "b");
    ZWriteFile(trash + "/info/a.txt.trashinfo", "[Trash Info]\n");
    ZWriteFile(trash + "/directorysizes", "");
    fs::create_symlink(outside, trash + "/files/link-to-outside");
    fs::create_directories(trash + "/files/readonly/inner");
    ZWriteFile(trash + "/files/readonly/inner/c.txt", "c");
    chmod((trash + "/files/readonly").c_str(), 0500);
}

class ZPowerLogindTest : public ::testing::Test {
protected:
    void SetUp() override { ZPowerLogind::clearRecordedRequests(); }
    void TearDown() override {
        ZPowerLogind::setDryRun(false);
        ZPowerLogind::clearRecordedRequests();
    }
};

TEST_F(ZPowerLogindTest, DryRunRecordsEveryRequestInOrder) {
    ZPowerLogind::setDryRun(true);
    EXPECT_TRUE(ZPowerLogind::isDryRun());
    ZRef<ZPowerLogind> power = ZPowerLogind::create();
    ASSERT_EQ(power->suspend(), ZResult(kZOK));
    ASSERT_EQ(power->reboot(true), ZResult(kZOK));
    ASSERT_EQ(power->powerOff(false), ZResult(kZOK));
    ASSERT_EQ(power->lockSession("c3"), ZResult(kZOK));
    EXPECT_EQ(power->lockSession(""), ZResult(kZErrInvalidArguments));
    ASSERT_EQ(power->emptyTrash({ZTrashFolder{"/home/u/.local/share", {"Trash"}, 1000},
                                 ZTrashFolder{"/media/usb", {".Trash", "1000"}, 1000}}),
              ZResult(kZOK));
    ZRef<ZAccessToken> token = ZAccessToken::tokenWithIdentity(1000, 1001, {}, "u");
    ZSpawnRequest request;
    request.arguments = {"/usr/bin/true", "x y"};
    request.environment = {"A=1"};
    request.token = token.get();
    ASSERT_EQ(power->launch(request), ZResult(kZOK));

    ZRef<ZArray> requests = ZPowerLogind::recordedRequests();
    ASSERT_EQ(requests->count(), 6u);
    auto at = [&](uint64_t i) { return ZConformsTo<ZDictionary>(requests->objectAtIndexUnretained(i)); };
    struct Expected {
        const char* action;
        int64_t flags;
    } power4[] = {{"SuspendWithFlags", 0}, {"RebootWithFlags", 1}, {"PowerOffWithFlags", 0}};
    for (uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(textFor(at(i), "action"), power4[i].action);
        EXPECT_EQ(at(i)->longLongForKey(ZString::constant("flags").get()), power4[i].flags);
    }
    EXPECT_EQ(textFor(at(3), "action"), "LockSession");
    EXPECT_EQ(textFor(at(3), "session"), "c3");
    EXPECT_EQ(textFor(at(4), "action"), "emptyTrash");
    auto* folders = ZConformsTo<ZArray>(at(4)->objectForKey(ZString::constant("folders").get()));
    ASSERT_TRUE(folders);
    ASSERT_EQ(folders->count(), 2u);
    EXPECT_STREQ(ZConformsTo<ZString>(folders->objectAtIndexUnretained(0))->UTF8String(),
                 "/home/u/.local/share/Trash");
    EXPECT_STREQ(ZConformsTo<ZString>(folders->objectAtIndexUnretained(1))->UTF8String(), "/media/usb/.Trash/1000");
    EXPECT_EQ(textFor(at(5), "action"), "launch");
    EXPECT_EQ(at(5)->longLongForKey(ZString::constant("uid").get()), 1000);
    EXPECT_EQ(at(5)->longLongForKey(ZString::constant("gid").get()), 1001);

    ZPowerLogind::clearRecordedRequests();
    EXPECT_EQ(ZPowerLogind::recordedRequests()->count(), 0u);
}

TEST_F(ZPowerLogindTest, SessionRequestsNameTheirSession) {
    ZPowerLogind::setDryRun(true);
    ZRef<ZPowerLogind> power = ZPowerLogind::create();
    struct Case {
        ZResult (ZPowerLogind::*request)(const std::string&);
        const char* action;
    } cases[] = {{&ZPowerLogind::lockSession, "LockSession"}, {&ZPowerLogind::terminateSession, "TerminateSession"}};
    for (const Case& c : cases) {
        ZPowerLogind::clearRecordedRequests();
        EXPECT_EQ((power.get()->*c.request)(""), ZResult(kZErrInvalidArguments)) << c.action;
        ASSERT_EQ((power.get()->*c.request)("c7"), ZResult(kZOK)) << c.action;
        ZRef<ZArray> requests = ZPowerLogind::recordedRequests();
        ASSERT_EQ(requests->count(), 1u) << c.action;
        auto* request = ZConformsTo<ZDictionary>(requests->objectAtIndexUnretained(0));
        EXPECT_EQ(textFor(request, "action"), c.action);
        EXPECT_EQ(textFor(request, "session"), "c7");
    }
}

TEST_F(ZPowerLogindTest, WithoutLogindRequestsFailAndNothingIsRecorded) {
    if (access("/run/systemd/system", F_OK) == 0)
        GTEST_SKIP() << "logind runs here: the requests would be real";
    ZRef<ZPowerLogind> power = ZPowerLogind::create();
    EXPECT_EQ(power->lockSession("no-such-session"), ZResult(kZErrFail));
    EXPECT_EQ(ZPowerLogind::recordedRequests()->count(), 0u);
}

TEST_F(ZPowerLogindTest, EmptyingATrashFolderRemovesItsContentsAndFollowsNoLink) {
    ZTemporaryDirectory home;
    ZTemporaryDirectory outside;
    ZWriteFile(outside / "keep.txt", "keep");
    std::string trash = home / "Trash";
    makeTrash(trash, outside.path());
    std::filesystem::create_symlink(outside.path(), home / "LinkedTrash");

    ZRef<ZPowerLogind> power = ZPowerLogind::create();
    ASSERT_EQ(power->emptyTrash({ZTrashFolder{home.path(), {"Trash"}, geteuid()}}), ZResult(kZOK));
    namespace fs = std::filesystem;
    EXPECT_TRUE(fs::is_empty(trash + "/files"));
    EXPECT_TRUE(fs::is_empty(trash + "/info"));
    EXPECT_TRUE(fs::is_empty(trash + "/expunged"));
    EXPECT_FALSE(ZPathExists(trash + "/directorysizes"));
    EXPECT_EQ(ZReadFile(outside / "keep.txt"), "keep");

    // A trash folder that is itself a link is not followed.
    EXPECT_TRUE(ZPowerLogind::emptyTrashFolder(ZTrashFolder{home.path(), {"LinkedTrash"}, geteuid()}).failed());
    EXPECT_EQ(ZReadFile(outside / "keep.txt"), "keep");
    // Missing: nothing to empty.
    EXPECT_EQ(ZPowerLogind::emptyTrashFolder(ZTrashFolder{home.path(), {"NoTrash"}, geteuid()}), ZResult(kZOK));
    EXPECT_EQ(ZPowerLogind::emptyTrashFolder(ZTrashFolder{"/no/such/home", {"Trash"}, geteuid()}), ZResult(kZOK));
    // Components that would climb out are refused.
    for (const char* bad : {"..", ".", "", "a/b"})
        EXPECT_EQ(ZPowerLogind::emptyTrashFolder(ZTrashFolder{trash, {bad}, geteuid()}),
                  ZResult(kZErrInvalidArguments))
            << bad;
}

TEST_F(ZPowerLogindTest, ATrashFolderOfSomebodyElseIsLeftAlone) {
    ZTemporaryDirectory home;
    ZTemporaryDirectory outside;
    std::string trash = home / "Trash";
    makeTrash(trash, outside.path());
    ASSERT_EQ(ZPowerLogind::emptyTrashFolder(ZTrashFolder{home.path(), {"Trash"}, geteuid() + 1}),
              ZResult(kZErrNoPermission));
    EXPECT_TRUE(ZPathExists(trash + "/files/a.txt"));
}

TEST_F(ZPowerLogindTest, AnUnprivilegedOwnerEmptiesItsReadOnlyFolders) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hand the folder to another user";
    ZTemporaryDirectory home;
    ZTemporaryDirectory outside;
    std::string trash = home / "Trash";
    makeTrash(trash, outside.path());
    for (auto& entry : std::filesystem::recursive_directory_iterator(home.path()))
        lchown(entry.path().c_str(), 65534, 65534);
    lchown(home.path().c_str(), 65534, 65534);
    int code = ZRunInChild([&] {
        if (!ZDropPrivileges())
            return 10;
        return ZPowerLogind::emptyTrashFolder(ZTrashFolder{home.path(), {"Trash"}, 65534}).ok() ? 0 : 11;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(std::filesystem::is_empty(trash + "/files"));
}

}  // namespace
