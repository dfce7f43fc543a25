#include "ArborFoundation/Text/ZFormatEngine.h"

#include <sys/types.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "ArborFoundation/Core/ZMem.h"
#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Text/MTextOutput.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZUnicode.h"

double ZRound(double value) {
    double whole = std::floor(value);
    return value - whole >= 0.5 ? whole + 1 : whole;
}

// ---- Adapters ----

void ZFormatTextOutputSink::writeCharacters(const ZChar* units, uint64_t count) {
    (void)m_output.writeCharacters(units, count);  // the sink does not look at results
}
void ZFormatTextOutputSink::writeStringRange(const ZString& string, ZRange range) {
    (void)m_output.writeStringRange(&string, range);  // the sink does not look at results
}
// The sink does not look at results (see the class comment).
void ZFormatTextOutputSink::writeCharacter(ZChar unit) { (void)m_output.writeCharacter(unit); }
void ZFormatTextOutputSink::writeCString(const char* utf8) {
    (void)m_output.writeCString(utf8, kZStringEncodingUTF8);
}
void ZFormatTextOutputSink::writeRepeatedCharacter(ZChar unit, uint64_t count) {
    (void)m_output.writeRepeatedCharacter(unit, count);  // the sink does not look at results
}

void ZFormatStringSink::writeCharacters(const ZChar* units, uint64_t count) { m_string.appendCharacters(units, count); }
void ZFormatStringSink::writeStringRange(const ZString& string, ZRange range) {
    m_string.appendStringRange(&string, range);
}
void ZFormatStringSink::writeCharacter(ZChar unit) { m_string.appendCharacter(unit); }
void ZFormatStringSink::writeCString(const char* utf8) { m_string.appendCString(utf8, kZStringEncodingUTF8); }
void ZFormatStringSink::writeRepeatedCharacter(ZChar unit, uint64_t count) {
    // The string has no repeat operation: append a filled chunk at a time.
    constexpr uint64_t kChunk = 64;
    ZChar chunk[kChunk];
    for (uint64_t i = 0; i < kChunk; ++i)
        chunk[i] = unit;
    while (count > 0) {
        uint64_t n = count < kChunk ? count : kChunk;
        m_string.appendCharacters(chunk, n);
        count -= n;
    }
}

ZFormatBufferSink::~ZFormatBufferSink() {
    if (m_units != m_inline)
        ZMemFree(m_units);
}

bool ZFormatBufferSink::reserve(uint64_t extra) {
    if (m_hasFailed)
        return false;
    if (extra <= m_capacity - m_length)
        return true;
    uint64_t needed = m_length + extra;
    if (needed < m_length || needed > SIZE_MAX / sizeof(ZChar) / 2) {
        m_hasFailed = true;
        return false;
    }
    uint64_t capacity = m_capacity * 2;
    while (capacity < needed)
        capacity *= 2;
    auto* grown = static_cast<ZChar*>(ZMemAlloc(static_cast<size_t>(capacity) * sizeof(ZChar)));
    if (!grown) {
        m_hasFailed = true;
        return false;
    }
    memcpy(grown, m_units, static_cast<size_t>(m_length) * sizeof(ZChar));
    if (m_units != m_inline)
        ZMemFree(m_units);
    m_units = grown;
    m_capacity = capacity;
    return true;
}

void ZFormatBufferSink::writeCharacters(const ZChar* units, uint64_t count) {
    if (count == 0 || !reserve(count))
        return;
    memcpy(m_units + m_length, units, static_cast<size_t>(count) * sizeof(ZChar));
    m_length += count;
}

void ZFormatBufferSink::writeStringRange(const ZString& string, ZRange range) {
    writeCharacters(string.characters() + range.location, range.length);
}

void ZFormatBufferSink::writeCharacter(ZChar unit) { writeCharacters(&unit, 1); }

void ZFormatBufferSink::writeCString(const char* utf8) {
    if (!utf8)
        return;
    size_t bytes = strlen(utf8);
    // A byte never decodes to more than one unit.
    if (bytes == 0 || !reserve(bytes))
        return;
    uint64_t units = 0;
    if (ZUTF8ToUTF16(m_units + m_length, utf8, bytes, &units))
        m_length += units;
}

void ZFormatBufferSink::writeRepeatedCharacter(ZChar unit, uint64_t count) {
    if (count == 0 || !reserve(count))
        return;
    for (uint64_t i = 0; i < count; ++i)
        m_units[m_length + i] = unit;
    m_length += count;
}

// ---- The interpreter ----

namespace {

enum : uint32_t {
    kFlagZero = 1,
    kFlagMinus = 2,
    kFlagPlus = 4,
    kFlagSpace = 8,
    kFlagLowerCase = 16,  // hex digits "abcdef", added for "x" and "p"
};

// The most digits a width or precision may have.
constexpr int kMaxDirectiveDigits = 10;
// UTF-8 input of "%s" up to this many bytes is decoded on the stack.
constexpr size_t kStackDecodeBytes = 4095;
// The digits of the largest finite double (about 1.8e308).
constexpr int kMaxIntegerDigits = 309;
// "f" computes this many fraction digits exactly, in 64-bit integers.
constexpr int kMaxExactFractionDigits = 18;

// The length modifiers of printf: the C type an integer argument has.
enum class Length { kNone, kChar, kShort, kLong, kLongLong, kIntMax, kSize, kPointerDifference };

struct Directive {
    uint32_t flags = 0;
    int32_t width = -1;      // -1: none
    int32_t precision = -1;  // -1: none
    Length length = Length::kNone;
};

// The signed argument of "d" and "i", read as the type its modifier names
// and brought to that type's range as printf does ("%hhd" of 300 is 44).
int64_t readSigned(const Directive& directive, va_list& args) {
    switch (directive.length) {
        case Length::kNone: return va_arg(args, int);
        case Length::kChar: return static_cast<signed char>(va_arg(args, int));
        case Length::kShort: return static_cast<short>(va_arg(args, int));
        case Length::kLong: return va_arg(args, long);
        case Length::kLongLong: return va_arg(args, long long);
        case Length::kIntMax: return va_arg(args, intmax_t);
        case Length::kSize: return va_arg(args, ssize_t);
        case Length::kPointerDifference: return va_arg(args, ptrdiff_t);
    }
    return 0;
}

// The unsigned argument of "u", "o", "x", "X" and "b", likewise.
uint64_t readUnsigned(const Directive& directive, va_list& args) {
    switch (directive.length) {
        case Length::kNone: return va_arg(args, unsigned);
        case Length::kChar: return static_cast<unsigned char>(va_arg(args, unsigned));
        case Length::kShort: return static_cast<unsigned short>(va_arg(args, unsigned));
        case Length::kLong: return va_arg(args, unsigned long);
        case Length::kLongLong: return va_arg(args, unsigned long long);
        case Length::kIntMax: return va_arg(args, uintmax_t);
        case Length::kSize: return va_arg(args, size_t);
        case Length::kPointerDifference: return static_cast<std::make_unsigned_t<ptrdiff_t>>(va_arg(args, ptrdiff_t));
    }
    return 0;
}

// Reads the length modifier at *pos, if any.
Length readLength(const ZChar* format, uint64_t length, uint64_t* pos) {
    if (*pos >= length)
        return Length::kNone;
    const ZChar c = format[*pos];
    const bool isDoubled = *pos + 1 < length && format[*pos + 1] == c;
    switch (c) {
        case u'h':
            *pos += isDoubled ? 2 : 1;
            return isDoubled ? Length::kChar : Length::kShort;
        case u'l':
            *pos += isDoubled ? 2 : 1;
            return isDoubled ? Length::kLongLong : Length::kLong;
        case u'j':
            ++*pos;
            return Length::kIntMax;
        case u'z':
            ++*pos;
            return Length::kSize;
        case u't':
            ++*pos;
            return Length::kPointerDifference;
        default:
            return Length::kNone;
    }
}

uint32_t flagBit(ZChar c) {
    switch (c) {
        case u'0':
            return kFlagZero;
        case u'-':
            return kFlagMinus;
        case u'+':
            return kFlagPlus;
        case u' ':
            return kFlagSpace;
        default:
            return 0;
    }
}

// Reads at most kMaxDirectiveDigits decimal digits at *pos; the value is clamped
// to kZFormatMaxWidth.
int32_t readNumber(const ZChar* format, uint64_t length, uint64_t* pos) {
    int64_t value = 0;
    int digits = 0;
    while (*pos < length && digits < kMaxDirectiveDigits && ZCharIsDigit(format[*pos])) {
        value = value * 10 + (format[*pos] - u'0');
        ++*pos;
        ++digits;
    }
    return value > kZFormatMaxWidth ? kZFormatMaxWidth : static_cast<int32_t>(value);
}

// The sign unit: "-" for a negative value, else "+" or " " by the flags, else 0.
ZChar signFor(bool isNegative, uint32_t flags) {
    if (isNegative)
        return u'-';
    if (flags & kFlagPlus)
        return u'+';
    if (flags & kFlagSpace)
        return u' ';
    return 0;
}

// Whether the "0" flag asks for zeros after the sign: never with "-".
bool isZeroFill(const Directive& directive) { return (directive.flags & kFlagZero) && !(directive.flags & kFlagMinus); }

// Writes the body filled with spaces to the width: after it with the "-" flag,
// before it otherwise. Nothing is cut.
void writePadded(ZFormatSink& sink, const ZChar* body, uint64_t count, const Directive& directive) {
    uint64_t width = directive.width > 0 ? static_cast<uint64_t>(directive.width) : 0;
    uint64_t pad = width > count ? width - count : 0;
    bool isLeftJustified = (directive.flags & kFlagMinus) != 0;
    if (pad > 0 && !isLeftJustified)
        sink.writeRepeatedCharacter(u' ', pad);
    if (count > 0)
        sink.writeCharacters(body, count);
    if (pad > 0 && isLeftJustified)
        sink.writeRepeatedCharacter(u' ', pad);
}

// Integers: sign, zeros, digits of the magnitude in the base (2, 8, 10 or
// 16), padded.
void formatInteger(ZFormatSink& sink, uint64_t magnitude, bool isNegative, unsigned base, const Directive& directive) {
    const char* digitSet = (directive.flags & kFlagLowerCase) ? "0123456789abcdef" : "0123456789ABCDEF";
    ZChar digits[64];  // base 2 of a 64-bit value at most
    int digitCount = 0;
    // Constant divisors and shifts: a division by a variable base is slow.
    unsigned shift = base == 16 ? 4 : base == 8 ? 3 : base == 2 ? 1 : 0;
    if (shift == 0) {
        do {
            digits[63 - digitCount++] = static_cast<ZChar>(u'0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
    } else {
        uint64_t mask = base - 1;
        do {
            digits[63 - digitCount++] = static_cast<ZChar>(digitSet[magnitude & mask]);
            magnitude >>= shift;
        } while (magnitude != 0);
    }

    ZChar sign = signFor(isNegative, directive.flags);
    int signCount = sign ? 1 : 0;
    int zeros = 0;
    if (directive.precision >= 0) {
        // A precision is the minimum number of digits, and replaces the "0" flag.
        if (directive.precision > digitCount)
            zeros = directive.precision - digitCount;
    } else if (isZeroFill(directive) && directive.width > signCount + digitCount) {
        zeros = directive.width - signCount - digitCount;
    }

    ZChar body[1 + kZFormatMaxWidth + 64];
    uint64_t n = 0;
    if (sign)
        body[n++] = sign;
    for (int i = 0; i < zeros; ++i)
        body[n++] = u'0';
    for (int i = 64 - digitCount; i < 64; ++i)
        body[n++] = digits[i];
    writePadded(sink, body, n, directive);
}

// The decimal digits of value into out (at least 20 units); the digit count.
int decimalDigits(uint64_t value, ZChar* out) {
    ZChar reversed[20];
    int n = 0;
    do {
        reversed[n++] = static_cast<ZChar>(u'0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = 0; i < n; ++i)
        out[i] = reversed[n - 1 - i];
    return n;
}

// The exact decimal digits of a finite integral double of 2^64 or more into
// out (at least kMaxIntegerDigits units); the digit count. The value is the
// 53-bit mantissa times a power of two, multiplied out in base-1e9 limbs.
int largeDecimalDigits(double value, ZChar* out) {
    constexpr uint32_t kLimbBase = 1000000000;
    int exponent = 0;
    double fraction = std::frexp(value, &exponent);  // value = fraction * 2^exponent
    auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
    exponent -= 53;  // value = mantissa * 2^exponent, exponent > 0 here

    uint32_t limbs[40];  // little-endian; 35 hold 309 digits
    int limbCount = 0;
    while (mantissa != 0) {
        limbs[limbCount++] = static_cast<uint32_t>(mantissa % kLimbBase);
        mantissa /= kLimbBase;
    }
    while (exponent > 0) {
        int shift = exponent < 28 ? exponent : 28;  // a limb below 2^30 shifted stays below 2^58
        exponent -= shift;
        uint64_t carry = 0;
        for (int i = 0; i < limbCount; ++i) {
            uint64_t v = (static_cast<uint64_t>(limbs[i]) << shift) + carry;
            limbs[i] = static_cast<uint32_t>(v % kLimbBase);
            carry = v / kLimbBase;
        }
        while (carry != 0 && limbCount < 40) {
            limbs[limbCount++] = static_cast<uint32_t>(carry % kLimbBase);
            carry /= kLimbBase;
        }
    }

    int n = decimalDigits(limbs[limbCount - 1], out);
    for (int i = limbCount - 2; i >= 0; --i) {
        uint32_t limb = limbs[i];
        for (int d = 8; d >= 0; --d) {
            out[n + d] = static_cast<ZChar>(u'0' + limb % 10);
            limb /= 10;
        }
        n += 9;
    }
    return n;
}

// "f": fixed point with the precision (6 by default), half up after scaling.
void formatDouble(ZFormatSink& sink, double value, const Directive& directive) {
    int precision = directive.precision < 0 ? 6 : directive.precision;
    ZChar sign = signFor(value < 0, directive.flags);  // -0.0 and NaN are not below 0

    // sign, integer digits, point, fraction digits; zero fill only ever makes
    // the body as long as the width, which is at most kZFormatMaxWidth.
    ZChar body[1 + kMaxIntegerDigits + 1 + kZFormatMaxWidth];
    uint64_t n = 0;
    if (sign)
        body[n++] = sign;

    if (!std::isfinite(value)) {
        const char* word = std::isnan(value) ? "nan" : "inf";
        for (const char* p = word; *p; ++p)
            body[n++] = static_cast<ZChar>(*p);
        writePadded(sink, body, n, directive);  // spaces, never zeros
        return;
    }

    double magnitude = std::fabs(value);
    int exactDigits = precision < kMaxExactFractionDigits ? precision : kMaxExactFractionDigits;
    uint64_t scale = 1;
    for (int i = 0; i < exactDigits; ++i)
        scale *= 10;

    ZChar integerDigits[kMaxIntegerDigits];
    int integerCount = 0;
    uint64_t fraction = 0;
    constexpr double kTwo64 = 18446744073709551616.0;
    constexpr double kTwo53 = 9007199254740992.0;
    double scaled = ZRound(magnitude * static_cast<double>(scale));
    if (scaled < kTwo64) {
        auto whole = static_cast<uint64_t>(scaled);
        integerCount = decimalDigits(whole / scale, integerDigits);
        fraction = whole % scale;
    } else if (magnitude < kTwo53) {
        // The scaled value does not fit 64 bits: round the fraction alone.
        double integral = std::floor(magnitude);
        auto whole = static_cast<uint64_t>(integral);
        fraction = static_cast<uint64_t>(ZRound((magnitude - integral) * static_cast<double>(scale)));
        if (fraction >= scale) {
            fraction -= scale;
            ++whole;
        }
        integerCount = decimalDigits(whole, integerDigits);
    } else if (magnitude < kTwo64) {
        // 2^53 and above have no fraction.
        integerCount = decimalDigits(static_cast<uint64_t>(magnitude), integerDigits);
    } else {
        integerCount = largeDecimalDigits(magnitude, integerDigits);
    }

    uint64_t numberCount = static_cast<uint64_t>(integerCount) + (precision > 0 ? 1 + precision : 0);
    if (isZeroFill(directive) && directive.width > 0 && static_cast<uint64_t>(directive.width) > n + numberCount) {
        uint64_t zeros = static_cast<uint64_t>(directive.width) - n - numberCount;
        for (uint64_t i = 0; i < zeros; ++i)
            body[n++] = u'0';
    }
    for (int i = 0; i < integerCount; ++i)
        body[n++] = integerDigits[i];
    if (precision > 0) {
        body[n++] = u'.';
        for (int i = exactDigits - 1; i >= 0; --i) {
            body[n + i] = static_cast<ZChar>(u'0' + fraction % 10);
            fraction /= 10;
        }
        n += exactDigits;
        for (int i = exactDigits; i < precision; ++i)
            body[n++] = u'0';
    }
    writePadded(sink, body, n, directive);
}

// "s" with UTF-8 text: decoded on the stack for short text, on the heap for
// long text. A null pointer or text that does not decode writes nothing.
// Kept out of line so that its work area is not on the stack while the
// interpreter describes objects (descriptions may format recursively).
__attribute__((noinline)) void formatUTF8(ZFormatSink& sink, const char* text, const Directive& directive) {
    if (!text)
        return;
    size_t bytes = strlen(text);
    ZChar stackUnits[kStackDecodeBytes];
    ZChar* units = stackUnits;
    ZChar* heapUnits = nullptr;
    if (bytes > kStackDecodeBytes) {
        if (bytes > SIZE_MAX / sizeof(ZChar))
            return;
        heapUnits = static_cast<ZChar*>(ZMemAlloc(bytes * sizeof(ZChar)));
        if (!heapUnits)
            return;
        units = heapUnits;
    }
    uint64_t count = 0;
    if (bytes == 0 || ZUTF8ToUTF16(units, text, bytes, &count))
        writePadded(sink, units, count, directive);
    ZMemFree(heapUnits);
}

// "S" and "ls": NUL-terminated UTF-16 text; a null pointer writes nothing.
void formatUTF16(ZFormatSink& sink, const ZChar* text, const Directive& directive) {
    if (!text)
        return;
    uint64_t count = 0;
    while (text[count] != 0)
        ++count;
    writePadded(sink, text, count, directive);
}

// "N", "O", "n", "Z": the description, whole; "(null)" for a null object.
void formatObject(ZFormatSink& sink, const ZObject* object) {
    if (!object) {
        sink.writeCString("(null)");
        return;
    }
    ZRef<ZString> description = object->description();
    if (description && description->length() > 0)
        sink.writeStringRange(*description, ZMakeRange(0, description->length()));
}

int32_t run(ZFormatSink& sink, const ZChar* format, uint64_t length, const ZString* formatString,
            va_list callerArgs) {
    if (!format || length == 0)
        return 0;
    va_list args;
    va_copy(args, callerArgs);

    int32_t count = 0;
    uint64_t pos = 0;
    uint64_t runStart = 0;  // start of the plain text not yet written
    auto writeRun = [&](uint64_t end) {
        if (end <= runStart)
            return;
        if (formatString)
            sink.writeStringRange(*formatString, ZMakeRange(runStart, end - runStart));
        else
            sink.writeCharacters(format + runStart, end - runStart);
    };

    while (pos < length && format[pos] != 0) {
        if (format[pos] != u'%') {
            ++pos;
            continue;
        }
        writeRun(pos);
        ++pos;

        Directive directive;
        while (pos < length && flagBit(format[pos]) != 0)
            directive.flags |= flagBit(format[pos++]);
        if (pos < length && format[pos] >= u'1' && format[pos] <= u'9')
            directive.width = readNumber(format, length, &pos);
        if (pos < length && format[pos] == u'.') {
            ++pos;
            directive.precision = readNumber(format, length, &pos);  // "." alone is 0
        }
        directive.length = readLength(format, length, &pos);
        if (pos >= length || format[pos] == 0) {
            // The format ends inside the directive: so does the output.
            runStart = pos;
            break;
        }
        ZChar conversion = format[pos++];
        runStart = pos;

        switch (conversion) {
            case u'd':
            case u'i': {
                int64_t value = readSigned(directive, args);
                bool isNegative = value < 0;
                uint64_t magnitude = isNegative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
                formatInteger(sink, magnitude, isNegative, 10, directive);
                break;
            }
            case u'u':
            case u'o':
            case u'x':
            case u'X':
            case u'b': {
                uint64_t value = readUnsigned(directive, args);
                unsigned base = conversion == u'u' ? 10 : conversion == u'o' ? 8 : conversion == u'b' ? 2 : 16;
                if (conversion == u'x')
                    directive.flags |= kFlagLowerCase;
                formatInteger(sink, value, /*isNegative=*/false, base, directive);
                break;
            }
            case u'p': {
                auto value = reinterpret_cast<uintptr_t>(va_arg(args, void*));
                directive.flags |= kFlagLowerCase;
                formatInteger(sink, value, /*isNegative=*/false, 16, directive);
                break;
            }
            case u'f':
                formatDouble(sink, va_arg(args, double), directive);
                break;
            case u'c':
                sink.writeCharacter(static_cast<ZChar>(va_arg(args, int) & 0xFF));
                break;
            case u'C':
                sink.writeCharacter(static_cast<ZChar>(va_arg(args, int) & 0xFFFF));
                break;
            case u's':
                if (directive.length == Length::kLong)
                    formatUTF16(sink, va_arg(args, const ZChar*), directive);
                else
                    formatUTF8(sink, va_arg(args, const char*), directive);
                break;
            case u'S':
                formatUTF16(sink, va_arg(args, const ZChar*), directive);
                break;
            case u'N':
            case u'O':
            case u'n':
            case u'Z':
                formatObject(sink, va_arg(args, const ZObject*));
                break;
            case u'@':
                (void)va_arg(args, void*);
                break;
            case u'%':
                sink.writeCharacter(u'%');
                break;
            default:
                // Not a conversion: the directive is dropped, no argument taken.
                continue;
        }
        ++count;
    }
    writeRun(pos);
    va_end(args);
    return count;
}

}  // namespace

int32_t ZFormatEngine(ZFormatSink& sink, const ZString* format, va_list args) {
    if (!format)
        return 0;
    return run(sink, format->characters(), format->length(), format, args);
}

int32_t ZFormatEngine(ZFormatSink& sink, const ZChar* format, uint64_t length, va_list args) {
    return run(sink, format, length, nullptr, args);
}

int32_t ZFormatEngineUTF8(ZFormatSink& sink, const char* format, va_list args) {
    if (!format)
        return 0;
    size_t bytes = strlen(format);
    if (bytes == 0)
        return 0;
    constexpr size_t kStackUnits = 256;
    ZChar stackUnits[kStackUnits];
    ZChar* units = stackUnits;
    ZChar* heapUnits = nullptr;
    if (bytes > kStackUnits) {
        if (bytes > SIZE_MAX / sizeof(ZChar))
            return 0;
        heapUnits = static_cast<ZChar*>(ZMemAlloc(bytes * sizeof(ZChar)));
        if (!heapUnits)
            return 0;
        units = heapUnits;
    }
    uint64_t count = 0;
    int32_t conversions = 0;
    if (ZUTF8ToUTF16(units, format, bytes, &count))
        conversions = run(sink, units, count, nullptr, args);
    ZMemFree(heapUnits);
    return conversions;
}

int32_t ZFormatEngine(MTextOutput& output, const ZString* format, va_list args) {
    ZFormatTextOutputSink sink(output);
    return ZFormatEngine(sink, format, args);
}

int32_t ZFormatEngine(ZMutableString& output, const ZString* format, va_list args) {
    ZFormatStringSink sink(output);
    return ZFormatEngine(sink, format, args);
}
