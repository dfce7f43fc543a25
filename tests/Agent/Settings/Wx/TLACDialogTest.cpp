// The access code dialog on a private desktop, typed into with xdotool: the
// rows each mode shows, the choices a record opens with, the 4-character
// rule for OK and Enter, and what the record sends once the dialog ends
// (nothing stored on Cancel, Esc or the close box).
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <optional>
#include <string>

#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Agent/Settings/Wx/TLACDialog.h"
#include "Agent/Settings/Wx/TLACPane.h"
#include "Agent/Settings/Wx/ZPaneTestInput.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZGUISession.h"
#include "Support/ZTestStrings.h"

namespace {

enum class End { kOK, kEnter, kCancel, kEscape, kClose };

struct Case {
    const char* what;
    TLAgentAccessCodeSettings record;
    // What opens.
    int modeIndex;
    int expirationIndex;
    bool isCodeShown;
    bool isExpirationShown;
    // Then: a mode picked (-1 none), characters erased at the end, text
    // added there.
    int pickedMode;
    int erased;
    const char* typed;
    bool isOKEnabled;
    End end;
    // What the dialog answers and the record then sends.
    int result;
    int32_t sentMode;
    std::optional<int32_t> sentTimeout;  // with "accessCodeLastUpdateTS" 0
    std::optional<std::string> sentCode;
};

TLAgentAccessCodeSettings record(int32_t mode, int32_t timeout, const char* code) {
    TLAgentAccessCodeSettings settings;
    settings.mode = mode;
    settings.expirationTimeout = timeout;
    settings.code = ZTestString(code);
    settings.lastUpdate = 12345;
    return settings;
}

const Case kCases[] = {
    {"1800 opens six hours and sends 21600", record(0, 1800, nullptr), 0, 1, false, true, -1, 0, nullptr,
     true, End::kOK, 5100, 0, 21600, std::nullopt},
    {"-1 opens never and sends it", record(0, -1, nullptr), 0, 4, false, true, -1, 0, nullptr, true,
     End::kOK, 5100, 0, -1, std::nullopt},
    {"mode 0 drops a held code", record(1, 3600, "abcd"), 1, 0, true, false, 0, 0, nullptr, true, End::kOK,
     5100, 0, 3600, std::nullopt},
    {"a typed code keeps its spaces, Enter accepts", record(0, 21600, nullptr), 0, 1, false, true, 1, 0,
     " a b ", true, End::kEnter, 5100, 1, std::nullopt, " a b "},
    {"three characters keep OK off and Enter does nothing", record(0, 21600, nullptr), 0, 1, false, true, 1,
     0, "abc", false, End::kEnter, 5101, 0, 21600, std::nullopt},
    {"deleting a character of four turns OK off", record(1, -1, "wxyz"), 1, 4, true, false, -1, 1,
     nullptr, false, End::kEnter, 5101, 1, std::nullopt, "wxyz"},
    {"typing it back turns OK on", record(1, -1, "wxyz"), 1, 4, true, false, -1, 1, "q", true,
     End::kEnter, 5100, 1, std::nullopt, "wxyq"},
    {"mode 2 keeps the timeout and code", record(1, 3600, "wxyz"), 1, 0, true, false, 2, 0, nullptr, true,
     End::kOK, 5100, 2, std::nullopt, "wxyz"},
    {"Cancel stores nothing", record(0, 3600, nullptr), 0, 0, false, true, 1, 0, "abcdef", true, End::kCancel,
     5101, 0, 3600, std::nullopt},
    {"Esc stores nothing", record(0, 3600, nullptr), 0, 0, false, true, 2, 0, nullptr, true, End::kEscape,
     5101, 0, 3600, std::nullopt},
    {"the close box stores nothing", record(0, 3600, nullptr), 0, 0, false, true, 2, 0, nullptr, true,
     End::kClose, 5101, 0, 3600, std::nullopt},
};

// The sent dictionary against the case; failures noted in c.
void checkSent(ZWxChecks& c, const Case& expected, const TLAgentAccessCodeSettings& result) {
    ZRef<TLAgentSettings> settings = TLAgentSettings::create();
    settings->accessCode() = result;
    ZRef<ZMutableDictionary> sent = settings->dictionaryRepresentation();
    const std::string what = expected.what;
    ZRef<ZNumber> mode = sent->numberForKey(ZTestString(kTLAgentAccessCodeMode).get());
    c.equal(mode ? mode->intValue() : -99, expected.sentMode, what + ": mode");
    ZRef<ZNumber> timeout = sent->numberForKey(ZTestString(kTLAgentAccessCodeExpirationTimeout).get());
    ZRef<ZNumber> lastUpdate = sent->numberForKey(ZTestString(kTLAgentAccessCodeLastUpdateTS).get());
    if (expected.sentTimeout) {
        c.equal(timeout ? timeout->intValue() : -99, *expected.sentTimeout, what + ": timeout");
        // Only an accepted record starts its code's time again.
        if (expected.result == 5100)
            c.check(lastUpdate && lastUpdate->doubleValue() == 0, what + ": last update 0");
    } else {
        c.check(!timeout && !lastUpdate, what + ": no timeout or last update");
    }
    ZRef<ZString> code = sent->stringForKey(ZTestString(kTLAgentAccessCode).get());
    if (expected.sentCode)
        c.equal(code ? ZTestText(code) : std::string("(none)"), *expected.sentCode, what + ": code");
    else
        c.check(!code, what + ": no code");
}

void runCase(ZWxChecks& c, const Case& testCase) {
    const std::string what = testCase.what;
    auto* dialog = new TLACDialog(nullptr);
    dialog->setAccessCodeSettings(testCase.record);
    TLACPane* pane = dialog->pane();
    std::vector<wxChoice*> choices = ZWxChildren<wxChoice>(pane);
    std::vector<wxTextCtrl*> fields = ZWxChildren<wxTextCtrl>(pane);
    if (!c.check(choices.size() == 2 && fields.size() == 1, what + ": two choices and a field")) {
        dialog->Destroy();
        return;
    }
    wxChoice* mode = choices[0];
    wxChoice* expiration = choices[1];
    wxTextCtrl* code = fields[0];
    wxWeakRef<TLACDialog> alive(dialog);
    // Return as it reaches the field from the X server.
    bool hasReturnArrived = false;
    code->Bind(wxEVT_KEY_DOWN, [&hasReturnArrived](wxKeyEvent& event) {
        hasReturnArrived = hasReturnArrived || event.GetKeyCode() == WXK_RETURN;
        event.Skip();
    });
    wxTheApp->CallAfter([&, dialog, mode, expiration, code] {
        c.equal(mode->GetSelection(), testCase.modeIndex, what + ": mode opened");
        c.equal(expiration->GetSelection(), testCase.expirationIndex, what + ": expiration opened");
        c.equal(code->IsShown(), testCase.isCodeShown, what + ": code row");
        c.equal(expiration->IsShown(), testCase.isExpirationShown, what + ": expiration row");
        if (testCase.isCodeShown)
            c.equal(code->GetValue().ToStdString(), ZTestText(testCase.record.code), what + ": code opened");
        if (testCase.pickedMode >= 0)
            ZPickChoice(mode, testCase.pickedMode);
        if (testCase.erased > 0)
            code->Remove(code->GetLastPosition() - testCase.erased, code->GetLastPosition());
        if (testCase.typed)
            code->AppendText(testCase.typed);
        ZWxPump();
        wxButton* ok = ZWxButton(dialog, TLACPane::kOKId);
        c.equal(ok->IsEnabled(), testCase.isOKEnabled, what + ": OK enabled");
        switch (testCase.end) {
        case End::kOK:
            ZWxClick(ok);
            break;
        case End::kEnter:
            // Return through the X server, into the field with the focus.
            c.check(ZWxPumpUntil([dialog, code] { return dialog->IsActive() && wxWindow::FindFocus() == code; }),
                    what + ": the code has the focus");
            c.check(ZPressKeys("Return"), what + ": Return pressed");
            break;
        case End::kCancel:
            ZWxClick(ZWxButton(dialog, TLACPane::kCancelId));
            break;
        case End::kEscape:
            ZWxPressKey(dialog, WXK_ESCAPE);
            break;
        case End::kClose:
            dialog->Close();
            break;
        }
        if (testCase.result == 5101 && testCase.end == End::kEnter) {
            // Enter did nothing: the dialog stays until cancelled.
            c.check(ZWxPumpUntil([&hasReturnArrived] { return hasReturnArrived; }), what + ": Return arrived");
            ZWxPump();
            if (c.check(alive && dialog->IsModal(), what + ": Enter left the dialog open"))
                ZWxClick(ZWxButton(dialog, TLACPane::kCancelId));
        }
        if (!c.check(ZWxPumpUntil([&alive] { return !alive || !alive->IsModal(); }, 10.0), what + ": it ended"))
            dialog->EndModal(-1);
    });
    c.equal(dialog->ShowModal(), testCase.result, what + ": result");
    // Read right after the modal run, as the main window does.
    c.check(alive, what + ": the dialog outlives its modal run");
    if (alive)
        checkSent(c, testCase, dialog->accessCodeSettings());
    // Hidden, the dialog goes by itself.
    c.check(ZWxPumpUntil([] { return wxTopLevelWindows.IsEmpty(); }, 10.0), what + ": the dialog went");
}

class TLACDialogTest : public ::testing::Test {
protected:
    ZGUISession m_session;
};

TEST_F(TLACDialogTest, ModesRowsRulesAndWhatIsSent) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    for (const Case& testCase : kCases)
        EXPECT_EQ(ZRunWxChild(m_session.display(), [&testCase](ZWxChecks& c) { runCase(c, testCase); }, 60.0), "")
            << testCase.what;
}

}  // namespace
