#include "PlatformBackends/ArborModules/Network/ZNetIfaceListLinux.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZForkedChild.h"
#include "Support/ZPeerCommand.h"

namespace {

constexpr int kNoNamespace = 77;

ZRef<ZString> S(const char* text) { return ZString::stringWithUTF8String(text); }

// The record's value for the key, as text ("" when absent).
std::string valueText(const ZDictionary* record, const char* key) {
    ZRef<ZObject> value = record->objectForKey(S(key).get());
    if (!value)
        return "";
    if (ZString* s = ZConformsTo<ZString>(value.get()))
        return ZStringToUTF8(s);
    if (ZSocketAddress* a = ZConformsTo<ZSocketAddress>(value.get())) {
        ZRef<ZString> s = a->stringValue();
        return ZStringToUTF8(s.get());
    }
    if (ZNumber* n = ZConformsTo<ZNumber>(value.get()))
        return std::to_string(n->longLongValue());
    if (ZArray* array = ZConformsTo<ZArray>(value.get())) {
        std::string joined;
        for (uint64_t i = 0; i < array->count(); ++i) {
            ZSocketAddress* a = ZConformsTo<ZSocketAddress>(array->objectAtIndexUnretained(i));
            ZRef<ZString> s = a ? a->stringValue() : nullptr;
            joined += (i ? "," : "") + ZStringToUTF8(s.get());
        }
        return joined;
    }
    return "?";
}

// The address text in the form the records use.
std::string canonical(const std::string& literal) {
    ZRef<ZSocketAddress> a = ZSocketAddress::addressWithString(S(literal.c_str()).get());
    ZRef<ZString> s = a ? a->stringValue() : nullptr;
    return ZStringToUTF8(s.get());
}

// iproute2's view, read by Python: one line per link in the kernel's order,
// "name ifindex up addresses" (up: administratively up and running).
std::map<std::string, std::vector<std::string>> iprouteView(std::vector<std::string>& order) {
    const ZPeerOutput out = ZRunPeerCommand(
        "ip -j addr | /usr/bin/python3 -c '\n"
        "import json, sys\n"
        "for link in json.load(sys.stdin):\n"
        "    up = \"UP\" in link[\"flags\"] and link.get(\"operstate\") in (\"UP\", \"UNKNOWN\")\n"
        "    addrs = [a[\"local\"] for a in link.get(\"addr_info\", []) if \"local\" in a]\n"
        "    print(link[\"ifname\"], link[\"ifindex\"], int(up), \",\".join(addrs) or \"-\")\n'");
    std::map<std::string, std::vector<std::string>> view;
    for (const std::string& line : out.lines()) {
        std::istringstream fields(line);
        std::string name, index, up, addresses;
        fields >> name >> index >> up >> addresses;
        std::string joined;
        if (addresses != "-") {
            std::istringstream list(addresses);
            std::string one;
            while (std::getline(list, one, ','))
                joined += (joined.empty() ? "" : ",") + canonical(one);
        }
        order.push_back(name);
        view[name] = {index, up, joined};
    }
    return view;
}

// Builds links in a private network namespace and compares the list with
// iproute2's view and with the rules for "address", "netmask" and activity:
//   lo   loopback
//   e1   IPv6 link-local, IPv4 and global IPv6: "address" is the IPv4 one
//   e2   two IPv4 addresses: the second, and its mask
//   e3   IPv6 only: the first address listed, no mask
//   e4   up without addresses: not active
//   v0   a veth whose peer v1 is down: has an address but no carrier
TEST(ZNetIfaceListLinuxTest, ListsTheNamespacesLinksAsIprouteSeesThem) {
    const int result = ZRunInChild([] {
        if (unshare(CLONE_NEWNET) != 0)
            return kNoNamespace;
        // Each link is a veth whose peer (p1...) is up without addresses, so
        // that it has a carrier and the peers themselves are not active.
        const char* setup =
            "pair() { ip link add $1 type veth peer name $2 && ip link set $2 addrgenmode none && "
            "ip link set $2 up; } && "
            "ip link set lo up && "
            "pair e1 p1 && ip link set e1 up && ip addr add 10.1.0.1/24 dev e1 && "
            "ip addr add 2001:db8:1::1/64 dev e1 nodad && "
            "pair e2 p2 && ip link set e2 addrgenmode none && ip link set e2 up && "
            "ip addr add 10.2.0.1/16 dev e2 && ip addr add 10.2.1.2/24 dev e2 && "
            "pair e3 p3 && ip link set e3 addrgenmode none && ip link set e3 up && "
            "ip addr add 2001:db8:3::1/64 dev e3 nodad && ip addr add 2001:db8:3::2/64 dev e3 nodad && "
            "pair e4 p4 && ip link set e4 addrgenmode none && ip link set e4 up && "
            "ip link add v0 type veth peer name v1 && ip link set v0 up && ip addr add 10.5.0.1/24 dev v0";
        if (!ZRunPeerCommand(setup).ok)
            return kNoNamespace;
        std::string failures;
        auto expect = [&failures](const std::string& what, const std::string& actual, const std::string& wanted) {
            if (actual != wanted)
                failures += what + ": got \"" + actual + "\", expected \"" + wanted + "\"\n";
        };

        ZRef<ZNetIfaceList> list = ZNetIfaceList::create();
        if (!list)
            return 2;
        std::vector<std::string> order;
        const auto view = iprouteView(order);
        ZRef<ZMutableArray> all = list->interfaces(/*includeInactive=*/true);
        if (!all || order.empty())
            return 3;
        expect("count", std::to_string(all->count()), std::to_string(order.size()));
        std::map<std::string, ZDictionary*> byName;
        for (uint64_t i = 0; i < all->count() && i < order.size(); ++i) {
            ZDictionary* record = ZConformsTo<ZDictionary>(all->objectAtIndexUnretained(i));
            const std::string name = valueText(record, "name");
            byName[name] = record;
            expect("name " + std::to_string(i), name, order[i]);
            expect(name + " orderIndex", valueText(record, "orderIndex"), std::to_string(i));
            const auto& facts = view.at(order[i]);
            expect(name + " ifIndex", valueText(record, "ifIndex"), facts[0]);
            expect(name + " up", valueText(record, "up"), facts[1] == "1" ? "1" : "");
            expect(name + " addresses", valueText(record, "addresses"), facts[2]);
        }
        if (byName.size() != order.size())
            return 4;
        struct Case {
            const char* name;
            const char* address;  // null: the first address iproute2 lists
            const char* netmask;
            const char* ifType;
            const char* loopback;
        };
        const Case cases[] = {
            {"lo", "127.0.0.1", "255.0.0.0", "24", "1"},
            {"e1", "10.1.0.1", "255.255.255.0", "6", ""},
            {"e2", "10.2.1.2", "255.255.255.0", "6", ""},
            {"e3", nullptr, "", "6", ""},
            {"e4", "", "", "6", ""},
            {"v0", "10.5.0.1", "255.255.255.0", "6", ""},
        };
        for (const Case& c : cases) {
            ZDictionary* record = byName[c.name];
            if (!record) {
                failures += std::string(c.name) + " missing\n";
                continue;
            }
            const std::string listed = view.at(c.name)[2];
            expect(std::string(c.name) + " address", valueText(record, "address"),
                   c.address ? canonical(c.address) : listed.substr(0, listed.find(',')));
            expect(std::string(c.name) + " netmask", valueText(record, "netmask"), c.netmask);
            expect(std::string(c.name) + " ifType", valueText(record, "ifType"), c.ifType);
            expect(std::string(c.name) + " loopback", valueText(record, "loopback"), c.loopback);
            expect(std::string(c.name) + " friendlyName", valueText(record, "friendlyName"), c.name);
        }

        // Only the links that are up, not loopback and have addresses.
        ZRef<ZMutableArray> active = list->interfaces(/*includeInactive=*/false);
        std::string activeNames;
        for (uint64_t i = 0; active && i < active->count(); ++i)
            activeNames += valueText(ZConformsTo<ZDictionary>(active->objectAtIndexUnretained(i)), "name") + " ";
        expect("active", activeNames, "e1 e2 e3 ");
        expect("by name", std::to_string(list->interfacesByName(false)->count()), "3");
        expect("primary", ZStringToUTF8(list->primaryInterfaceName().get()), "e1");
        std::string addresses;
        ZRef<ZMutableArray> activeAddresses = list->activeAddresses();
        for (uint64_t i = 0; i < activeAddresses->count(); ++i) {
            ZRef<ZString> s = ZConformsTo<ZSocketAddress>(activeAddresses->objectAtIndexUnretained(i))->stringValue();
            addresses += (i ? "," : "") + ZStringToUTF8(s.get());
        }
        expect("active addresses", addresses,
               view.at("e1")[2] + "," + view.at("e2")[2] + "," + view.at("e3")[2]);
        ZRef<ZString> e2 = S("e2");
        expect("friendly name", ZStringToUTF8(list->friendlyNameForInterface(e2.get()).get()), "e2");
        if (!failures.empty()) {
            fprintf(stderr, "%s", failures.c_str());
            return 1;
        }
        return 0;
    });
    if (result == kNoNamespace) {
        const char* ci = getenv("CI");
        if (ci && strcmp(ci, "true") == 0)
            FAIL() << "no private network namespace with veth links could be made";
        GTEST_SKIP() << "no private network namespace with veth links could be made (needs root)";
    }
    EXPECT_EQ(0, result) << "1: a mismatch (printed above), 2: no list registered, 3: no list read, "
                            "4: names repeat";
}

// A name no interface has comes back as the very same object.
TEST(ZNetIfaceListLinuxTest, UnknownNameComesBackAsTheSameObject) {
    ZRef<ZNetIfaceList> list = ZNetIfaceList::create();
    ASSERT_TRUE(list);
    ZRef<ZString> name = S("no-such-interface-here");
    EXPECT_EQ(name.get(), list->friendlyNameForInterface(name.get()).get());
}

}  // namespace
