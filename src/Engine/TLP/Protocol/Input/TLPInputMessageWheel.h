// TLPInputMessageWheel: input message 5, a scroll at a pointer position.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessage.h"

class TLPInputMessageWheel : public TLPInputMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 5;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPInputMessageWheel> init();

    // 1: viewer value (an event time), not used by the host
    double eventTime() const { return m_eventTime; }
    void setEventTime(double value) { m_eventTime = value; }
    // 2: horizontal scroll amount
    float deltaX() const { return m_deltaX; }
    void setDeltaX(float value) { m_deltaX = value; }
    // 3: vertical scroll amount
    float deltaY() const { return m_deltaY; }
    void setDeltaY(float value) { m_deltaY = value; }
    // 4: x of the pointer
    double x() const { return m_x; }
    void setX(double value) { m_x = value; }
    // 5: y of the pointer
    double y() const { return m_y; }
    void setY(double value) { m_y = value; }
    // 6: 1 when the amounts are wheel data as they stand; 0 when absent
    uint8_t isPrecise() const { return m_isPrecise; }
    void setIsPrecise(uint8_t value) { m_isPrecise = value; }

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPInputMessageWheel() = default;
    ~TLPInputMessageWheel() override;

private:
    double m_eventTime = 0;
    float m_deltaX = 0;
    float m_deltaY = 0;
    double m_x = 0;
    double m_y = 0;
    uint8_t m_isPrecise = 0;
};
