// TLHyperSettings: the switches, ports and session key of one cloud
// connection request, filled by the connection server and read by the
// connection broker and its tunnel connector.
//
// The session key arrives with each request and lives only in memory; the
// description never shows it.
//
// Threads: filled before the broker starts, then only read.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"

class ZArray;
class ZData;
class ZProxySettings;
class ZString;

class TLHyperSettings : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<TLHyperSettings> create();
    void* conformsTo(ZClassName name) override;
    ZRef<ZString> description() const override;

    // The ports tried in order when none are configured: 9997 to 10019.
    static std::vector<uint16_t> defaultPorts();

    bool isTCPAllowed = true;
    bool isUDPAllowed = true;
    bool areWebSocketEntriesAllowed = true;
    ZRef<ZProxySettings> proxySettings;  // may be null
    std::vector<uint16_t> udpPorts;
    bool areUDPPortsGiven = false;
    std::vector<uint16_t> tcpPorts;
    bool areTCPPortsGiven = false;
    ZRef<ZArray> additionalCandidates;  // strings; may be null
    bool isLocalNATPunchWanted = false;
    ZRef<ZString> cryptMethod;  // may be null
    ZRef<ZData> sessionKey;     // may be null

protected:
    TLHyperSettings() = default;
    ~TLHyperSettings() override;
};
