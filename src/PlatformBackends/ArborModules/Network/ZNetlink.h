// ZNetlink: reads the kernel's routing tables over NETLINK_ROUTE: the links,
// their addresses and the routes, as plain records. The parser takes any
// bytes: every length is checked, unknown and truncated attributes are
// skipped, and a message that runs past the end ends the parse.
//
// Any thread; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZResult.h"

// One network interface (RTM_NEWLINK).
struct ZNetlinkLink {
    uint32_t index = 0;
    uint16_t type = 0;       // ARPHRD_... hardware type
    uint32_t flags = 0;      // IFF_... flags
    uint32_t mtu = 0;
    uint8_t operState = 0;   // IF_OPER_...
    std::string name;
    std::vector<uint8_t> hardwareAddress;
};

// One unicast address of an interface (RTM_NEWADDR).
struct ZNetlinkAddress {
    uint8_t family = 0;  // AF_INET or AF_INET6
    uint8_t prefixLength = 0;
    uint8_t scope = 0;   // RT_SCOPE_...
    uint32_t flags = 0;  // IFA_F_...
    uint32_t index = 0;  // the interface's index
    std::vector<uint8_t> address;  // 4 or 16 bytes
};

// One route (RTM_NEWROUTE).
struct ZNetlinkRoute {
    uint8_t family = 0;
    uint8_t destinationLength = 0;  // 0: a default route
    uint8_t type = 0;               // RTN_...
    uint32_t table = 0;             // RT_TABLE_...
    uint32_t outputIndex = 0;       // 0 when not given
};

struct ZNetlinkRecords {
    std::vector<ZNetlinkLink> links;
    std::vector<ZNetlinkAddress> addresses;
    std::vector<ZNetlinkRoute> routes;
    bool isDone = false;  // NLMSG_DONE or an error ended the dump
    int error = 0;        // the kernel's errno from NLMSG_ERROR, 0 for none
};

class ZNetlink {
public:
    // Appends the records of one datagram of route messages.
    static void parse(const void* bytes, size_t length, ZNetlinkRecords& into);

    // Dumps one table from the kernel (RTM_GETLINK, RTM_GETADDR or
    // RTM_GETROUTE) for a family (AF_UNSPEC for all) into the records.
    // Only the kernel's answers to this request count. kZErrFail when the
    // socket cannot be used, the kernel refuses or does not finish in 2 s.
    static ZResult dump(uint16_t type, uint8_t family, ZNetlinkRecords& into);
};
