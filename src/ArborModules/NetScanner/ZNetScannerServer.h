// ZNetScannerServer: one host a scanner probes, with its probes in the order
// they were added. A host given as a numeric IPv4 or IPv6 address has it at
// once; one given by name is resolved by the scanner's thread, and stays
// "resolving" until then.
//
// Threads: any thread; the host's lock guards its arrays and flag.
#pragma once

#include <mutex>

#include "ArborFoundation/Core/ZObject.h"

class ZArray;
class ZMutableArray;
class ZNetScannerService;
class ZSocketAddress;
class ZString;

class ZNetScannerServer : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZNetScannerServer> serverWithHost(const ZString* host);

    void* conformsTo(ZClassName name) override;
    // "ZNetScannerServer <name>[a <addresses>]" and " SVC <probe>;" per probe.
    ZRef<ZString> description() const override;

    void addService(ZNetScannerService* service);
    // The probes, retained.
    ZRef<ZMutableArray> services() const;
    // The first address, or null while there is none.
    ZRef<ZSocketAddress> address() const;
    // The host name, or null for a host given by address.
    ZRef<ZString> hostName() const;
    bool isResolving() const;
    // Ends the resolution: the addresses found (null or empty: none, and the
    // host is then skipped).
    void setResolvedAddresses(ZArray* addresses);

protected:
    ZNetScannerServer() = default;
    ~ZNetScannerServer() override;

private:
    mutable std::recursive_mutex m_lock;  // guards the fields below
    ZRef<ZString> m_hostName;             // a host given by name
    ZRef<ZMutableArray> m_addresses;      // ZSocketAddress; null before resolution
    ZRef<ZMutableArray> m_services;       // ZNetScannerService
    bool m_isResolving = true;
};
