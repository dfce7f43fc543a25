// TLPServerUserProxyR2U: the remote-to-user half of the user proxy. It
// serves the proxied channels on the viewer's link: the viewer's data for
// such a channel leaves on the agent link as a data packet of the same
// channel. It also carries what the service's server tells the agent: open
// and close channel records (channel 0, legacy framing) and the control
// packets for network information, ask requests, curtain status and peer
// information.
//
// Every packet leaves in one write of the half, under its lock, so packets
// of several threads never interleave. A failed control or data write tells
// the failure observers (result code) with the lock released; a data write
// cancelled (kZErrCancelled) tells nobody, and record sends answer their
// result to the caller only.
//
// Threads: receiveData runs on the viewer link's reader thread; the senders
// come from the service's server; any thread. m_lock guards the streams.
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"
#include "Engine/TLP/MTLPTransportCallback.h"

class TLPControlPayload;
class TLPServerUserProxyU2R;
class TLPTransportSrc;
class ZDictionary;
class ZInputStream;
class ZOutputStream;

class TLPServerUserProxyR2U : public ZObject, public MTLPTransportCallback {
    Z_DECLARE_CLASS();

public:
    // All arguments retained; u2r is the agent-side handler of the channels
    // this half opens.
    static ZRef<TLPServerUserProxyR2U> create(TLPTransportSrc* viewerSource, TLPTransportSrc* agentSource,
                                              ZInputStream* agentInput, ZOutputStream* agentOutput,
                                              TLPServerUserProxyU2R* u2r);
    void* conformsTo(ZClassName name) override;

    // Makes u2r the agent source's handler of the channel and this half the
    // viewer source's (with the service name as its parameters), then sends
    // record 50 {channel, service name} to the agent: the write's result. A
    // failed write takes both handlers back.
    ZResult requestOpenChannel(int64_t channel, const uint8_t* serviceName, uint64_t length);
    // Drops the agent source's handler of the channel, then sends record 52.
    ZResult requestCloseChannel(int64_t channel);

    // Control packets 4, 5, 10 and 12. A credentials dictionary that is null
    // (or cannot be written) goes as length 0.
    void sendNetInfo(int64_t rtt, int64_t rate, int64_t pending);
    void sendAuthRequest(int32_t method, ZDictionary* credentials);
    void sendCurtainStatus(bool isLocked, bool lockAvailable, uint32_t flags);
    void sendPeerInfo(ZDictionary* info);

    // MTLPTransportCallback: viewer data of a proxied channel.
    void receiveData(int64_t channel, const void* bytes, uint64_t length) override;
    void channelClosed() override;

    ZCallbackList failureObservers;  // (result code)

    // Cancels the agent link's streams and source: the agent sees the link end.
    void close();

protected:
    TLPServerUserProxyR2U() = default;
    ~TLPServerUserProxyR2U() override;

private:
    // One write of the whole packet (header and payload) to the agent.
    ZResult writePacketLocked(uint8_t type, int64_t channel, const void* payload, uint64_t length);
    ZResult sendRecord(uint32_t code, const uint8_t* body, uint64_t length);
    void sendControl(uint8_t type, const TLPControlPayload& payload);

    std::mutex m_lock;  // guards the streams and sources below; held for each whole packet
    ZRef<TLPTransportSrc> m_viewerSource;
    ZRef<TLPTransportSrc> m_agentSource;
    ZRef<ZInputStream> m_agentInput;
    ZRef<ZOutputStream> m_agentOutput;
    ZRef<TLPServerUserProxyU2R> m_u2r;
    std::vector<uint8_t> m_packet;  // the packet being written, reused
};
