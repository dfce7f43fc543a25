// TLHyperCandidates: the candidate strings the two sides of a cloud
// connection exchange: "udp://address:port" (a public UDP endpoint),
// "udp://address:port?type=local" (the UDP socket on a local address) and
// "tcp://address:port" (a TCP listener), addresses as numeric text (IPv6
// without brackets); further strings come from the settings as configured.
//
// Threads: no state.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"

class ZArray;
class ZSocketAddress;
class ZSocketEndpoint;
class ZString;

class TLHyperCandidates {
public:
    TLHyperCandidates() = delete;

    static ZRef<ZString> tcpCandidate(const ZSocketAddress* address, int32_t port);
    static ZRef<ZString> udpCandidate(const ZSocketAddress* address, int32_t port);
    static ZRef<ZString> localUDPCandidate(const ZSocketAddress* address, int32_t port);

    // The endpoints of the candidates of the scheme ("udp" or "tcp"), in
    // order. A candidate is taken when it reads scheme "://" host ":" port,
    // with an optional "?" query (ignored), a numeric host (brackets
    // allowed) and a port of 1 to 65535; anything else (other schemes, host
    // names, non-strings) is skipped, so a peer's list never makes this
    // side look a name up.
    static std::vector<ZRef<ZSocketEndpoint>> endpoints(const ZArray* candidates, const char* scheme);

    // Every address (ZSocketAddress) of every interface, loopback and
    // interfaces that are down included, in the interface list's order;
    // empty when the list cannot be read.
    static ZRef<ZArray> interfaceAddresses();
};
