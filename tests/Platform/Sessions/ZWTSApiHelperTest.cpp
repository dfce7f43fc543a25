#include "Platform/Sessions/ZWTSApiHelper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "Platform/Sessions/ZAccessToken.h"
#include "Platform/Sessions/ZSessionTestSupport.h"
#include "Platform/Sessions/ZSystemSessionLinux.h"
#include "Support/ZForkedChild.h"

namespace {

class ZWTSApiHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_table = ZSessionTable::create();
        m_helper = ZWTSApiHelper::helperWithSource(ZRef<MSessionSource>(m_table.get()));
    }
    ZRef<ZSystemSessionLinux> record(uint32_t id) { return ZSystemSessionLinux::create(id, nullptr, m_helper.get()); }

    ZRef<ZSessionTable> m_table;
    ZRef<ZWTSApiHelper> m_helper;
};

TEST_F(ZWTSApiHelperTest, SharedInstanceIsRegisteredUnderItsClassName) {
    ZRef<ZWTSApiHelper> shared = ZWTSApiHelper::sharedInstance();
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared.get(), ZWTSApiHelper::sharedInstance().get());
    EXPECT_TRUE(shared->sessionSource());
}

TEST_F(ZWTSApiHelperTest, QueriesAnswerFromTheSource) {
    ZSessionEntry entry = ZTestSessionEntry(3, "daemon", 1, 1, kZSessionStateDisconnected, kZSessionLocked);
    entry.protocol = kZSessionProtocolRDP;
    m_table->setSession(entry);
    m_table->setSession(ZTestSessionEntry(4, "", 0, 0));
    m_table->setConsoleSessionID(4);
    m_table->setProcessSessionID(3);

    std::vector<uint32_t> ids;
    ASSERT_EQ(m_helper->enumerateSessions(ids), ZResult(kZOK));
    EXPECT_EQ(ids, (std::vector<uint32_t>{3, 4}));
    uint32_t id = 0;
    ASSERT_EQ(m_helper->activeConsoleSessionID(id), ZResult(kZOK));
    EXPECT_EQ(id, 4u);
    ASSERT_EQ(m_helper->processSessionID(id), ZResult(kZOK));
    EXPECT_EQ(id, 3u);
    ZRef<ZString> text;
    ASSERT_EQ(m_helper->sessionUserName(3, text), ZResult(kZOK));
    EXPECT_EQ(ZTestText(text.get()), "daemon");
    ASSERT_EQ(m_helper->sessionUserName(4, text), ZResult(kZOK));
    EXPECT_EQ(ZTestText(text.get()), "");
    ASSERT_EQ(m_helper->sessionDomainName(3, text), ZResult(kZOK));
    EXPECT_EQ(ZTestText(text.get()), ".");
    int32_t value = -1;
    ASSERT_EQ(m_helper->sessionState(3, value), ZResult(kZOK));
    EXPECT_EQ(value, kZSessionStateDisconnected);
    ASSERT_EQ(m_helper->sessionInformationEx(3, value), ZResult(kZOK));
    EXPECT_EQ(value, kZSessionLocked);
    ASSERT_EQ(m_helper->sessionProtocol(3, value), ZResult(kZOK));
    EXPECT_EQ(value, kZSessionProtocolRDP);
    double logon = 0;
    ASSERT_EQ(m_helper->sessionInformation(3, logon), ZResult(kZOK));
    EXPECT_DOUBLE_EQ(logon, entry.logonTime);

    // A session that is not there fails every query; so does a missing
    // console or process session and an unknown lock state.
    EXPECT_EQ(m_helper->sessionUserName(9, text), ZResult(kZErrFail));
    EXPECT_EQ(m_helper->sessionState(9, value), ZResult(kZErrFail));
    EXPECT_EQ(m_helper->sessionProtocol(9, value), ZResult(kZErrFail));
    EXPECT_EQ(m_helper->sessionInformation(9, logon), ZResult(kZErrFail));
    EXPECT_EQ(m_helper->sessionInformationEx(4, value), ZResult(kZOK));  // unlocked by default
    m_table->setSession(ZTestSessionEntry(4, "", 0, 0, kZSessionStateActive, kZSessionLockUnknown));
    EXPECT_EQ(m_helper->sessionInformationEx(4, value), ZResult(kZErrFail));
    m_table->clearConsoleSessionID();
    EXPECT_EQ(m_helper->activeConsoleSessionID(id), ZResult(kZErrFail));
    m_table->clearProcessSessionID();
    EXPECT_EQ(m_helper->processSessionID(id), ZResult(kZErrFail));
    m_table->setEnumerationFails(true);
    EXPECT_TRUE(m_helper->enumerateSessions(ids).failed());

    // Without a source every query fails rather than crashing.
    m_helper->setSessionSource(nullptr);
    EXPECT_TRUE(m_helper->enumerateSessions(ids).failed());
    EXPECT_EQ(m_helper->sessionUserName(3, text), ZResult(kZErrFail));
}

TEST_F(ZWTSApiHelperTest, SessionUserTokenIsTheSessionUsersPlacedInTheSession) {
    ZSessionEntry entry = ZTestSessionEntry(3, "daemon", 1, 1);
    entry.groups = {1, 4};
    m_table->setSession(entry);
    m_table->setSession(ZTestSessionEntry(4, "", 0, 0));
    m_table->setSession(ZTestSessionEntry(5, "bin", 2, 2));  // groups from the account database

    ZRef<ZAccessToken> token = m_helper->sessionUserToken(record(3).get(), /*useProcessToken=*/false);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->uid(), 1u);
    EXPECT_EQ(token->gid(), 1u);
    EXPECT_EQ(token->groups(), (std::vector<gid_t>{1, 4}));
    EXPECT_TRUE(token->hasSessionID());
    EXPECT_EQ(token->sessionID(), 3u);
    EXPECT_FALSE(token->isImpersonation());
    ZRef<ZAccessToken> bin = m_helper->sessionUserToken(record(5).get(), false);
    ASSERT_TRUE(bin);
    EXPECT_EQ(bin->userName(), "bin");
    EXPECT_FALSE(bin->groups().empty());

    EXPECT_FALSE(m_helper->sessionUserToken(record(4).get(), false));  // nobody logged on
    EXPECT_FALSE(m_helper->sessionUserToken(nullptr, false));

    ZRef<ZAccessToken> own = m_helper->sessionUserToken(record(4).get(), /*useProcessToken=*/true);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->uid(), geteuid());
    EXPECT_EQ(own->sessionID(), 4u);
}

TEST_F(ZWTSApiHelperTest, ATokenWithTheUnchangedIdIsNeverMade) {
    ZSessionEntry entry = ZTestSessionEntry(3, "ghost", 4242, static_cast<gid_t>(-1));
    m_table->setSession(entry);
    EXPECT_FALSE(m_helper->sessionUserToken(record(3).get(), false));
    EXPECT_FALSE(ZAccessToken::tokenWithIdentity(static_cast<uid_t>(-1), 1, {}, "x"));
    EXPECT_FALSE(ZAccessToken::tokenWithIdentity(1, 1, {static_cast<gid_t>(-1)}, "x"));
}

TEST_F(ZWTSApiHelperTest, OnlyRootGetsAnotherUsersToken) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to another user";
    m_table->setSession(ZTestSessionEntry(3, "daemon", 1, 1));
    m_table->setSession(ZTestSessionEntry(4, "nobody", 65534, 65534));
    ZRef<ZSystemSessionLinux> daemonSession = record(3);
    ZRef<ZSystemSessionLinux> nobodySession = record(4);
    int code = ZRunInChild([&] {
        if (!ZDropPrivileges())
            return 10;
        if (m_helper->sessionUserToken(daemonSession.get(), false))
            return 11;  // another user's: refused
        return m_helper->sessionUserToken(nobodySession.get(), false) ? 0 : 12;  // its own: fine
    });
    EXPECT_EQ(code, 0);
}

TEST_F(ZWTSApiHelperTest, DuplicateTokenMakesTheKindAskedForAndDropsTheSourceWhenTold) {
    ZRef<ZAccessToken> source = ZAccessToken::tokenWithIdentity(1, 1, {}, "daemon")->tokenWithSessionID(3);
    ZAccessToken* original = source.get();
    ZRef<ZAccessToken> kept = source;
    ZRef<ZAccessToken> copy = m_helper->duplicateToken(source, /*closeSource=*/false, true, /*impersonation=*/true);
    ASSERT_TRUE(copy);
    EXPECT_EQ(source.get(), original);
    EXPECT_TRUE(copy->isImpersonation());
    EXPECT_EQ(copy->sessionID(), 3u);
    ZRef<ZAccessToken> primary = m_helper->duplicateToken(source, /*closeSource=*/true, true, false);
    ASSERT_TRUE(primary);
    EXPECT_FALSE(source);
    EXPECT_FALSE(primary->isImpersonation());

    ZRef<ZAccessToken> none;
    EXPECT_FALSE(m_helper->duplicateToken(none, true, true, false));
    EXPECT_EQ(m_helper->enableUIAccess(nullptr), ZResult(kZErrFail));
    EXPECT_EQ(m_helper->enableUIAccess(primary.get()), ZResult(kZOK));
    EXPECT_TRUE(primary->hasUIAccess());
    EXPECT_FALSE(kept->hasUIAccess());
}

TEST(ZAccessTokenTest, AccountTokensAndAdministrators) {
    ZRef<ZAccessToken> root = ZAccessToken::tokenForUserName("root");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->uid(), 0u);
    EXPECT_TRUE(root->isAdministrator());
    ZRef<ZAccessToken> daemon = ZAccessToken::tokenForUID(1);
    ASSERT_TRUE(daemon);
    EXPECT_EQ(daemon->userName(), "daemon");
    EXPECT_FALSE(daemon->isAdministrator());
    EXPECT_FALSE(ZAccessToken::tokenForUserName("no-such-user-here"));
    EXPECT_FALSE(ZAccessToken::tokenForUserName(""));
    ZRef<ZAccessToken> own = ZAccessToken::processToken();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->uid(), geteuid());
    gid_t wheel = 0;
    if (ZLookupGroupID("sudo", &wheel) || ZLookupGroupID("wheel", &wheel)) {
        EXPECT_TRUE(ZAccessToken::tokenWithIdentity(1, 1, {1, wheel}, "daemon")->isAdministrator());
        EXPECT_TRUE(ZAccessToken::tokenWithIdentity(1, wheel, {}, "daemon")->isAdministrator());
    }
}

}  // namespace
