// ZOpenSSLBIO: binds one TLS library BIO to an input and output stream pair,
// so that TLS runs over any streams.
//
// Reads: blocking mode reads exactly the bytes asked for (readFully); else a
// single read, where "no data yet" asks the library to retry. Writes:
// blocking mode writes through the output stream's write; else the bytes are
// collected, and the connection (ZSSL) hands them to the output stream
// asynchronously in order (takeCollectedBytes).
//
// Threads: used under the connection's lock.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"

class MOutputStreamAsyncWrite;
class ZInputStream;
class ZOutputStream;

class ZOpenSSLBIO : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Null for a missing stream or when the library refuses the method table.
    static ZRef<ZOpenSSLBIO> bioWithStreams(ZInputStream* input, ZOutputStream* output);

    // A new library BIO whose data is this object; the caller hands it to
    // the SSL object, which frees it. This object must outlive it.
    void* newNativeBIO();

    void setReadBlocking(bool isBlocking) { m_isReadBlocking = isBlocking; }
    void setWriteBlocking(bool isBlocking) { m_isWriteBlocking = isBlocking; }
    bool isWriteBlocking() const { return m_isWriteBlocking; }
    // The bytes collected by non-blocking writes since the last call.
    std::vector<uint8_t> takeCollectedBytes();

    ZInputStream* input() const { return m_input.get(); }
    ZOutputStream* output() const { return m_output.get(); }
    // The output stream's asynchronous writes, or null.
    MOutputStreamAsyncWrite* asyncWrite() const { return m_asyncWrite; }

    // The BIO callbacks.
    int readBytes(char* buffer, int length, uint32_t* retryFlags);
    int writeBytes(const char* bytes, int length, uint32_t* retryFlags);

protected:
    ZOpenSSLBIO(ZInputStream* input, ZOutputStream* output);
    ~ZOpenSSLBIO() override;

private:
    struct Native;
    Native* m_native;                          // the method table, owned
    ZRef<ZInputStream> m_input;
    ZRef<ZOutputStream> m_output;
    MOutputStreamAsyncWrite* m_asyncWrite;     // m_output's interface, or null
    bool m_isReadBlocking = false;
    bool m_isWriteBlocking = false;
    std::vector<uint8_t> m_collected;          // non-blocking writes not yet handed on
};
