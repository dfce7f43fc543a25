// ZRPCClient: the agent's end of the local RPC. It connects to the service's
// RPC server on 127.0.0.1 and exchanges messages with it, each a dictionary
// encoded as a binary property list in a frame of a 32-bit little-endian body
// length (ZIOPlistStream). The transport knows no vocabulary: users name each
// message under the key "msg" and recognise a reply by its name.
//
// The client runs a thread "ZRPCClient" with a run loop of its own; every
// observer is performed on it. Observers, appended by the owner before start:
//   connectionObservers (client, result): the connect finished, 0 or failed;
//   messageObservers (client, message dictionary);
//   failureObservers (client, code): the connect timed out (kZErrTimeout),
//     no message came within a reply time-out (kZErrTimeout), a read or write
//     failed, or a message that is not a dictionary arrived (kZErrFail).
// After a failure the client stops reading; it never closes or reconnects by
// itself: the owner stops it (and starts it again, or makes a new one).
//
// Threads: start, stop and sendMessage may be called from any thread (stop
// from an observer too). Observers are performed without the client's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZResult.h"
#include "ArborModules/RPC/ZRPCFrameWriter.h"
#include "ArborModules/RPC/ZRPCObserverList.h"

class ZDictionary;
class ZMutableData;
class ZIOPlistStream;
class ZRunLoop;
class ZSocket;
class ZSocketConnector;
class ZSocketEndpoint;
class ZThread;

class ZRPCClient : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "ZRPCClient";
    // The thread's name, and the message streams' tag.
    static constexpr const char* kThreadName = "ZRPCClient";
    // The connect time-out the agent uses, in seconds.
    static constexpr double kDefaultConnectTimeout = 15.0;

    // A client of the server at the endpoint. connectTimeout: seconds, 0 or
    // below for none. Nothing runs before start. Null for a null endpoint.
    static ZRef<ZRPCClient> clientWithEndpoint(ZSocketEndpoint* endpoint, double connectTimeout);

    // "ZRPCClient", then the ZObject answers.
    void* conformsTo(ZClassName name) override;

    // Makes a run loop and starts the thread, which connects. kZOK, also when
    // already started; the thread's failure otherwise.
    ZResult start();
    // Stops the run loop and the thread, waits for the thread (unless called
    // on it), and closes the connection. start may follow for a new attempt.
    void stop();
    // Sends the message. replyTimeout: seconds; above 0 arms a reply timer
    // unless one is already running (any incoming message stops it).
    // kZErrInvalidArguments for a null message; kZErrFail when not started;
    // kZOK once sent or queued (a message that cannot be sent is logged, and
    // a failed write reported to the failure observers, on the client's
    // thread). Messages leave in the order of the calls, from any thread.
    // While the connection is open and nothing sent earlier waits, the
    // calling thread frames the message and writes it to the socket itself,
    // so that the client's thread is neither woken nor passed through; the
    // rest is queued for the client's thread.
    ZResult sendMessage(ZDictionary* message, double replyTimeout);

    bool isStarted();
    // Whether a connection is open (a message stream exists).
    bool isConnected();
    // The connected socket, for questions about the peer (who owns it), or
    // null while no connection is open.
    ZRef<ZSocket> socket();

    ZRPCObserverList connectionObservers;
    ZRPCObserverList messageObservers;
    ZRPCObserverList failureObservers;

protected:
    ZRPCClient(ZSocketEndpoint* endpoint, double connectTimeout);
    ~ZRPCClient() override;

private:
    class PendingSend;

    // The thread's body.
    void run();
    // On the client's thread.
    void connectFinished(ZSocketConnector* connector, ZResult result);
    void performSend(PendingSend* send);
    void writeFinished(ZIOPlistStream* stream, ZResult result);
    // The outcome of a write sendMessage made itself, on the client's thread.
    void directWriteFinished(ZResult result);
    // Frames and writes the message to the stream's socket from the calling
    // thread; false, with nothing sent, when the message must go through the
    // client's thread. Expects m_sendLock held.
    bool sendDirect(ZRunLoop* runLoop, ZIOPlistStream* stream, ZDictionary* message);
    void messageArrived(ZIOPlistStream* stream, ZObject* message, ZResult result);
    void timerFired(ZRunLoop* runLoop, int64_t timerId);
    // Arms the one timer unless it runs. Expects m_lock held.
    void armTimerLocked(double seconds);
    void cancelTimerLocked();
    void fail(ZResult code);

    const ZRef<ZSocketEndpoint> m_endpoint;
    const double m_connectTimeout;

    using Lock = std::unique_lock<std::recursive_mutex>;
    std::recursive_mutex m_lock;        // guards the members below, but for those of m_sendLock
    ZRef<ZRunLoop> m_runLoop;           // of the current start; null when stopped
    ZRef<ZThread> m_thread;
    ZRef<ZSocketConnector> m_connector; // the current connection attempt
    ZRef<ZIOPlistStream> m_stream;      // once connected
    int64_t m_timerId = -1;             // the one pending timer, or -1
    // Held by sendMessage through its write, and taken before m_lock.
    std::mutex m_sendLock;
    int64_t m_queuedSends = 0;          // sends queued, not yet performed; guarded by m_sendLock
    ZRPCFrameWriter m_frameWriter;      // sendMessage's own writes; guarded by m_sendLock
    // Made by the first start, before its thread runs, and fixed from then
    // on: read without the lock.
    ZRef<ZSelector> m_messageCallback;
    ZRef<ZSelector> m_writeCallback;
    ZRef<ZSelector> m_directWriteCallback;
};
