#include "ArborModules/SSLStream/OpenSSL/ZOpenSSLOutputStream.h"

#include <openssl/ssl.h>

#include <new>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborModules/SSLStream/OpenSSL/ZSSL.h"
#include "ArborModules/SSLStream/ZSSLStream.h"

Z_DEFINE_CLASS_NAME(ZOpenSSLOutputStream);

namespace {
const char kTag[] = "ZSSL";
}  // namespace

ZRef<ZOpenSSLOutputStream> ZOpenSSLOutputStream::streamWithSSL(ZSSL* ssl, ZInputStream* input,
                                                               ZOutputStream* output) {
    if (!ssl || !input || !output)
        return nullptr;
    return ZRef<ZOpenSSLOutputStream>(new ZOpenSSLOutputStream(ssl, input, output));
}

ZOpenSSLOutputStream::ZOpenSSLOutputStream(ZSSL* ssl, ZInputStream* input, ZOutputStream* output)
    : m_ssl(ssl), m_input(input), m_output(output) {}

ZOpenSSLOutputStream::~ZOpenSSLOutputStream() = default;

void* ZOpenSSLOutputStream::conformsTo(ZClassName name) {
    if (name == kClassName || name == kZSSLOutputStreamName)
        return static_cast<ZOpenSSLOutputStream*>(this);
    if (void* p = ZOutputStream::conformsTo(name))
        return p;
    if (name == MOutputStreamAsyncWrite::kClassName)
        return static_cast<MOutputStreamAsyncWrite*>(this);
    if (name == MStreamSocketInfo::kClassName)
        return static_cast<MStreamSocketInfo*>(this);
    return nullptr;
}

ZResult ZOpenSSLOutputStream::write(const void* bytes, uint64_t length) {
    // The handshake and the write run outside the stream lock, so that
    // cancel can interrupt them.
    const ZResult handshake = m_ssl->handshake();
    if (handshake.code() == kZErrEmpty)
        return kZErrInProgress;
    if (handshake.failed())
        return handshake;
    if (isCancelled())
        return kZErrCancelled;
    const int error = m_ssl->write(bytes, length);
    if (isCancelled())
        return kZErrCancelled;
    switch (error) {
    case SSL_ERROR_NONE: {
        Lock lock(m_lock);
        addToByteCountLocked(length);
        return kZOK;
    }
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        return kZErrInProgress;
    case SSL_ERROR_SYSCALL:
        return kZErrFail;
    default:
        ZLog(kTag, this, kZLogDebug, "SSL write problem %d", error);
        return kZErrFail;
    }
}

ZResult ZOpenSSLOutputStream::writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length,
                                         ZRef<ZSelector> completion) {
    bool isStartingHandshake = false;
    {
        Lock lock(m_lock);
        if (m_ssl->isHandshakeDone() && !m_isHandshaking) {
            if (m_ssl->writeAsync(runLoop, bytes, length, completion) != SSL_ERROR_NONE)
                ZSSL::performCompletionLater(runLoop, completion.get(), kZErrFail);
            addToByteCountLocked(length);
            return kZOK;
        }
        // Before the handshake: every write waits in order.
        PendingWrite pending;
        const auto* begin = static_cast<const uint8_t*>(bytes);
        pending.bytes.assign(begin, begin + length);
        pending.completion = std::move(completion);
        pending.runLoop = ZRef<ZRunLoop>(runLoop);
        m_pendingWrites.push_back(std::move(pending));
        if (!m_isHandshaking) {
            m_isHandshaking = true;
            isStartingHandshake = true;
        }
    }
    if (isStartingHandshake)
        m_ssl->startHandshake(runLoop, ZSelector::createCompletionCallback(this, &ZOpenSSLOutputStream::didHandshake));
    return kZOK;
}

void ZOpenSSLOutputStream::didHandshake(ZResult result) {
    ZLog(kTag, this, kZLogDebug, "didHandshake, result %d", result.code());
    std::vector<PendingWrite> pending;
    std::vector<PendingWrite> failed;
    {
        Lock lock(m_lock);
        pending.swap(m_pendingWrites);
        m_isHandshaking = false;
        for (PendingWrite& write : pending) {
            if (result.failed()) {
                failed.push_back(std::move(write));
                continue;
            }
            if (m_ssl->writeAsync(write.runLoop.get(), write.bytes.data(), write.bytes.size(), write.completion) !=
                SSL_ERROR_NONE) {
                failed.push_back(std::move(write));
                continue;
            }
            addToByteCountLocked(write.bytes.size());
        }
    }
    const ZResult failure = result.failed() ? result : ZResult(kZErrFail);
    for (PendingWrite& write : failed)
        ZSSL::performCompletionLater(write.runLoop.get(), write.completion.get(), failure);
}

void ZOpenSSLOutputStream::cancelAsyncWrite() {
    std::vector<PendingWrite> dropped;
    {
        Lock lock(m_lock);
        dropped.swap(m_pendingWrites);
        m_isHandshaking = false;
    }
    m_ssl->cancelAsync();
}

void ZOpenSSLOutputStream::cancel() {
    // The streams never change: no lock, so that a blocked write is woken.
    m_input->cancel();
    m_output->cancel();
    ZOutputStream::cancel();
}

ZRef<ZSocket> ZOpenSSLOutputStream::socket() {
    MStreamSocketInfo* info = ZConformsTo<MStreamSocketInfo>(m_output);
    return info ? info->socket() : nullptr;
}
