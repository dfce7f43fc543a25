// ZHTTPAsyncServer: a small asynchronous HTTP/1.1 server on one run loop that
// answers websocket upgrades (RFC 6455) only. It accepts connections on the
// listening sockets it is given, reads each request head (and a body of at
// most kMaximumBody bytes), answers a valid upgrade with 101 and hands the
// connection, as a websocket input and output stream, to its handlers.
// Anything else is closed without an answer, and connections that stay idle
// are dropped by a sweep every kSweepInterval seconds.
//
// Upgrades are accepted whatever their Origin (browser viewers send one; it
// is logged), since every viewer still authenticates on the protocol it then
// speaks. Connections that have not finished their upgrade are bounded, in
// all and per peer address, so idle sockets cannot use up descriptors.
//
// Threads: no lock. The constructor, addWebSocketHandler, start, stop and the
// last release belong to the thread that runs the loop given to start; every
// callback and handler runs there too.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Sockets/ZPendingConnectionLimit.h"

class ZArray;
class ZHTTPAsyncServerConnection;
class ZHTTPMessageInputStream;
class ZHTTPRequest;
class ZMutableArray;
class ZOutputStream;
class ZRunLoop;
class ZSelector;
class ZServerSocket;

// Microseconds on a monotonic scale; replaceable so that tests can move the
// idle sweep's time without waiting.
using ZHTTPAsyncServerClock = int64_t (*)();

class ZHTTPAsyncServer : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The largest Content-Length read; a larger one drops the connection
    // before any body byte is read.
    static constexpr int64_t kMaximumBody = 0x80000;
    static constexpr double kSweepInterval = 30.0;
    // A connection without a complete request for longer than this is
    // dropped by the next sweep.
    static constexpr int64_t kIdleLimitMicroseconds = 60'000'000;
    // Connections not yet upgraded, in all and from one peer address; a
    // connection beyond either is closed at once.
    static constexpr size_t kMaximumPendingConnections = 128;
    static constexpr size_t kMaximumPendingPerAddress = ZPendingConnectionLimit::kDefaultPerAddress;
    // The key suffix of the accept value (RFC 6455 section 4.2.2).
    static constexpr const char* kWebSocketGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

    // A server over the listening sockets (an array of ZServerSocket).
    static ZRef<ZHTTPAsyncServer> initWithListeners(ZArray* listeners);

    void* conformsTo(ZClassName name) override;

    // Appends a handler, performed with (server, ZHTTPRequest,
    // ZWebSocketInputStream, ZWebSocketOutputStream) for every upgraded
    // connection, in registration order. A handler retains what it keeps;
    // the server no longer tracks the connection. Before start.
    void addWebSocketHandler(ZRef<ZSelector> handler);
    // Arms the listeners and the sweep timer; answers the timer's id.
    int64_t start(ZRunLoop* runLoop);
    // Removes the sweep timer and disarms the listeners; open connections
    // stay until the server is released.
    void stop();

    // Drops every connection idle for longer than kIdleLimitMicroseconds.
    // Run by the sweep timer.
    void sweepIdleConnections();
    // The clock of last activity and of the sweep (ZMonotonicMicroseconds
    // unless replaced). Before start.
    void setClock(ZHTTPAsyncServerClock clock) { m_clock = clock; }
    // Connections accepted and not yet dropped or upgraded.
    uint64_t connectionCount() const;

    // The Sec-WebSocket-Accept value of a key: base64 of the SHA-1 of the
    // key followed by kWebSocketGUID. Null when it cannot be computed.
    static ZRef<ZString> acceptValueForKey(const ZString* key);

protected:
    ~ZHTTPAsyncServer() override;

private:
    ZHTTPAsyncServer() = default;

    void acceptHTTP(ZServerSocket* listener, ZResult result, ZServerSocket* socket);
    void handleNewConnection(ZServerSocket* listener, ZResult result, ZServerSocket* socket);
    void readNextRequest(ZHTTPAsyncServerConnection* connection);
    void readRequest(ZHTTPMessageInputStream* input, ZResult result);
    void bodyRead(ZHTTPMessageInputStream* input, ZResult result);
    void handleRequest(ZHTTPAsyncServerConnection* connection, ZHTTPRequest* request);
    bool upgradeToWebSocket(ZHTTPAsyncServerConnection* connection, ZHTTPRequest* request);
    // The completion of the 101 answer's write, bound to its connection.
    void webSocketHandshakeWritten(ZHTTPAsyncServerConnection* connection, ZResult result);
    void sweepTimerFired(ZRunLoop* loop, int64_t timerId);
    // Removes the connection from the array and closes it.
    void dropConnection(ZHTTPAsyncServerConnection* connection);
    ZRef<ZHTTPAsyncServerConnection> connectionForInput(const ZHTTPMessageInputStream* input) const;

    ZRef<ZRunLoop> m_runLoop;
    ZRef<ZMutableArray> m_listeners;    // ZServerSocket
    ZRef<ZMutableArray> m_connections;  // ZHTTPAsyncServerConnection, open and not upgraded
    int64_t m_sweepTimer = -1;
    std::vector<ZRef<ZSelector>> m_webSocketHandlers;
    ZHTTPAsyncServerClock m_clock = nullptr;  // null: ZMonotonicMicroseconds
    int64_t now() const;
};
