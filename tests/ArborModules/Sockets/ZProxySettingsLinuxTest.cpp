#include "ArborModules/Sockets/ZProxySettingsLinux.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Sockets/ZProxyInfo.h"
#include "Platform/Registry/ZFileManagerRegistry.h"
#include "Platform/Registry/ZRegistryTestRoots.h"
#include "Support/ZTestStrings.h"

namespace {

const char kSettingsKey[] = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\";

void setValue(const char* name, MObject* value) {
    ZRef<ZFileManagerRegistry> registry = ZFileManagerRegistry::manager();
    ASSERT_TRUE(registry);
    ASSERT_EQ(registry->setValueAtPath(value, ZTestString((std::string(kSettingsKey) + name).c_str()).get()).code(),
              kZOK);
}

// "scheme host:port" of the answer, or "none".
std::string answerFor(const char* scheme) {
    ZRef<ZProxySettings> settings = ZProxySettings::systemSettings();
    if (!settings)
        return "no settings";
    ZRef<ZProxyInfo> proxy = settings->proxyForScheme(ZTestString(scheme).get());
    if (!proxy)
        return "none";
    EXPECT_FALSE(proxy->user());
    EXPECT_FALSE(proxy->password());
    return std::string(proxy->scheme()->UTF8String()) + " " + proxy->host()->UTF8String() + ":" +
           std::to_string(proxy->port());
}

}  // namespace

// The system settings come from the registered implementation.
TEST(ZProxySettingsLinuxTest, IsTheRegisteredSystemImplementation) {
    ZRegistryTestRoots roots;
    ZRef<ZProxySettings> settings = ZProxySettings::systemSettings();
    ASSERT_TRUE(settings);
    EXPECT_STREQ(settings->className(), "ZProxySettingsLinux");
    EXPECT_NE(ZConformsTo<ZProxySettingsLinux>(settings), nullptr);
    EXPECT_EQ(answerFor("http"), "none");  // nothing in the registry
}

TEST(ZProxySettingsLinuxTest, ReadsTheUsersProxyList) {
    struct Case {
        const char* name;
        const char* server;
        std::vector<std::pair<const char*, const char*>> expected;  // scheme asked, answer
    };
    const Case cases[] = {
        {"one proxy for every scheme", "a:8080", {{"http", "http a:8080"}, {"https", "https a:8080"}}},
        {"per scheme, with the socks fallback",
         "http=a:80;https=b:443;socks=c:1080",
         {{"https", "https b:443"}, {"http", "http a:80"}, {"ftp", "socks c:1080"}}},
        {"a later entry replaces an earlier one", "http=a:80;http=b:81", {{"http", "http b:81"}}},
        {"the any entry before socks", "socks=c:1080;d:3128", {{"ftp", "ftp d:3128"}}},
        {"entries without a port are skipped", "http=a;https=b:443", {{"http", "none"}, {"https", "https b:443"}}},
        {"bad ports are skipped",
         "http=a:0;https=b:70000;ftp=c:x",
         {{"http", "none"}, {"https", "none"}, {"ftp", "none"}}},
        {"more than one = is skipped", "http=a=b:80", {{"http", "none"}}},
        {"an IPv6 literal does not parse", "http=[::1]:80", {{"http", "none"}}},
        {"spaces are kept", "http= a:80", {{"http", "http  a:80"}}},
        {"empty entries are skipped", ";;https=b:443;", {{"https", "https b:443"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRegistryTestRoots roots;
        setValue("ProxyEnable", ZNumber::numberWithUnsignedInt(1).get());
        setValue("ProxyServer", ZTestString(c.server).get());
        for (const auto& [scheme, answer] : c.expected)
            EXPECT_EQ(answerFor(scheme), answer) << scheme;
    }
}

// Whatever ProxyServer holds, it applies only when ProxyEnable is a true number.
TEST(ZProxySettingsLinuxTest, OnlyWhenEnabled) {
    struct Case {
        const char* name;
        ZRef<ZObject> enable;  // null: not set
        const char* expected;
    };
    const Case cases[] = {
        {"missing", nullptr, "none"},
        {"zero", ZRef<ZObject>(ZNumber::numberWithUnsignedInt(0)), "none"},
        {"a string", ZRef<ZObject>(ZTestString("1")), "none"},
        {"one", ZRef<ZObject>(ZNumber::numberWithUnsignedInt(1)), "http a:8080"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRegistryTestRoots roots;
        if (c.enable)
            setValue("ProxyEnable", c.enable.get());
        setValue("ProxyServer", ZTestString("a:8080").get());
        EXPECT_EQ(answerFor("http"), c.expected);
    }
    ZRegistryTestRoots roots;
    setValue("ProxyEnable", ZNumber::numberWithUnsignedInt(1).get());
    setValue("ProxyServer", ZNumber::numberWithUnsignedInt(8080).get());  // not a string
    EXPECT_EQ(answerFor("http"), "none");
}
