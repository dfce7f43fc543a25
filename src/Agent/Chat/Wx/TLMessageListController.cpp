#include "Agent/Chat/Wx/TLMessageListController.h"

#include <wx/button.h>
#include <wx/filesys.h>
#include <wx/log.h>
#include <wx/fs_mem.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>
#include <wx/weakref.h>
#include <wx/webview.h>
#include <wx/webviewfshandler.h>

#include <string>

#include "Agent/App/TLImageResources.h"
#include "Agent/App/Wx/TLGUIHelper.h"
#include "Agent/Chat/MTLMessageListOwner.h"
#include "Shared/Chat/TLChatClock.h"
#include "Agent/Chat/TLChatDialog.h"
#include "Agent/Chat/TLMessageListPage.h"
#include "Agent/Chat/TLMessageListPageMessage.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Collections/ZIndexSet.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundationGUI/ZWxString.h"

Z_DEFINE_CLASS_NAME(TLMessageListController);

namespace {

constexpr const char* kLogTag = "MessageListController";

// Controllers alive: the memory files they share go with the last one.
int s_liveControllers = 0;

// Installed in every page before its own content: scrolling and the context
// menu reach the controller as script messages with a number.
constexpr const char* kPageListeners =
    "(function () {"
    "  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.telvane;"
    "  if (!handler) return;"
    "  window.addEventListener('scroll', function () {"
    "    handler.postMessage('scroll:' + Math.round(document.documentElement.scrollTop));"
    "  }, true);"
    "  document.addEventListener('contextmenu', function (e) {"
    "    e.preventDefault();"
    "    handler.postMessage('contextmenu:0');"
    "  }, true);"
    "})();";

// UTF-16 units of the text (a character above the BMP takes two).
size_t utf16Length(const wxString& text, size_t* fitting, size_t limit) {
    size_t units = 0;
    size_t characters = 0;
    for (wxUniChar c : text) {
        const size_t width = c.GetValue() > 0xFFFF ? 2 : 1;
        if (units + width <= limit)
            characters++;
        units += width;
    }
    if (fitting)
        *fitting = characters;
    return units;
}

int scaled(int length, int dpi) { return length * dpi / 96; }

}  // namespace

// The windows, tracked: each pointer turns null when its window is destroyed.
struct TLMessageListController::Native {
    wxWeakRef<wxWindow> parent;
    wxWeakRef<wxPanel> headerPanel;
    wxWeakRef<wxPanel> javaScriptWarningPanel;
    wxWeakRef<wxStaticText> titleLabel;
    wxWeakRef<wxStaticText> subtitleLabel;
    wxWeakRef<wxPanel> inputPanel;
    wxWeakRef<wxPanel> inputInnerPanel;
    wxWeakRef<wxTextCtrl> inputText;
    wxWeakRef<wxButton> sendButton;
    wxWeakRef<wxWebView> webView;
    bool isBound = false;
};

ZRef<TLMessageListController> TLMessageListController::create(wxWindow* parent, MTLMessageListOwner* owner,
                                                              TLChatClock* clock, const Options& options) {
    ZRef<TLMessageListController> controller = ZMakeRef(new TLMessageListController(owner, clock));
    controller->build(parent, options);
    return controller;
}

TLMessageListController::TLMessageListController(MTLMessageListOwner* owner, TLChatClock* clock)
    : m_owner(owner), m_clock(clock ? ZRef<TLChatClock>(clock) : TLChatClock::create()),
      m_native(std::make_unique<Native>()) {
    ZLog(kLogTag, nullptr, kZLogDebug, "ctor.");
    ++s_liveControllers;
}

TLMessageListController::~TLMessageListController() {
    ZLog(kLogTag, nullptr, kZLogDebug, "dtor.");
    stop();
    if (--s_liveControllers == 0) {
        wxMemoryFSHandler::RemoveFile("error.png");
        wxMemoryFSHandler::RemoveFile("spinner.gif");
    }
}

void* TLMessageListController::conformsTo(ZClassName name) {
    return ZConformsToChain<TLMessageListController, ZObject>(this, name);
}

wxPanel* TLMessageListController::headerPanel() const { return m_native->headerPanel.get(); }
wxPanel* TLMessageListController::javaScriptWarningPanel() const { return m_native->javaScriptWarningPanel.get(); }
wxWebView* TLMessageListController::webView() const { return m_native->webView.get(); }
wxPanel* TLMessageListController::inputPanel() const { return m_native->inputPanel.get(); }
wxTextCtrl* TLMessageListController::inputText() const { return m_native->inputText.get(); }
wxWindow* TLMessageListController::sendButton() const { return m_native->sendButton.get(); }

// --- Construction ---

void TLMessageListController::build(wxWindow* parent, const Options& options) {
    Native& n = *m_native;
    n.parent = parent;
    int dpiX = 96, dpiY = 96;
    if (TLGUIHelper::readScreenDPI(dpiX, dpiY)) {
        m_dpiX = dpiX;
        m_dpiY = dpiY;
    }
    m_page = TLMessageListPage::create(m_dpiX, m_dpiY, options.sessionUserName);

    // The two images the page names through the "memory" scheme.
    static bool s_hasMemoryHandler = false;
    if (!s_hasMemoryHandler) {
        wxFileSystem::AddHandler(new wxMemoryFSHandler);
        s_hasMemoryHandler = true;
    }
    const bool isHighDPI = m_dpiX / 96.0 > 1 || m_dpiY / 96.0 > 1;
    const TLImageResources::Image error = TLImageResources::find(isHighDPI ? "HDPI_CHAT_ICON_ERROR" : "CHAT_ICON_ERROR");
    if (error.data)
        wxMemoryFSHandler::AddFileWithMimeType("error.png", error.data, error.size, "image/png");
    const TLImageResources::Image spinner =
        TLImageResources::find(isHighDPI ? "HDPI_CHAT_ICON_SPINNER" : "CHAT_ICON_SPINNER");
    if (spinner.data)
        wxMemoryFSHandler::AddFileWithMimeType("spinner.gif", spinner.data, spinner.size, "image/gif");

    // The scheme is registered before the view is created, so the first
    // page can already use it.
    wxWebView* view = wxWebView::New(wxWebViewBackendDefault);
    if (!view) {
        ZLog(kLogTag, nullptr, kZLogWarn, "cannot create the web view.");
        return;
    }
    view->RegisterHandler(wxSharedPtr<wxWebViewHandler>(new wxWebViewFSHandler("memory")));
    if (!view->Create(parent, wxID_ANY, "about:blank", wxDefaultPosition, wxDefaultSize, wxBORDER_NONE,
                      "wxWebView")) {
        ZLog(kLogTag, nullptr, kZLogWarn, "cannot create the web view.");
        delete view;  // never shown: no parent holds it
        return;
    }
    n.webView = view;
    view->EnableContextMenu(false);
    view->EnableHistory(false);
    if (!view->AddScriptMessageHandler(kMessageHandler) ||
        !view->AddUserScript(kPageListeners, wxWEBVIEW_INJECT_AT_DOCUMENT_START))
        ZLog(kLogTag, nullptr, kZLogWarn, "cannot install the page listeners.");
    view->Bind(wxEVT_WEBVIEW_LOADED, &TLMessageListController::onPageLoaded, this);
    view->Bind(wxEVT_WEBVIEW_ERROR, &TLMessageListController::onPageError, this);
    view->Bind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, &TLMessageListController::onScriptMessage, this);
    n.isBound = true;

    if (options.prepareWebView)
        options.prepareWebView(view);
    m_isJavaScriptEnabled = runScript("script check", "document.cookie = \"js=yes;\";");
    if (!m_isJavaScriptEnabled)
        buildNoticeBar(parent);
    buildHeaderBar(parent);
    buildInputBar(parent);
    setInputHeight(m_inputLineHeight);
    showInviteMessage();
}

void TLMessageListController::buildNoticeBar(wxWindow* parent) {
    const int height = scaled(31, m_dpiY);
    auto* outer = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, "panel");
    outer->SetBackgroundColour(wxColour(226, 226, 226));
    outer->SetSize(-1, height);
    outer->SetMaxSize(wxSize(-1, height));
    outer->SetMinSize(wxSize(-1, height));
    auto* inner =
        new wxPanel(outer, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL, "panel");
    inner->SetBackgroundColour(wxColour(255, 238, 238));
    inner->SetMinSize(wxSize(-1, height - 1));
    inner->SetMaxSize(wxSize(-1, height - 1));
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(inner, 1, wxEXPAND | wxBOTTOM, 1);
    outer->SetSizer(row);
    auto* label = new wxStaticText(
        inner, wxID_ANY,
        ZLocalizedWxString("Please enable JavaScript in Internet Explorer settings.", "[wx] Agent - label"),
        wxDefaultPosition, wxDefaultSize, 0, "staticText");
    wxFont font = label->GetFont();
    font.SetPointSize(7);
    label->SetFont(font);
    label->SetForegroundColour(wxColour(226, 69, 56));
    const int textHeight = label->GetTextExtent("Ppgkl").y;
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(label, 0, wxTOP | wxALIGN_CENTER_HORIZONTAL, (height - textHeight) / 2);
    inner->SetSizer(column);
    m_native->javaScriptWarningPanel = outer;
}

void TLMessageListController::buildHeaderBar(wxWindow* parent) {
    Native& n = *m_native;
    const int height = scaled(43, m_dpiY);
    auto* outer = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE, "panel");
    outer->SetBackgroundColour(wxColour(226, 226, 226));
    outer->SetMinSize(wxSize(-1, height));
    outer->SetMaxSize(wxSize(-1, height));
    auto* inner =
        new wxPanel(outer, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL, "panel");
    inner->SetBackgroundColour(*wxWHITE);
    inner->SetMinSize(wxSize(-1, height - 1));
    inner->SetMaxSize(wxSize(-1, height - 1));
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(inner, 1, wxEXPAND | wxBOTTOM, 1);
    outer->SetSizer(row);
    auto* title = new wxStaticText(inner, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, "staticText");
    wxFont titleFont = title->GetFont();
    titleFont.SetPointSize(9);
    title->SetFont(titleFont);
    title->SetForegroundColour(wxColour(51, 51, 51));
    auto* subtitle =
        new wxStaticText(inner, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, "staticText");
    wxFont subtitleFont = subtitle->GetFont();
    subtitleFont.SetPointSize(7);
    subtitle->SetFont(subtitleFont);
    subtitle->SetForegroundColour(wxColour(128, 128, 128));
    const int border =
        (height - 1 - subtitle->GetTextExtent("Ppgkl").y - title->GetTextExtent("Ppgkl").y) / 2;
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(title, 0, wxTOP | wxALIGN_CENTER_HORIZONTAL, border > 0 ? border : 0);
    column->Add(subtitle, 0, wxALIGN_CENTER_HORIZONTAL, 0);
    inner->SetSizer(column);
    title->Bind(wxEVT_ERASE_BACKGROUND, &TLMessageListController::onLabelEraseBackground, this);
    subtitle->Bind(wxEVT_ERASE_BACKGROUND, &TLMessageListController::onLabelEraseBackground, this);
    n.headerPanel = outer;
    n.titleLabel = title;
    n.subtitleLabel = subtitle;
}

void TLMessageListController::buildInputBar(wxWindow* parent) {
    Native& n = *m_native;
    auto* outer =
        new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL, "panel");
    outer->SetBackgroundColour(wxColour(226, 226, 226));
    auto* inner =
        new wxPanel(outer, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL, "panel");
    inner->SetBackgroundColour(*wxWHITE);
    auto* outerSizer = new wxBoxSizer(wxHORIZONTAL);
    outerSizer->Add(inner, 1, wxEXPAND | wxTOP, 1);
    outer->SetSizer(outerSizer);

    auto* text = new wxTextCtrl(inner, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(-1, scaled(21, m_dpiY)),
                                wxTE_MULTILINE | wxTE_RICH | wxTE_PROCESS_ENTER | wxBORDER_NONE,
                                wxTextValidator(wxFILTER_EMPTY), "text");
    m_inputLineHeight = text->GetCharHeight() * 3 / 2 + 1;

    ZRef<TLGUIHelper> images = TLGUIHelper::createWithDPI(m_dpiX, m_dpiY);
    const wxBitmap normal = images->bitmap("CHAT_ICON_SEND");
    auto* button = new wxButton(inner, wxID_ANY, wxEmptyString, wxDefaultPosition, normal.GetSize(),
                                wxBU_EXACTFIT | wxBU_NOTEXT | wxBORDER_NONE, wxDefaultValidator, "button");
    button->SetBitmap(normal, wxLEFT);
    button->SetBitmapCurrent(images->bitmap("CHAT_ICON_SEND_HOVER"));
    button->SetBitmapPressed(images->bitmap("CHAT_ICON_SEND_PRESSED"));
    button->SetBitmapDisabled(images->bitmap("CHAT_ICON_SEND_DISABLED"));
    button->SetMinSize(normal.GetSize());
    button->SetSize(normal.GetSize());
    button->SetMaxSize(normal.GetSize());
    button->SetBackgroundColour(*wxWHITE);

    const int margin = scaled(16, m_dpiX);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(text, 1, wxEXPAND | wxLEFT | wxTOP | wxBOTTOM, margin);
    row->AddSpacer(margin);
    const int buttonTop = margin - (normal.GetHeight() - m_inputLineHeight) / 2;
    row->Add(button, 0, wxEXPAND | wxTOP, buttonTop > 0 ? buttonTop : 0);
    row->AddSpacer(margin);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(row, 1, wxEXPAND | wxALL, 0);
    inner->SetSizer(column);

    text->Bind(wxEVT_TEXT, &TLMessageListController::onInputText, this);
    text->Bind(wxEVT_KEY_DOWN, &TLMessageListController::onInputKey, this);
    text->Bind(wxEVT_KEY_UP, &TLMessageListController::onInputKey, this);
    button->Bind(wxEVT_BUTTON, &TLMessageListController::onSendButton, this);
    n.inputPanel = outer;
    n.inputInnerPanel = inner;
    n.inputText = text;
    n.sendButton = button;
}

void TLMessageListController::stop() {
    Native& n = *m_native;
    stopObservingDialog();
    m_dialog = nullptr;
    m_deferred.clear();
    if (!n.isBound)
        return;
    n.isBound = false;
    if (wxWebView* view = n.webView.get()) {
        // The page's messages reach the view through a signal of WebKit's
        // content manager, which can outlive the view: once the view goes,
        // a late message would be handed to a deleted window.
        (void)view->RemoveScriptMessageHandler(kMessageHandler);  // false only without a view
        view->Unbind(wxEVT_WEBVIEW_LOADED, &TLMessageListController::onPageLoaded, this);
        view->Unbind(wxEVT_WEBVIEW_ERROR, &TLMessageListController::onPageError, this);
        view->Unbind(wxEVT_WEBVIEW_SCRIPT_MESSAGE_RECEIVED, &TLMessageListController::onScriptMessage, this);
    }
    for (wxStaticText* label : {n.titleLabel.get(), n.subtitleLabel.get()})
        if (label)
            label->Unbind(wxEVT_ERASE_BACKGROUND, &TLMessageListController::onLabelEraseBackground, this);
    if (wxTextCtrl* text = n.inputText.get()) {
        text->Unbind(wxEVT_TEXT, &TLMessageListController::onInputText, this);
        text->Unbind(wxEVT_KEY_DOWN, &TLMessageListController::onInputKey, this);
        text->Unbind(wxEVT_KEY_UP, &TLMessageListController::onInputKey, this);
    }
    if (wxButton* button = n.sendButton.get())
        button->Unbind(wxEVT_BUTTON, &TLMessageListController::onSendButton, this);
}

// --- Scripts and the queue of entry points ---

void TLMessageListController::perform(std::function<void()> work) {
    if (m_busyDepth > 0) {
        m_deferred.push_back(std::move(work));
        return;
    }
    ZRef<TLMessageListController> keep(this);  // the work may drop the last other reference
    ++m_busyDepth;
    work();
    --m_busyDepth;
    runDeferred();
}

void TLMessageListController::runDeferred() {
    while (m_busyDepth == 0 && !m_deferred.empty()) {
        std::function<void()> next = std::move(m_deferred.front());
        m_deferred.pop_front();
        ++m_busyDepth;
        next();
        --m_busyDepth;
    }
}

bool TLMessageListController::runScript(const char* name, const wxString& script, wxString* output) {
    wxWebView* view = m_native->webView.get();
    if (!view || !m_native->isBound)
        return false;  // no view, or stopped
    ZRef<TLMessageListController> keep(this);  // the nested loop may run anything
    ++m_busyDepth;
    bool isDone = false;
    {
        // A failed script is ours to report: the toolkit would show a
        // message box for it.
        wxLogNull noToolkitLog;
        isDone = view->RunScript(script, output);
    }
    --m_busyDepth;
    if (!isDone)
        ZLog(kLogTag, nullptr, kZLogDebug, "%s script failed.", name);
    runDeferred();  // only when called from outside every entry point
    return isDone;
}

bool TLMessageListController::measure(const char* name, const char* expression, int64_t& value) {
    wxString output;
    if (!runScript(name, expression, &output))
        return false;
    int64_t number = 0;
    if (!TLMessageListPageMessage::parseNumber(output.utf8_string(), number)) {
        ZLog(kLogTag, nullptr, kZLogDebug, "%s gave no number: [%s].", name, output.Left(40).utf8_str().data());
        return false;
    }
    value = number;
    return true;
}

bool TLMessageListController::scrollPosition(int64_t& value) {
    return measure("scroll position", "Math.round(document.documentElement.scrollTop)", value);
}

bool TLMessageListController::pageScrollHeight(int64_t& value) {
    return measure("scroll height", "Math.round(document.body.scrollHeight)", value);
}

bool TLMessageListController::pageClientHeight(int64_t& value) {
    return measure("client height", "Math.round(document.documentElement.clientHeight)", value);
}

bool TLMessageListController::maxScrollPosition(int64_t& value) {
    int64_t height = 0, client = 0;
    if (!pageScrollHeight(height) || !pageClientHeight(client))
        return false;
    value = height - client;
    return true;
}

void TLMessageListController::updateSpacer() {
    // An entry point like the others: a resize that arrives while a script
    // waits runs after it, never inside its wait.
    perform([this] {
        // Only the loaded message page has the spacer: before its load (a
        // resize while it is coming) and on the placeholder there is none,
        // and the page's load sizes it.
        if (!m_isMessagePageLoaded)
            return;
        ZRef<ZString> script = TLMessageListPage::spacerScript();
        (void)runScript("spacer", ZWxStringFromString(script.get()));  // logged; the page keeps its spacer
    });
}

void TLMessageListController::focusInput() {
    if (wxPanel* inner = m_native->inputInnerPanel.get())
        inner->SetFocus();
}

// --- Dialogs and pages ---

void TLMessageListController::setDialog(TLChatDialog* dialog) {
    ZRef<TLChatDialog> shown(dialog);
    perform([this, shown] {
        TLChatDialog* d = shown.get();
        Native& n = *m_native;
        if (d == m_dialog.get())
            return;
        ZLog(kLogTag, nullptr, kZLogDebug, "changing active dialog to {%p}.", static_cast<void*>(d));
        stopObservingDialog();
        m_hasTypingNotification = false;
        // Emptied without a text event: clearing the field is no typing.
        if (wxTextCtrl* text = n.inputText.get())
            text->ChangeValue(wxEmptyString);
        m_isPeerTyping = false;
        m_page->setPeerTyping(false);
        m_page->resetHeaders();
        m_isHistoryRequested = false;
        m_dialog = shown;
        if (!d) {
            showInviteMessage();
            return;
        }
        for (wxWindow* bar : {static_cast<wxWindow*>(n.headerPanel.get()),
                              static_cast<wxWindow*>(n.javaScriptWarningPanel.get()),
                              static_cast<wxWindow*>(n.inputPanel.get())})
            if (bar)
                bar->Show();
        // The reload below replaces the page at once; a blank page first would
        // only add a load event of its own.
        if (wxWindow* parent = n.parent.get())
            parent->Layout();
        d->typingListeners.add(ZSelector::createWithMethod(this, &TLMessageListController::dialogDidUpdateTypingStatus));
        d->rowsInsertedListeners.add(ZSelector::createWithMethod(this, &TLMessageListController::dialogDidInsertRows));
        d->rowsUpdatedListeners.add(ZSelector::createWithMethod(this, &TLMessageListController::dialogDidUpdateRows));
        d->dialogChangedListeners.add(ZSelector::createWithMethod(this, &TLMessageListController::dialogDidChange));
        if (n.titleLabel && n.subtitleLabel) {
            n.titleLabel->SetLabelText(ZWxStringFromString(d->title().get()));
            n.subtitleLabel->SetLabelText(ZWxStringFromString(d->subtitle().get()));
            n.titleLabel->GetParent()->Layout();
        }
        m_isFirstLoad = true;
        reloadPage();
    });
}

void TLMessageListController::stopObservingDialog() {
    if (TLChatDialog* d = m_dialog.get()) {
        d->typingListeners.removeCallbacksForTarget(this);
        d->rowsInsertedListeners.removeCallbacksForTarget(this);
        d->rowsUpdatedListeners.removeCallbacksForTarget(this);
        d->dialogChangedListeners.removeCallbacksForTarget(this);
    }
}

void TLMessageListController::showInviteMessage() {
    Native& n = *m_native;
    ZLog(kLogTag, nullptr, kZLogDebug, "showing invite message.");
    m_isMessagePageSet = false;
    m_isMessagePageLoaded = false;
    if (wxWebView* view = n.webView.get())
        view->SetPage(ZWxStringFromString(m_page->placeholderPage().get()), wxEmptyString);
    for (wxWindow* bar : {static_cast<wxWindow*>(n.headerPanel.get()),
                          static_cast<wxWindow*>(n.javaScriptWarningPanel.get()),
                          static_cast<wxWindow*>(n.inputPanel.get())})
        if (bar)
            bar->Hide();
    if (wxWindow* parent = n.parent.get())
        parent->Layout();
}

void TLMessageListController::reloadPage() {
    Native& n = *m_native;
    wxWebView* view = n.webView.get();
    if (!view)
        return;
    const bool hadFocus = n.inputText && n.inputText->HasFocus();
    ZRef<ZString> page = m_page->pageHTML(m_dialog.get());
    view->Stop();
    m_isMessagePageSet = true;
    m_isMessagePageLoaded = false;
    view->SetPage(ZWxStringFromString(page.get()), wxEmptyString);
    if (hadFocus)
        focusInput();
}

void TLMessageListController::onPageLoaded(wxWebViewEvent& event) {
    event.Skip();
    perform([this] {
        wxWebView* view = m_native->webView.get();
        if (!view)
            return;
        const bool isBusy = view->IsBusy();
        ZLog(kLogTag, nullptr, kZLogDebug, "html loaded, is still busy %d.", isBusy ? 1 : 0);
        m_isMessagePageLoaded = m_isMessagePageSet;
        updateSpacer();
        int64_t height = 0;
        (void)pageScrollHeight(height);  // a failed measure counts as 0
        if (m_scrollsToBottom || m_isFirstLoad) {
            ZLog(kLogTag, nullptr, kZLogDebug, "scroll to bottom: scroll to bottom flag %d, is first time load %d.",
                 m_scrollsToBottom ? 1 : 0, m_isFirstLoad ? 1 : 0);
            m_scrollsToBottom = isBusy && !m_restoresScrollPosition;
            (void)runScript("scroll", wxString::Format("window.scrollBy(0, %lld);", static_cast<long long>(height)));
            if (m_isFirstLoad) {
                m_isFirstLoad = false;
                requestHistoryIfScrolledToTop();
            }
        } else if (m_restoresScrollPosition) {
            ZLog(kLogTag, nullptr, kZLogDebug, "restoring scroll position.");
            m_restoresScrollPosition = isBusy;
            int64_t client = 0;
            (void)pageClientHeight(client);  // a failed measure counts as 0
            const int64_t position = m_savedScrollPosition - m_savedMaxScrollPosition - client + height;
            ZLog(kLogTag, nullptr, kZLogDebug, "old: height %lld, pos %lld; new: height %lld, pos %lld.",
                 static_cast<long long>(m_savedMaxScrollPosition), static_cast<long long>(m_savedScrollPosition),
                 static_cast<long long>(height), static_cast<long long>(position));
            (void)runScript("scroll", wxString::Format("window.scrollBy(0, %lld);", static_cast<long long>(position)));
            if (!m_restoresScrollPosition)
                m_savedScrollPosition = m_savedMaxScrollPosition = 0;
        }
    });
}

void TLMessageListController::onPageError(wxWebViewEvent& event) {
    ZLog(kLogTag, nullptr, kZLogDebug, "html error %d, str %s.", event.GetInt(), event.GetString().utf8_str().data());
}

void TLMessageListController::onScriptMessage(wxWebViewEvent& event) {
    // Anything but the page's own messages with a number is dropped.
    int64_t value = 0;
    const TLMessageListPageMessage::Kind kind = TLMessageListPageMessage::parse(event.GetString().utf8_string(), value);
    if (kind == TLMessageListPageMessage::kScroll) {
        perform([this] { requestHistoryIfScrolledToTop(); });
    } else if (kind == TLMessageListPageMessage::kContextMenu) {
        // Out of the page's signal: the menu runs a loop of its own.
        ZRef<TLMessageListController> keep(this);
        if (wxWebView* view = m_native->webView.get())
            view->CallAfter([keep] { keep->perform([c = keep.get()] { c->onPageContextMenu(); }); });
    }
}

// --- Dialog notifications ---

void TLMessageListController::dialogDidInsertRows(TLChatDialog* dialog, ZIndexSet* indexes) {
    (void)indexes;  // the page is built again whole
    ZRef<TLChatDialog> from(dialog);
    perform([this, from] {
        if (from.get() != m_dialog.get())
            return;  // queued while another dialog was shown
        ZLog(kLogTag, nullptr, kZLogDebug, "dialog did insert rows.");
        if (!m_scrollsToBottom) {
            bool isSaved = false;
            int64_t maxPosition = 0, position = 0;
            if (maxScrollPosition(maxPosition) && maxPosition > 0 && scrollPosition(position) &&
                position != maxPosition) {
                m_savedMaxScrollPosition = maxPosition;
                m_savedScrollPosition = position;
                ZLog(kLogTag, nullptr, kZLogDebug, "saving scroll position: maxPos %lld, pos %lld.",
                     static_cast<long long>(maxPosition), static_cast<long long>(position));
                isSaved = true;
            }
            m_scrollsToBottom = !isSaved;
            m_restoresScrollPosition = isSaved;
        }
        reloadPage();
    });
}

void TLMessageListController::dialogDidUpdateRows(TLChatDialog* dialog, ZIndexSet* indexes, ZDictionary* moves) {
    ZRef<TLChatDialog> from(dialog);
    ZRef<ZIndexSet> changed(indexes);
    ZRef<ZDictionary> moved(moves);
    perform([this, from, changed, moved] {
        if (from.get() != m_dialog.get())
            return;
        ZLog(kLogTag, nullptr, kZLogDebug, "dialog did update rows.");
        ZRef<ZString> script = m_page->rowsUpdatedScript(from.get(), changed.get(), moved.get());
        if (!changed || changed->count() == 0)
            return;
        if (script)
            (void)runScript("row state", ZWxStringFromString(script.get()));  // logged; the next reload redraws
        if (m_owner && m_owner->isActiveWindow())
            focusInput();
        else if (m_owner)
            m_owner->setFocusInputOnActivation();
    });
}

void TLMessageListController::dialogDidUpdateTypingStatus(TLChatDialog* dialog, bool isTyping) {
    ZRef<TLChatDialog> from(dialog);
    perform([this, from, isTyping] {
        if (!m_dialog || from.get() != m_dialog.get() || isTyping == m_isPeerTyping)
            return;
        ZLog(kLogTag, nullptr, kZLogDebug, "dialog did update typing status to %d.", isTyping ? 1 : 0);
        m_isPeerTyping = isTyping;
        m_page->setPeerTyping(isTyping);
        int64_t maxPosition = 0, position = 0;
        const bool wasAtBottom = maxScrollPosition(maxPosition) && scrollPosition(position) && maxPosition == position;
        ZRef<ZString> script = m_page->typingScript(isTyping, wasAtBottom);
        (void)runScript("typing", ZWxStringFromString(script.get()));  // logged; the next reload redraws
    });
}

void TLMessageListController::dialogDidChange(TLChatDialog* dialog) {
    ZRef<TLChatDialog> from(dialog);
    perform([this, from] {
        Native& n = *m_native;
        if (!m_dialog || !from || !n.titleLabel || !n.subtitleLabel)
            return;
        n.subtitleLabel->SetLabelText(ZWxStringFromString(from->subtitle().get()));
        n.titleLabel->GetParent()->Layout();
    });
}

// --- History ---

void TLMessageListController::requestHistoryIfScrolledToTop() {
    if (!m_dialog)
        return;
    if (m_dialog->messageCount() == 0) {
        ZLog(kLogTag, nullptr, kZLogDebug, "requesting history.");
        m_dialog->requestHistory();
        return;
    }
    int64_t position = 0;
    if (!scrollPosition(position))
        return;
    ZLog(kLogTag, nullptr, kZLogDebug, "scroll pos %lld.", static_cast<long long>(position));
    if (position >= kHistoryDistance) {
        m_isHistoryRequested = false;
        return;
    }
    if (m_isHistoryRequested)
        return;
    m_isHistoryRequested = true;
    ZLog(kLogTag, nullptr, kZLogDebug, "history is requested by scrolling.");
    ZLog(kLogTag, nullptr, kZLogDebug, "requesting history.");
    m_dialog->requestHistory();
}

// --- Input field ---

void TLMessageListController::onLabelEraseBackground(wxEraseEvent&) {}

void TLMessageListController::onInputKey(wxKeyEvent& event) {
    const int code = event.GetKeyCode();
    const bool isEnter = code == WXK_RETURN || code == WXK_NUMPAD_ENTER;
    if (event.GetEventType() == wxEVT_KEY_DOWN) {
        m_lastKeyWasBackspace = code == WXK_BACK;
        const bool hasOther = event.ControlDown() || event.RawControlDown() || event.AltDown();
        if (isEnter && !hasOther) {
            if (event.ShiftDown()) {
                perform([this] {
                    if (wxTextCtrl* text = m_native->inputText.get()) {
                        // The line break goes to the end, wherever the caret is.
                        text->SetValue(text->GetValue() + "\n");
                        text->SetInsertionPointEnd();
                    }
                });
            } else {
                perform([this] { sendInputText(); });
            }
        }
    }
    if (!isEnter)
        event.Skip();
}

void TLMessageListController::sendInputText() {
    wxTextCtrl* text = m_native->inputText.get();
    if (!text)
        return;
    wxString value = text->GetValue();
    size_t start = 0;
    while (start < value.length()) {
        const wxUniChar c = value[start];
        if (c.GetValue() >= 127 || !iswspace(static_cast<wint_t>(c.GetValue())))
            break;
        ++start;
    }
    value = value.Mid(start);
    if (value.empty())
        return;
    size_t fitting = 0;
    if (utf16Length(value, &fitting, kMaxInputUnits) > kMaxInputUnits)
        value.Truncate(fitting);
    m_scrollsToBottom = true;
    if (m_dialog) {
        ZRef<ZString> message = ZStringFromWxString(value);
        m_dialog->sendTextMessage(message.get());
    }
    text->ChangeValue(wxEmptyString);  // no typing notice for the emptied field
    setInputHeight(m_inputLineHeight);
    focusInput();
}

void TLMessageListController::onSendButton(wxCommandEvent& event) {
    event.Skip();
    perform([this] {
        focusInput();
        if (wxTextCtrl* text = m_native->inputText.get())
            text->SetFocus();
        sendInputText();
    });
}

void TLMessageListController::onInputText(wxCommandEvent& event) {
    event.Skip();
    perform([this] { sendTypingNotification(); });
}

void TLMessageListController::sendTypingNotification() {
    wxTextCtrl* text = m_native->inputText.get();
    if (!text)
        return;
    // The field keeps no more than one message can carry.
    const wxString value = text->GetValue();
    size_t fitting = 0;
    if (utf16Length(value, &fitting, kMaxInputUnits) > kMaxInputUnits) {
        ZLog(kLogTag, nullptr, kZLogInfo, "message text cut to %llu units.", static_cast<unsigned long long>(kMaxInputUnits));
        text->ChangeValue(value.Left(fitting));
        text->SetInsertionPointEnd();
    }
    const double now = m_clock->now();
    if (!m_hasTypingNotification || now > m_lastTypingNotification + kTypingInterval) {
        ZLog(kLogTag, nullptr, kZLogDebug, "sending typing notification.");
        if (m_dialog)
            m_dialog->sendTypingNotification();
        m_lastTypingNotification = now;
        m_hasTypingNotification = true;
    }
    int lines = text->GetNumberOfLines();
    if (lines == 1 && text->GetLineText(0).empty() && !m_lastKeyWasBackspace)
        return;
    if (lines > kMaxInputLines)
        lines = kMaxInputLines;
    const int wanted = lines > 0 ? lines * m_inputLineHeight : m_inputLineHeight;
    if (text->GetSize().y != wanted)
        setInputHeight(wanted);
}

void TLMessageListController::setInputHeight(int height) {
    Native& n = *m_native;
    if (!n.inputPanel || !n.inputInnerPanel || !n.inputText)
        return;
    const int bar = static_cast<int>(m_dpiX / 96.0 * 16 * 2 + height + 1.0);
    for (auto [window, h] : {std::pair<wxWindow*, int>{n.inputPanel.get(), bar},
                             std::pair<wxWindow*, int>{n.inputInnerPanel.get(), bar - 1},
                             std::pair<wxWindow*, int>{n.inputText.get(), height}}) {
        window->SetMaxSize(wxSize(-1, h));
        window->SetMinSize(wxSize(-1, h));
        window->SetSize(-1, -1, -1, h, wxSIZE_USE_EXISTING);
    }
    n.inputInnerPanel->Layout();
    n.inputPanel->Layout();
    if (wxWindow* parent = n.inputPanel->GetParent())
        parent->Layout();
}

// --- Context menu ---

void TLMessageListController::onPageContextMenu() {
    wxWebView* view = m_native->webView.get();
    if (!m_dialog || !view)
        return;
    wxMenu menu;
    const wxString copy = ZLocalizedWxString("Copy", "[wx] context menu - copy");
    menu.Append(wxID_COPY, copy, copy);
    // The page's own selection: the toolkit's selection query answers false
    // on this back end whatever the page holds.
    wxString hasSelection;
    menu.Enable(wxID_COPY, runScript("selection", "window.getSelection().isCollapsed ? 0 : 1", &hasSelection) &&
                               hasSelection == "1");
    menu.Bind(wxEVT_MENU, &TLMessageListController::onContextMenuCommand, this);
    ZRef<TLMessageListController> keep(this);  // the menu's loop may run anything
    view->PopupMenu(&menu, view->ScreenToClient(wxGetMousePosition()));
}

void TLMessageListController::onContextMenuCommand(wxCommandEvent& event) {
    if (event.GetId() != wxID_COPY) {
        event.Skip();
        return;
    }
    if (wxWebView* view = m_native->webView.get())
        view->Copy();
}
