// The main window's tray clicks, menu commands, Copy, Turn Agent, the update
// start and the close rules with the orderly shut-down: on a private X
// server with a scripted link, and the real agent with a tray against the
// service's Python stand-in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/taskbar.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Shared/App/TLAgentDefaultsAgent.h"
#include "Agent/App/Wx/TLAgentFrame.h"
#include "Agent/App/Wx/TLAgentFrameTestSupport.h"
#include "Agent/App/Wx/TLButton.h"
#include "Agent/App/Wx/WXDialog.h"
#include "Agent/App/Wx/ZWXDialogManager.h"
#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "Agent/Chat/Wx/TLChatWindowController.h"
#include "Shared/Update/ZUpdater.h"
#include "Shared/Update/ZUpdaterUIController.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZGUISession.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

using namespace frame_test;

// The link with viewers, the running flag and the calls the window makes.
class ViewerAgent : public ScriptedAgent {
public:
    static constexpr char kClassName[] = "ViewerAgent";
    static ZRef<ViewerAgent> create(int32_t state) {
        ZRef<ViewerAgent> agent(new ViewerAgent);
        ZRef<ScriptedAgent> ready = readyAgent(state);
        agent->state = ready->state;
        agent->uid = ready->uid;
        agent->name = ready->name;
        agent->record = ready->record;
        return agent;
    }
    void* conformsTo(ZClassName name) override { return ZConformsToChain<ViewerAgent, ScriptedAgent>(this, name); }

    ZRef<ZArray> clients;
    bool running = true;
    std::vector<std::string> calls;

    ZRef<ZArray> remoteClients() override { return clients; }
    bool isRunning() override { return running; }
    void start() override { calls.push_back("start"); }
    void stop() override { calls.push_back("stop"); }
    void sessionAction(MObject* session, MObject* action, MObject* parameter) override {
        calls.push_back(ZTestText(ZConformsTo<ZString>(session)) + " " + ZTestText(ZConformsTo<ZString>(action)) +
                        (parameter ? " +parameter" : ""));
    }
    ZRef<ZString> productVersion() override { return ZTestString("9.8.7"); }

    // Viewers by session id, each with the actions given.
    void setViewers(const std::vector<std::pair<const char*, std::vector<std::string>>>& viewers) {
        ZRef<ZMutableArray> list = ZMutableArray::array();
        for (const auto& [id, actions] : viewers) {
            ZRef<ZMutableDictionary> entry = ZMutableDictionary::dictionary();
            (void)entry->setObjectForKey(ZTestString(id).get(), ZTestString("sessionID").get());
            (void)entry->setObjectForKey(ZTestString("tlp").get(), ZTestString("serviceType").get());
            (void)entry->setObjectForKey(ZTestString(id).get(), ZTestString("name").get());
            (void)entry->setObjectForKey(ZNumber::numberWithLongLong(0).get(), ZTestString("connectTS").get());
            (void)entry->setObjectForKey(names(actions).get(), ZTestString("availableActions").get());
            (void)list->addObject(entry.get());
        }
        clients = list;
    }
};

// The window with the application's terminating flag and the update folder
// under the test's control.
class CommandFrame : public TestFrame {
public:
    static ZRef<CommandFrame> make(MTLAgent* agent) {
        ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
        ZRef<CommandFrame> frame(new CommandFrame(agent, defaults.get()));
        frame->construct();
        // As in the agent, the window is the application's top window.
        wxTheApp->SetTopWindow(frame.get());
        return frame;
    }
    bool appTerminating = false;
    std::string folder;
    using TLAgentFrame::runUpdate;

    // Lets the toolkit delete the window (the test's reference is dropped
    // without a release) and waits until it has; true when it went.
    static bool goes(ZRef<CommandFrame>& frame) {
        bool isGone = false;
        CommandFrame* window = frame.get();
        window->m_gone = &isGone;
        (void)frame.leakRef();
        if (ZWxPumpUntil([&] { return isGone; }))
            return true;
        window->m_gone = nullptr;
        frame = ZRef<CommandFrame>::adopt(window);  // still here: the reference is taken back
        return false;
    }
    ~CommandFrame() override {
        if (m_gone)
            *m_gone = true;
    }

protected:
    CommandFrame(MTLAgent* agent, MTLAgentDefaults* defaults) : TestFrame(agent, defaults) {}
    bool isApplicationTerminating() override { return appTerminating; }
    std::string updateFolder() override { return folder; }

private:
    bool* m_gone = nullptr;  // set when the toolkit deletes the window
};

// The updater's dialog as a list of what it was asked to show.
class RecordingUpdaterUI : public ZObject, public ZUpdaterUIController {
public:
    static constexpr char kClassName[] = "RecordingUpdaterUI";
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<RecordingUpdaterUI, ZObject, ZUpdaterUIController>(this, name);
    }
    std::vector<std::string> shown;
    void show() override {}
    void close() override {}
    void showError(int32_t code, bool) override { shown.push_back("error " + std::to_string(code)); }
    void showChecking() override { shown.push_back("checking"); }
    void showUpToDate(const ZString*) override {}
    void showDownloading() override {}
    void setDownloadProgress(uint64_t, uint64_t) override {}
    void showReadyToInstall(bool) override {}
    void showUpdateFound(const ZString*, const ZString*, bool) override {}
    void showUpdateAvailable(const ZString*, const ZString*) override {}
    void setReleaseNotes(const ZString*) override {}
    void openManualDownload(const ZString*) override {}
    void setSkippedVersion(int32_t) override {}
    int32_t skippedVersion() override { return 0; }
    void setAttachToMainWindow(bool) override {}
};

void menu(TLAgentFrame* frame, int id) {
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(frame);
    frame->ProcessWindowEvent(event);
}

void press(TLAgentFrame* frame, TLButton* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    frame->ProcessWindowEvent(event);
}

// Answers the quit question with Yes (true) or No once it is open, noting
// its text.
void answerQuit(bool isYes, std::string* question) {
    ZWxWhenModal(
        [](wxDialog* dialog) { return ZWxLabelTexts(dialog).find("Closing Telvane Agent") != std::string::npos; },
        [isYes, question](wxDialog* dialog) {
            *question = ZWxLabelTexts(dialog);
            std::vector<wxButton*> buttons = ZWxChildren<wxButton>(dialog);
            for (wxButton* button : buttons) {
                if (button->GetLabel() == (isYes ? "Yes" : "No")) {
                    ZWxClick(button);
                    return;
                }
            }
            dialog->EndModal(wxID_CANCEL);
        },
        question);
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool writeScript(const std::string& path, const std::string& body, mode_t mode = 0700) {
    return ZWriteFile(path, "#!/bin/sh\n" + body) && chmod(path.c_str(), mode) == 0;
}

class TLAgentFrameCommandsTest : public ::testing::Test {
protected:
    std::string runInChild(const std::function<void(ZWxChecks&)>& body,
                           const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        return ZRunWxChild(m_session.display(), body, 180.0, environment);
    }
    ZGUISession m_session;
};

// The close box hides; Quit without viewers ends at once without a question;
// with viewers No changes nothing (the close box then hides again) and Yes
// disconnects every viewer that can be; the session's end and a forced
// close ask nothing and disconnect nobody; a close during the shut-down is
// ignored.
TEST_F(TLAgentFrameCommandsTest, CloseRules) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(runInChild([](ZWxChecks& c) {
        struct Case {
            const char* name;
            bool hasViewers;
            bool isQuit;            // Quit from the menu, else a close request
            bool isForced;          // the close cannot be refused
            bool appTerminating;    // the session ends
            int answer;             // 1 Yes, 0 No, -1 no question expected
            bool ends;              // the window goes
            std::vector<std::string> calls;
        };
        const Case cases[] = {
            {"close box", false, false, false, false, -1, false, {}},
            {"close box with viewers", true, false, false, false, -1, false, {}},
            {"quit without viewers", false, true, false, false, -1, true, {}},
            {"quit with viewers, No", true, true, false, false, 0, false, {}},
            {"quit with viewers, Yes", true, true, false, false, 1, true, {"s1 disconnect", "s3 disconnect"}},
            {"session end with viewers", true, false, true, true, -1, true, {}},
            {"session end with viewers, close allowed to veto", true, false, false, true, -1, true, {}},
            {"forced close with viewers", true, false, true, false, -1, true, {}},
        };
        for (const Case& test : cases) {
            const std::string at = std::string(" (") + test.name + ")";
            ZRef<ViewerAgent> agent = ViewerAgent::create(2);
            if (test.hasViewers)
                agent->setViewers({{"s1", {"chat", "disconnect"}}, {"s2", {"chat"}}, {"s3", {"disconnect"}}});
            ZRef<CommandFrame> frame = CommandFrame::make(agent.get());
            frame->appTerminating = test.appTerminating;
            frame->Show();
            ZWxPump();
            std::string question;
            if (test.answer >= 0)
                answerQuit(test.answer == 1, &question);
            if (test.isQuit)
                menu(frame.get(), TLAgentFrame::kCommandQuit);
            else
                (void)frame->Close(test.isForced);
            c.equal(question.find("will disconnect all remote users") != std::string::npos, test.answer >= 0,
                    "the question" + at);
            std::string calls;
            for (const std::string& call : agent->calls)
                calls += "[" + call + "]";
            std::vector<std::string> sorted = agent->calls;
            std::sort(sorted.begin(), sorted.end());  // in the order of the connections window's list
            c.check(sorted == test.calls, "the session actions " + calls + at);
            c.equal(frame->isTerminating(), test.ends, "terminating" + at);
            if (test.ends) {
                // Nothing more happens once the shut-down runs.
                menu(frame.get(), TLAgentFrame::kCommandQuit);
                (void)frame->Close(/*force=*/true);
                c.equal(agent->calls.size(), test.calls.size(), "no second round of actions" + at);
                c.check(!frame->terminate(nullptr), "a second shut-down does nothing" + at);
                c.check(CommandFrame::goes(frame), "the window goes" + at);
                continue;
            }
            c.check(!frame->IsShown() || test.answer == 0, "hidden" + at);
            c.check(!frame->isQuitRequested(), "no quit pending" + at);
            if (test.answer == 0) {
                // The close box now hides without asking again.
                (void)frame->Close(/*force=*/false);
                c.check(!frame->IsShown() && !frame->isTerminating(), "then the close box hides" + at);
            }
            ZWxPump();
        }
    }),
              "");
}

// The shut-down closes the chat window and every open dialog, newest first,
// one at a time; the window goes after the last one.
TEST_F(TLAgentFrameCommandsTest, ShutDownClosesDialogsNewestFirst) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(runInChild([](ZWxChecks& c) {
        ZRef<ViewerAgent> agent = ViewerAgent::create(2);
        ZRef<CommandFrame> frame = CommandFrame::make(agent.get());
        menu(frame.get(), TLAgentFrame::kCommandChat);
        ZWxPump();
        c.check(frame->chatWindowController()->window() != nullptr, "Chat opens the chat window");
        std::vector<std::string> closed;
        for (const char* title : {"A", "B", "C"}) {
            auto* dialog = new WXDialog(nullptr, wxID_ANY, title);
            dialog->Bind(wxEVT_CLOSE_WINDOW, [dialog, &closed](wxCloseEvent&) {
                closed.push_back(dialog->GetTitle().ToStdString());
                dialog->Destroy();
            });
            dialog->Show();
        }
        menu(frame.get(), TLAgentFrame::kCommandQuit);
        c.check(frame->isTerminating(), "terminating");
        c.check(frame->chatWindowController()->window() == nullptr, "the chat window is closed");
        c.check(closed == std::vector<std::string>{"C"}, "only the newest is closed at first");
        c.check(CommandFrame::goes(frame), "the window goes after the last dialog");
        c.check(closed == std::vector<std::string>({"C", "B", "A"}), "newest first");
        c.check(ZWXDialogManager::sharedManager()->dialogs().empty(), "no dialog left");
    }),
              "");
}

// Help and Feedback give their pages to xdg-open; Close window hides; a
// left click on the tray icon shows and restores the window, except while
// it is disabled; About opens once; Check for updates is an
// interactive check.
TEST_F(TLAgentFrameCommandsTest, MenuCommandsAndTrayClicks) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    ZTemporaryDirectory folder;
    ASSERT_TRUE(folder.isValid());
    const std::string record = folder / "opened";
    ASSERT_TRUE(writeScript(folder / "xdg-open", "printf '%s\\n' \"$*\" >> '" + record + "'\n"));
    const std::string path = folder.path() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    EXPECT_EQ(runInChild(
                  [&record](ZWxChecks& c) {
                      ZRef<ViewerAgent> agent = ViewerAgent::create(2);
                      ZRef<CommandFrame> frame = CommandFrame::make(agent.get());
                      auto opened = [&record](size_t lines) {
                          return ZWxPumpUntil([&] {
                              const std::string text = readAll(record);
                              return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines;
                          });
                      };
                      menu(frame.get(), TLAgentFrame::kCommandHelp);
                      c.check(opened(1), "Help opens a page");
                      menu(frame.get(), TLAgentFrame::kCommandFeedback);
                      c.check(opened(2), "Feedback opens a page");
                      press(frame.get(), frame->helpButton());
                      c.check(opened(3), "the Help button opens a page");
                      c.equal(readAll(record),
                              std::string("https://telvane.com/help/agent-win/main\nhttps://telvane.com/contact\n"
                                          "https://telvane.com/help/agent-win/main\n"),
                              "the pages");

                      frame->Show();
                      ZWxPump();
                      menu(frame.get(), TLAgentFrame::kCommandCloseWindow);
                      c.check(!frame->IsShown() && !frame->isTerminating(), "Close window hides");
                      frame->showFrame();
                      c.check(frame->IsShown(), "shown again");
                      frame->Iconize(true);
                      frame->Hide();
                      wxTaskBarIconEvent left(wxEVT_TASKBAR_LEFT_UP, frame->trayIcon());
                      frame->Disable();
                      frame->trayIcon()->ProcessEvent(left);
                      c.check(!frame->IsShown(), "no tray click while a modal dialog runs");
                      frame->Enable();
                      frame->trayIcon()->ProcessEvent(left);
                      c.check(frame->IsShown() && !frame->IsIconized(), "a left click shows and restores");

                      int abouts = 0;
                      frame->modal = [&](wxDialog*) {
                          ++abouts;
                          menu(frame.get(), TLAgentFrame::kCommandAbout);  // a second request while it runs
                          return static_cast<int>(wxID_OK);
                      };
                      menu(frame.get(), TLAgentFrame::kCommandAbout);
                      c.equal(abouts, 1, "About runs once");
                      c.check(frame->panesRun == std::vector<std::string>{"dialog"} ||
                                  (frame->panesRun.size() == 1 && !frame->panesRun[0].empty()),
                              "one About dialog");

                      const std::string system = frame->osDescription().ToStdString(wxConvUTF8);
                      c.check(std::regex_match(system, std::regex("Linux .+ \\([0-9]+\\.[0-9]+\\.[0-9]+\\)")),
                              "the system description: " + system);

                      ZRef<ZUpdater> updater = ZUpdater::sharedUpdater();
                      ZRef<RecordingUpdaterUI> ui(new RecordingUpdaterUI);
                      updater->setUIController(ui.get());
                      menu(frame.get(), TLAgentFrame::kCommandCheckForUpdates);
                      c.check(!ui->shown.empty() && ui->shown[0] == "checking", "an interactive check");
                      updater->cancelAllOperations();
                      updater->setUIController(nullptr);
                  },
                  {{"PATH", path}}),
              "");
}

// Copy: the computer ID form, the computer name form in state 12, the
// placeholders as shown, and the whole access code where the field shortens
// it; read back by xclip.
TEST_F(TLAgentFrameCommandsTest, CopyPutsTheDetailsOnTheClipboard) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(runInChild([](ZWxChecks& c) {
        const std::string longCode = "a-very-long-access-code-that-cannot-fit-in-the-field-of-the-header-0123456789";
        struct Case {
            int32_t state;
            std::string code;
            std::string expected;
        };
        const Case cases[] = {
            {2, "tiger-42", "Computer ID: 123 456 789, Access Code: tiger-42"},
            {12, "tiger-42", "Computer Name: desk-7, Access Code: tiger-42"},
            {0, "tiger-42", "Computer ID: ------, Access Code: ----"},
            {2, longCode, "Computer ID: 123 456 789, Access Code: " + longCode},
        };
        for (const Case& test : cases) {
            const std::string at = " (state " + std::to_string(test.state) + ", " + test.code.substr(0, 10) + ")";
            ZRef<ViewerAgent> agent = ViewerAgent::create(test.state);
            agent->record->accessCode().code = ZTestString(test.code);
            ZRef<CommandFrame> frame = CommandFrame::make(agent.get());
            if (test.code == longCode)
                c.check(text(frame->accessCodeText()).size() < longCode.size(), "the field shortens the code" + at);
            press(frame.get(), frame->copyButton());
            wxArrayString output;
            wxArrayString errors;
            // A synchronous run keeps serving the clipboard while xclip asks.
            const long status = wxExecute("/usr/bin/xclip -o -selection clipboard", output, errors, wxEXEC_SYNC);
            c.equal(status, 0L, "xclip ran" + at);
            std::string pasted;
            for (const wxString& line : output)
                pasted += (pasted.empty() ? "" : "\n") + line.ToStdString(wxConvUTF8);
            c.equal(pasted, test.expected, "the clipboard" + at);
        }
        c.equal(TLAgentFrame::connectionDetailsText(12, /*hasAgent=*/false, "------", "n", "----").ToStdString(),
                std::string("Computer ID: ------, Access Code: ----"), "without a link: the computer ID form");
    }),
              "");
}

// Turn Agent: the lock first, then stop or start; the item's label follows
// the running flag and it is off in state 11 and while a viewer is
// connected.
TEST_F(TLAgentFrameCommandsTest, TurnAgentOffAndOn) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(runInChild([](ZWxChecks& c) {
        ZRef<ViewerAgent> agent = ViewerAgent::create(2);
        ZRef<CommandFrame> frame = CommandFrame::make(agent.get());
        frame->isUnlocked = false;
        menu(frame.get(), TLAgentFrame::kCommandToggleAgent);
        c.check(agent->calls.empty(), "a refused lock changes nothing");
        c.check(frame->unlockRequests == std::vector<int>{TLAgentFrame::kPaneToggleState}, "the lock is asked");
        frame->isUnlocked = true;
        menu(frame.get(), TLAgentFrame::kCommandToggleAgent);
        agent->running = false;
        menu(frame.get(), TLAgentFrame::kCommandToggleAgent);
        c.check(agent->calls == std::vector<std::string>({"stop", "start"}), "stop while running, else start");

        struct Case {
            int32_t state;
            bool running;
            bool hasViewer;
            const char* label;
            bool isEnabled;
        };
        const Case cases[] = {
            {2, true, false, "Turn Agent Off", true},
            {10, false, false, "Turn Agent On", true},
            {11, true, false, "Turn Agent Off", false},
            {2, true, true, "Turn Agent Off", false},
        };
        for (const Case& test : cases) {
            const std::string at = " (state " + std::to_string(test.state) + ")";
            agent->state = test.state;
            agent->running = test.running;
            if (test.hasViewer)
                agent->setViewers({{"s1", {"disconnect"}}});
            else
                agent->clients = nullptr;
            frame->agentDidUpdateState(agent.get());
            wxMenuItem* item = frame->fileMenu()->FindItem(TLAgentFrame::kCommandToggleAgent);
            c.equal(item->GetItemLabelText().ToStdString(), std::string(test.label), "the label" + at);
            c.equal(item->IsEnabled(), test.isEnabled, "enabled" + at);
        }
    }),
              "");
}

// Only an installer the updater wrote starts: a regular file of ours in a
// private folder directly inside the update folder.
TEST(TLAgentFrameInstallerTest, InstallerMustBeInTheUpdateFolder) {
    ZTemporaryDirectory folder;
    ASSERT_TRUE(folder.isValid());
    const std::string base = folder / "updates";
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((base + "/update-1").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((base + "/update-1/deeper").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((base + "/open-1").c_str(), 0755), 0);
    ASSERT_TRUE(writeScript(base + "/update-1/setup", "exit 0\n"));
    ASSERT_TRUE(writeScript(base + "/update-1/shared", "exit 0\n", 0720));
    ASSERT_TRUE(writeScript(base + "/update-1/deeper/setup", "exit 0\n"));
    ASSERT_TRUE(writeScript(base + "/open-1/setup", "exit 0\n"));
    ASSERT_TRUE(writeScript(base + "/setup", "exit 0\n"));
    ASSERT_EQ(symlink((base + "/update-1/setup").c_str(), (base + "/update-1/link").c_str()), 0);
    ASSERT_EQ(mkdir((folder / "other").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((folder / "other/update-1").c_str(), 0700), 0);
    ASSERT_TRUE(writeScript(folder / "other/update-1/setup", "exit 0\n"));
    struct Case {
        std::string installer;
        std::string updateFolder;
        bool isAccepted;
    };
    const Case cases[] = {
        {base + "/update-1/setup", base, true},
        {base + "/update-1/setup", base + "/", true},
        {base + "/setup", base, false},
        {base + "/update-1/deeper/setup", base, false},
        {folder / "other/update-1/setup", base, false},
        {base + "/../other/update-1/setup", base, false},
        {base + "/update-1/link", base, false},
        {base + "/update-1/shared", base, false},
        {base + "/open-1/setup", base, false},
        {base + "/update-1/missing", base, false},
        {base + "/update-1/", base, false},
        {base + "/update-1/setup", "", false},
        {"update-1/setup", "", false},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(TLAgentFrame::isInstallerInFolder(test.installer, test.updateFolder), test.isAccepted)
            << test.installer << " in " << test.updateFolder;
    }
}

// A downloaded update starts its installer with "/Update" and ends the agent
// without a question; one that cannot start, or lies outside the update
// folder, is reported as 2007 and the agent keeps running.
TEST_F(TLAgentFrameCommandsTest, RunUpdate) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    ZTemporaryDirectory folder;
    ASSERT_TRUE(folder.isValid());
    const std::string base = folder / "updates";
    const std::string record = folder / "arguments";
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((base + "/update-1").c_str(), 0700), 0);
    ASSERT_TRUE(writeScript(base + "/update-1/setup", "printf '%s\\n' \"$@\" > '" + record + "'\n"));
    // Not runnable: the start fails.
    ASSERT_TRUE(writeScript(base + "/update-1/broken", "exit 0\n", 0600));
    ASSERT_TRUE(writeScript(folder / "elsewhere", "printf '%s\\n' \"$@\" > '" + record + "'\n"));
    EXPECT_EQ(runInChild([&](ZWxChecks& c) {
        ZRef<ZUpdater> updater = ZUpdater::sharedUpdater();
        ZRef<RecordingUpdaterUI> ui(new RecordingUpdaterUI);
        struct Case {
            std::string installer;
            bool starts;
        };
        const Case cases[] = {
            {"", false},
            {folder / "elsewhere", false},
            {base + "/update-1/broken", false},
            {base + "/update-1/setup", true},
        };
        for (const Case& test : cases) {
            const std::string at = " (" + test.installer + ")";
            ZRef<ViewerAgent> agent = ViewerAgent::create(2);
            agent->setViewers({{"s1", {"disconnect"}}});
            ZRef<CommandFrame> frame = CommandFrame::make(agent.get());
            frame->folder = base;
            updater->setUIController(ui.get());
            ui->shown.clear();
            frame->runUpdate(test.installer.empty() ? nullptr : ZTestString(test.installer).get());
            updater->setUIController(nullptr);
            if (!test.starts) {
                const std::vector<std::string> expected =
                    test.installer.empty() ? std::vector<std::string>{} : std::vector<std::string>{"error 2007"};
                c.check(ui->shown == expected, "reported" + at);
                c.check(!frame->isTerminating(), "the agent keeps running" + at);
                c.check(readAll(record).empty(), "nothing ran" + at);
                continue;
            }
            c.check(ui->shown.empty(), "no error" + at);
            c.check(frame->isTerminating(), "the agent ends" + at);
            c.check(agent->calls.empty(), "without disconnecting anybody" + at);
            c.check(CommandFrame::goes(frame), "the window goes" + at);
            c.check(ZWxPumpUntil([&] { return readAll(record) == "/Update\n"; }), "the installer got /Update" + at);
        }
    }),
              "");
}

class TLAgentFrameCommandsProcessTest : public AgentProcessFixture {
protected:
    static constexpr const char* kViewersState =
        "send {\"msg\": \"updateState\", \"connectionState\": 2, \"isRunning\": true, \"machineUID\": \"123 456 789\", "
        "\"agentSettings\": {\"kTLAgentSettingTLP2\": true, \"kTLAgentAccessCodeMode\": 1, "
        "\"kTLAgentAccessCode\": \"tiger-42\", \"check_for_updates_automatically\": false}, \"remoteClients\": ["
        "{\"sessionID\": \"s1\", \"serviceType\": \"tlp\", \"name\": \"v@x.y\", \"connectTS\": 0, "
        "\"availableActions\": [\"chat\", \"disconnect\"]}]}";
    static constexpr const char* kConnectedState =
        "send {\"msg\": \"updateState\", \"connectionState\": 2, \"isRunning\": true, \"machineUID\": \"123 456 789\", "
        "\"agentSettings\": {\"kTLAgentSettingTLP2\": true, \"kTLAgentAccessCodeMode\": 1, "
        "\"kTLAgentAccessCode\": \"tiger-42\", \"check_for_updates_automatically\": false}, \"remoteClients\": []}";

    // The tray icon's middle: trayer's panel (the shown window of its class)
    // holds only our icon.
    bool clickTray(int button) {
        std::string output;
        if (m_session.run({"/usr/bin/xdotool", "search", "--onlyvisible", "--class", "trayer"}, output) != 0)
            return false;
        std::istringstream ids(output);
        std::string id;
        while (std::getline(ids, id)) {
            std::string geometry;
            if (id.empty() || m_session.run({"/usr/bin/xdotool", "getwindowgeometry", "--shell", id}, geometry) != 0)
                continue;
            const int x = agent_test::numberAfter(geometry, "X=");
            const int y = agent_test::numberAfter(geometry, "Y=");
            const int w = agent_test::numberAfter(geometry, "WIDTH=");
            const int h = agent_test::numberAfter(geometry, "HEIGHT=");
            if (w <= 10 || h <= 10)
                continue;
            return m_session.run({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(x + w / 2),
                                  std::to_string(y + h / 2), "click", std::to_string(button)},
                                 output) == 0;
        }
        return false;
    }
    // The showing menu item of the name (a popup's), or "".
    std::string showingItem(const std::string& tree, const std::string& name) {
        for (const std::string& line : nodes(tree, "menu item")) {
            if (line.find("|menu item|" + name + "|") != std::string::npos &&
                line.find("showing", line.find("|menu item|") + 11 + name.size()) != std::string::npos)
                return line;
        }
        return "";
    }
    // Sends the state until the window shows it, then pops the tray menu up
    // until its entries show; the tree then.
    std::string popTrayMenu(const std::string& state, const std::string& status) {
        std::string tree;
        const double deadline = warden_test::monotonicNow() + kSeconds;
        while (warden_test::monotonicNow() < deadline) {
            tree = sendUntilTreeWith(state, "label", status);
            if (!clickTray(3))
                return "";
            const double shown = std::min(deadline, warden_test::monotonicNow() + kResend);
            do {
                tree = m_session.readAccessible(m_agent->pid());
                if (!showingItem(tree, "Show Window").empty())
                    return tree;
            } while (warden_test::monotonicNow() < shown);
            // Not up yet (the icon may still have been on its way): close
            // whatever opened and try again.
            std::string output;
            (void)m_session.run({"/usr/bin/xdotool", "key", "Escape"}, output);
        }
        return tree;
    }
};

// A left click on the tray icon brings the minimised window back; a right
// click pops up the six entries; its Quit ends the agent at once without
// viewers.
TEST_F(TLAgentFrameCommandsProcessTest, TrayClicksAndQuit) {
    const std::string window = m_session.waitForWindow(kTitlePattern, kSeconds);
    ASSERT_FALSE(window.empty()) << m_agent->output();
    std::string tree = sendUntilTreeWith(kConnectedState, "label", "Ready for connection");
    ASSERT_TRUE(hasNode(tree, "label", "Ready for connection")) << tree;
    std::string output;
    ASSERT_EQ(m_session.run({"/usr/bin/xdotool", "windowminimize", "--sync", window}, output), 0) << output;
    ASSERT_TRUE(waitForWindowGone(kTitlePattern));
    std::string shown;
    const double deadline = warden_test::monotonicNow() + kSeconds;
    while (shown.empty() && warden_test::monotonicNow() < deadline) {
        ASSERT_TRUE(clickTray(1)) << "no tray icon";
        shown = m_session.waitForWindow(kTitlePattern, kResend);
    }
    EXPECT_EQ(shown, window) << "a left click brings the window back" << m_agent->output();

    tree = popTrayMenu(kConnectedState, "Ready for connection");
    for (const char* entry : {"Show Window", "Show Chat", "Turn Agent Off", "Leave Feedback...", "Quit"})
        EXPECT_FALSE(showingItem(tree, entry).empty()) << entry << "\n" << tree;
    bool hasSeparator = false;
    for (const std::string& line : nodes(tree, "separator"))
        hasSeparator = hasSeparator || line.find("showing") != std::string::npos;
    EXPECT_TRUE(hasSeparator) << tree;
    ASSERT_TRUE(click(showingItem(tree, "Quit"))) << tree;
    EXPECT_EQ(m_agent->waitForExit(kSeconds), 0) << m_agent->output();
    EXPECT_FALSE(m_service->saw("\"sessionAction\"")) << m_service->output();
}

// With a viewer connected, Quit asks; Yes disconnects the viewer and ends
// the agent.
TEST_F(TLAgentFrameCommandsProcessTest, QuitWithViewerAsksThenDisconnects) {
    ASSERT_FALSE(m_session.waitForWindow(kTitlePattern, kSeconds).empty()) << m_agent->output();
    std::string tree = popTrayMenu(kViewersState, "Remote user connected");
    ASSERT_FALSE(showingItem(tree, "Quit").empty()) << tree;
    ASSERT_TRUE(click(showingItem(tree, "Quit"))) << tree;
    tree = treeWith("push button", "Yes");
    EXPECT_NE(tree.find("will disconnect all remote users"), std::string::npos) << tree;
    std::string yes;
    for (const std::string& line : nodes(tree, "push button")) {
        if (line.find("|push button|Yes|") != std::string::npos)
            yes = line;
    }
    ASSERT_TRUE(click(yes)) << tree;
    EXPECT_TRUE(m_service->waitFor("\"sessionAction\"", kSeconds)) << m_service->output();
    const std::string& said = m_service->output();
    const size_t at = said.find("\"sessionAction\"");
    const size_t start = said.rfind('\n', at) + 1;  // npos + 1 is 0: the first line
    const std::string line = said.substr(start, said.find('\n', at) - start);
    EXPECT_NE(line.find("\"disconnect\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"s1\""), std::string::npos) << line;
    EXPECT_EQ(m_agent->waitForExit(kSeconds), 0) << m_agent->output();
}

// The session's end with a viewer connected: no question (the agent ends on
// its own), no disconnect.
TEST_F(TLAgentFrameCommandsProcessTest, SessionEndWithViewerAsksNothing) {
    ASSERT_FALSE(m_session.waitForWindow(kTitlePattern, kSeconds).empty()) << m_agent->output();
    const std::string tree = sendUntilTreeWith(kViewersState, "label", "Remote user connected");
    ASSERT_TRUE(hasNode(tree, "label", "Remote user connected")) << tree;
    EXPECT_EQ(agent_test::endSession(*m_agent), 0) << m_agent->output();
    EXPECT_FALSE(m_service->saw("\"sessionAction\"")) << m_service->output();
}

}  // namespace
