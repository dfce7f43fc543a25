#include "ArborModules/SSLStream/OpenSSL/ZOpenSSLBIO.h"

#include <openssl/bio.h>

#include <cstring>
#include <new>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"

Z_DEFINE_CLASS_NAME(ZOpenSSLBIO);

struct ZOpenSSLBIO::Native {
    BIO_METHOD* method = nullptr;
};

namespace {

constexpr uint32_t kRetryRead = 1;
constexpr uint32_t kRetryWrite = 2;

void applyRetry(BIO* bio, uint32_t retry) {
    BIO_clear_flags(bio, BIO_FLAGS_READ | BIO_FLAGS_WRITE | BIO_FLAGS_IO_SPECIAL | BIO_FLAGS_SHOULD_RETRY);
    if (retry & kRetryRead)
        BIO_set_flags(bio, BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY);
    if (retry & kRetryWrite)
        BIO_set_flags(bio, BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY);
}

int bioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    BIO_clear_flags(bio, ~0);
    return 1;
}

int bioDestroy(BIO* bio) {
    if (!bio)
        return 0;
    BIO_set_init(bio, 0);
    BIO_clear_flags(bio, ~0);
    return 1;
}

int bioRead(BIO* bio, char* buffer, int length) {
    auto* binding = static_cast<ZOpenSSLBIO*>(BIO_get_data(bio));
    uint32_t retry = 0;
    const int result = binding ? binding->readBytes(buffer, length, &retry) : -1;
    applyRetry(bio, retry);
    return result;
}

int bioWrite(BIO* bio, const char* bytes, int length) {
    auto* binding = static_cast<ZOpenSSLBIO*>(BIO_get_data(bio));
    uint32_t retry = 0;
    const int result = binding ? binding->writeBytes(bytes, length, &retry) : -1;
    applyRetry(bio, retry);
    return result;
}

int bioPuts(BIO* bio, const char* text) {
    return bioWrite(bio, text, static_cast<int>(strlen(text)));
}

int bioGets(BIO*, char*, int) {
    return -1;
}

long bioCtrl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

}  // namespace

ZRef<ZOpenSSLBIO> ZOpenSSLBIO::bioWithStreams(ZInputStream* input, ZOutputStream* output) {
    if (!input || !output)
        return nullptr;
    ZRef<ZOpenSSLBIO> binding(new ZOpenSSLBIO(input, output));
    return binding;
}

ZOpenSSLBIO::ZOpenSSLBIO(ZInputStream* input, ZOutputStream* output)
    : m_native(new Native()),
      m_input(input),
      m_output(output),
      m_asyncWrite(ZConformsTo<MOutputStreamAsyncWrite>(output)) {}

ZOpenSSLBIO::~ZOpenSSLBIO() {
    if (m_native) {
        if (m_native->method)
            BIO_meth_free(m_native->method);
        delete m_native;
    }
}

void* ZOpenSSLBIO::newNativeBIO() {
    if (!m_native)
        return nullptr;
    if (!m_native->method) {
        BIO_METHOD* method = BIO_meth_new(BIO_TYPE_SOURCE_SINK, "ZOpenSSLBIO");
        if (!method)
            return nullptr;
        BIO_meth_set_create(method, bioCreate);
        BIO_meth_set_destroy(method, bioDestroy);
        BIO_meth_set_read(method, bioRead);
        BIO_meth_set_write(method, bioWrite);
        BIO_meth_set_puts(method, bioPuts);
        BIO_meth_set_gets(method, bioGets);
        BIO_meth_set_ctrl(method, bioCtrl);
        m_native->method = method;
    }
    BIO* bio = BIO_new(m_native->method);
    if (bio)
        BIO_set_data(bio, this);
    return bio;
}

std::vector<uint8_t> ZOpenSSLBIO::takeCollectedBytes() {
    std::vector<uint8_t> bytes;
    bytes.swap(m_collected);
    return bytes;
}

int ZOpenSSLBIO::readBytes(char* buffer, int length, uint32_t* retryFlags) {
    if (length <= 0)
        return 0;
    uint64_t count = 0;
    ZResult result = kZOK;
    if (m_isReadBlocking) {
        result = m_input->readFully(buffer, static_cast<uint64_t>(length), &count);
        // The end after at least one byte still delivers those bytes.
        if (result.code() == kZErrEOF && count > 0)
            result = kZOK;
    } else {
        result = m_input->read(buffer, static_cast<uint64_t>(length), count);
        if (result.code() == kZErrEOF)
            return 0;  // end of file for the library
    }
    if (result.ok())
        return static_cast<int>(count);
    if (result.code() == kZErrEmpty)
        *retryFlags = kRetryRead;
    return -1;
}

int ZOpenSSLBIO::writeBytes(const char* bytes, int length, uint32_t* retryFlags) {
    if (length <= 0)
        return 0;
    if (!m_isWriteBlocking) {
        m_collected.insert(m_collected.end(), bytes, bytes + length);
        return length;
    }
    const ZResult result = m_output->write(bytes, static_cast<uint64_t>(length));
    if (result.ok())
        return length;
    if (result.code() == kZErrInProgress || result.code() == kZErrEmpty)
        *retryFlags = kRetryWrite;
    return -1;
}
