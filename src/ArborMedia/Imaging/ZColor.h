// ZColor: an immutable colour held as one packed word with red in bits 0-7,
// green 8-15, blue 16-23 and alpha 24-31 (255 opaque): the RGBA32 pixel word.
//
// Float components reach the bytes truncated toward zero with only their low
// 8 bits kept; NaN and infinities give 0.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZString;

class ZColor : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Factories: a new colour, or null when memory is short.
    static ZRef<ZColor> colorWithPackedValue(uint32_t value);
    // The low 8 bits of each argument.
    static ZRef<ZColor> colorWithRGBA(int32_t r, int32_t g, int32_t b, int32_t a);
    // Each component (0.0 to 1.0) times 255.
    static ZRef<ZColor> colorWithFloatRGBA(double r, double g, double b, double a);
    // The value's bytes, low byte first, as red, green, blue, alpha.
    static ZRef<ZColor> colorWithRGBAValue(uint32_t value);
    // "#rrggbbaa" or "rrggbb" (alpha 255 with fewer than seven digits); reading
    // stops at the first character that is not a hex digit. Null for null.
    static ZRef<ZColor> colorWithHexString(const ZString* string);
    static ZRef<ZColor> blackColor();
    static ZRef<ZColor> whiteColor();
    static ZRef<ZColor> clearColor();

    // Equal: another ZColor with the same packed value.
    bool isEqual(const ZObject* other) const override;
    // The packed value.
    uint64_t hash() const override;
    // "<ZColor: r g b a:alpha>".
    ZRef<ZString> description() const override;
    ZRef<ZObject> copy() const override;
    void* conformsTo(ZClassName name) override;

    uint32_t packedValue() const { return m_packedValue; }
    uint8_t red() const { return static_cast<uint8_t>(m_packedValue); }
    uint8_t green() const { return static_cast<uint8_t>(m_packedValue >> 8); }
    uint8_t blue() const { return static_cast<uint8_t>(m_packedValue >> 16); }
    uint8_t alpha() const { return static_cast<uint8_t>(m_packedValue >> 24); }
    // "#rrggbbaa" in lower-case hex.
    ZRef<ZString> hexString() const;
    // Each byte divided by 255.
    void getComponents(float& r, float& g, float& b, float& a) const;
    // Red, green and blue times alpha, divided by 255 * 255; alpha / 255.
    void getPremultipliedComponents(float& r, float& g, float& b, float& a) const;
    // Hue in degrees (0 for grey), saturation and value 0 to 1, alpha 0 to 1.
    void getHSVA(float& hue, float& saturation, float& value, float& alpha) const;
    // Replaces the value from hue in degrees (negative hues land in the
    // 60-120 sector, 360 and above give black), saturation, value and alpha
    // in 0 to 1. For the colour's builder only: a colour is shared once made.
    void setHSVA(float hue, float saturation, float value, float alpha);

protected:
    explicit ZColor(uint32_t packedValue) : m_packedValue(packedValue) {}
    ~ZColor() override = default;

private:
    uint32_t m_packedValue;
};

// The low 8 bits of v truncated toward zero, for every finite v (exactly, as
// two's complement would give them); 0 for NaN and infinities.
uint8_t ZColorByteFromFloat(double v);
