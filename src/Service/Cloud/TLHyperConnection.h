// TLHyperConnection: the broker of one cloud connection. It opens the
// gateway's tunnel entries through a TLHyperProto, introduces this side with
// its client information, learns the other side from the gateway's
// "peerinfo", exchanges candidate lists with it and settles on one stream:
// a direct TCP stream, a ZUDP connection over the UDP socket that the probe
// bound and the hole puncher opened, or the tunnel itself. That stream goes
// to the
// establishedObservers as an input and output stream pair; a failure goes to
// the failureObservers.
//
// Server role (no target machine): the computer being reached; it follows
// the viewer's requests. Client role (a target machine): the viewer's side;
// it decides the path: ZUDP to the endpoint that acknowledged its
// datagrams ("p2p"), else direct TCP to the server's "tcp" candidates, else
// the tunnel ("starttunnel").
//
// A direct stream starts with the keyed hello (TLHyperDirectHello) both
// ways, and only then carries the session. When the peer advertises no
// crypt methods there is no key to check a direct stream with: no TCP
// candidate is sent, no direct stream is taken, and the session goes over
// the tunnel, except a ZUDP connection over the punched socket: the server
// accepts it only from an endpoint that sent datagrams with the peer's
// machine identifier and the token, and it opens with one byte each way. A
// peer that advertises crypt methods to a side without a session key fails
// the attempt.
//
// UDP: with at least two "udp" targets the probe (TLHyperUDP) classifies
// the NAT and gives the UDP candidates; the hole puncher (TLHyperP2P)
// exchanges datagrams with the peer's candidates on the probe's socket; the
// client role may punch its own NAT first (TLHyperNATPunch), which sets the
// socket's time-to-live back when it ends.
//
// Observers: establishedObservers (connection, input, output);
// failureObservers (connection, code): the tunnel connector's failure, a
// direct stream's failure (server role), kZErrTimeout when nothing was
// established within the failure time (the broker is then stopped),
// kTLHyperErrOldPeer for a peer older than 1.1 (client role), kZErrFail for
// crypt methods without a session key.
//
// Threads: everything runs on the run loop given to start; the broker takes
// no lock. Timers, accept and connect registrations keep the broker alive
// while they are pending: its owner calls stop when it drops it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

class TLHyperMessage;
class TLHyperNATPunch;
class TLHyperP2P;
class TLHyperPeerInfo;
class TLHyperUDP;
class TLHyperProto;
class TLHyperSettings;
class ZAESCryptorECB;
class ZArray;
class ZData;
class ZDictionary;
class ZIOPlistStream;
class ZIOStream;
class ZMutableArray;
class ZRunLoop;
class ZServerSocket;
class ZSocketAddress;
class ZSocketEndpoint;
class ZSocketZUDP;
class ZString;

// The peer speaks a version older than 1.1.
inline constexpr int32_t kTLHyperErrOldPeer = -10052;

class TLHyperConnection : public ZObject {
    Z_DECLARE_CLASS();

public:
    enum Mode : int32_t { kModeUnknown = 0, kModeTCP = 1, kModeZUDP = 2, kModeTunnel = 3, kModeWSLocal = 4 };

    static constexpr const char* kLogTag = "TLHyperConn";
    // Nothing established this long after start: kZErrTimeout, stopped.
    static constexpr double kFailSeconds = 120.0;
    // Client role: how long the direct attempts have before the tunnel.
    static constexpr double kDirectStreamSeconds = 15.0;
    // The UDP probe's fail time.
    static constexpr double kUDPFailSeconds = 15.0;
    // The direct listeners' backlog.
    static constexpr int32_t kListenBacklog = 10;

    // params: the request's parameters, kept and handed back unchanged.
    // targetMachineUID null makes the server role. Null without a token or
    // settings.
    static ZRef<TLHyperConnection> create(const ZString* token, const ZArray* tunnels, ZObject* gatewaySessionID,
                                          const ZString* ownMachineUID, const ZString* targetMachineUID,
                                          TLHyperSettings* settings, const ZDictionary* params);
    void* conformsTo(ZClassName name) override;

    ZCallbackList establishedObservers;  // (connection, input, output)
    ZCallbackList failureObservers;      // (connection, code)

    // Before start (tests): the failure time and the local addresses used
    // for the client information and the TCP listeners (default: every
    // address of every interface, loopback included).
    void setFailSeconds(double seconds) { m_failSeconds = seconds; }
    void setDirectStreamSeconds(double seconds) { m_directStreamSeconds = seconds; }
    void setUDPFailSeconds(double seconds) { m_udpFailSeconds = seconds; }
    void setLocalAddresses(std::function<ZRef<ZArray>()> provider) { m_localAddresses = std::move(provider); }

    // Opens the tunnels; 0 arms the failure timer, a failure (no entry
    // could start) leaves the broker idle and tells no observer.
    ZResult start(ZRunLoop* runLoop);
    // Ends all activity, once; later failures and stops are ignored.
    void stop();

    Mode mode() const { return m_mode; }
    static const char* modeName(int32_t mode);
    const char* modeName() const { return modeName(m_mode); }
    // TCP mode, server role: the listener the stream came through; ZUDP
    // mode: the ZUDP socket (server role: the listener; client role: the
    // connected socket).
    ZServerSocket* directStream() const { return m_acceptingListener.get(); }
    ZDictionary* connectionParams() const { return m_params.get(); }
    // {"mode": "unknown"/"tcp"/"zudp"/"tunnel"/"wslocal", "tunnel_info": ...}.
    ZRef<ZDictionary> info() const;
    ZString* peerMachineUid() const;
    TLHyperPeerInfo* peerInfo() const { return m_peerInfo.get(); }
    // Client role: the far end of the direct stream.
    ZSocketEndpoint* remoteEndpoint() const { return m_remoteEndpoint.get(); }
    bool isRemotePrivate() const;
    // Client role: a fresh socket for another direct stream to the same
    // peer: ZUDP mode, a ZUDP socket bound to the punched socket's endpoint
    // (null while that endpoint is taken); TCP mode, a TCP socket of the
    // remote address's family with keep-alive on; otherwise null.
    ZRef<ZServerSocket> newDirectSocket() const;
    bool isClientRole() const { return m_isClientRole; }
    bool isStopped() const { return m_isStopped; }
    // The endpoints of the TCP listeners open now (server role).
    std::vector<ZRef<ZSocketEndpoint>> listenerEndpoints() const;

    // Callbacks (public for the selectors).
    void protoFailed(TLHyperProto* proto, ZResult result);
    void didReadMessage(TLHyperProto* proto, TLHyperMessage* message, ZIOPlistStream* stream);
    void didWriteMessage(TLHyperProto* proto, TLHyperMessage* message, ZIOPlistStream* stream);
    void failTimerFired(ZRunLoop* loop, int64_t timerId);
    void directStreamTimerFired(ZRunLoop* loop, int64_t timerId);
    void tcpAccepted(ZServerSocket* listener, ZResult result, ZServerSocket* socket);
    void serverDirectRead(ZIOStream* stream, ZData* data, ZResult result);
    void serverDirectWritten(ZIOStream* stream, ZResult result);
    void tcpConnected(ZServerSocket* socket, ZResult result);
    void clientDirectRead(ZIOStream* stream, ZData* data, ZResult result);
    void clientDirectWritten(ZIOStream* stream, ZResult result);
    void udpDidFinish(TLHyperUDP* probe, int32_t nat, ZArray* candidates);
    void udpDidFail(TLHyperUDP* probe, int32_t code);
    void p2pAcked(TLHyperP2P* p2p, ZSocketEndpoint* endpoint);
    void p2pFailed(TLHyperP2P* p2p);
    void zudpAccepted(ZServerSocket* listener, ZResult result, ZServerSocket* socket);
    void zudpConnected(ZServerSocket* socket, ZResult result);

protected:
    TLHyperConnection() = default;
    ~TLHyperConnection() override;

private:
    struct DirectStream {
        ZRef<ZIOStream> stream;
        ZRef<ZServerSocket> socket;
        ZRef<ZServerSocket> listener;  // server role: the listener it came through
    };

    ZRef<ZArray> localAddresses() const;
    void serverDidReadMessage(TLHyperMessage* message, ZIOPlistStream* stream);
    void clientDidReadMessage(TLHyperMessage* message, ZIOPlistStream* stream);
    void selectMainStream(ZIOPlistStream* stream);
    // False (the attempt failed) when the peer advertises crypt methods and
    // no cryptor can be made from the session key.
    bool setUpCryptor();
    void sendCandidates(ZArray* list, int32_t nat);
    ZResult startUDP();
    void startP2PIfReady();
    void createP2P();
    void stopUDP();
    void serverP2PRequest(ZDictionary* fields);
    void clientP2PReply(ZDictionary* fields);
    void startNATPunch();
    ZRef<ZArray> listenTCP(ZArray* list);
    void startServerDirectStream(ZServerSocket* socket, ZServerSocket* listener);
    void connectTCP();
    void startClientDirectStream(ZServerSocket* socket);
    void fallBackToTunnel();
    void startTunnel();
    void establish(ZIOStream* direct, ZServerSocket* socket, Mode mode);
    void establishTunnel();
    void stopTCP();
    void closeDirectStreams();
    void fail(ZResult result);
    void cancelFailTimer();
    void cancelDirectStreamTimer();
    DirectStream* findDirect(std::vector<DirectStream>& list, ZIOStream* stream);
    void dropDirect(std::vector<DirectStream>& list, ZIOStream* stream);
    ZRef<ZData> ownHello();

    ZRef<ZRunLoop> m_runLoop;
    ZRef<TLHyperSettings> m_settings;
    ZRef<ZArray> m_tunnels;
    ZRef<ZString> m_ownMachineUID;
    ZRef<ZString> m_targetMachineUID;
    ZRef<ZDictionary> m_params;
    ZRef<TLHyperProto> m_proto;
    ZRef<TLHyperPeerInfo> m_peerInfo;
    ZRef<ZSocketEndpoint> m_ownExternal;
    bool m_isClientRole = false;
    int64_t m_failTimer = -1;
    ZRef<ZString> m_token;
    ZRef<ZObject> m_gatewaySessionID;
    ZRef<ZArray> m_clientCandidates;
    int32_t m_clientNAT = 6;
    ZRef<ZArray> m_serverCandidates;
    int32_t m_serverNAT = 6;
    std::vector<ZRef<ZServerSocket>> m_tcpListeners;
    ZRef<ZServerSocket> m_acceptingListener;
    std::vector<ZRef<ZServerSocket>> m_tcpClientSockets;
    Mode m_mode = kModeUnknown;
    ZRef<ZSocketEndpoint> m_remoteEndpoint;
    std::vector<DirectStream> m_serverDirectStreams;
    std::vector<DirectStream> m_clientDirectStreams;
    ZRef<ZDictionary> m_tunnelInfo;
    std::vector<ZRef<ZSocketEndpoint>> m_serverTCPEndpoints;
    int64_t m_directStreamTimer = -1;
    int32_t m_ownNAT = 6;
    ZRef<ZAESCryptorECB> m_cryptor;  // null while the peer advertises no crypt methods
    bool m_isStopped = false;
    double m_failSeconds = kFailSeconds;
    double m_directStreamSeconds = kDirectStreamSeconds;
    std::function<ZRef<ZArray>()> m_localAddresses;
    double m_udpFailSeconds = kUDPFailSeconds;
    ZRef<TLHyperUDP> m_udp;  // owns the connection's UDP socket
    ZRef<TLHyperP2P> m_p2p;
    ZRef<TLHyperNATPunch> m_natPunch;
    ZRef<ZSocketZUDP> m_zudpSocket;  // server role: the listener; client role: the connecting socket
    // Server role: the endpoints the peer's datagrams came from, when the
    // "p2p" request arrived; an unkeyed ZUDP peer must be one of them.
    std::vector<ZRef<ZSocketEndpoint>> m_zudpPeers;
    bool m_hasClientCandidates = false;
    bool m_hasServerCandidates = false;
    bool m_isP2PRequested = false;  // client role
    std::vector<ZRef<ZSocketEndpoint>> m_ownUDPEndpoints;
    ZRef<ZSocketEndpoint> m_punchedEndpoint;  // client role: the punched socket's own endpoint
};
