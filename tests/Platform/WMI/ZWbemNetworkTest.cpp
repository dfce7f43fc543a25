#include "Platform/WMI/ZWbemNetwork.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/IPHelper/ZNetClassTree.h"
#include "Platform/WMI/ZWbemAccessor.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts)
        out += (out.empty() ? "" : "|") + text;
    return out;
}

TEST(ZWbemNetworkTest, ResolverConfiguration) {
    struct Case {
        const char* text;
        const char* servers;
        const char* domain;
    };
    const Case cases[] = {
        {"nameserver 192.0.2.1\nnameserver 2001:db8::53\nsearch example.com corp.example\n",
         "192.0.2.1|2001:db8::53", "example.com"},
        {"nameserver 192.0.2.1\nnameserver 192.0.2.2\nnameserver 192.0.2.3\nnameserver 192.0.2.4\n",
         "192.0.2.1|192.0.2.2|192.0.2.3", ""},  // the resolver uses three
        {"# nameserver 198.51.100.1\n; nameserver 198.51.100.2\nnameserver not-an-address\n"
         "nameserver 192.0.2.9 # the office\nnameserver\n\tnameserver\t192.0.2.10\r\n",
         "192.0.2.9|192.0.2.10", ""},
        {"domain a.example\nsearch b.example c.example\n", "", "b.example"},  // the last line wins
        {"search b.example\ndomain a.example", "", "a.example"},              // no line feed at the end
        {"nameserver 192.0.2.1;comment\noptions ndots:2\n", "192.0.2.1", ""},
        {"nameserver 999.0.0.1\nnameserver 192.0.2.1 extra words\n", "192.0.2.1", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ZWbemNetwork::Resolver resolver = ZWbemNetwork::resolverOfText(c.text);
        EXPECT_EQ(joined(resolver.servers), c.servers);
        EXPECT_EQ(resolver.domain, c.domain);
    }
    // A domain longer than a domain name can be, or not UTF-8, is no domain.
    EXPECT_EQ(ZWbemNetwork::resolverOfText("domain " + std::string(254, 'a') + "\n").domain, "");
    EXPECT_EQ(ZWbemNetwork::resolverOfText("domain \xff\xfe\n").domain, "");
}

const ZWbemVariant* property(const ZWbemRecord& record, const char* name) {
    for (const ZWbemProperty& p : record) {
        if (p.name == name)
            return &p.value;
    }
    return nullptr;
}

std::string shown(const ZWbemVariant* value) {
    if (!value)
        return "(absent)";
    switch (value->type) {
    case kZVariantNull:
        return "null";
    case kZVariantText:
        return value->text;
    case kZVariantInt32:
        return std::to_string(value->integer);
    case kZVariantBool:
        return value->integer ? "true" : "false";
    default:
        return "?";
    }
}

// Four links: connected, up without carrier, down, and not present.
class ZWbemNetworkTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        ZNetClassTree tree(m_root.path());
        ASSERT_TRUE(tree.link("tvnet0", {{"ifindex", "4"}, {"type", "1"}, {"flags", "0x1003"}, {"carrier", "1"},
                                         {"operstate", "up"}, {"address", "52:54:00:ab:cd:ef"}}));
        ASSERT_TRUE(tree.link("tvdummy", {{"ifindex", "5"}, {"type", "1"}, {"flags", "0x1083"}, {"carrier", "0"},
                                          {"operstate", "down"}, {"address", "00:00:00:00:00:00"}}));
        ASSERT_TRUE(tree.link("tvdown", {{"ifindex", "6"}, {"type", "65534"}, {"flags", "0x1002"},
                                         {"operstate", "down"}, {"address", "0a:0b"}}));
        ASSERT_TRUE(tree.link("tvgone", {{"ifindex", "7"}, {"type", "512"}, {"flags", "0x1003"},
                                         {"operstate", "notpresent"}, {"address", "zz:00:00:00:00:00"}}));
        ASSERT_TRUE(ZWriteFile(m_root / "resolv.conf", "nameserver 192.0.2.53\nsearch example.net\n"));
    }
    ZTemporaryDirectory m_root;
};

TEST_F(ZWbemNetworkTreeTest, AdaptersTellTypeAddressStatusAndEnabled) {
    const std::vector<ZWbemRecord> records = ZWbemNetwork::adapterRecords(m_root.path());
    ASSERT_EQ(records.size(), 4u);
    struct Expected {
        const char* name;
        const char* deviceID;
        const char* type;
        const char* mac;
        const char* status;
        const char* enabled;
    };
    const Expected expected[] = {
        {"tvnet0", "4", "Ethernet 802.3", "52:54:00:AB:CD:EF", "2", "true"},
        {"tvdummy", "5", "Ethernet 802.3", "null", "7", "true"},
        {"tvdown", "6", "null", "null", "0", "false"},
        {"tvgone", "7", "Wide Area Network (WAN)", "null", "4", "true"},
    };
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(shown(property(records[i], "Name")), expected[i].name);
        EXPECT_EQ(shown(property(records[i], "NetConnectionID")), expected[i].name);
        EXPECT_EQ(shown(property(records[i], "DeviceID")), expected[i].deviceID);
        EXPECT_EQ(shown(property(records[i], "AdapterType")), expected[i].type);
        EXPECT_EQ(shown(property(records[i], "MACAddress")), expected[i].mac);
        EXPECT_EQ(shown(property(records[i], "NetConnectionStatus")), expected[i].status);
        EXPECT_EQ(shown(property(records[i], "NetEnabled")), expected[i].enabled);
    }
}

TEST_F(ZWbemNetworkTreeTest, ConfigurationOfKnownInterfacesOnly) {
    auto association = [](const std::string& id) {
        return "ASSOCIATORS OF {Win32_NetworkAdapter.DeviceID=\"" + id +
               "\"} WHERE AssocClass = Win32_NetworkAdapterSetting";
    };
    const std::string resolver = m_root / "resolv.conf";
    std::vector<ZWbemRecord> out;
    ASSERT_TRUE(ZWbemNetwork::associatorRecords(m_root.path(), resolver, association("4"), out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(shown(property(out[0], "InterfaceIndex")), "4");
    // The made-up interface has no addresses in this namespace, so no
    // resolver facts either.
    EXPECT_EQ(shown(property(out[0], "IPAddress")), "null");
    EXPECT_EQ(shown(property(out[0], "IPEnabled")), "false");
    EXPECT_EQ(shown(property(out[0], "DNSServerSearchOrder")), "null");

    for (const std::string& refused :
         {association("9"), association(""), association("4\" OR 1"), association("04x"), association("99999999999"),
          std::string("SELECT * FROM Win32_NetworkAdapterConfiguration")}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(ZWbemNetwork::associatorRecords(m_root.path(), resolver, refused, out));
    }
}

TEST_F(ZWbemNetworkTreeTest, TheAccessorAnswersTheAdapterQuery) {
    ZRef<ZWbemAccessor> inventory = ZWbemAccessor::createWithRoot(m_root.path());
    ZRef<ZArray> adapters = inventory->executeQuery(ZTestString("SELECT Name, NetEnabled FROM Win32_NetworkAdapter").get());
    ASSERT_TRUE(adapters);
    ASSERT_EQ(adapters->count(), 4u);
    auto* first = ZConformsTo<ZDictionary>(adapters->objectAtIndexUnretained(0));
    ASSERT_TRUE(first);
    EXPECT_EQ(ZTestText(first->stringForKey(ZTestString("Name").get())), "tvnet0");
    ZRef<ZNumber> enabled = first->numberForKey(ZTestString("NetEnabled").get());
    ASSERT_TRUE(enabled);
    EXPECT_TRUE(enabled->boolValue());
    EXPECT_FALSE(first->objectForKey(ZTestString("MACAddress").get()));  // not asked for

    ZRef<ZArray> configuration = inventory->executeQuery(
        ZTestString("ASSOCIATORS OF {Win32_NetworkAdapter.DeviceID=\"5\"} WHERE AssocClass = "
                    "Win32_NetworkAdapterSetting")
            .get());
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->count(), 1u);
}

// Availability: running when up, off line when down; the adapter query's
// conditions keep only the adapters up with carrier.
TEST_F(ZWbemNetworkTreeTest, AvailabilityAndTheConditionsOfTheAdapterQuery) {
    const std::vector<ZWbemRecord> records = ZWbemNetwork::adapterRecords(m_root.path());
    ASSERT_EQ(records.size(), 4u);
    const char* expected[] = {"3", "3", "8", "3"};
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(shown(property(records[i], "Availability")), expected[i]) << i;

    ZRef<ZWbemAccessor> inventory = ZWbemAccessor::createWithRoot(m_root.path());
    struct Case {
        const char* query;
        int count;  // -1: refused
    };
    const Case cases[] = {
        {"select * from Win32_NetworkAdapter where Availability = 3 and NetConnectionStatus = 2", 1},
        {"SELECT Name FROM Win32_NetworkAdapter WHERE Availability = 3", 3},
        {"SELECT Name FROM Win32_NetworkAdapter WHERE Name = 'tvdown'", 1},
        {"SELECT Name FROM Win32_NetworkAdapter WHERE NoSuchProperty = 3", 0},
        {"SELECT Name FROM Win32_NetworkAdapter WHERE Availability", -1},
        {"SELECT Name FROM Win32_NetworkAdapter WHERE Availability = 3 OR Name = x", -1},
        {"SELECT Name FROM Win32_NetworkAdapter Availability = 3", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        ZRef<ZArray> rows = inventory->executeQuery(ZTestString(c.query).get());
        if (c.count < 0) {
            EXPECT_FALSE(rows);
            continue;
        }
        ASSERT_TRUE(rows);
        EXPECT_EQ(rows->count(), static_cast<uint64_t>(c.count));
    }
    // The association in lower case, as the main window writes it.
    ZRef<ZArray> configuration = inventory->executeQuery(
        ZTestString("associators of {Win32_NetworkAdapter.DeviceID=\"4\"} where AssocClass = Win32_NetworkAdapterSetting")
            .get());
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->count(), 1u);
}

// The default gateways of an interface from the kernel's IPv4 route table.
TEST(ZWbemNetworkTest, DefaultGatewaysFromTheRouteTable) {
    const std::string table =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
        "eth1\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
        "eth2\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
        "eth2\t00000000\tZZZZ\t0003\t0\t0\t0\t00000000\t0\t0\t0\n";
    EXPECT_EQ(ZWbemNetwork::defaultGatewaysOfRouteTable(table, "eth0"), std::vector<std::string>({"192.168.2.1"}));
    EXPECT_TRUE(ZWbemNetwork::defaultGatewaysOfRouteTable(table, "eth1").empty()) << "no gateway flag";
    EXPECT_EQ(ZWbemNetwork::defaultGatewaysOfRouteTable(table, "eth2"), std::vector<std::string>({"10.0.0.1"}));
    EXPECT_TRUE(ZWbemNetwork::defaultGatewaysOfRouteTable(table, "eth9").empty());
    EXPECT_TRUE(ZWbemNetwork::defaultGatewaysOfRouteTable("", "eth0").empty());
}

}  // namespace
