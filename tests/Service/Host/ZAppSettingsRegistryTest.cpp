#include "Service/Host/ZAppSettingsRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Shared/App/TLAgentDefaultsAgent.h"
#include "Shared/Settings/TLAgentPrefs.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Registry/ZRegistryKey.h"
#include "Platform/Registry/ZRegistryTestRoots.h"
#include "Support/ZTestStrings.h"

namespace {

constexpr char kStoragePath[] = "HKEY_CURRENT_USER/SOFTWARE/Quorvel/Telvane Agent";
constexpr char kStorageSubkey[] = "SOFTWARE\\Quorvel\\Telvane Agent";

ZRef<ZString> S(const char* text) { return ZTestString(text); }

std::vector<uint8_t> bytesOf(const ZData* data) {
    if (!data)
        return {};
    const auto* first = static_cast<const uint8_t*>(data->bytes());
    return {first, first + data->length()};
}

class ZAppSettingsRegistryTest : public ::testing::Test {
protected:
    ZRef<ZAppSettingsRegistry> store(const char* path = kStoragePath) {
        ZRef<ZObject> object = ZAppSettingsRegistry::create();
        ZRef<ZAppSettingsRegistry> settings(ZConformsTo<ZAppSettingsRegistry>(object.get()));
        EXPECT_TRUE(settings->loadFromPath(S(path).get()).ok());
        return settings;
    }
    // The storage key, opened for changes as another tool would.
    ZRef<ZRegistryKey> key(const char* subkey = kStorageSubkey) {
        ZRef<ZRegistryKey> opened;
        EXPECT_TRUE(ZRegistryKey::createKey(ZRegistryHive::currentUser, S(subkey).get(), opened).ok());
        return opened;
    }

    ZRegistryTestRoots m_roots;
};

TEST_F(ZAppSettingsRegistryTest, EachKindIsWrittenAsItsRegistryTypeAndReadBack) {
    struct Case {
        const char* name;
        ZRef<ZObject> value;
        ZRegistryValueType type;
        std::vector<uint8_t> bytes;
        const char* readBack;  // description of the value a new load gives
    };
    const Case cases[] = {
        {"true", ZNumber::numberWithBool(true), kZRegistryTypeQWord, {1, 0, 0, 0, 0, 0, 0, 0}, "1"},
        {"five", ZNumber::numberWithInt(5), kZRegistryTypeDWord, {5, 0, 0, 0}, "5"},
        {"zero", ZNumber::numberWithInt(0), kZRegistryTypeQWord, {0, 0, 0, 0, 0, 0, 0, 0}, "0"},
        {"minus", ZNumber::numberWithInt(-1), kZRegistryTypeQWord, std::vector<uint8_t>(8, 0xFF),
         "18446744073709551615"},
        {"unsigned", ZNumber::numberWithUnsignedInt(0xFFFFFFFF), kZRegistryTypeDWord, {0xFF, 0xFF, 0xFF, 0xFF},
         "4294967295"},
        {"fraction", ZNumber::numberWithDouble(2.75), kZRegistryTypeQWord, {2, 0, 0, 0, 0, 0, 0, 0}, "2"},
        {"text", S("abc"), kZRegistryTypeString, {'a', 0, 'b', 0, 'c', 0}, "abc"},
        {"data", ZData::dataWithBytes("\x01\x02", 2), kZRegistryTypeBinary, {1, 2}, nullptr},
    };
    ZRef<ZAppSettingsRegistry> settings = store();
    for (const Case& c : cases)
        settings->setObjectForKey(c.value.get(), S(c.name).get());
    ASSERT_TRUE(settings->synchronize().ok());

    ZRef<ZAppSettingsRegistry> reread = store();
    ZRef<ZRegistryKey> stored = key();
    for (const Case& c : cases) {
        ZRegistryValueType type = kZRegistryTypeNone;
        ZRef<ZData> data;
        ASSERT_TRUE(stored->queryValue(S(c.name).get(), &type, &data).ok()) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(bytesOf(data.get()), c.bytes) << c.name;
        ZRef<ZObject> back = reread->objectForKey(S(c.name).get());
        ASSERT_TRUE(back) << c.name;
        if (c.readBack)
            EXPECT_EQ(ZTestText(back->description()), c.readBack) << c.name;
        else
            EXPECT_TRUE(back->isEqual(c.value.get())) << c.name;
    }
    EXPECT_TRUE(reread->boolForKey(S("true").get()));
}

TEST_F(ZAppSettingsRegistryTest, ValuesWrittenByOtherToolsReadByType) {
    struct Case {
        const char* name;
        ZRegistryValueType type;
        std::vector<uint8_t> bytes;
        const char* readBack;  // null: absent
    };
    const Case cases[] = {
        {"terminated", kZRegistryTypeString, {'a', 0, 'b', 0, 'c', 0, 0, 0}, "abc"},
        {"expand", kZRegistryTypeExpandString, {'%', 0, 'P', 0, '%', 0, 0, 0}, "%P%"},
        {"bigEndian", kZRegistryTypeDWordBigEndian, {0, 0, 1, 2}, "258"},
        {"shortDWord", kZRegistryTypeDWord, {1, 2, 3}, nullptr},
        {"shortQWord", kZRegistryTypeQWord, {1, 2, 3, 4}, nullptr},
        {"link", kZRegistryTypeLink, {1, 0}, nullptr},
        {"unknown", 9, {1}, nullptr},
    };
    ZRef<ZRegistryKey> stored = key();
    for (const Case& c : cases)
        ASSERT_TRUE(stored->setValue(S(c.name).get(), c.type, c.bytes.data(), c.bytes.size()).ok()) << c.name;
    ZRef<ZAppSettingsRegistry> settings = store();
    for (const Case& c : cases) {
        ZRef<ZObject> value = settings->objectForKey(S(c.name).get());
        if (!c.readBack) {
            EXPECT_FALSE(value) << c.name;
            continue;
        }
        ASSERT_TRUE(value) << c.name;
        EXPECT_EQ(ZTestText(value->description()), c.readBack) << c.name;
    }
}

TEST_F(ZAppSettingsRegistryTest, SynchronizeRemovesStaleValuesAndSubkeysWithTheirTrees) {
    ZRef<ZRegistryKey> deep = key("SOFTWARE\\Quorvel\\Telvane Agent\\Other\\Deeper");
    ASSERT_TRUE(deep->setValue(S("inner").get(), kZRegistryTypeDWord, "\1\0\0\0", 4).ok());
    ZRef<ZRegistryKey> stored = key();
    ASSERT_TRUE(stored->setValue(S("stale").get(), kZRegistryTypeBinary, "x", 1).ok());
    ASSERT_TRUE(stored->setValue(S("kept").get(), kZRegistryTypeBinary, "y", 1).ok());

    ZRef<ZAppSettingsRegistry> settings = store();
    EXPECT_FALSE(settings->hasObjectForKey(S("Other").get()));
    settings->removeObjectForKey(S("stale").get());
    ASSERT_TRUE(settings->synchronize().ok());

    ZRef<ZArray> subkeys;
    ZRef<ZArray> values;
    ASSERT_TRUE(stored->subkeyNames(subkeys).ok());
    ASSERT_TRUE(stored->valueNames(values).ok());
    EXPECT_EQ(subkeys->count(), 0u);
    ASSERT_EQ(values->count(), 1u);
    EXPECT_EQ(ZTestText(ZConformsTo<ZString>(values->objectAtIndexUnretained(0))), "kept");
}

TEST_F(ZAppSettingsRegistryTest, AValueWithoutARegistryFormStopsSynchronizeBeforeAnyWrite) {
    ZRef<ZRegistryKey> stored = key();
    ASSERT_TRUE(stored->setValue(S("stale").get(), kZRegistryTypeBinary, "x", 1).ok());
    ZRef<ZAppSettingsRegistry> settings = store();
    settings->removeObjectForKey(S("stale").get());
    settings->setObjectForKey(S("v").get(), S("a").get());
    settings->setObjectForKey(ZArray::array().get(), S("list").get());
    settings->setObjectForKey(S("w").get(), S("b").get());
    EXPECT_EQ(settings->synchronize().code(), kZErrFail);

    // Nothing was written and nothing removed: the key holds what it held.
    ZRef<ZAppSettingsRegistry> reread = store();
    EXPECT_TRUE(reread->hasObjectForKey(S("stale").get()));
    for (const char* name : {"a", "list", "b"})
        EXPECT_FALSE(reread->hasObjectForKey(S(name).get())) << name;

    // A name that would reach into another key is refused the same way.
    for (const char* name : {"Sub\\name", "Sub/name"}) {
        ZRef<ZAppSettingsRegistry> separated = store();
        separated->setObjectForKey(S("v").get(), S(name).get());
        EXPECT_EQ(separated->synchronize().code(), kZErrInvalidArguments) << name;
        ZRef<ZRegistryKey> reached;
        EXPECT_TRUE(ZRegistryKey::openKey(ZRegistryHive::currentUser, S("SOFTWARE\\Quorvel\\Telvane Agent\\Sub").get(),
                                          reached)
                        .failed())
            << name;
    }
}

TEST_F(ZAppSettingsRegistryTest, StorageKeysAreCreatedAndBadPathsKeepThePreviousOne) {
    // A key that does not exist yet is created and loads empty.
    ZRef<ZAppSettingsRegistry> settings = store("HKEY_CURRENT_USER/SOFTWARE/New/Key");
    ZRef<ZRegistryKey> created;
    EXPECT_TRUE(ZRegistryKey::openKey(ZRegistryHive::currentUser, S("SOFTWARE\\New\\Key").get(), created).ok());
    EXPECT_FALSE(settings->hasObjectForKey(S("x").get()));

    for (const char* bad : {"HKEY_NOWHERE/SOFTWARE/Key", "SOFTWARE/Key", ""}) {
        EXPECT_EQ(settings->openStorage(S(bad).get()).code(), kZErrFail) << bad;
        EXPECT_EQ(ZTestText(settings->storagePath()), "HKEY_CURRENT_USER/SOFTWARE/New/Key") << bad;
    }
    // A store that never opened a key loads nothing and writes nothing.
    ZRef<ZObject> object = ZAppSettingsRegistry::create();
    ZRef<ZAppSettingsRegistry> fresh(ZConformsTo<ZAppSettingsRegistry>(object.get()));
    EXPECT_EQ(fresh->loadFromPath(S("HKEY_NOWHERE/x").get()).code(), kZErrNotReady);
    fresh->setObjectForKey(S("v").get(), S("k").get());
    EXPECT_EQ(fresh->synchronize().code(), kZErrNotReady);

    // openStorage moves loaded values to another key.
    settings->setObjectForKey(S("moved").get(), S("k").get());
    ASSERT_TRUE(settings->openStorage(S(kStoragePath).get()).ok());
    ASSERT_TRUE(settings->synchronize().ok());
    EXPECT_EQ(ZTestText(store()->stringForKey(S("k").get())), "moved");
}

// The agent's settings record saved to this store and loaded back.
TEST_F(ZAppSettingsRegistryTest, TheSettingsRecordSurvivesSaveAndLoad) {
    auto list = [](std::initializer_list<ZRef<ZObject>> items) {
        ZRef<ZMutableArray> array = ZMutableArray::array();
        for (const ZRef<ZObject>& item : items)
            EXPECT_TRUE(array->addObject(item.get()).ok());
        return ZRef<ZObject>(array);
    };
    auto num = [](int64_t v) { return ZRef<ZObject>(ZNumber::numberWithLongLong(v)); };
    auto flag = [](bool v) { return ZRef<ZObject>(ZNumber::numberWithBool(v)); };
    auto text = [](const char* v) { return ZRef<ZObject>(S(v)); };
    struct Entry {
        const char* key;
        ZRef<ZObject> value;
    };
    const Entry entries[] = {
        {kTLAgentSettingListenTCPPorts, list({num(5900), num(5901)})},
        {kTLAgentSettingListenUDPPorts, list({})},
        {kTLAgentSettingAdditionalCandidates, list({text("tcp://a:1"), text("udp://b:2")})},
        {kTLAgentSettingDirectAllowList, list({text("10.0.0.2"), text("h")})},
        {kTLAgentSettingProxyMode, text("custom")},
        {kTLAgentSettingProxyHost, text("proxy.lan")},
        {kTLAgentSettingProxyPort, num(1080)},
        {kTLAgentSettingProxyPassword, text("pw")},
        {kTLAgentSettingPasswordType, text("password")},
        {kTLAgentSettingPasswordHash, text("00ff")},
        {kTLAgentSettingGSURL1New, text("https://gw.example/")},
        {kTLAgentSettingAppcastURL, text("https://feed.example/a.xml")},
        {kTLAgentSettingAppcastCheckInterval, num(7200)},
        {kTLAgentSettingDirectPort, num(6001)},
        {kTLAgentSettingTLPFT, flag(false)},
        {kTLAgentSettingAllowDirectUDP, flag(true)},
    };
    ZRef<TLAgentSettings> settings = TLAgentSettings::create();
    for (const Entry& entry : entries)
        ASSERT_TRUE(settings->settings()->setObjectForKey(entry.value.get(), S(entry.key).get()).ok());
    settings->accessCode() = TLAgentAccessCodeSettings{1, -1, S("k9f2"), 99.0};

    ZRef<ZAppSettingsRegistry> saved = store();
    TLAgentPrefs::save(settings.get(), nullptr, saved.get());
    ZRef<ZAppSettingsRegistry> reread = store();
    ZRef<TLAgentSettings> back = TLAgentSettings::create();
    ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
    TLAgentPrefs::load(defaults.get(), reread.get(), back.get());
    for (const Entry& entry : entries) {
        ZRef<ZObject> value = back->settings()->objectForKey(S(entry.key).get());
        ASSERT_TRUE(value) << entry.key;
        EXPECT_EQ(ZTestText(value->description()), ZTestText(entry.value->description())) << entry.key;
    }
    EXPECT_EQ(back->accessCode().mode, 1);
    EXPECT_EQ(ZTestText(back->accessCode().code), "k9f2");
    EXPECT_EQ(back->accessCode().lastUpdate, 99.0);
}

}  // namespace

// The service's store is the one the class registry hands out.
TEST(ZAppSettingsRegistryRegistration, IsTheRegisteredSettingsStore) {
    ZRef<ZAppSettings> shared = ZAppSettings::registeredSettings();
    ASSERT_TRUE(shared);
    EXPECT_TRUE(ZConformsTo<ZAppSettingsRegistry>(shared.get()));
}
