// ZWbemNetwork: the network classes of the inventory answerer
// (ZWbemAccessor), from /sys/class/net (ZIPHelperLinux), getifaddrs and the
// resolver configuration, in the shapes Windows gives them:
//
//   Win32_NetworkAdapter  one object per interface, in index order:
//                         DeviceID (the interface index as text), Name and
//                         NetConnectionID (the interface name), AdapterType
//                         (the media's text, e.g. "Ethernet 802.3"; null
//                         when it has none), MACAddress (upper case, colons;
//                         null unless a 6-byte address that is not all
//                         zeros), NetConnectionStatus (0 disconnected when
//                         down, 7 media disconnected when up without
//                         carrier, 2 connected when up with it, 4 hardware
//                         not present), NetEnabled (administratively up),
//                         Availability (3 running when up, 8 off line)
//   configuration         "ASSOCIATORS OF {Win32_NetworkAdapter.DeviceID=
//                         "n"} WHERE AssocClass = Win32_NetworkAdapterSetting":
//                         one object for a known interface: InterfaceIndex,
//                         IPEnabled, IPAddress and IPSubnet (IPv4 then IPv6;
//                         IPv4 masks dotted, IPv6 prefix lengths; null
//                         without addresses), and for an interface that is
//                         up, not loopback and has an address the resolver's
//                         DNSDomain and DNSServerSearchOrder (else null),
//                         DefaultIPGateway (the gateways of its IPv4 default
//                         routes in <root>/proc/net/route; null without)
//
// An association of an unknown interface is refused. Any thread; every query
// reads afresh.
#pragma once

#include <string>
#include <vector>

#include "Platform/WMI/ZWbemVariant.h"

class ZWbemNetwork {
public:
    // The servers and domain the resolver uses.
    struct Resolver {
        std::vector<std::string> servers;  // at most three, in order
        std::string domain;                // "" when none
    };

    static std::vector<ZWbemRecord> adapterRecords(const std::string& root);
    // The gateways of the interface's IPv4 default routes in a
    // /proc/net/route table, dotted, in table order.
    static std::vector<std::string> defaultGatewaysOfRouteTable(const std::string& table,
                                                                const std::string& interfaceName);
    // The answer to a network association query in out: true when the text
    // is one and its interface is known, false otherwise. The resolver's
    // facts come from the file at resolverPath.
    static bool associatorRecords(const std::string& root, const std::string& resolverPath, const std::string& query,
                                  std::vector<ZWbemRecord>& out);

    // The resolver facts of a resolv.conf text: "nameserver" lines whose
    // address is an IPv4 or IPv6 address (the first three), and the domain
    // of the last "domain" or "search" line (a search list's first name).
    // Comments start with '#' or ';'; anything else is passed over.
    static Resolver resolverOfText(const std::string& text);
};
