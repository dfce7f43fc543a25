#include "Engine/TLP/Protocol/Video/TLPVideoMessageServerInfo.h"

#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPVideoMessageServerInfo);

TLPVideoMessageServerInfo::~TLPVideoMessageServerInfo() = default;

ZRef<TLPVideoMessageServerInfo> TLPVideoMessageServerInfo::init() {
    return ZRef<TLPVideoMessageServerInfo>(new TLPVideoMessageServerInfo());
}

ZRef<TLPVideoMessageServerInfo> TLPVideoMessageServerInfo::messageWith(int64_t version, std::vector<int64_t> formats,
                                                                       std::vector<int64_t> features,
                                                                       std::vector<int64_t> requestCodes) {
    ZRef<TLPVideoMessageServerInfo> message = init();
    message->m_version = version;
    message->m_formats = std::move(formats);
    message->m_features = std::move(features);
    message->m_requestCodes = std::move(requestCodes);
    return message;
}

void* TLPVideoMessageServerInfo::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPVideoMessageServerInfo, TLPVideoMessage>(this, name);
}

ZResult TLPVideoMessageServerInfo::encodeWithCoder(MDataEncoder& encoder) {
    Z_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    Z_RETURN_IF_FAILED(encoder.encodeInt64(m_version, 1));
    Z_RETURN_IF_FAILED(TLPMessageCoding::encodeIntegerList(encoder, m_formats, 2));
    Z_RETURN_IF_FAILED(TLPMessageCoding::encodeIntegerList(encoder, m_features, 3));
    Z_RETURN_IF_FAILED(TLPMessageCoding::encodeIntegerList(encoder, m_requestCodes, 4));
    return kZOK;
}

ZResult TLPVideoMessageServerInfo::decodeWithCoder(MDataDecoder& decoder) {
    Z_RETURN_IF_FAILED(decoder.decodeInt64(&m_version, 1, 0));
    Z_RETURN_IF_FAILED(TLPMessageCoding::decodeIntegerList(decoder, 2, m_formats));
    Z_RETURN_IF_FAILED(TLPMessageCoding::decodeIntegerList(decoder, 3, m_features));
    Z_RETURN_IF_FAILED(TLPMessageCoding::decodeIntegerList(decoder, 4, m_requestCodes));
    return kZOK;
}
