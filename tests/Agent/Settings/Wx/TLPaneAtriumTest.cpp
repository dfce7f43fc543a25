// The Atrium permissions pane on a private desktop: defaults for missing
// entries (also when "permissions" is not a dictionary), an explicit entry
// winning over its default, controls only while connected, and OK sending
// the four values with every other permission entry kept.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>

#include <string>
#include <vector>

#include "Agent/App/TLAgentDefaultsAgent.h"
#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "Agent/Settings/TLAgentSettingsKeys.h"
#include "Agent/Settings/Wx/TLPaneAtrium.h"
#include "Agent/Settings/Wx/TLRecordingAgent.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZGUISession.h"
#include "Support/ZTestStrings.h"

namespace {

enum class Permissions { kMissing, kNotADictionary, kReportingOffWithUpdates };

struct Case {
    const char* what;
    Permissions permissions;
    int32_t state;
    bool shown[4];
    bool enabled[4];
    bool isOKEnabled;
};

const Case kCases[] = {
    {"defaults without permissions", Permissions::kMissing, 2, {true, true, false, false},
     {true, true, true, false}, true},
    {"a permissions value that is no dictionary", Permissions::kNotADictionary, 2, {true, true, false, false},
     {true, true, true, false}, true},
    {"an explicit false wins", Permissions::kReportingOffWithUpdates, 2, {false, true, false, false},
     {true, true, true, false}, true},
    {"not connected: all off", Permissions::kMissing, 0, {true, true, false, false},
     {false, false, false, false}, false},
};

const char* const kKeys[] = {"system_reporting", "system_actions", "screenshot", "location_reporting"};

void preparePermissions(TLRecordingAgent* agent, Permissions permissions) {
    ZMutableDictionary* settings = agent->m_settings->settings();
    const ZRef<ZString> key = ZTestString(kTLAgentSettingPermissions);
    if (permissions == Permissions::kMissing) {
        (void)settings->setOrRemoveObjectForKey(nullptr, key.get());  // removing cannot fail
    } else if (permissions == Permissions::kNotADictionary) {
        (void)settings->setObjectForKey(ZTestString("all").get(), key.get());  // a constant text key
    } else {
        ZRef<ZMutableDictionary> entries = ZMutableDictionary::dictionary();
        (void)entries->setBoolForKey(false, ZTestString("system_reporting").get());  // fresh dictionary
        (void)entries->setBoolForKey(true, ZTestString("auto_update").get());
        agent->m_settings->setPermissions(entries.get());
    }
}

class TLPaneAtriumTest : public ::testing::Test {
protected:
    ZGUISession m_session;
};

TEST_F(TLPaneAtriumTest, LoadsEnablesAndSendsThePermissions) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
        for (const Case& testCase : kCases) {
            const std::string what = testCase.what;
            ZRef<TLRecordingAgent> agent(new TLRecordingAgent);
            agent->m_state = testCase.state;
            preparePermissions(agent.get(), testCase.permissions);
            auto* pane = new TLPaneAtrium(agent.get(), defaults.get(), nullptr);
            c.equal(pane->GetTitle().ToStdString(), std::string("Telvane Atrium"), what + ": title");
            std::vector<wxCheckBox*> boxes = ZWxChildren<wxCheckBox>(pane);
            if (!c.equal(boxes.size(), size_t(4), what + ": four boxes")) {
                (void)pane->Destroy();
                continue;
            }
            c.equal(boxes[0]->GetLabelText().ToStdString(), std::string("Enable system reports & monitoring"),
                    what + ": a plain ampersand");
            for (int i = 0; i < 4; ++i) {
                c.equal(boxes[i]->GetValue(), testCase.shown[i], what + ": value " + kKeys[i]);
                c.equal(boxes[i]->IsEnabled(), testCase.enabled[i], what + ": enabled " + kKeys[i]);
            }
            wxButton* ok = ZWxButton(pane, TLPane::kResultOK);
            c.equal(ok->IsEnabled(), testCase.isOKEnabled, what + ": OK");
            if (!testCase.isOKEnabled) {
                // A report of the connection turns the controls on.
                agent->report(MTLAgent::kStateConnected);
                c.check(ZWxPumpUntil([ok] { return ok->IsEnabled(); }), what + ": on once connected");
            }
            boxes[2]->SetValue(true);
            wxTheApp->CallAfter([ok] { ZWxClick(ok); });
            c.equal(pane->ShowModal(), TLPane::kResultOK, what + ": OK ends");
            std::vector<ZRef<ZMutableDictionary>> sent = agent->sentSettings();
            if (c.equal(sent.size(), size_t(1), what + ": one settings sent")) {
                ZRef<ZDictionary> permissions = sent[0]->objectForKeyOfClass<ZDictionary>(
                    ZTestString(kTLAgentSettingPermissions).get());
                if (c.check(permissions.get() != nullptr, what + ": permissions sent")) {
                    for (int i = 0; i < 4; ++i) {
                        ZRef<ZNumber> value = permissions->numberForKey(ZTestString(kKeys[i]).get());
                        c.check(value && value->boolValue() == (i == 2 ? true : testCase.shown[i]),
                                what + ": sent " + kKeys[i]);
                    }
                    ZRef<ZNumber> kept = permissions->numberForKey(ZTestString("auto_update").get());
                    if (testCase.permissions == Permissions::kReportingOffWithUpdates)
                        c.check(kept && kept->boolValue(), what + ": other entries kept");
                }
            }
            ZWxPump();
        }
    }), "");
}

}  // namespace
