#include "ArborModules/SSLStream/OpenSSL/ZOpenSSLHelper.h"

#include <openssl/ssl.h>

#include <mutex>
#include <new>

#include "ArborFoundation/Runtime/ZClassFactory.h"

Z_DEFINE_CLASS_NAME(ZOpenSSLHelper);
Z_REGISTER_CLASS(ZOpenSSLHelper, &ZOpenSSLHelper::create);

namespace {
std::mutex s_useLock;  // guards s_useCount
int s_useCount = 0;
}  // namespace

ZRef<ZObject> ZOpenSSLHelper::create() {
    return ZRef<ZObject>(new ZOpenSSLHelper());
}

int ZOpenSSLHelper::useCount() {
    std::lock_guard<std::mutex> lock(s_useLock);
    return s_useCount;
}

ZOpenSSLHelper::ZOpenSSLHelper() {
    std::lock_guard<std::mutex> lock(s_useLock);
    if (s_useCount == 0) {
        OPENSSL_init_ssl(0, nullptr);
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    }
    ++s_useCount;
}

ZOpenSSLHelper::~ZOpenSSLHelper() {
    std::lock_guard<std::mutex> lock(s_useLock);
    --s_useCount;
}
