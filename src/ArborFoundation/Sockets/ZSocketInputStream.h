// ZSocketInputStream: an input stream over a connected socket (retained), so
// that everything layered on streams runs over sockets. Reads never block;
// waitForData waits on the socket's readiness. A run loop waits on the socket
// itself (socketInfo answers the socket's own source).
//
// Threads: as ZInputStream; cancel may come from any thread.
#pragma once

#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZInputStream.h"

class ZSocket;

class ZSocketInputStream : public ZInputStream, public MStreamSocketInfo {
    Z_DECLARE_CLASS();

public:
    // A stream reading from the socket (retained); null for a null socket.
    static ZRef<ZSocketInputStream> streamWithSocket(ZSocket* socket);

    // "ZSocketInputStream", the ZInputStream answers, then "MStreamSocketInfo".
    void* conformsTo(ZClassName name) override;

    using ZInputStream::waitForData;
    // The socket's pollReadWithTimeout, without the stream's lock: kZOK when
    // a read would deliver something (data, the end or an error);
    // kZErrEmpty when nothing came within the time; kZErrCancelled when the
    // waiting thread was cancelled; kZErrFail without a socket (also after
    // cancel); the socket's pending error otherwise.
    ZResult waitForData(double seconds) override;
    // The socket's read under the stream's lock: kZOK with the bytes
    // received (counted in byteCount); kZErrEmpty when nothing is there;
    // kZErrEOF when the peer has closed; kZErrResetByPeer after a reset;
    // kZErrFail without a socket.
    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override;
    // The socket's own run-loop source, so that scheduling the stream waits
    // on the socket's descriptor.
    ZRef<MRunLoopSource> socketInfo() override;
    // MStreamSocketInfo: the socket, or null after cancel.
    ZRef<ZSocket> socket() override;
    // Marks the stream cancelled, then closes and drops the socket, which
    // wakes a wait in progress on another thread.
    void cancel() override;

protected:
    explicit ZSocketInputStream(ZRef<ZSocket> socket);
    ~ZSocketInputStream() override;

private:
    ZRef<ZSocket> m_socket;  // guarded by m_lock; null after cancel
};
