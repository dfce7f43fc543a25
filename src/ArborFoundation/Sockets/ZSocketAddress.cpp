#include "ArborFoundation/Sockets/ZSocketAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZSocketAddress);

namespace {

const uint8_t kIPv6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const uint8_t kIPv6Any[16] = {};

// The first numeric result of getaddrinfo for the text in one family.
ZRef<ZSocketAddress> numericAddress(const char* text, int family) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = family;
    addrinfo* list = nullptr;
    if (getaddrinfo(text, nullptr, &hints, &list) != 0 || !list)
        return nullptr;
    ZRef<ZSocketAddress> address = ZSocketAddress::addressWithBytes(list->ai_addr, list->ai_addrlen, nullptr);
    freeaddrinfo(list);
    return address;
}

}  // namespace

ZSocketAddress::~ZSocketAddress() = default;

// MARK: Factories

ZRef<ZSocketAddress> ZSocketAddress::addressWithString(const ZString* text) {
    const char* utf8 = text ? text->UTF8String() : nullptr;
    if (!utf8 || !*utf8)
        return nullptr;
    if (ZRef<ZSocketAddress> address = numericAddress(utf8, AF_INET))
        return address;
    return numericAddress(utf8, AF_INET6);
}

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
    ZRef<ZSocketAddress> address(new ZSocketAddress());
    if (address->setFromSockaddr(bytes, length, port).failed())
        return nullptr;
    return address;
}

ZRef<ZSocketAddress> ZSocketAddress::addressWithData(const ZData* data, int32_t* port) {
    if (!data)
        return nullptr;
    return addressWithBytes(data->bytes(), data->length(), port);
}

ZRef<ZSocketAddress> ZSocketAddress::addressWithLocalPath(const ZString*) { return nullptr; }

ZRef<ZSocketAddress> ZSocketAddress::anyIPv4Address() { return addressWithIPv4(0); }

ZRef<ZSocketAddress> ZSocketAddress::loopbackIPv4Address() {
    return addressWithString(ZString::constant("127.0.0.1").get());
}

ZRef<ZSocketAddress> ZSocketAddress::anyIPv6Address() { return addressWithIPv6Bytes(kIPv6Any); }

ZRef<ZSocketAddress> ZSocketAddress::loopbackIPv6Address() { return addressWithIPv6Bytes(kIPv6Loopback); }

ZRef<ZSocketAddress> ZSocketAddress::addressForHost(const ZString* host) {
    const char* utf8 = host ? host->UTF8String() : nullptr;
    if (!utf8 || !*utf8)
        return nullptr;
    addrinfo* list = nullptr;
    const int status = getaddrinfo(utf8, nullptr, nullptr, &list);
    if (status != 0) {
        ZLog("ZSocketAddress", nullptr, kZLogDebug, "Failed with %d %s", status, gai_strerror(status));
        return nullptr;
    }
    ZRef<ZSocketAddress> found;
    for (addrinfo* entry = list; entry && !found; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6)
            found = addressWithBytes(entry->ai_addr, entry->ai_addrlen, nullptr);
    }
    freeaddrinfo(list);
    return found;
}

// MARK: Object

bool ZSocketAddress::isEqual(const ZObject* other) const {
    auto* address = ZConformsTo<ZSocketAddress>(const_cast<ZObject*>(other));
    if (!address || address->m_family != m_family)
        return false;
    switch (m_family) {
    case kFamilyIPv4:
        return address->m_ipv4 == m_ipv4;
    case kFamilyIPv6:
        return std::memcmp(address->m_ipv6, m_ipv6, sizeof(m_ipv6)) == 0;
    case kFamilyLocal:
        return ZObjectsEqual(address->m_localPath.get(), m_localPath.get());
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

ZRef<ZObject> ZSocketAddress::copy() const {
    ZRef<ZSocketAddress> address(new ZSocketAddress());
    address->m_family = m_family;
    address->m_ipv4 = m_ipv4;
    std::memcpy(address->m_ipv6, m_ipv6, sizeof(m_ipv6));
    address->m_localPath = m_localPath;
    return address;
}

void* ZSocketAddress::conformsTo(ZClassName name) { return ZConformsToChain<ZSocketAddress, ZObject>(this, name); }

// MARK: System socket addresses

ZResult ZSocketAddress::setFromSockaddr(const void* bytes, size_t length, int32_t* port) {
    // The family field must be there before it is read.
    if (!bytes || length < sizeof(sa_family_t))
        return kZErrFail;
    sa_family_t family;
    std::memcpy(&family, bytes, sizeof(family));
    if (family == AF_INET) {
        // A whole sockaddr_in, or nothing is read from it.
        if (length < sizeof(sockaddr_in))
            return kZErrFail;
        sockaddr_in in;
        std::memcpy(&in, bytes, sizeof(in));
        m_family = kFamilyIPv4;
        m_ipv4 = in.sin_addr.s_addr;
        std::memset(m_ipv6, 0, sizeof(m_ipv6));
        m_localPath = nullptr;
        if (port)
            *port = ntohs(in.sin_port);
        return kZOK;
    }
    if (family == AF_INET6) {
        if (length < sizeof(sockaddr_in6))
            return kZErrFail;
        sockaddr_in6 in6;
        std::memcpy(&in6, bytes, sizeof(in6));
        m_family = kFamilyIPv6;
        m_ipv4 = 0;
        std::memcpy(m_ipv6, in6.sin6_addr.s6_addr, sizeof(m_ipv6));
        m_localPath = nullptr;
        if (port)
            *port = ntohs(in6.sin6_port);
        return kZOK;
    }
    m_family = kFamilyNone;
    m_ipv4 = 0;
    std::memset(m_ipv6, 0, sizeof(m_ipv6));
    m_localPath = nullptr;
    return kZErrFail;
}

ZResult ZSocketAddress::getSockaddr(void* buffer, size_t size, int32_t port, size_t* length) const {
    const uint16_t networkPort = htons(static_cast<uint16_t>(port));
    if (m_family == kFamilyIPv4) {
        if (!buffer || size < sizeof(sockaddr_in))
            return kZErrOverflow;
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = networkPort;
        in.sin_addr.s_addr = m_ipv4;
        std::memcpy(buffer, &in, sizeof(in));
        if (length)
            *length = sizeof(in);
        return kZOK;
    }
    if (m_family == kFamilyIPv6) {
        if (!buffer || size < sizeof(sockaddr_in6))
            return kZErrOverflow;
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = networkPort;
        std::memcpy(in6.sin6_addr.s6_addr, m_ipv6, sizeof(m_ipv6));
        std::memcpy(buffer, &in6, sizeof(in6));
        if (length)
            *length = sizeof(in6);
        return kZOK;
    }
    return kZErrFail;
}

ZRef<ZData> ZSocketAddress::sockaddrData(int32_t port) const {
    sockaddr_storage storage{};
    size_t length = 0;
    if (getSockaddr(&storage, sizeof(storage), port, &length).failed())
        return nullptr;
    return ZData::dataWithBytes(&storage, length);
}

// MARK: Value

uint32_t ZSocketAddress::ipv4HostOrder() const { return ntohl(ipv4Address()); }

void ZSocketAddress::ipv6Bytes(uint8_t out[16]) const {
    if (out)
        std::memcpy(out, m_ipv6, sizeof(m_ipv6));
}

int ZSocketAddress::compare(const ZSocketAddress* other) const {
    if (!other)
        return 1;
    if (m_family != other->m_family)
        return m_family < other->m_family ? -1 : 1;
    switch (m_family) {
    case kFamilyIPv4: {
        const uint32_t a = ntohl(m_ipv4), b = ntohl(other->m_ipv4);
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    case kFamilyIPv6: {
        const int order = std::memcmp(m_ipv6, other->m_ipv6, sizeof(m_ipv6));
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    case kFamilyLocal: {
        if (!m_localPath || !other->m_localPath)
            return m_localPath ? 1 : (other->m_localPath ? -1 : 0);
        const int order = m_localPath->compare(other->m_localPath.get());
        return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    default:
        return 0;
    }
}

bool ZSocketAddress::isLoopback() const {
    if (m_family == kFamilyIPv4)
        return m_ipv4 == htonl(INADDR_LOOPBACK);
    if (m_family == kFamilyIPv6)
        return std::memcmp(m_ipv6, kIPv6Loopback, sizeof(kIPv6Loopback)) == 0;
    return false;
}

bool ZSocketAddress::isPrivate() const {
    if (m_family == kFamilyIPv4) {
        const uint32_t value = ntohl(m_ipv4);
        return (value & 0xFF000000u) == 0x0A000000u     // 10.0.0.0/8
               || (value & 0xFFF00000u) == 0xAC100000u  // 172.16.0.0/12
               || (value & 0xFFFF0000u) == 0xC0A80000u; // 192.168.0.0/16
    }
    if (m_family == kFamilyIPv6)
        return m_ipv6[0] == 0xfd;
    return false;
}

ZRef<ZString> ZSocketAddress::localPath() const { return m_localPath; }

bool ZSocketAddress::isAny() const { return m_family == kFamilyIPv4 && m_ipv4 == 0; }

ZRef<ZString> ZSocketAddress::stringValue() const {
    char text[64];
    if (m_family == kFamilyIPv4) {
        const auto* b = reinterpret_cast<const uint8_t*>(&m_ipv4);
        std::snprintf(text, sizeof(text), "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
        return ZString::stringWithUTF8String(text);
    }
    if (m_family == kFamilyLocal)
        return m_localPath;
    if (m_family != kFamilyIPv6)
        return nullptr;

    if (std::memcmp(m_ipv6, kIPv6Any, sizeof(kIPv6Any)) == 0)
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
        const int start = g;
        while (g < 8 && m_ipv6[2 * g] == 0 && m_ipv6[2 * g + 1] == 0)
            ++g;
        if (g < 8 && g - start > bestLength) {
            bestStart = start;
            bestLength = g - start;
        }
    }
    std::string out;
    for (int g = 0; g < 8; ++g) {
        if (g == bestStart) {
            out += "::";
            g += bestLength - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':')
            out += ':';
        char group[8];
        std::snprintf(group, sizeof(group), "%02x%02x", m_ipv6[2 * g], m_ipv6[2 * g + 1]);
        out += group;
    }
    return ZString::stringWithUTF8String(out.c_str());
}
