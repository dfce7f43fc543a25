#include "Platform/Registry/ZRegistryKey.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/Registry/ZRegistryHiveFile.h"
#include "Support/ZForkedChild.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"
#include "ZRegistryTestRoots.h"

namespace {

std::vector<std::string> names(const ZArray* array) {
    std::vector<std::string> out;
    for (uint64_t i = 0; array && i < array->count(); ++i)
        out.push_back(ZConformsTo<ZString>(array->objectAtIndexUnretained(i))->UTF8String());
    return out;
}

std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> out;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                out.insert(name);
        }
        closedir(dir);
    }
    return out;
}

uint32_t modeOf(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0xFFFFFFFF;
}

std::string valueText(ZRegistryKey* key, const char* name) {
    ZRef<ZData> data;
    if (key->queryValue(ZTestString(name).get(), nullptr, &data).failed())
        return "<missing>";
    return std::string(static_cast<const char*>(data->bytes()), data->length());
}

class ZRegistryKeyTest : public ::testing::Test {
protected:
    ZRegistryTestRoots m_roots;
};

TEST_F(ZRegistryKeyTest, KeysAndValuesAreCreatedReadAndRemoved) {
    ZRef<ZRegistryKey> key;
    EXPECT_EQ(ZRegistryKey::openKey(ZRegistryHive::localMachine, ZTestString("Software\\Telvane").get(), key),
              kZErrFileNotFound);
    ASSERT_EQ(ZRegistryKey::createKey(ZRegistryHive::localMachine, ZTestString("Software\\Telvane").get(), key), kZOK);
    EXPECT_TRUE(key->isWritable());
    EXPECT_EQ(key->setValue(ZTestString("Port").get(), kZRegistryTypeDWord, "\x39\x05\0\0", 4), kZOK);
    EXPECT_EQ(key->setValue(nullptr, kZRegistryTypeString, "d\0", 2), kZOK);  // the unnamed value

    ZRef<ZRegistryKey> reader;
    ASSERT_EQ(ZRegistryKey::openKey(ZRegistryHive::localMachine, ZTestString("Software\\Telvane").get(), reader), kZOK);
    EXPECT_FALSE(reader->isWritable());
    ZRegistryValueType type = 99;
    ZRef<ZData> data;
    ASSERT_EQ(reader->queryValue(ZTestString("Port").get(), &type, &data), kZOK);
    EXPECT_EQ(type, kZRegistryTypeDWord);
    EXPECT_EQ(std::string(static_cast<const char*>(data->bytes()), data->length()), std::string("\x39\x05\0\0", 4));
    EXPECT_EQ(valueText(reader.get(), ""), std::string("d\0", 2));
    EXPECT_EQ(reader->queryValue(ZTestString("Missing").get(), nullptr, nullptr), kZErrFileNotFound);

    // A key opened for reading changes nothing.
    EXPECT_EQ(reader->setValue(ZTestString("Port").get(), kZRegistryTypeDWord, "\0\0\0\0", 4), kZErrFileAccessDenied);
    EXPECT_EQ(reader->deleteValue(ZTestString("Port").get()), kZErrFileAccessDenied);
    EXPECT_EQ(reader->deleteSubkey(ZTestString("x").get()), kZErrFileAccessDenied);

    // Replacing keeps one value; deleting removes it.
    EXPECT_EQ(key->setValue(ZTestString("Port").get(), kZRegistryTypeBinary, "ab", 2), kZOK);
    ZRef<ZArray> values;
    ASSERT_EQ(reader->valueNames(values), kZOK);
    EXPECT_EQ(names(values.get()), (std::vector<std::string>{"Port", ""}));
    EXPECT_EQ(key->deleteValue(ZTestString("Port").get()), kZOK);
    EXPECT_EQ(key->deleteValue(ZTestString("Port").get()), kZErrFileNotFound);

    // Hives are separate.
    EXPECT_EQ(ZRegistryKey::openKey(ZRegistryHive::currentUser, ZTestString("Software").get(), key), kZErrFileNotFound);
    EXPECT_EQ(ZRegistryKey::openKey(ZRegistryHive::users, ZTestString("Software").get(), key), kZErrFileNotFound);
}

TEST_F(ZRegistryKeyTest, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
    ZRef<ZRegistryKey> key;
    ASSERT_EQ(ZRegistryKey::createKey(ZRegistryHive::currentUser, ZTestString("Software\\MyApp").get(), key), kZOK);
    ASSERT_EQ(key->setValue(ZTestString("LastUser").get(), kZRegistryTypeString, "a\0", 2), kZOK);
    ZRef<ZRegistryKey> again;
    ASSERT_EQ(ZRegistryKey::createKey(ZRegistryHive::currentUser, ZTestString("SOFTWARE\\myapp").get(), again), kZOK);
    ASSERT_EQ(again->setValue(ZTestString("LASTUSER").get(), kZRegistryTypeString, "b\0", 2), kZOK);
    EXPECT_EQ(valueText(key.get(), "lastuser"), std::string("b\0", 2));

    ZRef<ZRegistryKey> root;
    ASSERT_EQ(ZRegistryKey::openKey(ZRegistryHive::currentUser, nullptr, root), kZOK);
    ZRef<ZArray> list;
    ASSERT_EQ(root->subkeyNames(list), kZOK);
    EXPECT_EQ(names(list.get()), std::vector<std::string>{"Software"});
    ASSERT_EQ(key->valueNames(list), kZOK);
    EXPECT_EQ(names(list.get()), std::vector<std::string>{"LastUser"});
    // Non-ASCII letters fold too.
    ASSERT_EQ(ZRegistryKey::createKey(ZRegistryHive::currentUser, ZTestString("\xc3\xa9t\xc3\xa9").get(), key), kZOK);
    EXPECT_EQ(ZRegistryKey::openKey(ZRegistryHive::currentUser, ZTestString("\xc3\x89T\xc3\x89").get(), key), kZOK);
}

TEST_F(ZRegistryKeyTest, SubkeysListInNameOrderAndValuesInTheOrderSet) {
    ZRef<ZRegistryKey> key;
    ASSERT_EQ(ZRegistryKey::createKey(ZRegistryHive::localMachine, ZTestString("K").get(), key), kZOK);
    for (const char* name : {"gamma", "Alpha", "beta"}) {
        ZRef<ZRegistryKey> sub;
        ASSERT_EQ(
            ZRegistryKey::createKey(ZRegistryHive::localMachine, ZTestString(std::string("K\\") + name).get(), sub),
            kZOK);
        ASSERT_EQ(key->setValue(ZTestString(name).get(), kZRegistryTypeNone, nullptr, 0), kZOK);
    }
    ZRef<ZArray> list;
    ASSERT_EQ(key->subkeyNames(list), kZOK);
    EXPECT_EQ(names(list.get()), (std::vector<std::string>{"Alpha", "beta", "gamma"}));
    ASSERT_EQ(key->valueNames(list), kZOK);
    EXPECT_EQ(names(list.get()), (std::vector<std::string>{"gamma", "Alpha", "beta"}));
}

TEST_F(ZRegistryKeyTest, KeysWithSubkeysAreNotDeleted) {
    ZRef<ZRegistryKey> key;
    ASSERT_EQ(ZRegistryKey::createKey(ZRegistryHive::localMachine, ZTestString("A\\B\\C").get(), key), kZOK);
    ZRef<ZRegistryKey> a;
    ASSERT_EQ(ZRegistryKey::createKey(ZRegistryHive::localMachine, ZTestString("A").get(), a), kZOK);
    EXPECT_EQ(a->deleteSubkey(ZTestString("B").get()), kZErrFileAccessDenied);
    EXPECT_EQ(a->deleteSubkey(ZTestString("b\\c").get()), kZOK);
    EXPECT_EQ(a->deleteSubkey(ZTestString("B\\C").get()), kZErrFileNotFound);
    EXPECT_EQ(a->deleteSubkey(ZTestString("B").get()), kZOK);
    EXPECT_EQ(a->deleteSubkey(nullptr), kZErrInvalidArguments);
    // A key that was deleted under an open key object: its operations fail.
    EXPECT_EQ(key->setValue(ZTestString("v").get(), kZRegistryTypeNone, nullptr, 0), kZErrFileNotFound);
    ZRef<ZArray> list;
    EXPECT_EQ(key->subkeyNames(list), kZErrFileNotFound);
}

TEST_F(ZRegistryKeyTest, NamesThatCouldLeaveTheRegistryAreRefused) {
    const std::string longName(256, 'x');
    const ZChar withZero[] = {'a', 0, 'b'};
    std::vector<ZRef<ZString>> paths = {
        ZTestString(".."), ZTestString("Software\\..\\..\\etc"), ZTestString("."), ZTestString("a/b"),
        ZTestString("../../../tmp/escape"), ZTestString("\\Software"), ZTestString("Software\\"),
        ZTestString("a\\\\b"), ZTestString(longName),
        ZString::stringWithCharacters(withZero, 3),
    };
    std::string deep;
    for (size_t i = 0; i < 513; ++i)
        deep += i ? "\\k" : "k";
    paths.push_back(ZTestString(deep));
    for (const auto& path : paths) {
        SCOPED_TRACE(path->UTF8String());
        ZRef<ZRegistryKey> key;
        EXPECT_EQ(ZRegistryKey::createKey(ZRegistryHive::localMachine, path.get(), key), kZErrInvalidArguments);
        EXPECT_EQ(ZRegistryKey::openKey(ZRegistryHive::localMachine, path.get(), key), kZErrInvalidArguments);
        EXPECT_FALSE(key);
    }
    // Nothing was made anywhere, not even the registry's folder.
    EXPECT_EQ(filesIn(m_roots.directory().path()), std::set<std::string>{});
    // 255 units and 512 levels are allowed.
    ZRef<ZRegistryKey> key;
    EXPECT_EQ(ZRegistryKey::createKey(ZRegistryHive::localMachine, ZTestString(std::string(255, 'x')).get(), key),
              kZOK);
    deep.resize(deep.size() - 2);
    EXPECT_EQ(ZRegistryKey::createKey(ZRegistryHive::localMachine, ZTestString(deep).get(), key), kZOK);
    EXPECT_EQ(ZRegistryKey::openKey(ZRegistryHive::localMachine, ZTestString(deep).get(), key), kZOK);
}

TEST_F(ZRegistryKeyTest, HivesAreFilesOnlyTheirOwnerReads) {
    ZRef<ZRegistryKey> key;
    ASSERT_EQ(ZRegistryKey::createKey(ZRegistryHive::localMachine, ZTestString("Software").get(), key), kZOK);
    ASSERT_EQ(key->setValue(ZTestString("Secret").get(), kZRegistryTypeBinary, "s", 1), kZOK);
    ASSERT_EQ(ZRegistryKey::createKey(ZRegistryHive::currentUser, ZTestString("Software").get(), key), kZOK);
    ASSERT_EQ(ZRegistryKey::createKey(ZRegistryHive::classesRoot, ZTestString("x").get(), key), kZOK);
    EXPECT_EQ(modeOf(m_roots.machine()), 0700u);
    EXPECT_EQ(modeOf(m_roots.user()), 0700u);
    EXPECT_EQ(modeOf(m_roots.machine() + "/HKEY_LOCAL_MACHINE"), 0600u);
    EXPECT_EQ(modeOf(m_roots.machine() + "/HKEY_LOCAL_MACHINE.lock"), 0600u);
    EXPECT_EQ(filesIn(m_roots.machine()),
              (std::set<std::string>{"HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE.lock", "HKEY_CLASSES_ROOT",
                                     "HKEY_CLASSES_ROOT.lock"}));
    EXPECT_EQ(filesIn(m_roots.user()), (std::set<std::string>{"HKEY_CURRENT_USER", "HKEY_CURRENT_USER.lock"}));

    // A folder that others could read is closed to them on the next change.
    ASSERT_EQ(chmod(m_roots.machine().c_str(), 0755), 0);
    ASSERT_EQ(key->setValue(ZTestString("v").get(), kZRegistryTypeNone, nullptr, 0), kZOK);
    ZRef<ZRegistryKey> machineKey;
    ASSERT_EQ(ZRegistryKey::createKey(ZRegistryHive::localMachine, ZTestString("Software").get(), machineKey), kZOK);
    EXPECT_EQ(modeOf(m_roots.machine()), 0700u);

    // Another user can neither read nor change the machine's hive.
    ASSERT_EQ(chmod(m_roots.directory().path().c_str(), 0755), 0);
    ASSERT_EQ(chmod((m_roots.directory() / "machine").c_str(), 0755), 0);
    int code = ZRunInChild([] {
        if (!ZDropPrivileges())
            return 10;
        ZRef<ZRegistryKey> key;
        if (ZRegistryKey::openKey(ZRegistryHive::localMachine, ZTestString("Software").get(), key) !=
            kZErrFileAccessDenied)
            return 1;
        if (ZRegistryKey::createKey(ZRegistryHive::localMachine, ZTestString("Software").get(), key) !=
            kZErrFileAccessDenied)
            return 2;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ZRegistryKeyTest, AHiveFileThatIsNoHiveIsNeverOverwritten) {
    ASSERT_EQ(mkdir((m_roots.directory() / "machine").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(m_roots.machine().c_str(), 0700), 0);
    const std::string hive = m_roots.machine() + "/HKEY_LOCAL_MACHINE";
    ASSERT_TRUE(ZWriteFile(hive, "not a hive"));
    ZRef<ZRegistryKey> key;
    EXPECT_EQ(ZRegistryKey::openKey(ZRegistryHive::localMachine, nullptr, key), kZErrFileIO);
    EXPECT_EQ(ZRegistryKey::createKey(ZRegistryHive::localMachine, ZTestString("Software").get(), key), kZErrFileIO);
    EXPECT_EQ(ZReadFile(hive), "not a hive");
    // A link in the hive's place is not followed.
    ASSERT_EQ(unlink(hive.c_str()), 0);
    ASSERT_TRUE(ZWriteFile(m_roots.directory() / "elsewhere", "x"));
    ASSERT_EQ(symlink((m_roots.directory() / "elsewhere").c_str(), hive.c_str()), 0);
    EXPECT_TRUE(ZRegistryKey::openKey(ZRegistryHive::localMachine, nullptr, key).failed());
}

TEST_F(ZRegistryKeyTest, TheUserFolderFollowsTheConfigurationFolder) {
    ZRegistrySetUserRoot(nullptr);
    ZRegistrySetMachineRoot(nullptr);
    EXPECT_STREQ(ZRegistryMachineRoot()->UTF8String(), "/var/lib/telvane/registry");
    const char* savedConfig = getenv("XDG_CONFIG_HOME");
    const char* savedHome = getenv("HOME");
    const std::string config = savedConfig ? savedConfig : "";
    const std::string home = savedHome ? savedHome : "";
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_STREQ(ZRegistryUserRoot()->UTF8String(), "/cfg/telvane/registry");
    setenv("XDG_CONFIG_HOME", "relative", 1);  // invalid: ignored
    setenv("HOME", "/home/someone", 1);
    EXPECT_STREQ(ZRegistryUserRoot()->UTF8String(), "/home/someone/.config/telvane/registry");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_STREQ(ZRegistryUserRoot()->UTF8String(), "/home/someone/.config/telvane/registry");
    if (savedConfig)
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    if (savedHome)
        setenv("HOME", home.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST_F(ZRegistryKeyTest, ProcessesAndThreadsChangingOneHiveLoseNothing) {
    ZRef<ZRegistryKey> key;
    ASSERT_EQ(ZRegistryKey::createKey(ZRegistryHive::localMachine, ZTestString("Shared").get(), key), kZOK);
    constexpr int kWriters = 4;
    constexpr int kValuesEach = 10;
    auto writeValues = [](const std::string& prefix) {
        ZRef<ZRegistryKey> own;
        if (ZRegistryKey::createKey(ZRegistryHive::localMachine, ZTestString("Shared").get(), own).failed())
            return 1;
        for (int i = 0; i < kValuesEach; ++i) {
            std::string name = prefix + std::to_string(i);
            if (own->setValue(ZTestString(name).get(), kZRegistryTypeBinary, name.data(), name.size()).failed())
                return 2;
        }
        return 0;
    };
    std::vector<pid_t> children;
    for (int p = 0; p < kWriters; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            _exit(writeValues("p" + std::to_string(p) + "-"));
        children.push_back(pid);
    }
    std::vector<std::thread> threads;
    int threadResults[2] = {-1, -1};
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] { threadResults[t] = writeValues("t" + std::to_string(t) + "-"); });
    for (auto& thread : threads)
        thread.join();
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(threadResults[0], 0);
    EXPECT_EQ(threadResults[1], 0);
    ZRef<ZArray> values;
    ASSERT_EQ(key->valueNames(values), kZOK);
    EXPECT_EQ(values->count(), static_cast<uint64_t>((kWriters + 2) * kValuesEach));
    EXPECT_EQ(valueText(key.get(), "p3-9"), "p3-9");
}

TEST_F(ZRegistryKeyTest, AWriterKilledMidwayLeavesAWholeHive) {
    ZRef<ZRegistryKey> key;
    ASSERT_EQ(ZRegistryKey::createKey(ZRegistryHive::localMachine, ZTestString("Crash").get(), key), kZOK);
    // Large values make every write take a while, so the kill lands inside
    // one.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ZRef<ZRegistryKey> own;
        EXPECT_TRUE(ZRegistryKey::createKey(ZRegistryHive::localMachine, ZTestString("Crash").get(), own).ok());
        std::string payload(1 << 20, 'c');
        for (int i = 0;; ++i) {
            payload[0] = static_cast<char>('a' + i % 26);
            EXPECT_TRUE(own->setValue(ZTestString("v" + std::to_string(i % 8)).get(), kZRegistryTypeBinary, payload.data(),
                                      payload.size()).ok());
        }
    }
    usleep(300 * 1000);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Whatever the writer got to, the hive reads whole.
    ZRef<ZArray> values;
    ASSERT_EQ(key->valueNames(values), kZOK);
    for (const std::string& name : names(values.get())) {
        ZRef<ZData> data;
        ASSERT_EQ(key->queryValue(ZTestString(name).get(), nullptr, &data), kZOK);
        EXPECT_EQ(data->length(), 1u << 20);
    }
    // The next change clears what the dead writer left behind.
    ASSERT_EQ(key->setValue(ZTestString("after").get(), kZRegistryTypeNone, nullptr, 0), kZOK);
    EXPECT_EQ(filesIn(m_roots.machine()), (std::set<std::string>{"HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE.lock"}));
}

}  // namespace

// Root copies values every user may read into a public copy beside the closed
// machine folder; another user reads them there, and only them, and only from
// a copy that no one but root could have made or changed.
TEST_F(ZRegistryKeyTest, UsersReadPublicValuesFromRootsPublicCopyOnly) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root writes the public copy";
    ZRef<ZRegistryKey> key;
    ASSERT_EQ(ZRegistryKey::createKey(ZRegistryHive::localMachine, ZTestString("Software\\Maker").get(), key), kZOK);
    ASSERT_EQ(key->setValue(ZTestString("Secret").get(), kZRegistryTypeBinary, "s", 1), kZOK);
    ASSERT_EQ(key->setPublicValue(ZTestString("Shared").get(), kZRegistryTypeBinary, "p1", 2), kZOK);
    ASSERT_EQ(key->setPublicValue(ZTestString("Shared").get(), kZRegistryTypeBinary, "p2", 2), kZOK);
    // Root itself still reads the hive, the public value included.
    EXPECT_EQ(valueText(key.get(), "Shared"), "p2");
    EXPECT_EQ(valueText(key.get(), "Secret"), "s");

    const std::string publicFolder = m_roots.machine() + ".public";
    const std::string publicFile = publicFolder + "/HKEY_LOCAL_MACHINE";
    EXPECT_EQ(modeOf(publicFolder), 0755u);
    EXPECT_EQ(modeOf(publicFile), 0644u);
    EXPECT_EQ(modeOf(m_roots.machine() + "/HKEY_LOCAL_MACHINE"), 0600u);
    ASSERT_EQ(chmod(m_roots.directory().path().c_str(), 0755), 0);
    ASSERT_EQ(chmod((m_roots.directory() / "machine").c_str(), 0755), 0);

    // What another user reads: the public value, or "<refused>" when the
    // machine key cannot be opened at all.
    auto readAsAnotherUser = [] {
        std::string seen;
        const int code = ZRunInChild([] {
            if (!ZDropPrivileges())
                return 10;
            ZRef<ZRegistryKey> key;
            if (ZRegistryKey::openKey(ZRegistryHive::localMachine, ZTestString("Software\\Maker").get(), key)
                    .failed())
                return 3;
            if (key->queryValue(ZTestString("Secret").get(), nullptr, nullptr) != kZErrFileNotFound)
                return 4;
            // The copy is for reading: the machine hive stays closed.
            ZRef<ZRegistryKey> writable;
            if (ZRegistryKey::createKey(ZRegistryHive::localMachine, ZTestString("Software").get(), writable) !=
                kZErrFileAccessDenied)
                return 5;
            return valueText(key.get(), "Shared") == "p2" ? 0 : 6;
        });
        return code;
    };
    EXPECT_EQ(readAsAnotherUser(), 0);

    // Setting the same value again writes neither file.
    auto inodeOf = [](const std::string& path) {
        struct stat info;
        return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
    };
    const auto hiveInode = inodeOf(m_roots.machine() + "/HKEY_LOCAL_MACHINE");
    const auto copyInode = inodeOf(publicFile);
    ASSERT_EQ(key->setPublicValue(ZTestString("Shared").get(), kZRegistryTypeBinary, "p2", 2), kZOK);
    EXPECT_EQ(inodeOf(m_roots.machine() + "/HKEY_LOCAL_MACHINE"), hiveInode);
    EXPECT_EQ(inodeOf(publicFile), copyInode);

    // Copies no one may trust are ignored, the machine key then refused;
    // root setting the value again replaces them with a sound copy.
    const std::string moved = m_roots.directory() / "moved";
    struct Case {
        const char* what;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"a file writable by others", [&] { chmod(publicFile.c_str(), 0666); }},
        {"a file of another user", [&] { (void)!chown(publicFile.c_str(), 65534, 65534); }},
        {"a folder writable by others", [&] { chmod(publicFolder.c_str(), 0777); }},
        {"a link in the file's place",
         [&] {
             rename(publicFile.c_str(), moved.c_str());
             (void)!symlink(moved.c_str(), publicFile.c_str());
         }},
        {"a file that is no hive", [&] { ZWriteFile(publicFile, "garbage"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.spoil();
        EXPECT_NE(readAsAnotherUser(), 0);
        ASSERT_EQ(key->setPublicValue(ZTestString("Shared").get(), kZRegistryTypeBinary, "p2", 2), kZOK);
        EXPECT_EQ(readAsAnotherUser(), 0);
        EXPECT_EQ(modeOf(publicFolder), 0755u);
        EXPECT_EQ(modeOf(publicFile), 0644u);
    }
}

// Deleting a public value withdraws it from the copy as well, leaving the
// copy's other values.
TEST_F(ZRegistryKeyTest, DeletingAPublicValueWithdrawsItFromTheCopy) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root writes the public copy";
    ZRef<ZRegistryKey> key;
    ASSERT_EQ(ZRegistryKey::createKey(ZRegistryHive::localMachine, ZTestString("Software\\Maker").get(), key), kZOK);
    ASSERT_EQ(key->setPublicValue(ZTestString("Port").get(), kZRegistryTypeBinary, "1", 1), kZOK);
    ASSERT_EQ(key->setPublicValue(ZTestString("Other").get(), kZRegistryTypeBinary, "2", 1), kZOK);
    ASSERT_EQ(key->deletePublicValue(ZTestString("Port").get()), kZOK);
    EXPECT_EQ(valueText(key.get(), "Port"), "<missing>");
    ZRegistryKeyRecord copy;
    ASSERT_EQ(ZRegistryHiveFile::readPublicCopy(copy), kZOK);
    ZRegistryKeyRecord* copied = copy.findSubkey(u"Software");
    copied = copied ? copied->findSubkey(u"Maker") : nullptr;
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->findValue(u"Port"), nullptr);
    EXPECT_NE(copied->findValue(u"Other"), nullptr);
    EXPECT_EQ(key->deletePublicValue(ZTestString("Port").get()), kZErrFileNotFound);
}

// Replacing a key's contents keeps the place of values it held, appends new
// ones in order, drops the rest and every subkey, and replaces the hive file
// once; a refused name writes nothing.
TEST_F(ZRegistryKeyTest, ReplacingContentsIsOneChangeOfTheHive) {
    ZRef<ZRegistryKey> key;
    ASSERT_EQ(ZRegistryKey::createKey(ZRegistryHive::localMachine, ZTestString("K\\Sub\\Deeper").get(), key), kZOK);
    ASSERT_EQ(ZRegistryKey::createKey(ZRegistryHive::localMachine, ZTestString("K").get(), key), kZOK);
    for (const char* name : {"old", "Kept", "gone"})
        ASSERT_EQ(key->setValue(ZTestString(name).get(), kZRegistryTypeBinary, name, 1), kZOK);
    auto record = [](const char16_t* name, const char* bytes) {
        ZRegistryValueRecord value;
        value.name = name;
        value.type = kZRegistryTypeBinary;
        value.data.assign(bytes, bytes + std::char_traits<char>::length(bytes));
        return value;
    };
    const std::string hiveFile = m_roots.machine() + "/HKEY_LOCAL_MACHINE";
    struct stat before;
    ASSERT_EQ(stat(hiveFile.c_str(), &before), 0);
    ASSERT_EQ(key->replaceContents({record(u"new", "n"), record(u"KEPT", "k2"), record(u"Old", "o2")}), kZOK);
    ZRef<ZArray> list;
    ASSERT_EQ(key->valueNames(list), kZOK);
    EXPECT_EQ(names(list.get()), (std::vector<std::string>{"old", "Kept", "new"}));
    EXPECT_EQ(valueText(key.get(), "kept"), "k2");
    EXPECT_EQ(valueText(key.get(), "old"), "o2");
    ASSERT_EQ(key->subkeyNames(list), kZOK);
    EXPECT_TRUE(names(list.get()).empty());
    struct stat after;
    ASSERT_EQ(stat(hiveFile.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);

    ZRegistryValueRecord tooLong = record(u"x", "x");
    tooLong.name.assign(kZRegistryMaximumValueNameLength + 1, u'x');
    EXPECT_EQ(key->replaceContents({record(u"late", "l"), tooLong}), kZErrInvalidArguments);
    ASSERT_EQ(stat(hiveFile.c_str(), &before), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(valueText(key.get(), "late"), "<missing>");
}
