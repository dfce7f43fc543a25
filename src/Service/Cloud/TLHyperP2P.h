// TLHyperP2P: the peer-to-peer datagram exchange of one cloud connection.
// On the UDP socket the connection's probe bound, it sends a
// TLHyperP2PDatagram to every candidate endpoint of the peer every
// kResendSeconds and reads the peer's datagrams from the same socket. A
// datagram of the right peer (its machine uid, and its token when it
// carries one) proves the peer's packets arrive: from then on ours carry
// "is_ack", and a sender not among the candidates is added to them. A
// datagram that carries the peer's "is_ack" proves ours arrive too: its
// sender becomes ackedEndpoint and the ackObservers are called, for every
// such datagram. Without an acknowledgement kRestartSeconds after
// startConnectAttempts the exchange stops and the timeoutObservers are
// called.
//
// Observers: ackObservers (p2p, ZSocketEndpoint); timeoutObservers (p2p).
//
// Bad datagrams (wrong size, wrong framing, not a dictionary, another
// machine or token) are dropped with a logged reason; reading goes on until
// stop.
//
// Threads: everything runs on the run loop given at creation; no lock. The
// socket is shared with the probe and the NAT punch and not owned: stop
// leaves it open.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

class ZAESCryptorECB;
class ZData;
class ZIOUDPStream;
class ZRandomStream;
class ZRunLoop;
class ZServerSocket;
class ZSocketEndpoint;
class ZString;

class TLHyperP2P : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "TLHyperP2P";
    // No acknowledgement this long after startConnectAttempts: timeout.
    static constexpr double kRestartSeconds = 5.0;
    // One sending pass this often.
    static constexpr double kResendSeconds = 0.02;

    // udpSocket and cryptor may be null. Null without a run loop or an own
    // machine uid, or when no random source can be made.
    static ZRef<TLHyperP2P> create(ZRunLoop* runLoop, const ZString* token, ZServerSocket* udpSocket,
                                   const ZString* ownMachineUID, const ZString* peerMachineUID,
                                   ZAESCryptorECB* cryptor, uint32_t blockSize);
    void* conformsTo(ZClassName name) override;

    ZCallbackList ackObservers;      // (p2p, acknowledged endpoint)
    ZCallbackList timeoutObservers;  // (p2p)

    // Starts reading the peer's datagrams (nothing without a socket).
    void startPartyWait();
    // Arms the time limit, adds the candidates (may be null) and starts
    // sending once there is a candidate.
    void startConnectAttempts(const std::vector<ZRef<ZSocketEndpoint>>* candidates);
    // Ends sending, reading and both timers, once.
    void stop();

    ZServerSocket* udpSocket() const { return m_udpSocket.get(); }
    ZSocketEndpoint* ackedEndpoint() const { return m_ackedEndpoint.get(); }
    const std::vector<ZRef<ZSocketEndpoint>>& candidates() const { return m_candidates; }
    // Every endpoint a datagram of the peer (accepted) came from.
    const std::vector<ZRef<ZSocketEndpoint>>& peerEndpoints() const { return m_peerEndpoints; }
    bool hasSeenPeer() const { return m_peerSeen; }
    bool isStopped() const { return m_stopped; }
    bool isSending() const { return m_resendTimer >= 0; }

    // Callbacks (public for the selectors).
    void didReadDatagram(ZIOUDPStream* stream, ZSocketEndpoint* sender, ZData* datagram, ZResult result);
    void restartTimerFired(ZRunLoop* loop, int64_t timerId);
    void resendTimerFired(ZRunLoop* loop, int64_t timerId);

protected:
    TLHyperP2P() = default;
    ~TLHyperP2P() override;

private:
    void armRestartTimer();
    void removeRestartTimer();
    void startResending();
    void sendDatagram();
    bool isCandidate(const ZSocketEndpoint* endpoint) const;

    ZRef<ZRunLoop> m_runLoop;
    ZRef<ZServerSocket> m_udpSocket;
    ZRef<ZIOUDPStream> m_udpStream;
    ZRef<ZString> m_token;
    ZRef<ZString> m_ownMachineUID;
    ZRef<ZString> m_peerMachineUID;
    std::vector<ZRef<ZSocketEndpoint>> m_candidates;
    std::vector<ZRef<ZSocketEndpoint>> m_peerEndpoints;
    ZRef<ZAESCryptorECB> m_cryptor;
    uint32_t m_blockSize = 16;
    ZRef<ZRandomStream> m_random;
    bool m_peerSeen = false;
    bool m_started = false;
    bool m_stopped = false;
    int64_t m_restartTimer = -1;
    int64_t m_resendTimer = -1;
    ZRef<ZSocketEndpoint> m_ackedEndpoint;
};
