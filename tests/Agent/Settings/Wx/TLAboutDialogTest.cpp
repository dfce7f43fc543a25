// The About dialog on a private desktop: its lines with and without a
// service version, Esc and the close box ending it like OK, and the picture
// at the screen's DPI (48 x 48 at 96 dpi; the 96 x 96 high-resolution one
// scaled to 72 x 72 at 144 dpi).
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include <string>

#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "Agent/Settings/Wx/TLAboutDialog.h"
#include "Agent/Settings/Wx/TLPane.h"
#include "Support/ZGUISession.h"
#include "Support/ZTestStrings.h"

namespace {

std::vector<std::string> texts(wxWindow* window) {
    std::vector<std::string> found;
    for (wxStaticText* text : ZWxChildren<wxStaticText>(window))
        found.push_back(text->GetLabel().ToStdString());
    return found;
}

class TLAboutDialogTest : public ::testing::Test {
protected:
    ZGUISession m_session;
};

TEST_F(TLAboutDialogTest, LinesAndEveryEndIsOK) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        enum class End { kOK, kEscape, kClose };
        const struct {
            const char* version;
            End end;
            const char* serviceLine;
        } cases[] = {
            {nullptr, End::kEscape, "Service version --"},
            {"1.5.3", End::kClose, "Service version 1.5.3"},
            {"%s%n", End::kOK, "Service version %s%n"},  // a version is text, never a format
        };
        for (const auto& testCase : cases) {
            auto* dialog = new TLAboutDialog(ZTestString(testCase.version).get(), nullptr);
            c.equal(dialog->GetTitle().ToStdString(), std::string("About Telvane Agent"), "title");
            std::vector<std::string> lines = texts(dialog);
            c.check(lines.size() == 3 && lines[0] == "Version 1.5.2 (12569)" && lines[1] == testCase.serviceLine,
                    std::string("lines for ") + testCase.serviceLine);
            wxWeakRef<TLAboutDialog> alive(dialog);
            wxTheApp->CallAfter([dialog, end = testCase.end] {
                if (end == End::kEscape)
                    ZWxPressKey(dialog, WXK_ESCAPE);
                else if (end == End::kClose)
                    dialog->Close();
                else
                    ZWxClick(ZWxButton(dialog, TLPane::kResultOK));
            });
            c.equal(dialog->ShowModal(), TLPane::kResultOK, std::string("ends with OK: ") + testCase.serviceLine);
            c.check(ZWxPumpUntil([&alive] { return !alive; }), "the dialog goes");
        }
    }), "");
}

TEST(TLAboutDialogDPITest, PictureFollowsTheScreen) {
    const struct {
        int dpi;
        int side;
    } cases[] = {{96, 48}, {144, 72}};
    for (const auto& testCase : cases) {
        ZGUISession session;
        Z_START_GUI_OR_SKIP(session, ZGUISession::Options{.dpi = testCase.dpi, .hasAccessibility = false});
        EXPECT_EQ(ZRunWxChild(session.display(), [&testCase](ZWxChecks& c) {
            wxBitmap picture = TLAboutDialog::aboutBitmap();
            c.equal(picture.GetWidth(), testCase.side, "width");
            c.equal(picture.GetHeight(), testCase.side, "height");
        }), "") << testCase.dpi;
    }
}

}  // namespace
