#include "Engine/TLP/Server/TLPServerAuthDH2.h"

#include <vector>

#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Crypto/ZAESCryptorECB.h"
#include "ArborFoundation/Data/ZData.h"
#include "Engine/TLP/Protocol/TLPChannelZeroRecords.h"

Z_DEFINE_CLASS_NAME(TLPServerAuthDH2);

namespace {

// One length-prefixed field of the plain credential block.
ZResult readField(ZByteBuffer& in, ZRef<ZData>& out) {
    int64_t n = 0;
    Z_RETURN_IF_FAILED(in.readVarint(&n));
    // A negative length is no count of bytes.
    if (n < 0)
        return ZCheckResult(kZErrOverflow);
    // The field lies inside the block.
    if (static_cast<uint64_t>(n) > in.remaining())
        return ZCheckResult(kZErrInsufficientData);
    if (n > 0)
        out = ZData::dataWithBytes(in.currentPointer(), static_cast<size_t>(n));
    return in.skip(static_cast<uint64_t>(n));
}

}  // namespace

ZRef<TLPServerAuthDH2> TLPServerAuthDH2::create() {
    return ZRef<TLPServerAuthDH2>(new TLPServerAuthDH2);
}

TLPServerAuthDH2::~TLPServerAuthDH2() = default;

void* TLPServerAuthDH2::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPServerAuthDH2, ZObject>(this, name);
}

uint64_t TLPServerAuthDH2::credentialLength(uint64_t responseLength) {
    const uint64_t unit = TLPDiffieHellman::kLength;
    if (responseLength % unit == 0)
        return responseLength >= unit ? responseLength - unit : 0;
    return responseLength - responseLength % unit;
}

ZResult TLPServerAuthDH2::makeChallenge(TLPDHChallengeRecord& challenge) {
    return m_agreement.fillChallenge(challenge);
}

ZResult TLPServerAuthDH2::readResponse(const uint8_t* bytes, uint64_t length, ZRef<ZData>& user,
                                       ZRef<ZData>& secret) {
    user.reset();
    secret.reset();
    m_sessionKey.reset();
    // Without bytes there is no public value to agree with.
    if (!bytes || length == 0)
        return ZCheckResult(kZErrInsufficientData);
    const uint64_t split = credentialLength(length);
    uint8_t key[TLPDiffieHellman::kKeyLength];
    Z_RETURN_IF_FAILED(m_agreement.deriveKey(bytes + split, length - split, key));
    // The split is a multiple of 128, so the block is whole AES blocks.
    std::vector<uint8_t> block(bytes, bytes + split);
    if (split) {
        ZRef<ZAESCryptorECB> cryptor = ZAESCryptorECB::cryptorWithKey(key, 128);
        if (!cryptor)
            return ZCheckResult(kZErrFail);
        Z_RETURN_IF_FAILED(cryptor->decrypt(block.data(), static_cast<int64_t>(block.size()), nullptr));
    }
    ZByteBuffer in(block.data(), block.size());
    ZRef<ZData> userField;
    ZRef<ZData> secretField;
    Z_RETURN_IF_FAILED(readField(in, userField));
    Z_RETURN_IF_FAILED(readField(in, secretField));
    user = std::move(userField);
    secret = std::move(secretField);
    m_sessionKey = ZData::dataWithBytes(key, sizeof key);
    return kZOK;
}
