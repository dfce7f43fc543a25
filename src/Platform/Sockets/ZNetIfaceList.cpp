#include "Platform/Sockets/ZNetIfaceList.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "ArborFoundation/Sockets/ZSocketAddress.h"

std::vector<ZRef<ZSocketAddress>> ZNetIfaceList::allAddresses() {
    std::vector<ZRef<ZSocketAddress>> addresses;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        const int family = entry->ifa_addr->sa_family;
        size_t length = 0;
        if (family == AF_INET)
            length = sizeof(struct sockaddr_in);
        else if (family == AF_INET6)
            length = sizeof(struct sockaddr_in6);
        else
            continue;
        int32_t port = 0;
        if (ZRef<ZSocketAddress> address = ZSocketAddress::addressWithBytes(entry->ifa_addr, length, &port))
            addresses.push_back(address);
    }
    freeifaddrs(list);
    return addresses;
}
