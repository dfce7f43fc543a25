#include "ArborFoundation/Crypto/ZBase64.h"

#include <array>
#include <cstdint>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xFF;

// Alphabet value of each ASCII character; kInvalid for the rest.
constexpr std::array<uint8_t, 128> makeDecodeTable() {
    std::array<uint8_t, 128> table{};
    for (auto& entry : table)
        entry = kInvalid;
    for (uint8_t i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(kAlphabet[i])] = i;
    return table;
}
constexpr std::array<uint8_t, 128> s_decodeTable = makeDecodeTable();

// 4 characters per started group of 3 bytes; false when that does not fit.
bool encodedLength(size_t n, size_t* out) {
    const size_t groups = n / 3 + (n % 3 != 0);
    if (groups > SIZE_MAX / 4)
        return false;
    *out = groups * 4;
    return true;
}

// Writes the text of n bytes to out, which holds encodedLength(n) characters.
void encodeInto(const uint8_t* in, size_t n, char* out) {
    size_t i = 0;
    for (; n - i >= 3; i += 3) {
        const uint8_t b0 = in[i], b1 = in[i + 1], b2 = in[i + 2];
        *out++ = kAlphabet[b0 >> 2];
        *out++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *out++ = kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
        *out++ = kAlphabet[b2 & 63];
    }
    if (n - i == 1) {
        const uint8_t b0 = in[i];
        *out++ = kAlphabet[b0 >> 2];
        *out++ = kAlphabet[(b0 & 3) << 4];
        *out++ = '=';
        *out++ = '=';
    } else if (n - i == 2) {
        const uint8_t b0 = in[i], b1 = in[i + 1];
        *out++ = kAlphabet[b0 >> 2];
        *out++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        *out++ = kAlphabet[(b1 & 15) << 2];
        *out++ = '=';
    }
}

}  // namespace

namespace ZBase64 {

ZRef<ZString> encode(const ZData* data) {
    const size_t n = data ? data->length() : 0;
    if (n == 0)
        return ZString::string();
    size_t length = 0;
    if (!encodedLength(n, &length))
        return nullptr;
    ZRef<ZMutableData> text = ZMutableData::dataWithLength(length);
    if (!text || text->length() != length)
        return nullptr;
    encodeInto(static_cast<const uint8_t*>(data->bytes()), n, static_cast<char*>(text->mutableBytes()));
    return ZString::stringWithBytes(text->bytes(), length, kZStringEncodingASCII);
}

ZResult appendBase64(const ZData* data, ZMutableData* target) {
    if (!target)
        return kZErrInvalidArguments;
    const size_t n = data ? data->length() : 0;
    if (n == 0)
        return kZOK;
    size_t length = 0;
    const size_t oldLength = target->length();
    if (!encodedLength(n, &length) || length > SIZE_MAX - oldLength)
        return kZErrOverflow;
    // The data may be the target itself: encode from a copy then.
    ZRef<ZData> source(const_cast<ZData*>(data));
    if (static_cast<const ZData*>(target) == data) {
        source = ZData::dataWithBytes(data->bytes(), n);
        if (!source)
            return kZErrFail;
    }
    ZResult result = target->setLength(oldLength + length);
    if (result.failed())
        return result;
    encodeInto(static_cast<const uint8_t*>(source->bytes()), n,
               static_cast<char*>(target->mutableBytes()) + oldLength);
    return kZOK;
}

ZRef<ZMutableData> decode(const ZString* text) {
    if (!text)
        return nullptr;
    const ZChar* units = text->characters();
    uint64_t n = text->length();
    while (n > 0 && units[n - 1] == u'=')
        --n;
    // Every 4 characters give 3 bytes, a final 2 or 3 give 1 or 2.
    const uint64_t fullGroups = n / 4;
    const uint64_t tail = n % 4;
    const uint64_t length = fullGroups * 3 + (tail >= 2 ? tail - 1 : 0);
    ZRef<ZMutableData> data = ZMutableData::dataWithLength(static_cast<size_t>(length));
    if (!data || data->length() != length)
        return nullptr;
    auto* out = static_cast<uint8_t*>(data->mutableBytes());
    uint8_t d[4];
    uint64_t i = 0;
    while (i < n) {
        const uint64_t groupSize = n - i < 4 ? n - i : 4;
        for (uint64_t k = 0; k < groupSize; ++k) {
            const ZChar c = units[i + k];
            const uint8_t value = c < 128 ? s_decodeTable[c] : kInvalid;
            if (value == kInvalid)
                return nullptr;
            d[k] = value;
        }
        i += groupSize;
        if (groupSize >= 2)
            *out++ = static_cast<uint8_t>((d[0] << 2) | (d[1] >> 4));
        if (groupSize >= 3)
            *out++ = static_cast<uint8_t>((d[1] << 4) | (d[2] >> 2));
        if (groupSize == 4)
            *out++ = static_cast<uint8_t>((d[2] << 6) | d[3]);
    }
    return data;
}

}  // namespace ZBase64
