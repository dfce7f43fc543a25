#include "ArborFoundation/Sockets/ZSocketEndpoint.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZSocketEndpoint);

ZSocketEndpoint::ZSocketEndpoint(ZRef<ZSocketAddress> address, int32_t port)
    : m_address(std::move(address)), m_port(port) {}

ZSocketEndpoint::~ZSocketEndpoint() = default;

ZRef<ZSocketEndpoint> ZSocketEndpoint::endpointWithAddress(ZSocketAddress* address, int32_t port) {
    if (!address)
        return nullptr;
    return ZRef<ZSocketEndpoint>(new ZSocketEndpoint(ZRef<ZSocketAddress>(address), port));
}

ZRef<ZSocketEndpoint> ZSocketEndpoint::endpointWithSockaddr(const void* bytes, size_t length) {
    int32_t port = 0;
    ZRef<ZSocketAddress> address = ZSocketAddress::addressWithBytes(bytes, length, &port);
    if (!address)
        return nullptr;
    return ZRef<ZSocketEndpoint>(new ZSocketEndpoint(std::move(address), port));
}

bool ZSocketEndpoint::isEqual(const ZObject* other) const {
    auto* endpoint = ZConformsTo<ZSocketEndpoint>(const_cast<ZObject*>(other));
    return endpoint && endpoint->m_port == m_port && m_address->isEqual(endpoint->m_address.get());
}

uint64_t ZSocketEndpoint::hash() const { return m_address->hash() ^ static_cast<uint32_t>(m_port); }

ZRef<ZString> ZSocketEndpoint::description() const {
    ZRef<ZString> text = m_address->stringValue();
    ZRef<ZMutableString> out = text ? ZMutableString::stringWithString(text.get()) : ZMutableString::string();
    if (!out)
        return nullptr;
    out->appendFormat(":%d", m_port);
    return out;
}

void* ZSocketEndpoint::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZSocketEndpoint*>(this);
    return ZObject::conformsTo(name);
}

ZResult ZSocketEndpoint::getSockaddr(void* buffer, size_t size, size_t* length) const {
    const uint16_t port = htons(static_cast<uint16_t>(m_port));
    if (m_address->family() == ZSocketAddress::kFamilyIPv4) {
        if (!buffer || size < sizeof(sockaddr_in))
            return kZErrOverflow;
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = port;
        in.sin_addr.s_addr = m_address->ipv4Address();
        std::memcpy(buffer, &in, sizeof(in));
        if (length)
            *length = sizeof(in);
        return kZOK;
    }
    if (m_address->family() == ZSocketAddress::kFamilyIPv6) {
        if (!buffer || size < sizeof(sockaddr_in6))
            return kZErrOverflow;
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = port;
        m_address->ipv6Bytes(in6.sin6_addr.s6_addr);
        std::memcpy(buffer, &in6, sizeof(in6));
        if (length)
            *length = sizeof(in6);
        return kZOK;
    }
    return kZErrFail;
}
