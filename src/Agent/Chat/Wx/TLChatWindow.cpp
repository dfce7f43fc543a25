#include "Agent/Chat/Wx/TLChatWindow.h"

#include <wx/dataview.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/webview.h>

#include "Agent/App/Wx/TLGUIHelper.h"
#include "Agent/App/Wx/TLWindowPlacement.h"
#include "Agent/Chat/MTLMessageListOwner.h"
#include "Agent/Chat/TLChat.h"
#include "Agent/Chat/TLChatDialog.h"
#include "Agent/Chat/Wx/TLMessageListController.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sessions/ZSystemSession.h"
#include "ArborFoundation/Sessions/ZSystemSessionsManager.h"
#include "ArborFoundation/Text/ZString.h"

// The frame's counted face: the target of the chat's listener and the
// conversation view's owner. It forwards to the frame while the frame
// lives (the frame itself is deleted by the toolkit).
class TLChatWindow::Bridge : public ZObject, public MTLMessageListOwner {
public:
    static constexpr char kClassName[] = "TLChatWindowBridge";
    explicit Bridge(TLChatWindow* window) : m_window(window) {}
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<Bridge, ZObject, MTLMessageListOwner>(this, name);
    }
    void forget() { m_window = nullptr; }
    bool isActiveWindow() override { return m_window && m_window->IsActive(); }
    void setFocusInputOnActivation() override {
        if (m_window)
            m_window->setFocusInputOnActivation();
    }
    void chatDidUpdateState(TLChat* chat) {
        if (m_window)
            m_window->chatDidUpdateState(chat);
    }

private:
    TLChatWindow* m_window;  // cleared by the frame's destructor
};

TLChatWindow::TLChatWindow(wxWindow* parent, wxWindowID id, TLChat* chat, TLChatClock* clock)
    : wxFrame(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, "frame"),
      m_chat(chat ? ZRef<TLChat>(chat) : TLChat::sharedChat()), m_bridge(ZMakeRef(new Bridge(this))) {
    ZLog(kLogTag, nullptr, kZLogDebug, "ctor.");
    int dpiX = 96, dpiY = 96;
    if (TLGUIHelper::readScreenDPI(dpiX, dpiY)) {
        m_dpiX = dpiX;
        m_dpiY = dpiY;
    }
    m_chat->dialogsChangedListeners.add(ZSelector::createWithMethod(m_bridge.get(), &Bridge::chatDidUpdateState));
    const double sx = m_dpiX / 96.0;
    const double sy = m_dpiY / 96.0;
    TLShowWherePlaced(this);
    SetMinSize(wxSize(static_cast<int>(640 * sx), static_cast<int>(480 * sy)));
    SetSize(wxSize(static_cast<int>(800 * sx), static_cast<int>(600 * sy)));
    SetBackgroundColour(*wxWHITE);
    buildLayout(clock);
    Fit();
    Centre(wxBOTH);
    Bind(wxEVT_ACTIVATE, &TLChatWindow::onActivate, this);
    Bind(wxEVT_ICONIZE, &TLChatWindow::onIconize, this);
    Bind(wxEVT_SIZE, &TLChatWindow::onSize, this);
    m_quietTimer.SetOwner(this);
    Bind(wxEVT_TIMER, &TLChatWindow::onQuietCheck, this, m_quietTimer.GetId());
}

TLChatWindow::~TLChatWindow() {
    ZLog(kLogTag, nullptr, kZLogDebug, "dtor.");
    Unbind(wxEVT_ACTIVATE, &TLChatWindow::onActivate, this);
    Unbind(wxEVT_ICONIZE, &TLChatWindow::onIconize, this);
    Unbind(wxEVT_SIZE, &TLChatWindow::onSize, this);
    m_quietTimer.Stop();
    Unbind(wxEVT_TIMER, &TLChatWindow::onQuietCheck, this, m_quietTimer.GetId());
    m_chat->dialogsChangedListeners.removeCallbacksForTarget(m_bridge.get());
    m_bridge->forget();
    m_dialogList.reset();
    if (m_messageList)
        m_messageList->stop();
    m_messageList = nullptr;
}

void TLChatWindow::buildLayout(TLChatClock* clock) {
    const double sx = m_dpiX / 96.0;
    const auto makePanel = [](wxWindow* parent) {
        return new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE,
                           "panel");
    };
    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    wxPanel* mainPanel = makePanel(this);
    auto* mainSizer = new wxBoxSizer(wxHORIZONTAL);

    // Left: a grey column one pixel wider than the list, which shows as a
    // vertical line right of it.
    m_leftColumn = makePanel(mainPanel);
    const int columnWidth = static_cast<int>(200 * sx + 1);
    m_leftColumn->SetMinSize(wxSize(columnWidth, -1));
    m_leftColumn->SetMaxSize(wxSize(columnWidth, -1));
    m_leftColumn->SetBackgroundColour(wxColour(226, 226, 226));
    auto* leftSizer = new wxBoxSizer(wxVERTICAL);
    wxPanel* listPanel = makePanel(m_leftColumn);
    const int listWidth = static_cast<int>(200 * sx);
    listPanel->SetMinSize(wxSize(listWidth, -1));
    listPanel->SetMaxSize(wxSize(listWidth, -1));
    auto* listSizer = new wxBoxSizer(wxVERTICAL);
    m_dialogList = std::make_unique<TLDialogListController>(this, listPanel, m_chat.get());
    listSizer->Add(m_dialogList->headerPanel(), 0, wxEXPAND, 0);
    listSizer->Add(m_dialogList->dataView(), 1, wxEXPAND, 0);
    listPanel->SetSizer(listSizer);
    leftSizer->Add(listPanel, 1, wxEXPAND | wxRIGHT, 1);
    m_leftColumn->SetSizer(leftSizer);
    mainSizer->Add(m_leftColumn, 0, wxEXPAND, 0);

    // Right: the conversation's bars; the page takes the height left.
    m_rightPanel = makePanel(mainPanel);
    m_rightPanel->SetBackgroundColour(*wxWHITE);
    auto* rightSizer = new wxBoxSizer(wxVERTICAL);
    TLMessageListController::Options options;
    ZRef<ZString> userName;
    if (ZRef<ZSystemSessionsManager> manager = ZSystemSessionsManager::sharedManager())
        if (ZRef<ZSystemSession> session = manager->currentSession())
            userName = session->userName();
    options.sessionUserName = userName.get();
    m_messageList = TLMessageListController::create(m_rightPanel, m_bridge.get(), clock, options);
    for (wxWindow* bar : {static_cast<wxWindow*>(m_messageList->headerPanel()),
                          static_cast<wxWindow*>(m_messageList->javaScriptWarningPanel())})
        if (bar)
            rightSizer->Add(bar, 0, wxEXPAND, 0);
    if (wxWebView* view = m_messageList->webView())
        rightSizer->Add(view, 1, wxEXPAND, 0);
    if (wxWindow* input = m_messageList->inputPanel())
        rightSizer->Add(input, 0, wxEXPAND, 0);
    m_rightPanel->SetSizer(rightSizer);
    mainSizer->Add(m_rightPanel, 1, wxEXPAND, 0);

    mainPanel->SetSizer(mainSizer);
    frameSizer->Add(mainPanel, 1, wxEXPAND, 0);
    SetSizer(frameSizer);
    listSizer->Layout();
    leftSizer->Layout();
    rightSizer->Layout();
    mainSizer->Layout();
    frameSizer->Layout();
}

void TLChatWindow::selectDialog(TLChatDialog* dialog) {
    ZLog(kLogTag, nullptr, kZLogDebug, "select dialog {%p}.", static_cast<void*>(dialog));
    m_dialogList->selectDialog(dialog);
}

void TLChatWindow::selectedDialogIndexChanged(int index) {
    ZLog(kLogTag, nullptr, kZLogDebug, "selected dialog index changed to %d.", index);
    if (index < 0) {
        changeActiveDialog(nullptr);
        return;
    }
    ZRef<ZMutableArray> dialogs = m_dialogList ? m_dialogList->dialogs() : nullptr;
    TLChatDialog* dialog = nullptr;
    if (dialogs && static_cast<uint64_t>(index) < dialogs->count())
        dialog = ZConformsTo<TLChatDialog>(dialogs->objectAtIndexUnretained(static_cast<uint64_t>(index)));
    changeActiveDialog(dialog);
}

void TLChatWindow::changeActiveDialog(TLChatDialog* dialog) {
    ZLog(kLogTag, nullptr, kZLogDebug, "changing active dialog to {%p}.", static_cast<void*>(dialog));
    ZRef<TLChatDialog> keep(dialog);
    if (dialog) {
        ZRef<ZString> dialogID = dialog->dialogID();
        m_chat->setActiveDialog(dialogID.get());
        // Marked active, with its receipts, only in front of the user.
        if (IsActive() && !IsIconized()) {
            dialog->setActive(true);
            dialog->sendReadReceipts();
        }
    } else {
        m_chat->deactivateAllDialogs();
    }
    if (m_messageList)
        m_messageList->setDialog(dialog);
}

void TLChatWindow::setFocusInputOnActivation() { m_focusInputOnActivation = true; }

void TLChatWindow::chatDidUpdateState(TLChat*) {
    ZLog(kLogTag, nullptr, kZLogDebug, "chat did update state.");
    if (m_dialogList)
        m_dialogList->reloadData();
}

void TLChatWindow::onActivate(wxActivateEvent& event) {
    const bool isActive = event.GetActive();
    ZLog(kLogTag, nullptr, kZLogDebug, "activation event, is active %d.", isActive ? 1 : 0);
    if (ZRef<TLChatDialog> dialog = m_chat->activeDialog()) {
        dialog->setActive(isActive);
        if (isActive)
            dialog->sendReadReceipts();
    }
    if (isActive && m_focusInputOnActivation) {
        m_focusInputOnActivation = false;
        if (m_messageList)
            m_messageList->focusInput();
    }
    event.Skip();
}

void TLChatWindow::onIconize(wxIconizeEvent& event) {
    const bool isIconized = event.IsIconized();
    const bool isActive = IsActive();
    ZLog(kLogTag, nullptr, kZLogDebug, "iconization event, is iconized %d, is active %d.", isIconized ? 1 : 0,
         isActive ? 1 : 0);
    const bool isVisible = !isIconized && isActive;
    if (ZRef<TLChatDialog> dialog = m_chat->activeDialog()) {
        dialog->setActive(isVisible);
        if (isVisible)
            dialog->sendReadReceipts();
    }
    event.Skip();
}

void TLChatWindow::onSize(wxSizeEvent& event) {
    event.Skip();  // the frame lays out its sizer first
    if (m_messageList && !m_isClosing) {
        // After the layout the event leads to, so the page has its new height.
        ZRef<TLMessageListController> list = m_messageList;
        CallAfter([list] { list->updateSpacer(); });
    }
}

void TLChatWindow::onClose() {
    ZLog(kLogTag, nullptr, kZLogDebug, "close event.");
    if (ZRef<TLChatDialog> dialog = m_chat->activeDialog()) {
        dialog->setActive(false);
        m_chat->deactivateAllDialogs();
    }
}

void TLChatWindow::destroyWhenQuiet() {
    if (m_isClosing)
        return;
    m_isClosing = true;
    Hide();
    // No script starts from now on; one that waits, or a page that still
    // loads, delays the end (the toolkit deletes a destroyed window at its
    // next idle time, which may come inside a script's wait).
    if (m_messageList) {
        m_messageList->stop();
        if (wxWebView* view = m_messageList->webView())
            view->Stop();
    }
    m_quietTimer.Start(kQuietCheckMilliseconds);
}

void TLChatWindow::onQuietCheck(wxTimerEvent&) {
    wxWebView* view = m_messageList ? m_messageList->webView() : nullptr;
    const bool isBusy = (view && view->IsBusy()) || (m_messageList && m_messageList->isBusy());
    if (isBusy && ++m_quietChecks < kQuietLimit)
        return;
    m_quietTimer.Stop();
    Destroy();
}
