// ZIPHelperLinux: the network adapter facts an IP helper answers, read from
// /sys/class/net and getifaddrs: one link per interface of the process's
// network namespace (its index, hardware type, flags, carrier, operational
// state, hardware address, driver, link speed and the kernel's 64-bit byte
// counters), the adapter list (friendly name = interface name, index,
// description, interface type in IANA ifType numbering, transmit link speed)
// and the interface table (index, speed, bytes in and out). The values of
// sysfs are outside input: one that is unreadable, malformed, out of range or
// not UTF-8 leaves its fact unknown, never a failure of the whole list.
//
// Any thread; every call reads afresh.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class ZIPHelperLinux {
public:
    struct Link {
        std::string name;
        int32_t index = -1;             // ifindex; -1 unknown
        int64_t hardwareType = -1;      // ARPHRD_* of "type"; -1 unknown
        int64_t flags = -1;             // IFF_* of "flags"; -1 unknown
        int carrier = -1;               // 1 carrier, 0 none, -1 unknown (down)
        std::string operationalState;   // "up", "down", "unknown", ... or ""
        std::string hardwareAddress;    // "aa:bb:..." as sysfs gives it, or ""
        std::string driver;             // the bound driver's name, or ""
        bool isWireless = false;
        uint64_t speedBitsPerSecond = 0;  // 0 unknown
        bool hasCounters = false;
        uint64_t bytesIn = 0;
        uint64_t bytesOut = 0;
    };

    // One entry of the adapter list.
    struct Adapter {
        int32_t index = -1;
        std::string description;
        int32_t type = 1;  // IANA ifType; 1 (other) when unknown
        uint64_t transmitSpeed = 0;
    };

    // One row of the interface table.
    struct InterfaceRow {
        uint64_t speed = 0;  // bits per second
        uint64_t inOctets = 0;
        uint64_t outOctets = 0;
    };

    // One address of an interface: its text and its mask (dotted for IPv4,
    // the prefix length in decimal for IPv6).
    struct Address {
        bool isIPv6 = false;
        std::string address;
        std::string mask;
    };

    // The links below <root>/sys/class/net (root "" is this namespace), in
    // interface index order; false with errno's value in error when the
    // folder cannot be listed.
    static bool links(const std::string& root, std::vector<Link>& out, int& error);
    // The adapter list by friendly name; false (error set) as links().
    static bool adaptersByName(const std::string& root, std::map<std::string, Adapter>& out, int& error);
    // The interface table by index; false (error set) as links().
    static bool interfaceTable(const std::string& root, std::map<int32_t, InterfaceRow>& out, int& error);
    // The addresses of every interface of this namespace by interface name,
    // IPv4 before IPv6, each family in the kernel's order; false when
    // getifaddrs fails.
    static bool addressesByName(std::map<std::string, std::vector<Address>>& out);

    // A sysfs number: decimal, or hexadecimal after "0x", trimmed of white
    // space, at most max; false for anything else.
    static bool parseNumber(const std::string& text, uint64_t max, uint64_t& out);
    // A sysfs text value trimmed of white space; false when it is empty or
    // not clean UTF-8.
    static bool parseValue(const std::string& text, std::string& out);
    // The IANA interface type of a link.
    static int32_t interfaceType(const Link& link);
};
