// ZOpenSSLInputStream: the plain bytes read from a TLS connection. The first
// wait or read runs the blocking handshake; reads after it never block.
//
// Threads: as ZInputStream; cancel from any thread.
#pragma once

#include "ArborFoundation/Streams/ZInputStream.h"

class ZOutputStream;
class ZSSL;
class ZSocket;

class ZOpenSSLInputStream : public ZInputStream, public MStreamSocketInfo {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZOpenSSLInputStream> streamWithSSL(ZSSL* ssl, ZInputStream* input, ZOutputStream* output);

    // Adds "ZOpenSSLInputStream", "ZSSLInputStream" and "MStreamSocketInfo".
    void* conformsTo(ZClassName name) override;

    using ZInputStream::waitForData;
    // Runs the handshake; then 0 when decrypted bytes are buffered, else the
    // underlying stream's wait (without this stream's lock).
    ZResult waitForData(double seconds) override;
    // 0 with bytes, -102 nothing yet, -103 orderly TLS close, -106 the peer
    // closed without a TLS close, -3 cancelled, -1 failure.
    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override;
    ZRef<MRunLoopSource> socketInfo() override;
    // Cancels both underlying streams.
    void cancel() override;
    // MStreamSocketInfo: the underlying input stream's socket, or null.
    ZRef<ZSocket> socket() override;

protected:
    ZOpenSSLInputStream(ZSSL* ssl, ZInputStream* input, ZOutputStream* output);
    ~ZOpenSSLInputStream() override;

private:
    ZRef<ZSSL> m_ssl;
    ZRef<ZInputStream> m_input;
    ZRef<ZOutputStream> m_output;
};
