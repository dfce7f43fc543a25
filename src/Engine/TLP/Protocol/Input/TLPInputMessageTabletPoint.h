// TLPInputMessageTabletPoint: input message 12, one pen sample. The presence mask says which
// optional fields the sender wrote (each only under its bit); the reader
// reads every optional field that is there, whatever the mask.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessage.h"

class TLPInputMessageTabletPoint : public TLPInputMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 12;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPInputMessageTabletPoint> init();

    // 1: x
    double x() const { return m_x; }
    void setX(double value) { m_x = value; }
    // 2: y
    double y() const { return m_y; }
    void setY(double value) { m_y = value; }
    // 3: viewer value (an event time), not used by the host
    double eventTime() const { return m_eventTime; }
    void setEventTime(double value) { m_eventTime = value; }
    // 4: viewer value, not used by the host
    uint64_t value4() const { return m_value4; }
    void setValue4(uint64_t value) { m_value4 = value; }
    // 5: presence mask
    uint32_t presenceMask() const { return m_presenceMask; }
    void setPresenceMask(uint32_t value) { m_presenceMask = value; }
    // 6: pointing-device kind; 2 is the eraser end
    uint16_t deviceKind() const { return m_deviceKind; }
    void setDeviceKind(uint16_t value) { m_deviceKind = value; }
    // 7: 1 when the tip touches the surface
    uint8_t isTouching() const { return m_isTouching; }
    void setIsTouching(uint8_t value) { m_isTouching = value; }
    // 8: bit 0 first button, bit 1 barrel button
    uint16_t penButtons() const { return m_penButtons; }
    void setPenButtons(uint16_t value) { m_penButtons = value; }
    // 9: tilt along x, -1.0 to 1.0 (mask 0x8)
    double tiltX() const { return m_tiltX; }
    void setTiltX(double value) { m_tiltX = value; }
    // 10: tilt along y, -1.0 to 1.0 (mask 0x10)
    double tiltY() const { return m_tiltY; }
    void setTiltY(double value) { m_tiltY = value; }
    // 11: pressure, 0.0 to 1.0 (mask 0x4)
    double pressure() const { return m_pressure; }
    void setPressure(double value) { m_pressure = value; }
    // 12: viewer value (mask 0x40)
    int16_t value12() const { return m_value12; }
    void setValue12(int16_t value) { m_value12 = value; }
    // 13: rotation as a fraction of a turn (mask 0x20)
    double rotation() const { return m_rotation; }
    void setRotation(double value) { m_rotation = value; }
    // 14: x in HIMETRIC units (mask 0x1)
    int32_t himetricX() const { return m_himetricX; }
    void setHimetricX(int32_t value) { m_himetricX = value; }
    // 15: y in HIMETRIC units (mask 0x1)
    int32_t himetricY() const { return m_himetricY; }
    void setHimetricY(int32_t value) { m_himetricY = value; }
    // 16: viewer value (mask 0x2)
    int32_t value16() const { return m_value16; }
    void setValue16(int32_t value) { m_value16 = value; }
    // 17: viewer value (mask 0x100)
    int16_t value17() const { return m_value17; }
    void setValue17(int16_t value) { m_value17 = value; }
    // 18: viewer value (mask 0x100)
    int16_t value18() const { return m_value18; }
    void setValue18(int16_t value) { m_value18 = value; }
    // 19: viewer value (mask 0x100)
    int16_t value19() const { return m_value19; }
    void setValue19(int16_t value) { m_value19 = value; }

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPInputMessageTabletPoint() = default;
    ~TLPInputMessageTabletPoint() override;

private:
    double m_x = 0;
    double m_y = 0;
    double m_eventTime = 0;
    uint64_t m_value4 = 0;
    uint32_t m_presenceMask = 0;
    uint16_t m_deviceKind = 0;
    uint8_t m_isTouching = 0;
    uint16_t m_penButtons = 0;
    double m_tiltX = 0;
    double m_tiltY = 0;
    double m_pressure = 0;
    int16_t m_value12 = 0;
    double m_rotation = 0;
    int32_t m_himetricX = 0;
    int32_t m_himetricY = 0;
    int32_t m_value16 = 0;
    int16_t m_value17 = 0;
    int16_t m_value18 = 0;
    int16_t m_value19 = 0;
};
