// Decodes arbitrary bytes as text in every encoding strings accept from
// outside, and writes the result back out; nothing may crash or leak.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Text/ZString.h"

namespace {
void discard(void*, const char*, size_t) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), true);
    (void)quiet;
    if (size == 0)
        return 0;
    // The first byte picks the encoding, the rest is the text.
    static const ZStringEncoding kEncodings[] = {kZStringEncodingASCII,   kZStringEncodingUTF8,
                                                 kZStringEncodingUTF16,   kZStringEncodingUTF16LE,
                                                 kZStringEncodingUTF16BE, kZStringEncodingUTF32LE};
    ZStringEncoding encoding = kEncodings[data[0] % (sizeof kEncodings / sizeof kEncodings[0])];
    ZRef<ZString> text = ZString::stringWithBytes(data + 1, size - 1, encoding);
    if (!text)
        return 0;
    for (ZStringEncoding out : kEncodings) {
        if (const char* c = text->cStringUsingEncoding(out))
            (void)std::strlen(c);
    }
    // UTF-8 that decodes must survive a round trip unchanged (an embedded
    // zero unit ends the 8-bit form, so such texts are skipped).
    bool hasZeroUnit = false;
    for (uint64_t i = 0; i < text->length(); ++i)
        hasZeroUnit = hasZeroUnit || text->characters()[i] == 0;
    if (encoding == kZStringEncodingUTF8 && !hasZeroUnit) {
        const char* utf8 = text->UTF8String();
        if (utf8) {
            ZRef<ZString> again = ZString::stringWithUTF8String(utf8);
            if (!again || !text->isEqual(again.get()))
                __builtin_trap();
        }
    }
    return 0;
}
