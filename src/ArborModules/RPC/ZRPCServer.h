// ZRPCServer: the service's end of the local RPC. It accepts the agents on a
// listening TCP socket of 127.0.0.1 and exchanges messages with each, in the
// frames of ZIOPlistStream (a 32-bit little-endian length, then a binary
// property list of at most 16 MiB). Each message is a dictionary named under
// the key "msg"; a message that is not a dictionary is logged and dropped.
//
// Each accepted connection becomes a ZRPCServerClient that carries the user id
// of the process at the other end, learnt from the kernel's socket table: any
// local process can reach the port, so the service decides by that user what
// a client may ask.
//
// The server runs a thread "ZRPCServer" with a run loop of its own; every
// observer is performed on it. Observers, appended by the owner before start:
//   clientConnectedObservers (server, client);
//   messageObservers (server, client, message dictionary);
//   clientDisconnectedObservers (server, client): a read or write failed (the
//     peer went away, sent a broken or oversized frame) and the client was
//     dropped; not called for disconnectClient;
//   failureObservers (server, code): the listening socket failed for good, or
//     could not be registered with the run loop, and the server accepts no
//     more.
//
// No peer can stall or exhaust the server (Limits): connections are bounded
// in all and per peer user (ZRPCAdmission decides who stays); a connection
// that sends no complete message within a time-out is dropped; the bodies
// being received share one byte budget; replies a peer does not read are
// held up to a cap, past which it is dropped; a client's messages are read
// no faster than the owner handles them (with maxUnhandledMessages, the
// owner reports each message handled through messageHandled, and reading
// from that client waits while that many are not); and accepting, when it
// fails for want of descriptors, pauses for longer each time instead of
// spinning. Each of these drops logs a line and tells the disconnected
// observers. What is logged about a client goes through ZLogPeer, under
// "local uid N" (ZRPCServer::peerName), so a flood of lines from one user is
// summarised.
//
// Threads: start, stop, sendMessageToClient and disconnectClient may be called
// from any thread (stop from an observer too). Observers are performed
// without the server's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZResult.h"
#include "ArborModules/RPC/ZRPCFrameWriter.h"
#include "ArborModules/RPC/ZRPCObserverList.h"

class ZArray;
class ZDictionary;
class ZIOPlistFrameBudget;
class ZIOPlistStream;
class ZMutableData;
class ZRPCServerClient;
class ZRunLoop;
class ZServerSocket;
class ZThread;

class ZRPCServer : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "ZRPCServer";
    static constexpr const char* kThreadName = "ZRPCServer";
    // The tag of the accepted clients' message streams.
    static constexpr const char* kClientStreamTag = "ZRPCServerClient";
    static constexpr int32_t kListenBacklog = 100;
    // The pause before accepting again after a failed accept; it doubles with
    // each failure in a row up to the longest.
    static constexpr double kAcceptRetryDelay = 0.1;
    static constexpr double kMaxAcceptRetryDelay = 2.0;

    // Bounds on what peers may hold; see the class comment. A count or a
    // time of 0 or below means none.
    struct Limits {
        // Connections held at once, in all and by one untrusted user.
        int32_t maxConnections = 256;
        int32_t maxConnectionsPerUser = 16;
        // Users always admitted (ZRPCAdmission): root and the service's own
        // user; empty here means those two.
        std::vector<uint32_t> trustedUserIds;
        // Seconds a new connection has to deliver its first complete message.
        double firstMessageTimeout = 30.0;
        // Reply bytes a client may leave unread: two of the largest frames
        // (16 MiB bodies and their length fields).
        uint64_t maxPendingOutputBytes = 2 * (16 * 1024 * 1024 + 4);
        // Bytes of announced bodies all clients together may be receiving:
        // four of the largest.
        uint64_t partialFrameBudgetBytes = 4 * 16 * 1024 * 1024;
        // The first and the longest pause after a failed accept.
        double acceptRetryDelay = kAcceptRetryDelay;
        double maxAcceptRetryDelay = kMaxAcceptRetryDelay;
        // Messages of one client handed to the observers and not yet
        // reported handled (messageHandled) after which reading from that
        // client waits; 0: not counted (the owner does not report).
        int32_t maxUnhandledMessages = 0;
    };

    // How the log names the user at the other end of a client's connection:
    // "local uid N", or "local uid unknown".
    static std::string peerName(const ZRPCServerClient* client);

    // A server over the bound socket, which starts listening here (backlog
    // 100). kZOK with out set; kZErrInvalidArguments for a null socket; the
    // listen failure otherwise.
    static ZResult initWithEndpoints(ZServerSocket* listeningSocket, ZRef<ZRPCServer>& out);

    // "ZRPCServer", then the ZObject answers.
    void* conformsTo(ZClassName name) override;

    // Replaces the limits; call before start (connections already open keep
    // their output cap and budget). limits answers the ones in force.
    void setLimits(const Limits& limits);
    Limits limits();

    // Makes a run loop and starts the thread, which accepts. kZOK, also when
    // already started.
    ZResult start();
    // Stops the run loop and the thread, waits for the thread (unless called
    // on it); every client's connection is closed.
    void stop();
    // Sends the message to the client, in the order of the calls from any
    // thread. While nothing sent earlier waits, the calling thread frames the
    // message and writes it to the client's socket itself (a write that
    // fails is handled on the server's thread); otherwise the write is
    // queued on the server's thread. disconnectClient is always queued.
    // Nothing happens when the server is not running (or for a null message).
    void sendMessageToClient(ZRPCServerClient* client, ZDictionary* message);
    void disconnectClient(ZRPCServerClient* client);
    // The owner is done with one message of the client that the message
    // observers were given (with maxUnhandledMessages); reading from the
    // client goes on when it waited for that. Any thread.
    void messageHandled(ZRPCServerClient* client);

    // The connected clients (ZRPCServerClient), a snapshot.
    ZRef<ZArray> clients();
    ZServerSocket* listeningSocket() const { return m_listeningSocket.get(); }

    ZRPCObserverList clientConnectedObservers;
    ZRPCObserverList messageObservers;
    ZRPCObserverList clientDisconnectedObservers;
    ZRPCObserverList failureObservers;

protected:
    explicit ZRPCServer(ZServerSocket* listeningSocket);
    ~ZRPCServer() override;

private:
    class PendingSend;
    class WriteFailure;

    void run();
    // On the server's thread.
    // Registers the next accept; a refusal is reported to the failure
    // observers, since nothing would ever accept again.
    void startAccepting();
    void acceptFinished(ZServerSocket* listener, ZResult result, ZServerSocket* socket);
    void retryAccept(ZRunLoop* runLoop, int64_t timerId);
    // Admits the accepted socket as a client, or refuses it; the clients
    // dropped to make room are added to dropped.
    ZRef<ZRPCServerClient> admitLocked(ZServerSocket* accepted, int64_t peerUserId,
                                       std::vector<ZRef<ZRPCServerClient>>& dropped);
    void firstMessageTimedOut(ZRPCServerClient* client, ZRunLoop* runLoop, int64_t timerId);
    void reportAcceptFailure(ZResult result);
    void messageArrived(ZIOPlistStream* stream, ZObject* message, ZResult result);
    void writeFinished(ZIOPlistStream* stream, ZResult result);
    void performSend(PendingSend* send);
    void reportWriteFailure(WriteFailure* failure);
    // Frames and writes the message to the stream's socket from the calling
    // thread; completion: the write completion bound to the stream. False,
    // with nothing sent, when it must go through the server's thread.
    // Expects m_sendLock held.
    bool sendDirect(ZRunLoop* runLoop, ZIOPlistStream* stream, ZRef<ZSelector> completion, ZDictionary* message);
    void performDisconnect(ZRPCServerClient* client);
    void resumeReading(ZRPCServerClient* client);

    // The client of the stream, or null. Expects m_lock held.
    ZRef<ZRPCServerClient> clientForStreamLocked(ZIOPlistStream* stream);
    // Closes the client's connection and takes it out of the table; false
    // when it was not there. Expects m_lock held.
    bool removeClientLocked(ZRPCServerClient* client);

    const ZRef<ZServerSocket> m_listeningSocket;

    using Lock = std::unique_lock<std::recursive_mutex>;
    std::recursive_mutex m_lock;  // guards the members below, but for those of m_sendLock
    ZRef<ZRunLoop> m_runLoop;     // while started
    ZRef<ZThread> m_thread;
    std::vector<ZRef<ZRPCServerClient>> m_clients;
    ZRef<ZSelector> m_acceptCallback;   // made once
    ZRef<ZSelector> m_messageCallback;  // made once
    ZRef<ZSelector> m_writeCallback;    // made once
    Limits m_limits;
    ZRef<ZIOPlistFrameBudget> m_frameBudget;  // shared by this server's client streams
    double m_acceptRetryDelay = 0;            // the next pause after a failed accept
    // Held by sendMessageToClient through its write, and taken before m_lock.
    std::mutex m_sendLock;
    int64_t m_queuedSends = 0;    // sends queued, not yet performed; guarded by m_sendLock
    ZRPCFrameWriter m_frameWriter;  // sendMessageToClient's own writes; guarded by m_sendLock
};
