// The update dialog's real window on a private X server: each view with its
// title, buttons and content, the buttons driving the updater, Escape during
// a running check cancelling it, the install button handing over without
// cancelling, the sizes at 144 DPI, the skipped build in the settings and
// web pages opened through the launcher. The toolkit runs in a forked child
// (it starts only once in a process); a screenshot of every view is kept
// beside the test's files (and copied to $TELVANE_SCREENSHOT_DIR when set).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/html/htmlwin.h>
#include <wx/init.h>
#include <wx/stattext.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Agent/App/Wx/ZWxTestPump.h"
#include "Agent/Update/Wx/ZWxUpdaterDialogController.h"
#include "Shared/Update/ZUpdater.h"
#include "ArborFoundation/Settings/ZAppSettings.h"
#include "Support/ZForkedChild.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"
#include "Support/ZXvfbServer.h"

namespace {

struct Failures {
    std::vector<std::string> list;
    void check(bool condition, const std::string& what) {
        if (!condition)
            list.push_back(what);
    }
};

// The labels of the shown buttons, left to right, and the title line.
std::string buttons(wxDialog* dialog) {
    std::string all;
    for (wxButton* b : ZWxChildren<wxButton>(dialog)) {
        if (b->IsShown())
            all += (all.empty() ? "" : "|") + b->GetLabel().utf8_string();
    }
    return all;
}

std::string title(wxDialog* dialog) {
    for (wxStaticText* t : ZWxChildren<wxStaticText>(dialog)) {
        if (t->GetName() == "staticText")
            return t->IsShown() ? t->GetLabel().utf8_string() : "(hidden)";
    }
    return "(none)";
}

bool hasText(wxDialog* dialog, const std::string& text) {
    for (wxStaticText* t : ZWxChildren<wxStaticText>(dialog)) {
        if (t->GetLabel().utf8_string() == text)
            return true;
    }
    return false;
}

// The dialog is wide enough for the text (no part of it cut off).
bool fitsText(wxDialog* dialog, const std::string& text) {
    for (wxStaticText* t : ZWxChildren<wxStaticText>(dialog)) {
        if (t->GetLabel().utf8_string() == text)
            return dialog->GetClientSize().x >= t->GetTextExtent(t->GetLabel()).x + 20;
    }
    return false;
}

wxButton* buttonLabelled(wxDialog* dialog, const std::string& label) {
    for (wxButton* b : ZWxChildren<wxButton>(dialog)) {
        if (b->IsShown() && b->GetLabel().utf8_string() == label)
            return b;
    }
    return nullptr;
}

bool screenshot(const std::string& folder, const std::string& name, wxDialog* dialog) {
    ZWxPump();
    dialog->Refresh();
    dialog->Update();
    ZWxPump();
    const std::string path = folder + "/" + name + ".png";
    if (std::system(("/usr/bin/import -window root '" + path + "'").c_str()) != 0)
        return false;
    if (const char* keep = getenv("TELVANE_SCREENSHOT_DIR"))
        (void)ZWriteFile(std::string(keep) + "/update-" + name + ".png", ZReadFile(path));  // a copy for people
    return ZReadFile(path).substr(1, 3) == "PNG";
}

int runDialog(const std::string& folder) {
    wxApp::SetInstance(new wxApp);
    int argc = 1;
    char name[] = "ZWxUpdaterDialogControllerTest";
    char* argv[] = {name, nullptr};
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
        return 20;
    Failures f;
    {
        ZRef<ZAppSettings> settings = ZAppSettings::sharedSettings();
        if (!settings || settings->loadFromPath(ZTestString(folder + "/appsettings.plist").get()).failed())
            return 21;
        std::vector<std::string> opened;
        ZWxUpdaterDialogController::setBrowserLauncher([&](const wxString& url) { opened.push_back(url.utf8_string()); });

        ZRef<ZObject> made = ZUpdater::create();
        ZRef<ZUpdater> updater(ZConformsTo<ZUpdater>(made.get()));
        ZRef<ZWxUpdaterDialogController> controller = ZWxUpdaterDialogController::createWithDPI(96, 96);
        if (!updater || !controller)
            return 22;
        controller->setUpdater(updater.get());
        updater->setUIController(controller.get());
        updater->setApplicationName(ZTestString("Telvane Agent").get());
        updater->setManualDownloadURL(ZTestString("https://example.invalid/downloads/agent-win/").get());
        int applied = 0;
        updater->addDelegate([&](const ZString*) { ++applied; });

        // A server that accepts and never answers keeps a check running.
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 4) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return 23;
        const std::string feed = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/appcast.xml";
        updater->setAppcastURL(ZTestString(feed).get());

        // Checking: shown by the check itself.
        updater->checkForUpdates(/*isSilent=*/false);
        wxDialog* dialog = controller->dialog();
        f.check(dialog && dialog->IsShown(), "checking shows the dialog");
        if (!dialog)
            return 24;
        ZWxPump();
        f.check(dialog->GetTitle() == "Telvane Agent Update", "window title");
        f.check(title(dialog) == "Telvane Agent Update", "checking title");
        f.check(hasText(dialog, "Retrieving information about latest update..."), "checking text");
        f.check(buttons(dialog) == "Cancel", "checking buttons");
        f.check(screenshot(folder, "checking", dialog), "checking screenshot");

        // Escape cancels the running check and takes the dialog away.
        ZWxPressKey(dialog, WXK_ESCAPE);
        ZWxPump();
        f.check(updater->state() == ZUpdater::kIdle, "Escape cancels the check");
        f.check(controller->dialog() == nullptr, "Escape closes the dialog");

        // Found, with and without notes.
        controller->showUpdateFound(ZTestString("1.6.0 (12600)").get(), ZTestString("1.5.2 (12569)").get(), true);
        controller->setReleaseNotes(ZTestString("No release notes available.").get());
        controller->show();
        dialog = controller->dialog();
        ZWxPump();
        f.check(dialog && dialog->IsShown(), "found is shown");
        f.check(title(dialog) == "(hidden)", "found has no title line");
        f.check(hasText(dialog, "Telvane Agent 1.6.0 (12600) is now available, you have 1.5.2 (12569)."),
                "found message");
        f.check(fitsText(dialog, "Telvane Agent 1.6.0 (12600) is now available, you have 1.5.2 (12569)."),
                "the found message fits");
        f.check(buttons(dialog) == "Update|Skip this version|Remind later", "found buttons");
        f.check(controller->htmlView() &&
                    controller->htmlView()->ToText().utf8_string().find("No release notes available.") !=
                        std::string::npos,
                "notes shown");
        f.check(dialog->GetMinSize().y == 170, "found is at least 170 high");
        f.check(screenshot(folder, "found", dialog), "found screenshot");

        // Downloading: the gauge follows the progress; the dialog stays up.
        ZWxClick(buttonLabelled(dialog, "Update"));  // state 0: the updater refuses and says so in its log
        controller->showDownloading();
        controller->setDownloadProgress(1, 3);
        ZWxPump();
        f.check(title(dialog) == "Downloading update...", "downloading title");
        f.check(buttons(dialog) == "Cancel", "downloading buttons");
        f.check(controller->gauge() && controller->gauge()->GetValue() == 33, "gauge at 33");
        f.check(controller->htmlView() == nullptr, "the notes view went with its content");
        f.check(screenshot(folder, "downloading", dialog), "downloading screenshot");

        // Ready: the install button hands the installer over.
        controller->showReadyToInstall(/*autoApply=*/false);
        ZWxPump();
        f.check(title(dialog) == "Ready to update", "ready title");
        f.check(buttons(dialog) == "Quit Telvane Agent and Update|Cancel", "ready buttons");
        f.check(hasText(dialog, "Update is downloaded and ready to be installed. Telvane Agent must be closed before "
                                "updating."),
                "ready text");
        f.check(controller->gauge() == nullptr, "no gauge when ready");
        f.check(screenshot(folder, "ready", dialog), "ready screenshot");
        ZWxClick(buttonLabelled(dialog, "Quit Telvane Agent and Update"));
        ZWxPump();
        f.check(applied == 1, "install applies the update once");
        f.check(controller->dialog() == nullptr, "install closes the dialog");

        // Error with a manual update; the manual page opens in the launcher.
        updater->reportInstallFailure();
        dialog = controller->dialog();
        ZWxPump();
        f.check(dialog && title(dialog) == "Update failed", "error title");
        f.check(dialog && hasText(dialog, "Error: 2007"), "error text");
        f.check(dialog && buttons(dialog) == "Manual Update|Close", "error buttons");
        f.check(dialog && screenshot(folder, "error", dialog), "error screenshot");
        if (dialog)
            ZWxClick(buttonLabelled(dialog, "Manual Update"));
        f.check(opened == std::vector<std::string>{"https://example.invalid/downloads/agent-win/"}, "manual page");
        if (dialog)
            ZWxClick(buttonLabelled(dialog, "Close"));
        ZWxPump();
        f.check(controller->dialog() == nullptr, "Close closes");

        // Up to date.
        controller->showUpToDate(ZTestString("1.5.2 (12569)").get());
        dialog = controller->dialog();
        f.check(dialog && title(dialog) == "Telvane Agent is up to date", "up-to-date title");
        f.check(dialog && hasText(dialog, "Telvane Agent 1.5.2 (12569) is currently the newest version available"),
                "up-to-date text");
        f.check(dialog && buttons(dialog) == "Close", "up-to-date buttons");

        // The skipped build lives in the settings.
        f.check(controller->skippedVersion() == 0, "nothing skipped at first");
        controller->setSkippedVersion(12600);
        f.check(controller->skippedVersion() == 12600, "skipped build read back");
        if (settings->loadFromPath(ZTestString(folder + "/appsettings.plist").get()).failed() ||
            settings->intForKey(ZString::constant("kTLSettingsKeySkippedUpdateVersion").get()) != 12600)
            f.check(false, "skipped build stored");

        // Sizes at 144 DPI.
        ZRef<ZWxUpdaterDialogController> large = ZWxUpdaterDialogController::createWithDPI(144, 144);
        f.check(large && large->dialog()->GetMinSize() == wxSize(600, 225), "minimum at 144 DPI");
        f.check(large && large->dialog()->GetMaxSize() == wxSize(900, 1152), "maximum at 144 DPI");

        updater->cancelAllOperations();
        updater->removeAllDelegates();
        ZWxUpdaterDialogController::setBrowserLauncher(nullptr);
        close(listener);
    }
    for (const std::string& failure : f.list)
        std::fprintf(stderr, "failed: %s\n", failure.c_str());
    std::fflush(stderr);
    return f.list.empty() ? 0 : 30;
}

TEST(ZWxUpdaterDialogControllerTest, ViewsAndButtonsOnAnXServer) {
    ZXvfbServer server;
    Z_START_XVFB_OR_SKIP(server);
    server.exportDisplay();
    ZTemporaryDirectory directory;
    ASSERT_TRUE(directory.isValid());
    EXPECT_EQ(ZRunInChild([&] { return runDialog(directory.path()); }), 0);
    for (const char* view : {"checking", "found", "downloading", "ready", "error"})
        EXPECT_EQ(ZReadFile(directory.path() + "/" + view + ".png").substr(1, 3), "PNG") << view;
}

}  // namespace
