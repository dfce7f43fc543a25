// ZSocketAddressResolverPosix: the host-name lookup of the resolver, through
// getaddrinfo. Registered as the implementation of ZSocketAddressResolver.
#pragma once

#include "ArborFoundation/Sockets/ZSocketAddressResolver.h"

class ZSocketAddressResolverPosix : public ZSocketAddressResolver {
    Z_DECLARE_CLASS();

public:
    // The registry's creator: a new resolver with count 0.
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    // A host in brackets ("[::1]") loses them. Lookup failures are logged.
    ZRef<ZArray> addressesForHost(ZString* host) override;

protected:
    ZSocketAddressResolverPosix() = default;
    ~ZSocketAddressResolverPosix() override = default;
};
