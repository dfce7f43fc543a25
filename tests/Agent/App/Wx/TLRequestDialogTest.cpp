// The consent window's layout at the screen's DPI (margins truncated, the
// picture scaled by the image rule), its question, and a request it cannot
// show. Run in a child on a private X server per DPI.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>

#include <string>

#include "Agent/App/Wx/TLRequestController.h"
#include "Agent/App/Wx/TLRequestDialog.h"
#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "Engine/TLP/Protocol/TLPAuthMethod.h"
#include "Engine/TLP/Protocol/TLPChannelZeroCode.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Support/ZGUISession.h"
#include "Support/ZLogCapture.h"
#include "Support/ZTestStrings.h"

namespace {

TEST(TLRequestDialogTest, LayoutFollowsTheDisplayDPI) {
    struct Case {
        int dpi;
        int margin;   // 15 x factor, truncated
        int picture;  // 48 at 96 dpi
    } cases[] = {{96, 15, 48}, {120, 18, 60}};
    for (const Case& k : cases) {
        ZGUISession session;
        Z_START_GUI_OR_SKIP(session, ZGUISession::Options{.dpi = k.dpi, .hasAccessibility = false});
        SCOPED_TRACE(k.dpi);
        EXPECT_EQ(ZRunWxChild(session.display(), [&k](ZWxChecks& c) {
            ZRef<TLPServerAuthCredentials> request = TLPServerAuthCredentials::create(kTLPAuthMethodAskToShare, kTLPIntentNone);
            request->info = ZDictionary::dictionaryWithObjectForKey(ZTestString("a@b.c").get(),
                                                                     ZTestString("email").get());
            auto* dialog = new TLRequestDialog(nullptr, request.get());
            c.check(dialog->Show(), "a share request is shown");
            ZWxPump();
            c.equal(dialog->GetTitle().ToStdString(), std::string("Telvane Agent"), "title");
            c.equal(dialog->message().ToStdString(), std::string("a@b.c would like to share your screen."), "question");
            wxButton* deny = ZWxButton(dialog, TLRequestDialog::kDenyId);
            c.check(ZWxButton(dialog, TLRequestDialog::kAllowId) && deny, "Allow 6000 and Deny 6001");
            c.check(ZWxPumpUntil([deny] { return wxWindow::FindFocus() == deny; }), "Deny has the focus");
            wxSizerItem* gap = deny ? deny->GetContainingSizer()->GetItem(deny) : nullptr;
            c.equal(gap ? gap->GetBorder() : -1, k.margin, "the gap before Deny");
            std::vector<wxStaticBitmap*> pictures = ZWxChildren<wxStaticBitmap>(dialog);
            c.check(pictures.size() == 1, "one picture");
            if (!pictures.empty()) {
                c.equal(pictures[0]->GetBitmap().GetWidth(), k.picture, "picture width");
                c.equal(pictures[0]->GetBitmap().GetHeight(), k.picture, "picture height");
                // The window manager sizes the window a moment after it is shown and
                // the sizer places the picture again then: wait for that final place.
                const wxPoint want(k.margin, k.margin);
                wxStaticBitmap* picture = pictures[0];
                (void)ZWxPumpUntil([picture, want] { return picture->GetPosition() == want; }, 5.0);  // checked below
                const wxPoint at = picture->GetPosition();
                c.equal(at.x, k.margin, "left margin");
                c.equal(at.y, k.margin, "top margin");
            }
            dialog->Destroy();
            ZWxPump();
        }), "");
    }
}

TEST(TLRequestDialogTest, UnsupportedMethodIsNotShown) {
    ZGUISession session;
    Z_START_GUI_OR_SKIP(session, ZGUISession::Options{.hasWindowManager = false, .hasAccessibility = false});
    EXPECT_EQ(ZRunWxChild(session.display(), [](ZWxChecks& c) {
        ZLogCapture log;
        ZRef<TLRequestController> controller = TLRequestController::create();
        ZRef<TLPServerAuthCredentials> request = TLPServerAuthCredentials::create(kTLPAuthMethodPassword, kTLPIntentNone);
        controller->showRequest(nullptr, request.get());
        c.check(controller->dialogs().empty(), "nothing kept");
        c.check(log.text().find("unsupported auth type 4.") != std::string::npos, "logged with the method");
        ZWxPump();
        // Shown requests leave the list as they close, whatever closes them.
        ZRef<TLPServerAuthCredentials> share = TLPServerAuthCredentials::create(kTLPAuthMethodAskToShare, kTLPIntentNone);
        controller->showRequest(nullptr, share.get());
        controller->showRequest(nullptr, share.get());
        c.equal(controller->dialogs().size(), size_t(2), "two requests, two windows");
        controller->dialogs().front()->Close();
        c.equal(controller->dialogs().size(), size_t(1), "closing one leaves the other");
        controller->closeAll();
        c.check(controller->dialogs().empty(), "closeAll closes the rest");
        ZWxPump();
        c.check(log.text().find("answering request with [-5].") != std::string::npos, "refused when closed");
    }), "");
}

}  // namespace
