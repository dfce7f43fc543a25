#include "Platform/Registry/ZFileManagerRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Errors/ZError.h"
#include "ArborFoundation/Files/ZDirectoryEnumerator.h"
#include "ArborFoundation/Files/ZFileHandle.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Registry/ZRegistryKey.h"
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

// The type and bytes the registry holds for a value, read without the file
// manager.
struct Stored {
    ZRegistryValueType type = 0xFFFF;
    std::string bytes;
    bool operator==(const Stored&) const = default;
};

Stored stored(ZRegistryHive hive, const char* key, const char* value) {
    Stored out;
    ZRef<ZRegistryKey> opened;
    ZRef<ZData> data;
    if (ZRegistryKey::openKey(hive, ZTestString(key).get(), opened).failed() ||
        opened->queryValue(ZTestString(value).get(), &out.type, &data).failed())
        return out;
    out.bytes.assign(static_cast<const char*>(data->bytes()), data->length());
    return out;
}

// Writes a value of any type and bytes, as another program may have.
void storeRaw(ZRegistryHive hive, const char* key, const char* value, ZRegistryValueType type,
              const std::string& bytes) {
    ZRef<ZRegistryKey> opened;
    ASSERT_EQ(ZRegistryKey::createKey(hive, ZTestString(key).get(), opened), kZOK);
    ASSERT_EQ(opened->setValue(ZTestString(value).get(), type, bytes.data(), bytes.size()), kZOK);
}

class ZFileManagerRegistryTest : public ::testing::Test {
protected:
    ZRegistryTestRoots m_roots;
    ZRef<ZFileManagerRegistry> m_manager = ZFileManagerRegistry::manager();
};

TEST_F(ZFileManagerRegistryTest, IsCreatableByNameButNeverTheDefault) {
    ZRef<ZObject> object = ZClassFactory::shared()->createInstance(true, ZFileManagerRegistry::kClassName);
    ASSERT_TRUE(object);
    EXPECT_TRUE(ZConformsTo<ZFileManagerRegistry>(object));
    EXPECT_TRUE(ZConformsTo<ZFileManager>(object));
    ZRef<ZFileManager> defaultManager = ZFileManager::defaultManager();
    EXPECT_FALSE(defaultManager && ZConformsTo<ZFileManagerRegistry>(defaultManager));
}

TEST_F(ZFileManagerRegistryTest, ValuesAreReachableThroughTheInterfaceFoundByNameText) {
    ZRef<ZObject> object = ZClassFactory::shared()->createInstance(/*byIdentity=*/false, "ZFileManagerRegistry");
    MFileManagerValues* values = ZConformsTo<MFileManagerValues>(object);
    ASSERT_TRUE(values);
    ASSERT_EQ(values->setValueAtPath(ZTestString("abc").get(),
                                     ZTestString("HKEY_CURRENT_USER\\Software\\Telvane\\Name").get()),
              kZOK);
    ZRef<ZObject> read = values->valueAtPath(ZTestString("HKEY_CURRENT_USER\\Software\\Telvane\\Name").get());
    ASSERT_TRUE(ZConformsTo<ZString>(read));
    EXPECT_TRUE(ZConformsTo<ZString>(read)->isEqual(ZTestString("abc").get()));
    EXPECT_FALSE(values->valueAtPath(ZTestString("HKEY_CURRENT_USER\\Software\\Telvane\\Missing").get()));
}

TEST_F(ZFileManagerRegistryTest, RootNamesIgnoreCaseAndBothSeparatorsWork) {
    ASSERT_EQ(m_manager->setValueAtPath(ZTestString("abc").get(),
                                        ZTestString("HKEY_LOCAL_MACHINE/Software/Telvane/Name").get()),
              kZOK);
    for (const char* path : {"HKEY_LOCAL_MACHINE/Software/Telvane/Name",
                             "hkey_local_machine/Software/Telvane/Name",
                             "HKEY_LOCAL_MACHINE\\Software\\Telvane\\Name",
                             "hKey_Local_Machine\\SOFTWARE/telvane\\NAME",
                             "HKEY_LOCAL_MACHINE//Software///Telvane/Name"}) {
        SCOPED_TRACE(path);
        ZRef<ZObject> value = m_manager->valueAtPath(ZTestString(path).get());
        ASSERT_TRUE(ZConformsTo<ZString>(value));
        EXPECT_STREQ(ZConformsTo<ZString>(value)->UTF8String(), "abc");
        EXPECT_TRUE(m_manager->valueAtPath(ZTestString(path).get(), /*use64BitView=*/true));
    }
    // Each root reaches its own hive.
    ASSERT_EQ(m_manager->createDirectoryAtPath(ZTestString("HKEY_CURRENT_USER/Software").get(), false), kZOK);
    bool isDirectory = false;
    EXPECT_TRUE(m_manager->fileExistsAtPath(ZTestString("hkey_current_user/software").get(), &isDirectory));
    EXPECT_TRUE(isDirectory);
    EXPECT_FALSE(m_manager->fileExistsAtPath(ZTestString("HKEY_USERS/Software").get(), nullptr));
    EXPECT_TRUE(ZPathExists(m_roots.user() + "/HKEY_CURRENT_USER"));
}

TEST_F(ZFileManagerRegistryTest, PathsWithoutARootNameFail) {
    ZRef<ZFileManagerRegistryKey> key;
    ZRef<ZString> name;
    for (const char* path : {"HKLM/Software", "/HKEY_LOCAL_MACHINE/Software", "\\HKEY_LOCAL_MACHINE\\Software", "",
                             "Software", "HKEY_LOCAL/Software", "\\\\server\\HKEY_LOCAL_MACHINE"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(m_manager->openKey(ZTestString(path).get(), key, /*readOnly=*/true, false), kZErrFail);
        EXPECT_EQ(m_manager->openKey(ZTestString(path).get(), key, /*readOnly=*/false, false), kZErrFail);
        EXPECT_EQ(m_manager->setValueAtPath(ZTestString("x").get(), ZTestString(path).get()), kZErrFail);
        EXPECT_FALSE(m_manager->valueAtPath(ZTestString(path).get()));
    }
    EXPECT_EQ(m_manager->openKey(nullptr, key, true, false), kZErrFail);
    // A value needs a name after the root.
    EXPECT_EQ(m_manager->openKeyForValue(ZTestString("HKEY_CURRENT_USER").get(), name, key, true, false), kZErrFail);
    EXPECT_FALSE(key);
    // The root itself is a key.
    EXPECT_EQ(m_manager->openKey(ZTestString("HKEY_CURRENT_CONFIG").get(), key, true, false), kZOK);
    EXPECT_TRUE(key && key->registryKey());
}

TEST_F(ZFileManagerRegistryTest, PathsCannotLeaveTheRegistry) {
    for (const char* path : {"HKEY_LOCAL_MACHINE/../../../../tmp/escape", "HKEY_LOCAL_MACHINE/Software/..",
                             "HKEY_LOCAL_MACHINE/./Software", "HKEY_CURRENT_USER/..\\..\\x"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(m_manager->createDirectoryAtPath(ZTestString(path).get(), true), kZErrInvalidArguments);
        EXPECT_EQ(
            m_manager->setValueAtPath(ZTestString("x").get(), ZTestString((std::string(path) + "/v").c_str()).get()),
            kZErrInvalidArguments);
    }
    EXPECT_EQ(m_manager->contentsOfDirectoryAtPath(ZTestString(m_roots.directory().path()).get(), nullptr), nullptr);
    EXPECT_FALSE(ZPathExists(m_roots.machine()));
}

TEST_F(ZFileManagerRegistryTest, ObjectsAreWrittenAsTheirRegistryTypes) {
    struct Case {
        const char* name;
        ZRef<ZObject> object;
        Stored expected;
    };
    const uint8_t blob[] = {0, 1, 0xFF};
    const Case cases[] = {
        {"string", ZRef<ZObject>(ZTestString("abc")), {kZRegistryTypeString, std::string("a\0b\0c\0", 6)}},
        {"empty string", ZRef<ZObject>(ZTestString("")), {kZRegistryTypeString, ""}},
        {"data", ZRef<ZObject>(ZData::dataWithBytes(blob, 3)), {kZRegistryTypeBinary, std::string("\0\1\xFF", 3)}},
        {"int32 5", ZRef<ZObject>(ZNumber::numberWithInt(5)), {kZRegistryTypeDWord, std::string("\5\0\0\0", 4)}},
        {"uint32 max", ZRef<ZObject>(ZNumber::numberWithUnsignedInt(0xFFFFFFFE)),
         {kZRegistryTypeDWord, std::string("\xFE\xFF\xFF\xFF", 4)}},
        {"int32 0", ZRef<ZObject>(ZNumber::numberWithInt(0)), {kZRegistryTypeQWord, std::string(8, '\0')}},
        {"int32 -1", ZRef<ZObject>(ZNumber::numberWithInt(-1)), {kZRegistryTypeQWord, std::string(8, '\xFF')}},
        {"bool true", ZRef<ZObject>(ZNumber::numberWithBool(true)),
         {kZRegistryTypeQWord, std::string("\1\0\0\0\0\0\0\0", 8)}},
        {"double 2.9", ZRef<ZObject>(ZNumber::numberWithDouble(2.9)),
         {kZRegistryTypeQWord, std::string("\2\0\0\0\0\0\0\0", 8)}},
        {"int64", ZRef<ZObject>(ZNumber::numberWithLongLong(0x123456789)),
         {kZRegistryTypeQWord, std::string("\x89\x67\x45\x23\1\0\0\0", 8)}},
        {"null", nullptr, {kZRegistryTypeNone, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(m_manager->setValueAtPath(c.object.get(),
                                            ZTestString(std::string("HKEY_CURRENT_USER/Types/") + c.name).get()),
                  kZOK);
        EXPECT_TRUE(stored(ZRegistryHive::currentUser, "Types", c.name) == c.expected);
    }
    // Other objects are refused before anything is made.
    auto array = ZArray::array();
    EXPECT_EQ(m_manager->setValueAtPath(array.get(), ZTestString("HKEY_CURRENT_USER/Other/v").get()), kZErrFail);
    EXPECT_FALSE(m_manager->fileExistsAtPath(ZTestString("HKEY_CURRENT_USER/Other").get(), nullptr));
}

TEST_F(ZFileManagerRegistryTest, ValuesAreReadAsObjects) {
    const std::string key = "Read";
    storeRaw(ZRegistryHive::localMachine, "Read", "sz", kZRegistryTypeString, std::string("a\0b\0c\0\0\0", 8));
    storeRaw(ZRegistryHive::localMachine, "Read", "odd", kZRegistryTypeString, std::string("a\0b", 3));
    storeRaw(ZRegistryHive::localMachine, "Read", "expand", kZRegistryTypeExpandString,
             std::string("%\0X\0%\0", 6));
    storeRaw(ZRegistryHive::localMachine, "Read", "multi", kZRegistryTypeMultiString,
             std::string("a\0\0\0b\0\0\0\0\0", 10));
    storeRaw(ZRegistryHive::localMachine, "Read", "dwordMax", kZRegistryTypeDWord, std::string(4, '\xFF'));
    storeRaw(ZRegistryHive::localMachine, "Read", "bigEndian", kZRegistryTypeDWordBigEndian,
             std::string("\0\0\1\2", 4));
    storeRaw(ZRegistryHive::localMachine, "Read", "qword", kZRegistryTypeQWord, std::string(8, '\xFF'));
    storeRaw(ZRegistryHive::localMachine, "Read", "shortDword", kZRegistryTypeDWord, std::string("\1\2", 2));
    storeRaw(ZRegistryHive::localMachine, "Read", "longQword", kZRegistryTypeQWord, std::string(9, '\1'));
    storeRaw(ZRegistryHive::localMachine, "Read", "link", kZRegistryTypeLink, "xx");
    storeRaw(ZRegistryHive::localMachine, "Read", "none", kZRegistryTypeNone, "");

    auto read = [&](const char* name) {
        return m_manager->valueAtPath(ZTestString("HKEY_LOCAL_MACHINE/Read/" + std::string(name)).get());
    };
    auto text = [&](const char* name) {
        ZRef<ZObject> value = read(name);
        ZString* string = ZConformsTo<ZString>(value);
        return string ? std::u16string(reinterpret_cast<const char16_t*>(string->characters()), string->length())
                      : u"<not a string>";
    };
    EXPECT_TRUE(text("sz") == u"abc");  // stored with its NUL by another program
    EXPECT_TRUE(text("odd") == u"a");
    EXPECT_TRUE(text("expand") == u"%X%");  // not expanded
    EXPECT_TRUE(text("multi") == std::u16string(u"a\0b", 3));

    ZRef<ZObject> value = read("dwordMax");
    ASSERT_TRUE(ZConformsTo<ZNumber>(value));
    EXPECT_EQ(ZConformsTo<ZNumber>(value)->longLongValue(), 4294967295);
    value = read("bigEndian");
    ASSERT_TRUE(ZConformsTo<ZNumber>(value));
    EXPECT_EQ(ZConformsTo<ZNumber>(value)->longLongValue(), 0x102);
    value = read("qword");
    ASSERT_TRUE(ZConformsTo<ZNumber>(value));
    EXPECT_EQ(ZConformsTo<ZNumber>(value)->unsignedLongLongValue(), UINT64_MAX);

    // Unmapped types and sizes read as null, yet the value exists.
    for (const char* name : {"shortDword", "longQword", "link", "none"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(read(name));
        bool isDirectory = true;
        EXPECT_TRUE(m_manager->fileExistsAtPath(ZTestString("HKEY_LOCAL_MACHINE/Read/" + std::string(name)).get(),
                                                &isDirectory));
        EXPECT_FALSE(isDirectory);
    }
    EXPECT_FALSE(read("missing"));
    EXPECT_FALSE(m_manager->fileExistsAtPath(ZTestString("HKEY_LOCAL_MACHINE/Read/missing").get(), nullptr));
    EXPECT_FALSE(m_manager->valueAtPath(ZTestString("HKEY_LOCAL_MACHINE/NoKey/sz").get()));
    EXPECT_FALSE(m_manager->readValue(nullptr, ZTestString("sz").get()));
}

TEST_F(ZFileManagerRegistryTest, FileContentsAreBinaryValues) {
    const uint8_t bytes[] = {1, 2, 3};
    auto data = ZData::dataWithBytes(bytes, 3);
    ASSERT_EQ(m_manager->createFileAtPath(ZTestString("HKEY_CURRENT_USER/Files/bin").get(), data.get()), kZOK);
    auto contents = m_manager->contentsAtPath(ZTestString("HKEY_CURRENT_USER/Files/bin").get());
    ASSERT_TRUE(contents);
    EXPECT_TRUE(contents->isEqual(data.get()));
    EXPECT_TRUE(ZConformsTo<ZMutableData>(contents));

    ASSERT_EQ(m_manager->setValueAtPath(ZTestString("text").get(), ZTestString("HKEY_CURRENT_USER/Files/sz").get()),
              kZOK);
    EXPECT_FALSE(m_manager->contentsAtPath(ZTestString("HKEY_CURRENT_USER/Files/sz").get()));
    // No data is nothing to write: the value stays as it was.
    EXPECT_EQ(m_manager->createFileAtPath(ZTestString("HKEY_CURRENT_USER/Files/bin").get(), nullptr), kZErrFail);
    EXPECT_EQ(stored(ZRegistryHive::currentUser, "Files", "bin").bytes, std::string("\1\2\3", 3));
}

TEST_F(ZFileManagerRegistryTest, ListingGivesSubkeysThenValues) {
    ASSERT_EQ(m_manager->createDirectoryAtPath(ZTestString("HKEY_CURRENT_USER/List/Second").get(), false), kZOK);
    ASSERT_EQ(m_manager->createDirectoryAtPath(ZTestString("HKEY_CURRENT_USER/List/First").get(), false), kZOK);
    ASSERT_EQ(
        m_manager->setValueAtPath(ZNumber::numberWithInt(1).get(), ZTestString("HKEY_CURRENT_USER/List/Named").get()),
        kZOK);
    storeRaw(ZRegistryHive::currentUser, "List", "", kZRegistryTypeString, std::string("d\0", 2));
    ZRef<ZError> error;
    ZRef<ZArray> list = m_manager->contentsOfDirectoryAtPath(ZTestString("HKEY_CURRENT_USER/List").get(), &error);
    EXPECT_EQ(names(list.get()), (std::vector<std::string>{"First", "Second", "Named", ""}));
    EXPECT_FALSE(error);

    list = m_manager->contentsOfDirectoryAtPath(ZTestString("HKEY_CURRENT_USER/Missing").get(), &error);
    EXPECT_FALSE(list);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kZErrFileNotFound);
    error = nullptr;
    EXPECT_FALSE(m_manager->contentsOfDirectoryAtPath(ZTestString("HKLM").get(), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), kZErrFail);
}

TEST_F(ZFileManagerRegistryTest, RemovingTakesValuesAndWholeSubtrees) {
    for (const char* path : {"HKEY_CURRENT_USER/Tree/A/B/C", "HKEY_CURRENT_USER/Tree/A/B2",
                             "HKEY_CURRENT_USER/Tree/A/B/D", "HKEY_CURRENT_USER/Tree/Keep"})
        ASSERT_EQ(m_manager->createDirectoryAtPath(ZTestString(path).get(), false), kZOK);
    ASSERT_EQ(
        m_manager->setValueAtPath(ZTestString("v").get(), ZTestString("HKEY_CURRENT_USER/Tree/A/B/C/value").get()),
        kZOK);
    ASSERT_EQ(m_manager->setValueAtPath(ZTestString("v").get(), ZTestString("HKEY_CURRENT_USER/Tree/value").get()),
              kZOK);

    // A value.
    EXPECT_EQ(m_manager->removeItemAtPath(ZTestString("HKEY_CURRENT_USER\\Tree\\VALUE").get()), kZOK);
    EXPECT_FALSE(m_manager->fileExistsAtPath(ZTestString("HKEY_CURRENT_USER/Tree/value").get(), nullptr));
    // A subtree, with mixed separators.
    EXPECT_EQ(m_manager->removeItemAtPath(ZTestString("HKEY_CURRENT_USER/Tree\\a").get()), kZOK);
    ZRef<ZArray> list = m_manager->contentsOfDirectoryAtPath(ZTestString("HKEY_CURRENT_USER/Tree").get(), nullptr);
    EXPECT_EQ(names(list.get()), std::vector<std::string>{"Keep"});

    // Missing items and roots cannot be removed.
    EXPECT_EQ(m_manager->removeItemAtPath(ZTestString("HKEY_CURRENT_USER/Tree/A").get()), kZErrFail);
    EXPECT_EQ(m_manager->removeItemAtPath(ZTestString("HKEY_CURRENT_USER/Tree/nothing").get()), kZErrFail);
    EXPECT_EQ(m_manager->removeItemAtPath(ZTestString("HKEY_CURRENT_USER").get()), kZErrFail);
    EXPECT_EQ(m_manager->removeItemAtPath(nullptr), kZErrFail);
    EXPECT_TRUE(m_manager->fileExistsAtPath(ZTestString("HKEY_CURRENT_USER/Tree/Keep").get(), nullptr));
}

TEST_F(ZFileManagerRegistryTest, FileSystemOperationsWithoutRegistryMeaningFail) {
    const auto path = ZTestString("HKEY_CURRENT_USER/Software");
    ASSERT_EQ(m_manager->createDirectoryAtPath(path.get(), false), kZOK);
    EXPECT_FALSE(m_manager->isSymbolicLinkAtPath(path.get()));
    ZRef<ZError> error;
    EXPECT_FALSE(m_manager->attributesOfItemAtPath(path.get(), &error));
    EXPECT_FALSE(error);
    EXPECT_EQ(m_manager->setAttributes(ZDictionary::dictionary().get(), path.get()), kZErrFail);
    ZRef<ZDirectoryEnumerator> enumerator;
    EXPECT_EQ(m_manager->openEnumeratorAtPath(path.get(), enumerator), kZErrNotImplemented);
    EXPECT_FALSE(m_manager->enumeratorAtPath(path.get()));
    EXPECT_EQ(m_manager->copyItemAtPath(path.get(), ZTestString("HKEY_CURRENT_USER/Copy").get()), kZErrFail);
    EXPECT_EQ(m_manager->moveItemAtPath(path.get(), ZTestString("HKEY_CURRENT_USER/Move").get()), kZErrFail);
    EXPECT_EQ(m_manager->createSymbolicLinkAtPath(ZTestString("HKEY_CURRENT_USER/Link").get(), path.get()), kZErrFail);
    ZRef<ZString> destination;
    EXPECT_EQ(m_manager->destinationOfSymbolicLinkAtPath(path.get(), destination), kZErrNotImplemented);
}

TEST_F(ZFileManagerRegistryTest, FileHandlesStillOpenFiles) {
    // The handle operations are the file system's, not the registry's.
    ZTemporaryDirectory dir;
    ASSERT_TRUE(ZWriteFile(dir / "f", "x"));
    ZRef<ZFileHandle> handle;
    EXPECT_EQ(m_manager->openFileForReading(ZTestString(dir / "f").get(), handle), kZOK);
    EXPECT_TRUE(handle);
}

}  // namespace
