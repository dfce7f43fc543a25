#include "Shared/Settings/TLAgentSettings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTestStrings.h"

namespace {

ZRef<ZString> S(const char* text) { return ZTestString(text); }

// A dictionary of the pairs; values are objects.
ZRef<ZMutableDictionary> dict(std::initializer_list<std::pair<const char*, ZRef<ZObject>>> pairs) {
    ZRef<ZMutableDictionary> d = ZMutableDictionary::dictionary();
    for (const auto& [k, v] : pairs)
        EXPECT_TRUE(d->setObjectForKey(v.get(), S(k).get()).ok());
    return d;
}
ZRef<ZObject> num(int64_t v) { return ZNumber::numberWithLongLong(v); }
ZRef<ZObject> real(double v) { return ZNumber::numberWithDouble(v); }
ZRef<ZObject> text(const char* v) { return S(v); }

bool has(ZDictionary* d, const char* k) { return d->objectForKey(S(k).get()).get() != nullptr; }

}  // namespace

// applyDictionary and dictionaryRepresentation, case by case.
TEST(TLAgentSettingsTest, AppliesAndRepresentsDictionaries) {
    struct Case {
        const char* name;
        ZRef<ZMutableDictionary> input;
        int32_t mode, expiration;
        double lastUpdate;
        const char* code;
        // Keys the dictionary form must hold, and must not hold.
        std::vector<const char*> present, absent;
    };
    const Case cases[] = {
        {"mode 1 with 3600 keeps the default expiration",
         dict({{"kTLAgentAccessCodeMode", num(1)}, {"kTLAgentAccessCodeExpirationTimeout", num(3600)},
               {"kTLAgentAccessCode", text("abcd")}, {"accessCodeLastUpdateTS", real(5.5)}}),
         1, 21600, 0, "abcd", {"kTLAgentAccessCodeMode", "kTLAgentAccessCode", "accessCodeLastUpdateTS"},
         {"kTLAgentAccessCodeExpirationTimeout"}},
        {"mode 2 writes neither expiration nor a new time stamp",
         dict({{"kTLAgentAccessCodeMode", num(2)}}), 2, 21600, 0, nullptr, {"kTLAgentAccessCodeMode"},
         {"kTLAgentAccessCodeExpirationTimeout", "accessCodeLastUpdateTS", "kTLAgentAccessCode"}},
        {"mode 0 takes expiration and time stamp",
         dict({{"kTLAgentAccessCodeMode", num(0)}, {"kTLAgentAccessCodeExpirationTimeout", num(-1)},
               {"accessCodeLastUpdateTS", real(812.25)}}),
         0, -1, 812.25, nullptr, {"kTLAgentAccessCodeExpirationTimeout", "accessCodeLastUpdateTS"}, {}},
        {"mode as text reads as 0", dict({{"kTLAgentAccessCodeMode", text("1")}}), 0, 21600, 0, nullptr,
         {"kTLAgentAccessCodeExpirationTimeout"}, {}},
        {"no proxy mode drops the proxy keys",
         dict({{"proxy_host", text("h")}, {"proxy_port", num(1080)}, {"proxy_username", text("u")},
               {"proxy_password", text("p")}}),
         0, 21600, 0, nullptr, {}, {"proxy_host", "proxy_port", "proxy_username", "proxy_password"}},
        {"proxy mode none drops them",
         dict({{"proxy_mode", text("none")}, {"proxy_host", text("h")}, {"proxy_password", text("p")}}), 0, 21600,
         0, nullptr, {"proxy_mode"}, {"proxy_host", "proxy_password"}},
        {"proxy mode custom keeps them",
         dict({{"proxy_mode", text("custom")}, {"proxy_host", text("h")}, {"proxy_port", num(1080)},
               {"proxy_username", text("u")}, {"proxy_password", text("p")}}),
         0, 21600, 0, nullptr, {"proxy_host", "proxy_port", "proxy_username", "proxy_password"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<TLAgentSettings> record = TLAgentSettings::create();
        record->applyDictionary(c.input.get());
        const TLAgentAccessCodeSettings& part = record->accessCode();
        EXPECT_EQ(part.mode, c.mode);
        EXPECT_EQ(part.expirationTimeout, c.expiration);
        EXPECT_EQ(part.lastUpdate, c.lastUpdate);
        EXPECT_EQ(ZTestText(part.code), c.code ? c.code : "(null)");
        // The access-code keys leave the settings; the time stamp stays.
        for (const char* k : {"kTLAgentAccessCodeMode", "kTLAgentAccessCode", "kTLAgentAccessCodeExpirationTimeout"})
            EXPECT_FALSE(has(record->settings(), k)) << k;
        // "permissions" is added when missing.
        EXPECT_TRUE(record->settings()->dictionaryForKey(S("permissions").get()));
        ZRef<ZMutableDictionary> out = record->dictionaryRepresentation();
        for (const char* k : c.present)
            EXPECT_TRUE(has(out.get(), k)) << k;
        for (const char* k : c.absent)
            EXPECT_FALSE(has(out.get(), k)) << k;
        EXPECT_TRUE(out->dictionaryForKey(S("permissions").get()));
    }
}

// A mode-0 record returns its access-code keys unchanged, and copies compare
// equal until one of them changes.
TEST(TLAgentSettingsTest, RoundTripsModeZeroAndCopies) {
    ZRef<ZMutableDictionary> input =
        dict({{"kTLAgentAccessCodeMode", num(0)}, {"kTLAgentAccessCodeExpirationTimeout", num(86400)},
              {"kTLAgentAccessCode", text("12345678")}, {"accessCodeLastUpdateTS", real(1234.5)},
              {"permissions", dict({{"screenshot", ZNumber::trueNumber()}})}});
    ZRef<TLAgentSettings> record = TLAgentSettings::create();
    record->applyDictionary(input.get());
    ZRef<ZMutableDictionary> out = record->dictionaryRepresentation();
    EXPECT_TRUE(out->isEqual(input.get()));

    ZRef<TLAgentSettings> copy = record->copySettings();
    EXPECT_TRUE(copy->isEqual(record.get()));
    copy->accessCode().lastUpdate = 1234.25;
    EXPECT_FALSE(copy->isEqual(record.get()));
    copy = record->copySettings();
    EXPECT_TRUE(copy->settings()->setBoolForKey(true, S("disable_dd").get()).ok());
    EXPECT_FALSE(copy->isEqual(record.get()));
    EXPECT_FALSE(has(record->settings(), "disable_dd"));

    // The default record, and setPermissions with none.
    ZRef<TLAgentSettings> fresh = TLAgentSettings::create();
    ZMutableDictionary* s = fresh->settings();
    EXPECT_EQ(s->count(), 6u);
    EXPECT_TRUE(s->boolForKey(S("kTLAgentShouldStart").get()));
    EXPECT_TRUE(s->boolForKey(S("check_for_updates_automatically").get()));
    EXPECT_TRUE(s->boolForKey(S("enable_connection_informer").get()));
    EXPECT_EQ(s->intForKey(S("proxy_port").get()), 0);
    fresh->setPermissions(dict({{"rc", ZNumber::trueNumber()}}).get());
    EXPECT_EQ(s->dictionaryForKey(S("permissions").get())->count(), 1u);
    fresh->setPermissions(nullptr);
    EXPECT_EQ(fresh->settings()->dictionaryForKey(S("permissions").get())->count(), 0u);
}

// Python's plistlib reads the record we encode (applying replaces the
// defaults of a new record), and we read the one it
// writes.
TEST(TLAgentSettingsTest, PythonReadsOurRecordAndWeReadItsRecord) {
    ZRef<TLAgentSettings> record = TLAgentSettings::create();
    record->applyDictionary(dict({{"kTLAgentAccessCodeMode", num(0)},
                                  {"kTLAgentAccessCodeExpirationTimeout", num(3600)},
                                  {"accessCodeLastUpdateTS", real(99.5)},
                                  {"proxy_mode", text("custom")},
                                  {"proxy_port", num(1080)}})
                                .get());
    ZRef<ZMutableData> data = ZPropertyList::binaryDataWithPropertyList(record->dictionaryRepresentation().get());
    ASSERT_TRUE(data);
    const std::string path = ZWriteTemporaryFile(std::string(reinterpret_cast<const char*>(data->bytes()), data->length()));
    ASSERT_FALSE(path.empty());
    const std::string program = ZWriteTemporaryFile(R"PY(
import plistlib, sys
d = plistlib.load(open(sys.argv[1], 'rb'))
for k in sorted(d):
    v = d[k]
    print(k, type(v).__name__, v if not isinstance(v, dict) else len(v))
out = {'kTLAgentAccessCodeMode': 1, 'kTLAgentAccessCode': 'py-code', 'kTLAgentAccessCodeExpirationTimeout': 60,
       'proxy_mode': 'none', 'proxy_host': 'h', 'permissions': {'chat': True}, 'direct_port': 6000}
open(sys.argv[1], 'wb').write(plistlib.dumps(out, fmt=plistlib.FMT_BINARY))
)PY");
    ZPeerOutput peer = ZRunPeerCommand("/usr/bin/python3 " + program + " " + path);
    unlink(program.c_str());
    ASSERT_TRUE(peer.ok);
    EXPECT_EQ(peer.text,
              "accessCodeLastUpdateTS float 99.5\n"
              "kTLAgentAccessCodeExpirationTimeout int 3600\n"
              "kTLAgentAccessCodeMode int 0\n"
              "permissions dict 0\n"
              "proxy_mode str custom\n"
              "proxy_port int 1080\n");
    ZRef<ZObject> back = ZPropertyList::propertyListWithContentsOfFile(S(path.c_str()).get());
    unlink(path.c_str());
    ZDictionary* theirs = ZConformsTo<ZDictionary>(back.get());
    ASSERT_TRUE(theirs);
    ZRef<TLAgentSettings> read = TLAgentSettings::create();
    read->applyDictionary(theirs);
    EXPECT_EQ(read->accessCode().mode, 1);
    EXPECT_EQ(read->accessCode().expirationTimeout, 21600);
    EXPECT_EQ(ZTestText(read->accessCode().code), "py-code");
    EXPECT_EQ(read->settings()->intForKey(S("direct_port").get()), 6000);
    ZRef<ZMutableDictionary> out = read->dictionaryRepresentation();
    EXPECT_FALSE(has(out.get(), "proxy_host"));
    EXPECT_TRUE(out->dictionaryForKey(S("permissions").get())->boolForKey(S("chat").get()));
}

// The transports read as booleans (a missing or non-number value takes the
// default, on);
// the trusted-account list reads only as an array, and setACL stores a copy
// that later changes of the caller's array leave alone.
TEST(TLAgentSettingsTest, DirectTransportsAndTrustedAccounts) {
    struct Case {
        const char* name;
        ZRef<ZObject> tcp, udp, acl;
        bool isTCP, isUDP;
        bool hasACL;
    };
    const Case cases[] = {
        {"both on", num(1), num(1), nullptr, true, true, false},
        {"missing", nullptr, nullptr, nullptr, true, true, false},
        {"texts are no booleans", text("0"), num(0), text("a@b.c"), true, false, false},
        {"an array", num(0), num(1), ZArray::arrayWithObjects({S("a@b.c").get()}), false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<TLAgentSettings> settings = TLAgentSettings::create();
        (void)settings->settings()->setOrRemoveObjectForKey(c.tcp.get(), S("allow_direct_tcp").get());
        (void)settings->settings()->setOrRemoveObjectForKey(c.udp.get(), S("allow_direct_udp").get());
        (void)settings->settings()->setOrRemoveObjectForKey(c.acl.get(), S("kTLAgentACL").get());
        EXPECT_EQ(settings->allowDirectTCP(), c.isTCP);
        EXPECT_EQ(settings->allowDirectUDP(), c.isUDP);
        EXPECT_EQ(settings->acl().get() != nullptr, c.hasACL);
    }
    ZRef<TLAgentSettings> settings = TLAgentSettings::create();
    ZRef<ZMutableArray> mine = ZMutableArray::arrayWithObjects({S("a@b.c").get()});
    settings->setACL(mine.get());
    (void)mine->addObject(S("later@b.c").get());
    ASSERT_TRUE(settings->acl());
    EXPECT_EQ(ZTestTexts(settings->acl().get()), std::vector<std::string>{"a@b.c"});
    EXPECT_FALSE(ZConformsTo<ZMutableArray>(settings->acl().get()));
    settings->setACL(ZArray::array().get());
    ASSERT_TRUE(settings->acl());
    EXPECT_EQ(settings->acl()->count(), 0u);
    settings->setACL(nullptr);
    EXPECT_FALSE(has(settings->settings(), "kTLAgentACL"));
}
