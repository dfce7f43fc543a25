#include "Platform/Power/ZSystemActionsLinux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Power/ZPowerLogind.h"
#include "Platform/Sessions/ZSessionTestSupport.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

std::string textFor(ZDictionary* request, const char* key) {
    return ZTestText(request ? request->stringForKey(ZString::constant(key).get()).get() : nullptr);
}

class ZSystemActionsLinuxTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZPowerLogind::setDryRun(true);
        ZPowerLogind::clearRecordedRequests();
        m_table = ZSessionTable::create();
        m_table->setSession(ZTestSessionEntry(5, "daemon", 1, 1));
        ZSessionEntry logind = ZTestSessionEntry(6, "bin", 2, 2);
        logind.logindName = "c6";
        m_table->setSession(logind);
        m_table->setSession(ZTestSessionEntry(7, "", 0, 0));
        m_scope = std::make_unique<ZSharedSessionTableScope>(m_table);
        m_actions = ZSystemActions::create();
        ASSERT_TRUE(m_actions);
    }
    void TearDown() override {
        m_scope.reset();
        ZPowerLogind::setDryRun(false);
        ZPowerLogind::clearRecordedRequests();
    }
    // The one request recorded since the last call.
    ZRef<ZDictionary> takeRequest() {
        ZRef<ZArray> requests = ZPowerLogind::recordedRequests();
        ZPowerLogind::clearRecordedRequests();
        EXPECT_EQ(requests->count(), 1u);
        return ZRef<ZDictionary>(ZConformsTo<ZDictionary>(requests->firstObject().get()));
    }

    ZRef<ZSessionTable> m_table;
    std::unique_ptr<ZSharedSessionTableScope> m_scope;
    ZRef<ZSystemActions> m_actions;
};

TEST_F(ZSystemActionsLinuxTest, IsTheRegisteredImplementation) {
    EXPECT_TRUE(ZConformsTo<ZSystemActionsLinux>(m_actions.get()));
    EXPECT_NE(ZSystemActions::create().get(), m_actions.get());  // a new one each time
}

TEST_F(ZSystemActionsLinuxTest, PowerActionsReachLogindWithTheirFlags) {
    struct Case {
        const char* what;
        ZResult (*act)(ZSystemActions&);
        const char* method;
        int64_t flags;
    } cases[] = {
        {"sleep", [](ZSystemActions& a) { return a.sleep(); }, "SuspendWithFlags", 0},
        {"safe restart", [](ZSystemActions& a) { return a.restart(true); }, "RebootWithFlags", 1},
        {"forced restart", [](ZSystemActions& a) { return a.restart(false); }, "RebootWithFlags", 0},
        {"safe shutdown", [](ZSystemActions& a) { return a.shutdown(true); }, "PowerOffWithFlags", 1},
        {"forced shutdown", [](ZSystemActions& a) { return a.shutdown(false); }, "PowerOffWithFlags", 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.act(*m_actions), ZResult(kZOK)) << c.what;
        ZRef<ZDictionary> request = takeRequest();
        ASSERT_TRUE(request) << c.what;
        EXPECT_EQ(textFor(request.get(), "action"), c.method) << c.what;
        EXPECT_EQ(request->longLongForKey(ZString::constant("flags").get()), c.flags) << c.what;
    }
}

TEST_F(ZSystemActionsLinuxTest, LogoutIsNotDoneHere) {
    EXPECT_EQ(m_actions->logout(), ZResult(kZErrNotImplemented));
    EXPECT_EQ(ZPowerLogind::recordedRequests()->count(), 0u);
}

TEST_F(ZSystemActionsLinuxTest, LaunchStartsTheProgramAsTheSessionUserWithItsDisplay) {
    ZTemporaryDirectory folder;
    std::string program = folder / "my program";
    ZWriteFile(program, "#!/bin/sh\n");
    chmod(program.c_str(), 0755);
    std::string document = folder / "notes.txt";
    ZWriteFile(document, "text");

    ASSERT_EQ(m_actions->launch(ZTestString(program).get(), ZTestString("5").get()), ZResult(kZOK));
    ZRef<ZDictionary> request = takeRequest();
    ASSERT_TRUE(request);
    EXPECT_EQ(textFor(request.get(), "action"), "launch");
    EXPECT_EQ(ZTestTexts(request->objectForKey(ZString::constant("arguments").get()).get()),
              std::vector<std::string>{program});
    EXPECT_EQ(request->longLongForKey(ZString::constant("uid").get()), 1);
    EXPECT_EQ(request->longLongForKey(ZString::constant("gid").get()), 1);
    std::vector<std::string> environment =
        ZTestTexts(request->objectForKey(ZString::constant("environment").get()).get());
    EXPECT_NE(std::find(environment.begin(), environment.end(), "DISPLAY=:5"), environment.end());
    EXPECT_NE(std::find(environment.begin(), environment.end(), "USER=daemon"), environment.end());

    // A document opens through its association.
    ASSERT_EQ(m_actions->launch(ZTestString(document).get(), ZTestString("6").get()), ZResult(kZOK));
    request = takeRequest();
    EXPECT_EQ(ZTestTexts(request->objectForKey(ZString::constant("arguments").get()).get()),
              (std::vector<std::string>{"xdg-open", document}));
    EXPECT_EQ(request->longLongForKey(ZString::constant("uid").get()), 2);
}

TEST_F(ZSystemActionsLinuxTest, LaunchNeedsALoggedOnUser) {
    struct Case {
        const char* path;
        const char* session;
    } cases[] = {{"/usr/bin/true", "9"}, {"/usr/bin/true", "7"}, {"/usr/bin/true", nullptr}, {nullptr, "5"},
                 {"", "5"}};
    for (const Case& c : cases) {
        EXPECT_EQ(m_actions->launch(c.path ? ZTestString(c.path).get() : nullptr,
                                    c.session ? ZTestString(c.session).get() : nullptr),
                  ZResult(kZErrFail))
            << (c.session ? c.session : "(null)");
    }
    EXPECT_EQ(ZPowerLogind::recordedRequests()->count(), 0u);
}

TEST_F(ZSystemActionsLinuxTest, LaunchForRealStartsTheProgramAsTheUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start a program as another user";
    ZPowerLogind::setDryRun(false);
    ZTemporaryDirectory folder;
    chmod(folder.path().c_str(), 0777);
    m_table->setSession(ZTestSessionEntry(8, "nobody", 65534, 65534));
    std::string script = folder / "launched";
    ZWriteFile(script, "#!/bin/sh\nid -u > \"$(dirname \"$0\")/uid\"; echo \"$DISPLAY\" >> \"$(dirname \"$0\")/uid\"\n");
    chmod(script.c_str(), 0755);
    ASSERT_EQ(m_actions->launch(ZTestString(script).get(), ZTestString("8").get()), ZResult(kZOK));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto lines = [&] {
        std::string text = ZReadFile(folder / "uid");
        return std::count(text.begin(), text.end(), '\n');
    };
    while (lines() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ZReadFile(folder / "uid"), "65534\n:8\n");
}

TEST_F(ZSystemActionsLinuxTest, LockLocksTheOwnLogindSession) {
    m_table->setProcessSessionID(6);
    ASSERT_EQ(m_actions->lockWorkstation(), ZResult(kZOK));
    ZRef<ZDictionary> request = takeRequest();
    EXPECT_EQ(textFor(request.get(), "action"), "LockSession");
    EXPECT_EQ(textFor(request.get(), "session"), "c6");
    m_table->setProcessSessionID(5);
    ASSERT_EQ(m_actions->lockWorkstation(), ZResult(kZOK));
    EXPECT_EQ(textFor(takeRequest().get(), "session"), "5");
    // A service in no session has nothing to lock.
    m_table->setProcessSessionID(0);
    EXPECT_EQ(m_actions->lockWorkstation(), ZResult(kZErrFail));
    m_table->clearProcessSessionID();
    EXPECT_EQ(m_actions->lockWorkstation(), ZResult(kZErrFail));
    EXPECT_EQ(ZPowerLogind::recordedRequests()->count(), 0u);
}

TEST_F(ZSystemActionsLinuxTest, EmptyTrashAsksForTheAccountsTrashFolders) {
    ZTemporaryDirectory data;
    const char* old = getenv("XDG_DATA_HOME");
    std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    ZResult result = m_actions->emptyTrash();
    if (old)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    ASSERT_EQ(result, ZResult(kZOK));
    ZRef<ZDictionary> request = takeRequest();
    EXPECT_EQ(textFor(request.get(), "action"), "emptyTrash");
    std::vector<std::string> folders = ZTestTexts(request->objectForKey(ZString::constant("folders").get()).get());
    ASSERT_FALSE(folders.empty());
    EXPECT_EQ(folders.front(), data / "Trash");
}

TEST_F(ZSystemActionsLinuxTest, TrashFoldersOfTheMountedFileSystems) {
    ZTemporaryDirectory mount;
    ZTemporaryDirectory shared;
    ZTemporaryDirectory linked;
    ZTemporaryDirectory plain;
    std::filesystem::create_directory(mount / ".Trash-1000");
    std::filesystem::create_directories(shared / ".Trash/1000");
    chmod((shared / ".Trash").c_str(), 01777);
    std::filesystem::create_directories(plain / ".Trash/1000");  // not sticky: not used
    std::filesystem::create_directories(linked / "real/1000");
    chmod((linked / "real").c_str(), 01777);
    std::filesystem::create_symlink(linked / "real", linked / ".Trash");  // a link: not used
    // Mount points as the kernel escapes them: a space as \040.
    ZTemporaryDirectory spaced;
    std::string withSpace = spaced / "usb stick";
    std::filesystem::create_directories(withSpace + "/.Trash-1000");
    std::string escaped = spaced / "usb\\040stick";
    std::string mounts = "/dev/sda1 " + mount.path() + " ext4 rw 0 0\n" + "/dev/sdb1 " + shared.path() +
                         " ext4 rw 0 0\n" + "/dev/sdc1 " + plain.path() + " vfat rw 0 0\n" + "/dev/sdd1 " +
                         linked.path() + " ext4 rw 0 0\n" + "/dev/sde1 " + escaped + " vfat rw 0 0\n" +
                         "proc /proc proc rw 0 0\n" + "garbage\n" + "x relative ext4 rw 0 0\n";
    std::vector<ZTrashFolder> folders = ZSystemActionsLinux::trashFolders(1000, "/home/u/.local/share", mounts);
    std::vector<std::string> paths;
    for (const ZTrashFolder& folder : folders) {
        paths.push_back(folder.path());
        EXPECT_EQ(folder.owner, 1000u);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"/home/u/.local/share/Trash", mount / ".Trash-1000",
                                               shared / ".Trash/1000", withSpace + "/.Trash-1000"}));
    EXPECT_TRUE(ZSystemActionsLinux::trashFolders(1000, "", "").empty());
}

TEST_F(ZSystemActionsLinuxTest, LaunchArguments) {
    ZTemporaryDirectory folder;
    std::string program = folder / "run me";
    ZWriteFile(program, "#!/bin/sh\n");
    chmod(program.c_str(), 0700);
    std::string document = folder / "doc.pdf";
    ZWriteFile(document, "");
    std::string entry = folder / "editor.desktop";
    ZWriteFile(entry, "[Desktop Entry]\nName=Editor\nExec=gedit --new-window \"a b\" %U\n");
    std::string noExec = folder / "link.desktop";
    ZWriteFile(noExec, "[Desktop Entry]\nType=Link\nURL=https://example.org/\n");
    struct Case {
        std::string path;
        std::vector<std::string> arguments;
    } cases[] = {
        {program, {program}},
        {document, {"xdg-open", document}},
        {folder.path(), {"xdg-open", folder.path()}},
        {folder / "missing", {"xdg-open", folder / "missing"}},
        {"firefox", {"firefox"}},
        {"-rf /", {"xdg-open", "./-rf /"}},
        {"-x", {"-x"}},
        {entry, {"gedit", "--new-window", "a b"}},
        {noExec, {}},
        {folder / "missing.desktop", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZSystemActionsLinux::launchArguments(c.path), c.arguments) << c.path;
}

}  // namespace
