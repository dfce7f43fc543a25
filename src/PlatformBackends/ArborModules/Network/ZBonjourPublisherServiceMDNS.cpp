#include "PlatformBackends/ArborModules/Network/ZBonjourPublisherServiceMDNS.h"

#include <arpa/inet.h>
#include <avahi-common/domain.h>
#include <dns_sd.h>

#include <mutex>
#include <string>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "PlatformBackends/ArborModules/Network/ZBonjourServerMDNS.h"

Z_DEFINE_CLASS_NAME(ZBonjourPublisherServiceMDNS);

namespace {

constexpr const char kTag[] = "ZBonjourPublisherServiceMDNS";

// The text as UTF-8; empty for none.

void registerCallback(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType errorCode, const char*, const char*,
                      const char*, void* context) {
    static_cast<ZBonjourPublisherServiceMDNS*>(context)->registerReply(errorCode);
}

ZRef<ZString> retained(const ZString* text) { return ZRef<ZString>(const_cast<ZString*>(text)); }

}  // namespace

ZRef<ZBonjourPublisherService> ZBonjourPublisherServiceMDNS::create(ZBonjourServerMDNS& server, const ZString* domain,
                                                                    const ZString* type, const ZString* name,
                                                                    const ZString* host, int32_t port,
                                                                    const ZData* txtRecord) {
    ZRef<ZBonjourPublisherServiceMDNS> service(new ZBonjourPublisherServiceMDNS);
    service->m_server.reset(&server);
    service->m_domain = retained(domain);
    service->m_type = retained(type);
    service->m_name = retained(name);
    service->m_host = retained(host);
    service->m_port = port;
    service->m_txtRecord.reset(const_cast<ZData*>(txtRecord));
    return ZRef<ZBonjourPublisherService>(service.get());
}

ZBonjourPublisherServiceMDNS::~ZBonjourPublisherServiceMDNS() {
    std::lock_guard<std::recursive_mutex> hold(m_server->lock());
    if (m_reference) {
        m_server->removeReference(this);
        // Ends the registration; the responder announces its goodbye.
        DNSServiceRefDeallocate(static_cast<DNSServiceRef>(m_reference));
    }
    m_observers.removeAll();
}

void* ZBonjourPublisherServiceMDNS::conformsTo(ZClassName name) {
    return ZConformsToChain<ZBonjourPublisherServiceMDNS, ZObject, ZBonjourPublisherService>(this, name);
}

ZRef<ZString> ZBonjourPublisherServiceMDNS::serviceType() { return m_type; }

ZResult ZBonjourPublisherServiceMDNS::start() {
    // The port travels in 16 bits and the TXT record's length too: a value
    // that does not fit would be announced wrong, so it is refused.
    if (m_port < 1 || m_port > 65535) {
        ZLog(kTag, this, kZLogDebug, "refused port %d", m_port);
        return kZErrFail;
    }
    const size_t txtLength = m_txtRecord ? m_txtRecord->length() : 0;
    if (txtLength > 65535) {
        ZLog(kTag, this, kZLogDebug, "refused a TXT record of %llu bytes", static_cast<unsigned long long>(txtLength));
        return kZErrFail;
    }
    const std::string domain = ZStringToUTF8(m_domain.get());
    std::string type = ZStringToUTF8(m_type.get());
    // DNS-SD writes the type as a name ending in a dot ("_tarn._tcp."); the
    // responder's library takes it without the final dot.
    if (type.size() > 1 && type.back() == '.')
        type.pop_back();
    const std::string name = ZStringToUTF8(m_name.get());
    const std::string host = ZStringToUTF8(m_host.get());
    // The responder's library turns a malformed domain into the default one
    // and reports a malformed host only later: each is checked here, by the
    // responder's own rules, so that bad input fails at once.
    if (!avahi_is_valid_service_type_generic(type.c_str()) ||
        (!domain.empty() && !avahi_is_valid_domain_name(domain.c_str())) ||
        (m_host && !avahi_is_valid_fqdn(host.c_str()))) {
        ZLog(kTag, this, kZLogDebug, "refused a malformed type, domain or host");
        return kZErrFail;
    }
    std::lock_guard<std::recursive_mutex> hold(m_server->lock());
    if (m_reference)
        return kZErrFail;  // one registration per service
    DNSServiceRef reference = nullptr;
    const DNSServiceErrorType error = DNSServiceRegister(
        // DNS-SD's "empty: the default" is no name and no domain here.
        &reference, 0, 0, name.empty() ? nullptr : name.c_str(), type.c_str(),
        domain.empty() ? nullptr : domain.c_str(), m_host ? host.c_str() : nullptr,
        htons(static_cast<uint16_t>(m_port)), static_cast<uint16_t>(txtLength),
        txtLength ? m_txtRecord->bytes() : nullptr, &registerCallback, this);
    if (error != kDNSServiceErr_NoError) {
        ZLog(kTag, this, kZLogDebug, "register failed with error %d", static_cast<int>(error));
        return kZErrFail;
    }
    m_reference = reference;
    m_server->addReference(this, reference);
    m_server->addInFlight(this);
    return kZOK;
}

void ZBonjourPublisherServiceMDNS::registerReply(int32_t errorCode) {
    std::lock_guard<std::recursive_mutex> hold(m_server->lock());
    ZLog(kTag, this, kZLogDebug, "register reply");
    m_observers.fire(static_cast<MObject*>(this), errorCode == kDNSServiceErr_NoError ? kZOK : kZErrFail);
    // Parked first, so that this object outlives its own callback even when
    // the in-flight list held its last reference.
    m_server->parkForRelease(this);
    m_server->removeInFlight(this);
}
