// Character helpers on one UTF-16 code unit. ASCII rules only: other units
// are never letters, digits or whitespace here.
#pragma once

#include <cstddef>
#include <cstdint>

using ZChar = char16_t;

constexpr bool ZCharIsPrintableASCII(ZChar c) { return c >= 0x20 && c <= 0x7E; }
constexpr bool ZCharIsUpper(ZChar c) { return c >= u'A' && c <= u'Z'; }
constexpr bool ZCharIsLower(ZChar c) { return c >= u'a' && c <= u'z'; }
constexpr bool ZCharIsLetter(ZChar c) { return ZCharIsUpper(c) || ZCharIsLower(c); }
constexpr bool ZCharIsDigit(ZChar c) { return c >= u'0' && c <= u'9'; }
constexpr bool ZCharIsAlphanumeric(ZChar c) { return ZCharIsLetter(c) || ZCharIsDigit(c); }
// Tab, line feed, carriage return and space only.
constexpr bool ZCharIsWhitespace(ZChar c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' '; }
constexpr bool ZCharIsHexDigit(ZChar c) {
    return ZCharIsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
// 0-9 for digits, 10-35 for letters of either case, -1 otherwise.
constexpr int ZCharDigitValue(ZChar c) {
    if (ZCharIsDigit(c))
        return c - u'0';
    if (ZCharIsLower(c))
        return c - u'a' + 10;
    if (ZCharIsUpper(c))
        return c - u'A' + 10;
    return -1;
}
// Digits 0-9 in every radix; a letter whose value (A = 10) is below the radix.
constexpr bool ZCharIsDigitInRadix(ZChar c, int radix) {
    if (ZCharIsDigit(c))
        return true;
    int v = ZCharIsLetter(c) ? ZCharDigitValue(c) : -1;
    return v >= 10 && v < radix;
}
constexpr ZChar ZCharToUpper(ZChar c) { return ZCharIsLower(c) ? static_cast<ZChar>(c - 32) : c; }
constexpr ZChar ZCharToLower(ZChar c) { return ZCharIsUpper(c) ? static_cast<ZChar>(c + 32) : c; }
// The caller passes hex digits; other units are not validated.
constexpr int ZHexCharValue(ZChar c) {
    if (ZCharIsDigit(c))
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return c - u'A' + 10;
}
constexpr uint8_t ZHexPairToByte(ZChar high, ZChar low) {
    return static_cast<uint8_t>(ZHexCharValue(high) * 16 + ZHexCharValue(low));
}
// The two hex digits of the byte, high nibble first.
inline void ZByteToHexChars(uint8_t byte, ZChar* out, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    out[0] = static_cast<ZChar>(digits[byte >> 4]);
    out[1] = static_cast<ZChar>(digits[byte & 15]);
}
// Units before the first zero unit, at most max.
inline size_t ZCharactersLength(const ZChar* p, size_t max) {
    size_t n = 0;
    while (n < max && p[n] != 0)
        ++n;
    return n;
}
