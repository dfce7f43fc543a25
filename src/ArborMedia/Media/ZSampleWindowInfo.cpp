#include "ArborMedia/Media/ZSampleWindowInfo.h"

#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"
#include "ArborModules/BinaryCoder/MDataEncoder.h"

Z_DEFINE_CLASS_NAME(ZSampleWindowInfo);

ZSampleWindowInfo::ZSampleWindowInfo() = default;

ZSampleWindowInfo::~ZSampleWindowInfo() = default;

ZRef<ZSampleWindowInfo> ZSampleWindowInfo::init() { return ZRef<ZSampleWindowInfo>(new ZSampleWindowInfo()); }

ZRef<ZSampleWindowInfo> ZSampleWindowInfo::initWithValues(uint32_t windowNumber, bool flag, ZWindowFrame frame,
                                                          uint32_t firstValue, uint8_t extraFlag0,
                                                          uint8_t extraFlag1, uint32_t secondValue,
                                                          int32_t thirdValue, const ZString* name) {
    ZRef<ZSampleWindowInfo> info = init();
    info->m_windowNumber = windowNumber;
    info->m_flag = flag;
    info->m_frame = frame;
    info->m_firstValue = firstValue;
    info->m_extraFlags[0] = extraFlag0;
    info->m_extraFlags[1] = extraFlag1;
    info->m_secondValue = secondValue;
    info->m_thirdValue = thirdValue;
    info->m_name.reset(const_cast<ZString*>(name));
    return info;
}

void* ZSampleWindowInfo::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSampleWindowInfo, ZObject, MDataCoding>(this, name);
}

ZResult ZSampleWindowInfo::encodeWithCoder(MDataEncoder& encoder) {
    Z_RETURN_IF_FAILED(encoder.encodeUInt32(m_windowNumber, 0));
    Z_RETURN_IF_FAILED(encoder.encodeUInt8(m_flag ? 1 : 0, 1));
    Z_RETURN_IF_FAILED(encoder.encodeUInt32(m_firstValue, 2));
    Z_RETURN_IF_FAILED(encoder.encodeFloat(static_cast<float>(m_frame.x), 3));
    Z_RETURN_IF_FAILED(encoder.encodeFloat(static_cast<float>(m_frame.y), 4));
    Z_RETURN_IF_FAILED(encoder.encodeFloat(static_cast<float>(m_frame.width), 5));
    Z_RETURN_IF_FAILED(encoder.encodeFloat(static_cast<float>(m_frame.height), 6));
    Z_RETURN_IF_FAILED(encoder.encodeUInt32(m_secondValue, 7));
    if (m_name)
        Z_RETURN_IF_FAILED(encoder.encodeString(m_name.get(), 8));
    return kZOK;
}

ZResult ZSampleWindowInfo::decodeWithCoder(MDataDecoder& decoder) {
    Z_RETURN_IF_FAILED(decoder.decodeUInt32(&m_windowNumber, 0, 0));
    uint8_t flag = 0;
    Z_RETURN_IF_FAILED(decoder.decodeUInt8(&flag, 1, 0));
    m_flag = flag != 0;
    Z_RETURN_IF_FAILED(decoder.decodeUInt32(&m_firstValue, 2, 0));
    float frame[4];
    for (int i = 0; i < 4; ++i)
        Z_RETURN_IF_FAILED(decoder.decodeFloat(&frame[i], 3 + i, 0));
    m_frame = {frame[0], frame[1], frame[2], frame[3]};
    Z_RETURN_IF_FAILED(decoder.decodeUInt32(&m_secondValue, 7, 0));
    if (decoder.occurrenceCount(8) > 0)
        Z_RETURN_IF_FAILED(decoder.decodeString(m_name, 8, 0));
    return kZOK;
}
