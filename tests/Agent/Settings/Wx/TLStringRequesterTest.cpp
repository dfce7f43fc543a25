// The string requester: "Add" follows the field, Enter and "Add" run the
// validator (Enter even while "Add" is off) which may keep the dialog open,
// and the ends with 5118 or Cancel.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include <string>
#include <vector>

#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "Agent/Settings/Wx/TLPane.h"
#include "Agent/Settings/Wx/TLStringRequester.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "Support/ZGUISession.h"
#include "Support/ZTestStrings.h"

namespace {

// What the validator saw, in order.
std::vector<std::string> s_seen;

bool acceptsAddresses(ZObject*, ZString* text) {
    s_seen.push_back(ZTestText(text));
    return ZTestText(text).find('@') != std::string::npos;
}

void enter(wxTextCtrl* field) {
    wxCommandEvent event(wxEVT_TEXT_ENTER, field->GetId());
    event.SetEventObject(field);
    field->ProcessWindowEvent(event);
}

class TLStringRequesterTest : public ::testing::Test {
protected:
    ZGUISession m_session;
};

TEST_F(TLStringRequesterTest, ValidatorDecidesOnEnterAndAdd) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        auto* requester = new TLStringRequester(nullptr, wxID_ANY, "Add User");
        requester->setPrompt("Account e-mail:", "name@example.com");
        requester->setValidator(ZSelector::create(static_cast<ZObject*>(nullptr), &acceptsAddresses));
        wxWeakRef<TLStringRequester> alive(requester);
        wxTheApp->CallAfter([&, requester] {
            wxTextCtrl* field = ZWxChildren<wxTextCtrl>(requester).at(0);
            wxButton* add = ZWxButton(requester, TLStringRequester::kAddId);
            c.check(!add->IsEnabled(), "Add off while empty");
            enter(field);
            c.check(s_seen == std::vector<std::string>{""}, "Enter runs the validator with Add off");
            field->SetValue("no address");
            c.check(add->IsEnabled(), "Add on with text");
            ZWxClick(add);
            ZWxPump();
            c.check(alive && requester->IsModal() && field->GetValue() == "no address",
                    "a refused text keeps the dialog as typed");
            field->SetValue("  a@b.example");
            enter(field);
        });
        c.equal(requester->ShowModal(), TLStringRequester::kAddId, "ends with Add");
        c.check(alive && ZTestText(requester->value()) == "  a@b.example", "the value after the run");
        c.equal(s_seen.size(), size_t(3), "the validator ran three times");
        ZWxPump();

        // Without a validator a text is enough; Esc cancels.
        for (bool isEscape : {false, true}) {
            auto* plain = new TLStringRequester(nullptr, wxID_ANY, "Address");
            wxTheApp->CallAfter([plain, isEscape] {
                if (isEscape) {
                    ZWxPressKey(plain, WXK_ESCAPE);
                } else {
                    ZWxChildren<wxTextCtrl>(plain).at(0)->SetValue("10.0.0.1");
                    ZWxClick(ZWxButton(plain, TLStringRequester::kAddId));
                }
            });
            c.equal(plain->ShowModal(), isEscape ? TLPane::kResultCancel : TLStringRequester::kAddId,
                    isEscape ? "Esc" : "Add");
            ZWxPump();
        }
    }), "");
}

}  // namespace
