#include "ArborModules/NetScanner/ZNetScannerServer.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/NetScanner/ZNetScannerService.h"

Z_DEFINE_CLASS_NAME(ZNetScannerServer);

ZRef<ZNetScannerServer> ZNetScannerServer::serverWithHost(const ZString* host) {
    ZRef<ZNetScannerServer> server(new ZNetScannerServer);
    server->m_services = ZMutableArray::array();
    ZRef<ZSocketAddress> address = host ? ZSocketAddress::addressWithString(host) : nullptr;
    if (address)
        server->m_addresses = ZMutableArray::arrayWithObject(address.get());
    else if (host)
        server->m_hostName = ZString::stringWithCharacters(host->characters(), host->length());
    return server;
}

ZNetScannerServer::~ZNetScannerServer() = default;

void* ZNetScannerServer::conformsTo(ZClassName name) { return ZConformsToChain<ZNetScannerServer, ZObject>(this, name); }

ZRef<ZString> ZNetScannerServer::description() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ZRef<ZMutableString> text = ZMutableString::stringWithUTF8String("ZNetScannerServer ");
    if (m_hostName)
        text->appendString(m_hostName.get());
    if (m_addresses) {
        text->appendCString("[a ", kZStringEncodingUTF8);
        text->appendString(m_addresses->description().get());
        text->appendCString("]", kZStringEncodingUTF8);
    }
    for (uint64_t i = 0; i < m_services->count(); ++i) {
        text->appendCString(" SVC ", kZStringEncodingUTF8);
        text->appendString(m_services->objectAtIndexUnretained(i)->description().get());
        text->appendCString(";", kZStringEncodingUTF8);
    }
    return text;
}

void ZNetScannerServer::addService(ZNetScannerService* service) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    (void)m_services->addObject(service);  // fails only for a null probe, which adds nothing
}

ZRef<ZMutableArray> ZNetScannerServer::services() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_services;
}

ZRef<ZSocketAddress> ZNetScannerServer::address() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_addresses || m_addresses->count() == 0)
        return nullptr;
    return ZRef<ZSocketAddress>(ZConformsTo<ZSocketAddress>(m_addresses->objectAtIndexUnretained(0)));
}

ZRef<ZString> ZNetScannerServer::hostName() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_hostName;
}

bool ZNetScannerServer::isResolving() const {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // A host given by address has nothing to resolve.
    return m_isResolving && !m_addresses;
}

void ZNetScannerServer::setResolvedAddresses(ZArray* addresses) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_addresses = addresses && addresses->count() > 0 ? ZMutableArray::arrayWithArray(addresses) : nullptr;
    m_isResolving = false;
}
