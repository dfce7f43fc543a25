// ZBonjourPublisherServiceMDNS: one service registered through DNS-SD under
// its server's lock. A started service stays in the server's in-flight list
// until the first answer, so it lasts until then even when its owner lets
// go; releasing the last reference ends the registration (the responder
// sends the goodbye).
//
// Any thread; observers run on the server's "MDNS" thread with its lock held.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"
#include "ArborModules/Network/ZBonjourPublisherService.h"

class ZBonjourServerMDNS;
class ZData;
class ZString;

class ZBonjourPublisherServiceMDNS : public ZObject, public ZBonjourPublisherService {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZBonjourPublisherService> create(ZBonjourServerMDNS& server, const ZString* domain,
                                                 const ZString* type, const ZString* name, const ZString* host,
                                                 int32_t port, const ZData* txtRecord);
    void* conformsTo(ZClassName name) override;

    ZCallbackList& registrationObservers() override { return m_observers; }
    // -1 without a call to DNS-SD for a port outside 1 to 65535, a TXT
    // record over 65,535 bytes or a second start; -1 when DNS-SD refuses.
    ZResult start() override;
    ZRef<ZString> serviceType() override;

    // The answer of DNS-SD for this service (its callback).
    void registerReply(int32_t errorCode);

protected:
    ZBonjourPublisherServiceMDNS() = default;
    ~ZBonjourPublisherServiceMDNS() override;

private:
    ZCallbackList m_observers;
    ZRef<ZBonjourServerMDNS> m_server;
    ZRef<ZString> m_domain;
    ZRef<ZString> m_type;
    ZRef<ZString> m_name;
    ZRef<ZString> m_host;  // null: this computer
    int32_t m_port = 0;
    ZRef<ZData> m_txtRecord;       // null: none
    void* m_reference = nullptr;   // the DNSServiceRef once started; guarded by the server's lock
};
