#include "ArborFoundation/Crypto/ZAESCryptorCBC.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Crypto/ZCryptoTestSupport.h"

namespace {

const char kKey128[] = "2b7e151628aed2a6abf7158809cf4f3c";
const char kIV[] = "000102030405060708090a0b0c0d0e0f";
// NIST SP 800-38A, F.2: four blocks of plaintext.
const char kPlain[] =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

ZRef<ZAESCryptorCBC> cryptor(const std::string& keyHex, const char* ivHex) {
    const ZBytes key = ZFromHex(keyHex);
    const ZBytes iv = ivHex ? ZFromHex(ivHex) : ZBytes();
    return ZAESCryptorCBC::cryptorWithKey(key.data(), static_cast<uint32_t>(key.size() * 8),
                                          ivHex ? iv.data() : nullptr);
}

TEST(ZAESCryptorCBCTest, ReproducesTheSP800_38AVectors) {
    struct Case {
        const char* key;
        const char* cipher;
    } cases[] = {
        {kKey128,
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
         "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
        {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    };
    for (const Case& c : cases) {
        ZRef<ZAESCryptorCBC> aes = cryptor(c.key, kIV);
        ASSERT_TRUE(aes);
        ZRef<ZData> plain = ZDataOf(ZFromHex(kPlain));
        ZRef<ZMutableData> encrypted = aes->encryptData(plain.get());
        EXPECT_EQ(ZHex(encrypted.get()), c.cipher) << c.key;
        EXPECT_EQ(ZHex(aes->decryptData(encrypted.get()).get()), kPlain) << c.key;
    }
}

// The chaining value runs on across calls, separately for each direction:
// one call of 64 bytes equals four of 16, whatever comes between them.
TEST(ZAESCryptorCBCTest, ChainingRunsOnAcrossCallsPerDirection) {
    ZRef<ZAESCryptorCBC> whole = cryptor(kKey128, kIV);
    ZRef<ZAESCryptorCBC> split = cryptor(kKey128, kIV);
    ZBytes plain = ZFromHex(kPlain);
    ZBytes expected(64);
    ASSERT_TRUE(whole->encrypt(plain.data(), 64, expected.data()).ok());

    ZBytes pieces = plain;
    ZBytes other = ZPatternBytes(32, 9);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(split->encrypt(pieces.data() + 16 * i, 16, nullptr).ok());
        // Decrypting something else between the pieces does not disturb
        // the encryption chain.
        ASSERT_TRUE(split->decrypt(other.data(), 32, nullptr).ok());
    }
    EXPECT_EQ(ZHex(pieces), ZHex(expected));
    // The input stays as it was when out is given.
    EXPECT_EQ(ZHex(plain), kPlain);

    // Decrypting in place, in pieces of 32 and 16+16, restores the text.
    ZRef<ZAESCryptorCBC> reader = cryptor(kKey128, kIV);
    ASSERT_TRUE(reader->decrypt(expected.data(), 32, nullptr).ok());
    ASSERT_TRUE(reader->decrypt(expected.data() + 32, 16, nullptr).ok());
    ASSERT_TRUE(reader->decrypt(expected.data() + 48, 16, nullptr).ok());
    EXPECT_EQ(ZHex(expected), kPlain);
}

TEST(ZAESCryptorCBCTest, OnlyWholeBlocksAreProcessed) {
    ZRef<ZAESCryptorCBC> aes = cryptor(kKey128, kIV);
    ZBytes plain = ZFromHex(kPlain);
    plain.resize(20);
    ZBytes in = plain;
    ASSERT_TRUE(aes->encrypt(in.data(), 20, nullptr).ok());
    EXPECT_EQ(ZHex(in).substr(0, 32), "7649abac8119b246cee98e9b12e9197d");
    EXPECT_EQ(ZHex(in).substr(32), ZHex(plain).substr(32));  // the 4-byte tail as it was

    ZRef<ZMutableData> data = cryptor(kKey128, kIV)->encryptData(ZDataOf(plain).get());
    EXPECT_EQ(ZHex(data.get()), "7649abac8119b246cee98e9b12e9197d00000000");

    // Below one block, negative included, nothing happens at all, and the
    // chain does not move.
    ZRef<ZAESCryptorCBC> idle = cryptor(kKey128, kIV);
    for (int64_t length : {15, 0, -1, -16}) {
        ZBytes untouched = plain;
        ZBytes out(20, 0x5A);
        ASSERT_TRUE(idle->encrypt(untouched.data(), length, out.data()).ok());
        ASSERT_TRUE(idle->decrypt(untouched.data(), length, nullptr).ok());
        EXPECT_EQ(out, ZBytes(20, 0x5A)) << length;
        EXPECT_EQ(untouched, plain) << length;
    }
    EXPECT_EQ(ZHex(idle->encryptData(ZDataOf(ZFromHex(kPlain)).get()).get()).substr(0, 32),
              "7649abac8119b246cee98e9b12e9197d");
    EXPECT_FALSE(aes->encryptData(nullptr));
}

TEST(ZAESCryptorCBCTest, SetIVRestartsBothChains) {
    ZBytes plain = ZFromHex(kPlain);
    ZRef<ZAESCryptorCBC> reused = cryptor(kKey128, kIV);
    ZBytes scratch = plain;
    EXPECT_TRUE(reused->encrypt(scratch.data(), 64, nullptr).ok());
    EXPECT_TRUE(reused->decrypt(scratch.data(), 48, nullptr).ok());

    ASSERT_TRUE(reused->setIV(nullptr).ok());
    ZRef<ZAESCryptorCBC> zeroIV = cryptor(kKey128, nullptr);
    EXPECT_EQ(ZHex(reused->encryptData(ZDataOf(plain).get()).get()),
              ZHex(zeroIV->encryptData(ZDataOf(plain).get()).get()));
    ZRef<ZMutableData> encrypted = cryptor(kKey128, nullptr)->encryptData(ZDataOf(plain).get());
    EXPECT_EQ(ZHex(reused->decryptData(encrypted.get()).get()), kPlain);
}

TEST(ZAESCryptorCBCTest, OverlappingOutputIsStillCorrect) {
    ZBytes plain = ZFromHex(kPlain);
    ZBytes expected(64);
    EXPECT_TRUE(cryptor(kKey128, kIV)->encrypt(plain.data(), 64, expected.data()).ok());
    // Output one block ahead of the input, inside the same buffer.
    ZBytes buffer(80, 0);
    std::memcpy(buffer.data(), plain.data(), 64);
    ASSERT_TRUE(cryptor(kKey128, kIV)->encrypt(buffer.data(), 64, buffer.data() + 16).ok());
    EXPECT_EQ(ZHex(buffer.data() + 16, 64), ZHex(expected));
    // And one block behind.
    std::memcpy(buffer.data() + 16, expected.data(), 64);
    ASSERT_TRUE(cryptor(kKey128, kIV)->decrypt(buffer.data() + 16, 64, buffer.data()).ok());
    EXPECT_EQ(ZHex(buffer.data(), 64), kPlain);
}

// A long random text with a random key and IV against the openssl tool.
TEST(ZAESCryptorCBCTest, AgreesWithOpensslEnc) {
    for (uint32_t keyBits : {128u, 192u, 256u}) {
        const ZBytes key = ZPatternBytes(keyBits / 8, keyBits);
        const ZBytes iv = ZPatternBytes(16, keyBits + 1);
        const ZBytes plain = ZPatternBytes(4096 + 48, keyBits + 2);
        std::string raw(plain.begin(), plain.end());
        const std::string path = ZWriteTemporaryFile(raw);
        ZPeerOutput peer = ZRunPeerCommand("openssl enc -aes-" + std::to_string(keyBits) + "-cbc -nopad -K " +
                                           ZHex(key) + " -iv " + ZHex(iv) + " -in " + path +
                                           " | /usr/bin/python3 -c 'import sys; print(sys.stdin.buffer.read().hex())'");
        std::remove(path.c_str());
        ASSERT_TRUE(peer.ok);
        ZRef<ZAESCryptorCBC> aes = ZAESCryptorCBC::cryptorWithKey(key.data(), keyBits, iv.data());
        ASSERT_TRUE(aes);
        // In uneven whole-block pieces.
        ZBytes ours = plain;
        for (size_t at = 0, step = 16; at < ours.size(); at += step, step += 16)
            EXPECT_TRUE(aes->encrypt(ours.data() + at, static_cast<int64_t>(std::min(step, ours.size() - at)), nullptr).ok());
        EXPECT_EQ(ZHex(ours) + "\n", peer.text) << keyBits;
    }
}

TEST(ZAESCryptorCBCTest, NamesAndRefusedKeys) {
    ZRef<ZAESCryptorCBC> aes = cryptor(kKey128, nullptr);
    EXPECT_STREQ(aes->className(), "ZAESCryptorCBC_Generic");
    EXPECT_EQ(aes->conformsTo(ZAESCryptorCBC::kGenericClassName), aes.get());
    EXPECT_EQ(ZConformsTo<ZAESCryptorCBC>(aes.get()), aes.get());
    EXPECT_EQ(ZConformsTo<ZObject>(aes.get()), aes.get());
    const ZBytes key(32, 1);
    for (uint32_t bits : {0u, 64u, 129u, 512u})
        EXPECT_FALSE(ZAESCryptorCBC::cryptorWithKey(key.data(), bits, nullptr)) << bits;
    EXPECT_FALSE(ZAESCryptorCBC::cryptorWithKey(nullptr, 128, nullptr));
}

}  // namespace
