#include "Engine/TLP/Protocol/Video/TLPVideoLockScreenStatus.h"

#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"

Z_DEFINE_CLASS_NAME(TLPVideoLockScreenStatus);

TLPVideoLockScreenStatus::~TLPVideoLockScreenStatus() = default;

ZRef<TLPVideoLockScreenStatus> TLPVideoLockScreenStatus::init() {
    return ZRef<TLPVideoLockScreenStatus>(new TLPVideoLockScreenStatus());
}

ZRef<TLPVideoLockScreenStatus> TLPVideoLockScreenStatus::messageWith(bool isLocked, bool isAvailable) {
    ZRef<TLPVideoLockScreenStatus> message = init();
    message->m_isLocked = isLocked;
    message->m_isAvailable = isAvailable;
    return message;
}

void* TLPVideoLockScreenStatus::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPVideoLockScreenStatus, TLPVideoMessage>(this, name);
}

ZResult TLPVideoLockScreenStatus::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(m_isLocked ? 1 : 0, 1));
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(m_isAvailable ? 1 : 0, 2));
    return kZOK;
}

ZResult TLPVideoLockScreenStatus::decodeWithCoder(MDataDecoder& decoder) {
    uint8_t isLocked = 0;
    uint8_t isAvailable = 0;
    TLP_RETURN_IF_FAILED(decoder.decodeUInt8(&isLocked, 1, 0));
    TLP_RETURN_IF_FAILED(decoder.decodeUInt8(&isAvailable, 2, 0));
    m_isLocked = isLocked != 0;
    m_isAvailable = isAvailable != 0;
    return kZOK;
}
