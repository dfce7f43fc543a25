#include "Platform/Files/ZDirectoryEnumeratorPosix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Files/ZFileManager.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

struct Entry {
    std::string type;
    uint64_t size;
    bool isHidden;
};

// Walks the enumerator to its end, collecting what it says of each entry.
std::map<std::string, Entry> walk(ZDirectoryEnumerator& enumerator) {
    std::map<std::string, Entry> entries;
    while (ZRef<ZObject> next = enumerator.nextObject()) {
        ZString* name = ZConformsTo<ZString>(next.get());
        EXPECT_NE(name, nullptr);
        ZRef<ZDictionary> attributes = enumerator.fileAttributes();
        EXPECT_NE(attributes, nullptr) << ZTestText(name);
        // Kept until the enumerator moves on.
        EXPECT_EQ(enumerator.fileAttributes().get(), attributes.get());
        entries[ZTestText(name)] = {ZTestText(enumerator.fileType().get()), enumerator.fileSize(),
                                    attributes && attributes->boolForKey(kZFileManagerHidden().get())};
    }
    EXPECT_EQ(enumerator.nextObject(), nullptr);  // stays at the end
    EXPECT_EQ(enumerator.fileType(), nullptr);
    EXPECT_EQ(enumerator.fileSize(), 0u);
    EXPECT_EQ(enumerator.fileAttributes(), nullptr);
    return entries;
}

TEST(ZDirectoryEnumeratorPosixTest, ListsEntriesWithTheirTypes) {
    ZTemporaryDirectory tree;
    ASSERT_TRUE(tree.isValid());
    std::filesystem::create_directories(tree / "dir/sub/deeper");
    ASSERT_TRUE(ZWriteFile(tree / "dir/file", "12345"));
    ASSERT_TRUE(ZWriteFile(tree / "dir/.dot", ""));
    ASSERT_EQ(symlink("sub", (tree / "dir/sublink").c_str()), 0);
    ASSERT_EQ(symlink("file", (tree / "dir/filelink").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (tree / "dir/dangling").c_str()), 0);
    ASSERT_EQ(symlink((tree / "dir").c_str(), (tree / "dirlink").c_str()), 0);

    ZRef<ZFileManager> manager = ZFileManager::defaultManager();
    ASSERT_NE(manager, nullptr);
    const std::string directory = "kZFileManagerFileTypeDirectory";
    const std::string link = "kZFileManagerFileTypeSymbolicLink";
    const std::string regular = "kZFileManagerFileTypeRegular";
    std::map<std::string, Entry> expected = {
        {"sub", {directory, 0, false}},
        {"file", {regular, 5, false}},
        {".dot", {regular, 0, true}},
        {"sublink", {directory, 3, false}},  // a link to a directory counts as one here
        {"filelink", {link, 4, false}},
        {"dangling", {link, 7, false}},
    };
    // The directory itself, and a link to it, list the same entries; there is
    // no recursion into "sub".
    for (const char* path : {"dir", "dirlink", "dir/sub/.."}) {
        ZRef<ZDirectoryEnumerator> enumerator;
        ASSERT_EQ(manager->openEnumeratorAtPath(ZTestString(tree / path).get(), enumerator), kZOK) << path;
        ASSERT_NE(enumerator, nullptr);
        EXPECT_NE(ZConformsTo<ZDirectoryEnumeratorPosix>(enumerator.get()), nullptr);
        EXPECT_NE(ZConformsTo<ZEnumerator>(enumerator.get()), nullptr);
        EXPECT_EQ(enumerator->fileType(), nullptr);  // nothing current before the first entry
        std::map<std::string, Entry> entries = walk(*enumerator);
        ASSERT_EQ(entries.size(), expected.size()) << path;
        for (const auto& [name, entry] : expected) {
            ASSERT_TRUE(entries.count(name)) << name;
            EXPECT_EQ(entries[name].type, entry.type) << name;
            if (entry.type != directory || name == "sublink") {
                EXPECT_EQ(entries[name].size, entry.size) << name;
            }
            EXPECT_EQ(entries[name].isHidden, entry.isHidden) << name;
        }
    }
}

TEST(ZDirectoryEnumeratorPosixTest, EmptyAndMissingDirectories) {
    ZTemporaryDirectory tree;
    ASSERT_TRUE(tree.isValid());
    ZRef<ZFileManager> manager = ZFileManager::defaultManager();
    ZRef<ZDirectoryEnumerator> enumerator = manager->enumeratorAtPath(ZTestString(tree.path()).get());
    ASSERT_NE(enumerator, nullptr);
    EXPECT_EQ(enumerator->nextObject(), nullptr);

    ASSERT_TRUE(ZWriteFile(tree / "file", "x"));
    struct Case {
        std::string path;
        int32_t result;
    } cases[] = {{"missing", kZErrFileNotFound}, {"missing/..", kZErrFileNotFound}, {"file", kZErrFail}};
    for (const Case& c : cases) {
        ZRef<ZDirectoryEnumerator> untouched = enumerator;
        EXPECT_EQ(manager->openEnumeratorAtPath(ZTestString(tree / c.path).get(), untouched), c.result) << c.path;
        EXPECT_EQ(untouched.get(), enumerator.get());
        EXPECT_EQ(manager->enumeratorAtPath(ZTestString(tree / c.path).get()), nullptr);
    }
    if (geteuid() != 0) {
        std::filesystem::create_directories(tree / "locked");
        ASSERT_EQ(chmod((tree / "locked").c_str(), 0), 0);
        ZRef<ZDirectoryEnumerator> denied;
        EXPECT_EQ(manager->openEnumeratorAtPath(ZTestString(tree / "locked").get(), denied), kZErrFileAccessDenied);
    }
}

}  // namespace
