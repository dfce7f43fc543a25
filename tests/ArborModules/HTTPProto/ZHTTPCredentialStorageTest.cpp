#include "ArborModules/HTTPProto/ZHTTPCredentialStorage.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborModules/HTTPProto/ZHTTPCredential.h"
#include "ArborModules/HTTPProto/ZHTTPProtectionSpace.h"
#include "ArborModules/HTTPProto/ZHTTPTestSupport.h"
#include "Support/ZDebugCapture.h"

using namespace http_test;

namespace {

ZRef<ZHTTPProtectionSpace> space(const char* realm, int32_t port = 443) {
    return ZHTTPProtectionSpace::init(Z("gw.example").get(), port, Z("https").get(), Z(realm).get(),
                                      Z("httpdigest").get());
}

}  // namespace

TEST(ZHTTPProtectionSpace, EqualityAndHash) {
    ZRef<ZHTTPProtectionSpace> a = space("Gateway");
    ZRef<ZHTTPProtectionSpace> b = space("Gateway");
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(space("gateway").get()));  // realms compare case-sensitively
    EXPECT_FALSE(a->isEqual(space("Gateway", 8443).get()));
    EXPECT_FALSE(a->isEqual(Z("Gateway").get()));
    EXPECT_EQ(str(a->description()),
              "<ZHTTPProtectionSpace host: gw.example port: 443 proto: https realm: Gateway auth: httpdigest>");
}

TEST(ZHTTPCredentialStorage, CredentialsPerSpaceAndUser) {
    ZRef<ZHTTPCredentialStorage> storage = ZHTTPCredentialStorage::init();
    EXPECT_TRUE(storage->credentialsForProtectionSpace(space("Gateway").get()).isNull());

    ZRef<ZHTTPCredential> first = ZHTTPCredential::credentialWithUser(Z("alice").get(), Z("pw1").get());
    ZRef<ZHTTPCredential> replacement = ZHTTPCredential::credentialWithUser(Z("alice").get(), Z("pw2").get());
    ZRef<ZHTTPCredential> other = ZHTTPCredential::credentialWithUser(Z("bob").get(), Z("pw3").get());
    storage->setCredential(first.get(), space("Gateway").get());
    storage->setCredential(replacement.get(), space("Gateway").get());  // an equal space, another object
    storage->setCredential(other.get(), space("Gateway").get());
    storage->setCredential(other.get(), space("Elsewhere").get());

    ZRef<ZMutableDictionary> users = storage->credentialsForProtectionSpace(space("Gateway").get());
    ASSERT_TRUE(users);
    EXPECT_EQ(users->count(), 2u);
    ZRef<ZHTTPCredential> alice = users->objectForKeyOfClass<ZHTTPCredential>(Z("alice").get());
    ASSERT_TRUE(alice);
    EXPECT_EQ(str(alice->password()), "pw2");

    storage->removeCredentialsForProtectionSpace(space("Gateway").get());
    EXPECT_TRUE(storage->credentialsForProtectionSpace(space("Gateway").get()).isNull());
    EXPECT_TRUE(storage->credentialsForProtectionSpace(space("Elsewhere").get()));
}

TEST(ZHTTPCredentialStorage, PasswordsNeverDescribed) {
    ZRef<ZHTTPCredential> credential = ZHTTPCredential::credentialWithUser(Z("alice").get(), Z("hunter2").get());
    ZRef<ZHTTPCredentialStorage> storage = ZHTTPCredentialStorage::init();
    storage->setCredential(credential.get(), space("Gateway").get());
    EXPECT_EQ(str(credential->description()), "<ZHTTPCredential user: alice>");
    EXPECT_EQ(str(storage->description()).find("hunter2"), std::string::npos) << str(storage->description());
    EXPECT_NE(str(storage->description()).find("alice"), std::string::npos);
}
