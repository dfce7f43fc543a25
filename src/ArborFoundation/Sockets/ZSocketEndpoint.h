// ZSocketEndpoint: an IP address with a port (host order), the name of the
// other end of every connect, bind and datagram. Its URL form is the scheme
// "ip", the address text and the port.
//
// Threads: shared freely once made. setFromSockaddr and setPort change it in
// place and are for its owner only (a datagram reader reusing its sender
// endpoint).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZData;
class ZSocketAddress;
class ZString;
class ZURL;

class ZSocketEndpoint : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Retains the address; null for a null address.
    static ZRef<ZSocketEndpoint> endpointWithAddress(ZSocketAddress* address, int32_t port);
    // value: IPv4 in network order.
    static ZRef<ZSocketEndpoint> endpointWithIPv4(uint32_t value, int32_t port);
    static ZRef<ZSocketEndpoint> endpointWithIPv6Bytes(const uint8_t bytes[16], int32_t port);
    // A numeric literal ("127.0.0.1", "::1"); null for anything else.
    static ZRef<ZSocketEndpoint> endpointWithAddressString(const ZString* text, int32_t port);
    // Address and port from a system socket address (sockaddr_in or
    // sockaddr_in6); null for a short buffer and for other families.
    static ZRef<ZSocketEndpoint> endpointWithSockaddr(const void* bytes, size_t length);
    static ZRef<ZSocketEndpoint> endpointWithSockaddrData(const ZData* data);
    // Local socket paths are not supported: always null.
    static ZRef<ZSocketEndpoint> endpointWithLocalPath(const ZString* path);
    // Scheme "ip": the host as a numeric literal (never looked up; an IPv6
    // literal may be in brackets, as URLs write it) and the port (0 when the
    // URL has none). Null for another scheme ("unix" included) or a host
    // that is not a literal.
    static ZRef<ZSocketEndpoint> endpointWithURL(const ZURL* url);

    // Equal addresses and equal ports.
    bool isEqual(const ZObject* other) const override;
    // The address's hash XOR the port.
    uint64_t hash() const override;
    // The address text, ":" and the port, IPv6 without brackets
    // ("127.0.0.1:5850", "fe80::0001:5850").
    ZRef<ZString> description() const override;
    // A new endpoint over a copy of the address, with the same port.
    ZRef<ZObject> copy() const override;
    void* conformsTo(ZClassName name) override;

    // -1, 0 or 1: the addresses' order, then the ports'.
    int compare(const ZSocketEndpoint* other) const;
    // A new URL with the scheme "ip", the address text as host (an IPv6 one
    // in brackets: "ip://[::0001]:5850") and the port; null for family none.
    ZRef<ZURL> URLValue() const;

    ZSocketAddress* address() const { return m_address.get(); }
    int32_t port() const { return m_port; }

    // Takes address and port from a system socket address; -1 and no change
    // when it is not IPv4 or IPv6 or the buffer is short. An address shared
    // with others is replaced, not changed.
    ZResult setFromSockaddr(const void* bytes, size_t length);
    void setPort(int32_t port) { m_port = port; }

    // A new data object with the system socket address; null for an address
    // without one.
    ZRef<ZData> sockaddrData() const;
    // Writes the system socket address and its length (16 for IPv4, 28 for
    // IPv6). kZErrOverflow when size is too small (nothing written);
    // kZErrFail for an address family without one.
    ZResult getSockaddr(void* buffer, size_t size, size_t* length) const;

protected:
    ZSocketEndpoint(ZRef<ZSocketAddress> address, int32_t port);
    ~ZSocketEndpoint() override;

private:
    ZRef<ZSocketAddress> m_address;  // never null
    int32_t m_port;
};
