#include "Service/Cloud/TLHyperCandidates.h"

#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Network/ZNetIfaceList.h"

namespace {

constexpr const char kTag[] = "TLHyperConn";

ZRef<ZString> candidate(const char* scheme, const ZSocketAddress* address, int32_t port, const char* suffix) {
    ZRef<ZString> host = address ? address->stringValue() : nullptr;
    if (!host || !host->UTF8String())
        return nullptr;
    return ZString::stringWithFormat("%s://%s:%d%s", scheme, host->UTF8String(), port, suffix);
}

// The endpoint of one candidate text of the scheme, or null.
ZRef<ZSocketEndpoint> endpointOf(const std::string& candidate, const std::string& scheme) {
    const std::string prefix = scheme + "://";
    if (candidate.compare(0, prefix.size(), prefix) != 0)
        return nullptr;
    std::string rest = candidate.substr(prefix.size());
    rest = rest.substr(0, rest.find('?'));
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return nullptr;
    std::string host = rest.substr(0, colon);
    const std::string portText = rest.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // Decimal digits only, at most five of them, 1 to 65535.
    if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
        return nullptr;
    const int32_t port = std::stoi(portText);
    if (port < 1 || port > 65535)
        return nullptr;
    return ZSocketEndpoint::endpointWithAddressString(ZString::stringWithUTF8String(host.c_str()).get(), port);
}

}  // namespace

ZRef<ZString> TLHyperCandidates::tcpCandidate(const ZSocketAddress* address, int32_t port) {
    return candidate("tcp", address, port, "");
}

ZRef<ZString> TLHyperCandidates::udpCandidate(const ZSocketAddress* address, int32_t port) {
    return candidate("udp", address, port, "");
}

ZRef<ZString> TLHyperCandidates::localUDPCandidate(const ZSocketAddress* address, int32_t port) {
    return candidate("udp", address, port, "?type=local");
}

std::vector<ZRef<ZSocketEndpoint>> TLHyperCandidates::endpoints(const ZArray* candidates, const char* scheme) {
    std::vector<ZRef<ZSocketEndpoint>> result;
    for (uint64_t i = 0; candidates && i < candidates->count(); ++i) {
        ZString* text = ZConformsTo<ZString>(candidates->objectAtIndexUnretained(i));
        const char* utf8 = text ? text->UTF8String() : nullptr;
        if (!utf8)
            continue;
        if (ZRef<ZSocketEndpoint> endpoint = endpointOf(utf8, scheme))
            result.push_back(endpoint);
        else if (std::string(utf8).rfind(std::string(scheme) + "://", 0) == 0)
            ZLog(kTag, nullptr, kZLogDebug, "candidate %s skipped: not a numeric address and port", utf8);
    }
    return result;
}

ZRef<ZArray> TLHyperCandidates::interfaceAddresses() {
    ZRef<ZMutableArray> addresses = ZMutableArray::array();
    ZRef<ZNetIfaceList> list = ZNetIfaceList::create();
    ZRef<ZMutableArray> interfaces = list ? list->interfaces(/*includeInactive=*/true) : nullptr;
    ZRef<ZString> addressesKey = ZString::stringWithUTF8String("addresses");
    for (uint64_t i = 0; addresses && interfaces && i < interfaces->count(); ++i) {
        ZDictionary* interface = ZConformsTo<ZDictionary>(interfaces->objectAtIndexUnretained(i));
        ZRef<ZArray> own = interface ? interface->arrayForKey(addressesKey.get()) : nullptr;
        if (own)
            (void)addresses->addObjectsFromArray(own.get());  // a shorter list only loses addresses
    }
    return addresses;
}
