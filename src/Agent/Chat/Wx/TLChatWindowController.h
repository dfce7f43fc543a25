// TLChatWindowController: the chat window's owner for the life of a tray
// agent. It attaches the shared chat model to the link to the service,
// opens the chat window on demand (showChatWindow, openChatForUser) and by
// itself when a message arrives while no window exists, asks for the
// user's attention when a message arrives while the window is in the
// background, and tells its unread listeners whether unread messages wait.
//
// A window opened by an incoming message is shown without taking the
// keyboard focus, with the attention hint set: keys the user is typing
// into another program never land in the message field. Its dialog becomes
// active (and read receipts go out) once the user activates the window.
//
// unreadListeners: each is performed with one bool, once per total-unread
// notification of the chat: true while unread messages are counted.
//
// GUI thread only. The window has two states, none and open: a close
// destroys it and the next opening builds a new one.
#pragma once

#include <cstdint>
#include <memory>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

class MTLChatDelegate;
class TLChat;
class TLChatClock;
class TLChatDialog;
class TLChatWindow;
class ZDictionary;
class ZString;
class wxCloseEvent;
class wxIcon;

class TLChatWindowController : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "ChatWindowController";

    // agent: the link to the service (borrowed; the chat keeps it); chat:
    // the chat model (null: the shared one); clock: the conversation's
    // clock (null: the real one).
    static ZRef<TLChatWindowController> create(MTLChatDelegate* agent, TLChat* chat = nullptr,
                                               TLChatClock* clock = nullptr);

    void* conformsTo(ZClassName name) override;

    // Opens the window (or restores and raises the open one) and gives it
    // the focus.
    void showChatWindow();
    // Opens the window on the first dialog with that participant; a user
    // without a dialog is logged and nothing opens.
    void openChatForUser(const ZString* userID);
    // Closes the open window as its close box would.
    void closeWindow();
    // The icon of every window this controller opens.
    void setIcon(const wxIcon& icon);
    // The open window, or null.
    TLChatWindow* window() const { return m_window; }

    // Leaves the chat's lists and unbinds from the window; the destructor
    // does it too.
    void stop();

    // Chat listeners.
    void chatDidReceiveMessage(TLChatDialog* dialog, ZDictionary* description);
    void chatDidUpdateUnreadCount(TLChat* chat, int64_t total);

    ZCallbackList unreadListeners;

protected:
    TLChatWindowController(TLChat* chat, TLChatClock* clock);
    ~TLChatWindowController() override;

private:
    struct Native;

    // Builds the window when there is none; true when it was built now.
    bool ensureWindow();
    void onWindowClose(wxCloseEvent& event);

    ZRef<TLChat> m_chat;
    ZRef<TLChatClock> m_clock;             // null: the real one
    TLChatWindow* m_window = nullptr;      // deleted by the toolkit after Destroy
    std::unique_ptr<Native> m_native;      // the icon
    bool m_isStopped = false;
};
