#include "Agent/App/TLAgentDefaultsAgent.h"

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
