// The trusted users pane on a private desktop, over the real agent link and
// the Python stand-in of the service: an address added as typed, the one
// "Failed to add" box when the service's answer lacks it, removal after Yes
// (an empty list still sent) and nothing after No, reports during the
// requester or the confirmation leaving the list alone, entries that are
// not text, and the controls only while connected.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <string>
#include <vector>

#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Agent/Settings/Wx/TLPaneLink.h"
#include "Agent/Settings/Wx/TLPaneUsers.h"
#include "Agent/Settings/Wx/TLStringRequester.h"
#include "Agent/Settings/Wx/ZFakeServiceLink.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "Platform/Registry/ZRegistryTestRoots.h"
#include "Support/ZGUISession.h"
#include "Support/ZTestStrings.h"

namespace {

std::string state(int connectionState, const std::string& acl, const char* name = "desk") {
    const std::string settings = acl.empty() ? "{}" : R"({"kTLAgentACL": )" + acl + "}";
    return R"({"msg": "updateState", "connectionState": )" + std::to_string(connectionState) +
           R"(, "machineName": ")" + name + R"(", "agentSettings": )" + settings + R"(, "services": []})";
}

std::string rowsOf(wxListBox* list) {
    std::string rows;
    for (unsigned int i = 0; i < list->GetCount(); ++i)
        rows += (rows.empty() ? "" : ",") + list->GetString(i).ToStdString();
    return rows;
}

void select(wxListBox* list, int row) {
    list->SetSelection(row);
    wxCommandEvent event(wxEVT_LISTBOX, list->GetId());
    event.SetInt(row);
    event.SetEventObject(list);
    list->ProcessWindowEvent(event);
}

bool isNamed(TLAgentRPCClient* link, const char* name) {
    ZRef<ZString> machine = link->machineName();
    return machine && ZTestText(machine) == name;
}

class TLPaneUsersTest : public ::testing::Test {
protected:
    ZGUISession m_session;
    ZRegistryTestRoots m_roots;
    ZFakeServiceLink m_service;
};

TEST_F(TLPaneUsersTest, AddsChecksAndRemovesTrustedAccounts) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    std::string why;
    ASSERT_TRUE(m_service.start(why)) << why;
    EXPECT_EQ(ZRunWxChild(m_session.display(), [this](ZWxChecks& c) {
        ZRef<TLAgentRPCClient> link = m_service.connect();
        if (!c.check(link.get() != nullptr, "the link checks in"))
            return;
        // Not connected yet: list and buttons off.
        c.check(m_service.send(state(1, "", "first")), "state 1 sent");
        c.check(ZWxPumpUntil([&] { return isNamed(link.get(), "first"); }), "the link has it");
        auto* pane = new TLPaneUsers(link.get(), nullptr);
        wxListBox* list = ZWxChildren<wxListBox>(pane).at(0);
        wxButton* add = ZWxButton(pane, TLPaneUsers::kAddId);
        wxButton* remove = ZWxButton(pane, TLPaneUsers::kRemoveId);
        c.check(!list->IsEnabled() && !add->IsEnabled() && !remove->IsEnabled(), "off while not connected");
        c.equal(list->GetCount(), 0u, "no list without the key");
        c.check(m_service.send(state(2, "", "second")), "state 2 sent");
        c.check(ZWxPumpUntil([&] { return add->IsEnabled(); }), "on once connected");
        auto isBox = [pane](wxDialog* dialog) { return dialog != pane && dialog != pane->requester(); };

        // Added as typed; a report during the requester leaves the list and
        // a pending check alone.
        m_service.mark();
        ZWxWhenModal([pane](wxDialog* dialog) { return dialog == pane->requester(); },
                     [&](wxDialog* requester) {
                         c.check(m_service.send(state(2, R"(["meanwhile@example.com"])", "third")), "report sent");
                         c.check(ZWxPumpUntil([&] { return isNamed(link.get(), "third"); }), "the link has it");
                         ZWxPump();
                         c.equal(rowsOf(list), std::string(), "the list left alone");
                         ZWxChildren<wxTextCtrl>(requester).at(0)->SetValue("Ann@Example.COM");
                         ZWxClick(ZWxButton(requester, TLStringRequester::kAddId));
                     },
                     nullptr);
        ZWxClick(add);
        c.check(m_service.said("\"kTLAgentRPCMessageSetSettings\""), "the settings sent");
        std::vector<std::string> sent = m_service.messages("kTLAgentRPCMessageSetSettings");
        c.check(sent.size() == 1 &&
                    sent[0].find(R"("kTLAgentACL": ["meanwhile@example.com", "Ann@Example.COM"])") != std::string::npos,
                "the address appended as typed: " + (sent.empty() ? "" : sent[0]));
        c.equal(rowsOf(list), std::string("meanwhile@example.com,Ann@Example.COM"), "shown at once");

        // The service's answer lacks it: one box at the first connected
        // report, none at the next. The box opens inside the report's
        // delivery; a report sent while it is open is still delivered by
        // the box's own event loop (the step returns at once and nothing
        // pumps meanwhile): a watch on the link closes the box once the
        // report is in, a timer after the deadline.
        std::string box;
        ZRef<TLPaneLink> watch;
        wxTimer deadline;
        bool isLate = false;
        ZWxWhenModal(isBox,
                     [&](wxDialog* dialog) {
                         box += ZWxLabelTexts(dialog);
                         watch = TLPaneLink::create(pane, link.get(), nullptr, [&] {
                             wxDialog* open = ZWxOpenModal(isBox);
                             if (open && isNamed(link.get(), "fourth, again"))
                                 open->EndModal(TLPane::kResultCancel);
                         });
                         deadline.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
                             isLate = true;
                             if (wxDialog* open = ZWxOpenModal(isBox))
                                 open->EndModal(TLPane::kResultCancel);
                         });
                         (void)deadline.StartOnce(20000);
                         c.check(m_service.send(state(2, R"(["bob@example.com", 7])", "fourth, again")),
                                 "a report while the box is open");
                     },
                     &box);
        c.check(m_service.send(state(2, R"(["bob@example.com", 7])", "fourth")), "answer sent");
        c.check(ZWxPumpUntil([&] { return !box.empty(); }), "a box");
        deadline.Stop();
        if (watch)
            watch->detach();
        c.check(!isLate && isNamed(link.get(), "fourth, again"), "the report delivered while the box was open");
        c.equal(box, std::string("Failed to add ann@example.com to access list."), "the box's text");
        c.equal(rowsOf(list), std::string("bob@example.com"), "what the service kept (no text, no row)");
        std::string second;
        int boxes = 0;
        ZWxWhenModal(isBox,
                     [&boxes](wxDialog* dialog) {
                         ++boxes;
                         dialog->EndModal(TLPane::kResultCancel);
                     },
                     &second, 3.0);
        c.check(m_service.send(state(2, R"(["bob@example.com", 7])", "fifth")), "another report");
        c.check(ZWxPumpUntil([&] { return isNamed(link.get(), "fifth") && (!second.empty() || boxes > 0); }),
                "the watch ends");
        c.equal(boxes, 0, "the box comes once");

        // Removal: No sends nothing, a services update during the
        // confirmation leaves the list; Yes sends the shorter list.
        for (int answer : {6001, 6000}) {
            select(list, 0);
            c.check(remove->IsEnabled(), "- on with a selection");
            std::string question;
            m_service.mark();
            ZWxWhenModal(isBox,
                         [&, answer](wxDialog* dialog) {
                             question = ZWxLabelTexts(dialog);
                             const char* name = answer == 6001 ? "sixth" : "eighth";
                             c.check(m_service.send({R"({"msg": "servicesUpdate", "services": []})",
                                                     state(2, R"(["carl@example.com"])", name)}),
                                     "update and report sent");
                             c.check(ZWxPumpUntil([&] { return isNamed(link.get(), name); }), "the link has it");
                             ZWxPump();
                             c.equal(rowsOf(list), std::string("bob@example.com"), "the list left alone");
                             c.equal(list->GetSelection(), 0, "the selection left alone");
                             ZWxClick(ZWxButton(dialog, answer));
                         },
                         &question);
            ZWxClick(remove);
            c.equal(question, std::string("Do you really want to remove user bob@example.com from access list?"),
                    "the question");
            c.check(!remove->IsEnabled(), "- off after the reload");
            if (answer == 6000) {
                c.check(m_service.said("\"kTLAgentRPCMessageSetSettings\""), "Yes sends");
                std::vector<std::string> removed = m_service.messages("kTLAgentRPCMessageSetSettings");
                c.check(removed.size() == 1 && removed[0].find(R"("kTLAgentACL": [])") != std::string::npos,
                        "the key stays, empty: " + (removed.empty() ? "" : removed[0]));
            } else {
                c.equal(rowsOf(list), std::string("carl@example.com"), "the report shown after No");
                ZRef<ZArray> kept = link->agentSettings()->acl();
                c.check(kept && ZTestTexts(kept.get()) == std::vector<std::string>{"carl@example.com"},
                        "No removes nothing");
                c.check(m_service.send(state(2, R"(["bob@example.com"])", "seventh")), "bob back");
                c.check(ZWxPumpUntil([&] { return rowsOf(list) == "bob@example.com"; }), "shown");
            }
        }
        c.check(m_service.messages("kTLAgentRPCMessageSetSettings").size() == 1, "one send in all");
        ZWxClick(ZWxButton(pane, TLPane::kResultCancel));
        ZWxPump();
        m_service.stop();
    }), "");
}

}  // namespace
