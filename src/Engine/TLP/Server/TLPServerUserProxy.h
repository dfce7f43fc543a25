// TLPServerUserProxy: the part of the service's TLPServer that joins the
// viewer's channels to the agent of the selected session. It connects to the
// agent's user server over loopback, builds the two proxy halves
// (TLPServerUserProxyU2R and TLPServerUserProxyR2U), passes the viewer's
// channels to the agent, serves the agent's control requests (network values,
// the local user's answer to an ask, the curtain and the secure attention
// sequence, which go on to TLPServerSessions) and tears the proxy down when
// either link fails. Every proxy started opens a new agent link with the next
// number; a failure of an older link concerns nothing any more.
//
// Threads and ownership: a member of its server (see TLPServerRole.h). The
// proxy halves tell their callbacks on their own threads; each goes on to the
// server's run loop, where it takes the server's lock, as the "ni proxy" timer
// does. The owner's calls take the lock.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZRef.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"
#include "Engine/TLP/Server/TLPServerRole.h"

class MObject;
class TLPServerUserProxyR2U;
class TLPServerUserProxyU2R;
class TLPTransportSrc;
class ZSocketEndpoint;

class TLPServerUserProxy : public TLPServerRole {
public:
    void addAskAnswerObserver(ZRef<ZSelector> observer);  // (server, answer)
    // The agent's user-server address; kZErrInvalidArguments (and nothing
    // stored) unless it is a loopback address. With an ask pending, starts
    // the proxy and forwards the ask to the agent.
    ZResult setProxyEndpoint(ZSocketEndpoint* endpoint);
    bool hasProxy();
    // The number of the current agent link while a proxy runs (each proxy
    // started gets the next), 0 without one.
    int64_t proxyLink();
    // The "ni proxy" period in microseconds, 0 when the timer is off.
    int64_t proxyNetworkInfoInterval();
    // One "ni proxy" tick: the viewer link's rate values to the agent.
    void proxyNetworkInfoTimerFired();
    // For tests: the numbered agent link's reader failed, told as its
    // observer tells it (handled on the run loop).
    void agentLinkFailedForTesting(int64_t link, ZResult result) { proxyUserTransportFailed(link, result); }

protected:
    ~TLPServerUserProxy();

private:
    friend class TLPServer;
    friend class TLPServerHandshake;
    friend class TLPServerChannels;
    friend class TLPServerSessions;

    explicit TLPServerUserProxy(TLPServer& server);

    void startProxyLocked();
    // Passes the pending channel to the agent (the proxy is started first);
    // -10136 to the viewer when the agent cannot be reached.
    void connectProxyLocked();
    void stopProxyLocked();
    void releaseProxyLocked();
    // The curtain status to the agent, while a proxy runs.
    void sendCurtainStatusLocked(bool isLocked, bool isLockAvailable, uint32_t flags);
    void removeObserversForTarget(const MObject* target);
    // Proxy callbacks: each re-posts itself to the run loop ("...OnLoop").
    // A failure names the agent link it came from (bound when the proxy was
    // started); on the loop it carries the link and the result in one value.
    void proxyUserTransportFailed(int64_t link, ZResult result);
    void proxyUserFailed(int64_t link, ZResult result);
    void proxyFailed(int64_t link, ZResult result);
    void proxyNetworkInfoRequest(int64_t interval);
    void askAuthResponseFromUser(int32_t answer);
    void proxyUserTransportFailedOnLoop(int64_t failure);
    void proxyUserFailedOnLoop(int64_t failure);
    void proxyFailedOnLoop(int64_t failure);
    // The agent's link or its half of the proxy failed: the proxy stops, the
    // viewer's connection stays.
    void agentSideFailedOnLoop(int64_t failure, const char* what);
    // The failure's result when it came from the current agent link; false
    // (logged as dropped) when that link was replaced or released since.
    bool takeProxyFailureLocked(int64_t failure, const char* what, ZResult& result);
    void proxyNetworkInfoRequestOnLoop(int64_t interval);
    void askAuthResponseFromUserOnLoop(int32_t answer);

    // Guarded by the server's lock.
    ZRef<ZSocketEndpoint> m_proxyEndpoint;
    ZRef<TLPTransportSrc> m_agentLink;
    ZRef<TLPServerUserProxyU2R> m_u2r;
    ZRef<TLPServerUserProxyR2U> m_r2u;
    // The number of the current agent link: every proxy started gets the
    // next, and a failure of an older one concerns nothing any more.
    int64_t m_proxyLink = 0;
    int64_t m_proxyNetworkInfoTimer = -1;
    int64_t m_proxyNetworkInfoInterval = 0;
    ZCallbackList m_askAnswerObservers;
};
