#include "ArborModules/HTTPProto/ZHTTPDigestAuthChallenge.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborModules/HTTPProto/ZHTTPBasicAuthChallenge.h"
#include "ArborModules/HTTPProto/ZHTTPCredential.h"
#include "ArborModules/HTTPProto/ZHTTPTestSupport.h"

using namespace http_test;

namespace {

ZRef<ZString> fixedCnonce() { return Z("0a4f113b"); }

class ZHTTPDigestAuthChallengeTest : public ::testing::Test {
protected:
    void SetUp() override { ZHTTPDigestAuthChallenge::setCnonceSource(&fixedCnonce); }
    void TearDown() override { ZHTTPDigestAuthChallenge::setCnonceSource(nullptr); }

    static std::string answer(const std::string& header, const char* user = "Mufasa",
                              const char* password = "Circle Of Life", int32_t* result = nullptr,
                              uint32_t nonceCount = 1) {
        ZRef<ZHTTPDigestAuthChallenge> challenge =
            ZHTTPDigestAuthChallenge::challengeWithHeader(nullptr, Z(header).get());
        if (!challenge)
            return "(no challenge)";
        challenge->setNonceCount(nonceCount);
        ZRef<ZHTTPCredential> credential =
            ZHTTPCredential::credentialWithUser(user ? Z(user).get() : nullptr, password ? Z(password).get() : nullptr);
        ZRef<ZString> value;
        const ZResult r = challenge->responseForCredential(credential.get(), Z("GET").get(),
                                                           Z("/dir/index.html").get(), value);
        if (result)
            *result = r.code();
        return r.ok() ? str(value) : std::string();
    }
};

const char kRFC2617Challenge[] =
    "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
    "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"";

TEST_F(ZHTTPDigestAuthChallengeTest, RFC2617WorkedExample) {
    EXPECT_EQ(
        "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
        "uri=\"/dir/index.html\", cnonce=\"0a4f113b\", nc=00000001, qop=\"auth\", "
        "response=\"6629fae49393a05397450978507c4ef1\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
        answer(kRFC2617Challenge));
}

TEST_F(ZHTTPDigestAuthChallengeTest, NonceCountIsEightHexDigitsAndAdvances) {
    ZRef<ZHTTPDigestAuthChallenge> challenge =
        ZHTTPDigestAuthChallenge::challengeWithHeader(nullptr, Z(kRFC2617Challenge).get());
    ASSERT_TRUE(challenge);
    challenge->setNonceCount(10);
    ZRef<ZHTTPCredential> credential = ZHTTPCredential::credentialWithUser(Z("u").get(), Z("p").get());
    ZRef<ZString> value;
    ASSERT_TRUE(challenge->responseForCredential(credential.get(), Z("GET").get(), Z("/").get(), value).ok());
    EXPECT_NE(std::string::npos, str(value).find("nc=0000000a,"));
    EXPECT_EQ(11u, challenge->nonceCount());
}

TEST_F(ZHTTPDigestAuthChallengeTest, ChallengesThatCannotBeAnswered) {
    struct Case {
        const char* name;
        const char* header;
        const char* user;
        int32_t result;  // 1: no challenge is made
    };
    const Case cases[] = {
        {"no realm", "Digest nonce=\"n\", qop=\"auth\"", "u", 1},
        {"no nonce", "Digest realm=\"r\", qop=\"auth\"", "u", 1},
        {"unbalanced quote", "Digest realm=\"r, nonce=\"n\"", "u", 1},
        {"quote never closed", "Digest realm=\"r\", nonce=\"n", "u", 1},
        {"escape at the end", "Digest realm=\"r\", nonce=\"n\\", "u", 1},
        {"name without value", "Digest realm=\"r\", nonce", "u", 1},
        {"stray text", "Digest realm=\"r\" nonce=\"n\"", "u", 1},
        {"another scheme", "Basic realm=\"r\"", "u", 1},
        {"unknown algorithm", "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256", "u", kZErrFail},
        {"only auth-int offered", "Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", "u", kZErrFail},
        {"no user", "Digest realm=\"r\", nonce=\"n\"", nullptr, kZErrFail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t result = 1;
        const std::string value = answer(c.header, c.user, "p", &result);
        if (c.result == 1) {
            EXPECT_EQ("(no challenge)", value);
        } else {
            EXPECT_EQ(c.result, result);
        }
    }
}

TEST_F(ZHTTPDigestAuthChallengeTest, ParametersAndVariants) {
    // Parameter names ignore case; quoted pairs unescape; a token value
    // stands as it is; without qop the RFC 2069 form is written.
    ZHTTPAuthChallenge::Parameters parameters;
    ASSERT_TRUE(ZHTTPAuthChallenge::parseParameters("Digest REALM=\"a\\\"b\", nonce=abc , stale=false", parameters));
    EXPECT_EQ("a\"b", parameters["realm"]);
    EXPECT_EQ("abc", parameters["nonce"]);
    EXPECT_EQ("false", parameters["stale"]);

    const std::string plain = answer("Digest realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\"");
    EXPECT_EQ(std::string::npos, plain.find("cnonce"));
    EXPECT_EQ(std::string::npos, plain.find("qop"));
    // MD5(HA1:nonce:HA2) for the RFC's credential and nonce.
    EXPECT_NE(std::string::npos, plain.find("response=\"670fd8c2df070c60b045671b8b24ff02\""));

    const std::string session = answer(std::string(kRFC2617Challenge) + ", algorithm=MD5-sess");
    EXPECT_NE(std::string::npos, session.find(", algorithm=MD5-sess"));
    EXPECT_EQ(std::string::npos, session.find("6629fae49393a05397450978507c4ef1"));
}

TEST(ZHTTPBasicAuthChallengeTest, Base64OfUserAndPassword) {
    ZRef<ZHTTPBasicAuthChallenge> challenge = ZHTTPBasicAuthChallenge::challengeWithProtectionSpace(nullptr);
    ZRef<ZString> value;
    ZRef<ZHTTPCredential> credential =
        ZHTTPCredential::credentialWithUser(Z("Aladdin").get(), Z("open sesame").get());
    ASSERT_TRUE(challenge->responseForCredential(credential.get(), nullptr, nullptr, value).ok());
    EXPECT_EQ("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==", str(value));
    ZRef<ZHTTPCredential> noPassword = ZHTTPCredential::credentialWithUser(Z("Aladdin").get(), nullptr);
    EXPECT_EQ(kZErrFail, challenge->responseForCredential(noPassword.get(), nullptr, nullptr, value).code());
}

}  // namespace
