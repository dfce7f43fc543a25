// ZMD5: MD5 digests (RFC 1321) of bytes and the hexadecimal text of the digest
// of a string's UTF-8 form. The digest runs on OpenSSL's libcrypto. Any
// thread; nothing is kept between calls.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZMutableString;
class ZString;

class ZMD5 : public ZObject {
    Z_DECLARE_CLASS();

public:
    // "ZMD5", then the ZObject answers.
    void* conformsTo(ZClassName name) override;

    // The length of a digest in bytes.
    static constexpr uint32_t kDigestLength = 16;

    // Writes the 16-byte digest of the bytes to out (which holds 16 bytes).
    // Null bytes digest as the empty message. False only when the library
    // fails; out is then zeroed.
    static bool digest(const void* bytes, uint64_t length, uint8_t out[kDigestLength]);
    // The digest of the string's UTF-8 form as 32 hexadecimal digits, high
    // nibble first; "A"-"F" when uppercase, else "a"-"f". Null for a null
    // string or one that has no UTF-8 form (an unpaired surrogate).
    static ZRef<ZMutableString> hexDigestOfString(const ZString* string, bool uppercase);

protected:
    ZMD5() = default;
    ~ZMD5() override = default;
};
