// TLHyperPeerInfo: the other side of a cloud connection as the gateway
// describes it in its "peerinfo" message, and the client information a side
// sends the gateway about itself (from which the gateway makes the other
// side's peer information).
//
// Every value of the gateway's dictionary is optional: one that is missing or
// of another kind than expected leaves its field null (0 for the version).
//
// Threads: fixed once made; may be shared.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class TLHyperMessage;
class ZArray;
class ZDictionary;
class ZMutableDictionary;
class ZSocketAddress;
class ZSocketEndpoint;
class ZString;

// The NAT class a side reports with its candidates ("nat").
enum TLHyperNATType : int32_t {
    kTLHyperNATNone = 0,            // a target saw the socket's own port on an own address
    kTLHyperNATSamePort = 1,        // two targets saw the same external port
    kTLHyperNATPortUp = 2,          // the external port rose by 1 to 3 between targets
    kTLHyperNATPortDown = 3,        // the external port fell by 1 to 3 between targets
    kTLHyperNATPortRandom = 4,      // the external ports differed by more than 3
    kTLHyperNATAddressChanges = 5,  // two targets saw different external addresses
    kTLHyperNATUnknown = 6,         // no UDP result
};

class TLHyperPeerInfo : public ZObject {
    Z_DECLARE_CLASS();

public:
    // This side's protocol version, sent as "1.1".
    static constexpr int32_t kVersionMajor = 1;
    static constexpr int32_t kVersionMinor = 1;

    // The peer information of a "peerinfo" dictionary; never null unless
    // memory is short (an empty dictionary gives all fields null).
    static ZRef<TLHyperPeerInfo> peerInfoWithDictionary(const ZDictionary* dictionary);

    // Applies a "peerinfo" message: a dictionary under "peerinfo" replaces
    // peer (anything else keeps it); string "external_ip" with number
    // "external_port" sets ownExternal to that numeric endpoint (null when
    // the address is not numeric), otherwise ownExternal stays.
    static void readPeerInfo(const TLHyperMessage* message, ZRef<TLHyperPeerInfo>& peer,
                             ZRef<ZSocketEndpoint>& ownExternal);

    // The client information of one side: "machineuid", "targetmachineuid"
    // (client role only: target not null), "token", "internal_addresses"
    // (the text of each address given, in order), "hyperversion" "1.1",
    // "crypt_methods" ["aes128_cbc"], and "udp_protocols" ["zudp"] only when
    // UDP is allowed. Null only when memory is short.
    static ZRef<ZMutableDictionary> clientInfo(const ZString* ownMachineUID, const ZString* targetMachineUID,
                                               const ZString* token, const ZArray* localAddresses,
                                               bool isUDPAllowed);

    ZString* proto() const { return m_proto.get(); }
    ZSocketAddress* externalAddress() const { return m_externalAddress.get(); }
    ZSocketAddress* internalAddress() const { return m_internalAddress.get(); }
    ZString* machineUID() const { return m_machineUID.get(); }
    // Strings only; null when absent.
    ZArray* udpProtocols() const { return m_udpProtocols.get(); }
    int32_t versionMajor() const { return m_versionMajor; }
    int32_t versionMinor() const { return m_versionMinor; }
    ZString* clientInfoText() const { return m_clientInfo.get(); }
    // Null when the peer advertised none (an empty array is advertised).
    ZArray* cryptMethods() const { return m_cryptMethods.get(); }

    // Whether the peer's version is below 1.1 (major first, then minor).
    bool isOlderThanOwnVersion() const;
    // Whether "udp_protocols" holds the string.
    bool supportsUDPProtocol(const char* name) const;

    ZRef<ZString> description() const override;
    void* conformsTo(ZClassName name) override;

protected:
    TLHyperPeerInfo() = default;
    ~TLHyperPeerInfo() override;

private:
    ZRef<ZString> m_proto;
    ZRef<ZSocketAddress> m_externalAddress;
    ZRef<ZSocketAddress> m_internalAddress;
    ZRef<ZString> m_machineUID;
    ZRef<ZArray> m_udpProtocols;
    int32_t m_versionMajor = 0;
    int32_t m_versionMinor = 0;
    ZRef<ZString> m_clientInfo;
    ZRef<ZArray> m_cryptMethods;
};
