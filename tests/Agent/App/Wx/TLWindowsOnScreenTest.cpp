// Every window and dialog of the agent as a user sees it, on a private
// desktop with a window manager at 96 and at 144 dpi: the main window in
// its states, the settings panes and their tabs, the editors they open, the
// access code, About, the message box, the active connections and the
// consent prompt. For each: centred where it should be, every control inside
// the client area and of some size, every label's text within its control;
// and a picture of it, kept in a folder under the build directory (named in
// the test's output) for a reviewer to look at.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/control.h>
#include <wx/display.h>
#include <wx/notebook.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "Agent/App/TLAgentDefaultsAgent.h"
#include "Agent/App/Wx/TLAgentFrameTestSupport.h"
#include "Agent/App/Wx/TLButton.h"
#include "Agent/App/Wx/TLConnectionDialog.h"
#include "Agent/App/Wx/TLMessageDialog.h"
#include "Agent/App/Wx/TLRequestDialog.h"
#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxLayoutChecks.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "Agent/Settings/Wx/TLGSEditor.h"
#include "Agent/Settings/Wx/TLPasswordEditor.h"
#include "Agent/Settings/Wx/TLProtocolsDialog.h"
#include "Agent/Settings/Wx/TLStringRequester.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Support/ZScreenPixels.h"

namespace {

using namespace frame_test;

// Where the pictures of one DPI go.
std::filesystem::path pictureFolder(int dpi) {
#ifdef TELVANE_TEST_ARTEFACTS_DIR
    std::filesystem::path root = TELVANE_TEST_ARTEFACTS_DIR;
#else
    std::filesystem::path root = std::filesystem::current_path() / "test-artefacts";
#endif
    return root / "windows-on-screen" / (std::to_string(dpi) + "dpi");
}

enum class Place { kCentred, kAnywhere, kBottomRight };

// Looks at windows once they are on screen: where they are, what their
// controls show, and a picture of each.
class Viewer {
public:
    Viewer(const ZGUISession& session, ZWxChecks& checks, std::filesystem::path folder, int dpi)
        : m_session(session), m_checks(checks), m_folder(std::move(folder)), m_dpi(dpi) {}

    // The window with its current title: waits until the server shows it
    // (where it should be), then checks it and photographs it as name.png.
    wxRect look(wxTopLevelWindow* window, const std::string& name, Place place = Place::kCentred) {
        const std::string title = window->GetTitle().ToStdString(wxConvUTF8);
        // A window over a shown one is centred on it; others on the screen.
        wxWindow* parent = window->GetParent();
        const wxRect area = place == Place::kCentred && parent && parent->IsShown() ? parent->GetScreenRect()
                                                                                   : wxDisplay(0u).GetClientArea();
        wxRect shown;
        auto isPlaced = [&] {
            shown = ZWxMappedRect(m_session, title);
            if (shown.width <= 0)
                return false;
            // The title bar of the window manager's frame, which grows with
            // the DPI, may push the client area down by half its height.
            if (place == Place::kCentred)
                return ZWxIsRectCentredIn(shown, area, 24 * m_dpi / 96);
            if (place == Place::kBottomRight)
                return shown.GetRight() <= area.GetRight() && shown.GetBottom() <= area.GetBottom() &&
                       shown.GetRight() > area.GetRight() - 30 && shown.GetBottom() > area.GetBottom() - 30;
            return true;
        };
        const bool isPlacedRight = ZWxPumpUntil(isPlaced, 15.0);
        m_checks.check(isPlacedRight, name + (place == Place::kCentred      ? " centred in "
                                              : place == Place::kBottomRight ? " in the corner of "
                                                                             : " shown in ") +
                                          ZWxRectText(area) + ", shown at " + ZWxRectText(shown));
        // The layout that follows the window manager's sizing has run.
        ZWxPump(20);
        const std::string problems = ZWxLayoutProblems(window, name + " at " + std::to_string(m_dpi) + " dpi");
        m_checks.check(problems.empty(), problems);
        photograph(shown, name);
        return shown;
    }

    // The client area and the window manager's title bar above it.
    void photograph(const wxRect& client, const std::string& name) {
        if (client.width <= 0)
            return;
        const int bar = 30 * m_dpi / 96;
        const wxRect frame(client.x - 2, std::max(0, client.y - bar), client.width + 4,
                           client.height + (client.y - std::max(0, client.y - bar)) + 2);
        std::string output;
        const std::string path = (m_folder / (name + ".png")).string();
        const std::string crop = std::to_string(frame.width) + "x" + std::to_string(frame.height) + "+" +
                                 std::to_string(frame.x) + "+" + std::to_string(frame.y);
        m_checks.check(m_session.run({"/usr/bin/import", "-display", m_session.display(), "-window", "root", "-crop",
                                      crop, "+repage", path},
                                     output) == 0,
                       "picture of " + name + ": " + output);
    }

    // Runs the dialog modally; the step runs once it is on screen, then the
    // dialog ends with Cancel.
    int runModal(wxDialog* dialog, const std::function<void(wxDialog*)>& step) {
        wxTheApp->CallAfter([dialog, step] {
            step(dialog);
            if (dialog->IsModal())
                dialog->EndModal(wxID_CANCEL);
        });
        return dialog->ShowModal();
    }

    // The controls draw text: pixels in the middle of each that stand out
    // from its face, as the screen shows it (a label the toolkit had no
    // room for is not drawn at all).
    void checkInk(const std::vector<wxWindow*>& controls, const std::string& name) {
        ZScreenPixels pixels;
        std::vector<size_t> boxes;
        for (wxWindow* control : controls) {
            const wxRect rect = control->GetScreenRect();
            boxes.push_back(pixels.box(rect.x + rect.width / 4, rect.y + rect.height / 4, rect.width / 2,
                                       rect.height / 2));
        }
        if (!m_checks.check(pixels.shoot(m_session, (m_folder / (name + "-screen.png")).string()), pixels.error()))
            return;
        for (size_t i = 0; i < controls.size(); ++i) {
            // Text stands out from the button's face, enabled or not.
            int darkest = 3 * 255;
            int lightest = 0;
            for (const ZScreenPixels::RGB& rgb : pixels.pixels(boxes[i])) {
                if (rgb[0] < 0)
                    continue;
                darkest = std::min(darkest, rgb[0] + rgb[1] + rgb[2]);
                lightest = std::max(lightest, rgb[0] + rgb[1] + rgb[2]);
            }
            m_checks.check(lightest - darkest > 3 * 50, name + ": \"" + wxControl::RemoveMnemonics(controls[i]->GetLabel()).ToStdString() +
                                         "\" is drawn");
        }
        std::error_code ignored;
        std::filesystem::remove(m_folder / (name + "-screen.png"), ignored);
    }

    const std::filesystem::path& folder() const { return m_folder; }

private:
    const ZGUISession& m_session;
    ZWxChecks& m_checks;
    std::filesystem::path m_folder;
    int m_dpi;
};

// The active connections window in session "7", opening no chat.
class ConnectionWindow : public TLConnectionDialog {
public:
    explicit ConnectionWindow(MTLAgent* agent) : TLConnectionDialog(agent) {}

protected:
    ZRef<ZString> ownSessionID() const override { return ZTestString("7"); }
    void openChatForUser(const ZString*) override {}
};

// The link of the active connections window: two clients with every action.
class ClientsAgent : public TLStubAgent {
public:
    static constexpr char kClassName[] = "ClientsAgent";
    void* conformsTo(ZClassName name) override { return ZConformsToChain<ClientsAgent, TLStubAgent>(this, name); }
    ZRef<ZArray> remoteClients() override {
        ZRef<ZMutableArray> list = ZMutableArray::array();
        for (const char* name : {"Ann & Bob", "Carol"}) {
            ZRef<ZMutableDictionary> record = ZMutableDictionary::dictionary();
            auto put = [&record](const char* key, ZObject* value) {
                (void)record->setObjectForKey(value, ZTestString(key).get());
            };
            put("sessionID", ZTestString(name).get());
            put("systemSessionID", ZTestString("7").get());
            put("serviceType", ZTestString("tlp").get());
            put("name", ZTestString(name).get());
            put("machineuid", ZTestString("123 456 789").get());
            put("userID", ZTestString("u1").get());
            put("availableActions",
                names({"chat", "disconnect", "enable_sound", "enable_printer", "switch_to_observe"}).get());
            (void)list->addObject(record.get());
        }
        return list;
    }
};

void lookAtEverything(const ZGUISession& session, ZWxChecks& c, int dpi) {
    Viewer viewer(session, c, pictureFolder(dpi), dpi);

    // The main window in its states; it is centred when it is made.
    ZRef<ScriptedAgent> agent = readyAgent(2);
    agent->setObject("permissions", nullptr);
    ZRef<ZMutableDictionary> permissions = ZMutableDictionary::dictionary();
    for (const char* key : {"system_reporting", "system_actions"})
        (void)permissions->setBoolForKey(true, ZTestString(key).get());
    agent->setObject("permissions", permissions.get());
    agent->name = ZTestString("R&D lab");
    ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
    ZRef<TestFrame> frame = TestFrame::make(agent.get(), defaults.get());
    frame->scriptedAddresses = "192.168.1.20";
    frame->Show();
    viewer.look(frame.get(), "main-ready");
    c.equal(text(frame->atriumText()), std::string("reports & monitoring, actions"), "the Atrium row shows the \"&\"");
    c.equal(text(frame->computerNameText()), std::string("R&D lab"), "the name shows the \"&\"");
    const struct {
        int32_t state;
        const char* name;
    } states[] = {{11, "main-waiting"}, {1, "main-connecting"}, {12, "main-direct-only"}, {4, "main-server-error"},
                  {3, "main-update-required"}, {10, "main-turned-off"}};
    for (const auto& state : states) {
        agent->state = state.state;
        frame->agentDidUpdateState(agent.get());
        viewer.look(frame.get(), state.name, Place::kAnywhere);
    }
    agent->state = 2;
    frame->agentDidUpdateState(agent.get());

    // The panes, through the window's own openers (centred on the window,
    // which is centred on the screen).
    auto paneRun = [&](const std::string& name, const std::function<void(wxDialog*)>& extra = nullptr) {
        frame->modal = [&viewer, name, extra](wxDialog* pane) {
            return viewer.runModal(pane, [&viewer, name, extra](wxDialog* shown) {
                viewer.look(shown, name);
                if (extra)
                    extra(shown);
            });
        };
    };
    paneRun("access-code-custom");
    frame->openAccessCodePane();
    agent->record->accessCode().mode = 0;  // with its expiration row
    paneRun("access-code-generated");
    frame->openAccessCodePane();
    paneRun("computer-name");
    frame->openComputerNamePane();
    // The list's "+" and "-" say what they do.
    auto signsDrawn = [&viewer, &c](wxDialog* pane, const std::string& name) {
        std::vector<wxWindow*> signs;
        for (wxButton* button : ZWxChildren<wxButton>(pane))
            if (button->GetLabel() == "+" || button->GetLabel() == "-")
                signs.push_back(button);
        c.equal(signs.size(), size_t(2), name + ": a \"+\" and a \"-\" button");
        viewer.checkInk(signs, name);
    };
    paneRun("trusted-users", [&signsDrawn](wxDialog* pane) { signsDrawn(pane, "trusted-users"); });
    frame->openUsersPane();
    paneRun("atrium");
    frame->openAtriumPane();
    paneRun("cloud-connections");
    frame->openServicesPane();
    paneRun("direct-connections", [&signsDrawn](wxDialog* pane) { signsDrawn(pane, "direct-connections"); });
    frame->openDirectPane();
    paneRun("settings", [&viewer](wxDialog* pane) {
        std::vector<wxNotebook*> books = ZWxChildren<wxNotebook>(pane);
        if (books.empty())
            return;
        for (size_t page = 0; page < books[0]->GetPageCount(); ++page) {
            books[0]->SetSelection(page);
            ZWxPump();
            viewer.look(static_cast<wxTopLevelWindow*>(pane),
                        "settings-tab-" + books[0]->GetPageText(page).Lower().ToStdString(wxConvUTF8));
        }
    });
    frame->openSettingsPane();
    frame->modal = nullptr;
    {
        // About, through the window's menu.
        frame->modal = [&viewer](wxDialog* about) {
            return viewer.runModal(about, [&viewer](wxDialog* shown) { viewer.look(shown, "about"); });
        };
        frame->showAboutDialog();
        frame->modal = nullptr;
    }

    // The editors the panes open, over the main window.
    auto runOver = [&](wxDialog* dialog, const std::string& name) {
        dialog->Centre(wxBOTH);
        (void)viewer.runModal(dialog, [&viewer, name](wxDialog* shown) { viewer.look(shown, name); });
        dialog->Destroy();
        ZWxPump();
    };
    runOver(new TLProtocolsDialog(frame.get(), "RDP"), "port-editor");
    runOver(new TLPasswordEditor(false, nullptr, frame.get()), "password-editor");
    runOver(new TLPasswordEditor(true, nullptr, frame.get()), "password-change");
    runOver(new TLStringRequester(frame.get(), wxID_ANY, "Add User"), "string-requester");
    runOver(new TLGSEditor(agent.get(), nullptr, frame.get()), "gateway-editor");

    // The disconnect question, over the main window.
    {
        auto* question = new TLMessageDialog(
            "Do you want to disconnect all remote users? This will end every session that is open now.",
            "Telvane Agent", /*isWide=*/true, frame.get());
        (void)question->addButton("Yes", true);
        (void)question->addButton("No", false);
        question->setArtKind(TLMessageDialog::kArtWarning);
        (void)viewer.runModal(question, [&viewer](wxDialog* shown) { viewer.look(shown, "disconnect-question"); });
        ZWxPump();
    }

    // The active connections in the work area's bottom-right corner.
    {
        ZRef<ClientsAgent> clients(new ClientsAgent);
        auto* connections = new ConnectionWindow(clients.get());
        connections->setActive(true);
        connections->update();
        viewer.look(connections, "active-connections", Place::kBottomRight);
        connections->Close(/*force=*/true);
        ZWxPump();
    }

    // The consent prompt, centred on the screen.
    {
        ZRef<TLPServerAuthCredentials> request = TLPServerAuthCredentials::create(3, 100);
        request->info = ZDictionary::dictionaryWithObjectForKey(ZTestString("ann@example.com").get(),
                                                                 ZTestString("email").get());
        auto* prompt = new TLRequestDialog(nullptr, request.get());
        c.check(prompt->Show(), "the consent prompt is shown");
        viewer.look(prompt, "consent-prompt");
        prompt->Destroy();
        ZWxPump();
    }
}

TEST(TLWindowsOnScreenTest, EveryWindowPlacedFittedAndLegible) {
    for (int dpi : {96, 144}) {
        SCOPED_TRACE(dpi);
        ZGUISession session;
        Z_START_GUI_OR_SKIP(session, ZGUISession::Options{.dpi = dpi, .hasAccessibility = false});
        std::error_code error;
        std::filesystem::remove_all(pictureFolder(dpi), error);  // none there yet is fine
        std::filesystem::create_directories(pictureFolder(dpi), error);
        ASSERT_FALSE(error) << "no picture folder " << pictureFolder(dpi) << ": " << error.message();
        std::cout << "pictures of the windows at " << dpi << " dpi: " << pictureFolder(dpi).string() << std::endl;
        EXPECT_EQ(ZRunWxChild(session.display(), [&session, dpi](ZWxChecks& c) { lookAtEverything(session, c, dpi); },
                              600.0),
                  "");
    }
}

}  // namespace
