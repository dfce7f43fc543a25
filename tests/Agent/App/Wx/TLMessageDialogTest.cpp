// The program's message box on a private X server: button ids and answers,
// the default OK, the text width and line gap at the screen's DPI (read from
// the display, never from a switch), and a layout built once.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <string>

#include "Agent/App/Wx/TLGUIHelper.h"
#include "Agent/App/Wx/TLMessageDialog.h"
#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "Support/ZGUISession.h"

namespace {

class TLMessageDialogTest : public ::testing::Test {
protected:
    ZGUISession m_session;
};

TEST_F(TLMessageDialogTest, ButtonsAnswerWithTheirIdsAndEscapeOrCloseCancel) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        // How the box is ended -> what ShowModal answers.
        enum class End { kFirst, kSecond, kThird, kEscape, kClose };
        const std::pair<End, int> cases[] = {
            {End::kFirst, 6000}, {End::kSecond, 6001}, {End::kThird, 6002}, {End::kEscape, 5101}, {End::kClose, 5101},
        };
        for (const auto& [end, expected] : cases) {
            auto* dialog = new TLMessageDialog("Remove the user?", "Telvane Agent", /*isWide=*/true, nullptr);
            c.equal(dialog->addButton("Yes", /*isDefault=*/false), 6000, "first id");
            c.equal(dialog->addButton("No", /*isDefault=*/true), 6001, "second id");
            c.equal(dialog->addButton("Cancel", /*isDefault=*/false), 6002, "third id");
            wxTheApp->CallAfter([dialog, end = end] {
                if (end == End::kEscape)
                    ZWxPressKey(dialog, WXK_ESCAPE);
                else if (end == End::kClose)
                    dialog->Close();
                else
                    ZWxClick(ZWxButton(dialog, end == End::kFirst ? 6000 : end == End::kSecond ? 6001 : 6002));
            });
            c.equal(dialog->ShowModal(), expected, "answer for case " + std::to_string(int(end)));
            ZWxPump();
        }
        // Another key is left to the dialog.
        auto* dialog = new TLMessageDialog("Text", "Telvane Agent", /*isWide=*/false, nullptr);
        wxTheApp->CallAfter([dialog, &c] {
            ZWxPressKey(dialog, 'A');
            c.check(dialog->IsModal(), "a letter does not end the box");
            ZWxClick(ZWxButton(dialog, 6000));
        });
        c.equal(dialog->ShowModal(), 6000, "the default OK");
        ZWxPump();
    }), "");
}

TEST_F(TLMessageDialogTest, DefaultOkLayoutOnceAndEmptyText) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        auto* dialog = new TLMessageDialog("", "Telvane Agent", /*isWide=*/false, nullptr);
        c.check(!dialog->isInitialized(), "no layout before the first show");
        dialog->Show();
        ZWxPump();
        wxButton* ok = ZWxButton(dialog, 6000);
        c.check(ok && ok->GetLabel() == "OK", "one OK button with id 6000");
        c.equal(ZWxChildren<wxButton>(dialog).size(), size_t(1), "only OK");
        c.equal(dialog->GetAffirmativeId(), 6000, "OK is the default");
        c.check(ZWxPumpUntil([ok] { return wxWindow::FindFocus() == ok; }), "OK has the focus");
        c.equal(ZWxChildren<wxStaticText>(dialog).size(), size_t(1), "an empty text is one empty label");
        const size_t children = ZWxChildren<wxWindow>(dialog).size();
        dialog->Show();
        c.equal(ZWxChildren<wxWindow>(dialog).size(), children, "a second show builds nothing again");
    }), "");
}

// At each DPI (the server's -dpi, and "Xft.dpi" when set, which wins) the
// helper sees it by itself; the box's text widths, line gap and margins
// follow it.
TEST(TLMessageDialogDPITest, TextWidthsFollowTheDisplayDPI) {
    struct Case {
        int serverDPI;
        bool setsXft;
        int xftDPI;
        int expectedDPI;
        int narrow;
        int wide;
        int gap;
        int margin;  // what wrapText takes off
    } cases[] = {
        {96, true, 96, 96, 300, 400, 4, 12},
        {120, false, 0, 120, 375, 500, 5, 15},  // from the screen's size in millimetres
        {144, true, 144, 144, 450, 600, 6, 18},
    };
    for (const Case& k : cases) {
        ZGUISession session;
        Z_START_GUI_OR_SKIP(session, ZGUISession::Options{.dpi = k.serverDPI, .setsXftDPI = k.setsXft,
                                                          .hasAccessibility = false});
        SCOPED_TRACE(k.serverDPI);
        EXPECT_EQ(ZRunWxChild(session.display(), [&k](ZWxChecks& c) {
            ZRef<TLGUIHelper> helper = TLGUIHelper::sharedHelper();
            c.equal(helper->dpiX(), k.expectedDPI, "horizontal DPI");
            c.equal(helper->dpiY(), k.expectedDPI, "vertical DPI");
            auto* frame = new wxFrame(nullptr, wxID_ANY, "measure");
            wxStaticText* label = helper->createLabel(frame, "x");
            const int twoWords = label->GetTextExtent("alpha beta").GetWidth();
            c.equal(helper->wrapText(label, "alpha beta", twoWords + k.margin, true).size(), size_t(1), "margin fits");
            c.equal(helper->wrapText(label, "alpha beta", twoWords + k.margin - 1, true).size(), size_t(2), "margin cuts");
            frame->Destroy();
            const std::string text = "one two three four five six seven eight nine ten eleven twelve thirteen "
                                     "fourteen fifteen sixteen seventeen eighteen nineteen twenty";
            for (bool isWide : {false, true}) {
                auto* dialog = new TLMessageDialog(text, "Telvane Agent", isWide, nullptr);
                dialog->Show();
                const int width = isWide ? k.wide : k.narrow;
                c.equal(dialog->textWidth(), width, "text width");
                std::vector<wxStaticText*> labels = ZWxChildren<wxStaticText>(dialog);
                c.check(labels.size() >= 2, "the text wraps");
                for (wxStaticText* label : labels) {
                    c.equal(label->GetMinSize().GetWidth(), width, "each line is as wide as the text");
                    c.check(label->GetTextExtent(label->GetLabel()).GetWidth() <= width, "a line fits");
                }
                if (labels.size() >= 2) {
                    wxSizerItem* second = labels[1]->GetContainingSizer()->GetItem(labels[1]);
                    c.equal(second ? second->GetBorder() : -1, k.gap, "line gap");
                }
                dialog->Hide();
                ZWxPump();
            }
        }), "");
    }
}

}  // namespace
