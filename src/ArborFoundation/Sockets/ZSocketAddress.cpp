#include "ArborFoundation/Sockets/ZSocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZSocketAddress);

ZRef<ZSocketAddress> ZSocketAddress::addressWithIPv4(uint32_t value) {
    ZRef<ZSocketAddress> address(new ZSocketAddress());
    address->m_family = kFamilyIPv4;
    address->m_ipv4 = value;
    return address;
}

ZRef<ZSocketAddress> ZSocketAddress::addressWithIPv6Bytes(const uint8_t bytes[16]) {
    if (!bytes)
        return nullptr;
    ZRef<ZSocketAddress> address(new ZSocketAddress());
    address->m_family = kFamilyIPv6;
    std::memcpy(address->m_ipv6, bytes, sizeof(address->m_ipv6));
    return address;
}

ZRef<ZSocketAddress> ZSocketAddress::addressWithBytes(const void* bytes, size_t length, int32_t* port) {
    // The family field must be there before it is read.
    if (!bytes || length < sizeof(sa_family_t))
        return nullptr;
    sa_family_t family;
    std::memcpy(&family, bytes, sizeof(family));
    if (family == AF_INET) {
        // A whole sockaddr_in, or nothing is read from it.
        if (length < sizeof(sockaddr_in))
            return nullptr;
        sockaddr_in in;
        std::memcpy(&in, bytes, sizeof(in));
        if (port)
            *port = ntohs(in.sin_port);
        return addressWithIPv4(in.sin_addr.s_addr);
    }
    if (family == AF_INET6) {
        if (length < sizeof(sockaddr_in6))
            return nullptr;
        sockaddr_in6 in6;
        std::memcpy(&in6, bytes, sizeof(in6));
        if (port)
            *port = ntohs(in6.sin6_port);
        return addressWithIPv6Bytes(in6.sin6_addr.s6_addr);
    }
    return nullptr;
}

bool ZSocketAddress::isEqual(const ZObject* other) const {
    auto* address = ZConformsTo<ZSocketAddress>(const_cast<ZObject*>(other));
    if (!address || address->m_family != m_family)
        return false;
    switch (m_family) {
    case kFamilyIPv4:
        return address->m_ipv4 == m_ipv4;
    case kFamilyIPv6:
        return std::memcmp(address->m_ipv6, m_ipv6, sizeof(m_ipv6)) == 0;
    default:
        return false;
    }
}

uint64_t ZSocketAddress::hash() const {
    if (m_family == kFamilyIPv4)
        return m_ipv4;
    if (m_family == kFamilyIPv6) {
        uint64_t value;
        std::memcpy(&value, m_ipv6, sizeof(value));
        return value;
    }
    return 0;
}

ZRef<ZString> ZSocketAddress::description() const {
    ZRef<ZString> text = stringValue();
    std::string line = "<ZSocketAddress: ";
    if (text && text->UTF8String())
        line += text->UTF8String();
    line += ">";
    return ZString::stringWithUTF8String(line.c_str());
}

void* ZSocketAddress::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZSocketAddress*>(this);
    return ZObject::conformsTo(name);
}

void ZSocketAddress::ipv6Bytes(uint8_t out[16]) const {
    if (out)
        std::memcpy(out, m_ipv6, sizeof(m_ipv6));
}

bool ZSocketAddress::isLoopback() const {
    if (m_family == kFamilyIPv4)
        return m_ipv4 == htonl(INADDR_LOOPBACK);
    if (m_family == kFamilyIPv6) {
        static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return std::memcmp(m_ipv6, kLoopback, sizeof(kLoopback)) == 0;
    }
    return false;
}

ZRef<ZString> ZSocketAddress::stringValue() const {
    char text[64];
    if (m_family == kFamilyIPv4) {
        const auto* b = reinterpret_cast<const uint8_t*>(&m_ipv4);
        std::snprintf(text, sizeof(text), "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
        return ZString::stringWithUTF8String(text);
    }
    if (m_family != kFamilyIPv6)
        return nullptr;

    bool allZero = true;
    for (uint8_t byte : m_ipv6)
        allZero = allZero && byte == 0;
    if (allZero)
        return ZString::stringWithUTF8String("::");

    // The longest run of zero groups that a non-zero group follows; of equal
    // runs the first. A run reaching the last group is not a candidate.
    int bestStart = -1;
    int bestLength = 0;
    for (int g = 0; g < 8;) {
        if (m_ipv6[2 * g] != 0 || m_ipv6[2 * g + 1] != 0) {
            ++g;
            continue;
        }
        int start = g;
        while (g < 8 && m_ipv6[2 * g] == 0 && m_ipv6[2 * g + 1] == 0)
            ++g;
        if (g < 8 && g - start > bestLength) {
            bestStart = start;
            bestLength = g - start;
        }
    }
    std::string out;
    auto appendGroup = [&](int g) {
        char group[8];
        std::snprintf(group, sizeof(group), "%02x%02x", m_ipv6[2 * g], m_ipv6[2 * g + 1]);
        out += group;
    };
    for (int g = 0; g < 8; ++g) {
        if (g == bestStart) {
            out += "::";
            g += bestLength - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':')
            out += ':';
        appendGroup(g);
    }
    return ZString::stringWithUTF8String(out.c_str());
}
