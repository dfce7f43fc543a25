#include "ArborFoundation/Crypto/ZMD5.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Crypto/ZCryptoTestSupport.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

std::string md5Hex(const std::string& message) {
    uint8_t sum[ZMD5::kDigestLength];
    EXPECT_TRUE(ZMD5::digest(message.data(), message.size(), sum));
    return ZHex(sum, sizeof sum);
}

TEST(ZMD5Test, ReproducesTheRFC1321Suite) {
    struct Case {
        const char* message;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(md5Hex(c.message), c.digest) << c.message;
    uint8_t sum[ZMD5::kDigestLength];
    ASSERT_TRUE(ZMD5::digest(nullptr, 5, sum));
    EXPECT_EQ(ZHex(sum, sizeof sum), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(ZMD5Test, HexDigestOfStringTakesTheUTF8FormInEitherCase) {
    ZRef<ZString> empty = ZString::string();
    EXPECT_STREQ(ZMD5::hexDigestOfString(empty.get(), false)->UTF8String(), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_STREQ(ZMD5::hexDigestOfString(empty.get(), true)->UTF8String(), "D41D8CD98F00B204E9800998ECF8427E");

    // Non-ASCII text (two-, three- and four-byte UTF-8) against Python's
    // digest of the same text encoded as UTF-8.
    const char* samples[] = {("gr\xC3\xBC\xC3\x9F" "e"), "\xE6\x97\xA5\xE6\x9C\xAC", "a\xF0\x9F\x98\x80z"};
    for (const char* sample : samples) {
        ZPeerOutput peer = ZRunPeerCommand("/usr/bin/python3 -c 'import hashlib,sys; "
                                           "print(hashlib.md5(bytes.fromhex(sys.argv[1])).hexdigest())' " +
                                           ZHex(sample, std::strlen(sample)));
        ASSERT_TRUE(peer.ok);
        ZRef<ZMutableString> ours = ZMD5::hexDigestOfString(ZString::stringWithUTF8String(sample).get(), false);
        ASSERT_TRUE(ours);
        EXPECT_EQ(std::string(ours->UTF8String()) + "\n", peer.text);
    }
    EXPECT_FALSE(ZMD5::hexDigestOfString(nullptr, false));
    // An unpaired surrogate has no UTF-8 form.
    const ZChar lone[] = {u'a', 0xD800, u'b'};
    EXPECT_FALSE(ZMD5::hexDigestOfString(ZString::stringWithCharacters(lone, 3).get(), false));
}

}  // namespace
