// ZSSL: one TLS connection over a ZOpenSSLBIO, client or server, with the
// handshake (blocking or driven by a run loop), reads, writes and the peer
// check after a client handshake.
//
// Asynchronous writes, and the handshake's own bytes when it is driven by a
// run loop, go to the output stream in order, one asynchronous write at a
// time; each asynchronous write's completion is performed exactly once, on
// its run loop's thread, when its bytes have been sent or have failed.
//
// Threads: handshake, read, write and writeAsync take the connection's lock;
// the asynchronous handshake steps run on the run loop's thread. Completions
// are never performed with the lock held. Destruction drops the read wait
// and a pending asynchronous write of the output stream.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class MRunLoopSource;
struct ssl_st;  // OpenSSL's SSL
class ZOpenSSLBIO;
class ZOpenSSLCertificate;
class ZOpenSSLContext;
class ZRunLoop;
class ZSelector;
class ZString;

class ZSSL : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A connection on the context over the binding. A client with a host
    // sends it as the server name and checks the peer against it.
    static ZResult create(ZOpenSSLContext* context, ZOpenSSLBIO* binding, bool isClient, const ZString* host,
                          uint64_t options, ZRef<ZSSL>& out);

    // The blocking handshake: 0 (also when done before), -102 / -101 when
    // the streams would block, -12000 on failure, or the peer check's code.
    ZResult handshake();
    // Runs the handshake on the run loop; the completion is performed once
    // with the result (0, -1 or the peer check's code).
    void startHandshake(ZRunLoop* runLoop, ZRef<ZSelector> completion);
    // Stops the handshake's read wait and drops queued asynchronous writes
    // (their completions are not performed), and cancels the output
    // stream's asynchronous write.
    void cancelAsync();

    // The library's error code (SSL_get_error) of the call; count: bytes read.
    int read(void* buffer, uint64_t length, uint64_t* count);
    int write(const void* bytes, uint64_t length);
    // Encrypts the bytes and queues them; the completion is performed once.
    // A non-zero library error means nothing was queued and the completion
    // was not kept.
    int writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length, ZRef<ZSelector> completion);
    // Performs the completion with the result on the loop's thread (or here
    // when the loop refuses it).
    static void performCompletionLater(ZRunLoop* runLoop, ZSelector* completion, ZResult result);

    int lastError();
    bool isHandshakeDone();
    bool isClient() const { return m_isClient; }
    // Decrypted bytes that a read can take without the streams.
    bool hasBufferedPlaintext();

    ZRef<ZOpenSSLCertificate> peerCertificate();

    // The peer check: the internal check, then the system trust.
    ZResult verifyPeer(const ZString* host);
    // The internal check: chain verdict against the context's store, then the
    // host against the certificate.
    ZResult checkPeerCertificate(const ZString* host);
    // Whether a DNS name from a certificate matches the host by the standard
    // rules: case-insensitive, labels compared whole, "*" allowed only as
    // the whole left-most label of a name with at least three labels and
    // matching exactly one label; an IP address never matches a DNS name.
    static bool hostMatchesName(const ZString* name, const ZString* host);
    // The certificate's names against the host: 0 for a match, else
    // kZSSLErrAltNames when it has DNS names, kZSSLErrCommonName when not.
    ZResult namesVerdict(ZOpenSSLCertificate* certificate, const ZString* host);

protected:
    ZSSL(ZOpenSSLContext* context, ZOpenSSLBIO* binding, bool isClient, const ZString* host, uint64_t options);
    ~ZSSL() override;

private:
    using Lock = std::unique_lock<std::recursive_mutex>;
    struct Native;
    struct Send {
        std::vector<uint8_t> bytes;     // ciphertext; empty: only the completion
        ZRef<ZSelector> completion;     // may be null (handshake bytes)
        ZRef<ZRunLoop> runLoop;
    };

    void handshakeStep();
    void inputReadable(MRunLoopSource* source, uint32_t events);
    // Hands the handshake completion its result, once.
    void finishHandshake(ZResult result);
    // Queues what the BIO collected, with the completion.
    void queueCollectedLocked(ZRunLoop* runLoop, ZRef<ZSelector> completion);
    // Starts the next queued send when none is under way.
    void pumpSends();
    void sendDone(ZResult result);
    void stopReadWaitLocked();
    int readLocked(void* buffer, uint64_t length, uint64_t* count);
    // The library's connection object, borrowed.
    ssl_st* nativeSSL() const;

    std::recursive_mutex m_lock;  // guards every field below and the library calls
    bool m_isClient;
    ZRef<ZOpenSSLBIO> m_binding;
    ZRef<ZOpenSSLContext> m_context;
    Native* m_native;             // the SSL object, owned (it owns its BIO)
    bool m_isHandshakeDone = false;
    ZRef<ZString> m_host;         // may be null
    uint64_t m_options;
    int m_lastError = 0;
    bool m_isReadWaitScheduled = false;
    ZRef<ZSelector> m_handshakeCompletion;  // of the asynchronous handshake, until performed
    ZRef<ZRunLoop> m_runLoop;               // of the asynchronous handshake
    std::deque<Send> m_sends;               // asynchronous sends, in order
    bool m_isSending = false;               // the front send is with the output stream
};
