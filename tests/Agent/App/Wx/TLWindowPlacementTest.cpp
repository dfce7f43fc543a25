// Windows centred before their first showing appear centred on a desktop
// with a window manager. Each case runs in a process of its own, where the
// window is the first of its kind: the toolkit does not know the size of
// the window manager's frame yet, which is when the place used to be lost
// (the window came up in the screen's top-left corner, and its content lost
// the height of the frame's title bar).
#include <gtest/gtest.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <functional>
#include <string>

#include "Agent/App/Wx/TLMessageDialog.h"
#include "Agent/App/Wx/TLWindowPlacement.h"
#include "Agent/App/Wx/WXDialog.h"
#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxLayoutChecks.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "Agent/Chat/TLChat.h"
#include "Agent/Chat/TLChatTestSupport.h"
#include "Agent/Chat/Wx/TLChatWindow.h"
#include "Agent/Settings/Wx/TLAboutDialog.h"
#include "Support/ZGUISession.h"

namespace {

// A small dialog of our base with one text, fitted and centred on the screen.
wxTopLevelWindow* plainDialog(wxWindow* parent) {
    auto* dialog = new WXDialog(parent, wxID_ANY, "Plain");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(dialog, wxID_ANY, "A line of text in the middle"), 0, wxALL, 20);
    dialog->SetSizerAndFit(sizer);
    dialog->Centre(wxBOTH);
    return dialog;
}

TEST(TLWindowPlacementTest, WindowsCentredBeforeTheFirstShowAppearCentred) {
    const struct {
        const char* name;
        const char* title;
        std::function<wxTopLevelWindow*()> make;
    } cases[] = {
        {"dialog without parent", "Plain", [] { return plainDialog(nullptr); }},
        {"dialog over a hidden frame", "Plain",
         [] {
             auto* frame = new wxFrame(nullptr, wxID_ANY, "Owner", wxDefaultPosition, wxSize(300, 200));
             frame->Centre(wxBOTH);
             return plainDialog(frame);
         }},
        // The message box lays itself out and centres itself in Show.
        {"message box", "Question", [] { return new TLMessageDialog("Disconnect everyone?", "Question", true, nullptr); }},
        {"about box", "About Telvane Agent", [] { return new TLAboutDialog(nullptr, nullptr); }},
        // The chat builds and centres itself; its conversation is a web view.
        {"chat window", "Chat",
         [] {
             static ZRef<TLChatTestSupport::ManualClock> clock = TLChatTestSupport::ManualClock::make();
             static ZRef<TLChat> chat = TLChat::create(clock.get());
             auto* window = new TLChatWindow(nullptr, wxID_ANY, chat.get(), clock.get());
             window->SetTitle("Chat");
             return window;
         }},
        {"frame", "Frame",
         [] {
             auto* frame = new wxFrame(nullptr, wxID_ANY, "Frame", wxDefaultPosition, wxSize(420, 260));
             TLShowWherePlaced(frame);
             frame->Centre(wxBOTH);
             return frame;
         }},
    };
    for (const auto& testCase : cases) {
        ZGUISession session;
        Z_START_GUI_OR_SKIP(session, ZGUISession::Options{.hasAccessibility = false});
        EXPECT_EQ(ZRunWxChild(session.display(), [&testCase, &session](ZWxChecks& c) {
            wxTopLevelWindow* window = testCase.make();
            window->Show();
            // What the window laid its content out in (the message box lays
            // itself out in Show).
            const wxSize client = window->GetClientSize();
            const wxRect area = wxDisplay(0u).GetClientArea();
            // The window manager places the window when it maps it; the place
            // counts once the server shows it there.
            wxRect shown;
            const bool isCentred = ZWxPumpUntil(
                [&] {
                    shown = ZWxMappedRect(session, testCase.title);
                    return ZWxIsRectCentredIn(shown, area);
                },
                10.0);
            c.check(isCentred, std::string(testCase.name) + " centred in " + ZWxRectText(area) + ", shown at " +
                                   ZWxRectText(shown));
            // The window manager's frame is added around the content: none of
            // the content is lost under it.
            c.equal(ZWxRectText(wxRect(wxPoint(), shown.GetSize())), ZWxRectText(wxRect(wxPoint(), client)),
                    std::string(testCase.name) + " keeps its client size");
        }, 120.0, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}}), "") << testCase.name;
    }
}

}  // namespace
