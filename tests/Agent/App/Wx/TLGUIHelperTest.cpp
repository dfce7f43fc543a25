// The GUI helper: text wrapping (with a measure of our own and with the
// real font), rounding and scale factors, DPI-aware images, the help domain
// and help pages opened through a fake "xdg-open" first on PATH, the themed
// button's looks, and confirm's answers.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "Agent/App/Wx/TLButton.h"
#include "Agent/App/Wx/TLGUIHelper.h"
#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "Support/ZGUISession.h"
#include "Support/ZTestStrings.h"

namespace {

std::vector<std::string> lines(const wxArrayString& wrapped) {
    std::vector<std::string> out;
    for (const wxString& line : wrapped)
        out.push_back(line.ToStdString());
    return out;
}

// Ten pixels a character.
int tenEach(const wxString& line) { return static_cast<int>(line.length()) * 10; }

TEST(TLGUIHelperTest, WrapLinesCases) {
    struct Case {
        const char* text;
        int width;
        std::vector<std::string> expected;
    } cases[] = {
        {"", 100, {""}},
        {"a\n", 100, {"a", ""}},
        {"  a", 100, {"a"}},
        {"aaaa bbbb cccc", 90, {"aaaa bbbb", "cccc"}},          // "aaaa bbbb " is 100 > 90
        {"aaaa bbbb cccc", 100, {"aaaa bbbb", "cccc"}},         // "aaaa bbbb c" is 110
        {"aaaa bbbb cccc", 140, {"aaaa bbbb cccc"}},
        {"averyveryverylongword x", 50, {"averyveryverylongword", "x"}},  // a word is never broken
        {"a b  ", 100, {"a b  "}},                               // trailing spaces stay
        {"aaa bbb ccc", 60, {"aaa", "bbb", "ccc"}},              // the space at a cut is on neither line
        {"one two\nthree four", -1, {"one two", "three four"}},  // negative: newlines only
        {"one two\n\nthree", 40, {"one", "two", "", "three"}},
    };
    for (const Case& k : cases)
        EXPECT_EQ(lines(TLGUIHelper::wrapLines(k.text, k.width, tenEach)), k.expected) << k.text << " @" << k.width;
}

TEST(TLGUIHelperTest, RoundsHalfUp) {
    const std::pair<double, int> rounding[] = {{17.5, 18}, {17.49, 17}, {12.0, 12}, {0.5, 1}, {15 * 1.25, 19}};
    for (const auto& [value, expected] : rounding)
        EXPECT_EQ(TLGUIHelper::roundHalfUp(value), expected) << value;
}

class TLGUIHelperWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasWindowManager = false, .hasAccessibility = false});
    }
    ZGUISession m_session;
};

TEST_F(TLGUIHelperWindowTest, ScaleFactorsAndHelpDomains) {
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        struct Factors {
            int dpiX, dpiY;
            bool isScaled;
            int margin;
        } factors[] = {{96, 96, false, 12}, {120, 96, true, 15}, {96, 97, true, 12}, {144, 144, true, 18}};
        for (const Factors& f : factors) {
            ZRef<TLGUIHelper> helper = TLGUIHelper::createWithDPI(f.dpiX, f.dpiY);
            double sx = 0;
            c.equal(helper->scaleFactors(&sx, nullptr), f.isScaled, "scaled at " + std::to_string(f.dpiX));
            c.equal(sx, f.dpiX / 96.0, "factor");
            c.equal(helper->scaledX(12), f.margin, "margin");
        }

        ZRef<TLGUIHelper> helper = TLGUIHelper::createWithDPI(96, 96);
        struct Domain {
            const char* gatewayURL;  // null: none
            const char* domain;
        } domains[] = {
            {nullptr, "telvane.com"},
            {"https://gateway.acme.example/", "acme.example"},
            {"https://relay.acme.example:8443/path", "relay.acme.example"},  // no gateway label: whole
            {"https://GATEWAY.acme.example/", "GATEWAY.acme.example"},       // case-sensitive
            {"not a url", "telvane.com"},
            {"https://gateway.bad%20host/", "telvane.com"},                  // not a host name
            {"https://a_b.example/", "telvane.com"},
            {"https://-bad.example/", "telvane.com"},
            {"https://gateway./", "telvane.com"},
        };
        for (const Domain& d : domains) {
            helper->setHelpDomainFromGatewayURL(d.gatewayURL ? ZTestString(d.gatewayURL).get() : nullptr);
            c.equal(helper->helpDomain().ToStdString(), std::string(d.domain), d.gatewayURL ? d.gatewayURL : "(none)");
        }
        helper->setHelpDomainFromGatewayURL(ZTestString("https://gateway.acme.example/").get());
        c.equal(helper->helpPageAddress("/help/agent-win/main", "").ToStdString(),
                std::string("https://acme.example/help/agent-win/main"), "no subdomain, no dot");
        c.equal(helper->helpPageAddress("/contact", "support").ToStdString(),
                std::string("https://support.acme.example/contact"), "subdomain and one dot");
    }), "");
}

TEST_F(TLGUIHelperWindowTest, WrapsWithTheRealFontAndMeasuresLabels) {
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        ZRef<TLGUIHelper> helper = TLGUIHelper::sharedHelper();
        auto* frame = new wxFrame(nullptr, wxID_ANY, "measure");
        wxStaticText* label = helper->createLabel(frame, "x");
        const int twoWords = label->GetTextExtent("alpha beta").GetWidth();
        // Exactly the width of two words keeps them; a pixel less cuts.
        c.check(lines(helper->wrapText(label, "alpha beta gamma", twoWords + label->GetTextExtent(" ").GetWidth(),
                                       false)) == std::vector<std::string>{"alpha beta", "gamma"},
                "cut after two words");
        c.check(lines(helper->wrapText(label, "alpha beta", twoWords, false)) ==
                    std::vector<std::string>{"alpha beta"},
                "the measured line fits at its own width");
        c.check(lines(helper->wrapText(label, "alpha beta", twoWords - 1, false)) ==
                    std::vector<std::string>{"alpha", "beta"},
                "a pixel less cuts");
        // The margin (12 at 96 dpi) comes off the width.
        c.check(lines(helper->wrapText(label, "alpha beta", twoWords + 12, true)).size() == 1, "margin 12 fits");
        c.check(lines(helper->wrapText(label, "alpha beta", twoWords + 11, true)).size() == 2, "margin 12 cuts");
        // The label text of the wrapped label: mnemonic ampersands removed.
        c.check(lines(helper->wrapTextForLabel("Save && Quit", 500, frame, TLGUIHelper::kLabel, false)) ==
                    std::vector<std::string>{"Save & Quit"},
                "the label text");
        c.equal(helper->maxTextWidth(nullptr, frame, TLGUIHelper::kLabel, false), 0, "no strings");
        c.equal(helper->maxTextWidth(ZMutableArray::array().get(), frame, TLGUIHelper::kLabel, true), 10, "padded");
        ZRef<ZMutableArray> texts = ZMutableArray::arrayWithObjects({ZTestString("alpha beta").get(), ZTestString("a").get()});
        c.equal(helper->maxTextWidth(texts.get(), frame, TLGUIHelper::kLabel, false), twoWords, "the widest");
        // Looks: fonts 5/6 of the one before, separators 1 pixel at 96 dpi.
        c.check(helper->smallFont().GetPointSize() < helper->defaultFont().GetPointSize(), "small font is smaller");
        c.equal(helper->createSeparator(frame, true)->GetMinSize().GetWidth(), 1, "vertical separator");
        c.equal(helper->createSeparator(frame, false)->GetMinSize().GetHeight(), 1, "horizontal separator");
        c.check(label->GetForegroundColour() == wxColour(0x40, 0x40, 0x40), "label colour");
        frame->Destroy();
        ZWxPump();
    }), "");
}

TEST_F(TLGUIHelperWindowTest, BitmapsFollowTheScaleOnEachAxis) {
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        struct Case {
            int dpiX, dpiY, width, height;
        } cases[] = {{96, 96, 13, 13}, {120, 96, 16, 13}, {96, 120, 13, 16}, {120, 120, 16, 16},
                     {144, 144, 19, 19}, {192, 192, 26, 26}};
        for (const Case& k : cases) {
            wxBitmap bitmap = TLGUIHelper::createWithDPI(k.dpiX, k.dpiY)->bitmap("AGENT_BUTTON_HELP");
            const std::string at = std::to_string(k.dpiX) + "x" + std::to_string(k.dpiY);
            c.equal(bitmap.GetWidth(), k.width, "width at " + at);
            c.equal(bitmap.GetHeight(), k.height, "height at " + at);
        }
        c.equal(TLGUIHelper::createWithDPI(120, 120)->bitmap("ICON_ABOUT").GetWidth(), 60, "about picture at 120");
        c.check(!TLGUIHelper::createWithDPI(96, 96)->bitmap("NO_SUCH_IMAGE").IsOk(), "a missing image is empty");
    }), "");
}

TEST_F(TLGUIHelperWindowTest, HelpPageOpensWithTheAddressAsOneArgument) {
    // The fake xdg-open writes its argument count and arguments into a FIFO.
    const std::string bin = m_session.folder() / "bin";
    const std::string fifo = m_session.folder() / "opened";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << fifo << "'\n";
    ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0755), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    setenv("PATH", (bin + ":" + std::getenv("PATH")).c_str(), 1);

    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        ZRef<TLGUIHelper> helper = TLGUIHelper::sharedHelper();
        helper->setHelpDomainFromGatewayURL(ZTestString("https://gateway.acme.example/").get());
        c.check(helper->openHelpPage("/help/agent-win/main?a=1 b;$(touch x)&c", "").ok(), "started");
        ZWxPump();
    }), "");
    std::string text;
    const double end = warden_test::monotonicNow() + 30.0;
    while (text.find('\n', text.find('\n') + 1) == std::string::npos) {
        pollfd entry{reader, POLLIN, 0};
        const int left = static_cast<int>((end - warden_test::monotonicNow()) * 1000);
        if (left <= 0 || poll(&entry, 1, left) <= 0)
            break;
        char buffer[512];
        const ssize_t n = read(reader, buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
        else if (n == 0 && !text.empty())
            break;
    }
    close(reader);
    EXPECT_EQ(text, "1\nhttps://acme.example/help/agent-win/main?a=1 b;$(touch x)&c\n");
}

// A square button with a label ("+", "-") is as high as an ordinary
// button, at least as wide as high, and fitted to its label (the theme's
// padding does not count against it), so that the toolkit draws the label;
// one without a label stays square.
TEST_F(TLGUIHelperWindowTest, SquareButtonsLeaveRoomForTheirLabel) {
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        ZRef<TLGUIHelper> helper = TLGUIHelper::sharedHelper();
        auto* frame = new wxFrame(nullptr, wxID_ANY, "buttons");
        auto* ordinary = new wxButton(frame, wxID_ANY, "+");
        const int height = ordinary->GetSize().GetHeight();
        for (const char* label : {"+", "-", "Remove"}) {
            TLButton* button = helper->createButton(frame, label, /*isSquare=*/true, wxID_ANY, false, wxDefaultSize);
            const wxSize size = button->GetMinSize();
            c.equal(size.GetHeight(), height, std::string(label) + ": an ordinary button's height");
            c.check(size.GetWidth() >= height && size.GetWidth() >= button->GetBestSize().GetWidth(),
                    std::string(label) + ": room for the label");
            c.check(button->HasFlag(wxBU_EXACTFIT), std::string(label) + ": fitted to the label");
            c.equal(button->GetMaxSize().GetWidth(), size.GetWidth(), std::string(label) + ": fixed width");
        }
        TLButton* plain = helper->createButton(frame, "", /*isSquare=*/true, wxID_ANY, true, wxDefaultSize);
        c.equal(plain->GetMinSize().GetWidth(), plain->GetMinSize().GetHeight(), "no label: square");
        frame->Destroy();
    }), "");
}

TEST_F(TLGUIHelperWindowTest, ButtonLooksFollowTheMouse) {
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        ZRef<TLGUIHelper> helper = TLGUIHelper::sharedHelper();
        auto* frame = new wxFrame(nullptr, wxID_ANY, "buttons");
        TLButton* button = helper->createButton(frame, "", /*isSquare=*/true, wxID_ANY, /*isBorderless=*/true,
                                                wxDefaultSize);
        c.equal(button->GetMinSize().GetWidth(), button->GetMinSize().GetHeight(), "square");
        button->setBitmapForState(helper->bitmap("AGENT_BUTTON_CLIPBOARD"), TLButton::kNormal);
        button->setBitmapForState(helper->bitmap("AGENT_BUTTON_CLIPBOARD_HOVER"), TLButton::kHover);
        button->setBitmapForState(helper->bitmap("AGENT_BUTTON_CLIPBOARD_PRESSED"), TLButton::kPressed);
        auto mouse = [button](wxEventType type) {
            wxMouseEvent event(type);
            event.SetEventObject(button);
            button->ProcessWindowEvent(event);
        };
        c.equal(button->shownState(), int(TLButton::kNormal), "normal at first");
        mouse(wxEVT_ENTER_WINDOW);
        c.equal(button->shownState(), int(TLButton::kHover), "hover");
        mouse(wxEVT_LEFT_DOWN);
        c.equal(button->shownState(), int(TLButton::kPressed), "pressed");
        mouse(wxEVT_LEAVE_WINDOW);  // leaving with the button held
        c.check(!button->isHover() && !button->isPressed(), "leaving clears hover and pressed");
        c.equal(button->shownState(), int(TLButton::kNormal), "normal after leaving");
        mouse(wxEVT_ENTER_WINDOW);
        mouse(wxEVT_LEFT_DCLICK);
        c.equal(button->shownState(), int(TLButton::kPressed), "a double click presses");
        mouse(wxEVT_LEFT_UP);
        c.equal(button->shownState(), int(TLButton::kHover), "released: hover");
        // Without a disabled bitmap the look stays, the button goes off.
        button->setEnabled(false);
        c.equal(button->shownState(), int(TLButton::kHover), "no disabled bitmap: the look stays");
        c.check(!button->IsEnabled(), "but the button is off");
        frame->Destroy();
        ZWxPump();
    }), "");
}

TEST_F(TLGUIHelperWindowTest, ConfirmAnswersTrueOnlyForTheFirstButton) {
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        ZRef<TLGUIHelper> helper = TLGUIHelper::sharedHelper();
        enum class End { kFirst, kSecond, kEscape, kClose };
        const std::pair<End, bool> cases[] = {
            {End::kFirst, true}, {End::kSecond, false}, {End::kEscape, false}, {End::kClose, false}};
        for (const auto& [end, expected] : cases) {
            wxTheApp->CallAfter([&c, end = end] {
                wxDialog* dialog = nullptr;
                for (wxWindow* window : wxTopLevelWindows)
                    if (auto* d = wxDynamicCast(window, wxDialog); d && d->IsModal())
                        dialog = d;
                if (!c.check(dialog != nullptr, "the box is open"))
                    return;
                wxButton* first = ZWxButton(dialog, 6000);
                c.check(ZWxPumpUntil([first] { return wxWindow::FindFocus() == first; }),
                        "the first button has the focus");
                if (end == End::kEscape)
                    ZWxPressKey(dialog, WXK_ESCAPE);
                else if (end == End::kClose)
                    dialog->Close();
                else
                    ZWxClick(ZWxButton(dialog, end == End::kFirst ? 6000 : 6001));
            });
            c.equal(helper->confirm(ZTestString("Quit?").get(), nullptr, ZTestString("Yes").get(),
                                    ZTestString("No").get(), /*isWarning=*/true, nullptr),
                    expected, "answer for case " + std::to_string(int(end)));
            ZWxPump();
        }
    }), "");
}

}  // namespace
