#include "ArborFoundation/Sockets/ZSocketEndpoint.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"

namespace {

ZRef<ZSocketEndpoint> endpoint(const char* literal, int32_t port) {
    return ZSocketEndpoint::endpointWithAddressString(ZString::stringWithUTF8String(literal).get(), port);
}

std::string describe(const ZRef<ZSocketEndpoint>& e) {
    return e ? e->description()->UTF8String() : "(none)";
}

std::string absolute(const ZRef<ZURL>& url) {
    ZRef<ZString> text = url ? url->absoluteString() : nullptr;
    return text ? text->UTF8String() : "(none)";
}

TEST(ZSocketEndpointTest, SockaddrRoundTripsAddressAndPort) {
    const uint8_t v6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    struct Case {
        ZRef<ZSocketEndpoint> endpoint;
        size_t sockaddrLength;
        const char* text;
    } cases[] = {
        {ZSocketEndpoint::endpointWithIPv4(htonl(0x7F000001), 5850), sizeof(sockaddr_in), "127.0.0.1:5850"},
        // IPv6 is written without brackets.
        {ZSocketEndpoint::endpointWithIPv6Bytes(v6, 5850), sizeof(sockaddr_in6), "fe80::0001:5850"},
        {ZSocketEndpoint::endpointWithIPv6Bytes(v6, 65535), sizeof(sockaddr_in6), "fe80::0001:65535"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.endpoint);
        EXPECT_EQ(describe(c.endpoint), c.text);
        sockaddr_storage storage{};
        size_t length = 0;
        // Too small a buffer is refused and left alone.
        EXPECT_EQ(c.endpoint->getSockaddr(&storage, c.sockaddrLength - 1, &length), kZErrOverflow);
        EXPECT_EQ(length, 0u);
        ASSERT_EQ(c.endpoint->getSockaddr(&storage, sizeof storage, &length), kZOK);
        EXPECT_EQ(length, c.sockaddrLength);
        ZRef<ZSocketEndpoint> back = ZSocketEndpoint::endpointWithSockaddr(&storage, length);
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->isEqual(c.endpoint.get()));
        EXPECT_EQ(back->hash(), c.endpoint->hash());
        EXPECT_FALSE(ZSocketEndpoint::endpointWithSockaddr(&storage, length - 1));
        ZRef<ZData> data = c.endpoint->sockaddrData();
        ASSERT_TRUE(data);
        EXPECT_TRUE(ZSocketEndpoint::endpointWithSockaddrData(data.get())->isEqual(c.endpoint.get()));
    }
    EXPECT_FALSE(ZSocketEndpoint::endpointWithAddress(nullptr, 1));
    EXPECT_FALSE(ZSocketEndpoint::endpointWithSockaddrData(nullptr));
    EXPECT_FALSE(ZSocketEndpoint::endpointWithLocalPath(ZString::constant("/tmp/socket").get()));
    EXPECT_FALSE(endpoint("localhost", 80));
}

TEST(ZSocketEndpointTest, EqualityOrderAndCopy) {
    // Ascending: by address first, then by port.
    const std::vector<ZRef<ZSocketEndpoint>> ordered = {
        endpoint("1.2.3.4", 1), endpoint("1.2.3.4", 2), endpoint("1.2.3.5", 0), endpoint("::1", 0),
    };
    for (size_t i = 0; i < ordered.size(); ++i) {
        for (size_t j = 0; j < ordered.size(); ++j) {
            EXPECT_EQ(ordered[i]->compare(ordered[j].get()), i < j ? -1 : (i > j ? 1 : 0)) << i << " " << j;
            EXPECT_EQ(ordered[i]->isEqual(ordered[j].get()), i == j) << i << " " << j;
        }
    }
    ZRef<ZSocketEndpoint> original = endpoint("10.0.0.1", 80);
    EXPECT_EQ(original->hash(), original->address()->hash() ^ 80u);
    ZRef<ZSocketEndpoint> copy(ZConformsTo<ZSocketEndpoint>(original->copy()));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isEqual(original.get()));
    EXPECT_NE(copy->address(), original->address());  // the address is copied too
    copy->setPort(81);
    EXPECT_EQ(original->port(), 80);
    EXPECT_FALSE(copy->isEqual(original.get()));
}

TEST(ZSocketEndpointTest, SetFromSockaddrReusesOnlyAnUnsharedAddress) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(7);
    in.sin_addr.s_addr = htonl(0x0A000002);

    // The endpoint alone holds its address: it changes in place.
    ZRef<ZSocketEndpoint> reused = ZSocketEndpoint::endpointWithIPv4(htonl(0x0A000001), 1);
    ZSocketAddress* before = reused->address();
    ASSERT_EQ(reused->setFromSockaddr(&in, sizeof in), kZOK);
    EXPECT_EQ(reused->address(), before);
    EXPECT_EQ(describe(reused), "10.0.0.2:7");

    // A shared address is replaced, so that its other holder keeps its value.
    ZRef<ZSocketAddress> shared = ZSocketAddress::addressWithIPv4(htonl(0x0A000001));
    ZRef<ZSocketEndpoint> replacing = ZSocketEndpoint::endpointWithAddress(shared.get(), 1);
    ASSERT_EQ(replacing->setFromSockaddr(&in, sizeof in), kZOK);
    EXPECT_NE(replacing->address(), shared.get());
    EXPECT_EQ(std::string(shared->stringValue()->UTF8String()), "10.0.0.1");
    EXPECT_EQ(describe(replacing), "10.0.0.2:7");

    // Failures change nothing.
    sockaddr other{};
    other.sa_family = AF_UNIX;
    EXPECT_EQ(reused->setFromSockaddr(&other, sizeof other), kZErrFail);
    EXPECT_EQ(reused->setFromSockaddr(&in, sizeof in - 1), kZErrFail);
    EXPECT_EQ(reused->setFromSockaddr(nullptr, 0), kZErrFail);
    EXPECT_EQ(describe(reused), "10.0.0.2:7");
}

TEST(ZSocketEndpointTest, URLForms) {
    struct Case {
        const char* url;
        const char* endpoint;  // "(none)" when refused
    };
    const Case cases[] = {
        {"ip://127.0.0.1:5850", "127.0.0.1:5850"},
        {"ip://127.0.0.1", "127.0.0.1:0"},
        {"ip://[::1]:5850", "::0001:5850"},
        {"ip://localhost:5850", "(none)"},  // names are not resolved
        {"http://127.0.0.1:5850", "(none)"},
        {"unix:///tmp/socket", "(none)"},
    };
    for (const Case& c : cases) {
        ZRef<ZURL> url = ZURL::URLWithString(ZString::stringWithUTF8String(c.url).get());
        EXPECT_EQ(describe(ZSocketEndpoint::endpointWithURL(url.get())), c.endpoint) << c.url;
    }
    EXPECT_FALSE(ZSocketEndpoint::endpointWithURL(nullptr));

    // The URL form reads back to an equal endpoint, IPv6 included.
    for (ZRef<ZSocketEndpoint> e : {endpoint("127.0.0.1", 5850), endpoint("::1", 443)}) {
        ZRef<ZURL> url = e->URLValue();
        ASSERT_TRUE(url);
        EXPECT_STREQ(url->scheme()->UTF8String(), "ip");
        ZRef<ZURL> reparsed = ZURL::URLWithString(url->absoluteString().get());
        ZRef<ZSocketEndpoint> back = ZSocketEndpoint::endpointWithURL(reparsed.get());
        EXPECT_TRUE(back && back->isEqual(e.get())) << absolute(url);
    }
    EXPECT_EQ(absolute(endpoint("127.0.0.1", 5850)->URLValue()), "ip://127.0.0.1:5850");
    EXPECT_EQ(absolute(endpoint("::1", 443)->URLValue()), "ip://[::0001]:443");
}

}  // namespace
