#include "ArborModules/HTTPProto/ZHTTPText.h"

#include <cstring>
#include <vector>

#include "ArborFoundation/Text/ZString.h"

namespace {

inline ZChar foldASCII(ZChar c) { return (c >= u'A' && c <= u'Z') ? static_cast<ZChar>(c + (u'a' - u'A')) : c; }

inline bool isBlank(ZChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

inline bool breaksLine(ZChar c) { return c == u'\r' || c == u'\n' || c == 0; }

}  // namespace

bool ZHTTPNamesEqual(const ZString* a, const ZString* b) {
    if (!a || !b)
        return false;
    const uint64_t n = a->length();
    if (n != b->length())
        return false;
    const ZChar* pa = a->characters();
    const ZChar* pb = b->characters();
    for (uint64_t i = 0; i < n; ++i)
        if (foldASCII(pa[i]) != foldASCII(pb[i]))
            return false;
    return true;
}

bool ZHTTPNamesEqual(const ZString* a, const char* asciiName) {
    if (!a || !asciiName)
        return false;
    const uint64_t n = std::strlen(asciiName);
    if (n != a->length())
        return false;
    const ZChar* pa = a->characters();
    for (uint64_t i = 0; i < n; ++i)
        if (foldASCII(pa[i]) != foldASCII(static_cast<ZChar>(static_cast<unsigned char>(asciiName[i]))))
            return false;
    return true;
}

ZResult ZHTTPParseDecimal(const ZString* text, int64_t* out) {
    if (!text)
        return kZErrFail;
    const ZChar* p = text->characters();
    const uint64_t n = text->length();
    uint64_t i = 0;
    while (i < n && isBlank(p[i]))
        ++i;
    bool isNegative = false;
    if (i < n && (p[i] == u'+' || p[i] == u'-')) {
        isNegative = p[i] == u'-';
        ++i;
    }
    // The magnitude is gathered unsigned; the limit of a negative value is one
    // more than that of a positive one.
    const uint64_t limit = isNegative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    uint64_t magnitude = 0;
    uint64_t digits = 0;
    bool isOverflow = false;
    while (i < n && p[i] >= u'0' && p[i] <= u'9') {
        const uint64_t digit = static_cast<uint64_t>(p[i] - u'0');
        // magnitude * 10 + digit must stay within limit.
        if (magnitude > (limit - digit) / 10)
            isOverflow = true;
        else
            magnitude = magnitude * 10 + digit;
        ++digits;
        ++i;
    }
    if (digits == 0)
        return kZErrFail;
    while (i < n && isBlank(p[i]))
        ++i;
    if (i != n)
        return kZErrFail;
    if (isOverflow)
        return kZErrOverflow;
    if (out) {
        if (isNegative)
            *out = magnitude == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -static_cast<int64_t>(magnitude);
        else
            *out = static_cast<int64_t>(magnitude);
    }
    return kZOK;
}

ZRef<ZString> ZHTTPSingleLine(const ZString* text) {
    if (!text)
        return nullptr;
    const ZChar* p = text->characters();
    const uint64_t n = text->length();
    uint64_t i = 0;
    while (i < n && !breaksLine(p[i]))
        ++i;
    if (i == n)
        return ZRef<ZString>(const_cast<ZString*>(text));
    std::vector<ZChar> units(p, p + n);
    for (; i < n; ++i)
        if (breaksLine(units[i]))
            units[i] = u' ';
    return ZString::stringWithCharacters(units.data(), units.size());
}

bool ZHTTPIsWritableFieldName(const ZString* name) {
    if (!name || name->length() == 0)
        return false;
    const ZChar* p = name->characters();
    for (uint64_t i = 0, n = name->length(); i < n; ++i)
        if (p[i] <= 0x20 || p[i] == 0x7F || p[i] == u':')
            return false;
    return true;
}
