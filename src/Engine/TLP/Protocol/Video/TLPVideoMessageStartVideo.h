// TLPVideoMessageStartVideo: video message 4, the viewer's request to start the video of
// one display. Fields 6 to 9, 10 to 13 and 14 to 15 are groups: read when
// their first field is there, then every field of the group is required;
// absent groups stay 0.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Values/ZGeometry.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"

class TLPVideoMessageStartVideo : public ZObject, public MDataCoding {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 4;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPVideoMessageStartVideo> init();
    // A message carrying the values given (objects retained, lists copied).
    static ZRef<TLPVideoMessageStartVideo> messageWith(uint32_t displayId, ZIntRect sourceRect,
                                                       ZIntSize destinationSize, int64_t pictureMode,
                                                       std::vector<int64_t> formats, int32_t value6, int32_t value7,
                                                       int64_t h264Width, int64_t h264Height, int32_t value10,
                                                       int32_t value11, int64_t hevcWidth, int64_t hevcHeight,
                                                       int64_t h264MacroblockBudget, int64_t hevcMacroblockBudget);

    // 1: display to capture
    uint32_t displayId() const { return m_displayId; }
    void setDisplayId(uint32_t value) { m_displayId = value; }
    // 2: source rectangle on the display, logical coordinates
    ZIntRect sourceRect() const { return m_sourceRect; }
    void setSourceRect(ZIntRect value) { m_sourceRect = value; }
    // 3: destination size in physical pixels
    ZIntSize destinationSize() const { return m_destinationSize; }
    void setDestinationSize(ZIntSize value) { m_destinationSize = value; }
    // 4: picture mode: 0 asks for smooth video; -1 when absent
    int64_t pictureMode() const { return m_pictureMode; }
    void setPictureMode(int64_t value) { m_pictureMode = value; }
    // 5: video format codes wanted for this session
    const std::vector<int64_t>& formats() const { return m_formats; }
    void setFormats(std::vector<int64_t> value) { m_formats = std::move(value); }
    // 6: viewer value, not interpreted
    int32_t value6() const { return m_value6; }
    void setValue6(int32_t value) { m_value6 = value; }
    // 7: viewer value, not interpreted
    int32_t value7() const { return m_value7; }
    void setValue7(int32_t value) { m_value7 = value; }
    // 8: H.264 picture width wanted
    int64_t h264Width() const { return m_h264Width; }
    void setH264Width(int64_t value) { m_h264Width = value; }
    // 9: H.264 picture height wanted
    int64_t h264Height() const { return m_h264Height; }
    void setH264Height(int64_t value) { m_h264Height = value; }
    // 10: viewer value, not interpreted
    int32_t value10() const { return m_value10; }
    void setValue10(int32_t value) { m_value10 = value; }
    // 11: viewer value, not interpreted
    int32_t value11() const { return m_value11; }
    void setValue11(int32_t value) { m_value11 = value; }
    // 12: HEVC picture width wanted
    int64_t hevcWidth() const { return m_hevcWidth; }
    void setHevcWidth(int64_t value) { m_hevcWidth = value; }
    // 13: HEVC picture height wanted
    int64_t hevcHeight() const { return m_hevcHeight; }
    void setHevcHeight(int64_t value) { m_hevcHeight = value; }
    // 14: H.264 macroblock budget
    int64_t h264MacroblockBudget() const { return m_h264MacroblockBudget; }
    void setH264MacroblockBudget(int64_t value) { m_h264MacroblockBudget = value; }
    // 15: HEVC macroblock budget
    int64_t hevcMacroblockBudget() const { return m_hevcMacroblockBudget; }
    void setHevcMacroblockBudget(int64_t value) { m_hevcMacroblockBudget = value; }

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPVideoMessageStartVideo() = default;
    ~TLPVideoMessageStartVideo() override;

private:
    uint32_t m_displayId = 0;
    ZIntRect m_sourceRect;
    ZIntSize m_destinationSize;
    int64_t m_pictureMode = -1;
    std::vector<int64_t> m_formats;
    int32_t m_value6 = 0;
    int32_t m_value7 = 0;
    int64_t m_h264Width = 0;
    int64_t m_h264Height = 0;
    int32_t m_value10 = 0;
    int32_t m_value11 = 0;
    int64_t m_hevcWidth = 0;
    int64_t m_hevcHeight = 0;
    int64_t m_h264MacroblockBudget = 0;
    int64_t m_hevcMacroblockBudget = 0;
};
