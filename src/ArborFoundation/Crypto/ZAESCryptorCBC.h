// ZAESCryptorCBC: AES in cipher block chaining mode over whole 16-byte
// blocks, with keys of 128, 192 or 256 bits. Encryption and decryption keep
// separate chaining values that run on from call to call, so one cryptor can
// encrypt one stream and decrypt another.
//
// One thread at a time.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Crypto/ZAESBlockCipher.h"

class ZData;
class ZMutableData;

class ZAESCryptorCBC : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    // The name the object answers with className.
    static const char kGenericClassName[];
    ZClassName className() const override { return kGenericClassName; }
    // "ZAESCryptorCBC_Generic" and "ZAESCryptorCBC", then the ZObject answers.
    void* conformsTo(ZClassName name) override;

    // A new cryptor for the key (keyBits / 8 bytes of it are read). Both
    // chaining values start as the 16 iv bytes, or as zeros for a null iv.
    // Null for a null key, a size other than 128, 192 or 256 bits, or when
    // the library fails.
    static ZRef<ZAESCryptorCBC> cryptorWithKey(const void* key, uint32_t keyBits, const void* iv);

    // The four operations process floor(length / 16) whole blocks (none for
    // a length below 16, negative included); a partial tail is neither
    // processed nor copied. A null out works in place; otherwise bytes stays
    // unchanged. kZOK; kZErrFail only when the library fails, with the
    // output zeroed.

    // A new data of the input's length: the processed blocks, then zeros in
    // place of a partial tail. Null for a null data or when memory is short.
    virtual ZRef<ZMutableData> encryptData(const ZData* data);
    virtual ZResult encrypt(void* bytes, int64_t length, void* out);
    virtual ZRef<ZMutableData> decryptData(const ZData* data);
    virtual ZResult decrypt(void* bytes, int64_t length, void* out);
    // Restarts both chaining values as at creation: the iv, or zeros for null.
    virtual ZResult setIV(const void* iv);

protected:
    ZAESCryptorCBC() = default;
    ~ZAESCryptorCBC() override = default;

private:
    ZAESBlockCipher m_encryptor;  // the key schedule and chaining value of encryption
    ZAESBlockCipher m_decryptor;  // the same for decryption
};
