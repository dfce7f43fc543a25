// The window disabler's bracket on real windows: the excepted window stays
// enabled, a window that was disabled before stays disabled after, brackets
// do not nest, and registration keeps each window once.
#include <gtest/gtest.h>
#include <wx/frame.h>

#include "Agent/App/Wx/TLWindowDisabler.h"
#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "Support/ZGUISession.h"
#include "Support/ZLogCapture.h"

namespace {

TEST(TLWindowDisablerTest, BracketRestoresExactlyWhatItDisabled) {
    ZGUISession session;
    Z_START_GUI_OR_SKIP(session, ZGUISession::Options{.hasWindowManager = false, .hasAccessibility = false});
    EXPECT_EQ(ZRunWxChild(session.display(), [](ZWxChecks& c) {
        ZLogCapture log;
        ZRef<TLWindowDisabler> disabler = TLWindowDisabler::create();
        auto* main = new wxFrame(nullptr, wxID_ANY, "main");
        auto* connections = new wxFrame(nullptr, wxID_ANY, "connections");
        auto* off = new wxFrame(nullptr, wxID_ANY, "off");
        off->Disable();
        disabler->addWindow(nullptr);
        for (wxFrame* frame : {main, connections, off, main})
            disabler->addWindow(frame);
        c.equal(disabler->windowCount(), size_t(3), "each window once, null ignored");
        c.check(log.text().find("window count [3].") != std::string::npos, "the count after the call is logged");

        disabler->disableAll(connections);
        c.check(!main->IsEnabled() && connections->IsEnabled() && !off->IsEnabled(), "all but the excepted one");
        disabler->disableAll(nullptr);  // does not nest: changes nothing
        c.check(connections->IsEnabled(), "a second disableAll changes nothing");
        disabler->enableAll();
        c.check(main->IsEnabled() && connections->IsEnabled(), "enabled again");
        c.check(!off->IsEnabled(), "a window disabled before stays disabled");
        c.check(!disabler->isDisabled(), "the first enableAll ends the bracket");

        // enableAll without a bracket enables every registered window.
        main->Disable();
        disabler->enableAll();
        c.check(main->IsEnabled() && off->IsEnabled(), "enableAll alone enables all");

        disabler->removeWindow(off);
        disabler->removeWindow(nullptr);
        off->Disable();
        disabler->disableAll(nullptr);
        disabler->enableAll();
        c.check(!off->IsEnabled(), "a removed window is left alone");
        c.equal(disabler->windowCount(), size_t(2), "count after removal");
        for (wxFrame* frame : {main, connections, off})
            frame->Destroy();
        ZWxPump();
    }), "");
}

}  // namespace
