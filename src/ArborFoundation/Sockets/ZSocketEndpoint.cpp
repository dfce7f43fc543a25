#include "ArborFoundation/Sockets/ZSocketEndpoint.h"

#include <sys/socket.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <utility>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"

Z_DEFINE_CLASS_NAME(ZSocketEndpoint);

ZSocketEndpoint::ZSocketEndpoint(ZRef<ZSocketAddress> address, int32_t port)
    : m_address(std::move(address)), m_port(port) {}

ZSocketEndpoint::~ZSocketEndpoint() = default;

// MARK: Factories

ZRef<ZSocketEndpoint> ZSocketEndpoint::endpointWithAddress(ZSocketAddress* address, int32_t port) {
    if (!address)
        return nullptr;
    return ZRef<ZSocketEndpoint>(new ZSocketEndpoint(ZRef<ZSocketAddress>(address), port));
}

ZRef<ZSocketEndpoint> ZSocketEndpoint::endpointWithIPv4(uint32_t value, int32_t port) {
    return endpointWithAddress(ZSocketAddress::addressWithIPv4(value).get(), port);
}

ZRef<ZSocketEndpoint> ZSocketEndpoint::endpointWithIPv6Bytes(const uint8_t bytes[16], int32_t port) {
    return endpointWithAddress(ZSocketAddress::addressWithIPv6Bytes(bytes).get(), port);
}

ZRef<ZSocketEndpoint> ZSocketEndpoint::endpointWithAddressString(const ZString* text, int32_t port) {
    return endpointWithAddress(ZSocketAddress::addressWithString(text).get(), port);
}

ZRef<ZSocketEndpoint> ZSocketEndpoint::endpointWithSockaddr(const void* bytes, size_t length) {
    int32_t port = 0;
    ZRef<ZSocketAddress> address = ZSocketAddress::addressWithBytes(bytes, length, &port);
    if (!address)
        return nullptr;
    return ZRef<ZSocketEndpoint>(new ZSocketEndpoint(std::move(address), port));
}

ZRef<ZSocketEndpoint> ZSocketEndpoint::endpointWithSockaddrData(const ZData* data) {
    if (!data)
        return nullptr;
    return endpointWithSockaddr(data->bytes(), data->length());
}

ZRef<ZSocketEndpoint> ZSocketEndpoint::endpointWithLocalPath(const ZString*) { return nullptr; }

ZRef<ZSocketEndpoint> ZSocketEndpoint::endpointWithURL(const ZURL* url) {
    if (!url)
        return nullptr;
    ZRef<ZString> scheme = url->scheme();
    if (!scheme || !scheme->isEqual(ZString::constant("ip").get()))
        return nullptr;  // "unix" too: local paths are not supported
    // An IPv6 host keeps its URL brackets in ZURL; the literal is inside.
    ZRef<ZString> host = url->host();
    const char* text = host ? host->UTF8String() : nullptr;
    if (text && text[0] == '[') {
        std::string inner(text + 1);
        if (inner.size() < 2 || inner.back() != ']')
            return nullptr;
        inner.pop_back();
        host = ZString::stringWithUTF8String(inner.c_str());
    }
    ZRef<ZSocketAddress> address = ZSocketAddress::addressWithString(host.get());
    ZRef<ZNumber> port = url->port();
    return endpointWithAddress(address.get(), port ? port->intValue() : 0);
}

// MARK: Object

bool ZSocketEndpoint::isEqual(const ZObject* other) const {
    auto* endpoint = ZConformsTo<ZSocketEndpoint>(const_cast<ZObject*>(other));
    return endpoint && endpoint->m_port == m_port && m_address->isEqual(endpoint->m_address.get());
}

uint64_t ZSocketEndpoint::hash() const { return m_address->hash() ^ static_cast<uint32_t>(m_port); }

ZRef<ZString> ZSocketEndpoint::description() const {
    ZRef<ZString> text = m_address->stringValue();
    if (m_address->family() == ZSocketAddress::kFamilyLocal)
        return text;
    ZRef<ZMutableString> out = text ? ZMutableString::stringWithString(text.get()) : ZMutableString::string();
    if (!out)
        return nullptr;
    out->appendFormat(":%d", m_port);
    return out;
}

ZRef<ZObject> ZSocketEndpoint::copy() const {
    ZRef<ZObject> address = m_address->copy();
    return endpointWithAddress(ZConformsTo<ZSocketAddress>(address), m_port);
}

void* ZSocketEndpoint::conformsTo(ZClassName name) { return ZConformsToChain<ZSocketEndpoint, ZObject>(this, name); }

int ZSocketEndpoint::compare(const ZSocketEndpoint* other) const {
    if (!other)
        return 1;
    if (int order = m_address->compare(other->m_address.get()))
        return order;
    return m_port < other->m_port ? -1 : (m_port > other->m_port ? 1 : 0);
}

ZRef<ZURL> ZSocketEndpoint::URLValue() const {
    switch (m_address->family()) {
    case ZSocketAddress::kFamilyIPv4:
    case ZSocketAddress::kFamilyIPv6: {
        ZRef<ZNumber> port = ZNumber::numberWithInt(m_port);
        ZRef<ZString> host = m_address->stringValue();
        // An IPv6 host goes in brackets, so that the URL's text parses back
        // with its port.
        if (host && m_address->family() == ZSocketAddress::kFamilyIPv6)
            host = ZString::stringWithFormat("[%s]", host->UTF8String());
        return ZURL::URLWithComponents(ZString::constant("ip").get(), host.get(), port.get(), nullptr, nullptr,
                                       nullptr, nullptr);
    }
    case ZSocketAddress::kFamilyLocal:
        return ZURL::URLWithComponents(ZString::constant("unix").get(), nullptr, nullptr,
                                       m_address->localPath().get(), nullptr, nullptr, nullptr);
    default:
        return nullptr;
    }
}

// MARK: System socket addresses

ZResult ZSocketEndpoint::setFromSockaddr(const void* bytes, size_t length) {
    // Only whole IPv4 and IPv6 addresses are taken; anything else changes
    // nothing.
    if (!bytes || length < sizeof(sa_family_t))
        return kZErrFail;
    sa_family_t family;
    std::memcpy(&family, bytes, sizeof(family));
    if (!(family == AF_INET && length >= sizeof(sockaddr_in)) && !(family == AF_INET6 && length >= sizeof(sockaddr_in6)))
        return kZErrFail;
    int32_t port = 0;
    // An address nobody else holds changes in place, so that a reader reusing
    // its sender endpoint makes nothing new; a shared one is replaced, since
    // its other holders must not see it change.
    if (m_address->retainCount() == 1) {
        if (m_address->setFromSockaddr(bytes, length, &port).failed())
            return kZErrFail;
    } else {
        ZRef<ZSocketAddress> address = ZSocketAddress::addressWithBytes(bytes, length, &port);
        if (!address)
            return kZErrFail;
        m_address = std::move(address);
    }
    m_port = port;
    return kZOK;
}

ZRef<ZData> ZSocketEndpoint::sockaddrData() const { return m_address->sockaddrData(m_port); }

ZResult ZSocketEndpoint::getSockaddr(void* buffer, size_t size, size_t* length) const {
    return m_address->getSockaddr(buffer, size, m_port, length);
}
