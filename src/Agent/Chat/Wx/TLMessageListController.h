// TLMessageListController: the right-hand side of the chat window: a title
// bar with the shown dialog's title and subtitle, a notice bar when scripts
// cannot run in the web view, the web view with the conversation page
// (TLMessageListPage), and an input bar with a multi-line message field and a
// send button. It shows one TLChatDialog at a time, or the placeholder page;
// it follows the dialog's notifications, keeps the reader's distance from the
// bottom across reloads, asks for older messages when the reader comes near
// the top, sends typing notices and messages, and offers Copy on the page.
//
// The windows it makes are children of the parent given at creation and go
// with it; the controller unbinds its handlers when it goes first. The page
// reports scrolling and context-menu requests through script messages; those
// come from a page that shows peer text, so only the controller's own message
// names with a plain number are acted on.
//
// Running a script waits in a nested event loop. Every entry point (dialog
// notifications, page events, keys, buttons, setDialog) that arrives while
// another entry point or a script runs is queued and runs after the
// outermost one has finished, so no reload or measure is ever interrupted
// halfway.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "ArborFoundation/Core/ZObject.h"

class MTLMessageListOwner;
class TLChatClock;
class TLChatDialog;
class TLMessageListPage;
class ZDictionary;
class ZIndexSet;
class ZString;
class wxCommandEvent;
class wxContextMenuEvent;
class wxEraseEvent;
class wxKeyEvent;
class wxPanel;
class wxString;
class wxTextCtrl;
class wxWebView;
class wxWebViewEvent;
class wxWindow;

struct TLMessageListControllerOptions {
    // The user name of this program's session (headers of own messages), or
    // null.
    ZString* sessionUserName = nullptr;
    // Runs on the new web view before the script check (tests change the
    // view's own settings here).
    std::function<void(wxWebView*)> prepareWebView;
};

class TLMessageListController : public ZObject {
    Z_DECLARE_CLASS();

public:
    using Options = TLMessageListControllerOptions;

    // The page posts its messages (TLMessageListPageMessage) through this
    // one script message handler.
    static constexpr const char* kMessageHandler = "telvane";
    // History is asked for once each time the reader comes this close (page
    // pixels) to the top.
    static constexpr int64_t kHistoryDistance = 60;
    // The message field holds at most this many UTF-16 units (the most one
    // message sends).
    static constexpr size_t kMaxInputUnits = 128000;
    // Typing notices go out at most once in this many seconds.
    static constexpr double kTypingInterval = 1.0;
    // The most lines the message field grows to.
    static constexpr int kMaxInputLines = 5;

    // parent: the panel that holds the four bars; owner: the chat window
    // (borrowed; may be null); clock: the time of typing notices (kept).
    static ZRef<TLMessageListController> create(wxWindow* parent, MTLMessageListOwner* owner, TLChatClock* clock,
                                                const Options& options = Options());

    void* conformsTo(ZClassName name) override;

    // The bars, in the order the window stacks them; the notice bar is null
    // when scripts run.
    wxPanel* headerPanel() const;
    wxPanel* javaScriptWarningPanel() const;
    wxWebView* webView() const;
    wxPanel* inputPanel() const;
    wxTextCtrl* inputText() const;
    wxWindow* sendButton() const;
    bool isJavaScriptEnabled() const { return m_isJavaScriptEnabled; }
    int inputLineHeight() const { return m_inputLineHeight; }

    // Shows the dialog (null: the placeholder page).
    void setDialog(TLChatDialog* dialog);
    TLChatDialog* dialog() const { return m_dialog.get(); }
    void focusInput();
    // Sizes the page's spacer so a short conversation sits at the bottom.
    void updateSpacer();

    // The page's measures: false, with value untouched, when the script
    // fails or gives no number.
    bool scrollPosition(int64_t& value);
    bool pageScrollHeight(int64_t& value);
    bool pageClientHeight(int64_t& value);
    bool maxScrollPosition(int64_t& value);

    // Runs a script in the page, its value as text in output; false (logged
    // under the name) when it fails. Every script run in the view goes
    // through here: the toolkit cannot run one inside another's wait.
    bool runScript(const char* name, const wxString& script, wxString* output = nullptr);

    // Forgets the dialog and unbinds from the windows; no script runs
    // afterwards. The owner calls it before its windows go.
    void stop();
    // An entry point or a script is running (a script waits in a nested
    // event loop, where the windows must not go).
    bool isBusy() const { return m_busyDepth > 0; }

protected:
    TLMessageListController(MTLMessageListOwner* owner, TLChatClock* clock);
    ~TLMessageListController() override;

private:
    struct Native;

    void build(wxWindow* parent, const Options& options);
    void buildNoticeBar(wxWindow* parent);
    void buildHeaderBar(wxWindow* parent);
    void buildInputBar(wxWindow* parent);

    // Runs the work now, or after the entry point or script that is
    // running ends.
    void perform(std::function<void()> work);
    void runDeferred();
    bool measure(const char* name, const char* expression, int64_t& value);

    void showInviteMessage();
    void reloadPage();
    void stopObservingDialog();
    void requestHistoryIfScrolledToTop();
    void sendInputText();
    void sendTypingNotification();
    void setInputHeight(int height);

    // Dialog listeners.
    void dialogDidInsertRows(TLChatDialog* dialog, ZIndexSet* indexes);
    void dialogDidUpdateRows(TLChatDialog* dialog, ZIndexSet* indexes, ZDictionary* moves);
    void dialogDidUpdateTypingStatus(TLChatDialog* dialog, bool isTyping);
    void dialogDidChange(TLChatDialog* dialog);

    // wx handlers.
    void onLabelEraseBackground(wxEraseEvent& event);
    void onInputText(wxCommandEvent& event);
    void onInputKey(wxKeyEvent& event);
    void onSendButton(wxCommandEvent& event);
    void onPageLoaded(wxWebViewEvent& event);
    void onPageError(wxWebViewEvent& event);
    void onScriptMessage(wxWebViewEvent& event);
    void onPageContextMenu();
    void onContextMenuCommand(wxCommandEvent& event);

    MTLMessageListOwner* m_owner;         // the chat window; not owned
    const ZRef<TLChatClock> m_clock;
    std::unique_ptr<Native> m_native;     // the windows, tracked
    ZRef<TLMessageListPage> m_page;       // page strings, typing flag, header records
    ZRef<TLChatDialog> m_dialog;          // the dialog shown, or null
    int32_t m_dpiX = 96;
    int32_t m_dpiY = 96;
    double m_lastTypingNotification = 0;  // clock seconds of the last notice
    bool m_hasTypingNotification = false; // a notice went out for this dialog
    bool m_isPeerTyping = false;
    bool m_isHistoryRequested = false;
    bool m_isFirstLoad = false;
    bool m_isMessagePageSet = false;      // the view was given the message page, not the placeholder
    bool m_isMessagePageLoaded = false;   // and that page has loaded: its spacer exists
    bool m_scrollsToBottom = false;
    bool m_restoresScrollPosition = false;
    int64_t m_savedScrollPosition = 0;
    int64_t m_savedMaxScrollPosition = 0;
    bool m_isJavaScriptEnabled = false;
    bool m_lastKeyWasBackspace = false;
    int m_inputLineHeight = 0;
    int m_busyDepth = 0;                  // entry points and scripts running
    std::deque<std::function<void()>> m_deferred;  // entry points that came meanwhile
};
