// ZFormatEngine: the one interpreter of printf-style format strings. All
// formatted text of the system (string formatting, log messages, debug
// prints) goes through it.
//
// Conversion directive: "%", flags ("0" "-" "+" " ", any order, repeatable),
// width (a digit 1-9 and more digits, at most 10), precision ("." and at most
// 10 digits), length (printf's "hh" "h" "l" "ll" "j" "z" "t"), then the
// conversion character:
//   d i          signed int, decimal
//   u o x X b    unsigned int: decimal, octal, hex, hex with upper-case
//                digits, binary
//   p            a pointer, lower-case hex without prefix
//   f            double, fixed point, 6 digits by default, rounded half up
//   c            int: its low byte as one unit (0-255); C: its low 16 bits
//   s            NUL-terminated UTF-8 (with "l": UTF-16, const char16_t*)
//   S            NUL-terminated UTF-16 (const char16_t*)
//   N O n Z      ZObject*: the object's description, "(null)" for null
//   @            takes one pointer-sized argument and writes nothing
//   %            "%", takes no argument
// The length modifiers act on the integer conversions as in printf: the
// argument is read as signed or unsigned char ("hh", the value brought to
// its range, so "%hhu" of 300 is 44), short ("h"), long ("l"), long long
// ("ll"), intmax_t ("j"), size_t ("z", its signed type for "d" and "i") or
// ptrdiff_t ("t"); on other conversions they change nothing, but "%ls" is
// UTF-16. "n" stays the object conversion: nothing is ever stored through
// an argument. Any other character in conversion position drops the whole
// directive without taking an argument ("%#x", "%e", "%I64d" included), so
// the next conversion reads the argument the dropped one was meant for. A
// "." without digits is precision 0. The "+" and " " flags act on every
// integer conversion, the unsigned ones included; "-" left-justifies and
// switches the zero fill off. Object arguments are passed as ZObject*
// (ref.get(), or iface->object() for an interface pointer): the engine reads
// a ZObject*.
//
// Limits: widths and precisions above kZFormatMaxWidth are taken as
// kZFormatMaxWidth, so no directive can ask for more than that many units
// of padding or digits. A precision on an integer is its minimum number of
// digits (zeros in front), as in C. "f" computes at most 18 fraction digits
// exactly and writes zeros after them; NaN and infinities print as "nan",
// "inf" and "-inf"; magnitudes of 2^64 and more are written with all their
// integer digits.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "ArborFoundation/Core/ZChar.h"
#include "ArborFoundation/Core/ZRange.h"

class MTextOutput;
class ZMutableString;
class ZString;

// The largest width and precision the engine honours.
inline constexpr int32_t kZFormatMaxWidth = 256;

// Rounds half up: the floor, plus one when the fraction is at least 0.5.
double ZRound(double value);

// The writes the engine makes, in the order it makes them. A small stack-lived
// adapter, not an object: it owns nothing and is never retained. Every
// destination (a mutable string, a text output, a unit buffer) is reached
// through one of the adapters below, so they all receive the same sequence.
class ZFormatSink {
public:
    virtual void writeCharacters(const ZChar* units, uint64_t count) = 0;
    // The range lies within the string.
    virtual void writeStringRange(const ZString& string, ZRange range) = 0;
    virtual void writeCharacter(ZChar unit) = 0;
    // A NUL-terminated UTF-8 string.
    virtual void writeCString(const char* utf8) = 0;
    virtual void writeRepeatedCharacter(ZChar unit, uint64_t count) = 0;

protected:
    ~ZFormatSink() = default;
};

// Writes into a text output through its matching operations; the output's
// results are not looked at.
class ZFormatTextOutputSink final : public ZFormatSink {
public:
    explicit ZFormatTextOutputSink(MTextOutput& output) : m_output(output) {}
    void writeCharacters(const ZChar* units, uint64_t count) override;
    void writeStringRange(const ZString& string, ZRange range) override;
    void writeCharacter(ZChar unit) override;
    void writeCString(const char* utf8) override;
    void writeRepeatedCharacter(ZChar unit, uint64_t count) override;

private:
    MTextOutput& m_output;
};

// Appends to a mutable string.
class ZFormatStringSink final : public ZFormatSink {
public:
    explicit ZFormatStringSink(ZMutableString& string) : m_string(string) {}
    void writeCharacters(const ZChar* units, uint64_t count) override;
    void writeStringRange(const ZString& string, ZRange range) override;
    void writeCharacter(ZChar unit) override;
    void writeCString(const char* utf8) override;
    void writeRepeatedCharacter(ZChar unit, uint64_t count) override;

private:
    ZMutableString& m_string;
};

// Collects the units in a buffer that lives on the stack up to
// kInlineCapacity units and moves to the heap beyond. Used where the finished
// text goes elsewhere (an immutable string, the debug writer).
class ZFormatBufferSink final : public ZFormatSink {
public:
    static constexpr uint64_t kInlineCapacity = 256;

    ZFormatBufferSink() = default;
    ~ZFormatBufferSink();
    ZFormatBufferSink(const ZFormatBufferSink&) = delete;
    ZFormatBufferSink& operator=(const ZFormatBufferSink&) = delete;

    void writeCharacters(const ZChar* units, uint64_t count) override;
    void writeStringRange(const ZString& string, ZRange range) override;
    void writeCharacter(ZChar unit) override;
    // Malformed UTF-8 appends nothing.
    void writeCString(const char* utf8) override;
    void writeRepeatedCharacter(ZChar unit, uint64_t count) override;

    const ZChar* units() const { return m_units; }
    uint64_t length() const { return m_length; }
    // True when memory ran short; the units then hold the text written
    // before, and later writes were dropped.
    bool hasFailed() const { return m_hasFailed; }

private:
    // Room for extra more units; false (and hasFailed) when memory is short.
    bool reserve(uint64_t extra);

    ZChar m_inline[kInlineCapacity];
    ZChar* m_units = m_inline;  // m_inline or a heap block of m_capacity units
    uint64_t m_length = 0;
    uint64_t m_capacity = kInlineCapacity;
    bool m_hasFailed = false;
};

// Runs the format over the arguments into the sink and returns the number of
// conversions written (every conversion of the table counts, "%%" and "%@"
// included; dropped directives do not). A null or empty format writes
// nothing and returns 0. The caller's va_list is copied, not advanced. Plain
// text between directives is written as ranges of the format string.
int32_t ZFormatEngine(ZFormatSink& sink, const ZString* format, va_list args);
// The same over length units (a zero unit ends the format earlier); plain text
// is written as runs of units.
int32_t ZFormatEngine(ZFormatSink& sink, const ZChar* format, uint64_t length, va_list args);
// The same over a NUL-terminated UTF-8 format, decoded first; a format that
// does not decode writes nothing and returns 0.
int32_t ZFormatEngineUTF8(ZFormatSink& sink, const char* format, va_list args);

// The engine writing into a text output or appending to a mutable string.
int32_t ZFormatEngine(MTextOutput& output, const ZString* format, va_list args);
int32_t ZFormatEngine(ZMutableString& output, const ZString* format, va_list args);
