// The computer name pane on a private desktop: what it sends for a typed
// name (trailing spaces trimmed, leading kept), the reset without a name,
// refilling on a state report, the field and OK only while connected, and
// its size at the screen's DPI.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <optional>
#include <string>

#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "Agent/Settings/Wx/TLPaneComputerName.h"
#include "Agent/Settings/Wx/TLRecordingAgent.h"
#include "Support/ZGUISession.h"

namespace {

enum class Act { kOK, kEnter, kReset, kCancel };

struct Case {
    const char* what;
    int32_t state;
    const char* reported;  // the name of the last state report
    bool isFieldEnabled;
    const char* typed;  // replaces the field's text; null leaves it
    bool isOKEnabled;
    Act act;
    int result;
    std::vector<std::optional<std::string>> renames;
};

const Case kCases[] = {
    {"OK sends the reported name", 2, "desk", true, nullptr, true, Act::kOK, 5100, {"desk"}},
    {"trailing spaces go, leading stay", 2, "desk", true, "  new name \t ", true, Act::kEnter, 5100,
     {"  new name"}},
    {"an empty name cannot be sent", 2, "desk", true, "", false, Act::kEnter, 5101, {}},
    {"no reported name leaves the field empty", 2, nullptr, true, nullptr, false, Act::kOK, 5101, {}},
    {"reset sends no name", 2, "desk", true, nullptr, true, Act::kReset, 5100, {std::nullopt}},
    {"reset works while not connected", 0, "desk", false, nullptr, false, Act::kReset, 5100, {std::nullopt}},
    {"not connected: field and OK off", 1, "desk", false, nullptr, false, Act::kOK, 5101, {}},
    {"Cancel sends nothing", 2, "desk", true, "other", true, Act::kCancel, 5101, {}},
};

class TLPaneComputerNameTest : public ::testing::Test {
protected:
    ZGUISession m_session;
};

TEST_F(TLPaneComputerNameTest, SendsTheTrimmedNameOrTheReset) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        for (const Case& testCase : kCases) {
            const std::string what = testCase.what;
            ZRef<TLRecordingAgent> agent(new TLRecordingAgent);
            agent->m_state = testCase.state;
            agent->setMachineName(testCase.reported);
            auto* pane = new TLPaneComputerName(agent.get(), nullptr);
            wxWeakRef<TLPaneComputerName> alive(pane);
            wxTheApp->CallAfter([&, pane] {
                std::vector<wxTextCtrl*> fields = ZWxChildren<wxTextCtrl>(pane);
                wxButton* ok = ZWxButton(pane, TLPane::kResultOK);
                if (!c.check(fields.size() == 1 && ok, what + ": field and OK")) {
                    pane->EndModal(-1);
                    return;
                }
                wxTextCtrl* field = fields[0];
                c.equal(field->GetValue().ToStdString(), std::string(testCase.reported ? testCase.reported : ""),
                        what + ": field filled");
                c.equal(field->IsEnabled(), testCase.isFieldEnabled, what + ": field enabled");
                if (testCase.typed)
                    field->SetValue(wxString::FromUTF8(testCase.typed));
                c.equal(ok->IsEnabled(), testCase.isOKEnabled, what + ": OK enabled");
                switch (testCase.act) {
                case Act::kOK:
                    ZWxClick(ok);
                    break;
                case Act::kEnter: {
                    wxCommandEvent enter(wxEVT_TEXT_ENTER, field->GetId());
                    enter.SetEventObject(field);
                    field->ProcessWindowEvent(enter);
                    break;
                }
                case Act::kReset:
                    ZWxClick(ZWxButton(pane, TLPaneComputerName::kResetId));
                    break;
                case Act::kCancel:
                    ZWxClick(ZWxButton(pane, TLPane::kResultCancel));
                    break;
                }
                if (alive && alive->IsModal())
                    ZWxClick(ZWxButton(pane, TLPane::kResultCancel));
            });
            c.equal(pane->ShowModal(), testCase.result, what + ": result");
            c.check(agent->renames() == testCase.renames, what + ": renames sent");
            ZWxPump();
        }
    }), "");
}

TEST_F(TLPaneComputerNameTest, AStateReportRefillsTheField) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        ZRef<TLRecordingAgent> agent(new TLRecordingAgent);
        agent->setMachineName("first");
        auto* pane = new TLPaneComputerName(agent.get(), nullptr);
        wxTheApp->CallAfter([&, pane] {
            wxTextCtrl* field = ZWxChildren<wxTextCtrl>(pane).at(0);
            field->SetValue("typing");
            agent->setMachineName("second");
            agent->report(MTLAgent::kStateConnected);
            c.check(ZWxPumpUntil([field] { return field->GetValue() == "second"; }), "the report refills");
            // A megabyte name shows as text (as much as the field holds); a
            // name that goes away empties the field.
            agent->setMachineName(std::string(1 << 20, 'n').c_str());
            agent->report(MTLAgent::kStateConnected);
            c.check(ZWxPumpUntil([field] {
                const wxString value = field->GetValue();
                return value.length() > 1000 && value.find_first_not_of('n') == wxString::npos;
            }), "a long name");
            agent->setMachineName(nullptr);
            agent->report(1);  // connecting
            c.check(ZWxPumpUntil([field] { return field->GetValue().empty() && !field->IsEnabled(); }),
                    "no name, not connected");
            c.check(!ZWxButton(pane, TLPane::kResultOK)->IsEnabled(), "OK off");
            pane->EndModal(TLPane::kResultCancel);
        });
        c.equal(pane->ShowModal(), TLPane::kResultCancel, "ended");
        c.check(agent->renames().empty(), "nothing sent");
        ZWxPump();
    }), "");
}

// 400 x 130 at 96 dpi, scaled with halves rounded up.
TEST(TLPaneComputerNameDPITest, SizeFollowsTheScreen) {
    const struct {
        int dpi;
        int width;
        int height;
    } cases[] = {{144, 600, 195}, {110, 458, 149}};
    for (const auto& testCase : cases) {
        ZGUISession session;
        Z_START_GUI_OR_SKIP(session, ZGUISession::Options{.dpi = testCase.dpi, .hasAccessibility = false});
        EXPECT_EQ(ZRunWxChild(session.display(), [&testCase](ZWxChecks& c) {
            ZRef<TLRecordingAgent> agent(new TLRecordingAgent);
            auto* pane = new TLPaneComputerName(agent.get(), nullptr);
            c.equal(pane->GetSize().GetWidth(), testCase.width, "width");
            c.equal(pane->GetSize().GetHeight(), testCase.height, "height");
            c.equal(pane->scaledX(10), testCase.dpi == 144 ? 15 : 11, "a 10-pixel gap");
            (void)pane->Destroy();  // never shown: destroyed at once
            ZWxPump();
        }), "") << testCase.dpi;
    }
}

}  // namespace
