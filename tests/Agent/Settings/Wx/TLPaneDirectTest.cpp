// The direct connections pane on a private desktop: which address list it
// shows and under which key OK stores the rows, the discovery switch, the
// transports and the port (leading zeros, 0 and values past 65535
// refused), addresses typed into the requester (lower case, refusals with
// the parse message, duplicates of the rows on screen), and the controls
// while the agent waits for the service.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/textctrl.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "Agent/Settings/Wx/TLPaneDirect.h"
#include "Agent/Settings/Wx/TLRecordingAgent.h"
#include "Agent/Settings/Wx/TLStringRequester.h"
#include "Agent/Settings/Wx/ZPaneTestInput.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZGUISession.h"
#include "Support/ZTestStrings.h"

namespace {

using Texts = std::vector<std::string>;

struct Controls {
    wxCheckBox* tarn = nullptr;
    wxCheckBox* fileTransfer = nullptr;
    wxCheckBox* discovery = nullptr;
    wxChoice* protocol = nullptr;
    wxChoice* mode = nullptr;
    wxTextCtrl* port = nullptr;
    wxListBox* list = nullptr;
    wxButton* add = nullptr;
    wxButton* remove = nullptr;
    wxButton* ok = nullptr;
    wxButton* cancel = nullptr;
};

Controls controlsOf(TLPaneDirect* pane) {
    Controls c;
    std::vector<wxCheckBox*> boxes = ZWxChildren<wxCheckBox>(pane);
    std::vector<wxChoice*> choices = ZWxChildren<wxChoice>(pane);
    if (boxes.size() == 3 && choices.size() == 2) {
        c.tarn = boxes[0];
        c.fileTransfer = boxes[1];
        c.discovery = boxes[2];
        c.protocol = choices[0];
        c.mode = choices[1];
    }
    c.port = ZWxChildren<wxTextCtrl>(pane).at(0);
    c.list = ZWxChildren<wxListBox>(pane).at(0);
    c.add = ZWxButton(pane, TLPaneDirect::kAddId);
    c.remove = ZWxButton(pane, TLPaneDirect::kRemoveId);
    c.ok = ZWxButton(pane, TLPane::kResultOK);
    c.cancel = ZWxButton(pane, TLPane::kResultCancel);
    return c;
}

void toggle(wxCheckBox* box, bool value) {
    box->SetValue(value);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetInt(value ? 1 : 0);
    event.SetEventObject(box);
    box->ProcessWindowEvent(event);
}

void select(wxListBox* list, int row) {
    list->SetSelection(row);
    wxCommandEvent event(wxEVT_LISTBOX, list->GetId());
    event.SetInt(row);
    event.SetEventObject(list);
    list->ProcessWindowEvent(event);
}

Texts rowsOf(wxListBox* list) {
    Texts rows;
    for (unsigned int i = 0; i < list->GetCount(); ++i)
        rows.push_back(list->GetString(i).ToStdString());
    return rows;
}

std::string joined(const Texts& texts) {
    std::string text;
    for (const std::string& item : texts)
        text += (text.empty() ? "" : ",") + item;
    return text;
}

bool isMessageBox(TLPaneDirect* pane, wxDialog* dialog) { return dialog != pane && dialog != pane->requester(); }

// "+", the text typed into the requester and "Add". A refused text brings
// the error box: its text goes into said, it is closed, and the requester
// (which stays open) is cancelled.
void addAddress(TLPaneDirect* pane, const Controls& c, const std::string& text, bool isRefused, std::string& said) {
    ZWxWhenModal([pane](wxDialog* dialog) { return dialog == pane->requester(); },
                 [pane, text, isRefused, &said](wxDialog* requester) {
                     ZWxChildren<wxTextCtrl>(requester).at(0)->SetValue(wxString::FromUTF8(text));
                     if (isRefused) {
                         ZWxWhenModal([pane](wxDialog* dialog) { return isMessageBox(pane, dialog); },
                                      [&said](wxDialog* box) {
                                          said += ZWxLabelTexts(box);
                                          box->EndModal(TLPane::kResultCancel);
                                      },
                                      &said);
                     }
                     // Clicked from the requester's own queue, so that the
                     // watch above (on the application's) runs while the
                     // error box is open.
                     requester->CallAfter([requester, &said] {
                         ZWxClick(ZWxButton(requester, TLStringRequester::kAddId));
                         if (requester->IsModal()) {
                             said += " (requester kept open)";
                             requester->EndModal(TLPane::kResultCancel);
                         }
                     });
                 },
                 &said);
    ZWxClick(c.add);
}

// OK; when a box is expected, its text goes into said and it is closed.
void pressOK(TLPaneDirect* pane, const Controls& c, bool isBoxExpected, std::string& said) {
    if (isBoxExpected) {
        ZWxWhenModal([pane](wxDialog* dialog) { return isMessageBox(pane, dialog); },
                     [&said](wxDialog* box) {
                         said += ZWxLabelTexts(box);
                         box->EndModal(TLPane::kResultCancel);
                     },
                     &said);
    }
    ZWxClick(c.ok);
}

ZRef<ZArray> addresses(const Texts& texts) {
    ZRef<ZMutableArray> array = ZMutableArray::array();
    for (const std::string& text : texts)
        (void)array->addObject(ZTestString(text).get());  // a fresh array takes every string
    return array;
}

void store(TLRecordingAgent& agent, const char* key, ZRef<ZObject> value) {
    (void)agent.m_settings->settings()->setOrRemoveObjectForKey(value.get(), ZTestString(key).get());  // text key
}

std::optional<Texts> listAt(ZDictionary* sent, const char* key) {
    ZRef<ZArray> array = sent->arrayForKey(ZTestString(key).get());
    if (!array)
        return std::nullopt;
    return ZTestTexts(array.get());
}

std::string shown(const std::optional<Texts>& texts) { return texts ? "[" + joined(*texts) + "]" : "absent"; }

struct Case {
    const char* what;
    std::function<void(TLRecordingAgent&)> prepare;
    int mode;    // shown at first
    Texts rows;  // shown at first
    // What the user does before OK; said collects the boxes' texts.
    std::function<void(TLPaneDirect*, const Controls&, std::string&)> edit;
    const char* said;  // "" when no box may come
    bool isSent;
    std::optional<Texts> allowList, denyList;
    int64_t port = 5850;
    bool isTCP = true, isUDP = true;
    bool isTarn = true, isFileTransfer = true, isDiscovery = true;
};

void standard(TLRecordingAgent& agent) {
    store(agent, "allow_direct_tarn_rc", ZNumber::numberWithBool(true));
    store(agent, "allow_direct_tarn_ft", ZNumber::numberWithBool(true));
    store(agent, "direct_publish_bonjour", ZNumber::numberWithBool(true));
    store(agent, "allow_direct_tcp", ZNumber::numberWithBool(true));
    store(agent, "allow_direct_udp", ZNumber::numberWithBool(true));
    store(agent, "direct_port", ZNumber::numberWithLongLong(5850));
}

auto nothing = [](TLPaneDirect*, const Controls&, std::string&) {};

const char* const kParse = "Failed to parse \"%s\" as IPv4 or IPv6 address.";

std::string parseMessage(const std::string& text) {
    std::string message = kParse;
    message.replace(message.find("%s"), 2, text);
    return message + " (requester kept open)";
}

std::vector<Case> cases() {
    return {
        {"both keys: the allow list, OK removes the deny list",
         [](TLRecordingAgent& a) {
             standard(a);
             store(a, "direct_whitelist_addrs", addresses({"1.1.1.1"}));
             store(a, "direct_blacklist_addrs", addresses({"2.2.2.2"}));
         },
         1, {"1.1.1.1"}, nothing, "", true, Texts{"1.1.1.1"}, std::nullopt},
        {"an empty allow list opens in allow mode; OK without rows removes it",
         [](TLRecordingAgent& a) {
             standard(a);
             store(a, "direct_whitelist_addrs", addresses({}));
         },
         1, {}, nothing, "", true, std::nullopt, std::nullopt},
        {"switching the mode moves the rows to the other key",
         [](TLRecordingAgent& a) {
             standard(a);
             store(a, "direct_blacklist_addrs", addresses({"10.0.0.1", "10.0.0.2"}));
         },
         0, {"10.0.0.1", "10.0.0.2"},
         [](TLPaneDirect*, const Controls& c, std::string&) { ZPickChoice(c.mode, 1); }, "", true,
         Texts{"10.0.0.1", "10.0.0.2"}, std::nullopt},
        {"both options off: discovery stored off",
         standard, 0, {},
         [](TLPaneDirect*, const Controls& c, std::string& said) {
             toggle(c.tarn, false);
             toggle(c.fileTransfer, false);
             if (c.discovery->GetValue() || c.discovery->IsEnabled() || c.add->IsEnabled())
                 said += "discovery and the list stay on";
         },
         "", true, std::nullopt, std::nullopt, 5850, true, true, false, false, false},
        {"an upper-case IPv6 address is stored in lower case",
         standard, 0, {},
         [](TLPaneDirect* pane, const Controls& c, std::string& said) {
             addAddress(pane, c, "FE80::ABCD", false, said);
         },
         "", true, std::nullopt, Texts{"fe80::abcd"}},
        {"a host name and a prefix are refused with the parse message",
         standard, 0, {},
         [](TLPaneDirect* pane, const Controls& c, std::string& said) {
             addAddress(pane, c, "example.com", true, said);
             addAddress(pane, c, "1.2.3.4/24", true, said);
         },
         nullptr, true, std::nullopt, std::nullopt},
        {"a very long text is refused, quoted short",
         standard, 0, {},
         [](TLPaneDirect* pane, const Controls& c, std::string& said) {
             addAddress(pane, c, std::string(5000, '1'), true, said);
             if (said.size() > 400)
                 said = "the message quotes the whole text";
             else
                 said = "quoted";
         },
         "quoted", true, std::nullopt, std::nullopt},
        {"an address removed and added again comes back; one typed twice is listed once",
         [](TLRecordingAgent& a) {
             standard(a);
             store(a, "direct_blacklist_addrs", addresses({"10.0.0.1"}));
         },
         0, {"10.0.0.1"},
         [](TLPaneDirect* pane, const Controls& c, std::string& said) {
             select(c.list, 0);
             if (!c.remove->IsEnabled())
                 said += "- off with a row selected";
             ZWxClick(c.remove);
             addAddress(pane, c, "10.0.0.1", false, said);
             addAddress(pane, c, "10.0.0.9", false, said);
             addAddress(pane, c, "10.0.0.9", false, said);
         },
         "", true, std::nullopt, Texts{"10.0.0.1", "10.0.0.9"}},
        {"leading zeros are dropped; UDP only",
         standard, 0, {},
         [](TLPaneDirect*, const Controls& c, std::string&) {
             c.port->SetValue("00080");
             ZPickChoice(c.protocol, TLPaneDirect::kUDPOnly);
         },
         "", true, std::nullopt, std::nullopt, 80, false, true},
        {"port 0 is refused",
         standard, 0, {}, [](TLPaneDirect*, const Controls& c, std::string&) { c.port->SetValue("0"); },
         "TCP/UDP port for Direct Connections must be greater than 0.", false, std::nullopt, std::nullopt},
        {"an empty port is refused",
         standard, 0, {}, [](TLPaneDirect*, const Controls& c, std::string&) { c.port->SetValue(""); },
         "TCP/UDP port for Direct Connections must be greater than 0.", false, std::nullopt, std::nullopt},
        {"port 65535 is the last one",
         standard, 0, {}, [](TLPaneDirect*, const Controls& c, std::string&) { c.port->SetValue("65535"); },
         "", true, std::nullopt, std::nullopt, 65535},
        {"port 65536 is refused",
         standard, 0, {}, [](TLPaneDirect*, const Controls& c, std::string&) { c.port->SetValue("65536"); },
         "TCP/UDP port for Direct Connections must not be greater than 65535.", false, std::nullopt, std::nullopt},
        {"TCP only from the stored transports",
         [](TLRecordingAgent& a) {
             standard(a);
             store(a, "allow_direct_udp", ZNumber::numberWithBool(false));
         },
         0, {}, nothing, "", true, std::nullopt, std::nullopt, 5850, true, false},
    };
}

class TLPaneDirectTest : public ::testing::Test {
protected:
    ZGUISession m_session;
};

TEST_F(TLPaneDirectTest, StoresTheEditedKeys) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& check) {
        for (const Case& testCase : cases()) {
            const std::string what = testCase.what;
            ZRef<TLRecordingAgent> agent(new TLRecordingAgent);
            testCase.prepare(*agent);
            auto* pane = new TLPaneDirect(agent.get(), nullptr);
            Controls c = controlsOf(pane);
            if (!check.check(c.tarn && c.add && c.remove && c.ok, what + ": controls")) {
                (void)pane->Destroy();
                continue;
            }
            check.equal(c.mode->GetSelection(), testCase.mode, what + ": mode shown");
            check.equal(joined(rowsOf(c.list)), joined(testCase.rows), what + ": rows shown");
            check.check(!c.remove->IsEnabled(), what + ": - off without a selection");
            std::string said;
            testCase.edit(pane, c, said);
            pressOK(pane, c, !testCase.isSent, said);
            if (testCase.said) {
                check.equal(said, std::string(testCase.said), what + ": boxes");
            } else {
                std::string expected = parseMessage("example.com") + parseMessage("1.2.3.4/24");
                check.equal(said, expected, what + ": boxes");
            }
            std::vector<ZRef<ZMutableDictionary>> sent = agent->sentSettings();
            check.equal(sent.size(), size_t(testCase.isSent ? 1 : 0), what + ": settings sent");
            if (sent.size() == 1) {
                ZMutableDictionary* d = sent[0].get();
                check.equal(shown(listAt(d, "direct_whitelist_addrs")), shown(testCase.allowList), what + ": allow");
                check.equal(shown(listAt(d, "direct_blacklist_addrs")), shown(testCase.denyList), what + ": deny");
                check.equal(d->longLongForKey(ZTestString("direct_port").get()), testCase.port, what + ": port");
                check.equal(d->boolForKey(ZTestString("allow_direct_tcp").get()), testCase.isTCP, what + ": tcp");
                check.equal(d->boolForKey(ZTestString("allow_direct_udp").get()), testCase.isUDP, what + ": udp");
                check.equal(d->boolForKey(ZTestString("allow_direct_tarn_rc").get()), testCase.isTarn,
                            what + ": tarn");
                check.equal(d->boolForKey(ZTestString("allow_direct_tarn_ft").get()), testCase.isFileTransfer,
                            what + ": file transfer");
                check.equal(d->boolForKey(ZTestString("direct_publish_bonjour").get()), testCase.isDiscovery,
                            what + ": discovery");
            } else {
                // Refused: the pane has not ended (OK sets no result).
                check.equal(pane->GetReturnCode(), 0, what + ": not ended");
                (void)pane->Destroy();
            }
            ZWxPump();
        }
    }), "");
}

// Waiting for the service: everything but Cancel is off; a later report
// (from the link's own thread) turns the controls on again and keeps what
// they hold.
TEST_F(TLPaneDirectTest, WaitingForTheServiceDisablesAllButCancel) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& check) {
        ZRef<TLRecordingAgent> agent(new TLRecordingAgent);
        standard(*agent);
        store(*agent, "direct_blacklist_addrs", addresses({"10.0.0.1"}));
        agent->m_state = MTLAgent::kStateWaitingForService;
        auto* pane = new TLPaneDirect(agent.get(), nullptr);
        Controls c = controlsOf(pane);
        std::vector<wxWindow*> editable = {c.tarn, c.fileTransfer, c.discovery, c.protocol, c.mode,
                                           c.port,  c.list,         c.add,       c.remove,   c.ok};
        for (wxWindow* control : editable)
            check.check(!control->IsEnabled(), "off while waiting: " + control->GetName().ToStdString());
        check.check(c.cancel->IsEnabled(), "Cancel on");
        c.port->ChangeValue("7000");
        std::thread report([agent] { agent->report(MTLAgent::kStateConnected); });
        report.join();
        check.check(ZWxPumpUntil([&c] { return c.ok->IsEnabled(); }), "on after the report");
        for (wxWindow* control : editable) {
            if (control != c.remove)
                check.check(control->IsEnabled(), "on again: " + control->GetName().ToStdString());
        }
        check.equal(c.port->GetValue().ToStdString(), std::string("7000"), "the typed port kept");
        check.equal(joined(rowsOf(c.list)), std::string("10.0.0.1"), "the rows kept");
        check.check(c.tarn->GetValue() && c.discovery->GetValue(), "the options kept");
        // A report while the requester is open only reaches the requester.
        ZWxWhenModal([pane](wxDialog* dialog) { return dialog == pane->requester(); },
                     [&check, agent, pane, &c](wxDialog* requester) {
                         agent->report(MTLAgent::kStateWaitingForService);
                         ZWxPump();
                         wxTextCtrl* field = ZWxChildren<wxTextCtrl>(requester).at(0);
                         check.check(!field->IsEnabled(), "the requester's field off");
                         check.check(c.ok->IsEnabled(), "the pane's controls left alone");
                         agent->report(MTLAgent::kStateConnected);
                         ZWxPump();
                         check.check(field->IsEnabled(), "the requester's field on again");
                         requester->EndModal(TLPane::kResultCancel);
                         (void)pane;
                     });
        ZWxClick(c.add);
        check.equal(joined(rowsOf(c.list)), std::string("10.0.0.1"), "a cancelled requester adds nothing");
        ZWxClick(c.cancel);
        check.equal(agent->sentSettings().size(), size_t(0), "Cancel sends nothing");
        ZWxPump();
    }), "");
}

}  // namespace
