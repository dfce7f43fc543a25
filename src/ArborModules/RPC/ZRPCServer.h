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
//   failureObservers (server, code): the listening socket failed for good and
//     the server accepts no more.
//
// Threads: start, stop, sendMessageToClient and disconnectClient may be called
// from any thread (stop from an observer too). Observers are performed
// without the server's lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZResult.h"
#include "ArborModules/RPC/ZRPCObserverList.h"

class ZArray;
class ZDictionary;
class ZIOPlistStream;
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
    // The pause before accepting again after a failed accept.
    static constexpr double kAcceptRetryDelay = 0.1;

    // A server over the bound socket, which starts listening here (backlog
    // 100). kZOK with out set; kZErrInvalidArguments for a null socket; the
    // listen failure otherwise.
    static ZResult initWithEndpoints(ZServerSocket* listeningSocket, ZRef<ZRPCServer>& out);

    // "ZRPCServer", then the ZObject answers.
    void* conformsTo(ZClassName name) override;

    // Makes a run loop and starts the thread, which accepts. kZOK, also when
    // already started.
    ZResult start();
    // Stops the run loop and the thread, waits for the thread (unless called
    // on it); every client's connection is closed.
    void stop();
    // Queue the write or the disconnect on the server's thread; nothing
    // happens when the server is not running (or for a null message).
    void sendMessageToClient(ZRPCServerClient* client, ZDictionary* message);
    void disconnectClient(ZRPCServerClient* client);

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

    void run();
    // On the server's thread.
    void startAccepting();
    void acceptFinished(ZServerSocket* listener, ZResult result, ZServerSocket* socket);
    void retryAccept(ZRunLoop* runLoop, int64_t timerId);
    void messageArrived(ZIOPlistStream* stream, ZObject* message, ZResult result);
    void writeFinished(ZIOPlistStream* stream, ZResult result);
    void performSend(PendingSend* send);
    void performDisconnect(ZRPCServerClient* client);

    // The client of the stream, or null. Expects m_lock held.
    ZRef<ZRPCServerClient> clientForStreamLocked(ZIOPlistStream* stream);
    // Closes the client's connection and takes it out of the table; false
    // when it was not there. Expects m_lock held.
    bool removeClientLocked(ZRPCServerClient* client);

    const ZRef<ZServerSocket> m_listeningSocket;

    using Lock = std::unique_lock<std::recursive_mutex>;
    std::recursive_mutex m_lock;  // guards every member below
    ZRef<ZRunLoop> m_runLoop;     // while started
    ZRef<ZThread> m_thread;
    std::vector<ZRef<ZRPCServerClient>> m_clients;
    ZRef<ZSelector> m_acceptCallback;   // made once
    ZRef<ZSelector> m_messageCallback;  // made once
    ZRef<ZSelector> m_writeCallback;    // made once
};
