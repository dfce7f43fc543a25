#include "Engine/TLP/Protocol/Video/TLPVideoRDPReconnectToken.h"

#include "ArborFoundation/Data/ZData.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPVideoRDPReconnectToken);

TLPVideoRDPReconnectToken::~TLPVideoRDPReconnectToken() = default;

ZRef<TLPVideoRDPReconnectToken> TLPVideoRDPReconnectToken::init() {
    return ZRef<TLPVideoRDPReconnectToken>(new TLPVideoRDPReconnectToken());
}

ZRef<TLPVideoRDPReconnectToken> TLPVideoRDPReconnectToken::messageWith(ZRef<ZData> token) {
    ZRef<TLPVideoRDPReconnectToken> message = init();
    message->m_token = std::move(token);
    return message;
}

void* TLPVideoRDPReconnectToken::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPVideoRDPReconnectToken, TLPVideoMessage>(this, name);
}

ZResult TLPVideoRDPReconnectToken::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    const void* bytes = m_token ? m_token->bytes() : nullptr;
    const uint64_t length = m_token ? m_token->length() : 0;
    TLP_RETURN_IF_FAILED(encoder.encodeBytes(bytes, length, 1));
    return kZOK;
}

ZResult TLPVideoRDPReconnectToken::decodeWithCoder(MDataDecoder& decoder) {
    ZRef<ZData> token;
    TLP_RETURN_IF_FAILED(decoder.decodeData(token, 1, 0));
    m_token = std::move(token);
    return kZOK;
}
