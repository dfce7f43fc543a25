#include "ArborModules/Sockets/ZProxySettingsCustom.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Sockets/ZProxyInfo.h"
#include "Support/ZTestStrings.h"

namespace {

ZRef<ZProxyInfo> proxy(const char* scheme, const char* host, int32_t port = 1080) {
    return ZProxyInfo::proxyWithScheme(ZTestString(scheme).get(), ZTestString(host).get(), port, nullptr, nullptr);
}

// The host of the proxy answered for the scheme, or "none".
std::string hostFor(ZProxySettings* settings, const char* scheme) {
    ZRef<ZProxyInfo> answer = settings->proxyForScheme(ZTestString(scheme).get());
    if (!answer)
        return "none";
    return answer->host() ? answer->host()->UTF8String() : "(null host)";
}

}  // namespace

TEST(ZProxySettingsCustomTest, AnswersByTheListRules) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> list;  // scheme, host
        std::vector<std::pair<const char*, const char*>> expected;  // scheme asked, host answered
    };
    const Case cases[] = {
        {"empty list", {}, {{"http", "none"}}},
        {"a single proxy answers every scheme", {{"socks", "A"}}, {{"http", "A"}, {"https", "A"}, {"ftp", "A"}}},
        {"a single proxy of another scheme too", {{"ftp", "A"}}, {{"https", "A"}}},
        {"exact scheme, then the socks fallback",
         {{"socks", "A"}, {"http", "B"}},
         {{"http", "B"}, {"https", "A"}, {"socks", "A"}}},
        {"first equal scheme wins", {{"http", "A"}, {"http", "B"}}, {{"http", "A"}, {"https", "none"}}},
        {"the last fallback wins", {{"*", "A"}, {"socks", "B"}, {"http", "C"}}, {{"ftp", "B"}, {"http", "C"}}},
        {"schemes compare case-sensitively", {{"HTTP", "A"}, {"https", "B"}}, {{"http", "none"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<ZProxySettingsCustom> settings = ZProxySettingsCustom::settings();
        for (const auto& [scheme, host] : c.list)
            settings->addProxy(proxy(scheme, host).get());
        for (const auto& [scheme, host] : c.expected)
            EXPECT_EQ(hostFor(settings.get(), scheme), host) << scheme;
    }
}

TEST(ZProxySettingsCustomTest, ConformsToTheSettingsInterface) {
    ZRef<ZProxySettingsCustom> settings = ZProxySettingsCustom::settings();
    EXPECT_EQ(ZConformsTo<ZProxySettings>(settings), static_cast<ZProxySettings*>(settings.get()));
    EXPECT_NE(ZConformsTo<ZProxySettingsCustom>(settings), nullptr);
    EXPECT_STREQ(settings->className(), "ZProxySettingsCustom");
}
