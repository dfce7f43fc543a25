#include "Engine/TLP/Server/TLPServerAuthDH.h"

#include <cstring>

#include "ArborFoundation/Crypto/ZAESCryptorECB.h"
#include "ArborFoundation/Data/ZData.h"
#include "Engine/TLP/Protocol/TLPChannelZeroRecords.h"

Z_DEFINE_CLASS_NAME(TLPServerAuthDH);

ZRef<TLPServerAuthDH> TLPServerAuthDH::create() {
    return ZRef<TLPServerAuthDH>(new TLPServerAuthDH);
}

TLPServerAuthDH::~TLPServerAuthDH() = default;

void* TLPServerAuthDH::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPServerAuthDH, ZObject>(this, name);
}

ZResult TLPServerAuthDH::makeChallenge(TLPDHChallengeRecord& challenge) {
    return m_agreement.fillChallenge(challenge);
}

ZResult TLPServerAuthDH::readResponse(const TLPDHResponseRecord& response, ZRef<ZData>& user, ZRef<ZData>& secret) {
    user.reset();
    secret.reset();
    uint8_t key[TLPDiffieHellman::kKeyLength];
    Z_RETURN_IF_FAILED(m_agreement.deriveKey(response.clientPublic, sizeof response.clientPublic, key));
    ZRef<ZAESCryptorECB> cryptor = ZAESCryptorECB::cryptorWithKey(key, 128);
    if (!cryptor)
        return ZCheckResult(kZErrFail);
    uint8_t block[sizeof response.credentials];
    std::memcpy(block, response.credentials, sizeof block);
    Z_RETURN_IF_FAILED(cryptor->decrypt(block, sizeof block, nullptr));
    user = ZData::dataWithBytes(block, kFieldLength);
    secret = ZData::dataWithBytes(block + kFieldLength, kFieldLength);
    return kZOK;
}
