#include "ArborFoundation/Sockets/ZSocketAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZPeerCommand.h"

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

ZRef<ZSocketAddress> ipv4(const char* literal) {
    in_addr value{};
    EXPECT_EQ(inet_pton(AF_INET, literal, &value), 1) << literal;
    return ZSocketAddress::addressWithIPv4(value.s_addr);
}

ZRef<ZSocketAddress> fromText(const char* text) {
    return ZSocketAddress::addressWithString(text ? ZString::stringWithUTF8String(text).get() : nullptr);
}

// The address's bytes as lower-case hex (4 bytes for IPv4, 16 for IPv6).
std::string hexBytes(const ZRef<ZSocketAddress>& address) {
    uint8_t bytes[16];
    size_t count = 16;
    if (address->family() == ZSocketAddress::kFamilyIPv4) {
        const uint32_t value = address->ipv4Address();
        std::memcpy(bytes, &value, 4);
        count = 4;
    } else {
        address->ipv6Bytes(bytes);
    }
    std::string out;
    char digits[3];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        out += digits;
    }
    return out;
}

TEST(ZSocketAddressTest, IPv6TextCompressesTheLongestInnerZeroRun) {
    struct Case {
        const char* literal;
        const char* text;
    };
    const Case cases[] = {
        // Two runs of two: the first one wins.
        {"2001:db8::1:0:0:1", "2001:0db8::0001:0000:0000:0001"},
        // A run reaching the last group is never compressed.
        {"fe80::", "fe80:0000:0000:0000:0000:0000:0000:0000"},
        {"1:0:1:1:1:0:0:0", "0001::0001:0001:0001:0000:0000:0000"},
        // A single zero group is a run.
        {"1:1:1:0:1:1:1:1", "0001:0001:0001::0001:0001:0001:0001"},
        {"::", "::"},
        {"::1", "::0001"},
        {"1:2:3:4:5:6:7:8", "0001:0002:0003:0004:0005:0006:0007:0008"},
        // A longer later run beats a shorter earlier one.
        {"1:0:1:0:0:0:1:1", "0001:0000:0001::0001:0001"},
        {"::ffff:1.2.3.4", "::ffff:0102:0304"},
        {"ABCD:EF01::", "abcd:ef01:0000:0000:0000:0000:0000:0000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textOf(ipv6(c.literal)), c.text) << c.literal;
}

// Every text we print, read back by Python's ipaddress module, gives the same
// bytes. Our IPv6 rules differ from RFC 5952 (four digits per group, no
// trailing "::") but stay valid IPv6 text.
TEST(ZSocketAddressTest, PythonReadsEveryPrintedTextBackToTheSameBytes) {
    std::vector<ZRef<ZSocketAddress>> addresses;
    for (const char* literal : {"0.0.0.0", "127.0.0.1", "255.255.255.255", "10.1.2.3", "192.168.255.1"})
        addresses.push_back(ipv4(literal));
    for (const char* literal :
         {"::", "::1", "fe80::", "2001:db8::1:0:0:1", "1:0:1:1:1:0:0:0", "1:1:1:0:1:1:1:1", "1:2:3:4:5:6:7:8",
          "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "::ffff:127.0.0.1", "0:0:1::", "1::", "0:1:0:1:0:1:0:1"})
        addresses.push_back(ipv6(literal));
    // Every pattern of zero and non-zero groups, so each run layout shows.
    for (unsigned mask = 0; mask < 256; ++mask) {
        uint8_t bytes[16] = {};
        for (int g = 0; g < 8; ++g) {
            if (mask & (1u << g)) {
                bytes[2 * g] = static_cast<uint8_t>(g * 17);
                bytes[2 * g + 1] = static_cast<uint8_t>(mask);
            }
        }
        addresses.push_back(ZSocketAddress::addressWithIPv6Bytes(bytes));
    }
    std::string script = "import ipaddress,sys\nfor line in sys.stdin.read().split():\n"
                         "    print(ipaddress.ip_address(line).packed.hex())\n";
    std::string input;
    for (const ZRef<ZSocketAddress>& address : addresses)
        input += textOf(address) + "\n";
    const std::string scriptPath = ZWriteTemporaryFile(script);
    const std::string inputPath = ZWriteTemporaryFile(input);
    ASSERT_FALSE(scriptPath.empty());
    ASSERT_FALSE(inputPath.empty());
    ZPeerOutput peer = ZRunPeerCommand("/usr/bin/python3 " + scriptPath + " < " + inputPath);
    std::remove(scriptPath.c_str());
    std::remove(inputPath.c_str());
    ASSERT_TRUE(peer.ok) << "/usr/bin/python3 could not read our texts";
    std::vector<std::string> lines = peer.lines();
    ASSERT_EQ(lines.size(), addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i)
        EXPECT_EQ(lines[i], hexBytes(addresses[i])) << textOf(addresses[i]);
}

TEST(ZSocketAddressTest, StringsParseOnlyNumericLiterals) {
    struct Case {
        const char* text;
        const char* printed;  // "(none)" when refused
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"::1", "::0001"},
        {"fe80::1", "fe80::0001"},
        {"localhost", "(none)"},   // names are never looked up
        {"[::1]", "(none)"},       // brackets are not stripped
        {"", "(none)"},
        {nullptr, "(none)"},
        {"1.2.3.4.5", "(none)"},
        {"::g", "(none)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textOf(fromText(c.text)), c.printed) << (c.text ? c.text : "null");
    EXPECT_EQ(fromText("::1")->family(), ZSocketAddress::kFamilyIPv6);
    EXPECT_EQ(fromText("127.0.0.1")->family(), ZSocketAddress::kFamilyIPv4);
}

TEST(ZSocketAddressTest, WellKnownAddressesAndTheirKinds) {
    EXPECT_EQ(textOf(ZSocketAddress::anyIPv4Address()), "0.0.0.0");
    EXPECT_EQ(textOf(ZSocketAddress::loopbackIPv4Address()), "127.0.0.1");
    EXPECT_EQ(textOf(ZSocketAddress::anyIPv6Address()), "::");
    EXPECT_EQ(textOf(ZSocketAddress::loopbackIPv6Address()), "::0001");
    EXPECT_FALSE(ZSocketAddress::addressWithLocalPath(ZString::constant("/tmp/socket").get()));

    struct Case {
        ZRef<ZSocketAddress> address;
        bool isLoopback, isPrivate, isAny;
    };
    const Case cases[] = {
        {ipv4("127.0.0.1"), true, false, false},
        {ipv4("127.0.0.2"), false, false, false},  // only the one address
        {ipv4("0.0.0.0"), false, false, true},
        {ipv4("10.0.0.1"), false, true, false},
        {ipv4("10.255.255.255"), false, true, false},
        {ipv4("172.16.0.1"), false, true, false},
        {ipv4("172.31.255.255"), false, true, false},
        {ipv4("172.32.0.1"), false, false, false},
        {ipv4("172.15.255.255"), false, false, false},
        {ipv4("192.168.1.1"), false, true, false},
        {ipv4("192.169.0.1"), false, false, false},
        {ipv4("169.254.1.1"), false, false, false},  // link-local
        {ipv6("::1"), true, false, false},
        {ipv6("::"), false, false, false},  // the IPv6 any-address is not "any"
        {ipv6("fd00::1"), false, true, false},
        {ipv6("fc00::1"), false, false, false},
        {ipv6("fe80::1"), false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.address->isLoopback(), c.isLoopback) << textOf(c.address);
        EXPECT_EQ(c.address->isPrivate(), c.isPrivate) << textOf(c.address);
        EXPECT_EQ(c.address->isAny(), c.isAny) << textOf(c.address);
    }
    EXPECT_EQ(ipv4("1.2.3.4")->ipv4HostOrder(), 0x01020304u);
    EXPECT_EQ(ipv6("::1")->ipv4Address(), 0u);
}

TEST(ZSocketAddressTest, EqualityHashOrderAndCopy) {
    // In ascending order: family first, then IPv4 by value (not by its
    // network-order bytes read as a host integer), IPv6 bytewise.
    const std::vector<ZRef<ZSocketAddress>> ordered = {
        ipv4("1.0.0.2"), ipv4("2.0.0.1"), ipv4("255.0.0.0"), ipv6("::"), ipv6("::1"), ipv6("fe80::"),
    };
    for (size_t i = 0; i < ordered.size(); ++i) {
        for (size_t j = 0; j < ordered.size(); ++j) {
            const int expected = i < j ? -1 : (i > j ? 1 : 0);
            EXPECT_EQ(ordered[i]->compare(ordered[j].get()), expected) << i << " " << j;
            EXPECT_EQ(ordered[i]->isEqual(ordered[j].get()), i == j);
        }
        ZRef<ZObject> copy = ordered[i]->copy();
        ASSERT_TRUE(copy);
        EXPECT_NE(copy.get(), ordered[i].get());
        EXPECT_TRUE(copy->isEqual(ordered[i].get()));
        EXPECT_EQ(copy->hash(), ordered[i]->hash());
    }
    EXPECT_EQ(ipv4("1.2.3.4")->hash(), ipv4("1.2.3.4")->ipv4Address());
    EXPECT_EQ(ipv6("fe80::1")->hash(), ipv6("fe80::2")->hash());  // the first eight bytes only
    EXPECT_FALSE(ipv4("0.0.0.0")->isEqual(ipv6("::").get()));
    EXPECT_STREQ(ipv6("::1")->description()->UTF8String(), "<ZSocketAddress: ::0001>");
}

TEST(ZSocketAddressTest, SystemSocketAddresses) {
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

    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(80);
    in6.sin6_addr = in6addr_loopback;
    in6.sin6_scope_id = 3;
    in6.sin6_flowinfo = 7;
    ZRef<ZSocketAddress> v6 = ZSocketAddress::addressWithBytes(&in6, sizeof(in6), &port);
    ASSERT_TRUE(v6);
    EXPECT_EQ(port, 80);
    EXPECT_TRUE(v6->isLoopback());

    // Written back: the scope and flow label are not kept.
    sockaddr_in6 out6{};
    size_t length = 0;
    ASSERT_EQ(v6->getSockaddr(&out6, sizeof(out6), 443, &length), kZOK);
    EXPECT_EQ(length, sizeof(sockaddr_in6));
    EXPECT_EQ(out6.sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(out6.sin6_port), 443);
    EXPECT_EQ(out6.sin6_scope_id, 0u);
    EXPECT_EQ(out6.sin6_flowinfo, 0u);
    EXPECT_EQ(std::memcmp(&out6.sin6_addr, &in6addr_loopback, 16), 0);

    // Too small a buffer is refused and left alone.
    uint8_t small[32];
    std::memset(small, 0xAA, sizeof small);
    length = 0;
    EXPECT_EQ(v6->getSockaddr(small, 27, 1, &length), kZErrOverflow);
    EXPECT_EQ(v4->getSockaddr(small, 15, 1, &length), kZErrOverflow);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(small[0], 0xAA);

    ZRef<ZData> data = v4->sockaddrData(5850);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->length(), sizeof(sockaddr_in));
    ZRef<ZSocketAddress> back = ZSocketAddress::addressWithData(data.get(), &port);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(v4.get()));
    EXPECT_EQ(port, 5850);
    EXPECT_FALSE(ZSocketAddress::addressWithData(nullptr, &port));

    // Short buffers and other families give none.
    EXPECT_FALSE(ZSocketAddress::addressWithBytes(&in, sizeof(in) - 1, nullptr));
    EXPECT_FALSE(ZSocketAddress::addressWithBytes(&in6, sizeof(in6) - 1, nullptr));
    EXPECT_FALSE(ZSocketAddress::addressWithBytes(&in, 1, nullptr));
    EXPECT_FALSE(ZSocketAddress::addressWithBytes(nullptr, sizeof(in), nullptr));
    sockaddr other{};
    other.sa_family = AF_UNIX;
    EXPECT_FALSE(ZSocketAddress::addressWithBytes(&other, sizeof(other), nullptr));
}

TEST(ZSocketAddressTest, SetFromSockaddrChangesOnlyOnSuccess) {
    ZRef<ZSocketAddress> address = ipv4("10.0.0.1");
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
    EXPECT_EQ(address->setFromSockaddr(&in6, sizeof(in6) - 1, nullptr), kZErrFail);
    EXPECT_EQ(address->setFromSockaddr(nullptr, 0, nullptr), kZErrFail);
    EXPECT_EQ(textOf(address), "10.0.0.1");
    ASSERT_EQ(address->setFromSockaddr(&in6, sizeof(in6), nullptr), kZOK);
    EXPECT_EQ(textOf(address), "::0001");
    EXPECT_EQ(address->ipv4Address(), 0u);

    // A foreign family leaves an address of family none, which has no text,
    // no system address and equals nothing.
    sockaddr other{};
    other.sa_family = AF_UNIX;
    EXPECT_EQ(address->setFromSockaddr(&other, sizeof(other), nullptr), kZErrFail);
    EXPECT_EQ(address->family(), ZSocketAddress::kFamilyNone);
    EXPECT_FALSE(address->stringValue());
    EXPECT_FALSE(address->sockaddrData(1));
    uint8_t buffer[64];
    EXPECT_EQ(address->getSockaddr(buffer, sizeof buffer, 1, nullptr), kZErrFail);
    EXPECT_FALSE(address->isEqual(address.get()));
}

TEST(ZSocketAddressTest, HostLookupOnTheCallingThread) {
    ZRef<ZSocketAddress> local = ZSocketAddress::addressForHost(ZString::constant("localhost").get());
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->isLoopback());
    EXPECT_EQ(textOf(ZSocketAddress::addressForHost(ZString::constant("127.0.0.1").get())), "127.0.0.1");
    EXPECT_FALSE(ZSocketAddress::addressForHost(ZString::constant("").get()));
    EXPECT_FALSE(ZSocketAddress::addressForHost(nullptr));
}

}  // namespace
