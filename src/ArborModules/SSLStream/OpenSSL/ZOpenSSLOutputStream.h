// ZOpenSSLOutputStream: the plain bytes written to a TLS connection. A
// blocking write runs the blocking handshake first; an asynchronous write
// before the handshake starts the handshake on the run loop and waits in a
// queue. Every asynchronous write is kept, sent in order, and its completion
// performed exactly once (with the handshake's failure when it fails), unless
// cancelAsyncWrite drops it first.
//
// Threads: as ZOutputStream; writeAsync, cancelAsyncWrite and cancel from any
// thread.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZOutputStream.h"

class ZInputStream;
class ZRunLoop;
class ZSSL;
class ZSelector;
class ZSocket;

class ZOpenSSLOutputStream : public ZOutputStream, public MOutputStreamAsyncWrite, public MStreamSocketInfo {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZOpenSSLOutputStream> streamWithSSL(ZSSL* ssl, ZInputStream* input, ZOutputStream* output);

    // Adds "ZOpenSSLOutputStream", "ZSSLOutputStream",
    // "MOutputStreamAsyncWrite" and "MStreamSocketInfo".
    void* conformsTo(ZClassName name) override;

    // 0 when every byte was taken; -101 when the handshake or the write
    // would block; -3 cancelled; the handshake's failure; -1 failure.
    ZResult write(const void* bytes, uint64_t length) override;
    // Always 0: the result comes through the completion.
    ZResult writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length, ZRef<ZSelector> completion) override;
    void cancelAsyncWrite() override;
    // Cancels both underlying streams.
    void cancel() override;
    // MStreamSocketInfo: the underlying output stream's socket, or null.
    ZRef<ZSocket> socket() override;

protected:
    ZOpenSSLOutputStream(ZSSL* ssl, ZInputStream* input, ZOutputStream* output);
    ~ZOpenSSLOutputStream() override;

private:
    struct PendingWrite {
        std::vector<uint8_t> bytes;
        ZRef<ZSelector> completion;
        ZRef<ZRunLoop> runLoop;
    };
    void didHandshake(ZResult result);

    ZRef<ZSSL> m_ssl;
    ZRef<ZInputStream> m_input;
    ZRef<ZOutputStream> m_output;
    // Guarded by m_lock: writes waiting for the asynchronous handshake, and
    // whether that handshake is running.
    std::vector<PendingWrite> m_pendingWrites;
    bool m_isHandshaking = false;
};
