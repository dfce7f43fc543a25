#include "ArborFoundation/Crypto/ZAESCryptorECB.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Crypto/ZCryptoTestSupport.h"

namespace {

// FIPS-197, appendix B and appendix C.1 to C.3.
TEST(ZAESCryptorECBTest, ReproducesTheFIPS197Examples) {
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const Case& c : cases) {
        const ZBytes key = ZFromHex(c.key);
        ZRef<ZAESCryptorECB> cryptor = ZAESCryptorECB::cryptorWithKey(key.data(), static_cast<uint32_t>(key.size() * 8));
        ASSERT_TRUE(cryptor) << c.key;
        ZBytes block = ZFromHex(c.plain);
        ASSERT_TRUE(cryptor->encrypt(block.data(), 16, nullptr).ok());
        EXPECT_EQ(ZHex(block), c.cipher) << c.key;
        ASSERT_TRUE(cryptor->decrypt(block.data(), 16, nullptr).ok());
        EXPECT_EQ(ZHex(block), c.plain) << c.key;
    }
}

TEST(ZAESCryptorECBTest, BlocksAreIndependentAndTailsUntouched) {
    const ZBytes key = ZFromHex("000102030405060708090a0b0c0d0e0f");
    ZRef<ZAESCryptorECB> cryptor = ZAESCryptorECB::cryptorWithKey(key.data(), 128);
    // Two equal blocks give two equal cipher blocks; the 3-byte tail is left.
    ZBytes plain = ZFromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeffabcdef");
    ZBytes out(plain.size(), 0x77);
    ASSERT_TRUE(cryptor->encrypt(plain.data(), static_cast<int64_t>(plain.size()), out.data()).ok());
    EXPECT_EQ(ZHex(out), "69c4e0d86a7b0430d8cdb78070b4c55a69c4e0d86a7b0430d8cdb78070b4c55a777777");
    EXPECT_EQ(ZHex(plain), "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeffabcdef");

    ZRef<ZMutableData> encrypted = cryptor->encryptData(ZDataOf(plain).get());
    EXPECT_EQ(ZHex(encrypted.get()), "69c4e0d86a7b0430d8cdb78070b4c55a69c4e0d86a7b0430d8cdb78070b4c55a000000");
    EXPECT_EQ(ZHex(cryptor->decryptData(encrypted.get()).get()),
              "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff000000");

    EXPECT_STREQ(cryptor->className(), "ZAESCryptorECB_Generic");
    EXPECT_EQ(ZConformsTo<ZAESCryptorECB>(cryptor.get()), cryptor.get());
    EXPECT_EQ(cryptor->conformsTo(ZAESCryptorECB::kGenericClassName), cryptor.get());
    EXPECT_FALSE(ZAESCryptorECB::cryptorWithKey(key.data(), 127));
    EXPECT_FALSE(ZAESCryptorECB::cryptorWithKey(nullptr, 128));
}

}  // namespace
