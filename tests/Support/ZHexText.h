// Bytes as lower-case hex text and back, for tests that hand bytes to an
// outside peer on its command line and read its answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline std::string ZHexOf(const void* bytes, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = static_cast<const uint8_t*>(bytes)[i];
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// Pairs of hex digits as bytes; a trailing odd digit is ignored.
inline std::vector<uint8_t> ZBytesOfHex(const std::string& text) {
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return bytes;
}
