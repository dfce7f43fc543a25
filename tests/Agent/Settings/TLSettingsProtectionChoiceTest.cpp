// The protection change a settings pane holds: only what the lock accepts
// becomes pending; the old-password check reads the pending password while
// one is pending and the stored hash otherwise; applying hands the change to
// the lock once (a second settings message with the type and, for a custom
// password, the hash Python's hashlib computes) and leaves nothing pending;
// dropping sends nothing.
#include "Agent/Settings/TLSettingsProtectionChoice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Shared/Settings/TLASettingsAuthController.h"
#include "Agent/Settings/TLASettingsAuthControllerLinux.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Agent/Settings/Wx/TLRecordingAgent.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTestStrings.h"

namespace {

// "secret" under the lock's fixed salt and count.
constexpr char kSecretHash[] = "733dff238f58137741f571ac5f8841bb69a28f54af70a375fcd06b431e49013a";

std::string pythonHash(const std::string& password) {
    std::string hex;
    for (unsigned char byte : password) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    ZPeerOutput python = ZRunPeerCommand(
        "/usr/bin/python3 -c \"import hashlib; print(hashlib.pbkdf2_hmac('sha256', bytes.fromhex('" + hex +
        "'), b'ambermoorlit', 5000).hex())\"");
    return python.ok && !python.text.empty() ? python.text.substr(0, python.text.size() - 1) : "(python failed)";
}

std::string textIn(ZDictionary* dictionary, const char* name) {
    ZRef<ZString> value = dictionary ? dictionary->stringForKey(ZTestString(name).get()) : nullptr;
    return value ? ZTestText(value.get()) : "(none)";
}

class TLSettingsProtectionChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZRef<ZObject> made = TLASettingsAuthControllerLinux::create();
        m_lock.reset(ZConformsTo<TLASettingsAuthController>(made.get()));
        ASSERT_TRUE(m_lock);
        m_lock->setAgent(m_agent.get());
    }
    void TearDown() override {
        if (m_lock)
            m_lock->setAgent(nullptr);
    }
    // The stored protection: a type and a hash (null: none).
    void store(const char* type, const char* hash) {
        ZMutableDictionary* record = m_agent->m_settings->settings();
        (void)record->setOrRemoveObjectForKey(type ? ZTestString(type).get() : nullptr,
                                              ZTestString(kTLAgentSettingPasswordType).get());
        (void)record->setOrRemoveObjectForKey(hash ? ZTestString(hash).get() : nullptr,
                                              ZTestString(kTLAgentSettingPasswordHash).get());
    }

    ZRef<TLRecordingAgent> m_agent{new TLRecordingAgent};
    ZRef<TLASettingsAuthController> m_lock;
};

TEST_F(TLSettingsProtectionChoiceTest, ChoicesTheLockAcceptsApplyOnce) {
    const struct {
        const char* what;
        int32_t type;
        const char* password;
        bool isAccepted;
        const char* sentType;  // after apply
    } cases[] = {
        {"none", 0, nullptr, true, "none"},
        {"administrator", 1, nullptr, true, "admin"},
        {"custom password", 2, "p\xc3\xa4ss word", true, "password"},
        {"custom without a password", 2, nullptr, false, nullptr},
        {"custom with an empty password", 2, "", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_agent = ZRef<TLRecordingAgent>(new TLRecordingAgent);
        m_lock->setAgent(m_agent.get());
        store("password", kSecretHash);
        ZRef<TLSettingsProtectionChoice> choice = TLSettingsProtectionChoice::create(m_lock.get());
        EXPECT_EQ(choice->effectiveType(), 2);
        ZRef<ZString> password = c.password ? ZTestString(c.password) : nullptr;
        EXPECT_EQ(choice->choose(c.type, password.get()), c.isAccepted);
        EXPECT_EQ(choice->isPending(), c.isAccepted);
        EXPECT_EQ(choice->effectiveType(), c.isAccepted ? c.type : 2);
        EXPECT_EQ(choice->apply().ok(), true);
        EXPECT_FALSE(choice->isPending());
        std::vector<ZRef<ZMutableDictionary>> sent = m_agent->sentSettings();
        if (!c.isAccepted) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(textIn(sent[0].get(), kTLAgentSettingPasswordType), c.sentType);
        EXPECT_EQ(textIn(sent[0].get(), kTLAgentSettingPasswordHash), c.type == 2 ? pythonHash(c.password) : "(none)");
        // Applied once: a second apply sends nothing.
        EXPECT_TRUE(choice->apply().ok());
        EXPECT_EQ(m_agent->sentSettings().size(), 1u);
    }
}

TEST_F(TLSettingsProtectionChoiceTest, OldPasswordIsThePendingOneWhilePending) {
    store("password", kSecretHash);
    ZRef<TLSettingsProtectionChoice> choice = TLSettingsProtectionChoice::create(m_lock.get());
    // Nothing pending: the stored hash decides.
    EXPECT_TRUE(choice->checkOldPassword(ZTestString("secret").get()));
    EXPECT_FALSE(choice->checkOldPassword(ZTestString("Secret").get()));
    EXPECT_FALSE(choice->checkOldPassword(nullptr));
    // A password chosen in the pane: only it counts, the stored one no more.
    ASSERT_TRUE(choice->choose(2, ZTestString("fresh-one").get()));
    EXPECT_TRUE(choice->checkOldPassword(ZTestString("fresh-one").get()));
    EXPECT_FALSE(choice->checkOldPassword(ZTestString("fresh-on").get()));
    EXPECT_FALSE(choice->checkOldPassword(ZTestString("fresh-one!").get()));
    EXPECT_FALSE(choice->checkOldPassword(ZTestString("secret").get()));
    EXPECT_FALSE(choice->checkOldPassword(nullptr));
    // A pending non-password type has no password to match.
    ASSERT_TRUE(choice->choose(0, nullptr));
    EXPECT_EQ(choice->effectiveType(), 0);
    EXPECT_FALSE(choice->checkOldPassword(ZTestString("fresh-one").get()));
    EXPECT_FALSE(choice->checkOldPassword(ZTestString("").get()));
    // Dropped: nothing is sent and the stored type is back.
    choice->drop();
    EXPECT_FALSE(choice->isPending());
    EXPECT_EQ(choice->effectiveType(), 2);
    EXPECT_TRUE(choice->checkOldPassword(ZTestString("secret").get()));
    EXPECT_TRUE(m_agent->sentSettings().empty());
}

TEST_F(TLSettingsProtectionChoiceTest, WithoutALockNothingIsPendingOrApplied) {
    ZRef<TLSettingsProtectionChoice> choice = TLSettingsProtectionChoice::create(nullptr);
    EXPECT_EQ(choice->effectiveType(), 0);
    EXPECT_FALSE(choice->choose(1, nullptr));
    EXPECT_FALSE(choice->checkOldPassword(ZTestString("secret").get()));
    EXPECT_TRUE(choice->apply().ok());
}

}  // namespace
