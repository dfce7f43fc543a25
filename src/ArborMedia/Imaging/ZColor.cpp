#include "ArborMedia/Imaging/ZColor.h"

#include <cmath>
#include <new>

#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZColor);

namespace {

uint32_t packBytes(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return (r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16 | (a & 0xFF) << 24;
}

int hexDigitValue(ZChar c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

}  // namespace

uint8_t ZColorByteFromFloat(double v) {
    if (!std::isfinite(v))
        return 0;
    // fmod is exact, so this is the low byte of the truncated integer even
    // where that integer does not fit any integer type.
    double low = std::fmod(std::trunc(v), 256.0);
    if (low < 0)
        low += 256.0;
    return static_cast<uint8_t>(low);
}

ZRef<ZColor> ZColor::colorWithPackedValue(uint32_t value) { return ZRef<ZColor>(new (std::nothrow) ZColor(value)); }

ZRef<ZColor> ZColor::colorWithRGBA(int32_t r, int32_t g, int32_t b, int32_t a) {
    return colorWithPackedValue(packBytes(static_cast<uint32_t>(r), static_cast<uint32_t>(g),
                                          static_cast<uint32_t>(b), static_cast<uint32_t>(a)));
}

ZRef<ZColor> ZColor::colorWithFloatRGBA(double r, double g, double b, double a) {
    return colorWithPackedValue(packBytes(ZColorByteFromFloat(r * 255.0), ZColorByteFromFloat(g * 255.0),
                                          ZColorByteFromFloat(b * 255.0), ZColorByteFromFloat(a * 255.0)));
}

ZRef<ZColor> ZColor::colorWithRGBAValue(uint32_t value) { return colorWithPackedValue(value); }

ZRef<ZColor> ZColor::colorWithHexString(const ZString* string) {
    if (!string)
        return nullptr;
    const uint64_t length = string->length();
    uint64_t index = length > 1 && string->characterAtIndex(0) == u'#' ? 1 : 0;
    // Digit k lands in the high nibble (even k) or low nibble (odd k) of byte
    // k / 2: red, green, blue, alpha.
    static constexpr int kShifts[8] = {4, 0, 12, 8, 20, 16, 28, 24};
    uint32_t value = 0;
    int digits = 0;
    for (; index < length; ++index) {
        const int digit = hexDigitValue(string->characterAtIndex(index));
        if (digit < 0)
            break;
        if (digits < 8)
            value |= static_cast<uint32_t>(digit) << kShifts[digits];
        ++digits;
    }
    if (digits < 7)
        value |= 0xFFu << 24;
    return colorWithPackedValue(value);
}

ZRef<ZColor> ZColor::blackColor() { return colorWithPackedValue(0xFF000000u); }

ZRef<ZColor> ZColor::whiteColor() { return colorWithPackedValue(0xFFFFFFFFu); }

ZRef<ZColor> ZColor::clearColor() { return colorWithPackedValue(0); }

bool ZColor::isEqual(const ZObject* other) const {
    const ZColor* color = ZConformsTo<ZColor>(const_cast<ZObject*>(other));
    return color && color->m_packedValue == m_packedValue;
}

uint64_t ZColor::hash() const { return m_packedValue; }

ZRef<ZString> ZColor::description() const {
    return ZString::stringWithFormat("<ZColor: %d %d %d a:%d>", red(), green(), blue(), alpha());
}

ZRef<ZObject> ZColor::copy() const { return colorWithPackedValue(m_packedValue); }

void* ZColor::conformsTo(ZClassName name) { return ZConformsToChain<ZColor, ZObject>(this, name); }

ZRef<ZString> ZColor::hexString() const {
    return ZString::stringWithFormat("#%02x%02x%02x%02x", red(), green(), blue(), alpha());
}

void ZColor::getComponents(float& r, float& g, float& b, float& a) const {
    r = static_cast<float>(red() / 255.0);
    g = static_cast<float>(green() / 255.0);
    b = static_cast<float>(blue() / 255.0);
    a = static_cast<float>(alpha() / 255.0);
}

void ZColor::getPremultipliedComponents(float& r, float& g, float& b, float& a) const {
    r = static_cast<float>(static_cast<uint16_t>(red() * alpha()) / 65025.0);
    g = static_cast<float>(static_cast<uint16_t>(green() * alpha()) / 65025.0);
    b = static_cast<float>(static_cast<uint16_t>(blue() * alpha()) / 65025.0);
    a = static_cast<float>(alpha() / 255.0);
}

void ZColor::getHSVA(float& hue, float& saturation, float& value, float& alpha) const {
    float r, g, b, a;
    getComponents(r, g, b, a);
    const float max = std::fmax(r, std::fmax(g, b));
    const float min = std::fmin(r, std::fmin(g, b));
    if (max == min)
        hue = 0;
    else if (max == r)
        hue = 60 * (g - b) / (max - min) + (b > g ? 360 : 0);
    else if (max == g)
        hue = 60 * (b - r) / (max - min) + 120;
    else
        hue = 60 * (r - g) / (max - min) + 240;
    saturation = max == 0 ? 0 : 1 - min / max;
    value = max;
    alpha = static_cast<float>(this->alpha() / 255.0);
}

void ZColor::setHSVA(float hue, float saturation, float value, float alpha) {
    const float c = saturation * value;
    const float sector = hue / 60;
    const float x = c * (1 - std::fabs(std::fmod(sector, 2.0f) - 1));
    const float m = value - c;
    float r = 0, g = 0, b = 0;
    // NaN fails every test and lands with 6 and above.
    if (sector >= 0 && sector < 1) {
        r = c, g = x;
    } else if (sector < 2) {  // also every negative hue
        r = x, g = c;
    } else if (sector < 3) {
        g = c, b = x;
    } else if (sector < 4) {
        g = x, b = c;
    } else if (sector < 5) {
        r = x, b = c;
    } else if (sector < 6) {
        r = c, b = x;
    }
    m_packedValue = packBytes(ZColorByteFromFloat((r + m) * 255.0f), ZColorByteFromFloat((g + m) * 255.0f),
                              ZColorByteFromFloat((b + m) * 255.0f), ZColorByteFromFloat(alpha * 255.0f));
}
