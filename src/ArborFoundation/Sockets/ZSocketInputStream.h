// ZSocketInputStream: an input stream over a connected socket. Reads never
// block; waitForData waits on the socket's readiness. A run loop waits on
// the socket itself (socketInfo answers it as a native source).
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
    // kZOK when a read would deliver something (data, the end or an error);
    // kZErrEmpty when nothing came within the time; kZErrFail without a
    // socket (also after cancel).
    ZResult waitForData(double seconds) override;
    // kZOK with the bytes received (counted in byteCount); kZErrEmpty when
    // nothing is there; kZErrEOF when the peer has closed; kZErrFail
    // without a socket; otherwise the mapped socket error.
    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override;
    // The socket, as the native source a run loop waits on.
    ZRef<MRunLoopSource> socketInfo() override;
    // MStreamSocketInfo: the socket, or null after cancel.
    ZRef<ZSocket> socket() override;
    // Marks the stream cancelled, then shuts down, closes and drops the
    // socket, which wakes a wait in progress on another thread.
    void cancel() override;

protected:
    explicit ZSocketInputStream(ZRef<ZSocket> socket);
    ~ZSocketInputStream() override;

private:
    ZRef<ZSocket> m_socket;  // guarded by m_lock; null after cancel
};
