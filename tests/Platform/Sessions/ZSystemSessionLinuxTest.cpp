#include "Platform/Sessions/ZSystemSessionLinux.h"

#include <gtest/gtest.h>

#include "Platform/Sessions/ZAccessToken.h"
#include "Platform/Sessions/ZSessionTestSupport.h"
#include "Platform/Sessions/ZSystemUserTokenPosix.h"
#include "Support/ZTestStrings.h"

namespace {

std::string computer() { return ZTestText(ZSystemSessionLinux::computerName().get()); }

class ZSystemSessionLinuxTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_table = ZSessionTable::create();
        m_helper = ZWTSApiHelper::helperWithSource(ZRef<MSessionSource>(m_table.get()));
    }
    ZRef<ZSystemSessionLinux> record(uint32_t id) { return ZSystemSessionLinux::create(id, nullptr, m_helper.get()); }

    ZRef<ZSessionTable> m_table;
    ZRef<ZWTSApiHelper> m_helper;
};

TEST_F(ZSystemSessionLinuxTest, StateAndLockNames) {
    const char* expected[] = {"active", "connected", "connect query", "shadow", "disconnected",
                              "idle",   "listen",    "reset",         "down",   "init"};
    for (int32_t state = 0; state < 10; ++state)
        EXPECT_STREQ(ZSystemSessionLinux::stateName(state), expected[state]) << state;
    EXPECT_STREQ(ZSystemSessionLinux::stateName(10), "unknown");
    EXPECT_STREQ(ZSystemSessionLinux::stateName(-1), "unknown");
    EXPECT_STREQ(ZSystemSessionLinux::lockStateName(0), "locked");
    EXPECT_STREQ(ZSystemSessionLinux::lockStateName(1), "unlocked");
    EXPECT_STREQ(ZSystemSessionLinux::lockStateName(2), "unknown");
}

TEST_F(ZSystemSessionLinuxTest, RecordTakesTheFactsAndDescribesThem) {
    ZSessionEntry console = ZTestSessionEntry(1, "daemon", 1, 1, kZSessionStateActive, kZSessionLocked);
    console.logonTime = 13300000000.5;
    m_table->setSession(console);
    ZSessionEntry remote = ZTestSessionEntry(5, "", 0, 0, kZSessionStateConnected);
    remote.protocol = kZSessionProtocolRDP;
    remote.domainName = "CORP";
    m_table->setSession(remote);
    m_table->setConsoleSessionID(1);

    ZRef<ZSystemSessionLinux> one = record(1);
    ASSERT_TRUE(one);
    EXPECT_EQ(ZTestText(one->sessionID().get()), "1");
    EXPECT_EQ(ZTestText(one->domainName().get()), ".");
    EXPECT_TRUE(one->isOnConsole());
    EXPECT_TRUE(one->isRoot());  // locked
    EXPECT_EQ(one->lockState(), kZSessionLocked);
    EXPECT_EQ(ZTestText(one->description().get()),
              "[1] active (.\\daemon, lock state locked, on console, logon time 13300000000.500000, type console)\n");

    ZRef<ZSystemSessionLinux> five = record(5);
    ASSERT_TRUE(five);
    EXPECT_TRUE(five->isRoot());  // nobody logged on
    EXPECT_TRUE(five->isActive());
    EXPECT_EQ(five->lockState(), kZSessionLockUnknown);  // only asked on the console
    EXPECT_EQ(ZTestText(five->type().get()), "rdp");
    EXPECT_EQ(ZTestText(five->description().get()),
              "[5, login] connected (CORP\\, logon time 13300000005.000000, type rdp)\n");
    EXPECT_FALSE(five->lockDetail());
    EXPECT_FALSE(five->platformFlagA());
    EXPECT_FALSE(five->platformFlagB());

    EXPECT_FALSE(record(9));  // not in the table: the first query fails
}

TEST_F(ZSystemSessionLinuxTest, TypeAndActivityFollowProtocolAndState) {
    struct Case {
        int32_t protocol;
        const char* type;
    } types[] = {{0, "console"}, {1, "citrix"}, {2, "rdp"}, {3, "unknown"}, {17, "unknown"}};
    for (const Case& c : types) {
        ZSessionEntry entry = ZTestSessionEntry(1, "daemon", 1, 1);
        entry.protocol = c.protocol;
        m_table->setSession(entry);
        ZRef<ZSystemSessionLinux> session = record(1);
        ASSERT_TRUE(session);
        EXPECT_EQ(ZTestText(session->type().get()), c.type) << c.protocol;
    }
    for (int32_t state = 0; state < 10; ++state) {
        m_table->setSession(ZTestSessionEntry(1, "daemon", 1, 1, state));
        EXPECT_EQ(record(1)->isActive(), state <= 2) << state;
    }
}

TEST_F(ZSystemSessionLinuxTest, EqualityIgnoresTokenAndLockStateButNotRootness) {
    m_table->setSession(ZTestSessionEntry(1, "daemon", 1, 1));
    m_table->setConsoleSessionID(1);
    ZRef<ZSystemSessionLinux> a = record(1);
    ZRef<ZSystemSessionLinux> b = record(1);
    ZRef<ZAccessToken> token = ZAccessToken::tokenWithIdentity(1, 1, {}, "daemon");
    b->setUserToken(token.get());
    EXPECT_TRUE(a->isEqual(b.get()));
    EXPECT_FALSE(a->isEqual(ZTestString("1").get()));

    // Unlocked and unknown are both "not root": equal.
    m_table->setSession(ZTestSessionEntry(1, "daemon", 1, 1, kZSessionStateActive, kZSessionLockUnknown));
    EXPECT_TRUE(a->isEqual(record(1).get()));

    struct Change {
        const char* what;
        void (*apply)(ZSessionEntry&);
    } changes[] = {
        {"user", [](ZSessionEntry& e) { e.userName = "bin"; }},
        {"domain", [](ZSessionEntry& e) { e.domainName = "CORP"; }},
        {"state", [](ZSessionEntry& e) { e.state = kZSessionStateDisconnected; }},
        {"protocol", [](ZSessionEntry& e) { e.protocol = kZSessionProtocolRDP; }},
        {"logon time", [](ZSessionEntry& e) { e.logonTime += 1e-3; }},
        {"locked", [](ZSessionEntry& e) { e.lockState = kZSessionLocked; }},
    };
    for (const Change& change : changes) {
        ZSessionEntry entry = ZTestSessionEntry(1, "daemon", 1, 1);
        change.apply(entry);
        m_table->setSession(entry);
        EXPECT_FALSE(a->isEqual(record(1).get())) << change.what;
    }
    ZSessionEntry close = ZTestSessionEntry(1, "daemon", 1, 1);
    close.logonTime += 1e-7;
    m_table->setSession(close);
    EXPECT_TRUE(a->isEqual(record(1).get()));
    m_table->clearConsoleSessionID();
    m_table->setSession(ZTestSessionEntry(1, "daemon", 1, 1));
    EXPECT_FALSE(a->isEqual(record(1).get()));  // off the console
}

TEST_F(ZSystemSessionLinuxTest, TokensAreKeptAsCopiesAndDropped) {
    m_table->setSession(ZTestSessionEntry(1, "daemon", 1, 1));
    ZRef<ZAccessToken> token = ZAccessToken::tokenWithIdentity(1, 1, {}, "daemon");
    ZRef<ZSystemSessionLinux> session = ZSystemSessionLinux::create(1, token.get(), m_helper.get());
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->userToken());
    EXPECT_NE(session->userToken().get(), token.get());
    EXPECT_EQ(session->userToken()->uid(), 1u);
    session->setUserToken(nullptr);
    EXPECT_FALSE(session->userToken());
    session->setUserToken(token.get());
    session->closeUserToken();
    EXPECT_FALSE(session->userToken());
}

TEST_F(ZSystemSessionLinuxTest, QualifiedUserNames) {
    struct Case {
        const char* given;
        std::string qualified;
    } cases[] = {
        {"alice", computer() + "\\alice"},
        {".\\alice", computer() + "\\alice"},
        {"CORP\\alice", "CORP\\alice"},
        {"CORP\\a\\b", "CORP\\a\\b"},
        {"alice@corp.example", "alice@corp.example"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZTestText(ZSystemSessionLinux::qualifiedUserName(ZTestString(c.given).get()).get()), c.qualified)
            << c.given;
    EXPECT_FALSE(ZSystemSessionLinux::qualifiedUserName(nullptr));
}

TEST_F(ZSystemSessionLinuxTest, AccountLookupKnowsOnlyThisComputersDomainByUserName) {
    uid_t uid = 99;
    EXPECT_EQ(ZSystemSessionLinux::accountSID(ZTestString(".\\daemon").get(), uid), ZResult(kZOK));
    EXPECT_EQ(uid, 1u);
    std::string own = computer() + "\\bin";
    EXPECT_EQ(ZSystemSessionLinux::accountSID(ZTestString(own.c_str()).get(), uid), ZResult(kZOK));
    EXPECT_EQ(uid, 2u);
    EXPECT_EQ(ZSystemSessionLinux::accountSID(ZTestString("OTHERDOMAIN\\daemon").get(), uid), ZResult(kZErrFail));
    EXPECT_EQ(ZSystemSessionLinux::accountSID(ZTestString("no-such-user-here").get(), uid), ZResult(kZErrFail));
    EXPECT_EQ(ZSystemSessionLinux::accountSID(ZTestString("").get(), uid), ZResult(kZErrFail));
}

TEST_F(ZSystemSessionLinuxTest, UserTypeIsOneForAdministratorsOnly) {
    gid_t sudo = 0;
    bool hasSudo = ZLookupGroupID("sudo", &sudo);
    ZRef<ZAccessToken> root = ZAccessToken::tokenWithIdentity(0, 0, {}, "root");
    ZRef<ZAccessToken> plain = ZAccessToken::tokenWithIdentity(1, 1, {1}, "daemon");
    EXPECT_EQ(ZSystemSessionLinux::userType("root", root.get()), 1);
    EXPECT_EQ(ZSystemSessionLinux::userType("daemon", plain.get()), 0);
    // No token proves nothing, whatever this process may be.
    EXPECT_EQ(ZSystemSessionLinux::userType("someone", nullptr), 0);
    if (hasSudo) {
        ZRef<ZAccessToken> member = ZAccessToken::tokenWithIdentity(1, 1, {1, sudo}, "daemon");
        EXPECT_EQ(ZSystemSessionLinux::userType("daemon", member.get()), 1);
    }
}

// Ownership: the session's user owns it; with allowAdministrator an
// administrator owns a standard user's session; never a root session, and
// two administrators never own each other's.
TEST_F(ZSystemSessionLinuxTest, Ownership) {
    gid_t sudo = 0;
    ASSERT_TRUE(ZLookupGroupID("sudo", &sudo)) << "the test needs the sudo group";
    ZRef<ZSystemUserTokenPosix> rootToken =
        ZSystemUserTokenPosix::tokenWithHandle(ZAccessToken::tokenWithIdentity(0, 0, {}, "root"));
    ZRef<ZSystemUserTokenPosix> binToken =
        ZSystemUserTokenPosix::tokenWithHandle(ZAccessToken::tokenWithIdentity(2, 2, {2}, "bin"));

    ZSessionEntry daemonSession = ZTestSessionEntry(1, "daemon", 1, 1);
    daemonSession.groups = {1};
    m_table->setSession(daemonSession);
    ZSessionEntry adminSession = ZTestSessionEntry(2, "sys", 3, 3);
    adminSession.groups = {3, sudo};
    m_table->setSession(adminSession);
    m_table->setSession(ZTestSessionEntry(3, "", 0, 0));
    m_table->setConsoleSessionID(4);
    m_table->setSession(ZTestSessionEntry(4, "daemon", 1, 1, kZSessionStateActive, kZSessionLocked));

    std::string own = computer() + "\\daemon";
    struct Case {
        uint32_t session;
        std::string tester;
        ZSystemUserTokenPosix* token;
        bool allowAdministrator;
        bool owns;
    } cases[] = {
        {1, "daemon", nullptr, false, true},
        {1, ".\\daemon", nullptr, false, true},
        {1, own, nullptr, false, true},
        {1, "OTHER\\daemon", nullptr, true, false},     // another domain's account
        {1, "bin", binToken.get(), true, false},         // standard users never
        {1, "root", rootToken.get(), false, false},      // not without the flag
        {1, "root", rootToken.get(), true, true},        // an administrator
        {1, "root", nullptr, true, false},               // a name alone proves nothing
        {2, "root", rootToken.get(), true, false},       // administrator against administrator
        {2, "sys", nullptr, false, true},
        {3, "root", rootToken.get(), true, false},       // the logon screen
        {4, "daemon", nullptr, false, false},            // locked: a root session
        {1, "no-such-user-here", rootToken.get(), true, false},
    };
    for (const Case& c : cases) {
        ZRef<ZSystemSessionLinux> session = record(c.session);
        ASSERT_TRUE(session);
        EXPECT_EQ(session->isOwnedByUser(ZTestString(c.tester.c_str()).get(), c.token, c.allowAdministrator), c.owns)
            << "session " << c.session << " tester " << c.tester << " admin " << c.allowAdministrator;
    }
    EXPECT_FALSE(record(1)->isOwnedByUser(nullptr, nullptr, true));
}

}  // namespace
