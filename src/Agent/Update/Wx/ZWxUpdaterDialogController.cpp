#include "Agent/Update/Wx/ZWxUpdaterDialogController.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dcscreen.h>
#include <wx/frame.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/html/htmlwin.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <cmath>

#include "Agent/App/Wx/TLWindowPlacement.h"
#include "Shared/Update/ZUpdater.h"
#include "ArborFoundation/Localization/ZGenericLocalizer.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Settings/ZAppSettings.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundationGUI/ZWxString.h"

Z_DEFINE_CLASS_NAME(ZWxUpdaterDialogController);
Z_REGISTER_IMPLEMENTATION(ZWxUpdaterDialogController, ZUpdaterUIController, &ZWxUpdaterDialogController::create, 1);
const char ZWxUpdaterDialogController::kDialogControllerName[] = "ZUpdaterDialogController";

namespace {

constexpr const char* kLogTag = "UpdaterDialog";

// What a click on a button does.
enum Action : int32_t {
    kNothing = 0,
    kCancel = 1,
    kManualUpdate = 2,
    kClose = 3,
    kInstall = 4,
    kDownload = 5,
    kSkip = 6,
};

std::function<void(const wxString&)>& browserLauncher() {
    static std::function<void(const wxString&)> s_launcher;
    return s_launcher;
}

wxString tr(const char* text, const char* comment) {
    ZRef<ZString> localized = ZLocalizedString(text, comment);
    return localized ? ZWxStringFromString(localized.get()) : wxString::FromUTF8(text);
}

void enlargeFont(wxWindow* window, int times) {
    wxFont font = window->GetFont();
    double size = font.GetFractionalPointSize();
    for (int i = 0; i < times; ++i)
        size *= 1.2;
    font.SetFractionalPointSize(size);
    window->SetFont(font);
}

// The width the text needs in its own font (the toolkit's best size can
// still hold the one from before a font change).
int textWidth(wxWindow* text) {
    return std::max(text->GetBestSize().x, text->GetTextExtent(text->GetLabel()).x);
}

}  // namespace

ZRef<ZObject> ZWxUpdaterDialogController::create() {
    if (!wxTheApp)
        return nullptr;
    return ZRef<ZObject>(static_cast<ZObject*>(new ZWxUpdaterDialogController(0, 0)));
}

ZRef<ZWxUpdaterDialogController> ZWxUpdaterDialogController::createWithDPI(int32_t horizontal, int32_t vertical) {
    if (!wxTheApp)
        return nullptr;
    return ZRef<ZWxUpdaterDialogController>(new ZWxUpdaterDialogController(horizontal, vertical));
}

ZWxUpdaterDialogController::ZWxUpdaterDialogController(int32_t horizontalDPI, int32_t verticalDPI) {
    wxSize ppi(96, 96);
    if (horizontalDPI <= 0 || verticalDPI <= 0) {
        wxScreenDC screen;
        if (screen.IsOk())
            ppi = screen.GetPPI();
    }
    m_horizontalDPI = horizontalDPI > 0 ? horizontalDPI : (ppi.x > 0 ? ppi.x : 96);
    m_verticalDPI = verticalDPI > 0 ? verticalDPI : (ppi.y > 0 ? ppi.y : 96);
    buildDialog();
}

ZWxUpdaterDialogController::~ZWxUpdaterDialogController() {
    if (m_dialog) {
        m_dialog->Unbind(wxEVT_CLOSE_WINDOW, &ZWxUpdaterDialogController::onClose, this);
        m_dialog->Unbind(wxEVT_SHOW, &ZWxUpdaterDialogController::onShow, this);
        m_dialog->Destroy();
    }
}

void* ZWxUpdaterDialogController::conformsTo(ZClassName name) {
    if (name == kDialogControllerName)
        return static_cast<ZObject*>(this);
    return ZConformsToChain<ZWxUpdaterDialogController, ZObject, ZUpdaterUIController>(this, name);
}

void ZWxUpdaterDialogController::setBrowserLauncher(std::function<void(const wxString& url)> launcher) {
    browserLauncher() = std::move(launcher);
}

ZRef<ZUpdater> ZWxUpdaterDialogController::updater() const {
    return m_updater ? ZRef<ZUpdater>(m_updater) : ZUpdater::sharedUpdater();
}

wxString ZWxUpdaterDialogController::applicationName() const {
    ZRef<ZUpdater> u = updater();
    ZRef<ZString> name = u ? u->applicationName() : nullptr;
    return name ? ZWxStringFromString(name.get()) : wxString();
}

void ZWxUpdaterDialogController::buildDialog() {
    wxWindow* parent = nullptr;
    long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX;
    if (m_attachToMainWindow) {
        parent = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
        style |= wxFRAME_FLOAT_ON_PARENT;
    } else {
        style |= wxDIALOG_NO_PARENT;
    }
    m_dialog = new wxDialog(parent, wxID_ANY, tr("Update", "[wx] Updater - title"), wxDefaultPosition, wxDefaultSize,
                            style, "dialog");
    TLShowWherePlaced(m_dialog);
    m_dialog->SetMinSize(wxSize(scaledX(400), scaledY(150)));
    m_dialog->SetMaxSize(wxSize(scaledX(600), scaledY(768)));
    m_isShown = false;
    ZLog(kLogTag, this, kZLogDebug, "new dialog {%p}.", static_cast<void*>(m_dialog));
    if (auto* top = wxTheApp ? wxDynamicCast(wxTheApp->GetTopWindow(), wxTopLevelWindow) : nullptr)
        m_dialog->SetIcons(top->GetIcons());
    m_cancelsOnClose = true;

    auto* outer = new wxPanel(m_dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER,
                              "panel");
    auto* dialogSizer = new wxBoxSizer(wxVERTICAL);
    dialogSizer->Add(outer, 1, wxEXPAND);
    m_contentPanel = new wxPanel(outer, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER,
                                 "panel");
    auto* outerSizer = new wxBoxSizer(wxHORIZONTAL);
    outerSizer->Add(m_contentPanel, 1, wxEXPAND | wxALL, 10);
    outer->SetSizer(outerSizer);

    m_contentSizer = new wxBoxSizer(wxVERTICAL);
    m_titleLabel = new wxStaticText(m_contentPanel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, "staticText");
    enlargeFont(m_titleLabel, 3);
    m_contentSizer->Add(m_titleLabel, 0, wxALIGN_CENTER_HORIZONTAL | wxBOTTOM, 10);
    m_content = nullptr;
    m_gauge = nullptr;
    m_htmlView = nullptr;
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_leftButton = new wxButton(m_contentPanel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "button");
    m_middleButton = new wxButton(m_contentPanel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, "button");
    m_rightButton = new wxButton(m_contentPanel, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, "button");
    m_leftButton->SetClientData(&m_leftAction);
    m_middleButton->SetClientData(&m_middleAction);
    m_rightButton->SetClientData(&m_rightAction);
    buttons->Add(m_leftButton, 0);
    buttons->AddStretchSpacer(1);
    buttons->Add(m_middleButton, 0, wxLEFT, 5);
    buttons->Add(m_rightButton, 0, wxLEFT, 5);
    m_contentSizer->Add(buttons, 0, wxEXPAND | wxTOP, 12);
    m_contentPanel->SetSizer(m_contentSizer);
    m_dialog->SetSizer(dialogSizer);

    for (wxButton* button : {m_leftButton, m_middleButton, m_rightButton})
        button->Bind(wxEVT_BUTTON, &ZWxUpdaterDialogController::onButton, this);
    m_dialog->Bind(wxEVT_CHAR_HOOK, &ZWxUpdaterDialogController::onKey, this);
    m_dialog->Bind(wxEVT_CLOSE_WINDOW, &ZWxUpdaterDialogController::onClose, this);
    m_dialog->Bind(wxEVT_SHOW, &ZWxUpdaterDialogController::onShow, this);
}

void ZWxUpdaterDialogController::ensureDialog() {
    if (!m_dialog)
        buildDialog();
}

void ZWxUpdaterDialogController::setButton(wxButton* button, int32_t& action, int32_t code, const wxString& label,
                                           bool isShown) {
    action = code;
    button->SetLabel(label);
    button->Show(isShown);
}

wxStaticText* ZWxUpdaterDialogController::makeText(const wxString& text) {
    return new wxStaticText(m_contentPanel, wxID_ANY, text);
}

void ZWxUpdaterDialogController::setContent(wxWindow* window, bool isExpanded, bool dropsHTMLView) {
    if (window != m_gauge)
        m_gauge = nullptr;
    if (m_content) {
        m_contentSizer->Detach(m_content);
        m_content->Destroy();
        m_content = nullptr;
    }
    if (dropsHTMLView)
        m_htmlView = nullptr;
    m_content = window;
    if (isExpanded)
        m_contentSizer->Insert(1, window, 2, wxEXPAND);
    else
        m_contentSizer->Insert(1, window, 0, wxALIGN_CENTER_HORIZONTAL);
}

void ZWxUpdaterDialogController::fitWidth(int width, int minimumHeight) {
    width = std::max(width, textWidth(m_titleLabel) + 40);
    if (m_dialog->GetMaxSize().x < width)
        m_dialog->SetMaxSize(wxSize(width, m_dialog->GetMaxSize().y));
    m_dialog->SetMinSize(wxSize(std::max(width, 384), minimumHeight));
    m_dialog->Fit();
    m_dialog->CentreOnScreen();
    m_dialog->Layout();
}

void ZWxUpdaterDialogController::showOneButton(int32_t action, const wxString& label, const wxString& title) {
    ensureDialog();
    setButton(m_leftButton, m_leftAction, kNothing, "", false);
    m_middleButton->Hide();
    setButton(m_rightButton, m_rightAction, action, label, true);
    m_titleLabel->SetLabel(title);
    m_titleLabel->Show();
}

void ZWxUpdaterDialogController::showMessage(const wxString& message, const wxString& title, bool offersManualUpdate) {
    ensureDialog();
    setButton(m_leftButton, m_leftAction, kNothing, "", false);
    setButton(m_middleButton, m_middleAction, offersManualUpdate ? kManualUpdate : kNothing,
              tr("Manual Update", "[wx] Updater - button"), offersManualUpdate);
    setButton(m_rightButton, m_rightAction, kClose, tr("Close", "[wx] Updater - button"), true);
    m_titleLabel->SetLabel(title);
    m_titleLabel->Show();
    wxStaticText* text = makeText(message);
    setContent(text, /*isExpanded=*/false, /*dropsHTMLView=*/true);
    fitWidth(textWidth(text) + 40, 150);
}

void ZWxUpdaterDialogController::show() {
    if (!m_dialog)
        return;
    m_isShown = true;
    const wxString name = applicationName();
    m_dialog->SetTitle(name.empty() ? tr("Update", "[wx] Updater - title")
                                    : wxString::Format(tr("%s Update", "[wx] Updater - window title"), name));
    if (m_attachToMainWindow) {
        if (!m_dialog->IsModal()) {
            (void)m_dialog->ShowModal();  // the answer is in the actions taken meanwhile
            m_isShown = false;
        }
        return;
    }
    if (m_dialog->IsIconized())
        m_dialog->Iconize(false);
    m_dialog->SetFocus();
    m_dialog->CentreOnScreen();
    m_dialog->Raise();
    m_dialog->Show();
}

void ZWxUpdaterDialogController::close() {
    if (!m_dialog || !m_isShown)
        return;
    ZLog(kLogTag, this, kZLogDebug, "closing {%p}.", static_cast<void*>(m_dialog));
    m_isShown = false;
    if (m_attachToMainWindow && m_dialog->IsModal())
        m_dialog->EndModal(wxID_CANCEL);
    else
        (void)m_dialog->Close(/*force=*/false);  // a veto leaves it up; the user closes it
}

void ZWxUpdaterDialogController::showError(int32_t code, bool canUpdateManually) {
    showMessage(wxString::Format(tr("Error: %d", "[Common] Updater - label; error code"), code),
                tr("Update failed", "[wx] Updater - label"), canUpdateManually);
}

void ZWxUpdaterDialogController::showChecking() {
    showOneButton(kCancel, tr("Cancel", ""), wxString::Format("%s Update", applicationName()));
    wxStaticText* text = makeText(tr("Retrieving information about latest update...", "[Common] Updater - label"));
    setContent(text, /*isExpanded=*/false, /*dropsHTMLView=*/true);
    fitWidth(textWidth(text) + 40, 150);
    show();
}

void ZWxUpdaterDialogController::showUpToDate(const ZString* version) {
    const wxString name = applicationName();
    showMessage(wxString::Format(tr("%s %s is currently the newest version available",
                                    "[Common] Updater - label; app name, version"),
                                 name, ZWxStringFromString(version)),
                wxString::Format(tr("%s is up to date", "[Common] Updater - title; app name"), name),
                /*offersManualUpdate=*/false);
}

void ZWxUpdaterDialogController::showDownloading() {
    showOneButton(kCancel, tr("Cancel", ""), tr("Downloading update...", "[Common] Updater - label"));
    auto* gauge = new wxGauge(m_contentPanel, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL,
                              wxDefaultValidator, "gauge");
    gauge->SetValue(0);
    m_gauge = gauge;
    setContent(gauge, /*isExpanded=*/true, /*dropsHTMLView=*/true);
    fitWidth(textWidth(m_titleLabel) + 40, 150);
}

void ZWxUpdaterDialogController::setDownloadProgress(uint64_t received, uint64_t expected) {
    if (!m_gauge || expected == 0)
        return;
    const double percent = std::floor(static_cast<double>(received) / static_cast<double>(expected) * 100.0);
    m_gauge->SetValue(static_cast<int>(std::min(100.0, std::max(0.0, percent))));
}

void ZWxUpdaterDialogController::showReadyToInstall(bool autoApply) {
    ensureDialog();
    const wxString name = applicationName();
    const wxString install = wxString::Format(tr("Quit %s and Update", "[wx] Updater - button"), name);
    setButton(m_leftButton, m_leftAction, kNothing, "", false);
    if (autoApply) {
        setButton(m_rightButton, m_rightAction, kInstall, install, true);
        m_middleButton->Hide();
    } else {
        setButton(m_middleButton, m_middleAction, kInstall, install, true);
        setButton(m_rightButton, m_rightAction, kCancel, tr("Cancel", ""), true);
    }
    m_titleLabel->SetLabel(tr("Ready to update", "[wx] Updater - label"));
    m_titleLabel->Show();
    wxStaticText* text = makeText(wxString::Format(
        tr("Update is downloaded and ready to be installed. %s must be closed before updating.",
           "[wx] Updater - message"),
        name));
    setContent(text, /*isExpanded=*/true, /*dropsHTMLView=*/true);
    fitWidth(textWidth(text) + 40, 150);
}

void ZWxUpdaterDialogController::showUpdateFound(const ZString* newVersion, const ZString* currentVersion,
                                                 bool hasURL) {
    ensureDialog();
    setButton(m_leftButton, m_leftAction, hasURL ? kDownload : kNothing, tr("Update", "[wx] Updater - button"),
              hasURL);
    setButton(m_middleButton, m_middleAction, kSkip, tr("Skip this version", "[wx] Updater - button"), true);
    setButton(m_rightButton, m_rightAction, kCancel, tr("Remind later", "[wx] Updater - button"), true);
    m_titleLabel->Hide();
    auto* panel = new wxPanel(m_contentPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                              wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* message = new wxStaticText(
        panel, wxID_ANY,
        wxString::Format(tr("%s %s is now available, you have %s.", "[wx] Updater - message"), applicationName(),
                         ZWxStringFromString(newVersion), ZWxStringFromString(currentVersion)));
    enlargeFont(message, 2);
    sizer->Add(message, 0, wxEXPAND);
    sizer->AddSpacer(20);
    auto* frame = new wxPanel(panel, wxID_ANY);
    frame->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW));
    auto* frameSizer = new wxBoxSizer(wxHORIZONTAL);
    auto* html = new wxHtmlWindow(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHW_SCROLLBAR_AUTO,
                                  "htmlWindow");
    html->SetMinSize(wxSize(-1, scaledY(128)));
    html->Bind(wxEVT_HTML_LINK_CLICKED, &ZWxUpdaterDialogController::onLink, this);
    frameSizer->Add(html, 1, wxEXPAND | wxALL, 1);
    frame->SetSizer(frameSizer);
    sizer->Add(frame, 1, wxEXPAND);
    panel->SetSizer(sizer);
    setContent(panel, /*isExpanded=*/true, /*dropsHTMLView=*/false);
    m_htmlView = html;
    fitWidth(textWidth(message) + 40, 170);
}

void ZWxUpdaterDialogController::showUpdateAvailable(const ZString* newVersion, const ZString* currentVersion) {
    showOneButton(kManualUpdate, tr("Download", "[wx] Updater - button"), tr("Update found", "[wx] Updater - label"));
    wxStaticText* text = makeText(
        wxString::Format(tr("%s %s is now available, you have %s.", "[wx] Updater - message"), applicationName(),
                         ZWxStringFromString(newVersion), ZWxStringFromString(currentVersion)));
    enlargeFont(text, 1);
    setContent(text, /*isExpanded=*/true, /*dropsHTMLView=*/true);
    fitWidth(textWidth(text) + 40, 150);
}

void ZWxUpdaterDialogController::setReleaseNotes(const ZString* html) {
    if (m_htmlView)
        (void)m_htmlView->SetPage(html ? ZWxStringFromString(html) : wxString());  // a page that does not parse shows what it can
}

void ZWxUpdaterDialogController::openManualDownload(const ZString* url) {
    if (url)
        openInBrowser(ZWxStringFromString(url));
}

void ZWxUpdaterDialogController::openInBrowser(const wxString& url) {
    if (browserLauncher()) {
        browserLauncher()(url);
        return;
    }
    if (!wxLaunchDefaultBrowser(url))
        ZLog(kLogTag, this, kZLogWarn, "cannot open the browser.");
}

void ZWxUpdaterDialogController::setSkippedVersion(int32_t build) {
    ZRef<ZAppSettings> settings = ZAppSettings::sharedSettings();
    if (!settings)
        return;
    settings->setIntForKey(build, ZString::constant(kSkippedVersionKey).get());
    if (ZResult saved = settings->synchronize(); saved.failed())
        ZLog(kLogTag, this, kZLogWarn, "cannot save the skipped build: %d.", saved.code());
}

int32_t ZWxUpdaterDialogController::skippedVersion() {
    ZRef<ZAppSettings> settings = ZAppSettings::sharedSettings();
    return settings ? settings->intForKey(ZString::constant(kSkippedVersionKey).get()) : 0;
}

void ZWxUpdaterDialogController::setAttachToMainWindow(bool attach) {
    if (attach == m_attachToMainWindow)
        return;
    m_attachToMainWindow = attach;
    close();
}

void ZWxUpdaterDialogController::onButton(wxCommandEvent& event) {
    auto* button = wxDynamicCast(event.GetEventObject(), wxButton);
    const int32_t* action = button ? static_cast<const int32_t*>(button->GetClientData()) : nullptr;
    if (!action)
        return;
    ZRef<ZUpdater> u = updater();
    switch (*action) {
    case kCancel:
    case kClose:
        close();
        break;
    case kManualUpdate:
        if (u)
            u->updateManually();
        break;
    case kInstall:
        m_cancelsOnClose = false;
        close();
        if (u)
            u->applyUpdate();
        break;
    case kDownload:
        if (u)
            u->proceedWithUpdateDownload();
        break;
    case kSkip:
        if (u)
            u->skipVersion();
        close();
        break;
    default:
        break;
    }
}

void ZWxUpdaterDialogController::onKey(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE && m_dialog) {
        (void)m_dialog->Close(/*force=*/false);  // a veto leaves it up
        return;
    }
    event.Skip();
}

void ZWxUpdaterDialogController::onClose(wxCloseEvent& event) {
    ZLog(kLogTag, this, kZLogDebug, "close event {%p}.", static_cast<void*>(m_dialog));
    if (m_cancelsOnClose) {
        if (ZRef<ZUpdater> u = updater())
            u->cancelAllOperations();
    }
    // Closed by the user (not through close): the dialog goes too.
    m_isShown = false;
    if (m_dialog) {
        ZLog(kLogTag, this, kZLogDebug, "destroying dialog {%p}.", static_cast<void*>(m_dialog));
        wxDialog* dialog = m_dialog;
        m_dialog = nullptr;
        m_gauge = nullptr;
        m_htmlView = nullptr;
        m_content = nullptr;
        dialog->Unbind(wxEVT_SHOW, &ZWxUpdaterDialogController::onShow, this);
        dialog->Destroy();
    }
    event.Skip(false);
}

void ZWxUpdaterDialogController::onShow(wxShowEvent& event) {
    ZLog(kLogTag, this, kZLogDebug, "shown [%d].", event.IsShown() ? 1 : 0);
    event.Skip();
}

void ZWxUpdaterDialogController::onLink(wxHtmlLinkEvent& event) {
    openInBrowser(event.GetLinkInfo().GetHref());
}
