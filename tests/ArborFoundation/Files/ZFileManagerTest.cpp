#include "ArborFoundation/Files/ZFileManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Errors/ZError.h"
#include "ArborFoundation/Files/ZDirectoryEnumerator.h"
#include "ArborFoundation/Files/ZFileHandle.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

// A manager that overrides only what the base's own operations forward to.
class ProbeManager : public ZFileManager {
    Z_DECLARE_CLASS();

public:
    static ZRef<ProbeManager> make() { return ZRef<ProbeManager>(new ProbeManager); }
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ProbeManager*>(this);
        return ZFileManager::conformsTo(name);
    }
    bool fileExistsAtPathWithOption(const ZString*, bool option, bool* isDirectory) override {
        lastOption = option ? 1 : 0;
        if (isDirectory)
            *isDirectory = true;
        return true;
    }
    int lastOption = -1;
};
Z_DEFINE_CLASS_NAME(ProbeManager);

TEST(ZFileManagerTest, KeysAreStringsOfTheirOwnNames) {
    struct Case {
        ZRef<ZString> key;
        const char* text;
    } cases[] = {
        {kZFileManagerFileType(), "kZFileManagerFileType"},
        {kZFileManagerFileSize(), "kZFileManagerFileSize"},
        {kZFileManagerFileCreationDate(), "kZFileManagerFileCreationDate"},
        {kZFileManagerFileModificationDate(), "kZFileManagerFileModificationDate"},
        {kZFileManagerHidden(), "kZFileManagerHidden"},
        {kZFileOwnerAccountName(), "kZFileOwnerAccountName"},
        {kZFileManagerFileTypeSymbolicLink(), "kZFileManagerFileTypeSymbolicLink"},
        {kZFileManagerFileTypeDirectory(), "kZFileManagerFileTypeDirectory"},
        {kZFileManagerFileTypeRegular(), "kZFileManagerFileTypeRegular"},
        {kZFileManagerFileTypeSocket(), "kZFileManagerFileTypeSocket"},
        {kZFileManagerFileTypeCharacterSpecial(), "kZFileManagerFileTypeCharacterSpecial"},
        {kZFileManagerFileTypeBlockSpecial(), "kZFileManagerFileTypeBlockSpecial"},
        {kZFileManagerFileTypeFIFO(), "kZFileManagerFileTypeFIFO"},
        {kZFileManagerAttributeModificationDate(), "kZFileManagerAttributeModificationDate"},
        {kZFileManagerAccessDate(), "kZFileManagerAccessDate"},
        {kZFileManagerBackupDate(), "kZFileManagerBackupDate"},
        {kZFilePosixPermissions(), "kZFilePosixPermissions"},
        {kZDrivePath(), "kZDrivePath"},
        {kZDriveName(), "kZDriveName"},
        {kZDriveIsReadCapable(), "kZDriveIsReadCapable"},
        {kZDriveIsWriteCapable(), "kZDriveIsWriteCapable"},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.key, nullptr);
        EXPECT_STREQ(c.key->UTF8String(), c.text);
    }
}

TEST(ZFileManagerTest, TheBaseAnswersFailuresForWhatOnlyBackEndsProvide) {
    ZRef<ProbeManager> manager = ProbeManager::make();
    EXPECT_EQ(ZConformsTo<ZFileManager>(manager.get()), manager.get());
    EXPECT_EQ(ZConformsTo<MFileManagerDriveInfo>(manager.get()), nullptr);
    ZRef<ZString> path = ZTestString("/tmp");
    EXPECT_EQ(manager->createDirectoryAtPath(path.get(), true), kZErrFail);
    EXPECT_FALSE(manager->isSymbolicLinkAtPath(path.get()));
    ZRef<ZError> error;
    EXPECT_EQ(manager->attributesOfItemAtPath(path.get(), &error), nullptr);
    EXPECT_EQ(manager->setAttributes(nullptr, path.get()), kZErrFail);
    EXPECT_EQ(manager->removeItemAtPath(path.get()), kZErrFail);
    EXPECT_EQ(manager->contentsOfDirectoryAtPath(path.get(), &error), nullptr);
    ZRef<ZDirectoryEnumerator> enumerator;
    EXPECT_EQ(manager->openEnumeratorAtPath(path.get(), enumerator), kZErrFail);
    EXPECT_EQ(manager->enumeratorAtPath(path.get()), nullptr);
    EXPECT_EQ(manager->copyItemAtPath(path.get(), path.get()), kZErrFail);
    EXPECT_EQ(manager->moveItemAtPath(path.get(), path.get()), kZErrFail);
    EXPECT_EQ(manager->createSymbolicLinkAtPath(path.get(), path.get()), kZErrFail);
    ZRef<ZString> destination;
    EXPECT_EQ(manager->destinationOfSymbolicLinkAtPath(path.get(), destination), kZErrNotImplemented);
    EXPECT_EQ(destination, nullptr);
    for (ZResult r : {manager->reservedOperation1(), manager->reservedOperation2(), manager->reservedOperation3(),
                      manager->reservedOperation4(), manager->reservedOperation5()})
        EXPECT_EQ(r, kZErrFail);

    // fileExistsAtPath asks with the option flag set.
    bool isDirectory = false;
    EXPECT_TRUE(manager->fileExistsAtPath(path.get(), &isDirectory));
    EXPECT_TRUE(isDirectory);
    EXPECT_EQ(manager->lastOption, 1);
}

TEST(ZFileManagerTest, WholeFilesAreWrittenAndRead) {
    ZTemporaryDirectory tree;
    ASSERT_TRUE(tree.isValid());
    ZRef<ProbeManager> manager = ProbeManager::make();
    ZRef<ZString> path = ZTestString(tree / "file.bin");

    std::string bytes("a\0b\xFF", 4);
    ZRef<ZData> data = ZData::dataWithBytes(bytes.data(), bytes.size());
    EXPECT_EQ(manager->createFileAtPath(path.get(), data.get()), kZOK);
    EXPECT_EQ(ZReadFile(tree / "file.bin"), bytes);
    ZRef<ZData> read = manager->contentsAtPath(path.get());
    ASSERT_NE(read, nullptr);
    EXPECT_TRUE(read->isEqual(data.get()));

    // Writing again truncates; empty data makes an empty file.
    ZRef<ZData> empty = ZData::dataWithBytes(nullptr, 0);
    EXPECT_EQ(manager->createFileAtPath(path.get(), empty.get()), kZOK);
    read = manager->contentsAtPath(path.get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->length(), 0u);

    // Null data is refused before the file is opened, so it keeps its bytes.
    ASSERT_TRUE(ZWriteFile(tree / "keep", "precious"));
    EXPECT_EQ(manager->createFileAtPath(ZTestString(tree / "keep").get(), nullptr), kZErrFail);
    EXPECT_EQ(ZReadFile(tree / "keep"), "precious");

    // A missing folder or a bad path cannot be opened: -1, not a mapped code.
    EXPECT_EQ(manager->createFileAtPath(ZTestString(tree / "missing/file").get(), data.get()), kZErrFail);
    const char16_t withZero[] = {u'/', u't', u'm', u'p', 0, u'x'};
    ZRef<ZString> zeroPath = ZString::stringWithCharacters(withZero, 6);
    EXPECT_EQ(manager->createFileAtPath(zeroPath.get(), data.get()), kZErrFail);
    EXPECT_EQ(manager->contentsAtPath(zeroPath.get()), nullptr);
    EXPECT_EQ(manager->contentsAtPath(nullptr), nullptr);
}

TEST(ZFileManagerTest, ContentsAreNullForWhatIsNoReadableFile) {
    ZTemporaryDirectory tree;
    ASSERT_TRUE(tree.isValid());
    ZRef<ProbeManager> manager = ProbeManager::make();
    EXPECT_EQ(manager->contentsAtPath(ZTestString(tree / "missing").get()), nullptr);
    EXPECT_EQ(manager->contentsAtPath(ZTestString(tree.path()).get()), nullptr);
    // A FIFO without a writer is refused at once instead of waiting.
    ASSERT_EQ(mkfifo((tree / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(manager->contentsAtPath(ZTestString(tree / "fifo").get()), nullptr);
    // A sparse file of 0x7FFFFFFF bytes is too large to read whole.
    ASSERT_TRUE(ZWriteFile(tree / "large", ""));
    ASSERT_EQ(truncate((tree / "large").c_str(), 0x7FFFFFFF), 0);
    EXPECT_EQ(manager->contentsAtPath(ZTestString(tree / "large").get()), nullptr);
    if (geteuid() != 0) {
        ASSERT_TRUE(ZWriteFile(tree / "secret", "x"));
        ASSERT_EQ(chmod((tree / "secret").c_str(), 0), 0);
        EXPECT_EQ(manager->contentsAtPath(ZTestString(tree / "secret").get()), nullptr);
    }
}

TEST(ZFileManagerTest, OpensFileHandles) {
    ZTemporaryDirectory tree;
    ASSERT_TRUE(tree.isValid());
    ZRef<ProbeManager> manager = ProbeManager::make();
    ZRef<ZString> path = ZTestString(tree / "log");
    ASSERT_TRUE(ZWriteFile(tree / "log", "old contents"));

    ZRef<ZFileHandle> handle;
    ASSERT_EQ(manager->openFileForWriting(path.get(), handle), kZOK);  // truncates
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->write("ab", 2, nullptr), kZOK);
    handle = nullptr;
    ASSERT_EQ(manager->openFileForAppending(path.get(), handle), kZOK);
    EXPECT_EQ(handle->write("cd", 2, nullptr), kZOK);
    handle = nullptr;
    EXPECT_EQ(ZReadFile(tree / "log"), "abcd");
    ASSERT_EQ(manager->openFileForReading(path.get(), handle), kZOK);
    char buffer[8] = {};
    uint64_t n = 0;
    EXPECT_EQ(handle->read(buffer, sizeof buffer, &n), kZOK);
    EXPECT_EQ(std::string(buffer, n), "abcd");

    // A failure leaves the caller's handle as it was.
    ZFileHandle* before = handle.get();
    EXPECT_EQ(manager->openFileForReading(ZTestString(tree / "missing").get(), handle), kZErrFileNotFound);
    EXPECT_EQ(handle.get(), before);
}

}  // namespace
