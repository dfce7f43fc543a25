#include "Shared/App/TLAgentDefaultsAgent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZTestStrings.h"

namespace {

ZRef<TLAgentDefaultsAgent> table() { return TLAgentDefaultsAgent::create(); }

std::vector<std::string> texts(ZArray* array) {
    std::vector<std::string> out;
    for (uint64_t i = 0; i < array->count(); ++i)
        out.push_back(ZTestText(ZRef<ZString>(ZConformsTo<ZString>(array->objectAtIndex(i).get()))));
    return out;
}

}  // namespace

// The table's shape: how many keys of each kind, and the shared booleans.
TEST(TLAgentDefaultsAgentTest, HoldsThirtySixKeysOfThreeKinds) {
    ZRef<TLAgentDefaultsAgent> defaults = table();
    ZDictionary* all = defaults->defaults();
    ASSERT_EQ(all->count(), 36u);
    int texts = 0, integers = 0, bools = 0;
    ZRef<ZArray> keys = all->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i) {
        ZRef<ZObject> value = all->objectForKey(keys->objectAtIndex(i).get());
        if (ZConformsTo<ZString>(value.get())) {
            ++texts;
        } else if (ZNumber* number = ZConformsTo<ZNumber>(value.get())) {
            if (number->numberType() == ZNumberTypeBool) {
                ++bools;
                // The shared true/false numbers.
                EXPECT_TRUE(number == ZNumber::trueNumber().get() || number == ZNumber::falseNumber().get());
            } else {
                ++integers;
                EXPECT_TRUE(number->isInteger());
            }
        }
    }
    EXPECT_EQ(texts, 4);
    EXPECT_EQ(integers, 2);
    EXPECT_EQ(bools, 30);
}

// Boolean readings, the typed defaults, and the keys that have none.
TEST(TLAgentDefaultsAgentTest, DefaultBoolForKeyAndTypedDefaults) {
    ZRef<TLAgentDefaultsAgent> defaults = table();
    struct Case {
        const char* key;
        bool expected;
    };
    const Case cases[] = {
        {"proxy_mode", false},                     // a text
        {"no_such_key", false},                    // not in the table
        {"enable_cloud_connections", true},
        {"enable_direct_connections", false},
        {"allow_tarn_session_creation", false},    // no default
        {"kTLAgentShouldStart", false},            // no default
        {"allow_admin_connect_any_tarn_session", true},
        {"remote_console", false},                 // registered under its stored name
        {"kTLAgentSettingRemoteConsole", false},
        {"kTLAgentSystemReporting", true},
        {"direct_port", true},                     // a number: its boolean value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(defaults->defaultBoolForKey(ZTestString(c.key).get()), c.expected);
    }
    EXPECT_FALSE(defaults->defaultBoolForKey(nullptr));

    ZDictionary* all = defaults->defaults();
    EXPECT_EQ(all->integerForKey(ZTestString("direct_port").get()), 5850);
    EXPECT_EQ(all->integerForKey(ZTestString("tarn_session_reconnect_timeout").get()), 60);
    EXPECT_EQ(ZTestText(all->stringForKey(ZTestString("proxy_mode").get())), "none");
    EXPECT_EQ(ZTestText(all->stringForKey(ZTestString("settings_password_type").get())), "admin");
    for (const char* key : {"kTLAgentSettingAppcastURL", "kTLAgentSettingAppcastURLDevel"}) {
        const std::string url = ZTestText(all->stringForKey(ZTestString(key).get()));
        EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
        EXPECT_EQ(url.substr(url.find('/', 8)), "/agent-win/appcast_64.xml");
    }
    for (const char* key : {"kTLAgentSettingGSURL1New", "kTLAgentSettingAppcastCheckInterval", "kTLAgentAccessCodeMode",
                            "kTLAgentAccessCode", "kTLAgentAccessCodeExpirationTimeout", "permissions"})
        EXPECT_FALSE(all->objectForKey(ZTestString(key).get())) << key;
}

// A setting read through the table: the settings' own number wins; an
// absent key or a value that is no number takes the default (false without
// one); object readings fall back the same way.
TEST(TLAgentDefaultsAgentTest, SettingsReadTakeTheDefaultsOfAbsentKeys) {
    ZRef<TLAgentDefaultsAgent> defaults = table();
    ZRef<ZMutableDictionary> settings = ZMutableDictionary::dictionary();
    (void)settings->setBoolForKey(false, ZTestString("allow_direct_tarn_ft").get());
    (void)settings->setBoolForKey(true, ZTestString("enable_direct_connections").get());
    (void)settings->setObjectForKey(ZTestString("false").get(), ZTestString("allow_direct_tcp").get());
    (void)settings->setObjectForKey(ZNumber::numberWithInt(7000).get(), ZTestString("direct_port").get());
    struct Case {
        const char* key;
        bool expected;
    };
    const Case cases[] = {
        {"allow_direct_tarn_rc", true},        // absent: the default
        {"allow_direct_tarn_ft", false},       // the settings' own
        {"enable_direct_connections", true},   // the settings' own over a false default
        {"allow_direct_tcp", true},            // a text is no number: the default
        {"hide_tray_icon_if_not_controlled", false},
        {"allow_tarn_session_creation", false},  // no default
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(defaults->settingBool(settings.get(), c.key), c.expected);
        EXPECT_EQ(TLAgentDefaultsAgent::sharedDefaults()->settingBool(settings.get(), c.key), c.expected);
    }
    EXPECT_TRUE(defaults->settingBool(nullptr, "allow_direct_tarn_rc"));
    EXPECT_EQ(ZConformsTo<ZNumber>(defaults->settingObject(settings.get(), "direct_port").get())->longLongValue(), 7000);
    EXPECT_EQ(ZConformsTo<ZNumber>(defaults->settingObject(nullptr, "direct_port").get())->longLongValue(), 5850);
    EXPECT_FALSE(defaults->settingObject(settings.get(), "kTLAgentAccessCode"));
    EXPECT_EQ(TLAgentDefaultsAgent::sharedDefaults(), TLAgentDefaultsAgent::sharedDefaults());
}

// Each call hands out a new array of the eight names in their order, and
// the object answers for its interface.
TEST(TLAgentDefaultsAgentTest, PermissionNamesAreNewArraysInOrder) {
    ZRef<TLAgentDefaultsAgent> defaults = table();
    MTLAgentDefaults* face = ZConformsTo<MTLAgentDefaults>(defaults.get());
    ASSERT_TRUE(face);
    ZRef<ZMutableArray> first = face->permissionNames();
    ZRef<ZMutableArray> second = face->permissionNames();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    const std::vector<std::string> expected = {"rc", "ft", "location_reporting", "system_reporting",
                                               "system_actions", "screenshot", "auto_update", "chat"};
    EXPECT_EQ(texts(first.get()), expected);
    EXPECT_EQ(texts(second.get()), expected);
    // Changing one leaves the other and later ones alone.
    first->removeAllObjects();
    EXPECT_EQ(texts(face->permissionNames().get()), expected);
}
