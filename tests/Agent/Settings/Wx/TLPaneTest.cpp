// The pane frame on a private desktop: state reports from another thread
// reach a pane on the GUI thread only, a pane that has closed gets neither
// state reports nor icon changes, an open one follows the icon, Esc, the
// close box and Cancel end it with 5101, and it goes after its modal run.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/weakref.h>

#include <atomic>
#include <thread>

#include "Agent/App/Wx/TLGUIHelper.h"
#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "Agent/Settings/Wx/TLPane.h"
#include "Agent/Settings/Wx/TLRecordingAgent.h"
#include "Support/ZGUISession.h"

namespace {

// A pane with one Cancel button that counts its refills and notes the
// thread they ran on.
class CountingPane : public TLPane {
public:
    CountingPane(MTLAgent* agent) : TLPane(agent, nullptr, "Counting", "CountingPane") {
        new wxButton(this, kResultCancel, "Cancel");
        startFollowing();
    }
    int m_refills = 0;
    bool m_hasRefilledOffThread = false;

protected:
    void refill() override {
        ++m_refills;
        m_hasRefilledOffThread = m_hasRefilledOffThread || !wxIsMainThread();
    }
};

// A square icon of the size, told apart by it.
wxIcon squareIcon(int size) {
    wxImage image(size, size);
    image.SetRGB(wxRect(0, 0, size, size), 200, 0, 0);
    wxIcon icon;
    icon.CopyFromBitmap(wxBitmap(image));
    return icon;
}

class TLPaneTest : public ::testing::Test {
protected:
    ZGUISession m_session;
};

TEST_F(TLPaneTest, StateAndIconReachOnlyAnOpenPaneOnTheGUIThread) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        ZRef<TLRecordingAgent> agent(new TLRecordingAgent);
        ZRef<TLGUIHelper> helper = TLGUIHelper::sharedHelper();
        if (!c.check(helper.get() != nullptr, "the shared helper"))
            return;
        auto* pane = new CountingPane(agent.get());
        wxWeakRef<CountingPane> alive(pane);
        c.equal(agent->stateListeners.count(), size_t(1), "one state entry while open");
        wxTheApp->CallAfter([&] {
            // A report from the agent client's thread.
            std::thread reporter([&] { agent->report(MTLAgent::kStateConnected); });
            reporter.join();
            c.check(ZWxPumpUntil([&] { return pane->m_refills == 1; }), "the report reached the pane");
            c.check(!pane->m_hasRefilledOffThread, "on the GUI thread");
            helper->setAppIcon(squareIcon(32));
            c.equal(pane->GetIcons().GetIconByIndex(0).GetWidth(), 32, "the icon follows");
            // A report in flight while the pane closes.
            std::thread late([&] { agent->report(MTLAgent::kStateConnected); });
            late.join();
            ZWxPressKey(pane, WXK_ESCAPE);
        });
        c.equal(pane->ShowModal(), 5101, "Esc ends with Cancel");
        c.check(alive, "the pane outlives its modal run");
        if (alive)
            c.equal(pane->m_refills, 1, "the report in flight found the pane gone");
        c.equal(agent->stateListeners.count(), size_t(0), "no state entry once closed");
        agent->report(MTLAgent::kStateConnected);
        helper->setAppIcon(squareIcon(48));
        if (alive)
            c.equal(pane->GetIcons().GetIconByIndex(0).GetWidth(), 32, "a closed pane keeps its icon");
        c.check(ZWxPumpUntil([&] { return !alive; }), "the pane goes after its modal run");
        c.equal(agent->sentSettings().size(), size_t(0), "nothing sent");

        // The close box and Cancel end the same way.
        for (int how = 0; how < 2; ++how) {
            auto* other = new CountingPane(agent.get());
            wxTheApp->CallAfter([other, how] {
                if (how == 0)
                    other->Close();
                else
                    ZWxClick(ZWxButton(other, TLPane::kResultCancel));
            });
            c.equal(other->ShowModal(), 5101, how == 0 ? "the close box" : "Cancel");
            ZWxPump();
        }
        c.equal(agent->stateListeners.count(), size_t(0), "every pane left the list");
    }), "");
}

}  // namespace
