#include "Service/Cloud/TLHyperSettings.h"

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Sockets/ZProxySettings.h"

Z_DEFINE_CLASS_NAME(TLHyperSettings);

TLHyperSettings::~TLHyperSettings() = default;

ZRef<TLHyperSettings> TLHyperSettings::create() { return ZRef<TLHyperSettings>(new TLHyperSettings); }

void* TLHyperSettings::conformsTo(ZClassName name) { return ZConformsToChain<TLHyperSettings, ZObject>(this, name); }

std::vector<uint16_t> TLHyperSettings::defaultPorts() {
    std::vector<uint16_t> ports;
    for (uint16_t port = 9997; port <= 10019; ++port)
        ports.push_back(port);
    return ports;
}

ZRef<ZString> TLHyperSettings::description() const {
    return ZString::stringWithFormat("<TLHyperSettings tcp %d udp %d ws %d, %llu tcp ports, %llu udp ports, crypt %s, "
                                     "key %s>",
                                     isTCPAllowed, isUDPAllowed, areWebSocketEntriesAllowed,
                                     static_cast<unsigned long long>(tcpPorts.size()),
                                     static_cast<unsigned long long>(udpPorts.size()),
                                     cryptMethod && cryptMethod->UTF8String() ? cryptMethod->UTF8String() : "(null)",
                                     sessionKey ? "set" : "none");
}
