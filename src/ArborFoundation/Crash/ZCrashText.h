// ZCrashText: appends text and numbers to a fixed buffer the caller owns,
// with no allocation, no lock and no locale, so that it can be used inside a
// signal handler. Text beyond the capacity is cut; the buffer always ends in
// a NUL.
#pragma once

#include <cstddef>
#include <cstdint>

class ZCrashText {
public:
    ZCrashText(char* storage, size_t capacity);

    void clear();
    void append(const char* text);
    void append(const char* bytes, size_t count);
    // Unsigned in base 16 (lower or upper case) or 10, right-aligned in
    // width with blanks or zeros.
    void appendHex(uint64_t value, unsigned width = 0, bool zeroPadded = false, bool upperCase = false);
    void appendUnsigned(uint64_t value, unsigned width = 0, bool zeroPadded = false);
    void appendSigned(int64_t value);
    // The text, then blanks up to width (a left-aligned field).
    void appendLeft(const char* text, unsigned width);

    const char* text() const { return m_storage; }
    size_t length() const { return m_length; }
    bool isCut() const { return m_isCut; }

private:
    void appendDigits(uint64_t value, unsigned base, unsigned width, bool zeroPadded, bool upperCase);

    char* m_storage;
    size_t m_capacity;  // including the final NUL
    size_t m_length = 0;
    bool m_isCut = false;
};
