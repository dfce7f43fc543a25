#include "Shared/Settings/TLASettingsAuthController.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Agent/RPC/TLStubAgent.h"
#include "Agent/Settings/TLASettingsAuthControllerLinux.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Agent/Settings/TLPasswordRequester.h"
#include "ArborFoundation/App/ZApp.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborFoundation/Values/ZValue.h"
#include "Platform/Power/ZPowerLogind.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZForkedChild.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTestStrings.h"

namespace {

constexpr char kSecretHash[] = "733dff238f58137741f571ac5f8841bb69a28f54af70a375fcd06b431e49013a";

ZRef<ZString> S(const char* text) { return ZTestString(text); }

// The link as the controller sees it: a record, the settings it sends, the
// password it is handed, and a connection state.
class FakeAgent : public TLStubAgent {
public:
    static ZRef<FakeAgent> create() { return ZRef<FakeAgent>(new FakeAgent); }
    void* conformsTo(ZClassName name) override { return ZConformsToChain<FakeAgent, TLStubAgent>(this, name); }
    static constexpr char kClassName[] = "FakeAgent";

    void setPasswordType(const char* type, const char* hash) {
        ZMutableDictionary* record = m_settings->settings();
        (void)record->setOrRemoveObjectForKey(type ? S(type).get() : nullptr, S(kTLAgentSettingPasswordType).get());
        (void)record->setOrRemoveObjectForKey(hash ? S(hash).get() : nullptr, S(kTLAgentSettingPasswordHash).get());
    }

    ZRef<TLAgentSettings> m_settings = TLAgentSettings::create();
    std::vector<ZRef<TLAgentSettings>> m_sent;
    std::vector<std::string> m_sentPasswords;  // the password held at each send
    std::vector<std::string> m_passwords;      // each password handed over
    ZRef<ZString> m_password;
    int32_t m_state = kStateConnected;

    int32_t connectionState() override { return m_state; }
    void sendSettings(TLAgentSettings* settings) override {
        m_sent.push_back(settings->copySettings());
        m_sentPasswords.push_back(ZTestText(m_password));
    }
    ZRef<TLAgentSettings> agentSettings() override { return m_settings->copySettings(); }
    void setSettingsPassword(const ZString* password) override {
        m_password = password ? S(ZTestText(password).c_str()) : nullptr;
        m_passwords.push_back(ZTestText(m_password));
    }
};

// The relock timer on a hand-driven clock.
class ManualClock {
public:
    TLASettingsAuthController::TimerFactory factory() {
        return [this](double seconds, ZRef<ZSelector> fire, ZRef<ZObject>& timer) {
            timer = ZNumber::numberWithInt(static_cast<int32_t>(m_timers.size()));
            m_timers.push_back({m_now + seconds, std::move(fire)});
            return ZResult(kZOK);
        };
    }
    // Moves the clock on and fires what came due.
    void advance(double seconds) {
        m_now += seconds;
        for (Timer& timer : m_timers) {
            if (timer.fire && timer.due <= m_now) {
                ZRef<ZSelector> fire = std::move(timer.fire);
                (void)fire->perform();  // a void method: answers 0
            }
        }
    }
    size_t started() const { return m_timers.size(); }

private:
    struct Timer {
        double due;
        ZRef<ZSelector> fire;
    };
    double m_now = 0;
    std::vector<Timer> m_timers;
};

// What the password dialog's window does in these tests: the texts it types
// and submits in turn; the last one is followed by Cancel when it does not
// end the dialog.
struct Script {
    std::vector<std::string> typed;
    int32_t statesSeen = 0;
    std::vector<bool> enterStates;
    std::vector<std::string> errors;
    FakeAgent* agent = nullptr;
    TLASettingsAuthControllerLinux* controller = nullptr;
};
Script* s_script = nullptr;

class RecordingView : public MTLPasswordRequesterView {
public:
    void setFieldEnabled(bool) override {}
    void setEnterEnabled(bool isEnabled) override { m_isEnterEnabled = isEnabled; }
    void setErrorText(const ZString* text) override { m_error = text ? ZTestText(text) : ""; }
    void relayout() override {}
    void endModal(int32_t code) override { m_end = code; }
    bool m_isEnterEnabled = false;
    std::string m_error;
    int32_t m_end = 0;
};

int32_t scriptedPresenter(TLPasswordRequester* requester, void*) {
    RecordingView view;
    requester->setView(&view);
    int32_t end = TLPasswordRequester::kEndCancel;
    for (const std::string& text : s_script->typed) {
        requester->fieldTextChanged(S(text.c_str()).get());
        s_script->enterStates.push_back(view.m_isEnterEnabled);
        requester->enterKeyPressed();
        s_script->errors.push_back(view.m_error);
        if (view.m_end != 0) {
            end = view.m_end;
            break;
        }
    }
    requester->setView(nullptr);
    return end;
}

// The test program's application object, so that a request to terminate
// can be seen.
class TLASettingsTestApp : public ZApp {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create() { return ZRef<ZObject>(new TLASettingsTestApp); }
    ZResult appDidFinishLaunchWithOptions(ZDictionary*) override { return kZOK; }

protected:
    TLASettingsTestApp() = default;
    ~TLASettingsTestApp() override = default;
};
Z_DEFINE_CLASS_NAME(TLASettingsTestApp);
Z_REGISTER_IMPLEMENTATION(TLASettingsTestApp, ZApp, &TLASettingsTestApp::create, 1);

// Notes each change of the lock: "open " or "closed ".
class LockRecorder : public ZObject {
public:
    void changed() { m_changes += m_controller->isLocked() ? "closed " : "open "; }
    TLASettingsAuthController* m_controller = nullptr;
    std::string m_changes;
};

ZRef<ZDictionary> paramsWithParent() {
    int window = 0;
    return ZDictionary::dictionaryWithObjectForKey(ZValue::valueWithPointer(&window).get(),
                                                   S(TLASettingsAuthController::kParamParent).get());
}

ZRef<ZDictionary> paramsWithPane(int32_t pane) {
    return ZDictionary::dictionaryWithObjectForKey(ZNumber::numberWithInt(pane).get(),
                                                   S(TLASettingsAuthController::kParamPane).get());
}

class TLASettingsAuthControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZRef<ZObject> made = TLASettingsAuthControllerLinux::create();
        m_controller.reset(ZConformsTo<TLASettingsAuthControllerLinux>(made.get()));
        m_controller->setTimerFactory(m_clock.factory());
        m_controller->setAgent(m_agent.get());
        m_recorder->m_controller = m_controller.get();
        m_controller->lockObservers.add(ZSelector::createWithMethod(m_recorder.get(), &LockRecorder::changed));
        m_script.agent = m_agent.get();
        m_script.controller = m_controller.get();
        s_script = &m_script;
        m_installedPresenter = TLPasswordRequester::setPresenter(&scriptedPresenter);
    }
    void TearDown() override {
        // The program's own presenter (the window toolkit's, where it is
        // linked in) is back for the tests after this one.
        TLPasswordRequester::setPresenter(m_installedPresenter);
        s_script = nullptr;
        m_controller->setAgent(nullptr);
    }
    ManualClock m_clock;
    ZRef<FakeAgent> m_agent = FakeAgent::create();
    ZRef<TLASettingsAuthControllerLinux> m_controller;
    Script m_script;
    ZRef<LockRecorder> m_recorder{new LockRecorder};
    TLPasswordRequester::Presenter m_installedPresenter = nullptr;
};

TEST(TLASettingsAuthControllerHash, MatchesOpenSSLAndPython) {
    EXPECT_EQ(ZTestText(TLASettingsAuthController::passwordHash(S("secret").get())), kSecretHash);
    EXPECT_FALSE(TLASettingsAuthController::passwordHash(nullptr));
    // Hex of the UTF-8 bytes, so that no shell quoting stands between.
    for (const char* hexPassword : {"736563726574", "", "70c3a4737377c3b67264", "2720246028696429", "f09f9880"}) {
        SCOPED_TRACE(hexPassword);
        std::string bytes;
        for (size_t i = 0; hexPassword[i]; i += 2)
            bytes += static_cast<char>(std::stoi(std::string(hexPassword + i, 2), nullptr, 16));
        std::string ours = ZTestText(TLASettingsAuthController::passwordHash(S(bytes.c_str()).get()));
        ZPeerOutput python = ZRunPeerCommand(
            "/usr/bin/python3 -c \"import hashlib; print(hashlib.pbkdf2_hmac('sha256', bytes.fromhex('" +
            std::string(hexPassword) + "'), b'ambermoorlit', 5000).hex())\"");
        ASSERT_TRUE(python.ok);
        EXPECT_EQ(ours + "\n", python.text);
        if (*hexPassword) {
            ZPeerOutput openssl = ZRunPeerCommand(
                "openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt hexpass:" + std::string(hexPassword) +
                " -kdfopt salt:ambermoorlit -kdfopt iter:5000 PBKDF2 | tr -d ':\\n' | tr A-F a-f");
            ASSERT_TRUE(openssl.ok);
            EXPECT_EQ(ours, openssl.text);
        }
    }
}

TEST(TLASettingsAuthControllerRegistry, TheSharedControllerIsTheLinuxOne) {
    ZRef<TLASettingsAuthController> shared = TLASettingsAuthController::sharedController();
    ASSERT_TRUE(shared);
    EXPECT_TRUE(ZConformsTo<TLASettingsAuthControllerLinux>(shared.get()));
    EXPECT_EQ(TLASettingsAuthController::sharedController().get(), shared.get());
    EXPECT_TRUE(shared->isLocked());
}

TEST_F(TLASettingsAuthControllerTest, AuthTypeFollowsTheRecord) {
    const std::pair<const char*, int32_t> cases[] = {
        {"password", 2}, {"admin", 1}, {"none", 0}, {"Password", 0}, {nullptr, 0},
    };
    for (const auto& [type, expected] : cases) {
        m_agent->setPasswordType(type, nullptr);
        EXPECT_EQ(m_controller->authType(), expected) << (type ? type : "(none)");
    }
    m_controller->setAgent(nullptr);
    m_agent->setPasswordType("password", kSecretHash);
    EXPECT_EQ(m_controller->authType(), 0);
    EXPECT_FALSE(m_controller->verifyPassword(S("secret").get()));
    EXPECT_EQ(m_controller->applyAuthType(1, nullptr).code(), -1);
}

TEST_F(TLASettingsAuthControllerTest, VerifiesAgainstTheStoredHashExactly) {
    struct Case {
        const char* storedHash;
        const char* password;
        bool isValid;
    };
    std::string upper = kSecretHash;
    for (char& c : upper)
        c = static_cast<char>(toupper(c));
    const Case cases[] = {
        {kSecretHash, "secret", true}, {kSecretHash, "Secret", false}, {kSecretHash, "", false},
        {upper.c_str(), "secret", false}, {"", "", false},          {"", "secret", false},
        {nullptr, "secret", false},
    };
    for (const Case& c : cases) {
        m_agent->setPasswordType("password", c.storedHash);
        EXPECT_EQ(m_controller->verifyPassword(S(c.password).get()), c.isValid)
            << (c.storedHash ? c.storedHash : "(none)") << " " << c.password;
    }
}

TEST_F(TLASettingsAuthControllerTest, AppliesTypesWithoutLoggingSecrets) {
    struct Case {
        int32_t type;
        const char* password;
        int32_t result;
        const char* sentType;  // null: nothing sent
        const char* sentHash;
    };
    const Case cases[] = {
        {0, nullptr, 0, "none", "(null)"},       {1, "ignored", 0, "admin", "(null)"},
        {7, nullptr, 0, "none", "(null)"},       {2, "secret", 0, "password", kSecretHash},
        {2, "", -1, nullptr, nullptr},           {2, nullptr, -1, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        m_agent->setPasswordType("password", "00ff");
        m_agent->m_sent.clear();
        ZDebugCapture log;
        EXPECT_EQ(m_controller->applyAuthType(c.type, c.password ? S(c.password).get() : nullptr).code(), c.result);
        EXPECT_EQ(m_controller->canApplyAuthType(c.type, c.password ? S(c.password).get() : nullptr), c.result == 0);
        if (!c.sentType) {
            EXPECT_TRUE(m_agent->m_sent.empty());
            continue;
        }
        ASSERT_EQ(m_agent->m_sent.size(), 1u);
        ZMutableDictionary* sent = m_agent->m_sent[0]->settings();
        EXPECT_EQ(ZTestText(sent->stringForKey(S(kTLAgentSettingPasswordType).get())), c.sentType);
        EXPECT_EQ(ZTestText(sent->stringForKey(S(kTLAgentSettingPasswordHash).get())), c.sentHash);
        EXPECT_EQ(log.count(kSecretHash), 0u);
        EXPECT_EQ(log.count("secret"), 0u);
    }
}

TEST_F(TLASettingsAuthControllerTest, NoneAsksNothingAndKeepsTheLock) {
    m_agent->setPasswordType("none", nullptr);
    EXPECT_EQ(m_controller->requestUnlock(paramsWithParent().get()).code(), 0);
    EXPECT_TRUE(m_controller->isLocked());
    EXPECT_EQ(m_clock.started(), 0u);
    EXPECT_TRUE(m_script.enterStates.empty());
}

// The lock opens on a right password, stays open 60 seconds from the unlock
// that started the timer, and holds the password only while open.
TEST_F(TLASettingsAuthControllerTest, PasswordUnlockRelocksAfterSixtySeconds) {
    m_agent->setPasswordType("password", kSecretHash);
    m_script.typed = {"wrong", "secret"};
    ASSERT_EQ(m_controller->requestUnlock(paramsWithParent().get()).code(), 0);
    EXPECT_EQ(m_script.errors, (std::vector<std::string>{"Invalid password", ""}));
    EXPECT_FALSE(m_controller->isLocked());
    EXPECT_EQ(ZTestText(m_agent->m_password), "secret");
    EXPECT_EQ(m_clock.started(), 1u);

    // Open: a second unlock 30 seconds later asks nothing and starts no timer.
    m_clock.advance(30);
    m_script.typed = {"never typed"};
    m_script.enterStates.clear();
    ASSERT_EQ(m_controller->requestUnlock(paramsWithParent().get()).code(), 0);
    EXPECT_TRUE(m_script.enterStates.empty());
    EXPECT_EQ(m_clock.started(), 1u);

    // Settings sent while open carry the password.
    ASSERT_EQ(m_controller->applyAuthType(2, S("next").get()).code(), 0);
    ASSERT_EQ(m_agent->m_sentPasswords.size(), 1u);
    EXPECT_EQ(m_agent->m_sentPasswords[0], "secret");
    // The change closed the lock and dropped the password.
    EXPECT_TRUE(m_controller->isLocked());
    EXPECT_EQ(ZTestText(m_agent->m_password), "(null)");

    // The timer still runs: an unlock inside its span is open until it fires.
    m_agent->setPasswordType("password", kSecretHash);
    m_script.typed = {"secret"};
    ASSERT_EQ(m_controller->requestUnlock(paramsWithParent().get()).code(), 0);
    EXPECT_EQ(m_clock.started(), 1u);
    m_clock.advance(29.9);
    EXPECT_FALSE(m_controller->isLocked());
    m_clock.advance(0.1);
    EXPECT_TRUE(m_controller->isLocked());
    EXPECT_EQ(ZTestText(m_agent->m_password), "(null)");
    EXPECT_EQ(m_recorder->m_changes, "open closed open closed ");

    // A new unlock starts a new timer.
    ASSERT_EQ(m_controller->requestUnlock(paramsWithParent().get()).code(), 0);
    EXPECT_EQ(m_clock.started(), 2u);
}

TEST_F(TLASettingsAuthControllerTest, PasswordUnlockFailures) {
    struct Case {
        const char* name;
        const char* storedHash;
        std::vector<std::string> typed;
        bool hasParent;
        bool hasPresenter;
    };
    const Case cases[] = {
        {"wrong passwords, then Cancel", kSecretHash, {"a", "b"}, true, true},
        {"empty text never submits", kSecretHash, {""}, true, true},
        {"no stored hash", "", {"secret"}, true, true},
        {"no parent window", kSecretHash, {"secret"}, false, true},
        {"no dialog in this program", kSecretHash, {"secret"}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_agent->setPasswordType("password", c.storedHash);
        m_script.typed = c.typed;
        TLPasswordRequester::setPresenter(c.hasPresenter ? &scriptedPresenter : nullptr);
        ZRef<ZDictionary> params = c.hasParent ? paramsWithParent() : ZDictionary::dictionary();
        EXPECT_EQ(m_controller->requestUnlock(params.get()).code(), -1);
        EXPECT_TRUE(m_controller->isLocked());
        EXPECT_EQ(m_clock.started(), 0u);
        EXPECT_TRUE(m_agent->m_passwords.empty());
    }
    EXPECT_EQ(m_script.enterStates, (std::vector<bool>{true, true, false, true}));
}

TEST_F(TLASettingsAuthControllerTest, AdminUnlockAsRootOpensTheLock) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    ZPowerLogind::setDryRun(true);
    ZPowerLogind::clearRecordedRequests();
    m_agent->setPasswordType("admin", nullptr);
    EXPECT_EQ(m_controller->requestUnlock(paramsWithPane(2).get()).code(), 0);
    EXPECT_FALSE(m_controller->isLocked());
    EXPECT_EQ(ZPowerLogind::recordedRequests()->count(), 0u);
    EXPECT_EQ(m_controller->requestUnlock(ZDictionary::dictionary().get()).code(), -1);  // no pane
    m_clock.advance(60);
    EXPECT_TRUE(m_controller->isLocked());
}

// A standard user: the program starts again elevated with the pane's words
// and this one is asked to end, staying locked.
TEST_F(TLASettingsAuthControllerTest, AdminUnlockAsAUserRelaunchesElevated) {
    struct Case {
        int32_t pane;
        const char* arguments;
    };
    const Case cases[] = {
        {2, "--open:users --elevated --skipsas"}, {0, "--open:accesscode --elevated --skipsas"},
        {8, "--open:togglestate --elevated --skipsas"}, {9, "--elevated --skipsas"}, {-1, "--elevated --skipsas"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pane);
        int code = ZRunInChild([&] {
            if (geteuid() == 0 && !ZDropPrivileges())
                return 10;
            ZPowerLogind::setDryRun(true);
            ZPowerLogind::clearRecordedRequests();
            m_agent->setPasswordType("admin", nullptr);
            if (m_controller->requestUnlock(paramsWithPane(c.pane).get()).code() != -1 || !m_controller->isLocked())
                return 11;
            ZRef<ZArray> requests = ZPowerLogind::recordedRequests();
            if (requests->count() != 1)
                return 12;
            ZDictionary* launch = ZConformsTo<ZDictionary>(requests->objectAtIndexUnretained(0));
            ZRef<ZArray> argv = launch ? launch->arrayForKey(S("arguments").get()) : nullptr;
            if (!argv || argv->count() < 2)
                return 13;
            std::string words;
            for (uint64_t i = 2; i < argv->count(); ++i)
                words += (i > 2 ? " " : "") + ZTestText(ZConformsTo<ZString>(argv->objectAtIndexUnretained(i)));
            if (ZTestText(ZConformsTo<ZString>(argv->objectAtIndexUnretained(0))) != "pkexec")
                return 14;
            if (words != c.arguments)
                return 15;
            ZRef<ZApp> app = ZApp::sharedApp();
            return app && app->isTerminating() ? 0 : 16;
        });
        EXPECT_EQ(code, 0);
    }
}

TEST_F(TLASettingsAuthControllerTest, DialogInputFollowsTheServiceState) {
    m_agent->setPasswordType("password", kSecretHash);
    m_agent->m_state = MTLAgent::kStateWaitingForService;
    static std::vector<std::string> s_seen;
    s_seen.clear();
    TLPasswordRequester::setPresenter([](TLPasswordRequester* requester, void*) -> int32_t {
        auto show = [&] {
            s_seen.push_back(std::string(requester->isFieldEnabled() ? "field" : "-") + "/" +
                             (requester->isEnterEnabled() ? "enter" : "-"));
        };
        requester->fieldTextChanged(S("secret").get());
        show();  // disabled from the start: the service is away
        s_script->agent->m_state = MTLAgent::kStateConnected;
        s_script->agent->stateListeners.fire(s_script->agent);
        show();
        s_script->agent->m_state = MTLAgent::kStateWaitingForService;
        s_script->agent->stateListeners.fire(s_script->agent);
        show();
        requester->enterKeyPressed();  // refused while disabled
        return TLPasswordRequester::kEndCancel;
    });
    EXPECT_EQ(m_controller->requestUnlock(paramsWithParent().get()).code(), -1);
    EXPECT_EQ(s_seen, (std::vector<std::string>{"-/-", "field/enter", "-/-"}));
    EXPECT_FALSE(m_controller->shownRequester());
}

TEST(TLPasswordRequesterTest, EnterFollowsTheTextAndTheInputSwitch) {
    ZRef<TLPasswordRequester> requester = TLPasswordRequester::create(nullptr);
    RecordingView view;
    requester->setView(&view);
    struct Step {
        const char* action;  // "type:<text>", "enter", "disable", "enable"
        bool isEnterEnabled;
        const char* error;
        int32_t end;
    };
    const Step steps[] = {
        {"type:", false, "", 0},       {"enter", false, "", 0},         {"type:x", true, "", 0},
        {"enter", true, "Invalid password", 0}, {"type:xy", true, "", 0}, {"disable", false, "", 0},
        {"enter", false, "", 0},       {"enable", true, "", 0},         {"type:", false, "", 0},
    };
    for (const Step& step : steps) {
        std::string action = step.action;
        if (action.rfind("type:", 0) == 0)
            requester->fieldTextChanged(S(action.substr(5).c_str()).get());
        else if (action == "enter")
            requester->enterClicked();
        else
            requester->setInputEnabled(action == "enable");
        EXPECT_EQ(view.m_isEnterEnabled, step.isEnterEnabled) << action;
        EXPECT_EQ(requester->isEnterEnabled(), step.isEnterEnabled) << action;
        EXPECT_EQ(view.m_error, step.error) << action;
        EXPECT_EQ(view.m_end, step.end) << action;
    }
    requester->setView(nullptr);
}

}  // namespace
