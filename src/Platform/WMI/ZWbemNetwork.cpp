#include "Platform/WMI/ZWbemNetwork.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <map>

#include "Platform/Device/ZSystemFactFile.h"
#include "Platform/IPHelper/ZIPHelperLinux.h"

namespace {

constexpr char kAssociationStart[] = "ASSOCIATORS OF {Win32_NetworkAdapter.DeviceID=\"";
constexpr char kAssociationEnd[] = "\"} WHERE AssocClass = Win32_NetworkAdapterSetting";
// The resolver uses no more servers than this.
constexpr size_t kMaximumServers = 3;
// A domain name is at most 253 characters.
constexpr size_t kMaximumDomainLength = 253;
// A resolv.conf larger than this is no configuration.
constexpr size_t kResolverFileLimit = 1u << 20;
// Win32_NetworkAdapter.NetConnectionStatus codes.
constexpr int64_t kStatusDisconnected = 0;
constexpr int64_t kStatusConnected = 2;
constexpr int64_t kStatusNotPresent = 4;
constexpr int64_t kStatusMediaDisconnected = 7;
constexpr uint16_t kARPHRDIrDA = 783;  // not in every libc's header
// Win32_NetworkAdapter.Availability codes.
constexpr int64_t kAvailabilityRunning = 3;
constexpr int64_t kAvailabilityOffLine = 8;
// A route table larger than this is not read.
constexpr size_t kRouteFileLimit = 4u << 20;

// Availability: running when the interface is up, off line when down.
ZWbemVariant availability(const ZIPHelperLinux::Link& link) {
    if (link.flags < 0)
        return ZWbemVariant::null();
    return ZWbemVariant::int32((link.flags & IFF_UP) ? kAvailabilityRunning : kAvailabilityOffLine);
}

ZWbemVariant adapterType(const ZIPHelperLinux::Link& link) {
    switch (link.hardwareType) {
    case ARPHRD_ETHER:
        return ZWbemVariant::string("Ethernet 802.3");
    case ARPHRD_IEEE802:
        return ZWbemVariant::string("Token Ring 802.5");
    case ARPHRD_FDDI:
        return ZWbemVariant::string("Fiber Distributed Data Interface (FDDI)");
    case ARPHRD_ARCNET:
        return ZWbemVariant::string("ARCNET");
    case ARPHRD_ATM:
        return ZWbemVariant::string("ATM");
    case kARPHRDIrDA:
        return ZWbemVariant::string("Infrared Wireless");
    case ARPHRD_IEEE1394:
        return ZWbemVariant::string("1394");
    case ARPHRD_PPP:
        return ZWbemVariant::string("Wide Area Network (WAN)");
    default:
        return ZWbemVariant::null();
    }
}

// "AA:BB:CC:DD:EE:FF" of a 6-byte address that is not all zeros, else null.
ZWbemVariant macAddress(const std::string& text) {
    if (text.size() != 17 || text == "00:00:00:00:00:00")
        return ZWbemVariant::null();
    std::string upper = text;
    for (size_t i = 0; i < upper.size(); ++i) {
        const char c = upper[i];
        if (i % 3 == 2 ? c != ':' : !std::isxdigit(static_cast<unsigned char>(c)))
            return ZWbemVariant::null();
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return ZWbemVariant::string(upper);
}

ZWbemVariant connectionStatus(const ZIPHelperLinux::Link& link) {
    if (link.operationalState == "notpresent")
        return ZWbemVariant::int32(kStatusNotPresent);
    if (link.flags < 0)
        return ZWbemVariant::null();
    if (!(link.flags & IFF_UP))
        return ZWbemVariant::int32(kStatusDisconnected);
    if (link.carrier < 0)
        return ZWbemVariant::null();
    return ZWbemVariant::int32(link.carrier == 1 ? kStatusConnected : kStatusMediaDisconnected);
}

ZWbemVariant textArray(const std::vector<std::string>& texts) {
    if (texts.empty())
        return ZWbemVariant::null();
    std::vector<ZWbemVariant> elements;
    for (const std::string& text : texts)
        elements.push_back(ZWbemVariant::string(text));
    return ZWbemVariant::array(kZVariantText, std::move(elements));
}

bool isAddress(const std::string& text) {
    unsigned char bytes[sizeof(in6_addr)];
    return inet_pton(AF_INET, text.c_str(), bytes) == 1 || inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

// The words of a line up to its comment.
std::vector<std::string> wordsOfLine(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
        if (c == '#' || c == ';')
            break;
        if (c == ' ' || c == '\t' || c == '\r') {
            if (!word.empty())
                words.push_back(std::move(word));
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

}  // namespace

ZWbemNetwork::Resolver ZWbemNetwork::resolverOfText(const std::string& text) {
    Resolver resolver;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::vector<std::string> words = wordsOfLine(text.substr(start, end - start));
        start = end + 1;
        if (words.size() < 2)
            continue;
        if (words[0] == "nameserver") {
            if (resolver.servers.size() < kMaximumServers && isAddress(words[1]))
                resolver.servers.push_back(words[1]);
        } else if (words[0] == "domain" || words[0] == "search") {
            if (words[1].size() <= kMaximumDomainLength && ZSystemFactFile::isCleanUTF8(words[1]))
                resolver.domain = words[1];
        }
    }
    return resolver;
}

std::vector<std::string> ZWbemNetwork::defaultGatewaysOfRouteTable(const std::string& table,
                                                                  const std::string& interfaceName) {
    std::vector<std::string> gateways;
    size_t start = table.find('\n');  // past the heading
    while (start != std::string::npos && start < table.size()) {
        ++start;
        size_t end = table.find('\n', start);
        if (end == std::string::npos)
            end = table.size();
        const std::vector<std::string> fields = wordsOfLine(table.substr(start, end - start));
        start = end;
        // Iface, Destination, Gateway, Flags, ...: a default route has the
        // destination 0 and the gateway flag (RTF_GATEWAY, 0x2).
        if (fields.size() < 4 || fields[0] != interfaceName || fields[1] != "00000000")
            continue;
        char* stop = nullptr;
        const unsigned long gateway = std::strtoul(fields[2].c_str(), &stop, 16);
        if (fields[2].size() != 8 || !stop || *stop != '\0')
            continue;
        const unsigned long flags = std::strtoul(fields[3].c_str(), &stop, 16);
        if (!stop || *stop != '\0' || !(flags & 0x2) || gateway == 0)
            continue;
        // The table holds the address in the machine's byte order.
        in_addr address{};
        address.s_addr = static_cast<in_addr_t>(gateway);
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &address, text, sizeof text) && gateways.size() < 16)
            gateways.emplace_back(text);
    }
    return gateways;
}

std::vector<ZWbemRecord> ZWbemNetwork::adapterRecords(const std::string& root) {
    std::vector<ZWbemRecord> records;
    std::vector<ZIPHelperLinux::Link> links;
    int error = 0;
    if (!ZIPHelperLinux::links(root, links, error))
        return records;
    for (const ZIPHelperLinux::Link& link : links) {
        if (link.index < 0)
            continue;
        records.push_back({{"AdapterType", adapterType(link)},
                           {"Availability", availability(link)},
                           {"DeviceID", ZWbemVariant::string(std::to_string(link.index))},
                           {"MACAddress", macAddress(link.hardwareAddress)},
                           {"Name", ZWbemVariant::string(link.name)},
                           {"NetConnectionID", ZWbemVariant::string(link.name)},
                           {"NetConnectionStatus", connectionStatus(link)},
                           {"NetEnabled", link.flags < 0 ? ZWbemVariant::null()
                                                         : ZWbemVariant::boolean((link.flags & IFF_UP) != 0)}});
    }
    return records;
}

bool ZWbemNetwork::associatorRecords(const std::string& root, const std::string& resolverPath,
                                     const std::string& query, std::vector<ZWbemRecord>& out) {
    const size_t startLength = sizeof kAssociationStart - 1;
    const size_t endLength = sizeof kAssociationEnd - 1;
    // Keywords and names compare without case, as the instrumentation's do.
    if (query.size() < startLength + endLength ||
        strncasecmp(query.c_str(), kAssociationStart, startLength) != 0 ||
        strncasecmp(query.c_str() + query.size() - endLength, kAssociationEnd, endLength) != 0)
        return false;
    const std::string deviceID = query.substr(startLength, query.size() - startLength - endLength);
    uint64_t index = 0;
    if (deviceID.empty() || deviceID.size() > 10 || deviceID.find_first_not_of("0123456789") != std::string::npos ||
        !ZIPHelperLinux::parseNumber(deviceID, 0x7FFFFFFF, index))
        return false;
    std::vector<ZIPHelperLinux::Link> links;
    int error = 0;
    if (!ZIPHelperLinux::links(root, links, error))
        return false;
    const ZIPHelperLinux::Link* link = nullptr;
    for (const ZIPHelperLinux::Link& candidate : links) {
        if (candidate.index == static_cast<int32_t>(index))
            link = &candidate;
    }
    if (!link)
        return false;

    std::map<std::string, std::vector<ZIPHelperLinux::Address>> all;
    (void)ZIPHelperLinux::addressesByName(all);  // failing: an adapter without addresses
    std::vector<std::string> addresses, masks;
    for (const ZIPHelperLinux::Address& address : all[link->name]) {
        addresses.push_back(address.address);
        masks.push_back(address.mask);
    }
    const bool isUp = link->flags >= 0 && (link->flags & IFF_UP);
    const bool isLoopback = link->flags >= 0 && (link->flags & IFF_LOOPBACK);
    Resolver resolver;
    if (isUp && !isLoopback && !addresses.empty()) {
        std::string text;
        if (ZSystemFactFile::readText(resolverPath, kResolverFileLimit, text))
            resolver = resolverOfText(text);
    }
    std::string routes;
    // Unreadable: no default gateway.
    (void)ZSystemFactFile::readText(root + "/proc/net/route", kRouteFileLimit, routes);
    const std::vector<std::string> gateways = defaultGatewaysOfRouteTable(routes, link->name);
    out.push_back({{"DNSDomain", resolver.domain.empty() ? ZWbemVariant::null() : ZWbemVariant::string(resolver.domain)},
                   {"DNSServerSearchOrder", textArray(resolver.servers)},
                   {"DefaultIPGateway", textArray(gateways)},
                   {"IPAddress", textArray(addresses)},
                   {"IPEnabled", ZWbemVariant::boolean(!addresses.empty())},
                   {"IPSubnet", textArray(masks)},
                   {"InterfaceIndex", ZWbemVariant::int32(link->index)}});
    return true;
}
