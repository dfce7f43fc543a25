#include "ArborModules/Sockets/ZProxyInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborFoundation/Sockets/ZHostEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZTestStrings.h"

TEST(ZProxyInfoTest, DescriptionNeverShowsThePassword) {
    struct Case {
        const char* user;
        const char* password;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, "<ZProxyInfo: socks5 proxy.example 1080 (null) (null)>\n"},
        {"alice", nullptr, "<ZProxyInfo: socks5 proxy.example 1080 has user (null)>\n"},
        {"alice", "s3cret", "<ZProxyInfo: socks5 proxy.example 1080 has user has pass>\n"},
    };
    for (const Case& c : cases) {
        ZRef<ZProxyInfo> info =
            ZProxyInfo::proxyWithScheme(ZTestString("socks5").get(), ZTestString("proxy.example").get(), 1080,
                                        ZTestString(c.user).get(), ZTestString(c.password).get());
        EXPECT_STREQ(info->description()->UTF8String(), c.expected);
        EXPECT_EQ(std::string(info->description()->UTF8String()).find("s3cret"), std::string::npos);
    }
    ZRef<ZProxyInfo> bare = ZProxyInfo::proxyWithScheme(nullptr, nullptr, 0, nullptr, nullptr);
    EXPECT_STREQ(bare->description()->UTF8String(), "<ZProxyInfo: (null) (null) 0 (null) (null)>\n");
}

TEST(ZProxyInfoTest, EndpointWithHostPort) {
    struct Case {
        const char* text;
        const char* expected;  // description, or null for none
    };
    const Case cases[] = {
        {"proxy.example:3128", "proxy.example:3128"}, {"10.0.0.1:1", "10.0.0.1:1"},
        {"a:65535", "a:65535"},                      {"a:65536", nullptr},
        {"a:0", nullptr},                            {"a:-5", nullptr},
        {"a", nullptr},                              {":80", nullptr},
        {"a:b:80", nullptr},                         {"a:", nullptr},
        {"::1:80", nullptr},                         {"a:8x", nullptr},
    };
    for (const Case& c : cases) {
        ZRef<ZHostEndpoint> endpoint = ZProxyInfo::endpointWithHostPort(ZTestString(c.text).get());
        if (!c.expected) {
            EXPECT_FALSE(endpoint) << c.text;
            continue;
        }
        ASSERT_TRUE(endpoint) << c.text;
        EXPECT_STREQ(endpoint->description()->UTF8String(), c.expected);
    }
    EXPECT_FALSE(ZProxyInfo::endpointWithHostPort(nullptr));
}
