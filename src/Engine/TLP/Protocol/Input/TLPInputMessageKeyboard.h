// TLPInputMessageKeyboard: input message 3, a key pressed or released.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "Engine/TLP/Protocol/Input/TLPInputMessage.h"

class ZString;

class TLPInputMessageKeyboard : public TLPInputMessage {
    Z_DECLARE_CLASS();

public:
    static constexpr uint8_t kCode = 3;

    // Every field zeroed or at the reader's default, ready to be decoded into.
    static ZRef<TLPInputMessageKeyboard> init();

    // 1: viewer value (an event time), not used by the host
    double eventTime() const { return m_eventTime; }
    void setEventTime(double value) { m_eventTime = value; }
    // 2: key symbol, in the X11 keysym space
    int32_t keySymbol() const { return m_keySymbol; }
    void setKeySymbol(int32_t value) { m_keySymbol = value; }
    // 3: characters of the key, not used by the host; written only when set
    ZString* characters() const { return m_characters.get(); }
    void setCharacters(ZRef<ZString> value);
    // 4: 1 pressed, 0 released
    uint8_t isDown() const { return m_isDown; }
    void setIsDown(uint8_t value) { m_isDown = value; }

    void* conformsTo(ZClassName name) override;
    // Field 0 and the fields in order; stops at the first failing write.
    ZResult encodeWithCoder(MDataEncoder& encoder) override;
    // Every field it reads (never field 0); stops at the first failure and
    // keeps what was read before it.
    ZResult decodeWithCoder(MDataDecoder& decoder) override;

protected:
    TLPInputMessageKeyboard() = default;
    ~TLPInputMessageKeyboard() override;

private:
    double m_eventTime = 0;
    int32_t m_keySymbol = 0;
    ZRef<ZString> m_characters;
    uint8_t m_isDown = 0;
};
