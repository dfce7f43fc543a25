#include "ArborFoundation/Sockets/ZSocketAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "ArborFoundation/Text/ZString.h"

namespace {

std::string textOf(const ZRef<ZSocketAddress>& address) {
    ZRef<ZString> text = address ? address->stringValue() : nullptr;
    return text ? text->UTF8String() : "(none)";
}

ZRef<ZSocketAddress> ipv6(const char* literal) {
    uint8_t bytes[16];
    EXPECT_EQ(inet_pton(AF_INET6, literal, bytes), 1) << literal;
    return ZSocketAddress::addressWithIPv6Bytes(bytes);
}

TEST(ZSocketAddressTest, IPv6TextCompressesTheLongestInnerZeroRun) {
    struct Case {
        const char* literal;
        const char* text;
    };
    const Case cases[] = {
        {"2001:db8::1:0:0:1", "2001:0db8::0001:0000:0000:0001"},
        {"fe80::", "fe80:0000:0000:0000:0000:0000:0000:0000"},
        {"1:0:1:1:1:0:0:0", "0001::0001:0001:0001:0000:0000:0000"},
        {"1:1:1:0:1:1:1:1", "0001:0001:0001::0001:0001:0001:0001"},
        {"::", "::"},
        {"::1", "::0001"},
        {"1:2:3:4:5:6:7:8", "0001:0002:0003:0004:0005:0006:0007:0008"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textOf(ipv6(c.literal)), c.text) << c.literal;
}

TEST(ZSocketAddressTest, FromSystemSocketAddresses) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(5850);
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int32_t port = 0;
    ZRef<ZSocketAddress> v4 = ZSocketAddress::addressWithBytes(&in, sizeof(in), &port);
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->family(), ZSocketAddress::kFamilyIPv4);
    EXPECT_EQ(textOf(v4), "127.0.0.1");
    EXPECT_EQ(port, 5850);
    EXPECT_TRUE(v4->isLoopback());
    EXPECT_TRUE(v4->isEqual(ZSocketAddress::addressWithIPv4(htonl(INADDR_LOOPBACK)).get()));
    EXPECT_FALSE(v4->isEqual(ZSocketAddress::addressWithIPv4(htonl(0x7F000002)).get()));
    EXPECT_FALSE(ZSocketAddress::addressWithIPv4(htonl(0x7F000002))->isLoopback());

    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
    ZRef<ZSocketAddress> v6 = ZSocketAddress::addressWithBytes(&in6, sizeof(in6), nullptr);
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->family(), ZSocketAddress::kFamilyIPv6);
    EXPECT_TRUE(v6->isLoopback());
    EXPECT_FALSE(v6->isEqual(v4.get()));

    // Short buffers and other families give none.
    EXPECT_FALSE(ZSocketAddress::addressWithBytes(&in, sizeof(in) - 1, nullptr));
    EXPECT_FALSE(ZSocketAddress::addressWithBytes(&in6, sizeof(in6) - 1, nullptr));
    EXPECT_FALSE(ZSocketAddress::addressWithBytes(&in, 1, nullptr));
    EXPECT_FALSE(ZSocketAddress::addressWithBytes(nullptr, sizeof(in), nullptr));
    sockaddr other{};
    other.sa_family = AF_UNIX;
    EXPECT_FALSE(ZSocketAddress::addressWithBytes(&other, sizeof(other), nullptr));
}

}  // namespace
