#include "ArborFoundation/Crypto/ZAESCryptorECB.h"

#include <new>

#include "ArborFoundation/Data/ZData.h"

Z_DEFINE_CLASS_NAME(ZAESCryptorECB);
const char ZAESCryptorECB::kGenericClassName[] = "ZAESCryptorECB_Generic";

void* ZAESCryptorECB::conformsTo(ZClassName name) {
    if (name == kGenericClassName || name == kClassName)
        return static_cast<ZAESCryptorECB*>(this);
    return ZObject::conformsTo(name);
}

ZRef<ZAESCryptorECB> ZAESCryptorECB::cryptorWithKey(const void* key, uint32_t keyBits) {
    ZRef<ZAESCryptorECB> cryptor(new ZAESCryptorECB);
    const auto* keyBytes = static_cast<const uint8_t*>(key);
    if (!cryptor->m_encryptor.init(ZAESBlockCipher::Mode::kECB, /*isEncrypting=*/true, keyBytes, keyBits, nullptr) ||
        !cryptor->m_decryptor.init(ZAESBlockCipher::Mode::kECB, /*isEncrypting=*/false, keyBytes, keyBits, nullptr))
        return nullptr;
    return cryptor;
}

ZRef<ZMutableData> ZAESCryptorECB::encryptData(const ZData* data) { return m_encryptor.processData(data); }

ZResult ZAESCryptorECB::encrypt(void* bytes, int64_t length, void* out) {
    return m_encryptor.processBlocks(bytes, length, out);
}

ZRef<ZMutableData> ZAESCryptorECB::decryptData(const ZData* data) { return m_decryptor.processData(data); }

ZResult ZAESCryptorECB::decrypt(void* bytes, int64_t length, void* out) {
    return m_decryptor.processBlocks(bytes, length, out);
}
