// The password dialog's real window on a private X server: Enter only with
// text, "Invalid password" for a wrong one, input off while the service is
// away, and the right password ending the dialog with OK. The toolkit runs
// in a forked child (it can start only once in a process, and keeps global
// state the leak checker would report); a screenshot of the dialog showing
// its error is kept beside the test's files (and copied to
// $TELVANE_SCREENSHOT_DIR when that is set).
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/init.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Agent/RPC/TLStubAgent.h"
#include "Agent/Settings/TLASettingsAuthControllerLinux.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Agent/Settings/TLPasswordRequester.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Values/ZValue.h"
#include "Support/ZForkedChild.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"
#include "Support/ZXvfbServer.h"

namespace {

ZRef<ZString> S(const char* text) { return ZTestString(text); }

// The link: a record with the password "secret", and a connection state.
class WindowTestAgent : public TLStubAgent {
public:
    static constexpr char kClassName[] = "WindowTestAgent";
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<WindowTestAgent, TLStubAgent>(this, name);
    }
    WindowTestAgent() {
        ZMutableDictionary* record = m_settings->settings();
        (void)record->setObjectForKey(S("password").get(), S(kTLAgentSettingPasswordType).get());
        (void)record->setObjectForKey(TLASettingsAuthController::passwordHash(S("secret").get()).get(),
                                      S(kTLAgentSettingPasswordHash).get());
    }

    ZRef<TLAgentSettings> m_settings = TLAgentSettings::create();
    int32_t m_state = kStateConnected;

    int32_t connectionState() override { return m_state; }
    ZRef<TLAgentSettings> agentSettings() override { return m_settings->copySettings(); }
};

// The parts of the shown dialog.
struct DialogParts {
    wxDialog* dialog = nullptr;
    wxTextCtrl* field = nullptr;
    wxButton* enter = nullptr;
    wxStaticText* error = nullptr;  // the label whose colour is red
};

// The window as a T when the toolkit's class information says it is one
// (checked before the cast, which the toolkit's own macro does after).
template <typename T>
T* windowAs(wxWindow* window) {
    return window && window->IsKindOf(wxCLASSINFO(T)) ? static_cast<T*>(window) : nullptr;
}

void collect(wxWindow* window, DialogParts& parts) {
    for (wxWindow* child : window->GetChildren()) {
        if (auto* field = windowAs<wxTextCtrl>(child))
            parts.field = field;
        else if (auto* button = windowAs<wxButton>(child); button && button->GetId() == wxID_OK)
            parts.enter = button;
        else if (auto* label = windowAs<wxStaticText>(child); label && label->GetForegroundColour() == *wxRED)
            parts.error = label;
        collect(child, parts);
    }
}

DialogParts shownDialog() {
    DialogParts parts;
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = windowAs<wxDialog>(window);
        if (dialog && dialog->IsModal()) {
            parts.dialog = dialog;
            collect(dialog, parts);
        }
    }
    return parts;
}

void click(wxButton* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

// Draws what is pending, so that a screenshot shows the window as it is.
void paintNow(wxWindow* window) {
    window->Refresh();
    window->Update();
    for (wxWindow* child : window->GetChildren())
        paintNow(child);
    wxTheApp->Yield(/*onlyIfNeeded=*/true);
}

struct Run {
    std::string screenshot;  // where to write it
    std::string failure;     // the first check that failed
    bool isDone = false;
};

void check(Run& run, bool condition, const char* what) {
    if (!condition && run.failure.empty())
        run.failure = what;
}

// In the child: the whole dialog, driven from inside its modal loop.
int runDialog(const std::string& screenshot) {
    wxApp::SetInstance(new wxApp);
    int argc = 1;
    char name[] = "TLPasswordRequesterWxTest";
    char* argv[] = {name, nullptr};
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
        return 20;

    ZRef<WindowTestAgent> agent(new WindowTestAgent);
    ZRef<ZObject> made = TLASettingsAuthControllerLinux::create();
    ZRef<TLASettingsAuthControllerLinux> controller(ZConformsTo<TLASettingsAuthControllerLinux>(made.get()));
    controller->setAgent(agent.get());

    static Run s_run;
    s_run.screenshot = screenshot;
    static WindowTestAgent* s_agent = nullptr;
    s_agent = agent.get();
    wxTheApp->CallAfter([] {
        Run& run = s_run;
        DialogParts parts = shownDialog();
        if (!parts.dialog || !parts.field || !parts.enter || !parts.error) {
            check(run, false, "the dialog and its parts are shown");
            if (parts.dialog)
                parts.dialog->EndModal(wxID_CANCEL);
            return;
        }
        check(run, parts.dialog->GetTitle() == "Telvane Agent", "the title");
        check(run, !parts.enter->IsEnabled(), "Enter is off without text");
        parts.field->SetValue("wrong");
        check(run, parts.enter->IsEnabled(), "Enter is on with text");

        s_agent->m_state = MTLAgent::kStateWaitingForService;
        s_agent->stateListeners.fire(s_agent);
        check(run, !parts.field->IsEnabled() && !parts.enter->IsEnabled(), "state 11 disables the input");
        s_agent->m_state = MTLAgent::kStateConnected;
        s_agent->stateListeners.fire(s_agent);
        check(run, parts.field->IsEnabled() && parts.enter->IsEnabled(), "the input comes back with the service");

        click(parts.enter);
        check(run, parts.error->GetLabel() == "Invalid password", "a wrong password shows the error");
        check(run, parts.dialog->IsModal(), "a wrong password keeps the dialog");
        check(run, parts.enter->IsEnabled(), "Enter stays on after a wrong password");

        // The rest after the loop has drawn the window.
        wxTheApp->CallAfter([parts] {
            Run& run = s_run;
            paintNow(parts.dialog);
            std::string command = "/usr/bin/import -window root " + run.screenshot;
            check(run, std::system(command.c_str()) == 0, "the screenshot");

            parts.field->SetValue("");
            check(run, !parts.enter->IsEnabled(), "Enter goes off with the text");
            check(run, parts.error->GetLabel().empty(), "typing clears the error");
            parts.field->SetValue("secret");
            run.isDone = true;
            click(parts.enter);  // ends the modal loop with OK
        });
    });

    ZRef<ZDictionary> params = ZDictionary::dictionaryWithObjectForKey(
        ZValue::valueWithPointer(nullptr).get(), S(TLASettingsAuthController::kParamParent).get());
    ZResult result = controller->requestUnlock(params.get());
    if (!s_run.failure.empty()) {
        std::fprintf(stderr, "failed: %s\n", s_run.failure.c_str());
        return 30;
    }
    if (!s_run.isDone)
        return 31;
    if (result.code() != 0 || controller->isLocked())
        return 32;
    std::fflush(stderr);
    return 0;
}

TEST(TLPasswordRequesterWxTest, DialogChecksThePasswordOnAnXServer) {
    ZXvfbServer server;
    Z_START_XVFB_OR_SKIP(server);
    server.exportDisplay();
    ZTemporaryDirectory directory;
    ASSERT_TRUE(directory.isValid());
    std::string screenshot = directory / "password-dialog.png";

    EXPECT_EQ(ZRunInChild([&] { return runDialog(screenshot); }), 0);
    std::string png = ZReadFile(screenshot);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    if (const char* keep = getenv("TELVANE_SCREENSHOT_DIR")) {
        EXPECT_TRUE(ZWriteFile(std::string(keep) + "/password-dialog.png", png));
    }
}

}  // namespace
