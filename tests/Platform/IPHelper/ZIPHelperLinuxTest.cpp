#include "Platform/IPHelper/ZIPHelperLinux.h"

#include <gtest/gtest.h>
#include <net/if_arp.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Platform/IPHelper/ZNetClassTree.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

constexpr uint64_t kAny = std::numeric_limits<uint64_t>::max();

TEST(ZIPHelperLinuxTest, NumbersAreWholeAndWithinTheirRange) {
    struct Case {
        std::string text;
        uint64_t max;
        bool ok;
        uint64_t value;
    };
    const Case cases[] = {
        {"5000000000\n", kAny, true, 5000000000ull},  // past 32 bits, kept whole
        {"18446744073709551615\n", kAny, true, kAny},
        {"18446744073709551616\n", kAny, false, 0},  // one past 64 bits
        {"99999999999999999999999999999\n", kAny, false, 0},
        {"0x1003\n", 0xFFFFFFFFu, true, 0x1003},
        {"0X1f", 0xFFFFFFFFu, true, 0x1F},
        {"42", kAny, true, 42},  // no line feed at the end
        {"  7 \r\n", kAny, true, 7},
        {"10000", 10000, true, 10000},
        {"10001", 10000, false, 0},
        {"5", 1, false, 0},
        {"-1\n", kAny, false, 0},  // what a driver without a speed says
        {"", kAny, false, 0},
        {" \n", kAny, false, 0},
        {"0x", kAny, false, 0},
        {"0xg", kAny, false, 0},
        {"12a", kAny, false, 0},
        {"1 2", kAny, false, 0},
        {std::string("1\0" "2", 3), kAny, false, 0},
        {"\xff" "1", kAny, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint64_t value = 12345;
        EXPECT_EQ(ZIPHelperLinux::parseNumber(c.text, c.max, value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(ZIPHelperLinuxTest, HardwareTypesBecomeInterfaceTypes) {
    struct Case {
        int64_t hardwareType;
        bool isWireless;
        int32_t type;
    };
    const Case cases[] = {
        {ARPHRD_ETHER, false, 6},     {ARPHRD_ETHER, true, 71},   {ARPHRD_LOOPBACK, false, 24},
        {ARPHRD_PPP, false, 23},      {ARPHRD_IEEE1394, false, 144}, {ARPHRD_SIT, false, 131},
        {823, false, 131},            {ARPHRD_IEEE80211, false, 71}, {ARPHRD_ATM, false, 37},
        {ARPHRD_NONE, false, 1},      {-1, false, 1},
    };
    for (const Case& c : cases) {
        ZIPHelperLinux::Link link;
        link.hardwareType = c.hardwareType;
        link.isWireless = c.isWireless;
        EXPECT_EQ(ZIPHelperLinux::interfaceType(link), c.type) << c.hardwareType << " " << c.isWireless;
    }
}

// Three links and what does not count as one: a plain file beside them and
// a link whose values are all malformed.
class ZIPHelperLinuxTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        ZNetClassTree tree(m_root.path());
        ASSERT_TRUE(tree.link("eth0", {{"ifindex", "2"},
                                       {"type", "1"},
                                       {"flags", "0x1003"},
                                       {"carrier", "1"},
                                       {"operstate", "up"},
                                       {"address", "52:54:00:ab:cd:ef"},
                                       {"speed", "1000"},
                                       {"statistics/rx_bytes", "5000000000"},
                                       {"statistics/tx_bytes", "7"}}));
        ASSERT_TRUE(tree.driver("eth0", "virtio_net"));
        ASSERT_TRUE(tree.link("wlan0", {{"ifindex", "3"}, {"type", "1"}, {"flags", "0x1002"}, {"speed", "-1"},
                                        {"statistics/rx_bytes", "0"}, {"statistics/tx_bytes", "0"}}));
        ASSERT_TRUE(tree.write("wlan0", "wireless/.keep", ""));
        ASSERT_TRUE(tree.link("lo", {{"ifindex", "1"}, {"type", "772"}, {"flags", "0x9"}, {"carrier", "1"},
                                     {"address", "00:00:00:00:00:00"}, {"statistics/rx_bytes", "10"},
                                     {"statistics/tx_bytes", "10"}}));
        ASSERT_TRUE(tree.write("bad", "ifindex", "99999999999\n"));
        ASSERT_TRUE(tree.write("bad", "type", "\xff\xfe\n"));
        ASSERT_TRUE(tree.write("bad", "flags", std::string(5000, '1')));
        ASSERT_TRUE(tree.write("bad", "carrier", "2\n"));
        ASSERT_TRUE(tree.write("bad", "speed", "4294967295\n"));
        ASSERT_TRUE(tree.write("bad", "statistics/rx_bytes", "12"));  // tx_bytes missing
        ASSERT_TRUE(ZWriteFile(m_root.path() + "/sys/class/net/bonding_masters", "\n"));
    }
    ZTemporaryDirectory m_root;
};

TEST_F(ZIPHelperLinuxTreeTest, LinksAreReadInIndexOrderAndMalformedValuesStayUnknown) {
    std::vector<ZIPHelperLinux::Link> links;
    int error = -1;
    ASSERT_TRUE(ZIPHelperLinux::links(m_root.path(), links, error));
    EXPECT_EQ(error, 0);
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(links[0].name, "lo");
    EXPECT_EQ(links[1].name, "eth0");
    EXPECT_EQ(links[2].name, "wlan0");
    EXPECT_EQ(links[3].name, "bad");  // no index: last

    const ZIPHelperLinux::Link& eth = links[1];
    EXPECT_EQ(eth.index, 2);
    EXPECT_EQ(eth.hardwareType, 1);
    EXPECT_EQ(eth.flags, 0x1003);
    EXPECT_EQ(eth.carrier, 1);
    EXPECT_EQ(eth.operationalState, "up");
    EXPECT_EQ(eth.hardwareAddress, "52:54:00:ab:cd:ef");
    EXPECT_EQ(eth.driver, "virtio_net");
    EXPECT_FALSE(eth.isWireless);
    EXPECT_EQ(eth.speedBitsPerSecond, 1000000000u);
    EXPECT_TRUE(eth.hasCounters);
    EXPECT_EQ(eth.bytesIn, 5000000000u);
    EXPECT_EQ(eth.bytesOut, 7u);

    const ZIPHelperLinux::Link& wlan = links[2];
    EXPECT_TRUE(wlan.isWireless);
    EXPECT_EQ(wlan.carrier, -1);  // down: the kernel refuses to tell
    EXPECT_EQ(wlan.speedBitsPerSecond, 0u);

    const ZIPHelperLinux::Link& bad = links[3];
    EXPECT_EQ(bad.index, -1);
    EXPECT_EQ(bad.hardwareType, -1);
    EXPECT_EQ(bad.flags, -1);
    EXPECT_EQ(bad.carrier, -1);
    EXPECT_EQ(bad.speedBitsPerSecond, 0u);
    EXPECT_FALSE(bad.hasCounters);
}

TEST_F(ZIPHelperLinuxTreeTest, AdapterListAndInterfaceTable) {
    std::map<std::string, ZIPHelperLinux::Adapter> adapters;
    int error = 0;
    ASSERT_TRUE(ZIPHelperLinux::adaptersByName(m_root.path(), adapters, error));
    ASSERT_EQ(adapters.size(), 4u);
    EXPECT_EQ(adapters["eth0"].index, 2);
    EXPECT_EQ(adapters["eth0"].type, 6);
    EXPECT_EQ(adapters["eth0"].description, "virtio_net");
    EXPECT_EQ(adapters["eth0"].transmitSpeed, 1000000000u);
    EXPECT_EQ(adapters["wlan0"].type, 71);
    EXPECT_EQ(adapters["wlan0"].description, "");
    EXPECT_EQ(adapters["lo"].type, 24);
    EXPECT_EQ(adapters["bad"].type, 1);

    std::map<int32_t, ZIPHelperLinux::InterfaceRow> table;
    ASSERT_TRUE(ZIPHelperLinux::interfaceTable(m_root.path(), table, error));
    ASSERT_EQ(table.size(), 3u);  // not the link without an index
    EXPECT_EQ(table[2].inOctets, 5000000000u);
    EXPECT_EQ(table[2].outOctets, 7u);
    EXPECT_EQ(table[2].speed, 1000000000u);
    EXPECT_EQ(table[1].inOctets, 10u);
    EXPECT_EQ(table[3].speed, 0u);
}

TEST(ZIPHelperLinuxTest, AMissingFolderFailsWithItsError) {
    ZTemporaryDirectory root;
    std::vector<ZIPHelperLinux::Link> links;
    int error = 0;
    EXPECT_FALSE(ZIPHelperLinux::links(root.path(), links, error));
    EXPECT_EQ(error, ENOENT);
    std::map<int32_t, ZIPHelperLinux::InterfaceRow> table;
    EXPECT_FALSE(ZIPHelperLinux::interfaceTable(root.path(), table, error));
    EXPECT_TRUE(table.empty());
}

TEST(ZIPHelperLinuxTest, LoopbackAddressesWithTheirMasksIPv4First) {
    std::map<std::string, std::vector<ZIPHelperLinux::Address>> all;
    ASSERT_TRUE(ZIPHelperLinux::addressesByName(all));
    const std::vector<ZIPHelperLinux::Address>& lo = all["lo"];
    ASSERT_FALSE(lo.empty());
    EXPECT_FALSE(lo[0].isIPv6);
    EXPECT_EQ(lo[0].address, "127.0.0.1");
    EXPECT_EQ(lo[0].mask, "255.0.0.0");
    for (size_t i = 1; i < lo.size(); ++i) {
        EXPECT_TRUE(!lo[i - 1].isIPv6 || lo[i].isIPv6);  // no IPv4 after IPv6
        if (lo[i].address == "::1") {
            EXPECT_EQ(lo[i].mask, "128");
        }
    }
}

}  // namespace
