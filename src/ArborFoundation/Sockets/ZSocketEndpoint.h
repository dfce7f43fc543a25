// ZSocketEndpoint: an IP address with a port, the name of the other end of a
// datagram. Immutable after creation; may be shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZSocketAddress;
class ZString;

class ZSocketEndpoint : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Retains the address; null for a null address. port: host order.
    static ZRef<ZSocketEndpoint> endpointWithAddress(ZSocketAddress* address, int32_t port);
    // Address and port from a system socket address (sockaddr_in or
    // sockaddr_in6); null for a short buffer and for other families.
    static ZRef<ZSocketEndpoint> endpointWithSockaddr(const void* bytes, size_t length);

    // Equal addresses and equal ports.
    bool isEqual(const ZObject* other) const override;
    // The address's hash XOR the port.
    uint64_t hash() const override;
    // The address text, ":" and the port ("127.0.0.1:5850").
    ZRef<ZString> description() const override;
    void* conformsTo(ZClassName name) override;

    ZSocketAddress* address() const { return m_address.get(); }
    int32_t port() const { return m_port; }

    // Writes the system socket address for the endpoint and its length (16
    // for IPv4, 28 for IPv6). kZErrOverflow when size is too small (nothing
    // written); kZErrFail for an address family without one.
    ZResult getSockaddr(void* buffer, size_t size, size_t* length) const;

protected:
    ZSocketEndpoint(ZRef<ZSocketAddress> address, int32_t port);
    ~ZSocketEndpoint() override;

private:
    const ZRef<ZSocketAddress> m_address;
    const int32_t m_port;
};
