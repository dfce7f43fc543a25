#include "ArborFoundation/Settings/ZAppSettingsGeneric.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Logging/ZLogger.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZMutex.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

std::set<std::string> entriesOf(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        closedir(dir);
    }
    return names;
}

// Each test has its own folder, a new store of the registered kind, and a
// fresh logger whose memory ring it can read.
class ZAppSettingsGenericTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZLogger::cleanup();
        ZLogger::shared()->setDebugOutput(nullptr);
        ASSERT_TRUE(m_folder.isValid());
        m_file = m_folder / kZAppSettingsFileName;
        m_path = ZTestString(m_file);
        m_store = newStore();
        ASSERT_NE(m_store, nullptr);
    }
    void TearDown() override { ZLogger::cleanup(); }

    static ZRef<ZAppSettingsGeneric> newStore() {
        ZRef<ZAppSettings> store = ZCreateInstance<ZAppSettings>();
        return ZRef<ZAppSettingsGeneric>(ZConformsTo<ZAppSettingsGeneric>(store));
    }

    std::string logged() {
        std::string text;
        ZRef<ZArray> lines = ZLogger::shared()->memoryLog();
        for (uint64_t i = 0; lines && i < lines->count(); ++i)
            text += std::string(ZConformsTo<ZString>(lines->objectAtIndexUnretained(i))->UTF8String()) + "\n";
        return text;
    }

    ZTemporaryDirectory m_folder;
    std::string m_file;
    ZRef<ZString> m_path;
    ZRef<ZAppSettingsGeneric> m_store;
};

TEST_F(ZAppSettingsGenericTest, MissingFileGivesAnEmptyStoreThatSynchronizeCreates) {
    EXPECT_EQ(m_store->loadFromPath(m_path.get()), kZOK);
    EXPECT_TRUE(ZStringsEqual(m_store->path().get(), m_path.get()));
    EXPECT_FALSE(m_store->hasObjectForKey(ZTestString("anything").get()));
    EXPECT_NE(logged().find("no settings file at "), std::string::npos) << logged();
    EXPECT_FALSE(ZPathExists(m_file));

    m_store->setObjectForKey(ZTestString("secret-token").get(), ZTestString("UpdateTaskToken").get());
    // A permissive umask must not make the file readable by others.
    mode_t old = umask(0);
    ZResult result = m_store->synchronize();
    umask(old);
    ASSERT_EQ(result, kZOK);
    struct stat info;
    ASSERT_EQ(stat(m_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // Nothing but the file is left in the folder.
    EXPECT_EQ(entriesOf(m_folder.path()), std::set<std::string>{kZAppSettingsFileName});
}

// The file is a binary property list that Python's plistlib reads.
TEST_F(ZAppSettingsGenericTest, PlistlibReadsTheFile) {
    ASSERT_EQ(m_store->loadFromPath(m_path.get()), kZOK);
    m_store->setObjectForKey(ZTestString("Telvane \xE2\x9C\x93").get(), ZTestString("name").get());
    m_store->setIntForKey(42, ZTestString("int").get());
    m_store->setUnsignedLongLongForKey(5000000000ull, ZTestString("sequence").get());
    m_store->setBoolForKey(true, ZTestString("flag").get());
    m_store->setDoubleForKey(2.5, ZTestString("double").get());
    m_store->setObjectForKey(ZData::dataWithBytes("\x00\x01\xFF", 3).get(), ZTestString("data").get());
    m_store->setObjectForKey(ZDate::dateWithComponents(6, 5, 2020, 7, 8, 9, /*isUTC=*/true).get(),
                             ZTestString("date").get());
    ZRef<ZArray> array = ZArray::arrayWithObjects({ZTestString("a").get(), ZNumber::numberWithInt(1).get()});
    m_store->setObjectForKey(array.get(), ZTestString("array").get());
    m_store->setObjectForKey(
        ZDictionary::dictionaryWithObjectForKey(ZTestString("v").get(), ZTestString("k").get()).get(),
        ZTestString("dict").get());
    ASSERT_EQ(m_store->synchronize(), kZOK);

    ZPeerOutput output = ZRunPeerCommand(
        "PYTHONIOENCODING=utf-8 /usr/bin/python3 -c '"
        "import plistlib, sys\n"
        "with open(sys.argv[1], \"rb\") as f: d = plistlib.load(f, fmt=plistlib.FMT_BINARY)\n"
        "for k in sorted(d): print(k, repr(d[k]))\n"
        "' " + m_file);
    ASSERT_TRUE(output.ok) << output.text;
    EXPECT_EQ(output.text,
              "array ['a', 1]\n"
              "data b'\\x00\\x01\\xff'\n"
              "date datetime.datetime(2020, 5, 6, 7, 8, 9)\n"
              "dict {'k': 'v'}\n"
              "double 2.5\n"
              "flag True\n"
              "int 42\n"
              "name 'Telvane \xE2\x9C\x93'\n"
              "sequence 5000000000\n");
}

// A file that plistlib wrote loads with its values.
TEST_F(ZAppSettingsGenericTest, LoadsWhatPlistlibWrites) {
    ZPeerOutput output = ZRunPeerCommand(
        "/usr/bin/python3 -c '"
        "import plistlib, sys\n"
        "d = {\"SkippedVersion\": \"4.2.1\", \"LogPath\": \"/var/log/x\", \"Sequence\": 7, \"Flag\": False,"
        " \"Ratio\": 0.25}\n"
        "with open(sys.argv[1], \"wb\") as f: plistlib.dump(d, f, fmt=plistlib.FMT_BINARY)\n"
        "' " + m_file);
    ASSERT_TRUE(output.ok) << output.text;
    ASSERT_EQ(m_store->loadFromPath(m_path.get()), kZOK);
    EXPECT_STREQ(m_store->stringForKey(ZTestString("SkippedVersion").get())->UTF8String(), "4.2.1");
    EXPECT_STREQ(m_store->stringForKey(ZTestString("LogPath").get())->UTF8String(), "/var/log/x");
    EXPECT_EQ(m_store->intForKey(ZTestString("Sequence").get()), 7);
    EXPECT_TRUE(m_store->hasObjectForKey(ZTestString("Flag").get()));
    EXPECT_FALSE(m_store->boolForKey(ZTestString("Flag").get()));
    EXPECT_EQ(m_store->doubleForKey(ZTestString("Ratio").get()), 0.25);
    // The loaded store can be changed (it is a mutable copy).
    m_store->setIntForKey(8, ZTestString("Sequence").get());
    EXPECT_EQ(m_store->intForKey(ZTestString("Sequence").get()), 8);
}

// Files that hold no dictionary load as an empty store with a logged reason,
// and the next synchronize replaces them with a dictionary.
TEST_F(ZAppSettingsGenericTest, DamagedFilesLoadEmpty) {
    ZRef<ZMutableData> array =
        ZPropertyList::dataWithPropertyList(ZArray::arrayWithObject(ZTestString("x").get()).get(), true);
    ZRef<ZDictionary> dictionary =
        ZDictionary::dictionaryWithObjectForKey(ZTestString("v").get(), ZTestString("k").get());
    ZRef<ZMutableData> valid = ZPropertyList::dataWithPropertyList(dictionary.get(), true);
    ASSERT_NE(array, nullptr);
    ASSERT_NE(valid, nullptr);
    auto bytes = [](const ZData* data, size_t drop) {
        return std::string(static_cast<const char*>(data->bytes()), data->length() - drop);
    };
    struct Case {
        const char* name;
        std::string contents;
        const char* reason;
    } cases[] = {
        {"array", bytes(array.get(), 0), "holds a ZArray, not a dictionary"},
        {"truncated", bytes(valid.get(), 5), "cannot be read or is not a property list"},
        {"garbage", std::string("bplist00\xFF\xFF\xFF garbage", 20), "cannot be read or is not a property list"},
        {"text", "<?xml version=\"1.0\"?><plist/>", "cannot be read or is not a property list"},
        {"empty", "", "cannot be read or is not a property list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZLogger::cleanup();
        ZLogger::shared()->setDebugOutput(nullptr);
        ASSERT_TRUE(ZWriteFile(m_file, c.contents));
        ZRef<ZAppSettingsGeneric> store = newStore();
        EXPECT_EQ(store->loadFromPath(m_path.get()), kZOK);
        EXPECT_FALSE(store->hasObjectForKey(ZTestString("k").get()));
        EXPECT_NE(logged().find(c.reason), std::string::npos) << logged();

        store->setIntForKey(1, ZTestString("after").get());
        ASSERT_EQ(store->synchronize(), kZOK);
        ZRef<ZObject> reread = ZPropertyList::propertyListWithContentsOfFile(m_path.get());
        ZDictionary* written = ZConformsTo<ZDictionary>(reread);
        ASSERT_NE(written, nullptr);
        EXPECT_EQ(written->count(), 1u);
        EXPECT_EQ(written->intForKey(ZTestString("after").get()), 1);
    }
}

// Values reach the file only through synchronize; a new store reading the
// file sees what was synchronized and nothing later.
TEST_F(ZAppSettingsGenericTest, OnlySynchronizeWrites) {
    ASSERT_EQ(m_store->loadFromPath(m_path.get()), kZOK);
    m_store->setIntForKey(1, ZTestString("synchronized").get());
    ASSERT_EQ(m_store->synchronize(), kZOK);
    m_store->setIntForKey(2, ZTestString("later").get());
    m_store->removeObjectForKey(ZTestString("synchronized").get());

    ZRef<ZAppSettingsGeneric> other = newStore();
    ASSERT_EQ(other->loadFromPath(m_path.get()), kZOK);
    EXPECT_EQ(other->intForKey(ZTestString("synchronized").get()), 1);
    EXPECT_FALSE(other->hasObjectForKey(ZTestString("later").get()));
}

// synchronize replaces the file through a rename (a new file, never the old
// one rewritten in place) and makes it owner-only whatever it was before.
TEST_F(ZAppSettingsGenericTest, ReplacesTheFileWhole) {
    ASSERT_EQ(m_store->loadFromPath(m_path.get()), kZOK);
    ASSERT_EQ(m_store->synchronize(), kZOK);
    ASSERT_EQ(chmod(m_file.c_str(), 0644), 0);
    // A second name for the old file keeps its inode alive and shows that
    // its bytes are never touched.
    std::string oldLink = m_folder / "old";
    ASSERT_EQ(link(m_file.c_str(), oldLink.c_str()), 0);
    std::string oldBytes = ZReadFile(oldLink);

    m_store->setObjectForKey(ZTestString("value").get(), ZTestString("key").get());
    ASSERT_EQ(m_store->synchronize(), kZOK);
    EXPECT_EQ(ZReadFile(oldLink), oldBytes);
    struct stat before, after;
    ASSERT_EQ(stat(oldLink.c_str(), &before), 0);
    ASSERT_EQ(stat(m_file.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(entriesOf(m_folder.path()), (std::set<std::string>{kZAppSettingsFileName, "old"}));
}

// A failed synchronize leaves the old file as it was, keeps the values in
// memory and leaves no stray file behind.
TEST_F(ZAppSettingsGenericTest, FailedSynchronizeKeepsTheOldFile) {
    ASSERT_EQ(m_store->loadFromPath(m_path.get()), kZOK);
    m_store->setIntForKey(1, ZTestString("kept").get());
    ASSERT_EQ(m_store->synchronize(), kZOK);
    std::string oldBytes = ZReadFile(m_file);

    // A value that is no property-list object cannot be encoded.
    ZRef<ZMutex> foreign = ZMutex::create();
    m_store->setObjectForKey(foreign.get(), ZTestString("foreign").get());
    m_store->setIntForKey(2, ZTestString("kept").get());
    EXPECT_EQ(m_store->synchronize(), kZErrFail);
    EXPECT_EQ(ZReadFile(m_file), oldBytes);
    EXPECT_EQ(m_store->intForKey(ZTestString("kept").get()), 2);
    EXPECT_EQ(entriesOf(m_folder.path()), std::set<std::string>{kZAppSettingsFileName});
    EXPECT_NE(logged().find("cannot be encoded"), std::string::npos) << logged();
    // Once the value is gone the store writes again.
    m_store->removeObjectForKey(ZTestString("foreign").get());
    EXPECT_EQ(m_store->synchronize(), kZOK);

    // A folder that does not exist.
    ZRef<ZAppSettingsGeneric> nowhere = newStore();
    ASSERT_EQ(nowhere->loadFromPath(ZTestString(m_folder / "missing/appsettings.plist").get()), kZOK);
    nowhere->setIntForKey(1, ZTestString("k").get());
    EXPECT_TRUE(nowhere->synchronize().failed());
    EXPECT_FALSE(ZPathExists(m_folder / "missing"));
}

// Before loadFromPath there is no file: values live in memory only, and
// synchronize writes nothing anywhere.
TEST_F(ZAppSettingsGenericTest, WithoutALoadNothingIsWritten) {
    EXPECT_EQ(m_store->path(), nullptr);
    EXPECT_EQ(m_store->objectForKey(ZTestString("k").get()), nullptr);
    m_store->setIntForKey(3, ZTestString("k").get());
    EXPECT_EQ(m_store->intForKey(ZTestString("k").get()), 3);
    EXPECT_EQ(m_store->synchronize(), kZErrNotReady);
    EXPECT_NE(logged().find("synchronize before loadFromPath"), std::string::npos) << logged();

    // Loading replaces the store with the file's contents.
    ASSERT_EQ(m_store->loadFromPath(m_path.get()), kZOK);
    EXPECT_FALSE(m_store->hasObjectForKey(ZTestString("k").get()));
}

// Loading again switches to the other file and its values.
TEST_F(ZAppSettingsGenericTest, LoadingAgainReplacesPathAndStore) {
    ASSERT_EQ(m_store->loadFromPath(m_path.get()), kZOK);
    m_store->setIntForKey(1, ZTestString("first").get());
    ASSERT_EQ(m_store->synchronize(), kZOK);

    ZRef<ZString> second = ZTestString(m_folder / "second.plist");
    ASSERT_EQ(m_store->loadFromPath(second.get()), kZOK);
    EXPECT_FALSE(m_store->hasObjectForKey(ZTestString("first").get()));
    m_store->setIntForKey(2, ZTestString("second").get());
    ASSERT_EQ(m_store->synchronize(), kZOK);

    ASSERT_EQ(m_store->loadFromPath(m_path.get()), kZOK);
    EXPECT_EQ(m_store->intForKey(ZTestString("first").get()), 1);
    EXPECT_FALSE(m_store->hasObjectForKey(ZTestString("second").get()));
}

// The store keeps its own copy of a key, so changing the caller's string
// afterwards changes nothing.
TEST_F(ZAppSettingsGenericTest, KeepsItsOwnKeys) {
    ZRef<ZMutableString> key = ZMutableString::stringWithUTF8String("token");
    m_store->setIntForKey(5, key.get());
    key->setString(ZTestString("other").get());
    EXPECT_EQ(m_store->intForKey(ZTestString("token").get()), 5);
    EXPECT_FALSE(m_store->hasObjectForKey(ZTestString("other").get()));
}

}  // namespace
