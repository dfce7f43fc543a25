#include "PlatformBackends/ArborModules/Network/ZBonjourPublisherMDNS.h"

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborModules/Network/ZBonjourPublisherService.h"
#include "PlatformBackends/ArborModules/Network/ZBonjourPublisherServiceMDNS.h"
#include "PlatformBackends/ArborModules/Network/ZBonjourServerMDNS.h"

Z_DEFINE_CLASS_NAME(ZBonjourPublisherMDNS);
Z_REGISTER_IMPLEMENTATION(ZBonjourPublisherMDNS, ZBonjourPublisher, &ZBonjourPublisherMDNS::create, 1);

ZRef<ZObject> ZBonjourPublisherMDNS::create() { return ZRef<ZObject>(new ZBonjourPublisherMDNS); }

ZBonjourPublisherMDNS::~ZBonjourPublisherMDNS() = default;

void* ZBonjourPublisherMDNS::conformsTo(ZClassName name) {
    return ZConformsToChain<ZBonjourPublisherMDNS, ZObject, ZBonjourPublisher>(this, name);
}

void ZBonjourPublisherMDNS::ensureServerLocked() {
    if (m_server)
        return;
    ZLog("ZBonjourPublisherServiceMDNS", this, kZLogDebug, "Starting bonjour publisher server");
    ZRef<ZBonjourServer> server = ZSharedInstance<ZBonjourServer>();
    m_server.reset(server ? ZConformsTo<ZBonjourServerMDNS>(server.get()) : nullptr);
    // A server that cannot start still makes services; their start then
    // fails on their own, so the result tells nothing more here.
    if (m_server)
        (void)m_server->start();
}

ZRef<ZBonjourPublisherService> ZBonjourPublisherMDNS::serviceWithDomain(const ZString* domain, const ZString* type,
                                                                        const ZString* name, const ZString* host,
                                                                        int32_t port, const ZData* txtRecord) {
    ZRef<ZBonjourServerMDNS> server;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        ensureServerLocked();
        server = m_server;
    }
    if (!server)
        return nullptr;
    return ZBonjourPublisherServiceMDNS::create(*server, domain, type, name, host, port, txtRecord);
}
