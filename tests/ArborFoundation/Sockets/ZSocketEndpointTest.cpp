#include "ArborFoundation/Sockets/ZSocketEndpoint.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

TEST(ZSocketEndpointTest, SockaddrRoundTripsAddressAndPort) {
    const uint8_t v6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    struct Case {
        ZRef<ZSocketAddress> address;
        int32_t port;
        size_t sockaddrLength;
        const char* text;
    } cases[] = {
        {ZSocketAddress::addressWithIPv4(htonl(0x7F000001)), 5850, sizeof(sockaddr_in), "127.0.0.1:5850"},
        {ZSocketAddress::addressWithIPv6Bytes(v6), 65535, sizeof(sockaddr_in6), nullptr},
    };
    for (const Case& c : cases) {
        ZRef<ZSocketEndpoint> endpoint = ZSocketEndpoint::endpointWithAddress(c.address.get(), c.port);
        ASSERT_TRUE(endpoint);
        sockaddr_storage storage{};
        size_t length = 0;
        // Too small a buffer is refused and left alone.
        EXPECT_EQ(endpoint->getSockaddr(&storage, c.sockaddrLength - 1, &length), kZErrOverflow);
        EXPECT_EQ(length, 0u);
        ASSERT_EQ(endpoint->getSockaddr(&storage, sizeof storage, &length), kZOK);
        EXPECT_EQ(length, c.sockaddrLength);
        ZRef<ZSocketEndpoint> back = ZSocketEndpoint::endpointWithSockaddr(&storage, length);
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->isEqual(endpoint.get()));
        EXPECT_EQ(back->port(), c.port);
        EXPECT_EQ(back->hash(), endpoint->hash());
        if (c.text)
            EXPECT_STREQ(endpoint->description()->UTF8String(), c.text);
        EXPECT_FALSE(ZSocketEndpoint::endpointWithSockaddr(&storage, length - 1));
    }
    ZRef<ZSocketAddress> loopback = ZSocketAddress::addressWithIPv4(htonl(0x7F000001));
    EXPECT_FALSE(ZSocketEndpoint::endpointWithAddress(loopback.get(), 1)->isEqual(
        ZSocketEndpoint::endpointWithAddress(loopback.get(), 2).get()));
    EXPECT_FALSE(ZSocketEndpoint::endpointWithAddress(nullptr, 1));
}

}  // namespace
