#include "ArborFoundation/Text/ZFormatEngine.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "ArborFoundation/Text/MTextOutput.h"
#include "ArborFoundation/Text/ZMutableStringPosix.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZDebugCapture.h"

namespace {

// Units as readable text: printable ASCII as is, anything else as \uXXXX.
std::string readable(const ZChar* units, uint64_t count) {
    std::string out;
    for (uint64_t i = 0; i < count; ++i) {
        ZChar c = units[i];
        if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out;
}
std::string readable(const ZString* s) { return s ? readable(s->characters(), s->length()) : "<null string>"; }

// An output that keeps the text and a log of the calls it received.
class TextRecorder : public ZObject, public MTextOutput {
    Z_DECLARE_CLASS();

public:
    std::u16string text;
    std::string calls;

    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<TextRecorder*>(this);
        if (name == MTextOutput::kClassName)
            return static_cast<MTextOutput*>(this);
        return ZObject::conformsTo(name);
    }
    ZResult writeCString(const char* cString, ZStringEncoding encoding) override {
        calls += "cstr(" + std::string(cString) + ")";
        for (const char* p = cString; *p; ++p)
            text += static_cast<char16_t>(static_cast<uint8_t>(*p));
        return kZOK;
    }
    ZResult writeStringRange(const ZString* string, ZRange range) override {
        calls += "range(" + std::to_string(range.location) + "," + std::to_string(range.length) + ")";
        text.append(string->characters() + range.location, range.length);
        return kZOK;
    }
    ZResult writeCharacters(const ZChar* units, uint64_t count) override {
        calls += "chars(" + readable(units, count) + ")";
        text.append(units, count);
        return kZOK;
    }
    ZResult writeCharacter(ZChar unit) override {
        calls += "char(" + readable(&unit, 1) + ")";
        text += unit;
        return kZOK;
    }
    ZResult writeRepeatedCharacter(ZChar unit, uint64_t count) override {
        calls += "repeat(" + readable(&unit, 1) + "," + std::to_string(count) + ")";
        text.append(count, unit);
        return kZOK;
    }

protected:
    ~TextRecorder() override = default;
};
Z_DEFINE_CLASS_NAME(TextRecorder);

// An object with a fixed description.
class DescribedThing : public ZObject {
    Z_DECLARE_CLASS();

public:
    explicit DescribedThing(const char* text) : m_text(text) {}
    ZRef<ZString> description() const override { return ZString::stringWithUTF8String(m_text); }

protected:
    ~DescribedThing() override = default;

private:
    const char* m_text;
};
Z_DEFINE_CLASS_NAME(DescribedThing);

// The same format and arguments through each destination.
std::string viaBuffer(const char* format, ...) {
    ZFormatBufferSink sink;
    va_list args;
    va_start(args, format);
    ZFormatEngineUTF8(sink, format, args);
    va_end(args);
    return readable(sink.units(), sink.length());
}

std::string viaMutableString(const char* format, ...) {
    ZRef<ZString> formatString = ZString::stringWithUTF8String(format);
    ZRef<ZMutableString> out = ZMutableString::string();
    va_list args;
    va_start(args, format);
    ZFormatEngine(*out, formatString.get(), args);
    va_end(args);
    return readable(out.get());
}

std::string viaTextOutput(const char* format, ...) {
    ZRef<ZString> formatString = ZString::stringWithUTF8String(format);
    ZRef<TextRecorder> out(new TextRecorder);
    va_list args;
    va_start(args, format);
    ZFormatEngine(*out, formatString.get(), args);
    va_end(args);
    return readable(out->text.data(), out->text.size());
}

int32_t conversionCount(const char* format, ...) {
    ZFormatBufferSink sink;
    va_list args;
    va_start(args, format);
    int32_t n = ZFormatEngineUTF8(sink, format, args);
    va_end(args);
    return n;
}

// Every destination must give the expected text.
template <typename... Args>
void expectFormat(const char* format, const std::string& expected, Args... args) {
    SCOPED_TRACE(std::string("format \"") + format + "\"");
    EXPECT_EQ(viaBuffer(format, args...), expected);
    EXPECT_EQ(viaMutableString(format, args...), expected);
    EXPECT_EQ(viaTextOutput(format, args...), expected);
}

// One argument of the kinds the conversions read.
using Arg = std::variant<std::monostate, int, long long, unsigned, unsigned long long, double, const char*,
                         const char16_t*, const void*, const ZObject*>;

struct Case {
    const char* format;
    Arg arg;
};

struct PinnedCase {
    const char* format;
    Arg arg;
    const char* expected;
};

void expectFormatArg(const char* format, const Arg& arg, const std::string& expected) {
    std::visit(
        [&](auto value) {
            if constexpr (std::is_same_v<decltype(value), std::monostate>)
                expectFormat(format, expected);
            else
                expectFormat(format, expected, value);
        },
        arg);
}

std::string peerFormat(const char* format, const Arg& arg) {
    char buffer[1024];
    std::visit(
        [&](auto value) {
            if constexpr (std::is_same_v<decltype(value), std::monostate>)
                snprintf(buffer, sizeof buffer, format, 0);
            else
                snprintf(buffer, sizeof buffer, format, value);
        },
        arg);
    return buffer;
}

// Conversions where the engine and the C library agree.
TEST(ZFormatEngineTest, AgreesWithTheCLibrary) {
    const Case cases[] = {
        {"plain text", {}},
        {"100%%", {}},
        {"%d", 0},
        {"%d", 42},
        {"%d", -42},
        {"%i", -7},
        {"%d", INT_MIN},
        {"%d", INT_MAX},
        {"%5d", -42},
        {"%05d", -42},
        {"%+5d", 42},
        {"% d", 42},
        {"%+d", 0},
        {"%+05d", 42},
        {"% 05d", 7},
        {"%-5d|", -42},
        {"%-+6d|", 42},
        {"%2d", 12345},
        {"%.3d", 7},
        {"%8.3d", -7},
        {"%-8.3d|", 7},
        {"%08.3d", 7},
        {"%u", 4294967295u},
        {"%ld", 5},
        {"%lu", 5u},
        {"%lld", LLONG_MIN},
        {"%lld", LLONG_MAX},
        {"%llu", ULLONG_MAX},
        {"%llx", 0x123456789abcdefULL},
        {"%llX", 0xFEDCBA9876543210ULL},
        {"%16llx", 0xabcULL},
        {"%x", 255u},
        {"%X", 255u},
        {"%x", -1},
        {"%08x", 0xbeefu},
        {"%4.4X", 0u},
        {"%4.4x", 0x12345u},
        {"%02hhX", 0xABu},
        {"%o", 8u},
        {"%o", 0u},
        {"%f", 3.14159265},
        {"%f", 0.0},
        {"%f", -1.5},
        {"%f", 1e10},
        {"%f", 1e-7},
        {"%.3f", 123456.789},
        {"%.1f", 0.05},
        {"%.2f", 0.05},
        {"%10.4f", 3.14159},
        {"%-10.2f|", 2.5},
        {"%06.2f", 3.14159},
        {"%+.1f", 1.0},
        {"% f", 1.0},
        {"%.0f", 7.0},
        {"%f", 1e15},
        {"%.2f", 9.2e18},
        {"%f", 1.8446744073709552e19},
        {"%.0f", 1e300},
        {"%f", DBL_MAX},
        {"%.1f", -DBL_MAX},
        {"%f", std::numeric_limits<double>::infinity()},
        {"%f", -std::numeric_limits<double>::infinity()},
        {"%+f", std::numeric_limits<double>::infinity()},
        {"%8f", std::numeric_limits<double>::infinity()},
        {"%08f", -std::numeric_limits<double>::infinity()},
        {"%f", std::numeric_limits<double>::quiet_NaN()},
        {"%lf", 2.25},
        {"%s", "hello"},
        {"%s", ""},
        {"%10s", "hello"},
        {"%-10s|", "hello"},
        {"%3s", "abcdef"},
        {"[%s]", "a b"},
        {"%c", 'A'},
        {"x%cy", ' '},
    };
    for (const Case& c : cases)
        expectFormatArg(c.format, c.arg, peerFormat(c.format, c.arg));
}

// Values where the engine deliberately differs from the C library, and the
// conversions the C library does not have.
TEST(ZFormatEngineTest, PinnedValues) {
    static const char16_t kSmile[] = u"\u263a!";
    const PinnedCase cases[] = {
        // Integers without a modifier read 32 bits; "l" reads a C long.
        {"%d", 0x100000005LL, "5"},
        {"%d", -1LL, "-1"},
        {"%d", 0x80000000LL, "-2147483648"},
        {"%ld", 0x100000003LL, "4294967299"},
        {"%lx", 0x1FFFFFFFFULL, "1ffffffff"},
        {"%u", 0x1FFFFFFFFULL, "4294967295"},
        // "+" and " " act on the unsigned conversions too.
        {"%+u", 5u, "+5"},
        {"% x", 255u, " ff"},
        // "-" left-justifies and switches the zero fill off.
        {"%-05d|", 42, "42   |"},
        // The value 0 is always "0".
        {"%.0d", 0, "0"},
        // Binary.
        {"%b", 5u, "101"},
        {"%b", 0u, "0"},
        {"%08b", 5u, "00000101"},
        {"%llb", ULLONG_MAX, "1111111111111111111111111111111111111111111111111111111111111111"},
        {"%hhb", 0x1FEu, "11111110"},
        {"%hb", 0x18001u, "1000000000000001"},
        // Pointers: lower-case hex, no prefix, no leading zeros.
        {"%p", reinterpret_cast<const void*>(0x1234), "1234"},
        {"%p", static_cast<const void*>(nullptr), "0"},
        {"%p", reinterpret_cast<const void*>(0xDEADBEEFCAFEULL), "deadbeefcafe"},
        {"%8p", reinterpret_cast<const void*>(0xabc), "     abc"},
        {"[%p] ", reinterpret_cast<const void*>(0x7f00), "[7f00] "},
        // Doubles round half up after scaling.
        {"%.2f", 0.125, "0.13"},
        {"%.0f", 2.5, "3"},
        {"%.0f", -2.5, "-3"},
        {"%.0f", 0.5, "1"},
        {"%6.1f", -1.25, "  -1.3"},
        {"%f", -0.0, "0.000000"},
        {"%.2f", -0.001, "-0.00"},
        {"%.18f", 0.1, "0.100000000000000000"},
        {"%.20f", 0.1, "0.10000000000000000000"},
        {"%.3f", 1e17, "100000000000000000.000"},
        // Characters: one unit, the width is not applied.
        {"%c", 0xE9, "\\u00e9"},
        {"%c", 0x1E9, "\\u00e9"},
        {"%c", static_cast<int>(static_cast<char>(0xE9)), "\\u00e9"},
        {"%3c", 'A', "A"},
        {"%C", 0x263A, "\\u263a"},
        {"%C", 0x1263A, "\\u263a"},
        // Strings: UTF-8 decoded; null writes nothing; precision and "0" have no effect.
        {"%s", "\xC3\xA9t\xC3\xA9", "\\u00e9t\\u00e9"},
        {"%4s", "\xC3\xA9", "   \\u00e9"},
        {"%s", "\xF0\x9F\x98\x80", "\\ud83d\\ude00"},
        {"%s", static_cast<const char*>(nullptr), ""},
        {"%5s", static_cast<const char*>(nullptr), ""},
        {"%.2s", "abcdef", "abcdef"},
        {"%05s", "ab", "   ab"},
        {"%S", kSmile, "\\u263a!"},
        {"%ls", kSmile, "\\u263a!"},
        {"%-4S|", u"ab", "ab  |"},
        {"%S", static_cast<const char16_t*>(nullptr), ""},
        // Objects.
        {"%N", static_cast<const ZObject*>(nullptr), "(null)"},
        {"%10N", static_cast<const ZObject*>(nullptr), "(null)"},
        {"<%O>", static_cast<const ZObject*>(nullptr), "<(null)>"},
        {"%n", static_cast<const ZObject*>(nullptr), "(null)"},
        // Still an object with a length modifier: nothing is stored through it.
        {"%zn", static_cast<const ZObject*>(nullptr), "(null)"},
        {"%hhn", static_cast<const ZObject*>(nullptr), "(null)"},
        {"%Z", static_cast<const ZObject*>(nullptr), "(null)"},
        // "%@" takes its argument and writes nothing.
        {"a%@b", static_cast<const void*>(nullptr), "ab"},
        // Not conversions: the directive is dropped.
        {"%q", {}, ""},
        {"%e", 1.5, ""},
        {"%#x", 255u, "x"},
        {"%I64d", 7, "64d"},
        {"%5%", {}, "%"},
        // A format that ends inside a directive ends there.
        {"abc%", {}, "abc"},
        {"abc%-0", {}, "abc"},
        {"abc%12", {}, "abc"},
        {"abc%.", {}, "abc"},
        {"abc%ll", {}, "abc"},
        {"abc%z", {}, "abc"},
        {"abc%+08.3hh", {}, "abc"},
    };
    for (const PinnedCase& c : cases)
        expectFormatArg(c.format, c.arg, c.expected);
}

// The integer as printf prints it with the format, through every destination.
template <typename T>
void expectLikePrintf(const std::string& format, T value) {
    char expected[128];
    snprintf(expected, sizeof expected, format.c_str(), value);
    expectFormat(format.c_str(), expected, value);
}

// Each length modifier of printf with each integer conversion: the argument
// is read as the type the modifier names and brought to its range.
TEST(ZFormatEngineTest, LengthModifiersReadTheTypePrintfReads) {
    for (const char* conversion : {"d", "i", "u", "o", "x", "X"}) {
        for (const char* shape : {"%", "%08", "%-6", "%.3"}) {
            const std::string start = std::string(shape);
            for (int value : {0, 44, 300, -1, -129, 0x1FF80, 70000, -32769, INT_MIN}) {
                expectLikePrintf(start + "hh" + conversion, value);
                expectLikePrintf(start + "h" + conversion, value);
            }
            for (long value : {0L, -1L, 0x100000003L, LONG_MIN, LONG_MAX})
                expectLikePrintf(start + "l" + conversion, value);
            for (long long value : {-2LL, 0x123456789LL, LLONG_MIN})
                expectLikePrintf(start + "ll" + conversion, value);
            for (intmax_t value : {intmax_t(-3), intmax_t(0x7654321012345678), INTMAX_MIN, INTMAX_MAX})
                expectLikePrintf(start + "j" + conversion, value);
            const bool isSigned = conversion[0] == 'd' || conversion[0] == 'i';
            for (size_t value : {size_t(0), size_t(7), size_t(0x100000000), SIZE_MAX}) {
                if (isSigned)
                    expectLikePrintf(start + "z" + conversion, static_cast<ssize_t>(value));
                else
                    expectLikePrintf(start + "z" + conversion, value);
            }
            for (ptrdiff_t value : {ptrdiff_t(-5), ptrdiff_t(0x200000000), PTRDIFF_MIN, PTRDIFF_MAX})
                expectLikePrintf(start + "t" + conversion, value);
        }
    }
    // Each takes its own argument, in order.
    char expected[128];
    snprintf(expected, sizeof expected, "%hhd|%hu|%zu|%td|%jd|%lu|%d", 300, 70000, SIZE_MAX, ptrdiff_t(-9),
             INTMAX_MIN, 0x100000000UL, 12);
    expectFormat("%hhd|%hu|%zu|%td|%jd|%lu|%d", expected, 300, 70000, SIZE_MAX, ptrdiff_t(-9), INTMAX_MIN,
                 0x100000000UL, 12);
}

TEST(ZFormatEngineTest, ArgumentsAreTakenInOrder) {
    ZRef<DescribedThing> thing(new DescribedThing("thing"));
    expectFormat("%@%d", "7", static_cast<const void*>(thing.get()), 7);
    expectFormat("%q%d", "7", 7);
    expectFormat("%e%d", "7", 7);
    expectFormat("%d %s %f %x", "-3 ab 2.500000 1f", -3, "ab", 2.5, 31u);
    expectFormat("%lld|%d|%llu", "-5|6|7", -5LL, 6, 7ULL);
    // Doubles and integers mixed beyond the registers.
    expectFormat("%f %d %f %d %f %d %f %d %f %d %f %d %f %d %f %d %f %d",
                 "1.000000 1 2.000000 2 3.000000 3 4.000000 4 5.000000 5 6.000000 6 7.000000 7 8.000000 8 "
                 "9.000000 9",
                 1.0, 1, 2.0, 2, 3.0, 3, 4.0, 4, 5.0, 5, 6.0, 6, 7.0, 7, 8.0, 8, 9.0, 9);
    expectFormat("Fail %s:%d with %d (%s)", "Fail a.cpp:12 with -1 (Fail)", "a.cpp", 12, -1, "Fail");
}

TEST(ZFormatEngineTest, ObjectsPrintTheirDescription) {
    ZRef<DescribedThing> thing(new DescribedThing("d\xC3\xA9scription"));
    const ZObject* object = thing.get();
    expectFormat("<%N>", "<d\\u00e9scription>", object);
    expectFormat("%O|%n|%Z", "d\\u00e9scription|d\\u00e9scription|d\\u00e9scription", object, object, object);
    // Width and precision are ignored.
    expectFormat("%20.2N", "d\\u00e9scription", object);
    // A string describes itself.
    ZRef<ZString> text = ZString::stringWithUTF8String("text");
    expectFormat("[%N]", "[text]", static_cast<const ZObject*>(text.get()));
    EXPECT_EQ(thing->retainCount(), 1);
}

TEST(ZFormatEngineTest, CountsConversions) {
    const ZObject* none = nullptr;
    EXPECT_EQ(conversionCount(""), 0);
    EXPECT_EQ(conversionCount(nullptr), 0);
    EXPECT_EQ(conversionCount("plain"), 0);
    EXPECT_EQ(conversionCount("100%%"), 1);
    // "%q" is dropped and not counted; a null "%s" still counts.
    EXPECT_EQ(conversionCount("%d %s %%%@%q%N", 1, static_cast<const char*>(nullptr), nullptr, none), 5);
    EXPECT_EQ(conversionCount("%d%", 1), 1);
}

TEST(ZFormatEngineTest, ZeroUnitEndsTheFormat) {
    const ZChar format[] = {u'a', u'%', u'd', 0, u'%', u'd', u'z'};
    ZFormatBufferSink sink;
    auto run = [&](int first, ...) {
        va_list args;
        va_start(args, first);
        int32_t n = ZFormatEngine(sink, format, sizeof format / sizeof format[0], args);
        va_end(args);
        return n;
    };
    EXPECT_EQ(run(0, 5, 6), 1);
    EXPECT_EQ(readable(sink.units(), sink.length()), "a5");
}

// Plain text goes out as ranges of the format string; padding as one repeat.
TEST(ZFormatEngineTest, TextOutputSeesTheWrites) {
    ZRef<ZString> format = ZString::stringWithUTF8String("a%5d|%-3s|%c%%%N.");
    ZRef<TextRecorder> out(new TextRecorder);
    EXPECT_TRUE(out->writeFormat(format.get(), 42, "x", 'q', static_cast<const ZObject*>(nullptr)).ok());
    EXPECT_EQ(out->calls,
              "range(0,1)repeat( ,3)chars(42)range(4,1)chars(x)repeat( ,2)range(9,1)char(q)char(%)cstr((null))"
              "range(16,1)");
    EXPECT_EQ(readable(out->text.data(), out->text.size()), "a   42|x  |q%(null).");
}

// Widths and precisions are clamped, so no directive asks for more than
// kZFormatMaxWidth units of padding or digits; longer numbers stop at 10 digits.
TEST(ZFormatEngineTest, ClampsWidthAndPrecision) {
    std::string padded = viaBuffer("%9999999999d", 1);
    EXPECT_EQ(padded, std::string(kZFormatMaxWidth - 1, ' ') + "1");
    EXPECT_EQ(viaBuffer("%2147483648s", "ab"), std::string(kZFormatMaxWidth - 2, ' ') + "ab");
    EXPECT_EQ(viaBuffer("%.9999999999d", 1), std::string(kZFormatMaxWidth - 1, '0') + "1");
    EXPECT_EQ(viaBuffer("%-999999s|", "a"), "a" + std::string(kZFormatMaxWidth - 1, ' ') + "|");
    // Eleven digits: the eleventh is in conversion position and drops the directive.
    EXPECT_EQ(viaBuffer("%12345678901d", 1), "d");
    EXPECT_EQ(viaBuffer("%.12345678901d", 1), "d");
    // "f": width at most 256, precision at most 256 digits.
    EXPECT_EQ(viaBuffer("%300f", 1.0), std::string(kZFormatMaxWidth - 8, ' ') + "1.000000");
    EXPECT_EQ(viaBuffer("%0300.1f", -1.0), "-" + std::string(kZFormatMaxWidth - 4, '0') + "1.0");
    EXPECT_EQ(viaBuffer("%.999f", 1.0), "1." + std::string(kZFormatMaxWidth, '0'));
    std::string widest = viaBuffer("%-300.300f|", -DBL_MAX);
    EXPECT_EQ(widest.size(), 1 + 309 + 1 + kZFormatMaxWidth + 1u);
}

TEST(ZFormatEngineTest, LongAndMalformedStrings) {
    // Above the stack work area the text is decoded on the heap.
    std::string big(10000, 'x');
    big[5000] = 'y';
    EXPECT_EQ(viaBuffer("%s", big.c_str()), big);
    std::string bigFormat = big + "%d";
    EXPECT_EQ(viaBuffer(bigFormat.c_str(), 3), big + "3");
    // Malformed UTF-8 writes nothing, and the next conversion still reads its
    // argument; the decoder reports on the debug output.
    ZDebugCapture capture;
    expectFormat("%s|%d", "|7", "\xC3", 7);
    expectFormat("[%5s]", "[]", "\x80");
    // A malformed format writes nothing.
    EXPECT_EQ(viaBuffer("ab\xFF%d", 1), "");
    EXPECT_NE(capture.text().find("conv utf8 fail1"), std::string::npos);
    EXPECT_NE(capture.text().find("conv utf8 fail3"), std::string::npos);
}

TEST(ZFormatEngineTest, RoundHalfUp) {
    EXPECT_EQ(ZRound(2.5), 3.0);
    EXPECT_EQ(ZRound(-2.5), -2.0);
    EXPECT_EQ(ZRound(2.4999999999999996), 2.0);
    EXPECT_EQ(ZRound(0.49999999999999994), 0.0);
    EXPECT_EQ(ZRound(-0.5), 0.0);
    EXPECT_EQ(ZRound(7.0), 7.0);
}

// Random formats over zero arguments: nothing crashes (the sanitizers watch),
// and the output stays within the clamps.
TEST(ZFormatEngineTest, RandomFormatsStayBounded) {
    const char alphabet[] = "%%%%%0-+ .123456789hlldiuoxXbpfcCsSNOnZ@qz#Ie abc";
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        std::string format;
        int percents = 0;
        int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) {
            char c = alphabet[random() % (sizeof alphabet - 1)];
            if (c == '%' && ++percents > 12)
                c = 'a';
            format += c;
        }
        // Every conversion reads a zero: 0, 0.0, a null pointer.
        std::string out = viaBuffer(format.c_str(), 0LL, 0LL, 0LL, 0LL, 0LL, 0LL, 0LL, 0LL, 0LL, 0LL, 0LL, 0LL, 0LL,
                                    0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
        EXPECT_LE(out.size(), (format.size() + 12u * 600) * 6) << format;
    }
}

TEST(ZFormatEngineTest, StringEntryPoints) {
    ZRef<ZString> s = ZString::stringWithFormat("%s-%d", "a", 1);
    EXPECT_EQ(readable(s.get()), "a-1");
    // The result is immutable.
    ZMutableStringPosix* concrete = ZConformsTo<ZMutableStringPosix>(s);
    ASSERT_NE(concrete, nullptr);
    EXPECT_FALSE(concrete->isGrowable());

    ZRef<ZMutableString> m = ZMutableString::stringWithFormat("%x", 255u);
    EXPECT_EQ(readable(m.get()), "ff");
    m->appendFormat(" %05.1f%%", 2.25);
    EXPECT_EQ(readable(m.get()), "ff 002.3%");
    // Appending a string's own description to itself.
    m->appendFormat("|%N", static_cast<const ZObject*>(m.get()));
    EXPECT_EQ(readable(m.get()), "ff 002.3%|ff 002.3%|");

    ZRef<ZString> base = ZString::stringWithUTF8String("base");
    ZRef<ZString> appended = base->stringByAppendingFormat("+%c%C", 'x', 0x263A);
    EXPECT_EQ(readable(appended.get()), "base+x\\u263a");
    EXPECT_EQ(readable(base.get()), "base");

    // A non-literal format buffer reused with other text.
    char buffer[16];
    snprintf(buffer, sizeof buffer, "<%%d>");
    EXPECT_EQ(readable(ZString::stringWithFormat(buffer, 1).get()), "<1>");
    snprintf(buffer, sizeof buffer, "[%%d]");
    EXPECT_EQ(readable(ZString::stringWithFormat(buffer, 2).get()), "[2]");
}

// The V forms take a ZString format; reached here through a variadic wrapper.
ZRef<ZString> formatV(const ZString* format, ...) {
    va_list args;
    va_start(args, format);
    ZRef<ZString> s = ZString::stringWithFormatV(format, args);
    va_end(args);
    return s;
}

TEST(ZFormatEngineTest, FormatStringsWithEmbeddedZeroAndNull) {
    EXPECT_EQ(readable(formatV(nullptr, 1).get()), "");
    const ZChar units[] = {u'%', u'd', 0, u'!'};
    ZRef<ZString> format = ZString::stringWithCharacters(units, 4);
    EXPECT_EQ(readable(formatV(format.get(), 9).get()), "9");
}

}  // namespace
