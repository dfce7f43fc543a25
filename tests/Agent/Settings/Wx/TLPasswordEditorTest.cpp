// The password editor: when its confirm button works, the strength line and
// its colour for each input, Enter only with a confirmable input, and
// setEnabled overriding the rule until enabled again.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <string>

#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "Agent/Settings/Wx/TLPane.h"
#include "Agent/Settings/Wx/TLPasswordEditor.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "Support/ZGUISession.h"
#include "Support/ZTestStrings.h"

namespace {

constexpr const char* kStrong = "Xk9#pLq2!vR7@mZ4wT";

bool isOldRight(ZObject*, ZString* old) { return ZTestText(old) == "old-secret"; }

ZRef<ZSelector> oldCheck() { return ZSelector::create(static_cast<ZObject*>(nullptr), &isOldRight); }

// The fields in order (old only in change mode).
std::vector<wxTextCtrl*> fields(TLPasswordEditor* editor) { return ZWxChildren<wxTextCtrl>(editor); }

struct Case {
    const char* what;
    bool isChangeMode;
    bool hasCheck;
    const char* old;
    const char* typed;
    const char* confirm;
    bool canConfirm;
    const char* text;  // the start of the strength line
    int colour;        // 0 none, 1 red, 2 green
};

const Case kCases[] = {
    {"all empty: no message", false, false, "", "", "", false, "", 0},
    {"only the confirmation: no message", false, false, "", "", "abc", false, "", 0},
    {"mismatch", false, false, "", "abc", "abd", false, "New password does not match its confirmation", 1},
    {"a weak match is red", false, false, "", "abc", "abc", true, "Password strength: ", 1},
    {"a strong match is green", false, false, "", kStrong, kStrong, true, "Password strength: ", 2},
    {"no check never confirms", true, false, "old-secret", kStrong, kStrong, false, "Old password is incorrect", 1},
    {"a wrong old password", true, true, "guess", kStrong, kStrong, false, "Old password is incorrect", 1},
    {"change mode, all empty", true, true, "", "", "", false, "", 0},
    {"the right old password", true, true, "old-secret", kStrong, kStrong, true, "Password strength: ", 2},
};

class TLPasswordEditorTest : public ::testing::Test {
protected:
    ZGUISession m_session;
};

TEST_F(TLPasswordEditorTest, ConfirmRuleAndStrengthLine) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        for (const Case& testCase : kCases) {
            const std::string what = testCase.what;
            auto* editor = new TLPasswordEditor(testCase.isChangeMode, testCase.hasCheck ? oldCheck() : nullptr,
                                                nullptr);
            c.equal(editor->GetTitle().ToStdString(),
                    std::string(testCase.isChangeMode ? "Change Password" : "Set Password"), what + ": title");
            std::vector<wxTextCtrl*> all = fields(editor);
            if (!c.equal(all.size(), size_t(testCase.isChangeMode ? 3 : 2), what + ": fields")) {
                (void)editor->Destroy();
                continue;
            }
            size_t next = 0;
            if (testCase.isChangeMode)
                all[next++]->SetValue(testCase.old);
            all[next++]->SetValue(testCase.typed);
            all[next]->SetValue(testCase.confirm);
            for (wxTextCtrl* field : all)
                c.check(field->HasFlag(wxTE_PASSWORD), what + ": masked");
            wxButton* confirm = ZWxButton(editor, TLPane::kResultOK);
            c.equal(confirm->IsEnabled(), testCase.canConfirm, what + ": confirm");
            const std::string line = editor->strengthText().ToStdString();
            c.check(line.rfind(testCase.text, 0) == 0 && (*testCase.text != '\0' || line.empty()),
                    what + ": line \"" + line + "\"");
            if (testCase.colour != 0)
                c.equal(editor->isStrengthRed(), testCase.colour == 1, what + ": red");
            if (testCase.canConfirm) {
                editor->setEnabled(false);
                c.check(!confirm->IsEnabled(), what + ": disabled editor cannot confirm");
                editor->setEnabled(true);
                c.check(confirm->IsEnabled(), what + ": enabling restores the rule");
                c.equal(ZTestText(editor->password()), std::string(testCase.typed), what + ": password");
            }
            (void)editor->Destroy();  // never shown: destroyed at once
            ZWxPump();
        }
    }), "");
}

TEST_F(TLPasswordEditorTest, EnterConfirmsOnlyAConfirmableInput) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        auto* editor = new TLPasswordEditor(/*isChangeMode=*/false, nullptr, nullptr);
        wxWeakRef<TLPasswordEditor> alive(editor);
        wxTheApp->CallAfter([&, editor] {
            std::vector<wxTextCtrl*> all = fields(editor);
            auto enter = [](wxTextCtrl* field) {
                wxCommandEvent event(wxEVT_TEXT_ENTER, field->GetId());
                event.SetEventObject(field);
                field->ProcessWindowEvent(event);
            };
            all[0]->SetValue("abcd");
            all[1]->SetValue("abce");
            enter(all[1]);
            ZWxPump();
            c.check(alive && editor->IsModal(), "Enter with a mismatch does nothing");
            all[1]->SetValue("abcd");
            enter(all[1]);
        });
        c.equal(editor->ShowModal(), TLPane::kResultOK, "Enter confirms");
        c.check(alive && ZTestText(editor->password()) == "abcd", "the password is read after the run");
        ZWxPump();
        c.check(!alive, "the editor goes after its run");
    }), "");
}

}  // namespace
