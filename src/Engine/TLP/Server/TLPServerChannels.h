// TLPServerChannels: the part of a TLPServer that serves what the viewer asks
// for once the handshake is through: multichannel mode, client and server
// information, the opening and closing of channels and the modules that serve
// them, module failures, the network-information timer, relays to local
// services and the virtual dispatcher that carries a second channel zero.
//
// A channel goes to a module this server runs, else to the first registered
// module that takes it; else the agentless server refuses it, and the others
// pass it to the agent of the selected session through the user proxy,
// starting a user agent first when the connection needs one. The first start
// of remote control or of a relay is told once to the session-state observers.
//
// By mode: in the service (kService) remote-control channels go to the agent,
// while the agentless server (kServiceAgentless) runs them itself; both send
// the "ni" network values and remove a module that ends (EOF). The agent's
// local server (kAgentLocal) runs them, mirrors each channel's priority to the
// service, asks the service for network values instead, and reports any
// module end as a failure.
//
// Threads and ownership: a member of its server (see TLPServerRole.h). The
// calls below take the server's lock; module failures come from a module's
// reader thread and are handled on the run loop; relay and accept callbacks
// run on the run loop. The session state and the relay port are read without
// the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "ArborFoundation/Core/ZRef.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"
#include "Engine/TLP/Protocol/TLPChannelZeroRecords.h"
#include "Engine/TLP/Server/TLPServerRole.h"

class MObject;
class TLPRelayServer;
class TLPServerModule;
class ZInputStream;
class ZOutputStream;
class ZServerSocket;
class ZSocketDispatcherVirtual;
class ZSocketVirtual;

class TLPServerChannels : public TLPServerRole {
public:
    // Before launch: the listening socket for relays on a second connection
    // (retained; none in the agent).
    void setRelayListener(ZServerSocket* listener);
    // Observers, each performed (server, ...) with the lock released:
    void addClientInfoObserver(ZRef<ZSelector> observer);    // (server)
    void addChannelObserver(ZRef<ZSelector> observer);       // (server)
    void addSessionStateObserver(ZRef<ZSelector> observer);  // (server, flag: 1 remote control, 0 relay)
    // Both halves switch to multichannel packets.
    ZResult startMultichannel();
    // A viewer's channel open and close; the lock is taken.
    void handleOpenChannel(int64_t channel, const std::vector<uint8_t>& serviceName);
    void handleCloseChannelRequest(int64_t channel);
    // Message 51.
    void sendChannelOpenStatus(int64_t channel, int64_t status);
    // Message 41.
    void sendServerInfo();
    // The first start of remote control (1) or of a relay (0) is told once.
    void markRemoteControlStarted(int32_t flag);
    // The repeating "ni" timer that sends message 60 (modes 1 and 2).
    void setNetworkInfoTimer(bool isOn);
    void networkInfoTimerFired();
    // The port of the first running relay, 0 when none runs.
    uint16_t relayPort() const { return m_relayPort; }
    // 0 nothing started, 1 started, 2 ended.
    int32_t sessionState() const { return m_sessionState; }
    // Callbacks, each on the run loop and under the lock.
    void moduleFailed(TLPServerModule* module, ZResult result);
    void relayFailed(TLPRelayServer* relay, ZResult result);
    void relayAccepted(ZServerSocket* listener, ZResult result, ZServerSocket* socket);
    void channelZeroAccepted(ZServerSocket* listener, ZResult result, ZServerSocket* socket);

protected:
    ~TLPServerChannels();

private:
    friend class TLPServer;
    friend class TLPServerHandshake;
    friend class TLPServerUserProxy;
    friend class TLPServerSessions;

    TLPServerChannels(TLPServer& server, int32_t mode);

    ZResult handleStartRelayLocked(const uint8_t* body, uint64_t length);
    ZResult handleVirtualDispatcherLocked();
    ZResult handleClientInfoLocked(const uint8_t* body, uint64_t length);
    ZResult handleOpenChannelRequestLocked(const uint8_t* body, uint64_t length);
    ZResult handleCloseChannelLocked(const uint8_t* body, uint64_t length);
    void sendServerInfoLocked();
    // Whether the viewer said it takes the channel-zero command.
    bool viewerSupportsCommandLocked(int64_t code) const;
    // A relay over the viewer's streams; the reply was sent before.
    void startRelayLocked(ZInputStream* input, ZOutputStream* output);
    void sendRelayReplyLocked(int32_t status);
    // Why a relay to the port may not be made, or kZOK.
    ZResult relayRefusalLocked(uint16_t port);
    // From a module's reader thread: queued for the run loop.
    void moduleDidFail(TLPServerModule* module, ZResult result);
    void deliverModuleFailures();
    void moduleFailedLocked(TLPServerModule* module, ZResult result);
    void markRemoteControlStartedLocked(int32_t flag);
    // The session ended (state 2).
    void markSessionEndedLocked() { m_sessionState = 2; }
    // The session-state observers are told the flag once the lock is released.
    void notifySessionStateLocked(int32_t flag);
    // m_relayPort after a change of m_relays.
    void updateRelayPortLocked();
    void stopChannelsLocked();

    // Set at creation from the server's mode.
    const bool m_passesRemoteControlToAgent;  // mode 1: the agent runs remote control
    const bool m_isBehindService;             // mode 0: the service relays this server's channels

    // Guarded by the server's lock.
    ZRef<ZServerSocket> m_relayListener;
    std::vector<ZRef<TLPServerModule>> m_modules;  // started here, in start order
    int64_t m_pendingChannel = -1;                 // the channel of the last open request
    std::vector<uint8_t> m_pendingService;         // and its service name
    bool m_netInfoRequested = false;               // mode 0: network values were asked for
    std::atomic<int32_t> m_sessionState{0};        // 0 nothing started, 1 started, 2 ended; read without the lock
    int64_t m_networkInfoTimer = -1;
    TLPClientInfoRecord m_clientInformation;
    std::vector<ZRef<TLPRelayServer>> m_relays;
    std::atomic<uint16_t> m_relayPort{0};  // the first relay's port, 0 without one; read without the lock
    int32_t m_relayEncryption = 0;
    bool m_isRelayInPlace = false;
    uint16_t m_relayPortRequested = 0;
    ZRef<ZSocketDispatcherVirtual> m_dispatcher;
    ZRef<ZSocketVirtual> m_channelZeroListener;
    // Module failures waiting for the run loop.
    std::vector<std::pair<ZRef<TLPServerModule>, int32_t>> m_moduleFailures;
    ZCallbackList m_clientInfoObservers;
    ZCallbackList m_channelObservers;
    ZCallbackList m_sessionStateObservers;
};
