#include "ArborFoundation/Crypto/ZCryptoUtils.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Crypto/ZCryptoTestSupport.h"

namespace {

TEST(ZCryptoUtilsTest, Pbkdf2MatchesPublishedVectorsAndHashlib) {
    // PBKDF2-HMAC-SHA256 vectors of RFC 7914, section 11.
    EXPECT_EQ(ZHex(ZCryptoUtils::pbkdf2(ZDataOf(std::string("passwd")).get(), ZDataOf(std::string("salt")).get(), 1,
                                        64)
                       .get()),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");

    struct Case {
        std::string password, salt;
        int32_t iterations, length;
    } cases[] = {
        {"password", "salt", 1, 32}, {"password", "salt", 4096, 20}, {"", "", 3, 1},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 7, 33}, {std::string(100, 'p'), "NaCl", 2, 100},
    };
    for (const Case& c : cases) {
        ZRef<ZMutableData> key = ZCryptoUtils::pbkdf2(ZDataOf(c.password).get(), ZDataOf(c.salt).get(),
                                                      c.iterations, c.length);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->length(), static_cast<size_t>(c.length));
        ZPeerOutput peer = ZRunPeerCommand(
            "/usr/bin/python3 -c 'import hashlib,sys; print(hashlib.pbkdf2_hmac(\"sha256\", bytes.fromhex(sys.argv[1]), "
            "bytes.fromhex(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])).hex())' '" +
            ZHex(c.password.data(), c.password.size()) + "' '" + ZHex(c.salt.data(), c.salt.size()) + "' " +
            std::to_string(c.iterations) + " " + std::to_string(c.length));
        ASSERT_TRUE(peer.ok);
        EXPECT_EQ(ZHex(key.get()) + "\n", peer.text) << c.iterations << " " << c.length;
        // The same inputs give the same key.
        EXPECT_TRUE(key->isEqual(
            ZCryptoUtils::pbkdf2(ZDataOf(c.password).get(), ZDataOf(c.salt).get(), c.iterations, c.length).get()));
    }
}

TEST(ZCryptoUtilsTest, Pbkdf2RefusesMeaninglessCounts) {
    ZRef<ZData> password = ZDataOf(std::string("pw"));
    EXPECT_FALSE(ZCryptoUtils::pbkdf2(password.get(), password.get(), 0, 16));
    EXPECT_FALSE(ZCryptoUtils::pbkdf2(password.get(), password.get(), -1, 16));
    EXPECT_FALSE(ZCryptoUtils::pbkdf2(password.get(), password.get(), 1, 0));
    EXPECT_FALSE(ZCryptoUtils::pbkdf2(password.get(), password.get(), 1, -8));
    // Null password and salt count as empty.
    EXPECT_TRUE(ZCryptoUtils::pbkdf2(nullptr, nullptr, 3, 1)->isEqual(
        ZCryptoUtils::pbkdf2(ZDataOf(std::string()).get(), ZDataOf(std::string()).get(), 3, 1).get()));
}

}  // namespace
