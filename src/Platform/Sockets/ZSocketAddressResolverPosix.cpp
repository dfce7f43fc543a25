#include "Platform/Sockets/ZSocketAddressResolverPosix.h"

#include <netdb.h>
#include <sys/socket.h>

#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZSocketAddressResolverPosix);
Z_REGISTER_IMPLEMENTATION(ZSocketAddressResolverPosix, ZSocketAddressResolver, &ZSocketAddressResolverPosix::create,
                          1);

ZRef<ZObject> ZSocketAddressResolverPosix::create() {
    return ZRef<ZObject>(new ZSocketAddressResolverPosix());
}

void* ZSocketAddressResolverPosix::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSocketAddressResolverPosix, ZSocketAddressResolver>(this, name);
}

ZRef<ZArray> ZSocketAddressResolverPosix::addressesForHost(ZString* host) {
    if (!host || host->length() == 0)
        return nullptr;
    const char* utf8 = host->UTF8String();
    if (!utf8 || !*utf8)
        return nullptr;
    std::string name(utf8);
    // An IPv6 literal as written in URLs.
    if (name.size() > 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);

    addrinfo hints{};
    hints.ai_flags = 0;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = 0;
    addrinfo* list = nullptr;
    int status = getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (status != 0) {
        ZLog("ZSocketAddressResolverPosix", this, kZLogWarn, "Failed with %d %s", status, gai_strerror(status));
        return nullptr;
    }
    // The system's order is kept: it is the order in which connections try
    // the addresses.
    ZRef<ZMutableArray> addresses = ZMutableArray::array();
    for (addrinfo* entry = list; entry && addresses; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6)
            continue;
        if (ZRef<ZSocketAddress> address = ZSocketAddress::addressWithBytes(entry->ai_addr, entry->ai_addrlen, nullptr))
            (void)addresses->addObject(address.get());  // fails only when memory is short
    }
    freeaddrinfo(list);
    if (!addresses || addresses->count() == 0)
        return nullptr;
    return addresses;
}
