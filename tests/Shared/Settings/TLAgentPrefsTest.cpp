#include "Shared/Settings/TLAgentPrefs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Shared/App/TLAgentDefaultsAgent.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Shared/Settings/TLWardenDesc.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Settings/ZAppSettingsGeneric.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

ZRef<ZString> S(const char* text) { return ZTestString(text); }
ZRef<ZObject> num(int64_t v) { return ZNumber::numberWithLongLong(v); }
ZRef<ZObject> flag(bool v) { return ZNumber::numberWithBool(v); }
ZRef<ZObject> text(const char* v) { return S(v); }
ZRef<ZObject> list(std::initializer_list<ZRef<ZObject>> items) {
    ZRef<ZMutableArray> array = ZMutableArray::array();
    for (const ZRef<ZObject>& item : items)
        EXPECT_TRUE(array->addObject(item.get()).ok());
    return array;
}

// The description of a value, "absent" for none: tables compare these.
std::string shown(const ZObject* value) { return value ? ZTestText(value->description()) : "absent"; }

struct Entry {
    const char* key;
    ZRef<ZObject> value;
};

// Settings stores in a temporary folder. A store written through one object
// is read back through a new one, so that tests see the kinds the file keeps.
class TLAgentPrefsTest : public ::testing::Test {
protected:
    // The store in the current file.
    ZRef<ZAppSettings> openStore() {
        ZRef<ZObject> object = ZAppSettingsGeneric::create();
        ZRef<ZAppSettings> store(ZConformsTo<ZAppSettings>(object.get()));
        std::string path = m_directory / ("prefs" + std::to_string(m_files) + ".plist");
        EXPECT_TRUE(store->loadFromPath(ZTestString(path).get()).ok());
        return store;
    }
    // A store in a new file, holding only the entries.
    ZRef<ZAppSettings> storeWith(const std::vector<Entry>& entries) {
        ++m_files;
        ZRef<ZAppSettings> store = openStore();
        for (const Entry& entry : entries)
            store->setObjectForKey(entry.value.get(), S(entry.key).get());
        EXPECT_TRUE(store->synchronize().ok());
        return openStore();
    }
    ZRef<TLAgentSettings> loaded(ZAppSettings* store) {
        ZRef<TLAgentSettings> settings = TLAgentSettings::create();
        TLAgentPrefs::load(m_defaults.get(), store, settings.get());
        return settings;
    }

    ZTemporaryDirectory m_directory;
    int m_files = 0;
    ZRef<TLAgentDefaultsAgent> m_defaults = TLAgentDefaultsAgent::create();
};

TEST_F(TLAgentPrefsTest, LoadTakesStoredValuesDefaultsAndFixedFallbacks) {
    struct Case {
        const char* name;
        std::vector<Entry> stored;
        std::vector<Entry> expected;  // a null value: the key is absent
    };
    const Case cases[] = {
        {"nothing stored",
         {},
         {{kTLAgentShouldStart, flag(true)},
          {kTLAgentSettingTLP2, flag(true)},
          {kTLAgentSettingGSURL1New, text(TLAgentPrefs::kDefaultGatewayURL)},
          {kTLAgentSettingAppcastURL, text(TLAgentDefaultsAgent::kAppcastURL)},
          {kTLAgentSettingAppcastCheckInterval, num(21600)},
          {kTLAgentSettingProxyMode, text("none")},
          {kTLAgentSettingPasswordType, text("admin")},
          {kTLAgentSettingPasswordHash, nullptr},
          {kTLAgentSettingSessionReconnectTimeout, num(60)},
          {kTLAgentSettingDirectPort, num(5850)},
          {kTLAgentSettingEnableCloudConnections, flag(true)},
          {kTLAgentSettingEnableDirectConnections, flag(false)},
          {kTLAgentSettingListenUDPPorts, nullptr}}},
        {"stored values win over defaults",
         {{kTLAgentShouldStart, flag(false)},
          {kTLAgentSettingTLP2, flag(false)},
          {kTLAgentSettingGSURL1New, text("https://gw.example/")},
          {kTLAgentSettingAppcastCheckInterval, num(3600)},
          {kTLAgentSettingPasswordType, text("password")},
          {kTLAgentSettingPasswordHash, text("ab12")},
          {kTLAgentSettingDirectPort, num(6000)}},
         {{kTLAgentShouldStart, flag(false)},
          {kTLAgentSettingTLP2, flag(false)},
          {kTLAgentSettingGSURL1New, text("https://gw.example/")},
          {kTLAgentSettingAppcastCheckInterval, num(3600)},
          {kTLAgentSettingPasswordType, text("password")},
          {kTLAgentSettingPasswordHash, text("ab12")},
          {kTLAgentSettingDirectPort, num(6000)}}},
        {"values of the wrong kind fall back",
         {{kTLAgentShouldStart, text("no")}, {kTLAgentSettingGSURL1New, num(1)}, {kTLAgentSettingTLP2, text("0")}},
         {{kTLAgentShouldStart, flag(true)},
          {kTLAgentSettingGSURL1New, text(TLAgentPrefs::kDefaultGatewayURL)},
          {kTLAgentSettingTLP2, flag(true)}}},
        {"the reconnect timeout is never read",
         {{kTLAgentSettingSessionReconnectTimeout, num(300)}},
         {{kTLAgentSettingSessionReconnectTimeout, num(60)}}},
        {"automatic updates force the update check",
         {{kTLAgentSettingAutoUpdate, flag(true)}, {kTLAgentSettingCheckForUpdates, flag(false)}},
         {{kTLAgentSettingCheckForUpdates, flag(true)}}},
        {"the update check stays off without automatic updates",
         {{kTLAgentSettingAutoUpdate, flag(false)}, {kTLAgentSettingCheckForUpdates, flag(false)}},
         {{kTLAgentSettingCheckForUpdates, flag(false)}}},
        {"port and candidate lists",
         {{kTLAgentSettingListenUDPPorts, text("5900,5901")},
          {kTLAgentSettingListenTCPPorts, text("")},
          {kTLAgentSettingAdditionalCandidates, text("tcp://10.0.0.1:5900, udp://h:1")}},
         {{kTLAgentSettingListenUDPPorts, list({num(5900), num(5901)})},
          {kTLAgentSettingListenTCPPorts, list({})},
          {kTLAgentSettingAdditionalCandidates, list({text("tcp://10.0.0.1:5900"), text("udp://h:1")})}}},
        {"a port out of range drops the list",
         {{kTLAgentSettingListenUDPPorts, text("5900,70000")}, {kTLAgentSettingListenTCPPorts, text("5900,x")}},
         {{kTLAgentSettingListenUDPPorts, nullptr}, {kTLAgentSettingListenTCPPorts, nullptr}}},
        {"a port past 64 bits is no wrapped port",
         {{kTLAgentSettingListenUDPPorts, text("18446744073709551617")},
          {kTLAgentSettingListenTCPPorts, text("18446744073709551615")}},
         {{kTLAgentSettingListenUDPPorts, nullptr}, {kTLAgentSettingListenTCPPorts, nullptr}}},
        {"a candidate that is no URL drops the list",
         {{kTLAgentSettingAdditionalCandidates, text("tcp://a:1,http://[::1")}},
         {{kTLAgentSettingAdditionalCandidates, nullptr}}},
        {"the allow list wins over the deny list",
         {{kTLAgentSettingDirectDenyList, text("10.0.0.1")}, {kTLAgentSettingDirectAllowList, text("10.0.0.2, h")}},
         {{kTLAgentSettingDirectAllowList, list({text("10.0.0.2"), text("h")})},
          {kTLAgentSettingDirectDenyList, nullptr}}},
        {"a deny list alone is kept; an empty one is none",
         {{kTLAgentSettingDirectDenyList, text("10.0.0.1,10.0.0.3")}},
         {{kTLAgentSettingDirectDenyList, list({text("10.0.0.1"), text("10.0.0.3")})},
          {kTLAgentSettingDirectAllowList, nullptr}}},
        {"an empty allow list removes both",
         {{kTLAgentSettingDirectDenyList, text("10.0.0.1")}, {kTLAgentSettingDirectAllowList, text("")}},
         {{kTLAgentSettingDirectAllowList, nullptr}, {kTLAgentSettingDirectDenyList, nullptr}}},
        {"a custom proxy takes the server keys",
         {{kTLAgentSettingProxyMode, text("custom")},
          {kTLAgentSettingProxyHost, text("proxy.lan")},
          {kTLAgentSettingProxyPort, num(1080)},
          {kTLAgentSettingProxyUsername, text("u")}},
         {{kTLAgentSettingProxyMode, text("custom")},
          {kTLAgentSettingProxyHost, text("proxy.lan")},
          {kTLAgentSettingProxyPort, num(1080)},
          {kTLAgentSettingProxyUsername, text("u")},
          {kTLAgentSettingProxyPassword, nullptr}}},
        {"a custom proxy without a stored port keeps the record's",
         {{kTLAgentSettingProxyMode, text("custom")}, {kTLAgentSettingProxyHost, text("h")}},
         {{kTLAgentSettingProxyPort, num(0)}}},
        {"no proxy ignores stored server keys",
         {{kTLAgentSettingProxyMode, text("none")}, {kTLAgentSettingProxyHost, text("h")}},
         {{kTLAgentSettingProxyMode, text("none")}, {kTLAgentSettingProxyHost, nullptr}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<ZAppSettings> store = storeWith(c.stored);
        ZRef<TLAgentSettings> settings = loaded(store.get());
        for (const Entry& entry : c.expected) {
            ZRef<ZObject> value = settings->settings()->objectForKey(S(entry.key).get());
            EXPECT_EQ(shown(value.get()), shown(entry.value.get())) << entry.key;
        }
    }
}

TEST_F(TLAgentPrefsTest, LoadReadsPermissionsFromTheirStoredNames) {
    ZRef<ZAppSettings> store = storeWith({{kTLAgentLocationReporting, flag(true)},
                                          {kTLAgentSystemReporting, flag(false)},
                                          {kTLAgentSettingScreenshot, flag(true)}});
    ZRef<TLAgentSettings> settings = loaded(store.get());
    ZRef<ZDictionary> permissions = settings->settings()->dictionaryForKey(S(kTLAgentSettingPermissions).get());
    ASSERT_TRUE(permissions);
    // Stored values, then the defaults of the others; "rc", "ft" and "chat"
    // are not kept in the store.
    const std::pair<const char*, bool> expected[] = {
        {"location_reporting", true}, {"system_reporting", false}, {"system_actions", true},
        {"remote_console", false},    {"screenshot", true},        {"auto_update", true},
    };
    for (const auto& [name, value] : expected)
        EXPECT_EQ(shown(permissions->objectForKey(S(name).get()).get()), shown(flag(value).get())) << name;
    EXPECT_EQ(permissions->count(), 6u);
}

TEST_F(TLAgentPrefsTest, LoadClampsTheStoredExpiration) {
    struct Case {
        int64_t stored;
        int32_t loaded;
    };
    const Case cases[] = {{0, 3600}, {1800, 3600}, {3599, 3600}, {3600, 3600}, {-1, -1}, {604800, 604800}};
    for (const Case& c : cases) {
        ZRef<ZAppSettings> store = storeWith({{kTLAgentAccessCodeMode, num(0)},
                                              {kTLAgentAccessCodeExpirationTimeout, num(c.stored)},
                                              {kTLAgentAccessCodeLastUpdateTS, ZNumber::numberWithDouble(12.5)},
                                              {kTLAgentAccessCode, text("k9f2")}});
        ZRef<TLAgentSettings> settings = loaded(store.get());
        EXPECT_EQ(settings->accessCode().expirationTimeout, c.loaded) << c.stored;
        EXPECT_EQ(settings->accessCode().mode, 0);
        EXPECT_EQ(settings->accessCode().lastUpdate, 12.5);
        EXPECT_EQ(ZTestText(settings->accessCode().code), "k9f2");
    }
}

// The older access-code entry as Python's plistlib writes it.
TEST_F(TLAgentPrefsTest, LoadDecodesTheOlderAccessCodeEntry) {
    struct Case {
        const char* python;  // the dictionary, as Python text; "" for no entry
        int32_t mode;
        int32_t expiration;
        const char* code;  // null: none
        bool isDecoded;
    };
    const Case cases[] = {
        {"{'kTLAgentAccessCodeMode': 1, 'kTLAgentAccessCode': 'abc'}", 0, 21600, nullptr, false},
        {"{'kTLAgentAccessCodeMode': 1, 'kTLAgentAccessCode': 'abcd'}", 1, -1, "abcd", true},
        {"{'kTLAgentAccessCodeMode': 2, 'kTLAgentAccessCode': 'abcd'}", 2, 21600, nullptr, true},
        {"{'kTLAgentAccessCodeMode': 0, 'kTLAgentAccessCodeExpirationTimeout': 3600}", 0, 3600, nullptr, true},
        {"{'kTLAgentAccessCodeMode': 0, 'kTLAgentAccessCodeExpirationTimeout': 21600}", 0, 21600, nullptr, true},
        {"{'kTLAgentAccessCodeMode': 0, 'kTLAgentAccessCodeExpirationTimeout': 86400}", 0, 86400, nullptr, true},
        {"{'kTLAgentAccessCodeMode': 0, 'kTLAgentAccessCodeExpirationTimeout': 604800}", 0, 604800, nullptr, true},
        {"{'kTLAgentAccessCodeMode': 0, 'kTLAgentAccessCodeExpirationTimeout': -1}", 0, -1, nullptr, true},
        {"{'kTLAgentAccessCodeMode': 0, 'kTLAgentAccessCodeExpirationTimeout': 7200}", 0, 21600, nullptr, false},
        {"{'kTLAgentAccessCodeMode': 0}", 0, 21600, nullptr, false},
        {"{'kTLAgentAccessCodeMode': 3, 'kTLAgentAccessCode': 'abcd'}", 0, 21600, nullptr, false},
        {"['kTLAgentAccessCodeMode']", 0, 21600, nullptr, false},
        {"", 0, 21600, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.python);
        std::vector<Entry> stored;
        if (*c.python) {
            ZPeerOutput peer = ZRunPeerCommand(
                "/usr/bin/python3 -c \"import plistlib,sys; "
                "sys.stdout.buffer.write(plistlib.dumps(" +
                std::string(c.python) + ", fmt=plistlib.FMT_BINARY))\"");
            ASSERT_TRUE(peer.ok);
            stored.push_back({kTLAgentSettingAC, ZData::dataWithBytes(peer.text.data(), peer.text.size())});
        }
        ZRef<ZAppSettings> store = storeWith(stored);
        ZDebugCapture log;
        ZRef<TLAgentSettings> settings = loaded(store.get());
        const TLAgentAccessCodeSettings& part = settings->accessCode();
        EXPECT_EQ(part.mode, c.mode);
        EXPECT_EQ(part.expirationTimeout, c.expiration);
        EXPECT_EQ(ZTestText(part.code), c.code ? c.code : "(null)");
        EXPECT_EQ(part.lastUpdate, 0.0);
        EXPECT_EQ(log.count("Trying to load old win32 ac settings"), 1u);
        EXPECT_EQ(log.count("failed to decode AC settings, using defaults."), c.isDecoded ? 0u : 1u);
    }
}

TEST_F(TLAgentPrefsTest, SaveWritesEachKindAndLoadReadsItBack) {
    ZRef<TLAgentSettings> settings = TLAgentSettings::create();
    ZMutableDictionary* record = settings->settings();
    const Entry entries[] = {
        {kTLAgentSettingListenTCPPorts, list({num(5900), num(5901)})},
        {kTLAgentSettingListenUDPPorts, list({})},
        {kTLAgentSettingAdditionalCandidates, list({text("tcp://a:1"), text("udp://b:2")})},
        {kTLAgentSettingDirectAllowList, list({text("10.0.0.2"), text("h")})},
        {kTLAgentSettingDirectDenyList, list({text("10.0.0.9")})},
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
    for (const Entry& entry : entries)
        ASSERT_TRUE(record->setObjectForKey(entry.value.get(), S(entry.key).get()).ok());
    settings->setPermissions(ZMutableDictionary::dictionaryWithObjectsAndKeys(
                                 {flag(true).get(), S("screenshot").get(), flag(true).get(), S("rc").get()})
                                 .get());
    settings->accessCode() = TLAgentAccessCodeSettings{1, -1, S("k9f2"), 99.0};
    ZRef<ZMutableArray> services = ZMutableArray::arrayWithObjects({TLWardenDesc::create(S("vnc").get(), 5900, true).get()});

    ZRef<ZAppSettings> store = openStore();
    TLAgentPrefs::save(settings.get(), services.get(), store.get());
    ZRef<ZAppSettings> reread = openStore();

    // The stored forms.
    const std::pair<const char*, const char*> storedTexts[] = {
        {kTLAgentSettingListenTCPPorts, "5900,5901"},
        {kTLAgentSettingListenUDPPorts, ""},
        {kTLAgentSettingAdditionalCandidates, "tcp://a:1,udp://b:2"},
        {kTLAgentSettingDirectAllowList, "10.0.0.2,h"},
        {kTLAgentSettingDirectDenyList, "(null)"},
        {kTLAgentSettingPasswordHash, "00ff"},
        {kTLAgentAccessCode, "k9f2"},
    };
    for (const auto& [name, expected] : storedTexts)
        EXPECT_EQ(ZTestText(reread->stringForKey(S(name).get())), expected) << name;
    EXPECT_TRUE(reread->boolForKey(S(kTLAgentSettingScreenshot).get()));
    // Booleans the record does not hold are written as their defaults.
    EXPECT_TRUE(reread->boolForKey(S(kTLAgentSystemReporting).get()));
    EXPECT_FALSE(reread->boolForKey(S(kTLAgentLocationReporting).get()));
    EXPECT_TRUE(reread->boolForKey(S(kTLAgentSettingAllowDirectTCP).get()));
    EXPECT_FALSE(reread->boolForKey(S(kTLAgentSettingEnableDirectConnections).get()));
    EXPECT_FALSE(reread->boolForKey(S(kTLAgentSettingTLPFT).get()));
    EXPECT_FALSE(reread->hasObjectForKey(S("rc").get()));
    EXPECT_FALSE(reread->hasObjectForKey(S(kTLAgentSettingPermissions).get()));
    EXPECT_FALSE(reread->hasObjectForKey(S(kTLAgentSettingSessionReconnectTimeout).get()));
    EXPECT_EQ(reread->doubleForKey(S(kTLAgentAccessCodeLastUpdateTS).get()), 99.0);
    ZRef<ZArray> storedServices = TLAgentPrefs::propertyListArray(reread->objectForKey(S(kTLWardens).get()).get());
    EXPECT_EQ(shown(TLWardenDesc::servicesFromDictionaries(storedServices.get()).get()), shown(services.get()));

    // And back into a record.
    ZRef<TLAgentSettings> back = loaded(reread.get());
    for (const Entry& entry : entries) {
        if (std::string(entry.key) == kTLAgentSettingDirectDenyList)
            continue;  // dropped: the allow list wins
        EXPECT_EQ(shown(back->settings()->objectForKey(S(entry.key).get()).get()), shown(entry.value.get()))
            << entry.key;
    }
    EXPECT_FALSE(back->settings()->objectForKey(S(kTLAgentSettingDirectDenyList).get()));
    EXPECT_EQ(back->accessCode().mode, 1);
    EXPECT_EQ(ZTestText(back->accessCode().code), "k9f2");
}

TEST_F(TLAgentPrefsTest, SaveRemovesWhatTheRecordNoLongerHolds) {
    ZRef<ZAppSettings> store = storeWith({{kTLAgentSettingProxyHost, text("h")},
                                          {kTLAgentSettingProxyPort, num(1)},
                                          {kTLAgentSettingProxyUsername, text("u")},
                                          {kTLAgentSettingProxyPassword, text("p")},
                                          {kTLAgentSettingPasswordHash, text("00ff")},
                                          {kTLAgentSettingAppcastURL, text("https://old/")},
                                          {kTLWardens, ZData::dataWithBytes("x", 1)},
                                          {kTLAgentSettingForceSingleSession, flag(true)},
                                          {kTLAgentSettingListenUDPPorts, text("1")},
                                          {kTLAgentSettingDirectDenyList, text("10.0.0.1")},
                                          {kTLAgentSettingAC, ZData::dataWithBytes("y", 1)}});
    ZRef<TLAgentSettings> settings = TLAgentSettings::create();
    ASSERT_TRUE(settings->settings()->setObjectForKey(S("none").get(), S(kTLAgentSettingProxyMode).get()).ok());
    ASSERT_TRUE(settings->settings()->setObjectForKey(S("admin").get(), S(kTLAgentSettingPasswordType).get()).ok());
    ASSERT_TRUE(settings->settings()->setObjectForKey(S("00ff").get(), S(kTLAgentSettingPasswordHash).get()).ok());
    TLAgentPrefs::save(settings.get(), nullptr, store.get());
    ZRef<ZAppSettings> reread = openStore();
    for (const char* removed : {kTLAgentSettingProxyHost, kTLAgentSettingProxyPort, kTLAgentSettingProxyUsername,
                                kTLAgentSettingProxyPassword, kTLAgentSettingPasswordHash, kTLAgentSettingAppcastURL,
                                kTLWardens, kTLAgentSettingDirectDenyList, kTLAgentAccessCode})
        EXPECT_FALSE(reread->hasObjectForKey(S(removed).get())) << removed;
    // Left as stored: the record holds no value for them.
    for (const char* kept : {kTLAgentSettingForceSingleSession, kTLAgentSettingListenUDPPorts, kTLAgentSettingAC})
        EXPECT_TRUE(reread->hasObjectForKey(S(kept).get())) << kept;
}

TEST(TLAgentPrefsCodecs, ListTextsAndParsing) {
    EXPECT_EQ(ZTestText(TLAgentPrefs::portListText(ZArray::array().get())), "");
    EXPECT_EQ(ZTestText(TLAgentPrefs::portListText(
                  ZArray::arrayWithObjects({num(5900).get(), num(1).get(), num(65535).get()}).get())),
              "5900,1,65535");
    EXPECT_EQ(ZTestText(TLAgentPrefs::textListText(ZArray::arrayWithObjects({S("a b").get(), S("c").get()}).get())),
              "a b,c");

    struct Case {
        const char* text;
        const char* ports;  // the parsed ports written back, "absent" for none
    };
    const Case ports[] = {
        {"", ""},          {"5900", "5900"},       {" 5900 ,1", "5900,1"}, {"5900,,5901", "absent"},
        {"0", "absent"},   {"65535", "65535"},     {"65536", "absent"},    {"-1", "absent"},
        {"5900,x", "absent"}, {"1.5", "absent"},   {"5900,", "absent"},
    };
    for (const Case& c : ports) {
        ZRef<ZMutableArray> parsed = TLAgentPrefs::parsePortList(S(c.text).get());
        EXPECT_EQ(parsed ? ZTestText(TLAgentPrefs::portListText(parsed.get())) : "absent", c.ports) << c.text;
    }
    EXPECT_EQ(TLAgentPrefs::parseTextList(S(" a , ,b").get())->count(), 3u);
    EXPECT_EQ(ZTestText(TLAgentPrefs::textListText(TLAgentPrefs::parseTextList(S(" a , ,b").get()).get())), "a,,b");
    EXPECT_EQ(TLAgentPrefs::parseTextList(S("").get())->count(), 0u);

    struct Number {
        const char* text;
        bool isNumber;
        int64_t value;
    };
    const Number numbers[] = {
        {"42", true, 42},
        {" -7 ", true, -7},
        {"9223372036854775807", true, INT64_MAX},
        {"9223372036854775808", false, 0},
        {"18446744073709551615", false, 0},
        {"-18446744073709551615", false, 0},
        {"99999999999999999999", false, 0},
        {"abc", false, 0},
        {"", false, 0},
    };
    for (const Number& n : numbers) {
        int64_t value = 0;
        EXPECT_EQ(TLAgentPrefs::parseInteger(S(n.text).get(), &value), n.isNumber) << n.text;
        if (n.isNumber) {
            EXPECT_EQ(value, n.value) << n.text;
        }
    }
}

TEST(TLAgentPrefsImport, AppliesTheDictionaryPermissionsListAndServices) {
    struct Case {
        const char* name;
        std::vector<Entry> imported;
        const char* services;
    };
    const Case cases[] = {
        {"VNC only", {{kTLAgentSettingEnableVNC, flag(true)}, {kTLAgentSettingVNCPort, num(5900)}},
         "[ZMutableArray:vnc:5900 online]"},
        {"both",
         {{kTLAgentSettingEnableVNC, flag(true)},
          {kTLAgentSettingVNCPort, num(5900)},
          {kTLAgentSettingEnableRDP, flag(true)},
          {kTLAgentSettingRDPPort, num(3389)}},
         "[ZMutableArray:vnc:5900 online, rdp:3389 online]"},
        {"switched off", {{kTLAgentSettingEnableVNC, flag(false)}, {kTLAgentSettingVNCPort, num(5900)}},
         "[ZMutableArray:]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<ZMutableDictionary> imported = ZMutableDictionary::dictionary();
        for (const Entry& entry : c.imported)
            ASSERT_TRUE(imported->setObjectForKey(entry.value.get(), S(entry.key).get()).ok());
        ZRef<TLAgentSettings> settings = TLAgentSettings::create();
        ZRef<ZMutableArray> services = ZMutableArray::arrayWithObject(S("old").get());
        TLAgentPrefs::importACLAndServices(nullptr, imported.get(), settings.get(), services);
        ASSERT_TRUE(services);
        EXPECT_EQ(ZTestText(services->description()), c.services);
    }

    ZRef<ZMutableDictionary> imported = ZMutableDictionary::dictionary();
    ASSERT_TRUE(imported->setObjectForKey(list({text("a@x"), text("b@x")}).get(), S(kTLAgentACL).get()).ok());
    ASSERT_TRUE(imported->setObjectForKey(flag(true).get(), S("screenshot").get()).ok());
    ASSERT_TRUE(imported->setObjectForKey(text("yes").get(), S("auto_update").get()).ok());
    ASSERT_TRUE(imported->setObjectForKey(flag(true).get(), S("rc").get()).ok());
    ASSERT_TRUE(imported->setObjectForKey(num(2).get(), S(kTLAgentAccessCodeMode).get()).ok());
    ASSERT_TRUE(imported->setObjectForKey(text("custom").get(), S(kTLAgentSettingProxyMode).get()).ok());
    ZRef<TLAgentSettings> settings = TLAgentSettings::create();
    ZRef<ZMutableArray> services;
    TLAgentPrefs::importACLAndServices(nullptr, imported.get(), settings.get(), services);
    ZMutableDictionary* record = settings->settings();
    EXPECT_EQ(shown(record->objectForKey(S(kTLAgentACL).get()).get()), shown(list({text("a@x"), text("b@x")}).get()));
    EXPECT_EQ(ZTestText(record->stringForKey(S(kTLAgentSettingProxyMode).get())), "custom");
    EXPECT_EQ(settings->accessCode().mode, 2);
    // The six stored permissions: numbers from the file, the others (and the
    // text "yes") their defaults.
    ZRef<ZDictionary> permissions = record->dictionaryForKey(S(kTLAgentSettingPermissions).get());
    ASSERT_TRUE(permissions);
    EXPECT_EQ(permissions->count(), 6u);
    EXPECT_TRUE(permissions->boolForKey(S("screenshot").get()));
    EXPECT_TRUE(permissions->boolForKey(S("auto_update").get()));
    EXPECT_TRUE(permissions->boolForKey(S("system_reporting").get()));
    EXPECT_FALSE(permissions->boolForKey(S("location_reporting").get()));
    EXPECT_FALSE(permissions->objectForKey(S("rc").get()));
    ASSERT_TRUE(services);
    EXPECT_EQ(services->count(), 0u);
}

// An import names a few keys; every other key holds its default, in the
// record and, once saved, in the store a restart loads from: the direct
// listener stays on after a restart without the file.
TEST_F(TLAgentPrefsTest, ImportKeepsTheDefaultsOfWhatTheFileDoesNotName) {
    ZRef<ZMutableDictionary> imported = ZMutableDictionary::dictionary();
    ASSERT_TRUE(imported->setObjectForKey(flag(true).get(), S(kTLAgentSettingEnableDirectConnections).get()).ok());
    ASSERT_TRUE(imported->setObjectForKey(flag(false).get(), S(kTLAgentSettingEnableCloudConnections).get()).ok());
    ASSERT_TRUE(imported->setObjectForKey(num(7001).get(), S(kTLAgentSettingDirectPort).get()).ok());
    ASSERT_TRUE(imported->setObjectForKey(flag(false).get(), S(kTLAgentSettingAllowDirectFT).get()).ok());
    ASSERT_TRUE(imported->setObjectForKey(num(1).get(), S(kTLAgentAccessCodeMode).get()).ok());
    ASSERT_TRUE(imported->setObjectForKey(text("Qz4821").get(), S(kTLAgentAccessCode).get()).ok());
    ZRef<TLAgentSettings> settings = TLAgentSettings::create();
    ZRef<ZMutableArray> services;
    TLAgentPrefs::importACLAndServices(m_defaults.get(), imported.get(), settings.get(), services);

    struct Expected {
        const char* key;
        ZRef<ZObject> value;
    };
    const Expected expected[] = {
        {kTLAgentSettingEnableDirectConnections, flag(true)},  // the file's
        {kTLAgentSettingEnableCloudConnections, flag(false)},
        {kTLAgentSettingDirectPort, num(7001)},
        {kTLAgentSettingAllowDirectFT, flag(false)},
        {kTLAgentSettingAllowDirectRC, flag(true)},            // defaults
        {kTLAgentSettingAllowDirectTCP, flag(true)},
        {kTLAgentSettingAllowDirectUDP, flag(true)},
        {kTLAgentSettingTLP2, flag(true)},
        {kTLAgentSettingEnableConnectionInformer, flag(true)},
        {kTLAgentSettingAllowAskForConsent, flag(true)},
        {kTLAgentSettingHideTrayIcon, flag(false)},
        {kTLAgentShouldStart, flag(true)},
        {kTLAgentSettingProxyMode, text("none")},
        {kTLAgentSettingDirectPublishBonjour, flag(true)},
    };
    auto check = [&](const TLAgentSettings* record, const char* when) {
        SCOPED_TRACE(when);
        for (const Expected& e : expected) {
            ZRef<ZObject> value = record->settings()->objectForKey(S(e.key).get());
            const ZNumber* number = ZConformsTo<ZNumber>(value.get());
            const ZNumber* wanted = ZConformsTo<ZNumber>(e.value.get());
            if (wanted && number)
                EXPECT_EQ(number->longLongValue(), wanted->longLongValue()) << e.key;
            else
                EXPECT_EQ(shown(value.get()), shown(e.value.get())) << e.key;
        }
        EXPECT_EQ(record->accessCode().mode, 1);
        EXPECT_EQ(ZTestText(record->accessCode().code), "Qz4821");
    };
    check(settings.get(), "imported");

    // Saved, then loaded from the store alone as the next start does.
    ZRef<ZAppSettings> store = storeWith({});
    TLAgentPrefs::save(settings.get(), services.get(), store.get());
    ZRef<ZAppSettings> reread = openStore();
    check(loaded(reread.get()).get(), "after a restart");
}

}  // namespace
