#include "ArborFoundation/Settings/ZAppSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Settings/ZAppSettingsGeneric.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZSelfExec.h"
#include "Support/ZTestStrings.h"

namespace {

constexpr char kCloudRole[] = "cloud-settings";

// A store another module might register under the cloud name. Registered
// only in the child process that plays that role.
class ZTestCloudSettings : public ZAppSettings {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create() { return ZRef<ZObject>(new ZTestCloudSettings()); }
    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZTestCloudSettings*>(this);
        if (name == kZCloudAppSettings)
            return static_cast<ZAppSettings*>(this);
        return ZAppSettings::conformsTo(name);
    }
    ZResult loadFromPath(const ZString*) override { return kZOK; }
    ZRef<ZObject> objectForKey(const ZString*) const override { return nullptr; }
    void setObjectForKey(MObject*, const ZString*) override {}
    void removeObjectForKey(const ZString*) override {}
    ZResult synchronize() override { return kZOK; }

protected:
    ~ZTestCloudSettings() override = default;
};
Z_DEFINE_CLASS_NAME(ZTestCloudSettings);

const bool s_registeredCloudSettings =
    ZTestRole() == kCloudRole &&
    (ZClassFactory::shared()->registerClass(kZCloudAppSettings, &ZTestCloudSettings::create), true);

// A new store of the registered kind, not the shared one.
ZRef<ZAppSettings> newStore() { return ZCreateInstance<ZAppSettings>(); }

TEST(ZAppSettingsTest, TheProgramsStoreIsRegistered) {
    ZRef<ZClassFactory> registry = ZClassFactory::shared();
    EXPECT_EQ(registry->implementationCount(true, ZAppSettings::kClassName), 1);
    EXPECT_EQ(registry->implementationCount(true, kZCloudAppSettings), 0);
    ZRef<ZAppSettings> shared = ZAppSettings::sharedSettings();
    ASSERT_NE(shared, nullptr);
    EXPECT_STREQ(shared->className(), "ZAppSettingsGeneric");
    EXPECT_NE(ZConformsTo<ZAppSettingsGeneric>(shared), nullptr);
    EXPECT_EQ(ZConformsTo<ZAppSettings>(shared), shared.get());
    // One instance for the process.
    EXPECT_EQ(ZAppSettings::sharedSettings(), shared);
    EXPECT_EQ(ZAppSettings::registeredSettings(), shared);
    // Creating by name gives a new store each time.
    ZRef<ZAppSettings> fresh = newStore();
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, shared);
}

// A store registered under the cloud name is preferred to the program's own.
TEST(ZAppSettingsTest, PrefersACloudStore) {
    if (ZTestRole() == kCloudRole) {
        bool ok = s_registeredCloudSettings;
        ZRef<ZAppSettings> shared = ZAppSettings::sharedSettings();
        ok = ok && shared && std::string(shared->className()) == "ZTestCloudSettings";
        ZRef<ZAppSettings> registered = ZAppSettings::registeredSettings();
        ok = ok && registered && std::string(registered->className()) == "ZAppSettingsGeneric";
        std::fflush(nullptr);
        // A code of its own, so a child that ran no test cannot pass.
        _exit(ok ? 42 : 1);
    }
    ZSelfChild child;
    ASSERT_TRUE(ZStartSelf("ZAppSettingsTest.PrefersACloudStore", kCloudRole, {}, /*pipes=*/false, child));
    EXPECT_EQ(ZWaitForChild(child.pid, 60), 42);
}

TEST(ZAppSettingsTest, TypedReadsAnswerOnlyTheirKind) {
    ZRef<ZAppSettings> store = newStore();
    ASSERT_NE(store, nullptr);
    store->setObjectForKey(ZTestString("true").get(), ZTestString("string").get());
    store->setDoubleForKey(2.75, ZTestString("double").get());
    store->setIntForKey(-7, ZTestString("int").get());
    store->setBoolForKey(true, ZTestString("bool").get());

    struct Case {
        const char* key;
        bool boolValue;
        int32_t intValue;
        int64_t longLongValue;
        double doubleValue;
        const char* stringValue;
    } cases[] = {
        {"string", false, 0, 0, 0.0, "true"},
        {"double", true, 2, 2, 2.75, nullptr},
        {"int", true, -7, -7, -7.0, nullptr},
        {"bool", true, 1, 1, 1.0, nullptr},
        {"missing", false, 0, 0, 0.0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ZRef<ZString> key = ZTestString(c.key);
        EXPECT_EQ(store->boolForKey(key.get()), c.boolValue);
        EXPECT_EQ(store->intForKey(key.get()), c.intValue);
        EXPECT_EQ(store->longLongForKey(key.get()), c.longLongValue);
        EXPECT_EQ(store->doubleForKey(key.get()), c.doubleValue);
        ZRef<ZString> string = store->stringForKey(key.get());
        if (c.stringValue) {
            ASSERT_NE(string, nullptr);
            EXPECT_STREQ(string->UTF8String(), c.stringValue);
        } else {
            EXPECT_EQ(string, nullptr);
        }
    }
    // Booleans are the shared numbers.
    EXPECT_EQ(store->objectForKey(ZTestString("bool").get()).get(), ZNumber::trueNumber().get());
    // Null keys find nothing and change nothing.
    EXPECT_EQ(store->objectForKey(nullptr), nullptr);
    store->setIntForKey(1, nullptr);
    store->removeObjectForKey(nullptr);
}

TEST(ZAppSettingsTest, StoresUnsignedLongLongsAsSignedNumbers) {
    ZRef<ZAppSettings> store = newStore();
    struct Case {
        uint64_t value;
        ZNumberType type;
        int64_t readBack;
    } cases[] = {
        {5, ZNumberTypeInt32, 5},
        {0x7FFFFFFF, ZNumberTypeInt32, 0x7FFFFFFF},
        {0x80000000, ZNumberTypeInt64, 0x80000000},
        {5000000000, ZNumberTypeInt64, 5000000000},
        {UINT64_MAX, ZNumberTypeInt32, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        store->setUnsignedLongLongForKey(c.value, ZTestString("n").get());
        ZRef<ZObject> value = store->objectForKey(ZTestString("n").get());
        ZNumber* number = ZConformsTo<ZNumber>(value);
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(number->numberType(), c.type);
        EXPECT_EQ(store->longLongForKey(ZTestString("n").get()), c.readBack);
    }
}

TEST(ZAppSettingsTest, SetOrRemove) {
    ZRef<ZAppSettings> store = newStore();
    ZRef<ZString> key = ZTestString("skippedVersion");
    store->setOrRemoveObjectForKey(ZTestString("4.2").get(), key.get());
    EXPECT_TRUE(store->hasObjectForKey(key.get()));
    // Replacing keeps one entry under the key.
    store->setOrRemoveObjectForKey(ZTestString("4.3").get(), key.get());
    EXPECT_STREQ(store->stringForKey(key.get())->UTF8String(), "4.3");
    store->setOrRemoveObjectForKey(nullptr, key.get());
    EXPECT_FALSE(store->hasObjectForKey(key.get()));
    EXPECT_EQ(store->objectForKey(key.get()), nullptr);
    // A null object through setObjectForKey changes nothing.
    store->setIntForKey(3, key.get());
    store->setObjectForKey(nullptr, key.get());
    EXPECT_EQ(store->intForKey(key.get()), 3);
}

// The shared store may be reached from several threads; each operation takes
// the store's lock.
TEST(ZAppSettingsTest, SettersFromSeveralThreads) {
    ZRef<ZAppSettings> store = newStore();
    constexpr int kThreads = 4;
    constexpr int kKeysPerThread = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < kKeysPerThread; ++i) {
                ZRef<ZString> key = ZString::stringWithFormat("k%d.%d", t, i);
                store->setIntForKey(i, key.get());
                EXPECT_EQ(store->intForKey(key.get()), i);
                if (i % 3 == 0)
                    store->removeObjectForKey(key.get());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kKeysPerThread; ++i) {
            ZRef<ZString> key = ZString::stringWithFormat("k%d.%d", t, i);
            EXPECT_EQ(store->hasObjectForKey(key.get()), i % 3 != 0);
        }
    }
}

}  // namespace
