#include "ArborModules/SSLStream/OpenSSL/ZOpenSSLInputStream.h"

#include <openssl/ssl.h>

#include <new>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborModules/SSLStream/OpenSSL/ZSSL.h"
#include "ArborModules/SSLStream/ZSSLStream.h"

Z_DEFINE_CLASS_NAME(ZOpenSSLInputStream);

namespace {
const char kTag[] = "ZSSL";
}  // namespace

ZRef<ZOpenSSLInputStream> ZOpenSSLInputStream::streamWithSSL(ZSSL* ssl, ZInputStream* input, ZOutputStream* output) {
    if (!ssl || !input || !output)
        return nullptr;
    return ZRef<ZOpenSSLInputStream>(new ZOpenSSLInputStream(ssl, input, output));
}

ZOpenSSLInputStream::ZOpenSSLInputStream(ZSSL* ssl, ZInputStream* input, ZOutputStream* output)
    : m_ssl(ssl), m_input(input), m_output(output) {}

ZOpenSSLInputStream::~ZOpenSSLInputStream() = default;

void* ZOpenSSLInputStream::conformsTo(ZClassName name) {
    if (name == kClassName)
        return static_cast<ZOpenSSLInputStream*>(this);
    if (name == kZSSLInputStreamName)
        return static_cast<ZOpenSSLInputStream*>(this);
    if (void* p = ZInputStream::conformsTo(name))
        return p;
    if (name == MStreamSocketInfo::kClassName)
        return static_cast<MStreamSocketInfo*>(this);
    return nullptr;
}

ZResult ZOpenSSLInputStream::waitForData(double seconds) {
    Lock lock(m_lock);
    if (m_isCancelled)
        return kZErrCancelled;
    const ZResult handshake = m_ssl->handshake();
    if (handshake.failed())
        return handshake;
    if (m_ssl->hasBufferedPlaintext())
        return kZOK;
    if (m_ssl->lastError() == SSL_ERROR_WANT_WRITE)
        ZLog(kTag, this, kZLogDebug, "wait wri");
    ZRef<ZInputStream> input = m_input;
    lock.unlock();
    return input->waitForData(seconds);
}

ZResult ZOpenSSLInputStream::read(void* buffer, uint64_t length, uint64_t& bytesRead) {
    Lock lock(m_lock);
    if (m_isCancelled)
        return kZErrCancelled;
    const ZResult handshake = m_ssl->handshake();
    if (handshake.failed())
        return handshake;
    bytesRead = 0;
    uint64_t count = 0;
    const int error = m_ssl->read(buffer, length, &count);
    switch (error) {
    case SSL_ERROR_NONE:
        bytesRead = count;
        addToByteCountLocked(count);
        return kZOK;
    case SSL_ERROR_WANT_READ:
        return kZErrEmpty;
    case SSL_ERROR_WANT_WRITE:
        ZLog(kTag, this, kZLogDebug, "wait write on read!");
        return kZErrEmpty;
    case SSL_ERROR_ZERO_RETURN:
        return kZErrEOF;
    case SSL_ERROR_SYSCALL:
        if (m_isCancelled)
            return kZErrCancelled;
        ZLog(kTag, this, kZLogDebug, "SSL Error: Premature close\n");
        return kZErrResetByPeer;
    default:
        if (m_isCancelled)
            return kZErrCancelled;
        ZLog(kTag, this, kZLogDebug, "SSL read problem %d", error);
        return kZErrFail;
    }
}

ZRef<MRunLoopSource> ZOpenSSLInputStream::socketInfo() {
    return m_input->socketInfo();
}

void ZOpenSSLInputStream::cancel() {
    // The streams never change: no lock, so that a blocked read is woken.
    m_input->cancel();
    m_output->cancel();
    ZInputStream::cancel();
}

ZRef<ZSocket> ZOpenSSLInputStream::socket() {
    MStreamSocketInfo* info = ZConformsTo<MStreamSocketInfo>(m_input);
    return info ? info->socket() : nullptr;
}
