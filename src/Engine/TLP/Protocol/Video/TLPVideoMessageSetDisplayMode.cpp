#include "Engine/TLP/Protocol/Video/TLPVideoMessageSetDisplayMode.h"

#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"
#include "Engine/TLP/Protocol/TLPMessageCoding.h"
#include "Engine/TLP/Protocol/Video/TLPVideoRecords.h"

Z_DEFINE_CLASS_NAME(TLPVideoMessageSetDisplayMode);

TLPVideoMessageSetDisplayMode::~TLPVideoMessageSetDisplayMode() = default;

ZRef<TLPVideoMessageSetDisplayMode> TLPVideoMessageSetDisplayMode::init() {
    return ZRef<TLPVideoMessageSetDisplayMode>(new TLPVideoMessageSetDisplayMode());
}

void* TLPVideoMessageSetDisplayMode::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPVideoMessageSetDisplayMode, ZObject, MDataCoding>(this, name);
}

ZResult TLPVideoMessageSetDisplayMode::encodeWithCoder(MDataEncoder& encoder) {
    Z_RETURN_IF_FAILED(encoder.encodeUInt8(kCode, 0));
    Z_RETURN_IF_FAILED(encoder.encodeUInt32(m_displayId, 1));
    Z_RETURN_IF_FAILED(encoder.encodeUInt32(m_modeId, 2));
    Z_RETURN_IF_FAILED(encoder.encodeDouble(m_modeValue, 3));
    Z_RETURN_IF_FAILED(TLPVideoRecords::encodeSize(encoder, m_modeSize, 4));
    return kZOK;
}

ZResult TLPVideoMessageSetDisplayMode::decodeWithCoder(MDataDecoder& decoder) {
    Z_RETURN_IF_FAILED(decoder.decodeUInt32(&m_displayId, 1, 0));
    Z_RETURN_IF_FAILED(decoder.decodeUInt32(&m_modeId, 2, 0));
    Z_RETURN_IF_FAILED(decoder.decodeDouble(&m_modeValue, 3, 0));
    Z_RETURN_IF_FAILED(TLPVideoRecords::decodeSize(decoder, 4, m_modeSize));
    return kZOK;
}
