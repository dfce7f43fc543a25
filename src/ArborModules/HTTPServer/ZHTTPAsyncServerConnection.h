// ZHTTPAsyncServerConnection: one HTTP connection of ZHTTPAsyncServer, from
// accept until it is dropped or upgraded to a websocket. A record of the
// streams over the accepted socket and the time of its last activity; the
// server does all the work on its run loop.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class MOutputStreamAsyncWrite;
class ZHTTPMessageInputStream;
class ZOutputStream;
class ZServerSocket;
class ZString;

class ZHTTPAsyncServerConnection : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A connection over the streams of the socket; peerAddress is the text
    // of the peer's address (without port), by which connections are counted.
    static ZRef<ZHTTPAsyncServerConnection> create(ZHTTPMessageInputStream* input, ZOutputStream* output,
                                                   ZServerSocket* socket, ZString* peerAddress,
                                                   int64_t lastActivity);

    void* conformsTo(ZClassName name) override;

    ZHTTPMessageInputStream* input() const { return m_input.get(); }
    ZOutputStream* output() const { return m_output.get(); }
    // The output's asynchronous write, or null.
    MOutputStreamAsyncWrite* writer() const { return m_writer; }
    ZString* peerAddress() const { return m_peerAddress.get(); }
    int64_t lastActivity() const { return m_lastActivity; }
    void setLastActivity(int64_t microseconds) { m_lastActivity = microseconds; }

    // Ends the connection for good: forgets the callbacks the target put on
    // the input, cancels any pending read and write, and closes the socket.
    void close(const MObject* callbackTarget);
    // Lets the streams go on without the server: forgets the callbacks the
    // target put on the input; the socket stays open.
    void detach(const MObject* callbackTarget);

protected:
    ~ZHTTPAsyncServerConnection() override;

private:
    ZHTTPAsyncServerConnection() = default;

    ZRef<ZHTTPMessageInputStream> m_input;  // request mode, over the socket's input
    ZRef<ZOutputStream> m_output;           // the socket's output
    MOutputStreamAsyncWrite* m_writer = nullptr;  // inside m_output
    ZRef<ZServerSocket> m_socket;
    ZRef<ZString> m_peerAddress;
    int64_t m_lastActivity = 0;  // microseconds of the server's clock
};
