// ZOpenSSLStream: the ZSSLStream implementation over OpenSSL. Each start
// makes its own context, binding and connection, then the TLS input and
// output streams over them.
//
// Threads: as ZSSLStream.
#pragma once

#include "ArborModules/SSLStream/ZSSLStream.h"

class ZOpenSSLInputStream;
class ZOpenSSLOutputStream;
class ZSSL;

class ZOpenSSLStream : public ZSSLStream {
    Z_DECLARE_CLASS();

public:
    // The registry's creator: a new object with count 0, or null.
    static ZRef<ZObject> create();
    void* conformsTo(ZClassName name) override;

    ZResult startClient(ZInputStream* input, ZOutputStream* output, const ZString* host, uint64_t options) override;
    ZResult startServer(ZInputStream* input, ZOutputStream* output, const ZData* chainPEM,
                        const ZData* keyPEM) override;
    ZResult handshake() override;
    void startHandshake(ZRunLoop* runLoop, ZRef<ZSelector> completion) override;
    void cancelAsync() override;
    ZRef<ZInputStream> inputStream() override;
    ZRef<ZOutputStream> outputStream() override;
    ZRef<ZSSLCertificate> peerCertificate() override;

    // The connection, or null before a start.
    ZSSL* connection() const { return m_ssl.get(); }

protected:
    ZOpenSSLStream() = default;
    ~ZOpenSSLStream() override;

private:
    ZResult start(ZInputStream* input, ZOutputStream* output, bool isClient, const ZString* host,
                  uint64_t options, const ZData* chainPEM, const ZData* keyPEM);

    ZRef<ZOpenSSLInputStream> m_inputStream;
    ZRef<ZOpenSSLOutputStream> m_outputStream;
    ZRef<ZSSL> m_ssl;
};
