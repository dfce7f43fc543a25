// TLHyperProto: the tunnel connector of one cloud connection. It opens every
// usable entry of the gateway's "tunnels" array at once (plain TCP, or a
// websocket over TCP or TLS, each through the proxy its scheme is given),
// sends the opening "clientinfo" request on every stream that connects and
// hands every message that comes back to its owner, the connection broker.
// The broker picks the stream that carries the connection (selectMainStream);
// the others are then closed and the broker's messages travel on that one.
//
// Every tunnel stream carries hyper messages framed as a 32-bit
// little-endian length and a binary property list (ZIOPlistStream).
//
// Reports, through the observer lists:
//   failureObservers (connector, code): kZErrTimeout when no entry connected
//     within kFailSeconds; kTLHyperErrNoTunnels when every attempt and every
//     stream failed; kZErrFail for a message that is no well-formed hyper
//     message, on any stream; after the choice, a read or write error of the
//     main stream. The connector does not stop itself: the broker cancels it.
//   readObservers (connector, TLHyperMessage, ZIOPlistStream): every
//     well-formed message, with the stream it came on.
//   writeObservers (connector, TLHyperMessage, ZIOPlistStream): after the
//     choice, each message written without error.
// After cancel nothing is reported any more.
//
// Threads: everything (construction, calls, completions, timer, observer
// calls) runs on the run loop's thread; the connector takes no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

class TLHyperMessage;
class ZArray;
class ZDictionary;
class ZInputStream;
class ZIOPlistStream;
class ZMutableArray;
class ZMutableDictionary;
class ZOutputStream;
class ZProxySettings;
class ZRunLoop;
class ZSocketConnector;
class ZString;
class ZWebSocketClient;

// Every tunnel attempt and every tunnel stream failed.
inline constexpr int32_t kTLHyperErrNoTunnels = -10055;

class TLHyperProto : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "TLHyperProto";
    // How long the entries have to connect, in seconds of the run loop's
    // timers.
    static constexpr double kFailSeconds = 30.0;
    // The name of the fail timer on the run loop.
    static constexpr const char* kFailTimerName = "TLHyperProto fail timer";

    // tunnels: the "tunnels" array of the gateway's request (retained; each
    // element a dictionary whose "entries" array lists entry URLs).
    // clientInfo: the side's client information, copied now. proxySettings:
    // asked once per entry for the proxy of its scheme; may be null. Null
    // without a run loop.
    static ZRef<TLHyperProto> create(ZRunLoop* runLoop, const ZArray* tunnels, const ZDictionary* clientInfo,
                                     ZProxySettings* proxySettings);

    // "TLHyperProto", then the ZObject answers.
    void* conformsTo(ZClassName name) override;

    ZCallbackList failureObservers;  // (connector, code)
    ZCallbackList readObservers;     // (connector, message, stream)
    ZCallbackList writeObservers;    // (connector, message, stream)

    // Opens every usable entry at once: "tcp" always, "ws" and "wss" only
    // when websocketEntriesAllowed; other schemes and malformed entries are
    // skipped. kZOK when at least one attempt started (the fail timer then
    // runs), kZErrFail when none did. Called once.
    ZResult connectTunnel(bool websocketEntriesAllowed);
    // Arms the read of one more message on the stream, or on the main stream
    // when null; each arming delivers one message or one error.
    void readMessage(ZIOPlistStream* stream);
    // Writes the message's dictionary on the stream, or on the main stream
    // when null; it becomes the pending message reported to writeObservers.
    void sendMessage(TLHyperMessage* message, ZIOPlistStream* stream);
    // Makes the stream the main stream: the pending attempts are dropped and
    // every other stream closed. Answers that stream's info ("url", and
    // "proxy_url" for a TCP entry reached through a proxy); null when a main
    // stream was chosen before (nothing changes then) or the stream is not
    // one of the connector's.
    ZRef<ZDictionary> selectMainStream(ZIOPlistStream* stream);
    // The gateway's UDP targets: a ZHostEndpoint for every "udp" entry with
    // a host and a port, in the order of the tunnels. Never null.
    ZRef<ZArray> udpEndpoints();
    // Ends everything: attempts dropped, every stream closed, the timer
    // removed. Final; nothing is reported afterwards.
    void cancel();

    // The chosen stream, or null.
    ZRef<ZIOPlistStream> mainStream() const { return m_mainStream; }
    // The streams open now, in the order their entries connected.
    ZRef<ZArray> streams() const;
    bool isCancelled() const { return m_isCancelled; }
    // TCP and websocket attempts still under way.
    size_t pendingAttemptCount() const { return m_pendingConnectors.size() + m_pendingWebSockets.size(); }

protected:
    TLHyperProto(ZRunLoop* runLoop, const ZArray* tunnels, ZMutableDictionary* clientInfo,
                 ZProxySettings* proxySettings);
    ~TLHyperProto() override;

private:
    // Starts one entry; true when an attempt is under way.
    bool startEntry(const ZString* text, bool websocketEntriesAllowed);
    void didConnect(ZSocketConnector* connector, ZResult result);
    void didConnectWS(ZWebSocketClient* client, ZResult result);
    void sendClientInfo(ZDictionary* info, ZInputStream* input, ZOutputStream* output);
    void didReadMessage(ZIOPlistStream* stream, ZObject* object, ZResult result);
    void didWriteMessage(ZIOPlistStream* stream, ZResult result);
    // Forgets and closes a stream (and its info) that failed before the choice.
    void dropStream(ZIOPlistStream* stream);
    // Closes every stream but the one given (may be null) and forgets them.
    void closeStreamsExcept(ZIOPlistStream* kept);
    void checkShouldFail();
    void failTimerFired();
    void cancelFailTimer();
    void fail(ZResult code);
    void dropPendingAttempts();

    // A TCP attempt under way, with what its stream info needs.
    struct PendingConnector {
        ZRef<ZSocketConnector> connector;
        ZRef<ZString> url;       // "tcp://host:port"
        ZRef<ZString> proxyURL;  // "scheme://host:port" of the proxy used, or null
    };
    // A connected entry: its message stream and its info.
    struct Stream {
        ZRef<ZIOPlistStream> stream;
        ZRef<ZDictionary> info;
        ZRef<ZInputStream> input;    // the transport under the message stream,
        ZRef<ZOutputStream> output;  // cancelled (and its socket closed) with it
    };
    // Stops the message stream and ends its transport.
    static void closeStream(Stream& stream);
    // The index of the stream in m_streams, or -1.
    int64_t indexOfStream(const ZIOPlistStream* stream) const;

    const ZRef<ZRunLoop> m_runLoop;
    const ZRef<const ZArray> m_tunnels;          // may be null
    const ZRef<ZMutableDictionary> m_clientInfo;
    const ZRef<ZProxySettings> m_proxySettings;  // may be null
    std::vector<PendingConnector> m_pendingConnectors;
    std::vector<ZRef<ZWebSocketClient>> m_pendingWebSockets;
    bool m_arePendingAttemptsDropped = false;    // main stream chosen, or cancelled
    std::vector<Stream> m_streams;               // in the order the entries connected
    ZRef<ZIOPlistStream> m_mainStream;
    ZRef<TLHyperMessage> m_pendingMessage;       // the message last handed to sendMessage
    int64_t m_failTimer = -1;
    bool m_hasStarted = false;                   // connectTunnel ran
    bool m_isCancelled = false;
};
