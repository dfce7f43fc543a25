// The dialog manager closes the agent's dialogs newest first, one at a
// time: each close waits for the dialog to unregister, which posts the
// notification on the GUI thread. Run on a private X server.
#include <gtest/gtest.h>
#include <wx/dialog.h>

#include <string>

#include "Agent/App/Wx/TLMessageDialog.h"
#include "Agent/App/Wx/WXDialog.h"
#include "Agent/App/Wx/ZWXDialogManager.h"
#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "ArborFoundation/Notifications/ZNotificationCenter.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "Support/ZGUISession.h"
#include "Support/ZLogCapture.h"
#include "Support/ZTestStrings.h"

namespace {

// Counts the manager's notifications.
class ClosedCounter : public ZObject {
public:
    static constexpr char kClassName[] = "ClosedCounter";
    void* conformsTo(ZClassName name) override { return ZConformsToChain<ClosedCounter, ZObject>(this, name); }
    void notified(ZObject*) { ++count; }
    int count = 0;
};

// A non-modal dialog that goes when it is closed, as the agent's do.
WXDialog* openDialog(const char* title) {
    auto* dialog = new WXDialog(nullptr, wxID_ANY, title);
    dialog->Bind(wxEVT_CLOSE_WINDOW, [dialog](wxCloseEvent&) { dialog->Destroy(); });
    dialog->Show();
    return dialog;
}

class ZWXDialogManagerTest : public ::testing::Test {
protected:
    void SetUp() override { Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false}); }
    ZGUISession m_session;
};

TEST_F(ZWXDialogManagerTest, ClosesNewestFirstOneAtATime) {
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        ZLogCapture log;
        ZRef<ZWXDialogManager> manager = ZWXDialogManager::sharedManager();
        ZRef<ClosedCounter> counter = ZMakeRef(new ClosedCounter);
        ZNotificationCenter::defaultCenter()->addObserver(
            ZSelector::createWithMethod(counter.get(), &ClosedCounter::notified),
            ZTestString(kZWXDialogManagerDialogClosedNotification).get(), nullptr);

        // Nothing open: true at once, and no notification follows.
        c.check(manager->closeLatestDialog(), "no dialog: true");
        ZWxPump();
        c.equal(counter->count, 0, "no notification without a dialog");
        c.check(log.text().find("all dialogs closed.") != std::string::npos, "logs all dialogs closed");

        WXDialog* older = openDialog("A");
        WXDialog* newer = openDialog("B");
        c.check(manager->dialogs() == std::vector<wxDialog*>{older, newer}, "both registered, oldest first");
        c.check(!manager->closeLatestDialog(), "a close starts: false");
        c.check(manager->closingDialog() == newer, "the newest is being closed");
        c.equal(newer->GetReturnCode(), 5101, "a non-modal dialog gets the cancel code");
        // Still closing until it is gone: nothing else happens.
        c.check(!manager->closeLatestDialog(), "still closing: false");
        c.check(log.text().find("still closing dialog.") != std::string::npos, "logs still closing");
        c.check(older->IsShown(), "the older one stays open meanwhile");
        // A dialog opened meanwhile is appended, so it is the next one.
        WXDialog* later = openDialog("C");
        ZWxPump();
        c.equal(counter->count, 1, "one notification once the newest unregistered");
        c.check(manager->closingDialog() == nullptr, "idle again");
        c.check(manager->dialogs() == std::vector<wxDialog*>{older, later}, "the closed one left the list");
        c.check(!manager->closeLatestDialog(), "next close");
        c.check(manager->closingDialog() == later, "the one opened meanwhile is next");
        ZWxPump();
        c.check(!manager->closeLatestDialog() && manager->closingDialog() == older, "then the oldest");
        ZWxPump();
        c.check(manager->closeLatestDialog(), "all closed: true");
        c.equal(counter->count, 3, "one notification per closed dialog");

        // A dialog destroyed without the manager leaves quietly.
        WXDialog* alone = openDialog("D");
        alone->Destroy();
        ZWxPump();
        c.check(manager->dialogs().empty(), "unregistered by its destructor");
        c.equal(counter->count, 3, "no notification for a dialog the manager did not close");
        ZNotificationCenter::defaultCenter()->removeObserver(counter.get(), nullptr, nullptr);
    }), "");
}

TEST_F(ZWXDialogManagerTest, ModalDialogEndsWithCancel) {
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        ZRef<ZWXDialogManager> manager = ZWXDialogManager::sharedManager();
        auto* dialog = new TLMessageDialog("Question?", "Telvane Agent", /*isWide=*/true, nullptr);
        (void)dialog->addButton("Yes", /*isDefault=*/true);
        wxTheApp->CallAfter([manager] { (void)manager->closeLatestDialog(); });
        c.equal(dialog->ShowModal(), 5101, "the code that showed it sees a cancellation");
        ZWxPump();
        c.check(manager->dialogs().empty() && manager->closingDialog() == nullptr, "gone after its loop");
        c.check(manager->closeLatestDialog(), "nothing left");
    }), "");
}

}  // namespace
