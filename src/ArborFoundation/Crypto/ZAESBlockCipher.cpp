#include "ArborFoundation/Crypto/ZAESBlockCipher.h"

#include <openssl/evp.h>

#include <cstring>
#include <new>

#include "ArborFoundation/Data/ZData.h"

struct ZAESBlockCipher::Native {
    EVP_CIPHER_CTX* context = nullptr;
    Mode mode = Mode::kCBC;

    ~Native() { EVP_CIPHER_CTX_free(context); }  // frees and cleanses the key schedule
};

namespace {

const EVP_CIPHER* cipherFor(ZAESBlockCipher::Mode mode, uint32_t keyBits) {
    const bool isCBC = mode == ZAESBlockCipher::Mode::kCBC;
    switch (keyBits) {
        case 128:
            return isCBC ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
        case 192:
            return isCBC ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
        case 256:
            return isCBC ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
        default:
            return nullptr;
    }
}

const uint8_t kZeroIV[ZAESBlockCipher::kBlockSize] = {};

// The largest piece one library call takes: its lengths are ints. A multiple
// of the block size.
constexpr uint64_t kMaxPiece = uint64_t{1} << 30;

}  // namespace

ZAESBlockCipher::~ZAESBlockCipher() { delete m_native; }

bool ZAESBlockCipher::init(Mode mode, bool isEncrypting, const uint8_t* key, uint32_t keyBits, const uint8_t* iv) {
    delete m_native;
    m_native = nullptr;
    const EVP_CIPHER* cipher = cipherFor(mode, keyBits);
    if (!cipher || !key)
        return false;
    Native* native = new Native;
    native->mode = mode;
    native->context = EVP_CIPHER_CTX_new();
    const uint8_t* startIV = mode == Mode::kCBC ? (iv ? iv : kZeroIV) : nullptr;
    if (!native->context || EVP_CipherInit_ex(native->context, cipher, nullptr, key, startIV, isEncrypting ? 1 : 0) != 1 ||
        // Whole blocks only: no padding is added or expected, and nothing is
        // held back between calls.
        EVP_CIPHER_CTX_set_padding(native->context, 0) != 1) {
        delete native;
        return false;
    }
    m_native = native;
    return true;
}

bool ZAESBlockCipher::setIV(const uint8_t* iv) {
    if (!m_native || m_native->mode != Mode::kCBC)
        return false;
    // A null cipher and key keep the expanded key; only the chaining value
    // restarts.
    return EVP_CipherInit_ex(m_native->context, nullptr, nullptr, nullptr, iv ? iv : kZeroIV, -1) == 1;
}

bool ZAESBlockCipher::process(const uint8_t* in, uint8_t* out, uint64_t length) {
    if (length == 0)
        return true;
    if (!m_native || !in || !out || length % kBlockSize != 0) {
        if (out)
            std::memset(out, 0, static_cast<size_t>(length));
        return false;
    }
    // The library works in place or between separate buffers, not between
    // buffers that partly overlap: move the input to the output first then,
    // and work in place.
    const auto inAddress = reinterpret_cast<uintptr_t>(in);
    const auto outAddress = reinterpret_cast<uintptr_t>(out);
    const bool isOverlapping = inAddress - outAddress < length || outAddress - inAddress < length;
    if (inAddress != outAddress && isOverlapping) {
        std::memmove(out, in, static_cast<size_t>(length));
        in = out;
    }
    for (uint64_t done = 0; done < length;) {
        const uint64_t n = length - done < kMaxPiece ? length - done : kMaxPiece;
        int written = 0;
        if (EVP_CipherUpdate(m_native->context, out + done, &written, in + done, static_cast<int>(n)) != 1 ||
            static_cast<uint64_t>(written) != n) {
            std::memset(out, 0, static_cast<size_t>(length));
            return false;
        }
        done += n;
    }
    return true;
}

ZResult ZAESBlockCipher::processBlocks(void* bytes, int64_t length, void* out) {
    if (length < static_cast<int64_t>(kBlockSize))
        return kZOK;
    if (!bytes)
        return kZErrInvalidArguments;
    const uint64_t whole = static_cast<uint64_t>(length) / kBlockSize * kBlockSize;
    auto* in = static_cast<uint8_t*>(bytes);
    return process(in, out ? static_cast<uint8_t*>(out) : in, whole) ? kZOK : kZErrFail;
}

ZRef<ZMutableData> ZAESBlockCipher::processData(const ZData* data) {
    if (!data)
        return nullptr;
    const size_t length = data->length();
    // Zero-filled, so that a partial tail reads as zeros.
    ZRef<ZMutableData> result = ZMutableData::dataWithLength(length);
    if (!result || result->length() != length)
        return nullptr;
    const uint64_t whole = length / kBlockSize * kBlockSize;
    if (whole > 0 && !process(static_cast<const uint8_t*>(data->bytes()),
                              static_cast<uint8_t*>(result->mutableBytes()), whole))
        return nullptr;
    return result;
}
