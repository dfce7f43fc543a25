#include "ArborModules/SSLStream/OpenSSL/ZOpenSSLStream.h"

#include <new>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/SSL/ZOpenSSLCertificate.h"
#include "ArborModules/SSLStream/OpenSSL/ZOpenSSLBIO.h"
#include "ArborModules/SSLStream/OpenSSL/ZOpenSSLContext.h"
#include "ArborModules/SSLStream/OpenSSL/ZOpenSSLInputStream.h"
#include "ArborModules/SSLStream/OpenSSL/ZOpenSSLOutputStream.h"
#include "ArborModules/SSLStream/OpenSSL/ZSSL.h"

Z_DEFINE_CLASS_NAME(ZOpenSSLStream);
Z_REGISTER_IMPLEMENTATION(ZOpenSSLStream, ZSSLStream, &ZOpenSSLStream::create, 1);

ZRef<ZObject> ZOpenSSLStream::create() {
    return ZRef<ZObject>(new ZOpenSSLStream());
}

// The TLS streams may outlive this object and keep the connection working.
ZOpenSSLStream::~ZOpenSSLStream() = default;

void* ZOpenSSLStream::conformsTo(ZClassName name) { return ZConformsToChain<ZOpenSSLStream, ZSSLStream>(this, name); }

ZResult ZOpenSSLStream::start(ZInputStream* input, ZOutputStream* output, bool isClient, const ZString* host,
                              uint64_t options, const ZData* chainPEM, const ZData* keyPEM) {
    if (!input || !output)
        return kZErrInvalidArguments;
    if (m_ssl)
        return kZErrFail;  // started once
    ZRef<ZOpenSSLContext> context = ZOpenSSLContext::context();
    if (!context)
        return kZErrFail;
    const ZResult contextResult =
        isClient ? context->initClient(options) : context->initServer(0, chainPEM, keyPEM);
    if (contextResult.failed())
        return contextResult;
    ZRef<ZOpenSSLBIO> binding = ZOpenSSLBIO::bioWithStreams(input, output);
    if (!binding)
        return kZErrFail;
    ZRef<ZSSL> ssl;
    if (ZCheckResult(ZSSL::create(context.get(), binding.get(), isClient, isClient ? host : nullptr,
                                  isClient ? options : 0, ssl))
            .failed())
        return kZErrFail;
    ZRef<ZOpenSSLInputStream> tlsInput = ZOpenSSLInputStream::streamWithSSL(ssl.get(), input, output);
    ZRef<ZOpenSSLOutputStream> tlsOutput = ZOpenSSLOutputStream::streamWithSSL(ssl.get(), input, output);
    if (!tlsInput || !tlsOutput)
        return kZErrFail;
    m_ssl = ssl;
    m_inputStream = tlsInput;
    m_outputStream = tlsOutput;
    return kZOK;
}

ZResult ZOpenSSLStream::startClient(ZInputStream* input, ZOutputStream* output, const ZString* host,
                                    uint64_t options) {
    return start(input, output, /*isClient=*/true, host, options, nullptr, nullptr);
}

ZResult ZOpenSSLStream::startServer(ZInputStream* input, ZOutputStream* output, const ZData* chainPEM,
                                    const ZData* keyPEM) {
    return start(input, output, /*isClient=*/false, nullptr, 0, chainPEM, keyPEM);
}

ZResult ZOpenSSLStream::handshake() {
    return m_ssl ? m_ssl->handshake() : ZResult(kZErrNotReady);
}

void ZOpenSSLStream::startHandshake(ZRunLoop* runLoop, ZRef<ZSelector> completion) {
    if (!m_ssl) {
        if (completion)
            completion->perform(ZResult(kZErrNotReady));
        return;
    }
    m_ssl->startHandshake(runLoop, std::move(completion));
}

void ZOpenSSLStream::cancelAsync() {
    if (m_ssl)
        m_ssl->cancelAsync();
}

ZRef<ZInputStream> ZOpenSSLStream::inputStream() {
    return m_inputStream;
}

ZRef<ZOutputStream> ZOpenSSLStream::outputStream() {
    return m_outputStream;
}

ZRef<ZSSLCertificate> ZOpenSSLStream::peerCertificate() {
    return m_ssl ? ZRef<ZSSLCertificate>(m_ssl->peerCertificate()) : nullptr;
}
