// ZAESBlockCipher: one direction of AES (FIPS-197) over whole 16-byte blocks,
// in CBC or ECB mode, on OpenSSL's libcrypto (constant time, and hardware
// accelerated where the processor has AES instructions). The cryptor classes
// embed two of them, one per direction. Not an object; no lock: its owner
// serialises access.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZData;
class ZMutableData;

class ZAESBlockCipher {
public:
    static constexpr uint32_t kBlockSize = 16;

    enum class Mode { kCBC, kECB };

    ZAESBlockCipher() = default;
    ~ZAESBlockCipher();
    ZAESBlockCipher(const ZAESBlockCipher&) = delete;
    ZAESBlockCipher& operator=(const ZAESBlockCipher&) = delete;

    // Expands the key (keyBits 128, 192 or 256; key holds keyBits / 8 bytes).
    // In CBC mode the chaining value starts as the 16 iv bytes, or zeros for
    // a null iv. False for another key size or when the library fails.
    bool init(Mode mode, bool isEncrypting, const uint8_t* key, uint32_t keyBits, const uint8_t* iv);
    // CBC: the chaining value restarts as the iv (zeros for null).
    bool setIV(const uint8_t* iv);
    // Processes length bytes, a multiple of 16, from in to out. out may be in
    // itself or any other buffer, overlapping or not. The chaining value runs
    // on from the previous call. False when the library fails; out is then
    // zeroed, so that no half-processed bytes leave.
    bool process(const uint8_t* in, uint8_t* out, uint64_t length);

    // The cryptors' operations. processBlocks: floor(length / 16) whole
    // blocks of bytes (none for a negative length) to out, or in place for a
    // null out; kZOK, or kZErrFail when the library fails. processData: a new
    // data of the input's length with the processed blocks and zeros in
    // place of a partial tail; null for a null data or a failure.
    ZResult processBlocks(void* bytes, int64_t length, void* out);
    ZRef<ZMutableData> processData(const ZData* data);

private:
    struct Native;
    Native* m_native = nullptr;  // the library's cipher context; null until init
};
