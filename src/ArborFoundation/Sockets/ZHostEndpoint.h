// ZHostEndpoint: a host name with a port, not yet resolved; what the
// connector is asked to reach. Immutable; may be shared between threads.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZString;

class ZHostEndpoint : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Retains the host; null for a null host.
    static ZRef<ZHostEndpoint> endpointWithHost(ZString* host, int32_t port);

    // Equal hosts (exact, case-sensitive) and equal ports.
    bool isEqual(const ZObject* other) const override;
    // The host's hash XOR the port.
    uint64_t hash() const override;
    // The host, ":" and the port ("example.com:443").
    ZRef<ZString> description() const override;
    void* conformsTo(ZClassName name) override;

    ZString* host() const { return m_host.get(); }
    int32_t port() const { return m_port; }

protected:
    ZHostEndpoint(ZRef<ZString> host, int32_t port);
    ~ZHostEndpoint() override;

private:
    const ZRef<ZString> m_host;  // never null
    const int32_t m_port;
};
