#include "Engine/TLP/Protocol/Video/TLPVideoRDPLogonError.h"

#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPVideoRDPLogonError);

TLPVideoRDPLogonError::~TLPVideoRDPLogonError() = default;

ZRef<TLPVideoRDPLogonError> TLPVideoRDPLogonError::init() {
    return ZRef<TLPVideoRDPLogonError>(new TLPVideoRDPLogonError());
}

ZRef<TLPVideoRDPLogonError> TLPVideoRDPLogonError::messageWith(uint32_t errorCode) {
    ZRef<TLPVideoRDPLogonError> message = init();
    message->m_errorCode = errorCode;
    return message;
}

void* TLPVideoRDPLogonError::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPVideoRDPLogonError, TLPVideoMessage>(this, name);
}

ZResult TLPVideoRDPLogonError::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeUInt32(m_errorCode, 1));
    return kZOK;
}

ZResult TLPVideoRDPLogonError::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(decoder.decodeUInt32(&m_errorCode, 1, 0));
    return kZOK;
}
