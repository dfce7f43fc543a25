// Key derivation over OpenSSL's libcrypto. Any thread.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZData;
class ZMutableData;

namespace ZCryptoUtils {

// PBKDF2 (RFC 8018) with HMAC-SHA256: a new data of exactly length bytes.
// A null password or salt counts as empty. Null when OpenSSL reports failure,
// for iterations or a length below 1, or for a password or salt longer than
// a signed 32-bit count.
ZRef<ZMutableData> pbkdf2(const ZData* password, const ZData* salt, int32_t iterations, int32_t length);

}  // namespace ZCryptoUtils
