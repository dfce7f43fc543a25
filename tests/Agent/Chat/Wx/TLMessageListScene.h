// The conversation view in a frame for the tests and benchmarks that run it
// on a private desktop: the controller's bars stacked as the chat window
// stacks them, a dialog "c1" with a peer over a fake link, and counts of the
// view's load events and of the message field's F12 releases. GUI thread.
#pragma once

#include <wx/frame.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/webview.h>

#include <cstdint>
#include <string>

#include "Agent/App/Wx/ZWxTestPump.h"
#include "Agent/Chat/MTLMessageListOwner.h"
#include "Agent/Chat/TLChatTestSupport.h"
#include "Agent/Chat/Wx/TLMessageListController.h"

namespace TLChatTestSupport {

// The chat window's part: its active state and the focus requests.
class FakeOwner : public ZObject, public MTLMessageListOwner {
public:
    static constexpr char kClassName[] = "FakeOwner";
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<FakeOwner, ZObject, MTLMessageListOwner>(this, name);
    }
    bool isActiveWindow() override { return isActive; }
    void setFocusInputOnActivation() override { ++focusRequests; }
    bool isActive = true;
    int focusRequests = 0;
};

// One frame with the controller's bars stacked as the chat window stacks
// them, a dialog "c1" with a peer, and a count of the view's load events.
struct Scene {
    wxFrame* frame = nullptr;
    ZRef<FakeOwner> owner = ZMakeRef(new FakeOwner);
    ZRef<ManualClock> clock = ManualClock::make();
    ZRef<FakeChat> chat = ZMakeRef(new FakeChat);
    ZRef<TLChatDialog> dialog;
    ZRef<TLMessageListController> controller;
    int loads = 0;
    int markerKeys = 0;  // F12 releases seen by the field

    explicit Scene(const TLMessageListController::Options& options = {}) {
        delete wxLog::SetActiveTarget(new wxLogStderr);  // the toolkit's complaints go to the test's output
        frame = new wxFrame(nullptr, wxID_ANY, "Chat Test", wxDefaultPosition, wxSize(640, 480));
        auto* panel = new wxPanel(frame);
        controller = TLMessageListController::create(panel, owner.get(), clock.get(), options);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        for (wxWindow* bar : {static_cast<wxWindow*>(controller->headerPanel()),
                              static_cast<wxWindow*>(controller->javaScriptWarningPanel())})
            if (bar)
                sizer->Add(bar, 0, wxEXPAND);
        sizer->Add(controller->webView(), 1, wxEXPAND);
        sizer->Add(controller->inputPanel(), 0, wxEXPAND);
        panel->SetSizer(sizer);
        controller->webView()->Bind(wxEVT_WEBVIEW_LOADED, [this](wxWebViewEvent& e) {
            ++loads;
            e.Skip();
        });
        controller->inputText()->Bind(wxEVT_KEY_UP, [this](wxKeyEvent& e) {
            if (e.GetKeyCode() == WXK_F12)
                ++markerKeys;
            e.Skip();
        });
        frame->Show();
        dialog = makeDialog("c1");
    }
    ~Scene() {
        controller->stop();
        if (dialog)
            dialog->detachFromChat();
        frame->Destroy();
        ZWxPump();
    }
    ZRef<TLChatDialog> makeDialog(const char* id) {
        ZRef<TLChatDialog> d = TLChatDialog::create(chat.get(), clock.get());
        d->updateFromDictionary(
            dict({{"chatuid", O(S(id))}, {"participants", O(array({O(dict({{"uid", O(S("peer"))}}))}))}}).get());
        return d;
    }
    // Peer messages uid first..last, one minute apart, bodies "m<uid>".
    void receive(int64_t first, int64_t last, int64_t status = 0) {
        ZRef<ZMutableArray> content = ZMutableArray::array();
        for (int64_t uid = first; uid <= last; ++uid) {
            const std::string body = "m" + std::to_string(uid);
            (void)content->addObject(
                message(uid, kNewYear2025 + 12 * 3600 + 60.0 * uid, "peer", body.c_str(), status).get());
        }
        (void)dialog->handleContent(envelope("c1", "message", content).get());
    }
    void presence(ZRef<ZObject> item) { (void)dialog->handleContent(envelope("c1", "presence", array({item})).get()); }
    // The script's value as text; "<failed>" when it did not run.
    std::string js(const std::string& script) {
        wxString output;
        if (!controller->runScript("test", script, &output))
            return "<failed>";
        return output.ToStdString();
    }
    int64_t number(const std::string& script) {
        const std::string text = js("Math.round(" + script + ")");
        return text.find_first_not_of("-0123456789") == std::string::npos && !text.empty() ? std::stoll(text) : -1;
    }
    int64_t top() { return number("document.documentElement.scrollTop"); }
    int64_t bottomDistance() {
        return number("document.body.scrollHeight - document.documentElement.clientHeight") - top();
    }
    bool pageShows(const std::string& text) { return js("document.body.innerText.indexOf('" + text + "') >= 0") == "true"; }
    // Envelopes the dialog sent whose shape holds the text.
    int sentWith(const std::string& text) {
        int count = 0;
        for (const std::string& s : shapes(chat->sent))
            count += s.find(text) != std::string::npos;
        return count;
    }
};

}  // namespace TLChatTestSupport
