// ZSSLStream: TLS over any input and output stream pair, created through the
// class registry by this interface name (ZCreateInstance<ZSSLStream>()).
//
// A stream is started once, as a client (host name for server-name
// indication and the peer check) or as a server (PEM chain and key), and
// then hands out a TLS input and output stream that read and write plain
// bytes. The handshake runs on first use, or when the owner asks for it.
//
// Threads: start, handshake and the stream getters belong to the owner;
// startHandshake's completion runs on the given run loop's thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"

class ZData;
class ZRunLoop;
class ZSelector;
class ZSSLCertificate;
class ZString;

// Client option flags (other bits have no effect).
enum : uint64_t {
    // Anonymous TLS: cipher list "@SECLEVEL=0:ADH" without TLS 1.3 (unless
    // kZSSLOptionAllCiphers), and a peer without certificate is accepted.
    // Only for callers that ask for it explicitly.
    kZSSLOptionAnonymous = 0x01,
    kZSSLOptionNoCompression = 0x02,
    kZSSLOptionDontInsertEmptyFragments = 0x08,
    kZSSLOptionNoPeerCheck = 0x10,  // no certificate check after the handshake
    kZSSLOptionAllCiphers = 0x20,   // cipher list "ALL"; TLS 1.3 stays on
    kZSSLOptionNoTLSv1 = 0x200,
    kZSSLOptionNoTLSv1_1 = 0x400,
    kZSSLOptionRefuseLegacyServer = 0x800,  // legacy renegotiation is never allowed anyway
};

// Handshake and peer-check results.
enum : int32_t {
    kZSSLErrHandshake = -12000,        // handshake failed, or no peer certificate
    kZSSLErrChain = -12001,            // the chain does not lead to a trusted root, or expired
    kZSSLErrCommonName = -12002,       // no DNS names and the common name does not match
    kZSSLErrSelfSigned = -12003,       // self-signed leaf
    kZSSLErrAltNames = -12004,         // DNS names present and none matches the host
};

// Names the TLS input and output streams answer in conformsTo (with the
// stream itself), beside their own class names.
extern const char kZSSLInputStreamName[];
extern const char kZSSLOutputStreamName[];

class ZSSLStream : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override;

    // Creates the context, the binding and the connection, then the TLS
    // streams. No handshake runs here. A host of null sends no server name.
    virtual ZResult startClient(ZInputStream* input, ZOutputStream* output, const ZString* host,
                                uint64_t options) = 0;
    // As a server with a PEM certificate chain (leaf first) and a PEM key;
    // -1 when either is unusable.
    virtual ZResult startServer(ZInputStream* input, ZOutputStream* output, const ZData* chainPEM,
                                const ZData* keyPEM) = 0;
    // The blocking handshake (with the peer check on the client): 0, -101,
    // -102, -12000 or a peer-check code.
    virtual ZResult handshake() = 0;
    // The handshake driven by the run loop; the completion is performed once
    // with the result, on the loop's thread.
    virtual void startHandshake(ZRunLoop* runLoop, ZRef<ZSelector> completion) = 0;
    // Stops the asynchronous handshake's wait and drops asynchronous writes.
    virtual void cancelAsync() = 0;
    virtual ZRef<ZInputStream> inputStream() = 0;
    virtual ZRef<ZOutputStream> outputStream() = 0;
    // The peer's certificate, or null.
    virtual ZRef<ZSSLCertificate> peerCertificate() = 0;

protected:
    ZSSLStream() = default;
    ~ZSSLStream() override = default;
};
