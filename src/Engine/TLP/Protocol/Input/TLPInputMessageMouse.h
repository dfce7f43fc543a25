// TLPInputMessageMouse: input message 2, one mouse event: position and the state of
// every button.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessage.h"

class TLPInputMessageMouse : public TLPInputMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 2;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPInputMessageMouse> init();

    // 1: viewer value (an event time), not used by the host
    double eventTime() const { return m_eventTime; }
    void setEventTime(double value) { m_eventTime = value; }
    // 2: x
    double x() const { return m_x; }
    void setX(double value) { m_x = value; }
    // 3: y
    double y() const { return m_y; }
    void setY(double value) { m_y = value; }
    // 4: button mask: bit 0 left, 1 middle, 2 right, 3 and 4 the extra buttons
    uint32_t buttons() const { return m_buttons; }
    void setButtons(uint32_t value) { m_buttons = value; }
    // 5: 1 asks for a 10 ms pause after injecting the event
    uint8_t pauseAfter() const { return m_pauseAfter; }
    void setPauseAfter(uint8_t value) { m_pauseAfter = value; }
    // 6: second x, not used by the host
    double secondX() const { return m_secondX; }
    void setSecondX(double value) { m_secondX = value; }
    // 7: second y, not used by the host
    double secondY() const { return m_secondY; }
    void setSecondY(double value) { m_secondY = value; }

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPInputMessageMouse() = default;
    ~TLPInputMessageMouse() override;

private:
    double m_eventTime = 0;
    double m_x = 0;
    double m_y = 0;
    uint32_t m_buttons = 0;
    uint8_t m_pauseAfter = 0;
    double m_secondX = 0;
    double m_secondY = 0;
};
