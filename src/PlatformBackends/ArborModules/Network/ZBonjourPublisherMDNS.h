// ZBonjourPublisherMDNS: the registered ZBonjourPublisher. It is always
// available; its services work through the process's shared Bonjour
// server, which it obtains and starts with the first service.
//
// Any thread.
#pragma once

#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/Network/ZBonjourPublisher.h"

class ZBonjourServerMDNS;

class ZBonjourPublisherMDNS : public ZObject, public ZBonjourPublisher {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();
    void* conformsTo(ZClassName name) override;

    bool isAvailable() override { return true; }
    // Null when no Bonjour server is registered in the process.
    ZRef<ZBonjourPublisherService> serviceWithDomain(const ZString* domain, const ZString* type, const ZString* name,
                                                     const ZString* host, int32_t port,
                                                     const ZData* txtRecord) override;

protected:
    ZBonjourPublisherMDNS() = default;
    ~ZBonjourPublisherMDNS() override;

private:
    void ensureServerLocked();

    std::mutex m_lock;  // guards m_server
    ZRef<ZBonjourServerMDNS> m_server;
};
