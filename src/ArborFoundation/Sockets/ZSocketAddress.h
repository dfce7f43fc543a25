// ZSocketAddress: an IPv4 or IPv6 address (a local socket path is named by
// the family numbers but not supported here: its factories give none).
//
// The value is fixed after creation, except through setFromSockaddr, which
// only the owner of an endpoint uses to reuse it for many received datagrams.
// Otherwise addresses may be shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZData;
class ZString;

class ZSocketAddress : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The library's own family numbers, not the system's constants.
    enum Family : int32_t {
        kFamilyNone = 0,
        kFamilyIPv4 = 1,
        kFamilyIPv6 = 2,
        kFamilyLocal = 3,
    };

    // A numeric literal only ("127.0.0.1", "::1"); host names are never
    // looked up, and brackets are not stripped. Null when neither family
    // parses it.
    static ZRef<ZSocketAddress> addressWithString(const ZString* text);
    // value: the address in network byte order, as in a sockaddr_in; 0 is
    // the IPv4 any-address.
    static ZRef<ZSocketAddress> addressWithIPv4(uint32_t value);
    static ZRef<ZSocketAddress> addressWithIPv6Bytes(const uint8_t bytes[16]);
    // From a system socket address (a whole sockaddr_in or sockaddr_in6; the
    // scope and flow label are not kept). port, when given, receives the
    // port in host order. Null for a null or short buffer and for other
    // families.
    static ZRef<ZSocketAddress> addressWithBytes(const void* bytes, size_t length, int32_t* port);
    // The same over a data object's bytes; null for null data.
    static ZRef<ZSocketAddress> addressWithData(const ZData* data, int32_t* port);
    // Local socket paths are not supported: always null.
    static ZRef<ZSocketAddress> addressWithLocalPath(const ZString* path);
    // 0.0.0.0, 127.0.0.1, :: and ::1.
    static ZRef<ZSocketAddress> anyIPv4Address();
    static ZRef<ZSocketAddress> loopbackIPv4Address();
    static ZRef<ZSocketAddress> anyIPv6Address();
    static ZRef<ZSocketAddress> loopbackIPv6Address();
    // Looks the host up on the calling thread (getaddrinfo without hints):
    // the first IPv4 or IPv6 result. Null for a null or empty host, a failed
    // lookup (logged) or no result of either family.
    static ZRef<ZSocketAddress> addressForHost(const ZString* host);

    // Same family and value; family none is never equal.
    bool isEqual(const ZObject* other) const override;
    // IPv4: the value; IPv6: the first eight bytes; otherwise 0.
    uint64_t hash() const override;
    // "<ZSocketAddress: " text ">".
    ZRef<ZString> description() const override;
    // A new address with the same value.
    ZRef<ZObject> copy() const override;
    void* conformsTo(ZClassName name) override;

    // Takes family and value from a system socket address; port (may be
    // null) receives its port in host order. -1 and no change for null bytes
    // or a buffer too short for its family; -1 and family none for a family
    // other than IPv4 and IPv6. Only the address's owner may call it.
    ZResult setFromSockaddr(const void* bytes, size_t length, int32_t* port);

    Family family() const { return m_family; }
    // The IPv4 value in network order; 0 for other families.
    uint32_t ipv4Address() const { return m_family == kFamilyIPv4 ? m_ipv4 : 0; }
    // The IPv4 value in host order; 0 for other families.
    uint32_t ipv4HostOrder() const;
    void ipv6Bytes(uint8_t out[16]) const;
    // A new data object with the system socket address for this address and
    // port (host order); null for family none and local paths.
    ZRef<ZData> sockaddrData(int32_t port) const;
    // Writes the system socket address for the port and its length (16 for
    // IPv4, 28 for IPv6). kZErrOverflow when size is too small (nothing
    // written); kZErrFail for family none and local paths.
    ZResult getSockaddr(void* buffer, size_t size, int32_t port, size_t* length) const;

    // "a.b.c.d"; IPv6 as eight groups of four lower-case hex digits joined by
    // ":", the longest run of zero groups that a non-zero group follows
    // written as "::" (the first of equal runs; "::0001" for ::1; "::" for
    // the all-zero address); null for family none.
    ZRef<ZString> stringValue() const;
    // The path of a local address, else null.
    ZRef<ZString> localPath() const;
    // -1, 0 or 1: by family number first, then IPv4 by host-order value,
    // IPv6 bytewise, paths as strings; family none compares equal.
    int compare(const ZSocketAddress* other) const;
    // Exactly 127.0.0.1 or ::1.
    bool isLoopback() const;
    // IPv4 10/8, 172.16/12, 192.168/16; IPv6 whose first byte is 0xfd.
    bool isPrivate() const;
    // Only the IPv4 0.0.0.0.
    bool isAny() const;

protected:
    ZSocketAddress() = default;
    ~ZSocketAddress() override;

private:
    Family m_family = kFamilyNone;
    uint32_t m_ipv4 = 0;  // network order
    uint8_t m_ipv6[16] = {};
    ZRef<ZString> m_localPath;
};
