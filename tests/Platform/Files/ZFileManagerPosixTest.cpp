#include "Platform/Files/ZFileManagerPosix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Errors/ZError.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"
#include "ArborFoundation/Files/ZDirectoryEnumerator.h"
#include "ArborFoundation/Files/ZScopedDescriptor.h"
#include "Support/ZTestStrings.h"

namespace {

std::vector<std::string> sortedNames(const ZArray* array) {
    std::vector<std::string> names;
    for (uint64_t i = 0; array && i < array->count(); ++i)
        names.push_back(ZTestText(ZConformsTo<ZString>(array->objectAtIndexUnretained(i))));
    std::sort(names.begin(), names.end());
    return names;
}

class ZFileManagerPosixTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tree.isValid());
        m_manager = ZFileManager::defaultManager();
        ASSERT_NE(m_manager, nullptr);
    }
    // A path inside the tree as a string.
    ZRef<ZString> P(const std::string& name) const { return ZTestString(m_tree / name); }
    std::string N(const std::string& name) const { return m_tree / name; }
    void mkdirs(const std::string& name) const { std::filesystem::create_directories(N(name)); }

    ZTemporaryDirectory m_tree;
    ZRef<ZFileManager> m_manager;
};

TEST_F(ZFileManagerPosixTest, IsTheRegisteredSharedManager) {
    EXPECT_EQ(ZClassFactory::shared()->implementationCount(true, ZFileManager::kClassName), 1);
    EXPECT_STREQ(m_manager->className(), "ZFileManagerPosix");
    EXPECT_EQ(ZFileManager::defaultManager().get(), m_manager.get());
    EXPECT_NE(ZConformsTo<ZFileManagerPosix>(m_manager.get()), nullptr);
    MFileManagerDriveInfo* drives = ZConformsTo<MFileManagerDriveInfo>(m_manager.get());
    ASSERT_NE(drives, nullptr);
    EXPECT_EQ(drives->object(), m_manager.get());
}

TEST_F(ZFileManagerPosixTest, CreatesDirectories) {
    mkdirs("a");
    ASSERT_TRUE(ZWriteFile(N("file"), "x"));
    struct Case {
        const char* what;
        std::string path;
        bool intermediates;
        int32_t result;
        bool isMade;
    } cases[] = {
        {"new", "new", false, kZOK, true},
        {"existing", "a", false, kZErrFileExists, true},
        {"missing parent", "missing/x", false, kZErrFileNotFound, false},
        {"existing with intermediates", "a", true, kZOK, true},
        {"two missing levels", "a/b/c", true, kZOK, true},
        {"doubled and trailing separators", "a//d///e/", true, kZOK, true},
        {"through ..", "a/../f/g", true, kZOK, true},
        {"a file in the way", "file/x", true, kZErrFail, false},  // ENOTDIR
        {"a file at the path", "file", true, kZErrFileExists, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m_manager->createDirectoryAtPath(P(c.path).get(), c.intermediates), c.result) << c.what;
        struct stat info;
        bool isDirectory = stat(N(c.path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        EXPECT_EQ(isDirectory, c.isMade) << c.what;
    }
    EXPECT_TRUE(ZPathExists(N("a/d/e")));
    EXPECT_TRUE(ZPathExists(N("f/g")));
    // A relative path: the walk ends at its first component.
    ASSERT_EQ(chdir(m_tree.path().c_str()), 0);
    EXPECT_EQ(m_manager->createDirectoryAtPath(ZTestString("r1/r2").get(), true), kZOK);
    EXPECT_TRUE(ZPathExists(N("r1/r2")));
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(m_manager->createDirectoryAtPath(ZTestString("").get(), true), kZErrFail);
}

TEST_F(ZFileManagerPosixTest, ExistenceAndLinks) {
    mkdirs("dir");
    ASSERT_TRUE(ZWriteFile(N("file"), "x"));
    ASSERT_EQ(symlink(N("dir").c_str(), N("dirlink").c_str()), 0);
    ASSERT_EQ(symlink(N("file").c_str(), N("filelink").c_str()), 0);
    ASSERT_EQ(symlink(N("nowhere").c_str(), N("dangling").c_str()), 0);
    struct Case {
        std::string name;
        bool exists, isDirectory, isLink;
    } cases[] = {
        {"file", true, false, false},     {"dir", true, true, false},       {"dirlink", true, true, true},
        {"filelink", true, false, true},  {"dangling", true, false, true},  {"missing", false, false, false},
        {"missing/x", false, false, false}, {"dir/../file", true, false, false},
    };
    for (const Case& c : cases) {
        bool isDirectory = false;
        EXPECT_EQ(m_manager->fileExistsAtPath(P(c.name).get(), &isDirectory), c.exists) << c.name;
        EXPECT_EQ(isDirectory, c.isDirectory) << c.name;
        EXPECT_EQ(m_manager->isSymbolicLinkAtPath(P(c.name).get()), c.isLink) << c.name;
    }
    EXPECT_TRUE(m_manager->fileExistsAtPathWithOption(P("file").get(), false, nullptr));
    const char16_t withZero[] = {u'/', 0, u'x'};
    EXPECT_FALSE(m_manager->fileExistsAtPath(ZString::stringWithCharacters(withZero, 3).get(), nullptr));
    EXPECT_FALSE(m_manager->fileExistsAtPath(nullptr, nullptr));
}

TEST_F(ZFileManagerPosixTest, SocketsDevicesAndFIFOsKeepTheirTypesInAttributesAndListings) {
    mkdirs("special");
    ASSERT_EQ(mkfifo(N("special/fifo").c_str(), 0600), 0);
    ZScopedDescriptor socketFD(socket(AF_UNIX, SOCK_STREAM, 0));
    ASSERT_GE(socketFD.get(), 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string socketPath = N("special/socket");
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(bind(socketFD.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::map<std::string, ZRef<ZString>> expected = {
        {"fifo", kZFileManagerFileTypeFIFO()},
        {"socket", kZFileManagerFileTypeSocket()},
    };
    // Device nodes need the right to make them; /dev/null stands in for a
    // character device when that right is missing.
    if (mknod(N("special/char").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0)
        expected["char"] = kZFileManagerFileTypeCharacterSpecial();
    if (mknod(N("special/block").c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0)
        expected["block"] = kZFileManagerFileTypeBlockSpecial();
    ZRef<ZDictionary> null = m_manager->attributesOfItemAtPath(ZTestString("/dev/null").get(), nullptr);
    ASSERT_NE(null, nullptr);
    EXPECT_EQ(ZTestText(null->stringForKey(kZFileManagerFileType().get()).get()),
              "kZFileManagerFileTypeCharacterSpecial");

    for (const auto& [name, type] : expected) {
        ZRef<ZDictionary> attributes = m_manager->attributesOfItemAtPath(P("special/" + name).get(), nullptr);
        ASSERT_NE(attributes, nullptr) << name;
        EXPECT_EQ(ZTestText(attributes->stringForKey(kZFileManagerFileType().get()).get()), ZTestText(type.get()))
            << name;
    }
    ZRef<ZDirectoryEnumerator> enumerator;
    ASSERT_EQ(m_manager->openEnumeratorAtPath(P("special").get(), enumerator), kZOK);
    size_t listed = 0;
    while (ZRef<ZObject> name = enumerator->nextObject()) {
        const std::string text = ZTestText(ZConformsTo<ZString>(name.get()));
        ASSERT_TRUE(expected.count(text)) << text;
        EXPECT_EQ(ZTestText(enumerator->fileType().get()), ZTestText(expected[text].get())) << text;
        ++listed;
    }
    EXPECT_EQ(listed, expected.size());
}

TEST_F(ZFileManagerPosixTest, AttributesDescribeTheItemItself) {
    ASSERT_TRUE(ZWriteFile(N("file"), "12345"));
    ASSERT_TRUE(ZWriteFile(N(".hidden"), ""));
    mkdirs("dir");
    ASSERT_EQ(symlink("file", N("link").c_str()), 0);
    struct Case {
        std::string name;
        ZRef<ZString> type;
        uint64_t size;
        bool isHidden;
    } cases[] = {
        {"file", kZFileManagerFileTypeRegular(), 5, false},
        {".hidden", kZFileManagerFileTypeRegular(), 0, true},
        {"link", kZFileManagerFileTypeSymbolicLink(), 4, false},  // the link's own text
        {"dir", kZFileManagerFileTypeDirectory(), 0, false},
        {"dir/", kZFileManagerFileTypeDirectory(), 0, false},
        {"dir/..", kZFileManagerFileTypeDirectory(), 0, false},
    };
    for (const Case& c : cases) {
        ZRef<ZError> error;
        ZRef<ZDictionary> attributes = m_manager->attributesOfItemAtPath(P(c.name).get(), &error);
        ASSERT_NE(attributes, nullptr) << c.name;
        EXPECT_EQ(error, nullptr);
        EXPECT_TRUE(ZStringsEqual(attributes->stringForKey(kZFileManagerFileType().get()).get(), c.type.get()))
            << c.name;
        ZRef<ZNumber> size = attributes->numberForKey(kZFileManagerFileSize().get());
        ASSERT_NE(size, nullptr);
        if (c.type != kZFileManagerFileTypeDirectory()) {
            EXPECT_EQ(size->unsignedLongLongValue(), c.size) << c.name;
        }
        EXPECT_EQ(attributes->boolForKey(kZFileManagerHidden().get()), c.isHidden) << c.name;
        EXPECT_EQ(attributes->objectForKey(kZFileManagerHidden().get()) != nullptr, c.isHidden) << c.name;

        struct statx info;
        ASSERT_EQ(statx(AT_FDCWD, N(c.name).c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info), 0);
        ZRef<ZDate> modified = attributes->objectForKeyOfClass<ZDate>(kZFileManagerFileModificationDate().get());
        ASSERT_NE(modified, nullptr);
        EXPECT_NEAR(modified->timeIntervalSince1970(), info.stx_mtime.tv_sec + info.stx_mtime.tv_nsec / 1e9, 1e-6);
        ZRef<ZDate> created = attributes->objectForKeyOfClass<ZDate>(kZFileManagerFileCreationDate().get());
        // Present exactly when the file system keeps a birth time.
        EXPECT_EQ(created != nullptr, (info.stx_mask & STATX_BTIME) != 0) << c.name;
        if (created) {
            EXPECT_NEAR(created->timeIntervalSince1970(), info.stx_btime.tv_sec + info.stx_btime.tv_nsec / 1e9, 1e-6);
        }
    }
    for (const char* missing : {"missing", "missing/file"}) {
        ZRef<ZError> error;
        EXPECT_EQ(m_manager->attributesOfItemAtPath(P(missing).get(), &error), nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->code(), kZErrFileNotFound) << missing;
        EXPECT_EQ(m_manager->attributesOfItemAtPath(P(missing).get(), nullptr), nullptr);
    }
    ZRef<ZError> error;
    EXPECT_EQ(m_manager->attributesOfItemAtPath(P("file/x").get(), &error), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), kZErrFail);  // ENOTDIR
}

TEST_F(ZFileManagerPosixTest, SettingTheModificationDateAndOwner) {
    ASSERT_TRUE(ZWriteFile(N("file"), "x"));
    ZRef<ZDate> date = ZDate::dateWithTimeIntervalSince1970(1000000000.25);
    ZRef<ZMutableDictionary> attributes = ZMutableDictionary::dictionary();
    EXPECT_TRUE(attributes->setObjectForKey(date.get(), kZFileManagerFileModificationDate().get()).ok());
    // Linux cannot set a birth time; the key is ignored.
    EXPECT_TRUE(attributes->setObjectForKey(date.get(), kZFileManagerFileCreationDate().get()).ok());
    EXPECT_EQ(m_manager->setAttributes(attributes.get(), P("file").get()), kZOK);
    struct stat info;
    ASSERT_EQ(stat(N("file").c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(info.st_mtim.tv_nsec, 250000000);

    EXPECT_EQ(m_manager->setAttributes(attributes.get(), P("missing").get()), kZErrFileNotFound);
    // Nothing to apply, and values of the wrong type, change nothing.
    ZRef<ZMutableDictionary> other = ZMutableDictionary::dictionary();
    EXPECT_EQ(m_manager->setAttributes(other.get(), P("missing").get()), kZOK);
    EXPECT_TRUE(other->setObjectForKey(ZTestString("not a date").get(), kZFileManagerFileModificationDate().get()).ok());
    EXPECT_TRUE(other->setObjectForKey(date.get(), kZFileOwnerAccountName().get()).ok());
    EXPECT_EQ(m_manager->setAttributes(other.get(), P("file").get()), kZOK);

    ZRef<ZMutableDictionary> owner = ZMutableDictionary::dictionary();
    EXPECT_TRUE(owner->setObjectForKey(ZTestString("no-such-account-telvane").get(), kZFileOwnerAccountName().get()).ok());
    EXPECT_EQ(m_manager->setAttributes(owner.get(), P("file").get()), kZErrFail);
    if (geteuid() != 0)
        GTEST_SKIP() << "changing the owner needs root";
    struct passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    EXPECT_TRUE(owner->setObjectForKey(ZTestString("nobody").get(), kZFileOwnerAccountName().get()).ok());
    // Both a date and the owner: both are applied.
    EXPECT_TRUE(owner->setObjectForKey(ZDate::dateWithTimeIntervalSince1970(5).get(), kZFileManagerFileModificationDate().get()).ok());
    EXPECT_EQ(m_manager->setAttributes(owner.get(), P("file").get()), kZOK);
    ASSERT_EQ(stat(N("file").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody->pw_uid);
    EXPECT_EQ(info.st_mtim.tv_sec, 5);
}

TEST_F(ZFileManagerPosixTest, RemovesFilesAndTrees) {
    EXPECT_EQ(m_manager->removeItemAtPath(P("missing").get()), kZErrFileNotFound);
    EXPECT_EQ(m_manager->removeItemAtPath(P("missing/deeper").get()), kZErrFileNotFound);

    ASSERT_TRUE(ZWriteFile(N("file"), "x"));
    EXPECT_EQ(m_manager->removeItemAtPath(P("file").get()), kZOK);
    EXPECT_FALSE(ZPathExists(N("file")));

    mkdirs("tree/a/b/c");
    mkdirs("tree/empty");
    ASSERT_TRUE(ZWriteFile(N("tree/a/b/c/leaf"), "x"));
    ASSERT_TRUE(ZWriteFile(N("tree/a/top"), "x"));
    ASSERT_EQ(mkfifo(N("tree/a/fifo").c_str(), 0600), 0);
    EXPECT_EQ(m_manager->removeItemAtPath(P("tree").get()), kZOK);
    EXPECT_FALSE(ZPathExists(N("tree")));
}

// A link inside the tree, or the path itself being a link, is removed as a
// link: what it points to stays untouched.
TEST_F(ZFileManagerPosixTest, RemovalNeverFollowsLinks) {
    mkdirs("outside/sub");
    ASSERT_TRUE(ZWriteFile(N("outside/keep"), "keep"));
    ASSERT_TRUE(ZWriteFile(N("outside/sub/keep"), "keep"));
    mkdirs("tree/inner");
    ASSERT_EQ(symlink(N("outside").c_str(), N("tree/inner/dirlink").c_str()), 0);
    ASSERT_EQ(symlink(N("outside/keep").c_str(), N("tree/filelink").c_str()), 0);
    ASSERT_EQ(symlink("../outside", N("tree/relative").c_str()), 0);
    ASSERT_EQ(symlink(N("outside").c_str(), N("toplink").c_str()), 0);

    EXPECT_EQ(m_manager->removeItemAtPath(P("tree").get()), kZOK);
    EXPECT_FALSE(ZPathExists(N("tree")));
    EXPECT_EQ(m_manager->removeItemAtPath(P("toplink").get()), kZOK);
    EXPECT_FALSE(ZPathExists(N("toplink")));
    // A trailing separator still names the link, not the folder behind it.
    ASSERT_EQ(symlink(N("outside").c_str(), N("toplink").c_str()), 0);
    EXPECT_EQ(m_manager->removeItemAtPath(P("toplink//").get()), kZOK);
    EXPECT_FALSE(ZPathExists(N("toplink")));
    EXPECT_EQ(ZReadFile(N("outside/keep")), "keep");
    EXPECT_EQ(ZReadFile(N("outside/sub/keep")), "keep");
}

TEST_F(ZFileManagerPosixTest, RemovalStopsAtTheFirstFailure) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root may remove from a read-only folder";
    mkdirs("tree/locked");
    ASSERT_TRUE(ZWriteFile(N("tree/locked/file"), "x"));
    ASSERT_EQ(chmod(N("tree/locked").c_str(), 0500), 0);
    EXPECT_EQ(m_manager->removeItemAtPath(P("tree").get()), kZErrFileAccessDenied);
    EXPECT_TRUE(ZPathExists(N("tree/locked/file")));
}

TEST_F(ZFileManagerPosixTest, ListsDirectories) {
    mkdirs("dir/sub");
    ASSERT_TRUE(ZWriteFile(N("dir/file"), "x"));
    ASSERT_TRUE(ZWriteFile(N("dir/.hidden"), "x"));
    ASSERT_EQ(symlink("nowhere", N("dir/dangling").c_str()), 0);
    mkdirs("empty");
    ASSERT_EQ(symlink(N("dir").c_str(), N("dirlink").c_str()), 0);
    std::vector<std::string> expected = {".hidden", "dangling", "file", "sub"};

    ZRef<ZError> error;
    EXPECT_EQ(sortedNames(m_manager->contentsOfDirectoryAtPath(P("dir").get(), &error).get()), expected);
    EXPECT_EQ(sortedNames(m_manager->contentsOfDirectoryAtPath(P("dirlink").get(), &error).get()), expected);
    EXPECT_EQ(sortedNames(m_manager->contentsOfDirectoryAtPath(P("dir/sub/..").get(), &error).get()), expected);
    ZRef<ZArray> empty = m_manager->contentsOfDirectoryAtPath(P("empty").get(), &error);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->count(), 0u);
    EXPECT_EQ(error, nullptr);

    struct Case {
        std::string path;
        int32_t code;
    } failures[] = {{"missing", kZErrFileNotFound}, {"missing/sub/..", kZErrFileNotFound}, {"dir/file", kZErrFail}};
    for (const Case& c : failures) {
        ZRef<ZError> failure;
        EXPECT_EQ(m_manager->contentsOfDirectoryAtPath(P(c.path).get(), &failure), nullptr) << c.path;
        ASSERT_NE(failure, nullptr) << c.path;
        EXPECT_EQ(failure->code(), c.code) << c.path;
    }
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(N("dir").c_str(), 0), 0);
        ZRef<ZError> denied;
        EXPECT_EQ(m_manager->contentsOfDirectoryAtPath(P("dir").get(), &denied), nullptr);
        ASSERT_NE(denied, nullptr);
        EXPECT_EQ(denied->code(), kZErrFileAccessDenied);
    }
}

TEST_F(ZFileManagerPosixTest, CopiesFiles) {
    ASSERT_TRUE(ZWriteFile(N("source"), std::string(200000, 'q') + "end"));
    ASSERT_EQ(chmod(N("source").c_str(), 04751), 0);
    struct timespec times[2] = {{100, 0}, {123456789, 500}};
    ASSERT_EQ(utimensat(AT_FDCWD, N("source").c_str(), times, 0), 0);

    EXPECT_EQ(m_manager->copyItemAtPath(P("source").get(), P("copy").get()), kZOK);
    EXPECT_EQ(ZReadFile(N("copy")), ZReadFile(N("source")));
    struct stat info;
    ASSERT_EQ(stat(N("copy").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0751u);  // no set-user-id on the copy
    EXPECT_EQ(info.st_mtim.tv_sec, 123456789);
    EXPECT_EQ(info.st_mtim.tv_nsec, 500);

    // An existing destination is never replaced.
    ASSERT_TRUE(ZWriteFile(N("other"), "other"));
    EXPECT_EQ(m_manager->copyItemAtPath(P("source").get(), P("other").get()), kZErrFileExists);
    EXPECT_EQ(ZReadFile(N("other")), "other");
    // Nor a dangling link's target created.
    ASSERT_EQ(symlink(N("target").c_str(), N("dangling").c_str()), 0);
    EXPECT_EQ(m_manager->copyItemAtPath(P("source").get(), P("dangling").get()), kZErrFileExists);
    EXPECT_FALSE(ZPathExists(N("target")));

    // A link as the source copies the file it points to.
    ASSERT_EQ(symlink("other", N("link").c_str()), 0);
    EXPECT_EQ(m_manager->copyItemAtPath(P("link").get(), P("fromlink").get()), kZOK);
    EXPECT_FALSE(m_manager->isSymbolicLinkAtPath(P("fromlink").get()));
    EXPECT_EQ(ZReadFile(N("fromlink")), "other");

    mkdirs("dir");
    ASSERT_EQ(mkfifo(N("fifo").c_str(), 0600), 0);
    struct Case {
        std::string source, destination;
        int32_t result;
    } failures[] = {
        {"missing", "x1", kZErrFileNotFound},
        {"dir", "x2", kZErrFileAccessDenied},
        {"fifo", "x3", kZErrFail},
        {"source", "missing/x4", kZErrFileNotFound},
    };
    for (const Case& c : failures) {
        EXPECT_EQ(m_manager->copyItemAtPath(P(c.source).get(), P(c.destination).get()), c.result) << c.source;
        EXPECT_FALSE(ZPathExists(N(c.destination))) << c.source;
    }
}

TEST_F(ZFileManagerPosixTest, MovesWithoutReplacing) {
    ASSERT_TRUE(ZWriteFile(N("file"), "file"));
    EXPECT_EQ(m_manager->moveItemAtPath(P("file").get(), P("moved").get()), kZOK);
    EXPECT_FALSE(ZPathExists(N("file")));
    EXPECT_EQ(ZReadFile(N("moved")), "file");

    ASSERT_TRUE(ZWriteFile(N("other"), "other"));
    EXPECT_EQ(m_manager->moveItemAtPath(P("moved").get(), P("other").get()), kZErrFileExists);
    EXPECT_EQ(ZReadFile(N("moved")), "file");
    EXPECT_EQ(ZReadFile(N("other")), "other");

    mkdirs("dir/sub");
    EXPECT_EQ(m_manager->moveItemAtPath(P("dir").get(), P("dir2").get()), kZOK);
    EXPECT_TRUE(ZPathExists(N("dir2/sub")));
    EXPECT_EQ(m_manager->moveItemAtPath(P("missing").get(), P("x").get()), kZErrFileNotFound);
}

// /dev/shm is a tmpfs, so a move there from the test tree crosses file
// systems when the tree is not on a tmpfs itself.
TEST_F(ZFileManagerPosixTest, MovesAcrossFileSystemsByCopying) {
    struct stat treeInfo, shmInfo;
    if (stat("/dev/shm", &shmInfo) != 0 || stat(m_tree.path().c_str(), &treeInfo) != 0 ||
        shmInfo.st_dev == treeInfo.st_dev || access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system";
    ZTemporaryDirectory other("/dev/shm");
    ASSERT_TRUE(other.isValid());

    ASSERT_TRUE(ZWriteFile(N("file"), "contents"));
    EXPECT_EQ(m_manager->moveItemAtPath(P("file").get(), ZTestString(other / "file").get()), kZOK);
    EXPECT_FALSE(ZPathExists(N("file")));
    EXPECT_EQ(ZReadFile(other / "file"), "contents");

    ASSERT_EQ(symlink("somewhere", N("link").c_str()), 0);
    EXPECT_EQ(m_manager->moveItemAtPath(P("link").get(), ZTestString(other / "link").get()), kZOK);
    ZRef<ZString> destination;
    EXPECT_EQ(m_manager->destinationOfSymbolicLinkAtPath(ZTestString(other / "link").get(), destination), kZOK);
    EXPECT_EQ(ZTestText(destination.get()), "somewhere");

    // A directory is not copied across.
    mkdirs("dir");
    EXPECT_EQ(m_manager->moveItemAtPath(P("dir").get(), ZTestString(other / "dir").get()), kZErrFail);
    EXPECT_TRUE(ZPathExists(N("dir")));
    EXPECT_FALSE(ZPathExists(other / "dir"));
}

TEST_F(ZFileManagerPosixTest, SymbolicLinks) {
    ASSERT_TRUE(ZWriteFile(N("file"), "x"));
    mkdirs("dir");
    EXPECT_EQ(m_manager->createSymbolicLinkAtPath(P("link").get(), P("file").get()), kZOK);
    EXPECT_EQ(ZReadFile(N("link")), "x");
    ZRef<ZString> destination;
    EXPECT_EQ(m_manager->destinationOfSymbolicLinkAtPath(P("link").get(), destination), kZOK);
    EXPECT_EQ(ZTestText(destination.get()), N("file"));

    // A relative destination is looked for beside the link, not in the
    // working folder.
    EXPECT_EQ(m_manager->createSymbolicLinkAtPath(P("dir/up").get(), ZTestString("../file").get()), kZOK);
    EXPECT_EQ(ZReadFile(N("dir/up")), "x");
    EXPECT_EQ(m_manager->createSymbolicLinkAtPath(P("dir/bad").get(), ZTestString("file").get()), kZErrFail);
    EXPECT_FALSE(ZPathExists(N("dir/bad")));

    EXPECT_EQ(m_manager->createSymbolicLinkAtPath(P("link2").get(), P("missing").get()), kZErrFail);
    EXPECT_FALSE(ZPathExists(N("link2")));
    EXPECT_EQ(m_manager->createSymbolicLinkAtPath(P("link").get(), P("dir").get()), kZErrFileExists);
    EXPECT_EQ(m_manager->createSymbolicLinkAtPath(P("missing/link").get(), P("dir").get()), kZErrFileNotFound);

    for (const char* notALink : {"file", "missing"}) {
        ZDebugCapture capture;
        ZRef<ZString> none;
        EXPECT_EQ(m_manager->destinationOfSymbolicLinkAtPath(P(notALink).get(), none), kZErrFail);
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(capture.count("Not a Microsoft-reparse point - could not query data!\n"), 1u) << capture.text();
    }
}

TEST_F(ZFileManagerPosixTest, DrivesComeFromTheMountTable) {
    mkdirs("labels");
    ASSERT_EQ(symlink("/dev/null", N("labels/My\\x20Data").c_str()), 0);
    std::string table =
        "proc /proc proc rw,relatime 0 0\n"
        "/dev/vda / ext4 rw,relatime 0 0\n"
        "sysfs /sys sysfs rw 0 0\n"
        "tmpfs /tmp tmpfs rw,nosuid 0 0\n"
        "/dev/null /media/USB\\040Stick vfat ro,relatime 0 0\n"
        "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
        "overlay / overlay ro 0 0\n";
    ASSERT_TRUE(ZWriteFile(N("mounts"), table));
    ZRef<ZArray> drives = ZFileManagerPosix::drivesFromMountTable(N("mounts").c_str(), N("labels").c_str());
    ASSERT_NE(drives, nullptr);
    struct Expected {
        const char* path;
        const char* name;
        bool isWritable;
    } expected[] = {
        {"/", nullptr, false},  // the later mount over "/" is the one seen
        {"/tmp", nullptr, true},
        {"/media/USB Stick", "My Data", false},
    };
    ASSERT_EQ(drives->count(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        ZDictionary* drive = ZConformsTo<ZDictionary>(drives->objectAtIndexUnretained(i));
        ASSERT_NE(drive, nullptr);
        EXPECT_EQ(ZTestText(drive->stringForKey(kZDrivePath().get()).get()), expected[i].path);
        ZRef<ZString> name = drive->stringForKey(kZDriveName().get());
        EXPECT_EQ(name ? ZTestText(name.get()) : std::string("(none)"), expected[i].name ? expected[i].name : "(none)");
        EXPECT_TRUE(drive->boolForKey(kZDriveIsReadCapable().get()));
        EXPECT_EQ(drive->boolForKey(kZDriveIsWriteCapable().get()), expected[i].isWritable) << expected[i].path;
        EXPECT_EQ(drive->objectForKey(kZDriveIsWriteCapable().get()) != nullptr, expected[i].isWritable);
    }
    EXPECT_EQ(ZFileManagerPosix::drivesFromMountTable(N("missing").c_str(), nullptr), nullptr);

    // The live table has the root and none of the kernel's file systems.
    MFileManagerDriveInfo* info = ZConformsTo<MFileManagerDriveInfo>(m_manager.get());
    ASSERT_NE(info, nullptr);
    ZRef<ZArray> live = info->mountedDrives();
    ASSERT_NE(live, nullptr);
    std::vector<std::string> paths;
    for (uint64_t i = 0; i < live->count(); ++i)
        paths.push_back(ZTestText(
            ZConformsTo<ZDictionary>(live->objectAtIndexUnretained(i))->stringForKey(kZDrivePath().get()).get()));
    EXPECT_NE(std::find(paths.begin(), paths.end(), "/"), paths.end());
    EXPECT_EQ(std::find(paths.begin(), paths.end(), "/proc"), paths.end());
}

}  // namespace
