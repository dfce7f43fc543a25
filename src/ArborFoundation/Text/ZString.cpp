#include "ArborFoundation/Text/ZString.h"

#include <locale.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZLocaleCompare.h"
#include "ArborFoundation/Text/ZMutableStringPosix.h"
#include "ArborFoundation/Text/ZStringCache.h"
#include "ArborFoundation/Text/ZUnicode.h"

Z_DEFINE_CLASS_NAME(ZString);
Z_DEFINE_CLASS_NAME(ZMutableString);

namespace {

using Posix = ZMutableStringPosix;

// The range clipped to a string of length n.
ZRange clipRange(ZRange range, uint64_t n) {
    uint64_t location = range.location < n ? range.location : n;
    uint64_t length = range.length < n - location ? range.length : n - location;
    return ZRange{location, length};
}

// Bytes in an encoding into a new string; null when they cannot be decoded.
ZRef<Posix> decodeBytes(const void* bytes, uint64_t count, ZStringEncoding encoding, bool isGrowable) {
    if (count == 0)
        return Posix::create(isGrowable);
    if (!bytes)
        return nullptr;
    const auto* b = static_cast<const uint8_t*>(bytes);
    ZRef<Posix> s;
    switch (encoding) {
        case kZStringEncodingASCII:
        case kZStringEncodingUTF8: {
            // A byte never decodes to more than one unit.
            s = Posix::createWithCapacityFor(count, isGrowable);
            uint64_t units = 0;
            if (!s || !ZUTF8ToUTF16(s->mutableCharacters(), static_cast<const char*>(bytes), count, &units))
                return nullptr;
            s->setLength(units);
            return s;
        }
        case kZStringEncodingUTF16:
        case kZStringEncodingUTF16LE: {
            uint64_t n = count / 2;  // an odd last byte is dropped
            s = Posix::createWithCapacityFor(n, isGrowable);
            if (!s)
                return nullptr;
            memcpy(s->mutableCharacters(), b, static_cast<size_t>(n) * 2);
            s->setLength(n);
            return s;
        }
        case kZStringEncodingUTF16BE: {
            uint64_t n = count / 2;
            s = Posix::createWithCapacityFor(n, isGrowable);
            if (!s)
                return nullptr;
            ZChar* d = s->mutableCharacters();
            for (uint64_t i = 0; i < n; ++i)
                d[i] = static_cast<ZChar>((b[2 * i] << 8) | b[2 * i + 1]);
            s->setLength(n);
            return s;
        }
        case kZStringEncodingUTF32LE: {
            // The low 16 bits of each little-endian 32-bit value; no pairs.
            uint64_t n = count / 4;
            s = Posix::createWithCapacityFor(n, isGrowable);
            if (!s)
                return nullptr;
            ZChar* d = s->mutableCharacters();
            for (uint64_t i = 0; i < n; ++i)
                d[i] = static_cast<ZChar>(b[4 * i] | (b[4 * i + 1] << 8));
            s->setLength(n);
            return s;
        }
        default:
            return nullptr;
    }
}

ZRef<Posix> decodeCString(const char* bytes, ZStringEncoding encoding, bool isGrowable) {
    if (!bytes)
        return nullptr;
    return decodeBytes(bytes, strlen(bytes), encoding, isGrowable);
}

ZRef<Posix> decodeData(const ZData* data, ZStringEncoding encoding, bool isGrowable) {
    if (!data)
        return Posix::create(isGrowable);
    return decodeBytes(data->bytes(), data->length(), encoding, isGrowable);
}

// A mutable copy made to be edited and then handed out as an immutable string.
ZRef<Posix> workingCopy(const ZString& s) { return Posix::create(s.characters(), s.length(), /*isGrowable=*/true); }

ZRef<ZString> frozen(ZRef<Posix> s) {
    if (s)
        s->makeImmutable();
    return s;
}

// The runtime's "%lf" scan in the C locale, so that a program that sets a
// locale with a decimal comma reads the same numbers.
int scanDouble(const char* text, double* value) {
    static locale_t s_cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    locale_t previous = s_cLocale ? uselocale(s_cLocale) : static_cast<locale_t>(nullptr);
    int n = sscanf(text, "%lf", value);
    if (previous)
        uselocale(previous);
    return n;
}

}  // namespace

// Factories.

ZRef<ZString> ZString::string() { return Posix::create(/*isGrowable=*/false); }

ZRef<ZString> ZString::stringWithUTF8(const char* bytes, ZStringEncoding encoding) {
    return decodeCString(bytes, encoding, /*isGrowable=*/false);
}

ZRef<ZString> ZString::stringWithUTF8String(const char* utf8) {
    return decodeCString(utf8, kZStringEncodingUTF8, /*isGrowable=*/false);
}

ZRef<ZString> ZString::stringWithBytes(const void* bytes, uint64_t byteCount, ZStringEncoding encoding) {
    return decodeBytes(bytes, byteCount, encoding, /*isGrowable=*/false);
}

ZRef<ZString> ZString::stringWithData(const ZData* data, ZStringEncoding encoding) {
    return decodeData(data, encoding, /*isGrowable=*/false);
}

ZRef<ZString> ZString::stringWithWideChars(const ZChar* units) {
    if (!units)
        return nullptr;
    return Posix::create(units, ZCharactersLength(units, SIZE_MAX), /*isGrowable=*/false);
}

ZRef<ZString> ZString::stringWithCharacters(const ZChar* units, uint64_t count) {
    if (count > 0 && !units)
        return nullptr;
    return Posix::create(units, count, /*isGrowable=*/false);
}

ZRef<ZString> ZString::constant(const char* literal) { return ZStringCache::shared().lookup(literal); }

// Object operations.

bool ZString::isEqual(const ZObject* other) const {
    if (!other)
        return false;
    const ZString* o = ZConformsTo<ZMutableStringPosix>(const_cast<ZObject*>(other));
    if (!o)
        return false;
    uint64_t n = length();
    if (o->length() != n)
        return false;
    return n == 0 || memcmp(characters(), o->characters(), static_cast<size_t>(n) * sizeof(ZChar)) == 0;
}

uint64_t ZString::hash() const {
    const ZChar* p = characters();
    uint64_t n = length();
    uint64_t h = 5381;
    for (uint64_t i = 0; i < n; ++i)
        h = h * 33 + p[i];
    return h;
}

ZRef<ZString> ZString::description() const { return ZRef<ZString>(const_cast<ZString*>(this)); }

ZRef<ZObject> ZString::copy() const { return Posix::create(characters(), length(), /*isGrowable=*/false); }

ZRef<ZObject> ZString::mutableCopy() const { return Posix::create(characters(), length(), /*isGrowable=*/true); }

void* ZString::conformsTo(ZClassName name) { return ZConformsToChain<ZString, ZObject>(this, name); }

// New strings from this one.

ZRef<ZString> ZString::stringByAppendingString(const ZString* other) const {
    uint64_t n = length();
    uint64_t m = other ? other->length() : 0;
    ZRef<Posix> s = Posix::createWithCapacityFor(n + m, /*isGrowable=*/false);
    if (!s)
        return nullptr;
    ZChar* d = s->mutableCharacters();
    if (n > 0)
        memcpy(d, characters(), static_cast<size_t>(n) * sizeof(ZChar));
    if (m > 0)
        memcpy(d + n, other->characters(), static_cast<size_t>(m) * sizeof(ZChar));
    s->setLength(n + m);
    return s;
}

ZRef<ZString> ZString::substringWithRange(ZRange range) const {
    range = clipRange(range, length());
    return Posix::create(characters() + range.location, range.length, /*isGrowable=*/false);
}

ZRef<ZString> ZString::substringFromIndex(uint64_t index) const {
    uint64_t n = length();
    return substringWithRange(ZRange{index, index < n ? n - index : 0});
}

ZRef<ZString> ZString::substringToIndex(uint64_t index) const { return substringWithRange(ZRange{0, index}); }

// Numbers.

ZResult ZString::parseLongLong(int64_t* out, int base) const {
    const ZChar* p = characters();
    uint64_t i = length();
    // The text is read from its end: trailing whitespace first.
    while (i > 0 && ZCharIsWhitespace(p[i - 1]))
        --i;
    if (i == 0)
        return kZErrFail;
    // Digits right to left. A number that does not fit in 64 bits fails
    // with -4 rather than wrapping to a different value (leading zeros are
    // fine however many there are).
    uint64_t value = 0;
    uint64_t weight = 1;
    bool isWeightBeyond64Bits = false;
    bool isOverflow = false;
    uint64_t digits = 0;
    while (i > 0 && ZCharIsDigitInRadix(p[i - 1], base)) {
        uint64_t digit = static_cast<uint64_t>(ZCharDigitValue(p[i - 1]));
        if (digit != 0) {
            uint64_t term = 0;
            if (isWeightBeyond64Bits || __builtin_mul_overflow(digit, weight, &term) ||
                __builtin_add_overflow(value, term, &value))
                isOverflow = true;
        }
        if (__builtin_mul_overflow(weight, static_cast<uint64_t>(base), &weight))
            isWeightBeyond64Bits = true;
        ++digits;
        --i;
    }
    if (digits == 0)
        return kZErrFail;
    if (i > 0 && (p[i - 1] == u'+' || p[i - 1] == u'-')) {
        if (p[i - 1] == u'-')
            value = 0 - value;
        --i;
    }
    // Only whitespace may come before the number.
    while (i > 0) {
        if (!ZCharIsWhitespace(p[i - 1]))
            return kZErrFail;
        --i;
    }
    if (isOverflow)
        return kZErrOverflow;
    if (out)
        *out = static_cast<int64_t>(value);
    return kZOK;
}

int64_t ZString::longLongValue() const {
    int64_t v = 0;
    return parseLongLong(&v, 10).ok() ? v : 0;
}

ZResult ZString::parseInteger(int64_t* out, int base) const { return parseLongLong(out, base); }

int64_t ZString::integerValue() const {
    int64_t v = 0;
    return parseInteger(&v, 10).ok() ? v : 0;
}

ZResult ZString::parseInt(int32_t* out, int base) const {
    int64_t v = 0;
    ZResult r = parseLongLong(&v, base);
    if (r.failed())
        return r;
    if (v < INT32_MIN || v > INT32_MAX)
        return kZErrOverflow;
    if (out)
        *out = static_cast<int32_t>(v);
    return kZOK;
}

int32_t ZString::intValue() const {
    int32_t v = 0;
    return parseInt(&v, 10).ok() ? v : 0;
}

ZResult ZString::parseDouble(double* out) const {
    uint64_t n = length();
    std::vector<char> text(static_cast<size_t>(n) * 3 + 1);
    uint64_t written = 0;
    if (!ZUTF16ToUTF8(text.data(), characters(), n, nullptr, &written, /*isUTF8=*/true))
        return kZErrFail;
    text[static_cast<size_t>(written)] = 0;
    double v = 0;
    if (scanDouble(text.data(), &v) != 1)
        return kZErrFail;
    if (out)
        *out = v;
    return kZOK;
}

double ZString::doubleValue() const {
    double v = 0;
    return parseDouble(&v).ok() ? v : 0;
}

// Units and 8-bit forms.

ZChar ZString::characterAtIndex(uint64_t index) const { return index < length() ? characters()[index] : 0; }

const char* ZString::UTF8String() const { return cStringUsingEncoding(kZStringEncodingUTF8); }

ZRef<ZData> ZString::dataUsingEncoding(ZStringEncoding encoding) const {
    uint64_t n = length();
    const ZChar* p = characters();
    switch (encoding) {
        case kZStringEncodingASCII:
        case kZStringEncodingUTF8: {
            if (n == 0)
                return ZMutableData::data();
            // Three bytes per unit always suffice.
            if (n > SIZE_MAX / 3)
                return nullptr;
            ZRef<ZMutableData> d = ZMutableData::dataWithLength(static_cast<size_t>(n) * 3);
            if (!d || d->length() != n * 3)
                return nullptr;
            uint64_t written = 0;
            if (!ZUTF16ToUTF8(static_cast<char*>(d->mutableBytes()), p, n, nullptr, &written,
                              encoding == kZStringEncodingUTF8))
                return nullptr;
            if (d->setLength(static_cast<size_t>(written)).failed())
                return nullptr;
            return d;
        }
        case kZStringEncodingUTF16BE: {
            if (n == 0)
                return ZMutableData::data();
            ZRef<ZMutableData> d = ZMutableData::dataWithLength(static_cast<size_t>(n) * 2);
            if (!d || d->length() != n * 2)
                return nullptr;
            auto* b = static_cast<uint8_t*>(d->mutableBytes());
            for (uint64_t i = 0; i < n; ++i) {
                b[2 * i] = static_cast<uint8_t>(p[i] >> 8);
                b[2 * i + 1] = static_cast<uint8_t>(p[i]);
            }
            return d;
        }
        case kZStringEncodingUTF16LE:
            return ZData::dataWithBytes(p, static_cast<size_t>(n) * sizeof(ZChar));
        default:
            return nullptr;
    }
}

// Searching.

ZRange ZString::rangeOfStringInRange(const ZString* target, ZStringCompareOptions options, ZRange range) const {
    if (!target)
        return kZRangeNotFound;
    range = clipRange(range, length());
    uint64_t m = target->length();
    if (range.length < m)
        return kZRangeNotFound;
    if (m == 0)
        return ZRange{range.location, 0};
    const ZChar* p = characters();
    const ZChar* t = target->characters();
    uint64_t first = range.location;
    uint64_t last = range.location + range.length - m;
    if (options & kZBackwardsSearch) {
        for (uint64_t pos = last + 1; pos-- > first;)
            if (ZLocaleCharactersEqual(p + pos, t, m, options))
                return ZRange{pos, m};
    } else {
        for (uint64_t pos = first; pos <= last; ++pos)
            if (ZLocaleCharactersEqual(p + pos, t, m, options))
                return ZRange{pos, m};
    }
    return kZRangeNotFound;
}

ZRange ZString::rangeOfStringWithOptions(const ZString* target, ZStringCompareOptions options) const {
    return rangeOfStringInRange(target, options, ZRange{0, length()});
}

ZRange ZString::rangeOfString(const ZString* target) const {
    return rangeOfStringInRange(target, 0, ZRange{0, length()});
}

bool ZString::hasPrefix(const ZString* other) const {
    if (!other)
        return false;
    uint64_t m = other->length();
    if (m == 0 || m > length())
        return false;
    return ZLocaleCharactersEqual(characters(), other->characters(), m, 0);
}

bool ZString::hasSuffix(const ZString* other) const {
    if (!other)
        return false;
    uint64_t m = other->length();
    uint64_t n = length();
    if (m == 0 || m > n)
        return false;
    return ZLocaleCharactersEqual(characters() + (n - m), other->characters(), m, 0);
}

// Case, trimming, replacing.

ZRef<ZString> ZString::lowercaseString() const {
    ZRef<Posix> s = workingCopy(*this);
    if (s)
        (void)s->lowercase();  // a unit without a lower case stays as it is
    return frozen(std::move(s));
}

ZRef<ZString> ZString::uppercaseString() const {
    ZRef<Posix> s = workingCopy(*this);
    if (s)
        (void)s->uppercase();  // a unit without an upper case stays as it is
    return frozen(std::move(s));
}

ZRef<ZString> ZString::stringByTrimmingWhitespace() const {
    const ZChar* p = characters();
    uint64_t start = 0;
    uint64_t end = length();
    while (start < end && ZCharIsWhitespace(p[start]))
        ++start;
    while (end > start && ZCharIsWhitespace(p[end - 1]))
        --end;
    return Posix::create(p + start, end - start, /*isGrowable=*/false);
}

ZRef<ZString> ZString::stringByReplacingOccurrencesInRange(const ZString* target, const ZString* replacement,
                                                           ZStringCompareOptions options, ZRange range) const {
    ZRef<Posix> s = workingCopy(*this);
    if (s)
        s->replaceOccurrencesInRange(target, replacement, options, range);
    return frozen(std::move(s));
}

ZRef<ZString> ZString::stringByReplacingOccurrences(const ZString* target, const ZString* replacement) const {
    return stringByReplacingOccurrencesInRange(target, replacement, 0, ZRange{0, length()});
}

ZRef<ZString> ZString::stringByReplacingCharactersInRange(ZRange range, const ZString* replacement) const {
    ZRef<Posix> s = workingCopy(*this);
    if (s)
        s->replaceCharactersInRange(range, replacement);
    return frozen(std::move(s));
}

// Comparing.

int ZString::compareInRange(const ZString* other, ZStringCompareOptions options, ZRange range) const {
    range = clipRange(range, length());
    const ZChar* o = other ? other->characters() : nullptr;
    uint64_t m = other ? other->length() : 0;
    return ZLocaleCompareCharacters(characters() + range.location, range.length, options, o, m);
}

int ZString::compareWithOptions(const ZString* other, ZStringCompareOptions options) const {
    uint64_t n = length();
    uint64_t m = other ? other->length() : 0;
    int r = compareInRange(other, options, ZRange{0, n < m ? n : m});
    if (r == 0 && n != m)
        return n < m ? -1 : 1;
    return r;
}

int ZString::compare(const ZString* other) const { return compareWithOptions(other, 0); }

int ZString::compareCString(const char* cString, ZStringEncoding encoding) const {
    // A receiver that cannot be written in the encoding sorts after
    // everything, the answer the locale comparison gives on failure.
    const char* mine = cStringUsingEncoding(encoding);
    if (!mine)
        return 1;
    int r = strcmp(mine, cString ? cString : "");  // compares as unsigned char
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool ZStringsEqual(const ZString* a, const ZString* b) {
    if (!a || !b)
        return a == b;
    return a->isEqual(b);
}

// ZMutableString.

ZRef<ZMutableString> ZMutableString::string() { return Posix::create(/*isGrowable=*/true); }

ZRef<ZMutableString> ZMutableString::stringWithUTF8(const char* bytes, ZStringEncoding encoding) {
    return decodeCString(bytes, encoding, /*isGrowable=*/true);
}

ZRef<ZMutableString> ZMutableString::stringWithUTF8String(const char* utf8) {
    return decodeCString(utf8, kZStringEncodingUTF8, /*isGrowable=*/true);
}

ZRef<ZMutableString> ZMutableString::stringWithBytes(const void* bytes, uint64_t byteCount,
                                                     ZStringEncoding encoding) {
    return decodeBytes(bytes, byteCount, encoding, /*isGrowable=*/true);
}

ZRef<ZMutableString> ZMutableString::stringWithData(const ZData* data, ZStringEncoding encoding) {
    return decodeData(data, encoding, /*isGrowable=*/true);
}

ZRef<ZMutableString> ZMutableString::stringWithCharacters(const ZChar* units, uint64_t count) {
    if (count > 0 && !units)
        return nullptr;
    return Posix::create(units, count, /*isGrowable=*/true);
}

ZRef<ZMutableString> ZMutableString::stringWithString(const ZString* other) {
    if (!other)
        return Posix::create(/*isGrowable=*/true);
    return Posix::create(other->characters(), other->length(), /*isGrowable=*/true);
}

void* ZMutableString::conformsTo(ZClassName name) { return ZConformsToChain<ZMutableString, ZString>(this, name); }

void ZMutableString::appendString(const ZString* other) {
    if (other)
        appendCharacters(other->characters(), other->length());
}

void ZMutableString::appendCharacters(const ZChar* units, uint64_t count) {
    if (count > 0 && units)
        replaceCharactersInRange(ZRange{length(), 0}, units, count);
}

void ZMutableString::appendCharacter(ZChar unit) { appendCharacters(&unit, 1); }

void ZMutableString::appendStringRange(const ZString* other, ZRange range) {
    if (!other)
        return;
    range = clipRange(range, other->length());
    appendCharacters(other->characters() + range.location, range.length);
}

void ZMutableString::trimWhitespace() {
    const ZChar* p = characters();
    uint64_t n = length();
    uint64_t end = n;
    while (end > 0 && ZCharIsWhitespace(p[end - 1]))
        --end;
    uint64_t start = 0;
    while (start < end && ZCharIsWhitespace(p[start]))
        ++start;
    if (end < n)
        deleteCharactersInRange(ZRange{end, n - end});
    if (start > 0)
        deleteCharactersInRange(ZRange{0, start});
}

void ZMutableString::replaceCharactersInRange(ZRange range, const ZString* replacement) {
    if (replacement)
        replaceCharactersInRange(range, replacement->characters(), replacement->length());
    else
        replaceCharactersInRange(range, nullptr, 0);
}

uint64_t ZMutableString::replaceOccurrences(const ZString* target, const ZString* replacement,
                                            ZStringCompareOptions options) {
    return replaceOccurrencesInRange(target, replacement, options, ZRange{0, length()});
}

uint64_t ZMutableString::replaceOccurrencesInRange(const ZString* target, const ZString* replacement,
                                                   ZStringCompareOptions options, ZRange range) {
    // An empty target would be found at the same place forever.
    if (!target || target->length() == 0)
        return 0;
    // Target or replacement may be this very string, which the edits change.
    ZRef<ZString> targetCopy;
    ZRef<ZString> replacementCopy;
    if (target == this) {
        targetCopy = substringWithRange(ZRange{0, length()});
        target = targetCopy.get();
    }
    if (replacement == this) {
        replacementCopy = substringWithRange(ZRange{0, length()});
        replacement = replacementCopy.get();
    }
    if (!target)
        return 0;
    uint64_t replacementLength = replacement ? replacement->length() : 0;
    ZRange remaining = clipRange(range, length());
    uint64_t count = 0;
    while (remaining.length > 0) {
        ZRange found = rangeOfStringInRange(target, options, remaining);
        if (found.location == ZNotFound)
            break;
        uint64_t end = remaining.location + remaining.length - found.length + replacementLength;
        replaceCharactersInRange(found, replacement);
        remaining.location = found.location + replacementLength;
        remaining.length = end - remaining.location;
        ++count;
    }
    return count;
}

void ZMutableString::setString(const ZString* other) {
    if (other == this)
        return;
    replaceCharactersInRange(ZRange{0, length()}, other);
}

void ZMutableString::deleteCharactersInRange(ZRange range) { replaceCharactersInRange(range, nullptr, 0); }

void ZMutableString::deleteAllCharacters() { replaceCharactersInRange(ZRange{0, length()}, nullptr, 0); }

void ZMutableString::insertString(const ZString* other, uint64_t index) {
    replaceCharactersInRange(ZRange{index, 0}, other);
}
