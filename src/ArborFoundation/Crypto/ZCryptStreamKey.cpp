#include "ArborFoundation/Crypto/ZCryptStreamKey.h"

#include <utility>

#include "ArborFoundation/Crypto/ZAESCryptorCBC.h"
#include "ArborFoundation/Data/ZData.h"

namespace {

// The streams use AES-128: this many key bytes, more are ignored.
constexpr uint64_t kKeyLength = 16;

}  // namespace

ZResult ZCryptStreamReplaceKey(const ZData* key, std::recursive_mutex& lock, ZRef<ZAESCryptorCBC>& cryptor) {
    if (!key || key->length() < kKeyLength)
        return kZErrInvalidArguments;
    ZRef<ZAESCryptorCBC> replacement = ZAESCryptorCBC::cryptorWithKey(key->bytes(), 128, nullptr);
    if (!replacement)
        return kZErrFail;
    std::unique_lock<std::recursive_mutex> guard(lock);
    std::swap(cryptor, replacement);
    guard.unlock();  // the old cryptor goes without the lock held
    return kZOK;
}
