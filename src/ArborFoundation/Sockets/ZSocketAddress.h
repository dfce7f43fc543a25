// ZSocketAddress: an IPv4 or IPv6 address, as the host-name resolver hands
// them out. Immutable after creation; may be shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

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

    // value: the address in network byte order, as in a sockaddr_in.
    static ZRef<ZSocketAddress> addressWithIPv4(uint32_t value);
    static ZRef<ZSocketAddress> addressWithIPv6Bytes(const uint8_t bytes[16]);
    // From a system socket address (sockaddr_in or sockaddr_in6; the scope and
    // flow label are not kept). port, when given, receives the port in host
    // order. Null for a null or short buffer and for other families.
    static ZRef<ZSocketAddress> addressWithBytes(const void* bytes, size_t length, int32_t* port);

    // Same family and value.
    bool isEqual(const ZObject* other) const override;
    // IPv4: the value; IPv6: the first eight bytes.
    uint64_t hash() const override;
    // "<ZSocketAddress: " text ">".
    ZRef<ZString> description() const override;
    void* conformsTo(ZClassName name) override;

    Family family() const { return m_family; }
    // The IPv4 value in network order; 0 for other families.
    uint32_t ipv4Address() const { return m_family == kFamilyIPv4 ? m_ipv4 : 0; }
    void ipv6Bytes(uint8_t out[16]) const;
    // 127.0.0.1 or ::1 exactly.
    bool isLoopback() const;
    // "a.b.c.d"; IPv6 as eight four-digit hex groups, the longest run of zero
    // groups that a non-zero group follows written as "::" ("::0001").
    ZRef<ZString> stringValue() const;

protected:
    ZSocketAddress() = default;
    ~ZSocketAddress() override = default;

private:
    Family m_family = kFamilyNone;
    uint32_t m_ipv4 = 0;        // network order
    uint8_t m_ipv6[16] = {};
};
