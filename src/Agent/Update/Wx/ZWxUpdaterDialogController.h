// ZWxUpdaterDialogController: the agent's update dialog, the updater's UI
// controller on wxWidgets. One dialog whose title line, content and three
// buttons follow the updater: checking, up to date, update found (release
// notes in an HTML view), downloading (a gauge), ready to install, error.
// Button clicks become updater calls; closing the dialog (Escape, the close
// box, "Cancel") before the install click cancels the updater's work.
//
// Registered as the implementation of ZUpdaterUIController; made only where
// the toolkit runs (without an application object there is no controller).
// Web pages (manual download, links in the notes) open in the default
// browser, or through the launcher a test sets.
//
// GUI thread only.
#pragma once

#include <wx/event.h>

#include <cstdint>
#include <functional>

#include "Shared/Update/ZUpdaterUIController.h"
#include "ArborFoundation/Core/ZObject.h"

class ZUpdater;
class wxButton;
class wxCloseEvent;
class wxCommandEvent;
class wxDialog;
class wxGauge;
class wxHtmlLinkEvent;
class wxHtmlWindow;
class wxKeyEvent;
class wxPanel;
class wxShowEvent;
class wxSizer;
class wxStaticText;
class wxString;
class wxWindow;

class ZWxUpdaterDialogController : public ZObject, public wxEvtHandler, public ZUpdaterUIController {
    Z_DECLARE_CLASS();

public:
    // The other name the controller answers to.
    static const char kDialogControllerName[];
    // The setting that keeps the skipped build.
    static constexpr const char* kSkippedVersionKey = "kTLSettingsKeySkippedUpdateVersion";

    // The registry's creator: null without a toolkit application object.
    static ZRef<ZObject> create();
    // A controller with fixed screen resolutions (0: the screen's).
    static ZRef<ZWxUpdaterDialogController> createWithDPI(int32_t horizontal, int32_t vertical);

    void* conformsTo(ZClassName name) override;

    // ZUpdaterUIController.
    void show() override;
    void close() override;
    void showError(int32_t code, bool canUpdateManually) override;
    void showChecking() override;
    void showUpToDate(const ZString* version) override;
    void showDownloading() override;
    void setDownloadProgress(uint64_t received, uint64_t expected) override;
    void showReadyToInstall(bool autoApply) override;
    void showUpdateFound(const ZString* newVersion, const ZString* currentVersion, bool hasURL) override;
    void showUpdateAvailable(const ZString* newVersion, const ZString* currentVersion) override;
    void setReleaseNotes(const ZString* html) override;
    void openManualDownload(const ZString* url) override;
    void setSkippedVersion(int32_t build) override;
    int32_t skippedVersion() override;
    void setAttachToMainWindow(bool attach) override;

    // The updater the buttons drive (not retained; null: the shared one).
    void setUpdater(ZUpdater* updater) { m_updater = updater; }
    // Replaces the default browser (null: the default again).
    static void setBrowserLauncher(std::function<void(const wxString& url)> launcher);

    // The dialog now, or null (tests and the owner).
    wxDialog* dialog() const { return m_dialog; }
    wxGauge* gauge() const { return m_gauge; }
    wxHtmlWindow* htmlView() const { return m_htmlView; }

protected:
    ZWxUpdaterDialogController(int32_t horizontalDPI, int32_t verticalDPI);
    ~ZWxUpdaterDialogController() override;

private:
    void buildDialog();
    void ensureDialog();
    // The updater's calls go here; the shared one unless a test set one.
    ZRef<ZUpdater> updater() const;
    wxString applicationName() const;
    void setButton(wxButton* button, int32_t& action, int32_t code, const wxString& label, bool isShown);
    void setContent(wxWindow* window, bool isExpanded, bool dropsHTMLView);
    void fitWidth(int width, int minimumHeight);
    // A view with the right button only (the dialog built when missing).
    void showOneButton(int32_t action, const wxString& label, const wxString& title);
    void showMessage(const wxString& message, const wxString& title, bool offersManualUpdate);
    wxStaticText* makeText(const wxString& text);
    int scaledX(int value) const { return value * m_horizontalDPI / 96; }
    int scaledY(int value) const { return value * m_verticalDPI / 96; }
    void openInBrowser(const wxString& url);

    void onButton(wxCommandEvent& event);
    void onKey(wxKeyEvent& event);
    void onClose(wxCloseEvent& event);
    void onShow(wxShowEvent& event);
    void onLink(wxHtmlLinkEvent& event);

    bool m_isShown = false;
    wxDialog* m_dialog = nullptr;
    wxPanel* m_contentPanel = nullptr;
    wxSizer* m_contentSizer = nullptr;
    wxButton* m_leftButton = nullptr;
    wxButton* m_middleButton = nullptr;
    wxButton* m_rightButton = nullptr;
    int32_t m_leftAction = 0;
    int32_t m_middleAction = 0;
    int32_t m_rightAction = 0;
    wxStaticText* m_titleLabel = nullptr;
    wxGauge* m_gauge = nullptr;
    wxHtmlWindow* m_htmlView = nullptr;
    wxWindow* m_content = nullptr;
    bool m_cancelsOnClose = true;
    bool m_attachToMainWindow = false;
    int32_t m_horizontalDPI = 96;
    int32_t m_verticalDPI = 96;
    ZUpdater* m_updater = nullptr;  // not retained; null: the shared one
};
