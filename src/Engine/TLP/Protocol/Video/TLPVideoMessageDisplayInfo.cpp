#include "Engine/TLP/Protocol/Video/TLPVideoMessageDisplayInfo.h"

#include "ArborMedia/Displays/TLDisplayInfo.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"
#include "Engine/TLP/Protocol/Video/TLPVideoRecords.h"

Z_DEFINE_CLASS_NAME(TLPVideoMessageDisplayInfo);

TLPVideoMessageDisplayInfo::~TLPVideoMessageDisplayInfo() = default;

ZRef<TLPVideoMessageDisplayInfo> TLPVideoMessageDisplayInfo::init() {
    return ZRef<TLPVideoMessageDisplayInfo>(new TLPVideoMessageDisplayInfo());
}

ZRef<TLPVideoMessageDisplayInfo> TLPVideoMessageDisplayInfo::messageWith(uint32_t mainDisplayId, ZIntRect physicalRect,
                                                                         ZIntRect logicalRect,
                                                                         TLDisplayInfoList displays,
                                                                         int8_t isWithoutDisplayManager,
                                                                         int8_t reserved) {
    ZRef<TLPVideoMessageDisplayInfo> message = init();
    message->m_mainDisplayId = mainDisplayId;
    message->m_physicalRect = physicalRect;
    message->m_logicalRect = logicalRect;
    message->m_displays = std::move(displays);
    message->m_isWithoutDisplayManager = isWithoutDisplayManager;
    message->m_reserved = reserved;
    return message;
}

void TLPVideoMessageDisplayInfo::setDisplays(TLDisplayInfoList value) { m_displays = std::move(value); }

void* TLPVideoMessageDisplayInfo::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPVideoMessageDisplayInfo, ZObject, MDataCoding>(this, name);
}

ZResult TLPVideoMessageDisplayInfo::encodeWithCoder(MDataEncoder& encoder) {
    TLP_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    TLP_RETURN_IF_FAILED(encoder.encodeUInt32(m_mainDisplayId, 1));
    TLP_RETURN_IF_FAILED(TLPVideoRecords::encodeRect(encoder, m_physicalRect, 2));
    TLP_RETURN_IF_FAILED(TLPVideoRecords::encodeRect(encoder, m_logicalRect, 3));
    TLP_RETURN_IF_FAILED(TLPVideoRecords::encodeDisplays(encoder, m_displays, 4));
    TLP_RETURN_IF_FAILED(encoder.encodeInt8(m_isWithoutDisplayManager, 5));
    TLP_RETURN_IF_FAILED(encoder.encodeInt8(m_reserved, 6));
    return kZOK;
}

ZResult TLPVideoMessageDisplayInfo::decodeWithCoder(MDataDecoder& decoder) {
    TLP_RETURN_IF_FAILED(decoder.decodeUInt32(&m_mainDisplayId, 1, 0));
    TLP_RETURN_IF_FAILED(TLPVideoRecords::decodeRect(decoder, 2, m_physicalRect));
    TLP_RETURN_IF_FAILED(TLPVideoRecords::decodeRect(decoder, 3, m_logicalRect));
    TLP_RETURN_IF_FAILED(TLPVideoRecords::decodeDisplays(decoder, 4, m_displays));
    TLP_RETURN_IF_FAILED(decoder.decodeInt8(&m_isWithoutDisplayManager, 5, 0));
    return kZOK;
}
