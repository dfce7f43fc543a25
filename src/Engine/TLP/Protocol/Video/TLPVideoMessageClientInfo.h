// TLPVideoMessageClientInfo: video message 2, what the viewer can decode: formats, largest
// picture sizes, feature codes and its cursor cache. Fields 8 and 9, 10 and
// 11, 12 and 13 are pairs: the second is required when the first is there;
// absent pairs stay 0.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Video/TLPVideoMessage.h"

class TLPVideoMessageClientInfo : public TLPVideoMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 2;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPVideoMessageClientInfo> init();

    // 1: video format codes the viewer decodes
    const std::vector<int64_t>& formats() const { return m_formats; }
    void setFormats(std::vector<int64_t> value) { m_formats = std::move(value); }
    // 2: viewer value, not interpreted
    int32_t value2() const { return m_value2; }
    void setValue2(int32_t value) { m_value2 = value; }
    // 3: viewer value, not interpreted
    int32_t value3() const { return m_value3; }
    void setValue3(int32_t value) { m_value3 = value; }
    // 4: largest H.264 picture width
    int64_t h264MaxWidth() const { return m_h264MaxWidth; }
    void setH264MaxWidth(int64_t value) { m_h264MaxWidth = value; }
    // 5: largest H.264 picture height
    int64_t h264MaxHeight() const { return m_h264MaxHeight; }
    void setH264MaxHeight(int64_t value) { m_h264MaxHeight = value; }
    // 6: client feature codes
    const std::vector<int64_t>& features() const { return m_features; }
    void setFeatures(std::vector<int64_t> value) { m_features = std::move(value); }
    // 7: cursor-cache entries the viewer keeps; 0 or less for none
    int64_t cursorCacheSize() const { return m_cursorCacheSize; }
    void setCursorCacheSize(int64_t value) { m_cursorCacheSize = value; }
    // 8: viewer value, not interpreted
    int32_t value8() const { return m_value8; }
    void setValue8(int32_t value) { m_value8 = value; }
    // 9: viewer value, not interpreted
    int32_t value9() const { return m_value9; }
    void setValue9(int32_t value) { m_value9 = value; }
    // 10: largest HEVC picture width
    int64_t hevcMaxWidth() const { return m_hevcMaxWidth; }
    void setHevcMaxWidth(int64_t value) { m_hevcMaxWidth = value; }
    // 11: largest HEVC picture height
    int64_t hevcMaxHeight() const { return m_hevcMaxHeight; }
    void setHevcMaxHeight(int64_t value) { m_hevcMaxHeight = value; }
    // 12: viewer value, not interpreted
    int32_t value12() const { return m_value12; }
    void setValue12(int32_t value) { m_value12 = value; }
    // 13: viewer value, not interpreted
    int32_t value13() const { return m_value13; }
    void setValue13(int32_t value) { m_value13 = value; }

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPVideoMessageClientInfo() = default;
    ~TLPVideoMessageClientInfo() override;

private:
    std::vector<int64_t> m_formats;
    int32_t m_value2 = 0;
    int32_t m_value3 = 0;
    int64_t m_h264MaxWidth = 0;
    int64_t m_h264MaxHeight = 0;
    std::vector<int64_t> m_features;
    int64_t m_cursorCacheSize = 0;
    int32_t m_value8 = 0;
    int32_t m_value9 = 0;
    int64_t m_hevcMaxWidth = 0;
    int64_t m_hevcMaxHeight = 0;
    int32_t m_value12 = 0;
    int32_t m_value13 = 0;
};
