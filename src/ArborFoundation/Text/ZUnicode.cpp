#include "ArborFoundation/Text/ZUnicode.h"

#include "ArborFoundation/Core/ZDebug.h"

namespace {

constexpr int32_t kReportLevel = 3;

bool isContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Reports a decoder failure: the dump and the message, in the order the
// message kind asks for ("fail1" prints before the dump, the others after).
void reportDecodeFailure(const char* message, const char* source, uint64_t count, bool isMessageFirst) {
    bool isPrinting = ZDebugLevel() >= kReportLevel;
    if (isMessageFirst && isPrinting)
        ZDebugPrint("%s", message);
    ZDebugHexDumpAtLevel(source, count, kReportLevel);
    if (!isMessageFirst && isPrinting)
        ZDebugPrint("%s", message);
}

enum class Step { ok, fail1, fail2, fail3 };

// Reads one sequence starting at source[i]: its value and byte length. The
// shape rules shared by every walk; values are not range-checked here.
Step readSequence(const uint8_t* s, uint64_t count, uint64_t i, uint32_t* value, int* length) {
    uint8_t lead = s[i];
    if (lead < 0x80) {
        *value = lead;
        *length = 1;
        return Step::ok;
    }
    int n;
    uint32_t v;
    if ((lead & 0xE0) == 0xC0) {
        n = 2;
        v = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        n = 3;
        v = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        n = 4;
        v = lead & 0x07;
    } else {
        return Step::fail3;  // a continuation byte or 0xF8-0xFF in lead position
    }
    Step missing = n == 2 ? Step::fail1 : Step::fail2;
    // count - i >= 1 here; the whole sequence must lie inside the count.
    if (count - i < static_cast<uint64_t>(n))
        return missing;
    for (int k = 1; k < n; ++k) {
        uint8_t c = s[i + static_cast<uint64_t>(k)];
        if (!isContinuation(c))
            return missing;
        v = (v << 6) | (c & 0x3F);
    }
    *value = v;
    *length = n;
    return Step::ok;
}

const char* decodeMessage(Step step) {
    switch (step) {
        case Step::fail1:
            return "conv utf8 fail1";
        case Step::fail2:
            return "conv utf8 fail2";
        default:
            return "conv utf8 fail3";
    }
}

}  // namespace

bool ZUTF8ToUTF16(ZChar* destination, const char* source, uint64_t count, uint64_t* outUnits) {
    const auto* s = reinterpret_cast<const uint8_t*>(source);
    uint64_t out = 0;
    uint64_t i = 0;
    while (i < count) {
        uint8_t lead = s[i];
        if (lead < 0x80) {  // the common case, kept out of the general walk
            destination[out++] = lead;
            ++i;
            continue;
        }
        uint32_t v = 0;
        int n = 0;
        Step step = readSequence(s, count, i, &v, &n);
        if (step != Step::ok) {
            reportDecodeFailure(decodeMessage(step), source, count, step == Step::fail1);
            return false;
        }
        bool isSurrogate = v >= 0xD800 && v <= 0xDFFF;
        if (n == 3 && isSurrogate) {
            reportDecodeFailure("conv utf8 fail surrogate1", source, count, false);
            return false;
        }
        if (n == 4 && (v > 0x10FFFF || isSurrogate)) {
            reportDecodeFailure("utf8 fail surrogate1", source, count, false);
            return false;
        }
        if (v < 0x10000) {
            destination[out++] = static_cast<ZChar>(v);
        } else {
            destination[out++] = static_cast<ZChar>(((v - 0x10000) >> 10) + 0xD800);
            destination[out++] = static_cast<ZChar>((v & 0x3FF) | 0xDC00);
        }
        i += static_cast<uint64_t>(n);
    }
    if (outUnits)
        *outUnits = out;
    return true;
}

bool ZUTF8ToUTF32(uint32_t* destination, const char* source, uint64_t count, uint64_t* outCodePoints) {
    const auto* s = reinterpret_cast<const uint8_t*>(source);
    uint64_t out = 0;
    uint64_t i = 0;
    while (i < count) {
        uint32_t v = 0;
        int n = 0;
        Step step = readSequence(s, count, i, &v, &n);
        if (step != Step::ok) {
            reportDecodeFailure(decodeMessage(step), source, count, step == Step::fail1);
            return false;
        }
        destination[out++] = v;
        i += static_cast<uint64_t>(n);
    }
    if (outCodePoints)
        *outCodePoints = out;
    return true;
}

int ZUTF8SequenceLength(uint8_t lead) {
    if (lead < 0x80)
        return 1;
    if ((lead & 0xC0) == 0x80)
        return -1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    if ((lead & 0xFC) == 0xF8)
        return 5;
    if ((lead & 0xFE) == 0xFC)
        return 6;
    return -1;  // 0xFE, 0xFF
}

bool ZUTF16ToUTF8(char* destination, const ZChar* source, uint64_t count, uint64_t* outIndex, uint64_t* outBytes,
                  bool isUTF8) {
    auto* d = reinterpret_cast<uint8_t*>(destination);
    uint64_t written = 0;
    uint64_t i = 0;
    bool isOK = true;
    while (i < count) {
        uint32_t u = source[i];
        if (u < 0x80) {
            d[written++] = static_cast<uint8_t>(u);
            ++i;
            continue;
        }
        if (!isUTF8) {
            isOK = false;
            break;
        }
        if (u < 0x800) {
            d[written++] = static_cast<uint8_t>(0xC0 | (u >> 6));
            d[written++] = static_cast<uint8_t>(0x80 | (u & 0x3F));
            ++i;
        } else if (u < 0xD800 || u > 0xDFFF) {
            d[written++] = static_cast<uint8_t>(0xE0 | (u >> 12));
            d[written++] = static_cast<uint8_t>(0x80 | ((u >> 6) & 0x3F));
            d[written++] = static_cast<uint8_t>(0x80 | (u & 0x3F));
            ++i;
        } else if (u <= 0xDBFF && i + 1 < count && source[i + 1] >= 0xDC00 && source[i + 1] <= 0xDFFF) {
            uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (source[i + 1] - 0xDC00u);
            d[written++] = static_cast<uint8_t>(0xF0 | (cp >> 18));
            d[written++] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
            d[written++] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
            d[written++] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
            i += 2;
        } else {
            isOK = false;  // a lone low surrogate, or a high one without its pair
            break;
        }
    }
    if (outIndex)
        *outIndex = i;
    if (outBytes)
        *outBytes = written;
    return isOK;
}

int64_t ZUTF8LengthInUTF16(const char* source, uint64_t count) {
    const auto* s = reinterpret_cast<const uint8_t*>(source);
    int64_t units = 0;
    uint64_t i = 0;
    while (i < count) {
        uint32_t v = 0;
        int n = 0;
        Step step = readSequence(s, count, i, &v, &n);
        if (step != Step::ok) {
            const char* message = step == Step::fail1 ? "len utf8 fail1"
                                  : step == Step::fail2 ? "len utf8 fail2"
                                                        : "len utf8 fail3";
            ZDebugPrint("%s", message);
            ZDebugHexDump(source, count);
            return -1;
        }
        units += n == 4 ? 2 : 1;
        i += static_cast<uint64_t>(n);
    }
    return units;
}
