// ZSHA: a SHA-1, SHA-224 or SHA-256 digest (FIPS 180-4) of one message fed in
// pieces. The digest runs on OpenSSL's libcrypto.
//
// One thread at a time. An object serves one message: fed, then finished.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZData;
class ZMutableData;

class ZSHA : public ZObject {
    Z_DECLARE_CLASS();

public:
    // "ZSHA", then the ZObject answers.
    void* conformsTo(ZClassName name) override;

    // A digest object for 160 (SHA-1), 224 or 256 bits. Any other size gives
    // an object whose update fails and whose final answers null. Null only
    // when memory is short.
    static ZRef<ZSHA> shaWithBits(int32_t bits);

    // One-call forms: the digest of the data's bytes (null data: the empty
    // message) as a new data of 20, 28 or 32 bytes; null if the library fails.
    static ZRef<ZMutableData> digestSHA1(const ZData* data);
    static ZRef<ZMutableData> digestSHA224(const ZData* data);
    static ZRef<ZMutableData> digestSHA256(const ZData* data);

    // Starts a new message of the given size, dropping any earlier state.
    void initWithBits(int32_t bits);
    // Feeds the data's bytes (nothing for null). kZOK; kZErrFail for an
    // unsupported size, after final, or when the library fails.
    ZResult update(const ZData* data);
    // Finishes the digest and answers it (size / 8 bytes), retained; the same
    // data again on later calls. Null for an unsupported size or when the
    // library fails.
    ZRef<ZMutableData> final();

    // The size asked for at initialisation.
    int32_t bits() const { return m_bits; }

protected:
    ZSHA();
    ~ZSHA() override;

private:
    struct Native;
    Native* m_native = nullptr;       // the library's digest context; null for an unsupported size
    int32_t m_bits = 0;
    ZRef<ZMutableData> m_output;      // set by final
    bool m_isFailed = false;          // the library failed on this message
};
