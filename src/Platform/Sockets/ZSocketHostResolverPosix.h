// ZSocketHostResolverPosix: the reverse lookup of ZSocketHostResolver,
// through getnameinfo. Registered as its implementation.
#pragma once

#include "ArborFoundation/Sockets/ZSocketHostResolver.h"

class ZSocketHostResolverPosix : public ZSocketHostResolver {
    Z_DECLARE_CLASS();

public:
    // The registry's creator: a new resolver with count 0 and no address.
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    // The registered name of the address (a numeric answer counts as none),
    // read as UTF-8, or byte for byte when it is not UTF-8; null on failure.
    ZRef<ZString> hostNameForAddress(ZSocketAddress* address) override;

protected:
    ZSocketHostResolverPosix() = default;
    ~ZSocketHostResolverPosix() override = default;
};
