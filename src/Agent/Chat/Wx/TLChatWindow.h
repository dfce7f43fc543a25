// TLChatWindow: the chat's top-level frame: the dialog list on the left
// (TLDialogListController), the conversation of the selected dialog on the
// right (TLMessageListController). It keeps the chat model's active dialog
// in step with the user's selection and with the frame's activation: the
// active dialog is marked active (and its read receipts go out) only while
// the frame is the active window and not minimised.
//
// The frame opens centred on the screen, where it was placed, at its
// minimum size; the window manager's frame is added round that content.
//
// The chat model's dialogs-changed notification reloads the list. A resize
// re-aligns the conversation to the bottom.
//
// GUI thread only. The frame goes with Destroy; the controllers it owns go
// first, in its destructor.
#pragma once

#include <wx/frame.h>
#include <wx/timer.h>

#include <memory>

#include "Agent/Chat/Wx/TLDialogListController.h"
#include "ArborFoundation/Core/ZRef.h"

class TLChat;
class TLChatClock;
class TLChatDialog;
class TLMessageListController;
class wxActivateEvent;
class wxIconizeEvent;
class wxPanel;
class wxSizeEvent;
class wxTimerEvent;

class TLChatWindow : public wxFrame, public TLDialogListOwner {
public:
    static constexpr const char* kLogTag = "ChatWindow";

    // chat: the chat model (null: the shared one); clock: the conversation
    // view's clock (null: the real one).
    TLChatWindow(wxWindow* parent, wxWindowID id, TLChat* chat = nullptr, TLChatClock* clock = nullptr);
    ~TLChatWindow() override;

    // Selects the dialog's row, which makes it the active dialog.
    void selectDialog(TLChatDialog* dialog);
    // TLDialogListOwner: -1 ends the active dialog.
    void selectedDialogIndexChanged(int index) override;
    void changeActiveDialog(TLChatDialog* dialog);
    // The next activation focuses the message field.
    void setFocusInputOnActivation();
    // Called just before the frame is destroyed: no dialog stays active.
    void onClose();
    // Hides the frame and destroys it once its page has stopped loading
    // (WebKit signals a view destroyed mid-load after it is gone), or after
    // kQuietLimit checks.
    void destroyWhenQuiet();
    static constexpr int kQuietCheckMilliseconds = 50;
    static constexpr int kQuietLimit = 100;

    TLDialogListController* dialogList() const { return m_dialogList.get(); }
    TLMessageListController* messageList() const { return m_messageList.get(); }
    wxPanel* leftColumn() const { return m_leftColumn; }
    bool focusesInputOnActivation() const { return m_focusInputOnActivation; }

private:
    class Bridge;

    void buildLayout(TLChatClock* clock);
    void chatDidUpdateState(TLChat* chat);
    void onActivate(wxActivateEvent& event);
    void onIconize(wxIconizeEvent& event);
    void onSize(wxSizeEvent& event);
    void onQuietCheck(wxTimerEvent& event);

    ZRef<TLChat> m_chat;
    ZRef<Bridge> m_bridge;  // the chat's listener and the conversation's owner
    int m_dpiX = 96;
    int m_dpiY = 96;
    bool m_focusInputOnActivation = false;
    std::unique_ptr<TLDialogListController> m_dialogList;
    ZRef<TLMessageListController> m_messageList;
    wxPanel* m_leftColumn = nullptr;
    wxPanel* m_rightPanel = nullptr;
    wxTimer m_quietTimer;       // destroyWhenQuiet's checks
    bool m_isClosing = false;   // destroyWhenQuiet has run
    int m_quietChecks = 0;
};
