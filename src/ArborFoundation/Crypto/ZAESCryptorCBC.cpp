#include "ArborFoundation/Crypto/ZAESCryptorCBC.h"

#include <new>

#include "ArborFoundation/Data/ZData.h"

Z_DEFINE_CLASS_NAME(ZAESCryptorCBC);
const char ZAESCryptorCBC::kGenericClassName[] = "ZAESCryptorCBC_Generic";

void* ZAESCryptorCBC::conformsTo(ZClassName name) {
    if (name == kGenericClassName || name == kClassName)
        return static_cast<ZAESCryptorCBC*>(this);
    return ZObject::conformsTo(name);
}

ZRef<ZAESCryptorCBC> ZAESCryptorCBC::cryptorWithKey(const void* key, uint32_t keyBits, const void* iv) {
    ZRef<ZAESCryptorCBC> cryptor(new ZAESCryptorCBC);
    const auto* keyBytes = static_cast<const uint8_t*>(key);
    const auto* ivBytes = static_cast<const uint8_t*>(iv);
    if (!cryptor->m_encryptor.init(ZAESBlockCipher::Mode::kCBC, /*isEncrypting=*/true, keyBytes, keyBits, ivBytes) ||
        !cryptor->m_decryptor.init(ZAESBlockCipher::Mode::kCBC, /*isEncrypting=*/false, keyBytes, keyBits, ivBytes))
        return nullptr;
    return cryptor;
}

ZRef<ZMutableData> ZAESCryptorCBC::encryptData(const ZData* data) { return m_encryptor.processData(data); }

ZResult ZAESCryptorCBC::encrypt(void* bytes, int64_t length, void* out) {
    return m_encryptor.processBlocks(bytes, length, out);
}

ZRef<ZMutableData> ZAESCryptorCBC::decryptData(const ZData* data) { return m_decryptor.processData(data); }

ZResult ZAESCryptorCBC::decrypt(void* bytes, int64_t length, void* out) {
    return m_decryptor.processBlocks(bytes, length, out);
}

ZResult ZAESCryptorCBC::setIV(const void* iv) {
    const auto* ivBytes = static_cast<const uint8_t*>(iv);
    return m_encryptor.setIV(ivBytes) && m_decryptor.setIV(ivBytes) ? kZOK : kZErrFail;
}
