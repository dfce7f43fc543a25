#include "ArborFoundation/Crash/ZCrashText.h"

#include <cstring>

ZCrashText::ZCrashText(char* storage, size_t capacity) : m_storage(storage), m_capacity(capacity) {
    clear();
}

void ZCrashText::clear() {
    m_length = 0;
    m_isCut = false;
    if (m_capacity > 0)
        m_storage[0] = '\0';
}

void ZCrashText::append(const char* bytes, size_t count) {
    if (m_capacity == 0)
        return;
    const size_t room = m_capacity - 1 - m_length;
    if (count > room) {
        count = room;
        m_isCut = true;
    }
    memcpy(m_storage + m_length, bytes, count);
    m_length += count;
    m_storage[m_length] = '\0';
}

void ZCrashText::append(const char* text) {
    append(text ? text : "(null)", strlen(text ? text : "(null)"));
}

void ZCrashText::appendDigits(uint64_t value, unsigned base, unsigned width, bool zeroPadded, bool upperCase) {
    const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
    char reversed[24];
    unsigned count = 0;
    do {
        reversed[count++] = digits[value % base];
        value /= base;
    } while (value != 0);
    char padding = zeroPadded ? '0' : ' ';
    for (unsigned i = count; i < width && i < 64; ++i)
        append(&padding, 1);
    while (count > 0)
        append(&reversed[--count], 1);
}

void ZCrashText::appendHex(uint64_t value, unsigned width, bool zeroPadded, bool upperCase) {
    appendDigits(value, 16, width, zeroPadded, upperCase);
}

void ZCrashText::appendUnsigned(uint64_t value, unsigned width, bool zeroPadded) {
    appendDigits(value, 10, width, zeroPadded, false);
}

void ZCrashText::appendSigned(int64_t value) {
    if (value < 0) {
        append("-", 1);
        // Negating in unsigned arithmetic keeps INT64_MIN defined.
        appendDigits(0 - static_cast<uint64_t>(value), 10, 0, false, false);
        return;
    }
    appendDigits(static_cast<uint64_t>(value), 10, 0, false, false);
}

void ZCrashText::appendLeft(const char* text, unsigned width) {
    const size_t before = m_length;
    append(text);
    for (size_t written = m_length - before; written < width && !m_isCut; ++written)
        append(" ", 1);
}
