#include "ArborFoundation/Crypto/ZMD5.h"

#include <openssl/evp.h>

#include <cstring>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"

Z_DEFINE_CLASS_NAME(ZMD5);

void* ZMD5::conformsTo(ZClassName name) { return ZConformsToChain<ZMD5, ZObject>(this, name); }

bool ZMD5::digest(const void* bytes, uint64_t length, uint8_t out[kDigestLength]) {
    static const uint8_t kNothing = 0;
    if (!bytes)
        bytes = &kNothing, length = 0;
    bool isDone = false;
    if (EVP_MD_CTX* context = EVP_MD_CTX_new()) {
        unsigned int written = 0;
        isDone = EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1 &&
                 EVP_DigestUpdate(context, bytes, static_cast<size_t>(length)) == 1 &&
                 EVP_DigestFinal_ex(context, out, &written) == 1 && written == kDigestLength;
        // Frees and cleanses the context.
        EVP_MD_CTX_free(context);
    }
    if (!isDone)
        std::memset(out, 0, kDigestLength);
    return isDone;
}

ZRef<ZMutableString> ZMD5::hexDigestOfString(const ZString* string, bool uppercase) {
    if (!string)
        return nullptr;
    ZRef<ZData> utf8 = string->dataUsingEncoding(kZStringEncodingUTF8);
    if (!utf8)
        return nullptr;
    uint8_t sum[kDigestLength];
    if (!digest(utf8->bytes(), utf8->length(), sum))
        return nullptr;
    const char* digits = uppercase ? "0123456789ABCDEF" : "0123456789abcdef";
    char text[2 * kDigestLength + 1];
    for (uint32_t i = 0; i < kDigestLength; ++i) {
        text[2 * i] = digits[sum[i] >> 4];
        text[2 * i + 1] = digits[sum[i] & 15];
    }
    text[2 * kDigestLength] = 0;
    return ZMutableString::stringWithUTF8String(text);
}
