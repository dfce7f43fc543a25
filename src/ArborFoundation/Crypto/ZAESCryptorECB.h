// ZAESCryptorECB: AES in electronic codebook mode over whole 16-byte blocks,
// with keys of 128, 192 or 256 bits: each block is processed by itself.
//
// One thread at a time.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Crypto/ZAESBlockCipher.h"

class ZData;
class ZMutableData;

class ZAESCryptorECB : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    // The name the object answers with className.
    static const char kGenericClassName[];
    ZClassName className() const override { return kGenericClassName; }
    // "ZAESCryptorECB_Generic" and "ZAESCryptorECB", then the ZObject answers.
    void* conformsTo(ZClassName name) override;

    // A new cryptor for the key (keyBits / 8 bytes of it are read). Null for
    // a null key, a size other than 128, 192 or 256 bits, or when the library
    // fails.
    static ZRef<ZAESCryptorECB> cryptorWithKey(const void* key, uint32_t keyBits);

    // As ZAESCryptorCBC's: whole blocks only, a null out works in place,
    // kZErrFail (output zeroed) only when the library fails.
    virtual ZRef<ZMutableData> encryptData(const ZData* data);
    virtual ZResult encrypt(void* bytes, int64_t length, void* out);
    virtual ZRef<ZMutableData> decryptData(const ZData* data);
    virtual ZResult decrypt(void* bytes, int64_t length, void* out);

protected:
    ZAESCryptorECB() = default;
    ~ZAESCryptorECB() override = default;

private:
    ZAESBlockCipher m_encryptor;
    ZAESBlockCipher m_decryptor;
};
