#include "Agent/Chat/Wx/TLChatWindowController.h"

#include <wx/icon.h>

#include <string>

#include "Agent/Chat/TLChat.h"
#include "Shared/Chat/TLChatClock.h"
#include "Agent/Chat/TLChatDialog.h"
#include "Agent/Chat/Wx/TLChatWindow.h"
#include "Shared/RPC/MTLChatDelegate.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundationGUI/ZWxString.h"

Z_DEFINE_CLASS_NAME(TLChatWindowController);

struct TLChatWindowController::Native {
    wxIcon icon;
};

ZRef<TLChatWindowController> TLChatWindowController::create(MTLChatDelegate* agent, TLChat* chat,
                                                            TLChatClock* clock) {
    ZRef<TLChatWindowController> controller = ZMakeRef(new TLChatWindowController(chat, clock));
    controller->m_chat->setCloudConnection(agent);
    controller->m_chat->newMessageListeners.add(
        ZSelector::createWithMethod(controller.get(), &TLChatWindowController::chatDidReceiveMessage));
    controller->m_chat->totalUnreadListeners.add(
        ZSelector::createWithMethod(controller.get(), &TLChatWindowController::chatDidUpdateUnreadCount));
    return controller;
}

TLChatWindowController::TLChatWindowController(TLChat* chat, TLChatClock* clock)
    : m_chat(chat ? ZRef<TLChat>(chat) : TLChat::sharedChat()), m_clock(clock),
      m_native(std::make_unique<Native>()) {}

TLChatWindowController::~TLChatWindowController() { stop(); }

void* TLChatWindowController::conformsTo(ZClassName name) {
    return ZConformsToChain<TLChatWindowController, ZObject>(this, name);
}

void TLChatWindowController::stop() {
    if (m_isStopped)
        return;
    m_isStopped = true;
    m_chat->newMessageListeners.removeCallbacksForTarget(this);
    m_chat->totalUnreadListeners.removeCallbacksForTarget(this);
    unreadListeners.removeAll();
    // A window left open no longer reaches this controller.
    if (m_window)
        m_window->Unbind(wxEVT_CLOSE_WINDOW, &TLChatWindowController::onWindowClose, this, m_window->GetId());
    m_window = nullptr;
}

bool TLChatWindowController::ensureWindow() {
    if (m_window || m_isStopped)
        return false;
    m_window = new TLChatWindow(nullptr, wxID_ANY, m_chat.get(), m_clock.get());
    m_window->SetTitle(ZLocalizedWxString("Chat", "[wx] Chat - window title"));
    if (m_native->icon.IsOk())
        m_window->SetIcon(m_native->icon);
    m_window->Bind(wxEVT_CLOSE_WINDOW, &TLChatWindowController::onWindowClose, this, m_window->GetId());
    return true;
}

void TLChatWindowController::showChatWindow() {
    (void)ensureWindow();  // an open window is shown as it is
    if (!m_window)
        return;
    m_window->Iconize(false);
    m_window->Show(true);
    m_window->Raise();
    m_window->SetFocus();
}

void TLChatWindowController::onWindowClose(wxCloseEvent& event) {
    if (!m_window || event.GetId() != m_window->GetId()) {
        event.Skip();
        return;
    }
    TLChatWindow* window = m_window;
    m_window = nullptr;
    window->Unbind(wxEVT_CLOSE_WINDOW, &TLChatWindowController::onWindowClose, this, window->GetId());
    window->onClose();
    window->destroyWhenQuiet();  // the toolkit deletes it once its page and events are done
}

void TLChatWindowController::closeWindow() {
    if (m_window)
        (void)m_window->Close(/*force=*/false);  // never vetoed: the handler above destroys it
}

void TLChatWindowController::setIcon(const wxIcon& icon) {
    m_native->icon = icon;
    if (m_window && icon.IsOk())
        m_window->SetIcon(icon);
}

void TLChatWindowController::openChatForUser(const ZString* userID) {
    const std::string id = userID ? userID->UTF8String() : "";
    ZLog(kLogTag, this, kZLogDebug, "opening chat for user id [%s].", id.c_str());
    ZRef<TLChatDialog> dialog = m_chat->dialogWithUser(const_cast<ZString*>(userID));
    if (!dialog) {
        ZLog(kLogTag, this, kZLogDebug, "can't find chat dialog for user [%s].", id.c_str());
        return;
    }
    showChatWindow();
    if (m_window)
        m_window->selectDialog(dialog.get());
}

void TLChatWindowController::chatDidReceiveMessage(TLChatDialog* dialog, ZDictionary*) {
    if (!dialog || m_isStopped)
        return;
    ZRef<TLChatDialog> keep(dialog);
    if (ensureWindow()) {
        // Shown, restored and on the message's dialog, but without the
        // keyboard focus: the dialog turns active when the user activates
        // the window. The window is mapped at once where it was placed, so
        // a raise would present it, which activates it: the window manager
        // stacks the new window itself.
        m_window->selectDialog(dialog);
        m_window->ShowWithoutActivating();
        m_window->RequestUserAttention(wxUSER_ATTENTION_INFO);
        return;
    }
    if (m_window && !m_window->IsActive())
        m_window->RequestUserAttention(wxUSER_ATTENTION_INFO);
}

void TLChatWindowController::chatDidUpdateUnreadCount(TLChat*, int64_t total) {
    unreadListeners.fire(total > 0);
}
