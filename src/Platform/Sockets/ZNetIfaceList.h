// ZNetIfaceList: the computer's network interfaces as the listeners need
// them: the unicast addresses (IPv4 and IPv6) of the interfaces that are up
// and not loopback, from getifaddrs.
//
// Any thread.
#pragma once

#include <vector>

#include "ArborFoundation/Core/ZObject.h"

class ZSocketAddress;

class ZNetIfaceList {
public:
    // Interface by interface in the system's order; empty when there are
    // none or the list cannot be read.
    static std::vector<ZRef<ZSocketAddress>> allAddresses();
};
