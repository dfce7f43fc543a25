// TLPInputMessageTabletProximity: input message 13, the pen entering or leaving the tablet's
// range; optional fields follow the presence mask as in TabletPoint.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessage.h"

class TLPInputMessageTabletProximity : public TLPInputMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 13;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPInputMessageTabletProximity> init();

    // 1: 1 the pen enters proximity, 0 it leaves
    uint8_t isEntering() const { return m_isEntering; }
    void setIsEntering(uint8_t value) { m_isEntering = value; }
    // 2: viewer value (an event time), not used by the host
    double eventTime() const { return m_eventTime; }
    void setEventTime(double value) { m_eventTime = value; }
    // 3: viewer value, not used by the host
    uint64_t value3() const { return m_value3; }
    void setValue3(uint64_t value) { m_value3 = value; }
    // 4: presence mask
    uint32_t presenceMask() const { return m_presenceMask; }
    void setPresenceMask(uint32_t value) { m_presenceMask = value; }
    // 5: pointing-device kind; 2 is the eraser end
    uint16_t deviceKind() const { return m_deviceKind; }
    void setDeviceKind(uint16_t value) { m_deviceKind = value; }
    // 6: x (mask 0x80)
    double x() const { return m_x; }
    void setX(double value) { m_x = value; }
    // 7: y (mask 0x80)
    double y() const { return m_y; }
    void setY(double value) { m_y = value; }
    // 8: x in HIMETRIC units (mask 0x1)
    int32_t himetricX() const { return m_himetricX; }
    void setHimetricX(int32_t value) { m_himetricX = value; }
    // 9: y in HIMETRIC units (mask 0x1)
    int32_t himetricY() const { return m_himetricY; }
    void setHimetricY(int32_t value) { m_himetricY = value; }
    // 10: tilt along x (mask 0x8)
    double tiltX() const { return m_tiltX; }
    void setTiltX(double value) { m_tiltX = value; }
    // 11: tilt along y (mask 0x8)
    double tiltY() const { return m_tiltY; }
    void setTiltY(double value) { m_tiltY = value; }
    // 12: viewer value (mask 0x100)
    uint16_t value12() const { return m_value12; }
    void setValue12(uint16_t value) { m_value12 = value; }
    // 13: viewer value (mask 0x100)
    uint16_t value13() const { return m_value13; }
    void setValue13(uint16_t value) { m_value13 = value; }
    // 14: viewer value (mask 0x100)
    uint16_t value14() const { return m_value14; }
    void setValue14(uint16_t value) { m_value14 = value; }
    // 15: viewer value (mask 0x100)
    uint16_t value15() const { return m_value15; }
    void setValue15(uint16_t value) { m_value15 = value; }
    // 16: viewer value (mask 0x100)
    uint16_t value16() const { return m_value16; }
    void setValue16(uint16_t value) { m_value16 = value; }
    // 17: viewer value (mask 0x100)
    uint32_t value17() const { return m_value17; }
    void setValue17(uint32_t value) { m_value17 = value; }
    // 18: viewer value (mask 0x100)
    uint64_t value18() const { return m_value18; }
    void setValue18(uint64_t value) { m_value18 = value; }

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPInputMessageTabletProximity() = default;
    ~TLPInputMessageTabletProximity() override;

private:
    uint8_t m_isEntering = 0;
    double m_eventTime = 0;
    uint64_t m_value3 = 0;
    uint32_t m_presenceMask = 0;
    uint16_t m_deviceKind = 0;
    double m_x = 0;
    double m_y = 0;
    int32_t m_himetricX = 0;
    int32_t m_himetricY = 0;
    double m_tiltX = 0;
    double m_tiltY = 0;
    uint16_t m_value12 = 0;
    uint16_t m_value13 = 0;
    uint16_t m_value14 = 0;
    uint16_t m_value15 = 0;
    uint16_t m_value16 = 0;
    uint32_t m_value17 = 0;
    uint64_t m_value18 = 0;
};
