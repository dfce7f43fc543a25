// ZCryptStreamReplaceKey: the key change shared by the crypt streams
// (ZCryptOutputStream, ZCryptInputStream), which must agree on how a key
// becomes a cryptor.
#pragma once

#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZAESCryptorCBC;
class ZData;

// Makes an AES-128 cryptor from the first 16 bytes of the key, with a zero
// chaining value, and puts it in cryptor under the lock; the old cryptor is
// released after the lock. kZOK; kZErrInvalidArguments for a null key or one
// shorter than 16 bytes, kZErrFail when the library fails (cryptor
// unchanged either way).
ZResult ZCryptStreamReplaceKey(const ZData* key, std::recursive_mutex& lock, ZRef<ZAESCryptorCBC>& cryptor);
