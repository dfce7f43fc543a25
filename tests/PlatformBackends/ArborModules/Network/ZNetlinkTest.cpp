#include "PlatformBackends/ArborModules/Network/ZNetlink.h"

#include <gtest/gtest.h>

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void pad(Bytes& b) {
    while (b.size() % 4)
        b.push_back(0);
}

// One attribute: its header, the payload, padding; rawLength replaces the
// header's length when not 0.
Bytes attribute(uint16_t type, const Bytes& payload, uint16_t rawLength = 0) {
    rtattr header{static_cast<unsigned short>(rawLength ? rawLength : sizeof(rtattr) + payload.size()), type};
    Bytes b(reinterpret_cast<uint8_t*>(&header), reinterpret_cast<uint8_t*>(&header) + sizeof header);
    b.insert(b.end(), payload.begin(), payload.end());
    pad(b);
    return b;
}

template <typename Fixed>
Bytes message(uint16_t type, const Fixed& fixed, const std::vector<Bytes>& attributes, uint32_t rawLength = 0) {
    Bytes body(reinterpret_cast<const uint8_t*>(&fixed), reinterpret_cast<const uint8_t*>(&fixed) + sizeof fixed);
    pad(body);
    for (const Bytes& a : attributes)
        body.insert(body.end(), a.begin(), a.end());
    nlmsghdr header{};
    header.nlmsg_len = rawLength ? rawLength : static_cast<uint32_t>(sizeof header + body.size());
    header.nlmsg_type = type;
    Bytes b(reinterpret_cast<uint8_t*>(&header), reinterpret_cast<uint8_t*>(&header) + sizeof header);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes text(const char* s) { return Bytes(s, s + strlen(s) + 1); }

Bytes link(const char* name, int index, const std::vector<Bytes>& more = {}, uint32_t rawLength = 0) {
    ifinfomsg info{};
    info.ifi_index = index;
    std::vector<Bytes> attributes{attribute(IFLA_IFNAME, text(name))};
    attributes.insert(attributes.end(), more.begin(), more.end());
    return message(RTM_NEWLINK, info, attributes, rawLength);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Damaged input keeps what can be located and drops the rest.
TEST(ZNetlinkTest, DamagedMessagesKeepWhatCanBeLocated) {
    ifaddrmsg v4{};
    v4.ifa_family = AF_INET;
    v4.ifa_index = 3;
    nlmsgerr refusal{};
    refusal.error = -EPERM;
    struct Case {
        const char* what;
        Bytes input;
        std::string names;  // the links read, by name
        size_t addresses;
        bool isDone;
        int error;
    };
    const Case cases[] = {
        {"two whole links", concat({link("a", 1), link("b", 2)}), "a b ", 0, false, 0},
        {"a message longer than the bytes ends the parse",
         concat({link("a", 1), link("b", 2, {}, 4000)}), "a ", 0, false, 0},
        {"a message shorter than its header ends the parse", concat({link("a", 1), link("b", 2, {}, 8)}), "a ", 0,
         false, 0},
        {"a link without its fixed part is skipped", concat({message(RTM_NEWLINK, uint32_t(0), {}), link("b", 2)}),
         "b ", 0, false, 0},
        {"an attribute past its message ends the attributes, not the link",
         link("a", 1, {attribute(IFLA_MTU, Bytes{0xdc, 5, 0, 0}, 200)}), "a ", 0, false, 0},
        {"a short MTU is skipped", link("a", 1, {attribute(IFLA_MTU, Bytes{1})}), "a ", 0, false, 0},
        {"an unterminated name stops at its attribute",
         link("", 1, {attribute(IFLA_IFNAME, Bytes{'x', 'y'})}), "xy ", 0, false, 0},
        {"an IPv4 address of 16 bytes is skipped",
         message(RTM_NEWADDR, v4, {attribute(IFA_LOCAL, Bytes(16, 1))}), "", 0, false, 0},
        {"an IPv4 address of 4 bytes is read", message(RTM_NEWADDR, v4, {attribute(IFA_LOCAL, Bytes(4, 1))}), "", 1,
         false, 0},
        {"done ends the parse", concat({message(NLMSG_DONE, uint32_t(0), {}), link("a", 1)}), "", 0, true, 0},
        {"an error ends the dump with its code", message(NLMSG_ERROR, refusal, {}), "", 0, true, EPERM},
        {"a truncated error still ends the dump", message(NLMSG_ERROR, uint16_t(0), {}, sizeof(nlmsghdr) + 2), "", 0, true, EPROTO},
        {"a trailing half header is ignored", concat({link("a", 1), Bytes(7, 0xff)}), "a ", 0, false, 0},
    };
    for (const Case& c : cases) {
        ZNetlinkRecords records;
        ZNetlink::parse(c.input.data(), c.input.size(), records);
        std::string names;
        for (const ZNetlinkLink& l : records.links)
            names += l.name + " ";
        EXPECT_EQ(c.names, names) << c.what;
        EXPECT_EQ(c.addresses, records.addresses.size()) << c.what;
        EXPECT_EQ(c.isDone, records.isDone) << c.what;
        EXPECT_EQ(c.error, records.error) << c.what;
    }
}

// A point-to-point address gives this side's address (IFA_LOCAL), not the
// other end's (IFA_ADDRESS); the 32-bit flags replace the header's 8 bits;
// a route's table attribute replaces the header's.
TEST(ZNetlinkTest, AttributesOverrideTheFixedPart) {
    ifaddrmsg v4{};
    v4.ifa_family = AF_INET;
    v4.ifa_flags = 0x01;
    rtmsg route{};
    route.rtm_family = AF_INET6;
    route.rtm_table = RT_TABLE_MAIN;
    uint32_t flags = 0x300, table = 1000, oif = 7;
    const Bytes input = concat({
        message(RTM_NEWADDR, v4,
                {attribute(IFA_ADDRESS, Bytes{10, 0, 0, 2}), attribute(IFA_LOCAL, Bytes{10, 0, 0, 1}),
                 attribute(IFA_FLAGS, Bytes(reinterpret_cast<uint8_t*>(&flags), reinterpret_cast<uint8_t*>(&flags) + 4))}),
        message(RTM_NEWROUTE, route,
                {attribute(RTA_TABLE, Bytes(reinterpret_cast<uint8_t*>(&table), reinterpret_cast<uint8_t*>(&table) + 4)),
                 attribute(RTA_OIF, Bytes(reinterpret_cast<uint8_t*>(&oif), reinterpret_cast<uint8_t*>(&oif) + 4))}),
    });
    ZNetlinkRecords records;
    ZNetlink::parse(input.data(), input.size(), records);
    ASSERT_EQ(1u, records.addresses.size());
    EXPECT_EQ((std::vector<uint8_t>{10, 0, 0, 1}), records.addresses[0].address);
    EXPECT_EQ(0x300u, records.addresses[0].flags);
    ASSERT_EQ(1u, records.routes.size());
    EXPECT_EQ(1000u, records.routes[0].table);
    EXPECT_EQ(7u, records.routes[0].outputIndex);
}

// The kernel's own dump ends and includes the loopback link.
TEST(ZNetlinkTest, DumpsTheKernelsLinks) {
    ZNetlinkRecords records;
    ASSERT_TRUE(ZNetlink::dump(RTM_GETLINK, AF_UNSPEC, records).ok());
    EXPECT_TRUE(records.isDone);
    bool hasLoopback = false;
    for (const ZNetlinkLink& l : records.links)
        hasLoopback = hasLoopback || l.name == "lo";
    EXPECT_TRUE(hasLoopback);
}

}  // namespace
