// TLPServerUserProxyU2R: the user-to-remote half of the user proxy. It
// serves the proxied channels on the agent link (the service's loopback link
// to the agent's user server): the agent's channel data goes to the viewer's
// output stream of that channel, the agent's channel-zero records (channel
// statuses) go to the viewer unchanged, and the agent's control packets
// (network-information request, ask answer, channel priority, secure
// attention sequence, curtain mode and query) become observer calls.
//
// Observers are selectors; they are told with this half's lock released, on
// the agent link's reader thread. The service's server re-posts them to its
// own run loop.
//
// Threads: receiveData and the agent-source listeners run on the agent link's
// reader thread; the rest from any thread. m_lock guards the two links;
// writes to the viewer are made with it released (they wait while the
// viewer's channel is full).
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"
#include "Engine/TLP/MTLPTransportCallback.h"

class TLPTransportDest;
class TLPTransportSrc;
class ZData;
class ZString;

class TLPServerUserProxyU2R : public ZObject, public MTLPTransportCallback {
    Z_DECLARE_CLASS();

public:
    // Registers this half's listeners on the agent source (which keeps them
    // until detach or its cancel); both arguments retained.
    static ZRef<TLPServerUserProxyU2R> create(TLPTransportSrc* agentSource, TLPTransportDest* viewerDestination);
    void* conformsTo(ZClassName name) override;

    // MTLPTransportCallback: agent data of a proxied channel, written to the
    // viewer's stream of that channel.
    void receiveData(int64_t channel, const void* bytes, uint64_t length) override;
    void channelClosed() override {}

    // Observer lists, each told with:
    ZCallbackList netInfoRequestObservers;  // (interval in microseconds)
    ZCallbackList authResultObservers;      // (result)
    ZCallbackList sasObservers;             // ()
    ZCallbackList curtainModeObservers;     // (set, message or null)
    ZCallbackList curtainQueryObservers;    // ()
    ZCallbackList failureObservers;         // (result code): a write to the viewer failed
    void removeObserversForTarget(const MObject* target);

    // Removes this half's listeners from the agent source and forgets the
    // viewer destination: nothing more reaches the viewer through it.
    void detach();

    // Agent-source listeners.
    void recordReceived(uint32_t code, ZData* body);
    void netInfoRequested(int64_t interval);
    void authResultReceived(int32_t result);
    void channelPriorityReceived(int64_t channel, uint8_t priority);
    void sasRequested();
    void curtainModeRequested(bool isSet, ZString* message);
    void curtainQueried();

protected:
    TLPServerUserProxyU2R() = default;
    ~TLPServerUserProxyU2R() override;

private:
    ZRef<TLPTransportDest> viewerDestination();

    std::mutex m_lock;  // guards m_agentSource, m_viewerDestination
    ZRef<TLPTransportSrc> m_agentSource;
    ZRef<TLPTransportDest> m_viewerDestination;
};
