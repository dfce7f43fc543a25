// ZOpenSSLContext: one TLS context (the library's SSL_CTX) with the client
// or server settings, kept by every connection made from it. The context
// holds a ZOpenSSLHelper for its life.
//
// Threads: set up once by its creator, then only read.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZData;

class ZOpenSSLContext : public ZObject {
    Z_DECLARE_CLASS();

public:
    // An empty context; null when the library cannot start.
    static ZRef<ZOpenSSLContext> context();

    // Client settings from the option flags (kZSSLOption...). The library
    // never fails the handshake on certificate grounds: the peer check after
    // it decides. -1 when the context cannot be made.
    ZResult initClient(uint64_t options);
    // Server settings with a PEM chain (leaf first) and a PEM private key;
    // -1 when the chain or key is unusable or they do not belong together.
    ZResult initServer(uint64_t options, const ZData* chainPEM, const ZData* keyPEM);

    // The library's SSL_CTX, borrowed; null before init.
    void* nativeContext() const;

protected:
    ZOpenSSLContext();
    ~ZOpenSSLContext() override;

private:
    struct Native;
    Native* m_native;           // the SSL_CTX, owned
    ZRef<ZObject> m_helper;     // keeps the library started
};
