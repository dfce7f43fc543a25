// TLHyperUDP: the UDP probe of one cloud connection. It binds the one UDP
// socket the connection uses for all its UDP traffic, sends probe datagrams
// (TLHyperUDPProbe) from it to the gateway's UDP targets one after another,
// and compares the public address and port the targets report back. From
// two replies it classifies the NAT (TLHyperNATType) and derives the
// candidate endpoints the peer should try.
//
// Order of work: start resolves every target's host; once all resolutions
// are in, the targets that resolved keep their order and the socket is bound
// (the given ports in order, else, when the ports were not given, any port
// the system picks). Each target gets at most kTriesPerTarget probes,
// kRepeatSeconds apart ("try" 0 to 9), then the next target is probed. A
// reply from a target is evaluated against the reply of the next lower
// target that answered.
//
// Results, at most one per probe and none after stop:
//   finishObservers (probe, int32 TLHyperNATType, ZArray of candidate
//     strings "udp://address:port"; empty for kTLHyperNATAddressChanges);
//   failureObservers (probe, int32 code): kZErrTimeout when nothing was
//     classified within the fail time, kZErrAddressInUse when none of the
//     given ports could be bound, kZErrNotFound when no target resolved,
//     kZErrFail when the socket has no local endpoint.
// Both stop the probe first: the socket stays open and bound, owned by the
// probe until it is released, for the peer-to-peer datagrams, the NAT punch
// and the reliable UDP transport that follow on it.
//
// Bad input: replies that are no property list, no dictionary, of another
// session, from an endpoint that is not a target, or without a usable
// "ip_address" and "port" are dropped with a log line.
//
// Threads: everything runs on the run loop given to start (resolutions,
// timers, reads, observers); the probe takes no lock. Timers and the read
// registration keep the probe alive while they are pending: its owner calls
// stop when it drops it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"
#include "Service/Cloud/TLHyperPeerInfo.h"
#include "Service/Cloud/TLHyperUDPProbe.h"

class ZArray;
class ZData;
class ZIOUDPStream;
class ZMutableArray;
class ZRunLoop;
class ZServerSocket;
class ZSocketAddress;
class ZSocketEndpoint;
class ZString;

class TLHyperUDP : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "TLHyperUDP";
    // The fail time the broker gives.
    static constexpr double kFailSeconds = 15.0;
    static constexpr double kRepeatSeconds = 0.1;
    static constexpr int64_t kTriesPerTarget = 10;
    static constexpr const char* kRepeatTimerName = "TLHyperUDP repeat";
    static constexpr const char* kFailTimerName = "TLHyperUDP fail";

    // session: the gateway session id the targets echo. targets: ZHostEndpoint
    // objects in tunnel-list order (others are skipped). ports: the local
    // ports to try in order; arePortsGiven says they were configured (then
    // none free is a failure; otherwise any port is taken). Null without a
    // session.
    static ZRef<TLHyperUDP> create(const ZString* session, const ZArray* targets, double failSeconds,
                                   std::vector<uint16_t> ports, bool arePortsGiven);
    void* conformsTo(ZClassName name) override;

    ZCallbackList finishObservers;   // (probe, int32 TLHyperNATType, ZArray candidates)
    ZCallbackList failureObservers;  // (probe, int32 code)

    // Before start (tests): the machine's own addresses (ZSocketAddress)
    // that make a reply "no translation"; default: every address of every
    // interface, read at each evaluation.
    void setLocalAddresses(std::function<ZRef<ZArray>()> provider) { m_localAddresses = std::move(provider); }

    // Starts resolving the targets on the run loop. kZErrInvalidArguments
    // without a loop or when started before; kZErrNotFound (also told to
    // the failure observers, from the loop) when there is no target.
    ZResult start(ZRunLoop* runLoop);
    // Ends timers, resolutions and reading; nothing is reported afterwards.
    // The socket stays open. Safe to call more than once.
    void stop();

    // The bound socket and its local endpoint; null before binding.
    ZServerSocket* udpSocket() const { return m_socket.get(); }
    ZSocketEndpoint* localEndpoint() const { return m_localEndpoint.get(); }
    // The outcome once reported: kTLHyperNATUnknown and null candidates
    // before a finish; 0 until a failure, then its code.
    TLHyperNATType natType() const { return m_natType; }
    ZArray* candidates() const { return m_candidates.get(); }
    ZResult failureCode() const { return m_failureCode; }
    bool isStopped() const { return m_isStopped; }

    // The classification of an earlier and a later reply (both kOK):
    // different addresses give kTLHyperNATAddressChanges and no candidates;
    // otherwise the ports decide, and every candidate is the later address.
    struct Classification {
        TLHyperNATType type = kTLHyperNATUnknown;
        std::vector<ZRef<ZSocketEndpoint>> candidates;
    };
    static Classification classifyNAT(const TLHyperUDPProbe::Reply& earlier, const TLHyperUDPProbe::Reply& later);
    // "udp://address:port" for every endpoint, in order.
    static ZRef<ZArray> candidateStrings(const std::vector<ZRef<ZSocketEndpoint>>& endpoints);

    // Callbacks (public for the selectors).
    void didResolve(int64_t resolveId, ZString* host, ZArray* addresses);
    void didReadDatagram(ZIOUDPStream* stream, ZSocketEndpoint* sender, ZData* data, ZResult result);
    void repeatTimerFired(ZRunLoop* loop, int64_t timerId);
    void failTimerFired(ZRunLoop* loop, int64_t timerId);
    void reportNoTargets();

protected:
    TLHyperUDP() = default;
    ~TLHyperUDP() override;

private:
    struct Target {
        ZRef<ZString> host;
        int32_t port = 0;
        int64_t resolveId = -1;
        ZRef<ZSocketEndpoint> resolved;     // null until resolved
        bool hasReply = false;
        TLHyperUDPProbe::Reply reply;       // the latest usable reply
        int64_t tries = 0;
    };

    void bind();
    void sendProbe(size_t index);
    void nextTarget();
    // True when the evaluation finished the probe.
    bool evaluateReplies(size_t index);
    bool isOwnAddress(const ZSocketAddress* address) const;
    void finish(TLHyperNATType type, const std::vector<ZRef<ZSocketEndpoint>>& candidates);
    void fail(ZResult code);
    ZRef<ZArray> localAddresses() const;

    ZRef<ZRunLoop> m_runLoop;
    ZRef<ZString> m_session;
    // Every target in order; once all resolutions are in, only those that
    // resolved, and every index below counts in that list.
    std::vector<Target> m_targets;
    size_t m_pendingResolves = 0;            // resolutions not yet completed
    bool m_isResolving = false;
    size_t m_currentTarget = 0;
    int64_t m_repeatTimer = -1;
    int64_t m_failTimer = -1;
    double m_failSeconds = kFailSeconds;
    std::vector<uint16_t> m_ports;
    bool m_arePortsGiven = false;
    ZRef<ZServerSocket> m_socket;
    ZRef<ZSocketEndpoint> m_localEndpoint;
    ZRef<ZIOUDPStream> m_stream;
    bool m_isStarted = false;
    bool m_isStopped = false;
    TLHyperNATType m_natType = kTLHyperNATUnknown;
    ZRef<ZArray> m_candidates;
    ZResult m_failureCode;
    std::function<ZRef<ZArray>()> m_localAddresses;
};
