#include "ArborFoundation/SSL/ZOpenSSLCertificate.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

ZRef<ZData> dataOf(const std::string& bytes) { return ZData::dataWithBytes(bytes.data(), bytes.size()); }

// A throwaway self-signed certificate made by the openssl tool, in PEM and
// DER, with the tool's own SHA-1 fingerprint in lower case.
class ZOpenSSLCertificateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_directory.isValid());
        const std::string pem = m_directory / "cert.pem";
        const std::string der = m_directory / "cert.der";
        ASSERT_TRUE(ZRunPeerCommand("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=test -days 1 -keyout '" +
                                    (m_directory / "key.pem") + "' -out '" + pem + "' 2>/dev/null")
                        .ok);
        ASSERT_TRUE(ZRunPeerCommand("openssl x509 -in '" + pem + "' -outform DER -out '" + der + "'").ok);
        ZPeerOutput fingerprint = ZRunPeerCommand("openssl x509 -noout -fingerprint -sha1 -in '" + pem + "'");
        ASSERT_TRUE(fingerprint.ok);
        // "SHA1 Fingerprint=AB:CD:..."
        const size_t equals = fingerprint.text.find('=');
        ASSERT_NE(equals, std::string::npos) << fingerprint.text;
        m_peerFingerprint = fingerprint.text.substr(equals + 1);
        while (!m_peerFingerprint.empty() && std::isspace(static_cast<unsigned char>(m_peerFingerprint.back())))
            m_peerFingerprint.pop_back();
        std::transform(m_peerFingerprint.begin(), m_peerFingerprint.end(), m_peerFingerprint.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        m_pem = ZReadFile(pem);
        m_der = ZReadFile(der);
        ASSERT_FALSE(m_pem.empty());
        ASSERT_FALSE(m_der.empty());
    }

    ZTemporaryDirectory m_directory;
    std::string m_pem;
    std::string m_der;
    std::string m_peerFingerprint;
};

TEST_F(ZOpenSSLCertificateTest, FingerprintMatchesOpenSSLToolForPEMAndDER) {
    for (const std::string* encoded : {&m_pem, &m_der}) {
        ZRef<ZOpenSSLCertificate> certificate = ZOpenSSLCertificate::certificateWithData(dataOf(*encoded).get());
        ASSERT_TRUE(certificate);
        ZRef<ZData> digest = certificate->sha1Digest();
        ASSERT_TRUE(digest);
        EXPECT_EQ(digest->length(), 20u);
        ZRef<ZMutableString> fingerprint = certificate->fingerprint();
        ASSERT_TRUE(fingerprint);
        EXPECT_EQ(fingerprint->length(), 59u);
        EXPECT_EQ(ZTestText(fingerprint.get()), m_peerFingerprint);
    }
}

TEST_F(ZOpenSSLCertificateTest, WrapsAnX509OwnedOrBorrowed) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(m_der.data());
    X509* x509 = d2i_X509(nullptr, &cursor, static_cast<long>(m_der.size()));
    ASSERT_NE(x509, nullptr);

    // Borrowed: the X509 outlives the object and is freed here (a double
    // free or a leak shows up under the sanitizers).
    {
        ZRef<ZOpenSSLCertificate> borrowed = ZOpenSSLCertificate::certificateWithX509(x509, /*freeWhenDone=*/false);
        ASSERT_TRUE(borrowed);
        EXPECT_EQ(ZTestText(borrowed->fingerprint().get()), m_peerFingerprint);
    }
    EXPECT_EQ(X509_up_ref(x509), 1);  // still alive
    X509_free(x509);

    // Owned: the object frees it.
    ZRef<ZOpenSSLCertificate> owned = ZOpenSSLCertificate::certificateWithX509(x509, /*freeWhenDone=*/true);
    ASSERT_TRUE(owned);
    EXPECT_EQ(ZTestText(owned->fingerprint().get()), m_peerFingerprint);

    EXPECT_FALSE(ZOpenSSLCertificate::certificateWithX509(nullptr, /*freeWhenDone=*/true));
}

TEST_F(ZOpenSSLCertificateTest, RejectsDataThatIsNoCertificate) {
    const std::vector<std::string> cases = {
        "",
        "not a certificate at all",
        m_der.substr(0, m_der.size() / 2),
        m_pem.substr(0, m_pem.size() / 2),
        "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n",
    };
    for (const std::string& bytes : cases)
        EXPECT_FALSE(ZOpenSSLCertificate::certificateWithData(dataOf(bytes).get())) << bytes.size() << " bytes";
    EXPECT_FALSE(ZOpenSSLCertificate::certificateWithData(nullptr));
}

TEST_F(ZOpenSSLCertificateTest, AnswersItsClassNames) {
    ZRef<ZOpenSSLCertificate> certificate = ZOpenSSLCertificate::certificateWithData(dataOf(m_der).get());
    ASSERT_TRUE(certificate);
    EXPECT_STREQ(certificate->className(), "ZOpenSSLCertificate");
    EXPECT_EQ(ZConformsTo<ZOpenSSLCertificate>(certificate), certificate.get());
    EXPECT_EQ(ZConformsTo<ZSSLCertificate>(certificate), static_cast<ZSSLCertificate*>(certificate.get()));
    EXPECT_EQ(ZConformsTo<ZObject>(certificate), static_cast<ZObject*>(certificate.get()));
}

TEST(ZOpenSSLCertificateFingerprintText, FormatsDigestBytes) {
    struct Case {
        std::vector<unsigned char> digest;
        const char* expected;
    };
    const Case cases[] = {
        {{}, ""},
        {{0x05}, "05"},
        {{0x0A, 0xFF, 0x00}, "0a:ff:00"},
        {{0xAB, 0xCD, 0xEF, 0x10, 0x01}, "ab:cd:ef:10:01"},
    };
    for (const Case& c : cases) {
        ZRef<ZMutableString> fingerprint = ZOpenSSLCertificate::fingerprintOfDigest(c.digest.data(), c.digest.size());
        ASSERT_TRUE(fingerprint);  // the empty digest gives an empty string, not null
        EXPECT_EQ(ZTestText(fingerprint.get()), c.expected);
    }

    // A 20-byte digest: 20 pairs, 19 colons, none at either end.
    std::vector<unsigned char> digest(20);
    for (size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<unsigned char>(i * 13);
    const std::string fingerprint =
        ZTestText(ZOpenSSLCertificate::fingerprintOfDigest(digest.data(), digest.size()).get());
    ASSERT_EQ(fingerprint.size(), 59u);
    EXPECT_EQ(std::count(fingerprint.begin(), fingerprint.end(), ':'), 19);
    EXPECT_NE(fingerprint.front(), ':');
    EXPECT_NE(fingerprint.back(), ':');
    EXPECT_EQ(fingerprint.substr(0, 9), "00:0d:1a:");
}

}  // namespace

// Names, alternative names, the DER form and the public key of a
// certificate made by the tool with DNS and IP-address entries.
TEST(ZOpenSSLCertificateFields, AnswersNamesAltNamesDERAndKey) {
    ZTemporaryDirectory directory;
    ASSERT_TRUE(directory.isValid());
    const std::string pem = directory / "names.pem";
    const std::string der = directory / "names.der";
    ASSERT_TRUE(ZRunPeerCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                                "-subj '/O=Telvane Test/CN=names.example' -days 1 -keyout '" +
                                (directory / "key.pem") + "' -out '" + pem +
                                "' -addext 'subjectAltName=DNS:a.example,IP:10.0.0.5,DNS:b.example' 2>/dev/null")
                    .ok);
    ASSERT_TRUE(ZRunPeerCommand("openssl x509 -in '" + pem + "' -outform DER -out '" + der + "'").ok);
    ZPeerOutput pemText = ZRunPeerCommand("cat '" + pem + "'");
    ZPeerOutput derBytes = ZRunPeerCommand("cat '" + der + "'");
    ASSERT_TRUE(pemText.ok && derBytes.ok);

    ZRef<ZOpenSSLCertificate> certificate = ZOpenSSLCertificate::certificateWithPEMData(dataOf(pemText.text).get());
    ASSERT_TRUE(certificate);
    EXPECT_EQ(ZTestText(certificate->subjectCommonName().get()), "names.example");
    EXPECT_EQ(ZTestText(certificate->issuerCommonName().get()), "names.example");
    EXPECT_EQ(ZTestText(certificate->subject().get()), "O = Telvane Test, CN = names.example");
    EXPECT_EQ(ZTestText(certificate->issuer().get()), "O = Telvane Test, CN = names.example");
    ZRef<ZArray> names = certificate->subjectAltNames();
    ASSERT_TRUE(names);
    ASSERT_EQ(names->count(), 2u);  // the IP-address entry is skipped
    EXPECT_EQ(ZTestText(ZConformsTo<ZString>(names->objectAtIndexUnretained(0))), "a.example");
    EXPECT_EQ(ZTestText(ZConformsTo<ZString>(names->objectAtIndexUnretained(1))), "b.example");
    ZRef<ZData> derData = certificate->derData();
    ASSERT_TRUE(derData);
    EXPECT_EQ(std::string(static_cast<const char*>(derData->bytes()), derData->length()), derBytes.text);
    ZRef<ZData> key = certificate->publicKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->length(), 65u);  // an uncompressed P-256 point

    // PEM only: DER bytes and text without a certificate give null.
    EXPECT_FALSE(ZOpenSSLCertificate::certificateWithPEMData(dataOf(derBytes.text).get()));
    EXPECT_FALSE(ZOpenSSLCertificate::certificateWithPEMData(dataOf("no certificate").get()));
    EXPECT_FALSE(ZOpenSSLCertificate::certificateWithPEMData(nullptr));
}
