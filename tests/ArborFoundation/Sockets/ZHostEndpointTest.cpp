#include "ArborFoundation/Sockets/ZHostEndpoint.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

ZRef<ZHostEndpoint> host(const char* name, int32_t port) {
    return ZHostEndpoint::endpointWithHost(ZString::stringWithUTF8String(name).get(), port);
}

TEST(ZHostEndpointTest, EqualityHashAndText) {
    ZRef<ZHostEndpoint> a = host("example.com", 443);
    ASSERT_TRUE(a);
    struct Case {
        ZRef<ZObject> other;
        bool isEqual;
    };
    const Case cases[] = {
        {host("example.com", 443), true},
        {host("Example.com", 443), false},  // case-sensitive
        {host("example.com", 80), false},
        {ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(), 443), false},
        {nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(a->isEqual(c.other.get()), c.isEqual) << (c.other ? c.other->description()->UTF8String() : "null");
    EXPECT_EQ(a->hash(), host("example.com", 443)->hash());
    EXPECT_EQ(a->hash(), a->host()->hash() ^ 443u);
    EXPECT_STREQ(a->description()->UTF8String(), "example.com:443");
    EXPECT_EQ(a->port(), 443);
    EXPECT_FALSE(a->copy());  // no copy operation
    EXPECT_FALSE(ZHostEndpoint::endpointWithHost(nullptr, 1));
}

}  // namespace
