// The active-connections window on a private X server: which clients are
// listed and how, the clock, the actions and their questions (also when an
// update removes the clicked row while its question is open), closing, the
// informer switch, and placement in the work area with a dock on screen.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Agent/App/Wx/TLActionBitmap.h"
#include "Agent/App/Wx/TLConnectionDialog.h"
#include "Agent/App/Wx/TLGUIHelper.h"
#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "Agent/App/Wx/ZAgentTestProcess.h"
#include "Agent/RPC/TLAgentDaemonEndpointRegistry.h"
#include "Agent/RPC/TLAgentRPCClient.h"
#include "Agent/RPC/TLStubAgent.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Threads/ZMonotonicClock.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Registry/ZRegistryTestRoots.h"
#include "Support/ZGUISession.h"
#include "Support/ZTestStrings.h"

namespace {

// The link as the window sees it: a client list the test sets, and the
// session actions the window sends.
class FakeAgent : public TLStubAgent {
public:
    static constexpr char kClassName[] = "FakeAgent";
    static ZRef<FakeAgent> create() { return ZRef<FakeAgent>(new FakeAgent); }
    void* conformsTo(ZClassName name) override { return ZConformsToChain<FakeAgent, TLStubAgent>(this, name); }

    ZRef<ZArray> clients;
    std::vector<std::string> sent;  // "session action" each

    void sessionAction(MObject* session, MObject* action, MObject* parameter) override {
        sent.push_back(ZTestText(ZConformsTo<ZString>(session)) + " " + ZTestText(ZConformsTo<ZString>(action)) +
                       (parameter ? " +parameter" : ""));
    }
    ZRef<ZArray> remoteClients() override { return clients; }
};

// The window in session "7" (or in none), noting the chats it opens.
class TestDialog : public TLConnectionDialog {
public:
    explicit TestDialog(MTLAgent* agent) : TLConnectionDialog(agent) {}
    bool hasOwnSession = true;
    std::vector<std::string> chats;

protected:
    ZRef<ZString> ownSessionID() const override { return hasOwnSession ? ZTestString("7") : nullptr; }
    void openChatForUser(const ZString* userID) override { chats.push_back(ZTestText(userID)); }
};

using Value = ZRef<ZObject>;
Value text(const char* value) { return Value(ZTestString(value)); }
Value number(int64_t value) { return Value(ZNumber::numberWithLongLong(value)); }
Value list(std::initializer_list<const char*> names) {
    ZRef<ZMutableArray> array = ZMutableArray::array();
    for (const char* name : names)
        (void)array->addObject(ZTestString(name).get());  // a fresh array takes every string
    return Value(array);
}
Value record(std::initializer_list<std::pair<const char*, Value>> pairs) {
    ZRef<ZMutableDictionary> dictionary = ZMutableDictionary::dictionary();
    for (const auto& [key, value] : pairs)
        (void)dictionary->setObjectForKey(value.get(), ZTestString(key).get());  // keys and values are never null here
    return Value(dictionary);
}
ZRef<ZArray> clientList(std::initializer_list<Value> records) {
    ZRef<ZMutableArray> array = ZMutableArray::array();
    for (const Value& value : records)
        (void)array->addObject(value.get());
    return array;
}
// A record of session "7" with the actions given.
Value client(const char* sessionID, Value actions, int64_t connectTS = 0) {
    return record({{"sessionID", text(sessionID)}, {"systemSessionID", text("7")}, {"serviceType", text("tlp")},
                   {"name", text(sessionID)}, {"connectTS", number(connectTS)}, {"availableActions", actions}});
}

int64_t nowSeconds() { return ZMonotonicMicroseconds() / 1000000; }

// The texts of a row: machine, name, type, time.
std::vector<std::string> rowTexts(TLConnectionDialog* dialog, const char16_t* sessionID) {
    std::vector<std::string> texts;
    if (wxPanel* panel = dialog->rowPanel(sessionID)) {
        for (wxStaticText* label : ZWxChildren<wxStaticText>(panel))
            texts.push_back(label->GetLabelText().ToStdString(wxConvUTF8));
    }
    return texts;
}

// The seconds of a "h:mm:ss" text.
int seconds(const std::string& text) {
    int h = 0, m = 0, s = 0;
    return std::sscanf(text.c_str(), "%d:%d:%d", &h, &m, &s) == 3 ? h * 3600 + m * 60 + s : -1;
}

void click(wxWindow* window) {
    for (wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
        wxMouseEvent event(type);
        event.SetEventObject(window);
        window->ProcessWindowEvent(event);
    }
}

void mouse(wxWindow* window, wxEventType type) {
    wxMouseEvent event(type);
    event.SetEventObject(window);
    window->ProcessWindowEvent(event);
}

// The open question box, or null.
wxDialog* openQuestion() {
    for (wxWindow* window : wxTopLevelWindows) {
        if (window->IsKindOf(wxCLASSINFO(wxDialog)) && static_cast<wxDialog*>(window)->IsModal())
            return static_cast<wxDialog*>(window);
    }
    return nullptr;
}

// Answers the next question with the button (6000 Yes, 6001 No) once it is
// open, first noting its text and running the step given.
void answerQuestion(int button, std::string* question, std::function<void()> meanwhile = nullptr, int tries = 200) {
    wxTheApp->CallAfter([=] {
        wxDialog* box = openQuestion();
        if (!box) {
            if (tries > 0)
                answerQuestion(button, question, meanwhile, tries - 1);
            return;
        }
        if (question) {
            for (wxStaticText* label : ZWxChildren<wxStaticText>(box))
                *question += label->GetLabelText().ToStdString(wxConvUTF8);
        }
        if (meanwhile)
            meanwhile();
        ZWxClick(ZWxButton(box, button));
    });
}

bool sameImage(const wxBitmap& a, const wxBitmap& b) {
    if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize())
        return false;
    const wxImage x = a.ConvertToImage();
    const wxImage y = b.ConvertToImage();
    return memcmp(x.GetData(), y.GetData(), static_cast<size_t>(x.GetWidth()) * x.GetHeight() * 3) == 0;
}

class TLConnectionDialogTest : public ::testing::Test {
protected:
    ZGUISession m_session;
};

TEST(TLConnectionDialogFormatTest, ElapsedTimes) {
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0:00:00"},
        {59999999, "0:00:59"},
        {3725LL * 1000000, "1:02:05"},
        {360000LL * 1000000, "100:00:00"},
        {-1, "0:00:00"},
        {-3725LL * 1000000, "0:00:00"},
        {std::numeric_limits<int64_t>::max(), "596523:14:07"},
        {std::numeric_limits<int64_t>::min(), "0:00:00"},
    };
    for (const auto& [micros, expected] : cases)
        EXPECT_EQ(TLConnectionDialog::formatElapsed(micros).ToStdString(), expected) << micros;
}

TEST_F(TLConnectionDialogTest, ListsTheSessionsClientsAsPlainText) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        ZRef<FakeAgent> agent = FakeAgent::create();
        auto* dialog = new TestDialog(agent.get());
        // The rows are made from one reading of the clock, however long
        // making them takes: each row's time is its own plus one skew.
        const int64_t now = nowSeconds();
        const int64_t maximum = std::numeric_limits<int64_t>::max();
        agent->clients = clientList({
            record({{"sessionID", text("a")}, {"systemSessionID", text("7")}, {"serviceType", text("tlp")},
                    {"name", text("a@b.c")}, {"machineuid", text("M-1")}, {"connectTS", number(now - 3725)},
                    {"availableActions", list({"chat", "zzz", "disconnect"})}}),
            record({{"sessionID", text("b")}, {"serviceType", text("vnc")}, {"name", text("")},
                    {"connectTS", number(now - 360000)}, {"availableActions", list({})}}),
            record({{"sessionID", text("c")}, {"systemSessionID", text("8")}, {"availableActions", list({})}}),
            record({{"sessionID", text("d")}, {"serviceType", text("rdp")}, {"availableActions", list({})}}),
            record({{"sessionID", text("e")}, {"serviceType", text("abc")}, {"connectTS", number(now)},
                    {"oldSessionsDuration", number(60)}, {"availableActions", list({})}}),
            record({{"sessionID", text("f")}, {"connectTS", number(now + 100)}, {"availableActions", list({})}}),
            record({{"sessionID", text("g")}, {"serviceType", text("tlp_ft")}, {"name", text("\x01x&y\n\xE2\x80\xAEz")},
                    {"machineuid", number(5)}, {"connectTS", number(maximum)}, {"availableActions", list({})}}),
            record({{"sessionID", text("h")}, {"serviceType", text("ssh")}, {"connectTS", number(-maximum)},
                    {"oldSessionsDuration", number(maximum)}, {"availableActions", list({})}}),
            // What cannot be shown is skipped.
            number(1),
            record({{"availableActions", list({})}}),
            record({{"sessionID", text("i")}}),
            record({{"sessionID", number(9)}, {"availableActions", list({})}}),
            record({{"sessionID", text("j")}, {"availableActions", text("chat")}}),
        });
        dialog->setActive(true);
        // On a loaded machine making the rows can cross into the next second:
        // the rows then all show the same few seconds more, read off row "a".
        const int64_t skew = rowTexts(dialog, u"a").empty() ? 0 : seconds(rowTexts(dialog, u"a").back()) - 3725;
        c.check(skew >= 0 && skew <= 5, "the rows were made from the time given: " + std::to_string(skew));
        const auto elapsed = [skew](int64_t secondsGiven) {
            return TLConnectionDialog::formatElapsed((secondsGiven + skew) * 1000000).ToStdString();
        };
        using Texts = std::vector<std::string>;
        const std::pair<const char16_t*, Texts> rows[] = {
            {u"a", {"M-1", "a@b.c", "Tarn", elapsed(3725)}},
            {u"b", {"", "Unnamed user", "VNC", elapsed(360000)}},
            {u"e", {"", "Unnamed user", "Unknown (abc)", elapsed(60)}},
            {u"f", {"", "Unnamed user", "Unknown ()", "0:00:00"}},
            {u"g", {"", "x&yz", "File Transfer", "0:00:00"}},
            {u"h", {"", "Unnamed user", "SSH", "596523:14:07"}},
        };
        for (const auto& [id, texts] : rows)
            c.check(rowTexts(dialog, id) == texts, "row " + ZTestText(ZTestStringOfUnits(id)));
        c.equal(dialog->rowPanels().size(), size_t(6), "rows listed");
        const auto images = dialog->actionImages(u"a");
        c.check(images.size() == 2 && images[0].second == u"chat" && images[1].second == u"disconnect",
                "chat and disconnect get images, an unknown action none");
        if (images.size() == 2) {
            c.equal(images[0].first->GetContainingSizer()->GetItem(images[0].first)->GetBorder(), 0, "no gap first");
            c.equal(images[1].first->GetContainingSizer()->GetItem(images[1].first)->GetBorder(), 5,
                    "the gap of the third element");
        }
        c.check(dialog->IsShown() && dialog->isTimerRunning(), "shown, the clock running");
        // The clock ticks each second.
        // The clock ticks each second (a slow machine may skip one), every row from the same reading.
        c.check(ZWxPumpUntil([&] { return rowTexts(dialog, u"a").back() != elapsed(3725); }, 10.0), "ticks");
        c.equal(seconds(rowTexts(dialog, u"a").back()) - 3725, seconds(rowTexts(dialog, u"e").back()) - 60,
                "every row ticks");
        c.check(seconds(rowTexts(dialog, u"a").back()) > 3725, "forward");

        // Without a session of its own only clients without the key are listed.
        dialog->hasOwnSession = false;
        dialog->update();
        c.check(!dialog->rowPanel(u"a") && dialog->rowPanel(u"b"), "a's session is not this one");

        // Thousands of clients.
        constexpr int kMany = 1000;
        ZRef<ZMutableArray> many = ZMutableArray::array();
        for (int i = 0; i < kMany; ++i)
            (void)many->addObject(record({{"sessionID", text(std::to_string(i).c_str())},
                                          {"availableActions", list({"chat"})}}).get());
        agent->clients = many;
        dialog->update();
        c.equal(dialog->rowPanels().size(), size_t(kMany), "every client listed");
        agent->clients = nullptr;
        dialog->update();
        c.check(!dialog->hasClients() && !dialog->IsShown() && !dialog->isTimerRunning(),
                "no clients: hidden, the clock stopped");
        dialog->Close(/*force=*/true);
        ZWxPump();
    }, /*seconds=*/300.0), "");  // a thousand rows take a while under the sanitizers
}

TEST_F(TLConnectionDialogTest, ActionsQuestionsAndClosing) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        ZRef<FakeAgent> agent = FakeAgent::create();
        auto* dialog = new TestDialog(agent.get());
        agent->clients = clientList({
            record({{"sessionID", text("a")}, {"name", text("a&b\x07")}, {"userID", text("a@b.c")},
                    {"availableActions", list({"chat", "disconnect"})}}),
            record({{"sessionID", text("b")}, {"availableActions", list({"chat"})}}),
        });
        dialog->setActive(true);
        auto image = [dialog](const char16_t* id, const std::u16string& action) -> TLActionBitmap* {
            for (const auto& [candidate, name] : dialog->actionImages(id))
                if (name == action)
                    return candidate;
            return nullptr;
        };
        // Chat opens the user's chat; without a user id nothing happens.
        click(image(u"a", u"chat"));
        click(image(u"b", u"chat"));
        c.check(dialog->chats == std::vector<std::string>{"a@b.c"}, "one chat opened");
        c.check(agent->sent.empty(), "chat sends nothing");

        // Disconnect asks: No sends nothing, Yes sends it.
        std::string question;
        answerQuestion(6001, &question);
        click(image(u"a", u"disconnect"));
        c.equal(question, std::string("This will disconnect a&b. Continue?"), "the question, plain text");
        c.check(agent->sent.empty(), "No sends nothing");
        answerQuestion(6000, nullptr);
        click(image(u"a", u"disconnect"));
        c.check(agent->sent == std::vector<std::string>{"a disconnect"}, "Yes sends disconnect");
        agent->sent.clear();

        // An update that removes the row while its question is open: the
        // click ends without touching what went, and nothing is sent.
        ZRef<ZArray> clients = agent->clients;
        answerQuestion(6000, nullptr, [&] {
            agent->clients = clientList({});
            dialog->update();
        });
        click(image(u"a", u"disconnect"));
        c.check(agent->sent.empty(), "a client that left is not disconnected");
        ZWxPump();
        // The same with the images rebuilt under the question: the row stays.
        agent->clients = clients;
        dialog->update();
        answerQuestion(6000, nullptr, [&] {
            agent->clients = clientList({
                record({{"sessionID", text("a")}, {"availableActions", list({"disconnect"})}}),
                record({{"sessionID", text("b")}, {"availableActions", list({"chat"})}}),
            });
            dialog->update();
        });
        click(image(u"a", u"disconnect"));
        c.check(agent->sent == std::vector<std::string>{"a disconnect"}, "the row found again by its session");
        ZWxPump();
        agent->sent.clear();

        // The main window closes it with force under the question: it goes
        // once the click has returned, and sends nothing.
        {
            auto* doomed = new TestDialog(agent.get());
            doomed->setActive(true);
            TLActionBitmap* doomedImage = nullptr;
            for (const auto& [candidate, name] : doomed->actionImages(u"a"))
                if (name == u"disconnect")
                    doomedImage = candidate;
            wxWeakRef<TestDialog> watch(doomed);
            answerQuestion(6000, nullptr, [doomed] { doomed->Close(/*force=*/true); });
            click(doomedImage);
            c.check(agent->sent.empty() && watch, "nothing sent, the window still there during the click");
            c.check(ZWxPumpUntil([&watch] { return !watch; }, 10.0), "and gone after it");
        }

        // Closing: asks while a client can be disconnected.
        std::string closing;
        answerQuestion(6001, &closing);
        dialog->Close();
        c.check(closing.find("This will disconnect all remote users") == 0, "asks");
        c.check(agent->sent.empty() && dialog->IsShown(), "No keeps everyone");
        agent->clients = clientList({
            client("a", list({"disconnect"})), client("b", list({"chat"})), client("c", list({"chat", "disconnect"})),
        });
        dialog->update();
        answerQuestion(6000, nullptr);
        dialog->Close();
        std::sort(agent->sent.begin(), agent->sent.end());
        c.check(agent->sent == std::vector<std::string>{"a disconnect", "c disconnect"},
                "one disconnect per disconnectable client");
        c.check(dialog->IsShown(), "the window stays until the service reports");
        // None disconnectable: minimized; none at all: hidden.
        agent->clients = clientList({client("b", list({"chat"}))});
        dialog->update();
        dialog->Close();
        c.check(ZWxPumpUntil([dialog] { return dialog->IsIconized(); }, 10.0), "minimized");
        agent->clients = clientList({});
        dialog->update();
        c.check(!dialog->IsShown() && !dialog->isTimerRunning(), "the last client gone: hidden");
        c.check(!ZWxPumpUntil([dialog] { return dialog->IsShown(); }, 1.0), "and it stays hidden");
        dialog->Close();
        c.check(!dialog->IsShown() && agent->sent.size() == 2, "closing without rows asks nothing");
        // The next client shows the window again, restored.
        agent->clients = clientList({client("a", list({"chat"}))});
        dialog->update();
        c.check(ZWxPumpUntil([dialog] { return dialog->IsShown() && !dialog->IsIconized(); }, 10.0),
                "shown restored");
        c.check(dialog->isTimerRunning(), "the clock runs");

        // The informer switch.
        dialog->setActive(false);
        c.check(!dialog->IsShown() && !dialog->isTimerRunning(), "off hides and stops the clock");
        dialog->update();
        c.check(!dialog->IsShown() && dialog->hasClients(), "off: rows refresh, nothing shows");
        dialog->setActive(true);
        c.check(dialog->IsShown() && dialog->isTimerRunning(), "on shows again");
        dialog->Close(/*force=*/true);
        ZWxPump();
    }), "");
}

TEST_F(TLConnectionDialogTest, SwitchLooksAndRebuilds) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasWindowManager = false, .hasAccessibility = false});
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        ZRef<FakeAgent> agent = FakeAgent::create();
        auto* dialog = new TestDialog(agent.get());
        ZRef<TLGUIHelper> gui = TLGUIHelper::sharedHelper();
        agent->clients = clientList({client("a", list({"soundDisable", "printersEnable", "observe", "control"}))});
        dialog->setActive(true);
        auto images = dialog->actionImages(u"a");
        c.equal(images.size(), size_t(4), "four switches");
        if (images.size() != 4)
            return;
        // Which switches start toggled, as the table says.
        c.check(images[0].first->isToggled() && !images[1].first->isToggled() && images[2].first->isToggled() &&
                    !images[3].first->isToggled(),
                "Disable and Force Observe start toggled");
        TLActionBitmap* sound = images[0].first;
        auto shows = [&](const char* name) { return sameImage(sound->GetBitmap(), gui->bitmap(name)); };
        c.check(shows("NOTIFIER_ICON_SOUND_PRESSED"), "toggled at rest");
        mouse(sound, wxEVT_ENTER_WINDOW);
        c.check(shows("NOTIFIER_ICON_SOUND_PRESSED_HOVER"), "toggled under the pointer");
        mouse(sound, wxEVT_LEFT_DOWN);
        c.check(shows("NOTIFIER_ICON_SOUND"), "toggled, held down");
        mouse(sound, wxEVT_LEFT_UP);
        c.check(!sound->isToggled() && shows("NOTIFIER_ICON_SOUND_HOVER"), "untoggled by the click, under the pointer");
        mouse(sound, wxEVT_LEAVE_WINDOW);
        c.check(shows("NOTIFIER_ICON_SOUND"), "untoggled at rest");
        // A release without a press is no click.
        mouse(sound, wxEVT_LEFT_UP);
        c.check(agent->sent == std::vector<std::string>{"a soundDisable"}, "one action sent");

        // The same actions keep the images and their looks; others rebuild.
        const uint64_t built = dialog->imagesBuilt();
        dialog->update();
        c.check(dialog->imagesBuilt() == built && dialog->actionImages(u"a")[0].first == sound && !sound->isToggled(),
                "unchanged actions keep the images");
        agent->clients = clientList({client("a", list({"soundEnable", "printersEnable", "observe", "control"}))});
        dialog->update();
        c.equal(dialog->imagesBuilt(), built + 4, "a different array rebuilds");
        c.check(!dialog->actionImages(u"a")[0].first->isToggled(), "Enable Sound starts untoggled");
        dialog->Close(/*force=*/true);
        ZWxPump();
    }), "");
}

// Placement in the work area, which a dock at the bottom makes smaller than
// the screen; the height fitted to three rows; a drag off the area snaps
// back once the move has ended; an update while minimized keeps the height.
TEST_F(TLConnectionDialogTest, PlacementHeightAndDrags) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    warden_test::Process dock(m_session.withEnvironment({"/usr/bin/trayer", "--edge", "bottom", "--height", "40",
                                                         "--SetDockType", "true", "--SetPartialStrut", "true"}));
    ASSERT_TRUE(dock.isStarted()) << "trayer did not start";
    const ZGUISession& session = m_session;
    EXPECT_EQ(ZRunWxChild(m_session.display(), [&session](ZWxChecks& c) {
        ZRef<FakeAgent> agent = FakeAgent::create();
        auto* dialog = new TestDialog(agent.get());
        ZRef<TLGUIHelper> gui = TLGUIHelper::sharedHelper();
        const wxRect screen = wxDisplay(0u).GetGeometry();
        c.check(ZWxPumpUntil([&] { return TLConnectionDialog::displayClientArea(dialog).height < screen.height; }, 20.0),
                "the dock makes the work area smaller");
        const wxRect area = TLConnectionDialog::displayClientArea(dialog);
        auto inCorner = [&] {
            const wxRect frame = dialog->GetRect();
            return frame.GetRight() == area.GetRight() - 1 && frame.GetBottom() == area.GetBottom() - 1;
        };
        auto rowHeights = [&](size_t rows) {
            int height = 0;
            const std::vector<wxPanel*> panels = dialog->rowPanels();
            for (size_t i = 0; i < rows && i < panels.size(); ++i)
                height += panels[i]->GetSize().GetHeight();
            return height + gui->scaledY(5) + 1;
        };
        agent->clients = clientList({client("a", list({"chat", "disconnect"}))});
        dialog->setActive(true);
        c.check(ZWxPumpUntil(inCorner, 10.0), "one pixel inside the work area's bottom-right corner");
        c.equal(dialog->GetClientSize().GetHeight(), rowHeights(1), "one row's height");

        agent->clients = clientList({client("a", list({"chat"})), client("b", list({"chat"})), client("c", list({"chat"})),
                                     client("d", list({"chat"}))});
        dialog->update();
        c.equal(dialog->GetClientSize().GetHeight(), rowHeights(3), "three rows' height");
        int stepX = 0, stepY = 0;
        dialog->listPanel()->GetScrollPixelsPerUnit(&stepX, &stepY);
        c.check(stepX == 0 && stepY == 5, "scrolls in steps of 5 pixels");
        c.check(dialog->listPanel()->GetVirtualSize().GetHeight() > dialog->listPanel()->GetClientSize().GetHeight(),
                "the fourth row is reached by scrolling");
        const std::vector<wxPanel*> panels = dialog->rowPanels();
        for (size_t i = 0; i < panels.size(); ++i) {
            wxWindowList& children = panels[i]->GetChildren();
            wxWindow* separator = children.empty() ? nullptr : children.back();
            c.check(separator && separator->IsShown() == (i + 1 < panels.size()),
                    "a separator under every row but the last, row " + std::to_string(i));
        }
        c.check(ZWxPumpUntil(inCorner, 10.0), "in the corner again");

        // Drags, as the window manager moves the frame.
        const std::string window = session.waitForWindow("Active Connections", 10.0);
        c.check(!window.empty(), "the window is found");
        std::string output;
        const wxRect frame = dialog->GetRect();
        auto inside = [&] {
            const wxRect now = dialog->GetRect();
            return area.Contains(now.GetTopLeft()) && area.Contains(now.GetBottomRight());
        };
        (void)session.run({"/usr/bin/xdotool", "windowmove", window, std::to_string(area.GetRight() - frame.width / 2),
                           std::to_string(area.y + 100)},
                          output);  // the wait below tells whether it moved
        c.check(ZWxPumpUntil([&] { return dialog->GetPosition().x != frame.x; }, 10.0), "the frame moved");
        c.check(ZWxPumpUntil(inside, 10.0), "a drag partly off the work area snaps back");
        c.equal(dialog->GetRect().GetRight(), area.GetRight() - 1, "against the right edge");
        const wxPoint middle(area.x + 200, area.y + 100);
        (void)session.run({"/usr/bin/xdotool", "windowmove", window, std::to_string(middle.x), std::to_string(middle.y)},
                          output);  // likewise
        auto near = [](int a, int b) { return std::abs(a - b) <= 60; };  // within the frame's decoration
        c.check(ZWxPumpUntil([&] { return near(dialog->GetPosition().x, middle.x) && near(dialog->GetPosition().y, middle.y); },
                             10.0),
                "moved inside");
        const wxPoint placed = dialog->GetPosition();
        c.check(!ZWxPumpUntil([&] { return dialog->GetPosition() != placed; }, 1.0), "a move inside stays");

        // Minimized: an update keeps the height; restoring fits it.
        const int threeRows = dialog->GetSize().GetHeight();  // the client size reads 0 while minimized
        dialog->Iconize(true);
        c.check(ZWxPumpUntil([dialog] { return dialog->IsIconized(); }, 10.0), "minimized");
        agent->clients = clientList({client("a", list({"chat"}))});
        dialog->update();
        c.equal(dialog->GetSize().GetHeight(), threeRows, "the height is kept while minimized");
        dialog->Iconize(false);
        c.check(ZWxPumpUntil([&] { return !dialog->IsIconized() && dialog->GetClientSize().GetHeight() == rowHeights(1); },
                             10.0),
                "restoring fits the height");
        c.check(ZWxPumpUntil(inside, 10.0), "and keeps it on the display");
        dialog->Close(/*force=*/true);
        ZWxPump();
    }), "");
    dock.signal(SIGTERM);
    (void)dock.waitForExit(10.0);  // killed when it does not end in time
}

// The clients as a scripted service sends them through the real link, and
// the disconnect that goes back to it.
TEST_F(TLConnectionDialogTest, ClientsFromTheServiceAndActionsBackToIt) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasWindowManager = false, .hasAccessibility = false});
    ZRegistryTestRoots roots;
    warden_test::Process service(std::vector<std::string>{
        "/usr/bin/python3", agent_test::sourceDir() + "/tests/Agent/App/Wx/fake_warden.py", "--answer"});
    ASSERT_TRUE(service.waitFor("\n", 20.0)) << service.output();
    const int port = agent_test::numberAfter(service.output(), "listening ");
    ASSERT_GT(port, 0) << service.output();
    ASSERT_TRUE(agent_test::publishPort(port));
    EXPECT_EQ(ZRunWxChild(m_session.display(), [&service](ZWxChecks& c) {
        ZRef<TLAgentRPCClient> link = TLAgentRPCClient::create(TLAgentDaemonEndpointRegistry::create().get(), nullptr,
                                                               /*isManagedLaunch=*/false, ZTestString("task").get(),
                                                               /*isElevated=*/false, nullptr);
        link->startSession();
        // The service's output grows while the GUI thread runs the link.
        auto serviceSaid = [&service](const std::string& text) {
            return ZWxPumpUntil([&] { return service.waitFor(text, 0.05); }, 20.0);
        };
        c.check(serviceSaid("\"updateState\""), "the link checks in");
        c.check(service.writeLine(
                    R"(send {"msg": "updateState", "connectionState": 2, "remoteClients": [)"
                    R"({"sessionID": "s1", "serviceType": "tlp", "name": "v@x.y", "connectTS": 0,)"
                    R"( "availableActions": ["chat", "disconnect"]},)"
                    R"({"sessionID": "s2", "serviceType": "rdp", "availableActions": []}, 7]})"),
                "the clients are sent");
        c.check(ZWxPumpUntil([&] { return link->remoteClients() && link->remoteClients()->count() == 3; }, 20.0),
                "the link has the clients");
        auto* dialog = new TestDialog(link.get());
        dialog->setActive(true);
        c.check(rowTexts(dialog, u"s1").size() == 4 && rowTexts(dialog, u"s1")[1] == "v@x.y" && dialog->rowPanels().size() == 1,
                "the one listed client");
        const auto images = dialog->actionImages(u"s1");
        c.check(images.size() == 2, "its two images");
        if (images.size() == 2) {
            answerQuestion(6000, nullptr);
            click(images[1].first);
            c.check(serviceSaid("\"sessionAction\""), "the action reaches the service");
            const std::string& said = service.output();
            const size_t at = said.find("\"sessionAction\"");
            const size_t start = said.rfind('\n', at) + 1;  // npos + 1 is 0: the first line
            const std::string line = said.substr(start, said.find('\n', at) - start);
            c.check(line.find("\"action\": \"disconnect\"") != std::string::npos &&
                        line.find("\"sessionID\": \"s1\"") != std::string::npos,
                    "disconnect of s1: " + line);
        }
        c.check(service.writeLine(R"(send {"msg": "updateState", "connectionState": 2, "remoteClients": []})"),
                "no clients are sent");
        c.check(ZWxPumpUntil([&] { return link->remoteClients() && link->remoteClients()->count() == 0; }, 20.0),
                "the link has none");
        dialog->update();
        c.check(!dialog->IsShown() && !dialog->hasClients(), "the window hides");
        link->stopSession();
        dialog->Close(/*force=*/true);
        ZWxPump();
    }), "");
}

}  // namespace
