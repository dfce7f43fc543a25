#include "ArborFoundation/Sockets/ZHostEndpoint.h"

#include <utility>

#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZHostEndpoint);

ZHostEndpoint::ZHostEndpoint(ZRef<ZString> host, int32_t port) : m_host(std::move(host)), m_port(port) {}

ZHostEndpoint::~ZHostEndpoint() = default;

ZRef<ZHostEndpoint> ZHostEndpoint::endpointWithHost(ZString* host, int32_t port) {
    if (!host)
        return nullptr;
    return ZRef<ZHostEndpoint>(new ZHostEndpoint(ZRef<ZString>(host), port));
}

bool ZHostEndpoint::isEqual(const ZObject* other) const {
    auto* endpoint = ZConformsTo<ZHostEndpoint>(const_cast<ZObject*>(other));
    return endpoint && endpoint->m_port == m_port && m_host->isEqual(endpoint->m_host.get());
}

uint64_t ZHostEndpoint::hash() const { return m_host->hash() ^ static_cast<uint32_t>(m_port); }

ZRef<ZString> ZHostEndpoint::description() const {
    ZRef<ZMutableString> out = ZMutableString::stringWithString(m_host.get());
    if (!out)
        return nullptr;
    out->appendFormat(":%d", m_port);
    return out;
}

void* ZHostEndpoint::conformsTo(ZClassName name) { return ZConformsToChain<ZHostEndpoint, ZObject>(this, name); }
