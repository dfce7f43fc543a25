#include "PlatformBackends/ArborModules/Reports/ZNetworkReportLinux.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Reports/ZReportHelpers.h"
#include "ArborModules/Reports/ZReportKeys.h"
#include "Platform/IPHelper/ZNetClassTree.h"
#include "Platform/WMI/ZWbemAccessorFake.h"
#include "Support/ZLogCapture.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZSelfExec.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

constexpr char kAdapterQuery[] = "SELECT * FROM Win32_NetworkAdapter";
constexpr size_t kPrefixLength = sizeof "kZSystemReportNetworkAdapter" - 1;

std::string configurationQuery(const std::string& id) {
    return "ASSOCIATORS OF {Win32_NetworkAdapter.DeviceID=\"" + id + "\"} WHERE AssocClass = Win32_NetworkAdapterSetting";
}

std::string shown(ZObject* value) {
    if (auto* text = ZConformsTo<ZString>(value))
        return std::string("'") + (text->UTF8String() ? text->UTF8String() : "?") + "'";
    if (auto* number = ZConformsTo<ZNumber>(value))
        return ZTestText(number->stringValue());
    if (auto* array = ZConformsTo<ZArray>(value)) {
        std::string out = "[";
        for (uint64_t i = 0; i < array->count(); ++i)
            out += (i ? "," : "") + shown(array->objectAtIndexUnretained(i));
        return out + "]";
    }
    return "?";
}

// The entry's keys (without their common prefix) and values in key order;
// the uid stands as "uid".
std::string shown(ZDictionary* entry) {
    if (!entry)
        return "(none)";
    std::vector<std::string> parts;
    ZRef<ZArray> keys = entry->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i) {
        auto* key = ZConformsTo<ZString>(keys->objectAtIndexUnretained(i));
        std::string name = key->UTF8String();
        if (name == kZReportUIDKey) {
            parts.push_back("uid");
            continue;
        }
        ZRef<ZObject> value = entry->objectForKey(key);
        parts.push_back(name.substr(kPrefixLength) + "=" + shown(value.get()));
    }
    std::sort(parts.begin(), parts.end());
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() ? "" : " ") + part;
    return out;
}

ZWbemVariant texts(std::vector<std::string> values) {
    std::vector<ZWbemVariant> elements;
    for (std::string& value : values)
        elements.push_back(ZWbemVariant::string(std::move(value)));
    return ZWbemVariant::array(kZVariantText, std::move(elements));
}

ZWbemRecord adapter(const std::string& id, std::vector<ZWbemProperty> more = {}) {
    ZWbemRecord record = {{"DeviceID", ZWbemVariant::string(id)},
                          {"Name", ZWbemVariant::string("Adapter " + id)},
                          {"NetConnectionID", ZWbemVariant::string("conn" + id)}};
    record.insert(record.end(), more.begin(), more.end());
    return record;
}

ZIPHelperLinux::Adapter listed(int32_t index, int32_t type, uint64_t speed) {
    ZIPHelperLinux::Adapter entry;
    entry.index = index;
    entry.type = type;
    entry.transmitSpeed = speed;
    return entry;
}

ZIPHelperLinux::InterfaceRow row(uint64_t speed, uint64_t in, uint64_t out) {
    ZIPHelperLinux::InterfaceRow entry;
    entry.speed = speed;
    entry.inOctets = in;
    entry.outOctets = out;
    return entry;
}

class ZNetworkReportLinuxTest : public ::testing::Test {
protected:
    void SetUp() override { m_inventory = ZWbemAccessorFake::create(); }
    // The report's entries, shown.
    std::vector<std::string> run() {
        std::vector<std::string> out;
        ZRef<ZMutableArray> result = ZNetworkReportLinux::reportFrom(m_inventory.get(), m_adapters, m_table);
        if (!result)
            return {"(null)"};
        for (uint64_t i = 0; i < result->count(); ++i)
            out.push_back(shown(ZConformsTo<ZDictionary>(result->objectAtIndexUnretained(i))));
        return out;
    }
    // One adapter with the properties, its configuration records, list entry
    // and table row: its entry.
    std::string one(std::vector<ZWbemProperty> properties, std::vector<ZWbemRecord> configurations) {
        m_inventory->answers[kAdapterQuery] = {adapter("1", std::move(properties))};
        m_inventory->answers[configurationQuery("1")] = std::move(configurations);
        const std::vector<std::string> entries = run();
        return entries.size() == 1 ? entries[0] : "(not one)";
    }

    ZRef<ZWbemAccessorFake> m_inventory;
    ZNetworkReportLinux::AdapterMap m_adapters;
    ZNetworkReportLinux::InterfaceTable m_table;
};

TEST_F(ZNetworkReportLinuxTest, AdaptersWithoutAConnectionAreLeftOutAndOrderIsKept) {
    m_inventory->answers[kAdapterQuery] = {
        adapter("2"),
        {{"DeviceID", ZWbemVariant::string("3")}, {"Name", ZWbemVariant::string("WAN Miniport")}},
        {{"DeviceID", ZWbemVariant::string("4")}, {"NetConnectionID", ZWbemVariant::null()}},
        adapter("1", {{"MACAddress", ZWbemVariant::string("52:54:00:AB:CD:EF")}}),
        // Without a name or device identifier: no uid, no configuration.
        {{"NetConnectionID", ZWbemVariant::string("bare")}},
    };
    EXPECT_EQ(run(), (std::vector<std::string>{
                         "InterfaceName='conn2' IsActive=false Name='Adapter 2' uid",
                         "InterfaceName='conn1' IsActive=false MACAddress='52:54:00:AB:CD:EF' Name='Adapter 1' uid",
                         "InterfaceName='bare' IsActive=false",
                     }));
}

TEST_F(ZNetworkReportLinuxTest, TheSameNameGivesTheSameUID) {
    ZWbemRecord first = adapter("1");
    ZWbemRecord second = adapter("2");
    second[1].value = ZWbemVariant::string("Adapter 1");
    m_inventory->answers[kAdapterQuery] = {first, second};
    ZRef<ZMutableArray> result = ZNetworkReportLinux::reportFrom(m_inventory.get(), m_adapters, m_table);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->count(), 2u);
    ZRef<ZString> uid = ZReportUID(ZTestString("Adapter 1").get());
    for (uint64_t i = 0; i < 2; ++i) {
        auto* entry = ZConformsTo<ZDictionary>(result->objectAtIndexUnretained(i));
        EXPECT_EQ(ZTestText(entry->stringForKey(ZString::constant(kZReportUIDKey).get())), ZTestText(uid));
    }
}

TEST_F(ZNetworkReportLinuxTest, AddressesAndMasksLeaveOutTheirPlaceholders) {
    struct Case {
        ZWbemVariant addresses;
        ZWbemVariant masks;
        const char* expected;
    };
    const Case cases[] = {
        {texts({"0.0.0.0"}), texts({""}), "InterfaceName='conn1' IsActive=false Name='Adapter 1' uid"},
        {texts({"0.0.0.0", "10.0.0.1"}), texts({"", "255.0.0.0"}),
         "IPAddresses=['0.0.0.0','10.0.0.1'] InterfaceName='conn1' IsActive=false Name='Adapter 1' "
         "SubnetMasks=['','255.0.0.0'] uid"},
        {texts({"10.0.0.1"}), texts({"255.0.0.0"}),
         "IPAddresses=['10.0.0.1'] InterfaceName='conn1' IsActive=false Name='Adapter 1' SubnetMasks=['255.0.0.0'] uid"},
        {ZWbemVariant::array(kZVariantInt32, {ZWbemVariant::int32(5)}),
         ZWbemVariant::array(kZVariantInt32, {ZWbemVariant::int32(5)}),
         "InterfaceName='conn1' IsActive=false Name='Adapter 1' uid"},
        {texts({}), texts({}), "IPAddresses=[] InterfaceName='conn1' IsActive=false Name='Adapter 1' SubnetMasks=[] uid"},
        {ZWbemVariant::null(), ZWbemVariant::null(), "InterfaceName='conn1' IsActive=false Name='Adapter 1' uid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(one({}, {{{"IPAddress", c.addresses}, {"IPSubnet", c.masks}}}), c.expected);
    }
}

TEST_F(ZNetworkReportLinuxTest, ConfigurationsInOrderTheLastOneDecidesTheIndex) {
    m_adapters["conn1"] = listed(7, 6, 0);
    m_table[3] = row(100, 1, 2);
    m_table[7] = row(700, 70, 71);
    // The later configuration overwrites what it has and keeps the rest; its
    // missing index falls back to the list's.
    EXPECT_EQ(one({},
                  {{{"DNSDomain", ZWbemVariant::string("a.example")},
                    {"DNSServerSearchOrder", texts({"192.0.2.1"})},
                    {"InterfaceIndex", ZWbemVariant::int32(3)}},
                   {{"DNSDomain", ZWbemVariant::string("b.example")}}}),
              "BytesIn=70 BytesOut=71 DNSServers=['192.0.2.1'] Domain='b.example' InterfaceName='conn1' IsActive=true "
              "Name='Adapter 1' Speed=700 Type='Ethernet' uid");
    EXPECT_EQ(one({}, {{{"DNSDomain", ZWbemVariant::string("b.example")}},
                       {{"InterfaceIndex", ZWbemVariant::int32(3)}}}),
              "BytesIn=1 BytesOut=2 Domain='b.example' InterfaceName='conn1' IsActive=true Name='Adapter 1' Speed=100 "
              "Type='Ethernet' uid");
    // No configuration, or a refused query: no index, so no counters and no
    // table speed.
    EXPECT_EQ(one({}, {}), "InterfaceName='conn1' IsActive=false Name='Adapter 1' Type='Ethernet' uid");
    m_inventory->answers.erase(configurationQuery("1"));
    m_inventory->answers[kAdapterQuery] = {adapter("1")};
    EXPECT_EQ(run(), std::vector<std::string>{"InterfaceName='conn1' IsActive=false Name='Adapter 1' Type='Ethernet' uid"});
}

TEST_F(ZNetworkReportLinuxTest, ActiveStateAndSpeed) {
    // The list's speed (1000) and the table's (100) differ: an active adapter
    // reports the list's, an inactive one the table's.
    struct Case {
        const char* name;
        std::vector<ZWbemProperty> properties;
        uint64_t in;
        uint64_t listSpeed;
        const char* expected;
    };
    const Case cases[] = {
        {"enabled", {{"NetEnabled", ZWbemVariant::boolean(true)}}, 0, 1000, "IsActive=true Speed=1000"},
        {"disabled though connected",
         {{"NetEnabled", ZWbemVariant::boolean(false)}, {"NetConnectionStatus", ZWbemVariant::int32(2)}},
         0,
         1000,
         "ConnectionStatus='Connected' IsActive=false Speed=100"},
        {"media disconnected with traffic", {{"NetConnectionStatus", ZWbemVariant::int32(7)}}, 5, 1000,
         "BytesIn=5 BytesOut=0 ConnectionStatus='Media disconnected' IsActive=false Speed=100"},
        {"connecting", {{"NetConnectionStatus", ZWbemVariant::int32(1)}}, 0, 1000,
         "ConnectionStatus='Connecting' IsActive=true Speed=1000"},
        {"authenticating", {{"NetConnectionStatus", ZWbemVariant::int32(8)}}, 0, 1000,
         "ConnectionStatus='Authenticating' IsActive=true Speed=1000"},
        {"authenticated", {{"NetConnectionStatus", ZWbemVariant::int32(9)}}, 0, 1000,
         "ConnectionStatus='Authentication succeeded' IsActive=true Speed=1000"},
        {"authentication failed", {{"NetConnectionStatus", ZWbemVariant::int32(10)}}, 0, 1000,
         "ConnectionStatus='Authentication failed' IsActive=false Speed=100"},
        {"unknown status", {{"NetConnectionStatus", ZWbemVariant::int32(99)}}, 0, 1000, "IsActive=false Speed=100"},
        {"no status, traffic", {}, 5, 1000, "BytesIn=5 BytesOut=0 IsActive=true Speed=1000"},
        {"no status, no traffic", {}, 0, 1000, "IsActive=false Speed=100"},
        {"active without a list speed", {{"NetEnabled", ZWbemVariant::boolean(true)}}, 0, 0, "IsActive=true Speed=100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_adapters["conn1"] = listed(2, 1, c.listSpeed);
        m_table[2] = row(100, c.in, 0);
        std::string entry = one(c.properties, {{{"InterfaceIndex", ZWbemVariant::int32(2)}}});
        // Only the keys the case is about.
        for (const char* fixed : {"InterfaceName='conn1' ", "Name='Adapter 1' ", " uid"}) {
            const size_t at = entry.find(fixed);
            ASSERT_NE(at, std::string::npos) << entry;
            entry.erase(at, std::string(fixed).size());
        }
        EXPECT_EQ(entry, c.expected);
    }
    // Zero speeds are not stored.
    m_adapters["conn1"] = listed(2, 1, 0);
    m_table[2] = row(0, 0, 0);
    EXPECT_EQ(one({{"NetEnabled", ZWbemVariant::boolean(true)}}, {{{"InterfaceIndex", ZWbemVariant::int32(2)}}}),
              "InterfaceName='conn1' IsActive=true Name='Adapter 1' uid");
}

TEST_F(ZNetworkReportLinuxTest, CountersAreSixtyFourBit) {
    m_table[2] = row(0, 5000000000ull, 0x1'0000'0001ull);
    EXPECT_EQ(one({{"NetEnabled", ZWbemVariant::boolean(true)}}, {{{"InterfaceIndex", ZWbemVariant::int32(2)}}}),
              "BytesIn=5000000000 BytesOut=4294967297 InterfaceName='conn1' IsActive=true Name='Adapter 1' uid");
}

TEST_F(ZNetworkReportLinuxTest, TypeFromTheListUnlessOtherOrUnknown) {
    struct Case {
        bool isListed;
        int32_t type;
        const char* expected;
    };
    const Case cases[] = {
        {true, 6, "Type='Ethernet'"},
        {true, 144, "Type='IEEE 1394 (Firewire) high performance serial bus '"},  // its blank kept
        {true, 1, "Type='Ethernet 802.3'"},
        {true, 53, "Type='Ethernet 802.3'"},  // no text for the type
        {false, 0, "Type='Ethernet 802.3'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        m_adapters.clear();
        if (c.isListed)
            m_adapters["conn1"] = listed(2, c.type, 0);
        EXPECT_EQ(one({{"AdapterType", ZWbemVariant::string("Ethernet 802.3")}}, {}),
                  std::string("InterfaceName='conn1' IsActive=false Name='Adapter 1' ") + c.expected + " uid");
    }
    m_adapters.clear();
    EXPECT_EQ(one({{"AdapterType", ZWbemVariant::null()}}, {}), "InterfaceName='conn1' IsActive=false Name='Adapter 1' uid");
}

TEST_F(ZNetworkReportLinuxTest, WithoutInventoryOrAdapterQueryTheReportIsNull) {
    EXPECT_EQ(run(), std::vector<std::string>{"(null)"});  // the adapter query is refused
    EXPECT_FALSE(ZNetworkReportLinux::reportFrom(nullptr, m_adapters, m_table));
    m_inventory->answers[kAdapterQuery] = {};
    EXPECT_EQ(run(), std::vector<std::string>{});
}

// A machine whose /sys/class/net cannot be read: its inventory has no
// adapters, the list's failure is logged, and the report is an empty array.
TEST(ZNetworkReportLinuxMachineTest, AMachineWithoutAdapterFolderLogsAndReportsNothing) {
    ZTemporaryDirectory root;
    ZLogCapture log;
    ZRef<ZNetworkReportLinux> report = ZNetworkReportLinux::createWithSources(root.path(), root / "resolv.conf");
    ZRef<ZObject> result = report->report();
    auto* adapters = ZConformsTo<ZArray>(result.get());
    ASSERT_TRUE(adapters);
    EXPECT_EQ(adapters->count(), 0u);
    EXPECT_NE(log.text().find("cannot obtain IP_ADAPTER_ADDRESSES_LH info with error 0x2."), std::string::npos)
        << log.text();
}

TEST(ZNetworkReportLinuxMachineTest, AMadeUpMachine) {
    ZTemporaryDirectory root;
    ZNetClassTree tree(root.path());
    ASSERT_TRUE(tree.link("tvfx0", {{"ifindex", "4"}, {"type", "1"}, {"flags", "0x1003"}, {"carrier", "1"},
                                    {"address", "52:54:00:ab:cd:ef"}, {"speed", "1000"},
                                    {"statistics/rx_bytes", "6000000000"}, {"statistics/tx_bytes", "12"}}));
    ASSERT_TRUE(tree.link("tvfx1", {{"ifindex", "5"}, {"type", "1"}, {"flags", "0x1002"}, {"speed", "bogus"},
                                    {"statistics/rx_bytes", "0"}, {"statistics/tx_bytes", "0"}}));
    ZRef<ZObject> result = ZNetworkReportLinux::createWithSources(root.path(), root / "resolv.conf")->report();
    auto* adapters = ZConformsTo<ZArray>(result.get());
    ASSERT_TRUE(adapters);
    ASSERT_EQ(adapters->count(), 2u);
    EXPECT_EQ(shown(ZConformsTo<ZDictionary>(adapters->objectAtIndexUnretained(0))),
              "BytesIn=6000000000 BytesOut=12 ConnectionStatus='Connected' InterfaceName='tvfx0' "
              "IsActive=true MACAddress='52:54:00:AB:CD:EF' Name='tvfx0' Speed=1000000000 Type='Ethernet' uid");
    EXPECT_EQ(shown(ZConformsTo<ZDictionary>(adapters->objectAtIndexUnretained(1))),
              "ConnectionStatus='Disconnected' InterfaceName='tvfx1' IsActive=false Name='tvfx1' Type='Ethernet' uid");
}


// The report inside a network namespace of its own, against what `ip` and
// sysfs tell there (read by Python): namespace A holds a veth with two IPv4
// addresses and one IPv6 address whose peer in namespace B answers pings,
// and a link without carrier (a dummy, or where the kernel has no dummy
// driver a veth whose peer stays down). The test program runs itself
// again inside A (through `ip netns exec`, which also mounts A's sysfs) in
// the role below and prints its report.
constexpr char kChildRole[] = "network-report-in-namespace";
constexpr char kResolverVariable[] = "TELVANE_NETWORK_REPORT_RESOLVER";

using Facts = std::map<std::string, std::map<std::string, std::string>>;

// The "@@name\tkey\tvalue" lines of a text.
Facts factsOf(const std::string& text) {
    Facts facts;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t first = line.find('\t');
        const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (line.compare(0, 2, "@@") != 0 || second == std::string::npos)
            continue;
        facts[line.substr(2, first - 2)][line.substr(first + 1, second - first - 1)] = line.substr(second + 1);
    }
    return facts;
}

std::string plain(ZObject* value) {
    if (auto* array = ZConformsTo<ZArray>(value)) {
        std::string out;
        for (uint64_t i = 0; i < array->count(); ++i)
            out += (i ? "," : "") + plain(array->objectAtIndexUnretained(i));
        return out;
    }
    if (auto* number = ZConformsTo<ZNumber>(value))
        return ZTestText(number->stringValue());
    return ZTestText(ZConformsTo<ZString>(value));
}

class ZNetworkReportNamespaceTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const std::string& name : m_namespaces)
            (void)ZRunPeerCommand("ip netns delete " + name + " 2>/dev/null");  // its links go with it
    }
    // Runs a command of the test's own making; false when it fails.
    bool run(const std::string& command) {
        const ZPeerOutput output = ZRunPeerCommand("timeout 30 " + command + " 2>&1");
        if (!output.ok)
            m_failure += command + ": " + output.text;
        return output.ok;
    }
    bool addNamespace(const std::string& name) {
        if (!run("ip netns add " + name))
            return false;
        m_namespaces.push_back(name);
        return true;
    }

    std::vector<std::string> m_namespaces;
    std::string m_failure;
};

TEST_F(ZNetworkReportNamespaceTest, AgreesWithIPInANamespace) {
    if (ZTestRole() == kChildRole) {
        const char* resolver = std::getenv(kResolverVariable);
        ASSERT_TRUE(resolver);
        ZRef<ZObject> result = ZNetworkReportLinux::createWithSources(std::string(), resolver)->report();
        auto* adapters = ZConformsTo<ZArray>(result.get());
        ASSERT_TRUE(adapters);
        std::string out;
        for (uint64_t i = 0; i < adapters->count(); ++i) {
            auto* entry = ZConformsTo<ZDictionary>(adapters->objectAtIndexUnretained(i));
            const std::string name = plain(entry->objectForKey(
                ZString::constant(kZSystemReportNetworkAdapterInterfaceName).get()).get());
            ZRef<ZArray> keys = entry->allKeys();
            for (uint64_t k = 0; k < keys->count(); ++k) {
                auto* key = ZConformsTo<ZString>(keys->objectAtIndexUnretained(k));
                const std::string text = key->UTF8String();
                if (text != kZReportUIDKey)
                    out += "@@" + name + "\t" + text.substr(kPrefixLength) + "\t" +
                           plain(entry->objectForKey(key).get()) + "\n";
            }
        }
        fputs(out.c_str(), stdout);
        return;
    }
    if (geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    const char* source = std::getenv("TELVANE_SOURCE_DIR");
    ASSERT_TRUE(source);
    const std::string id = std::to_string(getpid());
    const std::string a = "tvnra" + id, b = "tvnrb" + id;
    const std::string veth = "tvnv" + id, peer = "tvnp" + id, quiet = "tvnq" + id, quietPeer = "tvnr" + id;
    if (!addNamespace(a) || !addNamespace(b)) {
        if (std::getenv("CI") && std::string(std::getenv("CI")) == "true")
            FAIL() << m_failure;
        GTEST_SKIP() << "no network namespaces here: " << m_failure;
    }
    ASSERT_TRUE(run("ip link add " + veth + " netns " + a + " type veth peer name " + peer + " netns " + b)) << m_failure;
    for (const std::string& command :
         {"ip -n " + a + " addr add 10.201.1.1/24 dev " + veth, "ip -n " + a + " addr add 10.202.0.1/16 dev " + veth,
          "ip -n " + a + " addr add fd00:201::1/64 dev " + veth + " nodad", "ip -n " + b + " addr add 10.201.1.2/24 dev " + peer,
          "ip -n " + a + " link set lo up", "ip -n " + a + " link set " + veth + " up",
          "ip -n " + b + " link set " + peer + " up"}) {
        ASSERT_TRUE(run(command)) << m_failure;
    }
    // The link without carrier.
    if (run("ip -n " + a + " link add " + quiet + " type dummy")) {
        ASSERT_TRUE(run("ip -n " + a + " link set " + quiet + " carrier off")) << m_failure;
    } else {
        ASSERT_TRUE(run("ip link add " + quiet + " netns " + a + " type veth peer name " + quietPeer + " netns " + b))
            << m_failure;
    }
    ASSERT_TRUE(run("ip -n " + a + " link set " + quiet + " up")) << m_failure;
    ASSERT_TRUE(run("ip netns exec " + a + " ping -c 3 -i 0.2 -W 5 -q 10.201.1.2 >/dev/null")) << m_failure;

    ZTemporaryDirectory folder;
    const std::string resolver = folder / "resolv.conf";
    ASSERT_TRUE(ZWriteFile(resolver, "# test resolver\nnameserver 192.0.2.53\nnameserver 2001:db8::53\n"
                                     "search tv.example other.example\n"));
    const std::string peerCommand = "timeout 30 ip netns exec " + a + " /usr/bin/python3 " + source +
                                    "/tests/PlatformBackends/ArborModules/Reports/network_report_peer.py " + resolver;
    const ZPeerOutput before = ZRunPeerCommand(peerCommand);
    ASSERT_TRUE(before.ok) << before.text;
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    const ZPeerOutput child = ZRunPeerCommand(
        std::string(kZTestRoleVariable) + "=" + kChildRole + " " + kResolverVariable + "=" + resolver +
        " timeout 60 ip netns exec " + a + " " + std::string(self, static_cast<size_t>(length)) +
        " --gtest_filter=ZNetworkReportNamespaceTest.AgreesWithIPInANamespace");
    ASSERT_TRUE(child.ok) << child.text;
    const ZPeerOutput after = ZRunPeerCommand(peerCommand);
    ASSERT_TRUE(after.ok) << after.text;

    const Facts reported = factsOf(child.text), low = factsOf(before.text), high = factsOf(after.text);
    ASSERT_EQ(reported.size(), 3u) << child.text;
    ASSERT_EQ(high.size(), 3u) << after.text;
    for (const auto& [name, expected] : high) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(reported.count(name));
        std::map<std::string, std::string> got = reported.at(name);
        std::map<std::string, std::string> wanted = expected;
        // Counters may grow between the readings (IPv6 neighbour discovery):
        // ours lies between the one before and the one after, and may be
        // absent when the first traffic came after it.
        for (const char* counter : {"BytesIn", "BytesOut"}) {
            if (!got.count(counter) && !low.at(name).count(counter))
                wanted.erase(counter);
            if (!got.count(counter) || !expected.count(counter))
                continue;
            const uint64_t value = std::stoull(got[counter]);
            const uint64_t lowest = low.at(name).count(counter) ? std::stoull(low.at(name).at(counter)) : 0;
            EXPECT_LE(lowest, value) << counter;
            EXPECT_LE(value, std::stoull(expected.at(counter))) << counter;
            got[counter] = expected.at(counter);
        }
        EXPECT_EQ(got, wanted);
    }
    // What the namespace was made to hold, stated outright too.
    EXPECT_EQ(high.at(veth).at("IPAddresses").substr(0, 22), "10.201.1.1,10.202.0.1,");
    EXPECT_EQ(high.at(veth).at("SubnetMasks").substr(0, 23), "255.255.255.0,255.255.0");
    EXPECT_EQ(high.at(veth).at("DNSServers"), "192.0.2.53,2001:db8::53");
    EXPECT_EQ(high.at(veth).at("Domain"), "tv.example");
    EXPECT_EQ(high.at(veth).at("Speed"), "10000000000");
    EXPECT_EQ(high.at(quiet).at("ConnectionStatus"), "Media disconnected");
    EXPECT_GT(std::stoull(reported.at(veth).at("BytesOut")), 3u * 84u);  // three pings went out
}

}  // namespace
