#include "ArborModules/SSLStream/OpenSSL/ZSSL.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <climits>
#include <new>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/SSL/ZOpenSSLCertificate.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/SSLStream/OpenSSL/ZOpenSSLBIO.h"
#include "ArborModules/SSLStream/OpenSSL/ZOpenSSLContext.h"
#include "ArborModules/SSLStream/ZSSLStream.h"

Z_DEFINE_CLASS_NAME(ZSSL);

struct ZSSL::Native {
    SSL* ssl = nullptr;
};

namespace {
const char kTag[] = "ZSSL";

// Logs and clears every queued library error.
void logQueuedErrors(const MObject* object, const char* format) {
    while (unsigned long error = ERR_get_error()) {
        char text[512];
        ERR_error_string_n(error, text, sizeof text);
        ZLog(kTag, object, kZLogDebug, format, text);
    }
}

int clampLength(uint64_t length) {
    return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}
}  // namespace

ZResult ZSSL::create(ZOpenSSLContext* context, ZOpenSSLBIO* binding, bool isClient, const ZString* host,
                     uint64_t options, ZRef<ZSSL>& out) {
    if (!context || !binding || !context->nativeContext())
        return kZErrInvalidArguments;
    ZRef<ZSSL> connection(new ZSSL(context, binding, isClient, host, options));
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context->nativeContext()));
    if (!ssl)
        return kZErrFail;
    connection->m_native->ssl = ssl;
    if (isClient && host) {
        const char* name = host->UTF8String();
        if (name && *name)
            SSL_set_tlsext_host_name(ssl, name);
    }
    BIO* bio = static_cast<BIO*>(binding->newNativeBIO());
    if (!bio)
        return kZErrFail;
    SSL_set_bio(ssl, bio, bio);
    if (isClient)
        SSL_set_connect_state(ssl);
    else
        SSL_set_accept_state(ssl);
    out = connection;
    return kZOK;
}

ZSSL::ZSSL(ZOpenSSLContext* context, ZOpenSSLBIO* binding, bool isClient, const ZString* host, uint64_t options)
    : m_isClient(isClient),
      m_binding(binding),
      m_context(context),
      m_native(new Native()),
      m_host(const_cast<ZString*>(host)),
      m_options(options) {}

ZSSL::~ZSSL() {
    if (m_isReadWaitScheduled && m_runLoop)
        (void)m_binding->input()->unscheduleFromRunLoop(m_runLoop.get());  // kZOK also when there was none
    if (m_isSending && m_binding->asyncWrite())
        m_binding->asyncWrite()->cancelAsyncWrite();
    if (m_native) {
        SSL_free(m_native->ssl);  // frees the BIO too
        delete m_native;
    }
}

ssl_st* ZSSL::nativeSSL() const {
    return m_native->ssl;
}

int ZSSL::lastError() {
    Lock lock(m_lock);
    return m_lastError;
}

bool ZSSL::isHandshakeDone() {
    Lock lock(m_lock);
    return m_isHandshakeDone;
}

bool ZSSL::hasBufferedPlaintext() {
    Lock lock(m_lock);
    return SSL_pending(m_native->ssl) > 0;
}

ZRef<ZOpenSSLCertificate> ZSSL::peerCertificate() {
    Lock lock(m_lock);
    X509* certificate = SSL_get1_peer_certificate(m_native->ssl);
    if (!certificate)
        return nullptr;
    ZRef<ZOpenSSLCertificate> result = ZOpenSSLCertificate::certificateWithX509(certificate, /*freeWhenDone=*/true);
    if (!result)
        X509_free(certificate);
    return result;
}

ZResult ZSSL::handshake() {
    Lock lock(m_lock);
    if (m_isHandshakeDone)
        return kZOK;
    if (m_handshakeCompletion)
        return kZErrInProgress;  // the run loop drives it
    m_binding->setReadBlocking(true);
    m_binding->setWriteBlocking(true);
    ERR_clear_error();
    const int rv = m_isClient ? SSL_connect(m_native->ssl) : SSL_accept(m_native->ssl);
    const int error = SSL_get_error(m_native->ssl, rv);
    if (rv != 1) {
        if (error == SSL_ERROR_WANT_READ)
            return kZErrEmpty;
        if (error == SSL_ERROR_WANT_WRITE)
            return kZErrInProgress;
        logQueuedErrors(this, "ssl err [%s]");
        return kZSSLErrHandshake;
    }
    m_isHandshakeDone = true;
    if (m_isClient && !(m_options & kZSSLOptionNoPeerCheck))
        return verifyPeer(m_host.get());
    return kZOK;
}

void ZSSL::startHandshake(ZRunLoop* runLoop, ZRef<ZSelector> completion) {
    if (!runLoop) {
        if (completion)
            completion->perform(ZResult(kZErrInvalidArguments));
        return;
    }
    {
        Lock lock(m_lock);
        m_handshakeCompletion = completion;
        m_runLoop = ZRef<ZRunLoop>(runLoop);
        m_binding->setReadBlocking(false);
        m_binding->setWriteBlocking(false);
    }
    ZRef<ZSelector> step = ZSelector::createWithMethod(this, &ZSSL::handshakeStep);
    if (runLoop->performSelector(step, /*runNowIfOnMainThread=*/false).failed())
        finishHandshake(kZErrFail);
}

void ZSSL::handshakeStep() {
    ZResult result = kZOK;
    bool isFinished = false;
    {
        Lock lock(m_lock);
        if (!m_handshakeCompletion)
            return;  // cancelled or finished
        if (m_isHandshakeDone) {
            isFinished = true;
        } else {
            m_binding->setReadBlocking(false);
            m_binding->setWriteBlocking(false);
            ERR_clear_error();
            const int rv = m_isClient ? SSL_connect(m_native->ssl) : SSL_accept(m_native->ssl);
            const int error = SSL_get_error(m_native->ssl, rv);
            queueCollectedLocked(m_runLoop.get(), nullptr);
            if (rv == 1) {
                m_isHandshakeDone = true;
                isFinished = true;
                // A server asks for no client certificate: only clients check.
                if (m_isClient && !(m_options & kZSSLOptionNoPeerCheck))
                    result = verifyPeer(m_host.get());
            } else if (error == SSL_ERROR_WANT_READ) {
                if (!m_isReadWaitScheduled) {
                    ZRef<ZSelector> handler = ZSelector::createEventCallback(this, &ZSSL::inputReadable);
                    if (m_binding->input()->scheduleInRunLoop(m_runLoop.get(), handler, "ZSSL wait read").ok()) {
                        m_isReadWaitScheduled = true;
                    } else {
                        isFinished = true;
                        result = kZErrFail;
                    }
                }
            } else {
                ZLog(kTag, this, kZLogDebug, "SSL connect error: %d, SSL_ERROR: %d", rv, error);
                logQueuedErrors(this, "ssl err [%s]");
                isFinished = true;
                result = kZErrFail;
            }
        }
    }
    pumpSends();
    if (isFinished)
        finishHandshake(result);
}

void ZSSL::inputReadable(MRunLoopSource*, uint32_t) {
    {
        Lock lock(m_lock);
        stopReadWaitLocked();
    }
    handshakeStep();
}

void ZSSL::stopReadWaitLocked() {
    if (m_isReadWaitScheduled && m_runLoop)
        (void)m_binding->input()->unscheduleFromRunLoop(m_runLoop.get());  // kZOK also when there was none
    m_isReadWaitScheduled = false;
}

void ZSSL::finishHandshake(ZResult result) {
    ZRef<ZSelector> completion;
    {
        Lock lock(m_lock);
        stopReadWaitLocked();
        completion = std::move(m_handshakeCompletion);
        m_handshakeCompletion = nullptr;
    }
    if (completion)
        completion->perform(result);
}

void ZSSL::cancelAsync() {
    std::deque<Send> dropped;
    MOutputStreamAsyncWrite* asyncWrite = nullptr;
    {
        Lock lock(m_lock);
        stopReadWaitLocked();
        m_handshakeCompletion = nullptr;
        dropped.swap(m_sends);
        if (m_isSending)
            asyncWrite = m_binding->asyncWrite();
        m_isSending = false;
    }
    if (asyncWrite)
        asyncWrite->cancelAsyncWrite();
}

int ZSSL::read(void* buffer, uint64_t length, uint64_t* count) {
    const int error = readLocked(buffer, length, count);
    // Bytes the library wrote while reading (a key update's answer) follow
    // the asynchronous writes when those are in use.
    pumpSends();
    return error;
}

int ZSSL::readLocked(void* buffer, uint64_t length, uint64_t* count) {
    Lock lock(m_lock);
    m_binding->setReadBlocking(false);
    ERR_clear_error();
    const int rv = SSL_read(m_native->ssl, buffer, clampLength(length));
    int error = rv > 0 ? SSL_ERROR_NONE : SSL_get_error(m_native->ssl, rv);
    // A transport that ends without a TLS close is a premature close, as
    // before the library reported it as a protocol error.
    if (error == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
        error = SSL_ERROR_SYSCALL;
    m_lastError = error;
    if (error != SSL_ERROR_NONE || !count)
        logQueuedErrors(this, "SSL Err - %s");
    else
        *count = static_cast<uint64_t>(rv);
    if (!m_binding->isWriteBlocking())
        queueCollectedLocked(m_runLoop.get(), nullptr);
    return error;
}

int ZSSL::write(const void* bytes, uint64_t length) {
    Lock lock(m_lock);
    m_binding->setWriteBlocking(true);
    ERR_clear_error();
    int error = SSL_ERROR_NONE;
    // SSL_write takes at most INT_MAX bytes at a time.
    const auto* cursor = static_cast<const uint8_t*>(bytes);
    while (length > 0 && error == SSL_ERROR_NONE) {
        const int chunk = clampLength(length);
        const int rv = SSL_write(m_native->ssl, cursor, chunk);
        if (rv <= 0) {
            error = SSL_get_error(m_native->ssl, rv);
            break;
        }
        cursor += rv;
        length -= static_cast<uint64_t>(rv);
    }
    m_lastError = error;
    return error;
}

int ZSSL::writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length, ZRef<ZSelector> completion) {
    int error = SSL_ERROR_NONE;
    {
        Lock lock(m_lock);
        m_binding->setWriteBlocking(false);
        ERR_clear_error();
        const auto* cursor = static_cast<const uint8_t*>(bytes);
        while (length > 0) {
            const int rv = SSL_write(m_native->ssl, cursor, clampLength(length));
            if (rv <= 0) {
                error = SSL_get_error(m_native->ssl, rv);
                break;
            }
            cursor += rv;
            length -= static_cast<uint64_t>(rv);
        }
        m_lastError = error;
        // What was encrypted goes out even after a failure, so that the byte
        // stream keeps no gap; the completion only with success.
        queueCollectedLocked(runLoop, error == SSL_ERROR_NONE ? completion : nullptr);
    }
    pumpSends();
    return error;
}

void ZSSL::queueCollectedLocked(ZRunLoop* runLoop, ZRef<ZSelector> completion) {
    std::vector<uint8_t> bytes = m_binding->takeCollectedBytes();
    if (bytes.empty() && !completion)
        return;
    Send send;
    send.bytes = std::move(bytes);
    send.completion = std::move(completion);
    send.runLoop = ZRef<ZRunLoop>(runLoop);
    m_sends.push_back(std::move(send));
}

void ZSSL::performCompletionLater(ZRunLoop* runLoop, ZSelector* completion, ZResult result) {
    if (!completion)
        return;
    ZRef<ZSelector> bound = completion->bind(ZSelectorArg(result.code()));
    if (runLoop && bound && runLoop->performSelector(bound, /*runNowIfOnMainThread=*/false).ok())
        return;
    completion->perform(result);
}

void ZSSL::pumpSends() {
    for (;;) {
        Send finished;
        ZResult finishedResult = kZOK;
        {
            Lock lock(m_lock);
            if (m_isSending || m_sends.empty())
                return;
            Send& next = m_sends.front();
            MOutputStreamAsyncWrite* asyncWrite = m_binding->asyncWrite();
            if (!next.bytes.empty() && asyncWrite && next.runLoop) {
                m_isSending = true;
                ZRef<ZSelector> done = ZSelector::createCompletionCallback(this, &ZSSL::sendDone);
                const ZResult started =
                    asyncWrite->writeAsync(next.runLoop.get(), next.bytes.data(), next.bytes.size(), done);
                if (started.ok())
                    return;  // sendDone continues
                m_isSending = false;
                finishedResult = started;
            } else if (!next.bytes.empty()) {
                ZLog("ZOpenSSLBIO", this, kZLogDebug, "write react on read");
                finishedResult = m_binding->output()->write(next.bytes.data(), next.bytes.size());
            }
            finished = std::move(next);
            m_sends.pop_front();
        }
        performCompletionLater(finished.runLoop.get(), finished.completion.get(), finishedResult);
        if (finishedResult.failed()) {
            bool isHandshaking = false;
            {
                Lock lock(m_lock);
                isHandshaking = !m_isHandshakeDone && m_handshakeCompletion;
            }
            if (isHandshaking) {
                ZLog(kTag, this, kZLogDebug, "write fail");
                finishHandshake(finishedResult);
            }
        }
    }
}

void ZSSL::sendDone(ZResult result) {
    Send finished;
    bool isHandshaking = false;
    {
        Lock lock(m_lock);
        if (!m_isSending || m_sends.empty())
            return;  // cancelled meanwhile
        m_isSending = false;
        finished = std::move(m_sends.front());
        m_sends.pop_front();
        isHandshaking = !m_isHandshakeDone && m_handshakeCompletion;
    }
    if (finished.completion)
        finished.completion->perform(result);
    if (result.failed() && isHandshaking) {
        ZLog(kTag, this, kZLogDebug, "write fail");
        finishHandshake(result);
    }
    pumpSends();
}
