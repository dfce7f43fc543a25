#include "ArborFoundation/Crypto/ZCryptoUtils.h"

#include <openssl/evp.h>

#include <climits>

#include "ArborFoundation/Data/ZData.h"

namespace ZCryptoUtils {

ZRef<ZMutableData> pbkdf2(const ZData* password, const ZData* salt, int32_t iterations, int32_t length) {
    static const char kEmpty[1] = {0};
    const size_t passwordLength = password ? password->length() : 0;
    const size_t saltLength = salt ? salt->length() : 0;
    if (iterations < 1 || length < 1 || passwordLength > INT_MAX || saltLength > INT_MAX)
        return nullptr;
    const char* passwordBytes = passwordLength ? static_cast<const char*>(password->bytes()) : kEmpty;
    const auto* saltBytes = reinterpret_cast<const unsigned char*>(saltLength ? salt->bytes() : kEmpty);
    ZRef<ZMutableData> key = ZMutableData::dataWithLength(static_cast<size_t>(length));
    if (!key || key->length() != static_cast<size_t>(length))
        return nullptr;
    if (PKCS5_PBKDF2_HMAC(passwordBytes, static_cast<int>(passwordLength), saltBytes, static_cast<int>(saltLength),
                          iterations, EVP_sha256(), length, static_cast<unsigned char*>(key->mutableBytes())) != 1)
        return nullptr;  // the partial key is dropped with the data
    return key;
}

}  // namespace ZCryptoUtils
