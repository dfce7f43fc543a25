// ZRPCServerClient: one agent connected to the RPC server: the accepted
// socket, its message stream, when it was accepted, and which user owns the
// process at the other end.
//
// Any local process can reach the RPC port, so the server learns at accept
// time, from the kernel's socket table, the user id of the socket at the
// other end of the connection. The service checks it before doing what that
// user may not ask (another session's settings, actions for other users).
//
// Threads: the identity fields are fixed at creation and may be read from any
// thread; the stream belongs to the server's thread, and the server also
// reads it under its own lock to write to the client from other threads.
#pragma once

#include <cstdint>
#include <utility>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Runtime/ZSelector.h"

class ZIOPlistStream;
class ZServerSocket;
class ZSocketEndpoint;

class ZRPCServerClient : public ZObject {
    Z_DECLARE_CLASS();

public:
    // peerUserId: the owner's uid, or a negative value when it is unknown.
    static ZRef<ZRPCServerClient> clientWithSocket(ZServerSocket* socket, ZIOPlistStream* stream, int64_t peerUserId);

    // "ZRPCServerClient", then the ZObject answers.
    void* conformsTo(ZClassName name) override;
    // "<ZRPCServerClient peer uid N>" ("unknown" when not known).
    ZRef<ZString> description() const override;

    ZServerSocket* socket() const { return m_socket.get(); }
    // The peer's endpoint (127.0.0.1 and its port), or null.
    ZRef<ZSocketEndpoint> remoteEndpoint() const;
    // Seconds since 2001-01-01 UTC.
    double acceptTime() const { return m_acceptTime; }
    // Whether the owner of the peer's socket is known, and who it is. A
    // client whose owner is unknown must be treated as the least trusted user.
    bool hasPeerUserId() const { return m_peerUserId >= 0; }
    uint32_t peerUserId() const { return m_peerUserId >= 0 ? static_cast<uint32_t>(m_peerUserId) : UINT32_MAX; }

    // The message stream; null once the client was dropped or disconnected.
    // Server thread only.
    ZIOPlistStream* stream() const { return m_stream.get(); }
    // Forgets the stream and the write completion (the server closes the
    // stream first). Server thread only.
    void dropStream();
    // The server's write completion bound to this client's stream, made once
    // when the client is accepted, so that no reply makes one of its own.
    // Set on the server's thread and read under the server's lock, as the
    // stream is.
    ZSelector* writeCompletion() const { return m_writeCompletion.get(); }
    void setWriteCompletion(ZRef<ZSelector> completion) { m_writeCompletion = std::move(completion); }

    // Whether a complete message has arrived since acceptance, and the timer
    // that drops the client when none comes in time (-1: none). Server
    // thread only.
    bool hasSentMessage() const { return m_hasSentMessage; }
    void setHasSentMessage() { m_hasSentMessage = true; }
    int64_t firstMessageTimer() const { return m_firstMessageTimer; }
    void setFirstMessageTimer(int64_t timerId) { m_firstMessageTimer = timerId; }

    // Messages handed to the observers that the owner has not reported
    // handled yet (ZRPCServer::messageHandled), and whether reading waits
    // for their number to go down. Under the server's lock.
    int64_t unhandledMessages() const { return m_unhandledMessages; }
    void setUnhandledMessages(int64_t count) { m_unhandledMessages = count; }
    bool isReadingPaused() const { return m_isReadingPaused; }
    void setReadingPaused(bool isPaused) { m_isReadingPaused = isPaused; }

protected:
    ZRPCServerClient(ZServerSocket* socket, ZIOPlistStream* stream, int64_t peerUserId);
    ~ZRPCServerClient() override;

private:
    const ZRef<ZServerSocket> m_socket;
    ZRef<ZIOPlistStream> m_stream;
    ZRef<ZSelector> m_writeCompletion;  // may be null
    const double m_acceptTime;
    const int64_t m_peerUserId;  // negative: unknown
    bool m_hasSentMessage = false;
    int64_t m_firstMessageTimer = -1;
    int64_t m_unhandledMessages = 0;
    bool m_isReadingPaused = false;
};
