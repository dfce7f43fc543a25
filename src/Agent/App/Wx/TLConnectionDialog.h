// TLConnectionDialog: the "Active Connections" window. While the informer is
// on and viewers are connected to this user session, a small always-on-top
// frame sits in the bottom-right corner of the work area with one row per
// viewer: avatar, name, machine id, kind of session, time connected (ticking
// each second) and the viewer's action images. The rows come from the
// service's client list (MTLAgent::remoteClients): clients of another
// session and "rdp" clients are not listed. Actions go back as session
// actions, except chat, which opens the local chat window. Closing offers to
// disconnect everyone.
//
// Names and machine ids come from remote peers and are shown as one line of
// plain text (TLRequestText). Rows and images removed while a click handler
// runs (a disconnect question has a nested event loop) are hidden at once
// and deleted after the handler has returned.
//
// GUI thread only; the toolkit owns the window (the main window closes it
// with Close(true), which destroys it).
#pragma once

#include <wx/frame.h>
#include <wx/timer.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ArborFoundation/Core/ZRef.h"

class MTLAgent;
class TLActionBitmap;
class TLGUIHelper;
class TLWindowDisabler;
class wxBoxSizer;
class wxPanel;
class wxScrolledWindow;
class wxStaticText;
class ZArray;
class ZDictionary;
class ZMutableArray;
class ZString;

class TLConnectionDialog : public wxFrame {
public:
    static constexpr const char* kLogTag = "ConnectionDialog";
    // How long the frame must stay still after a move before the move counts
    // as ended (the window manager reports no end of a user move).
    static constexpr int kMoveQuietMilliseconds = 250;

    explicit TLConnectionDialog(MTLAgent* agent);
    ~TLConnectionDialog() override;

    // The informer switch: on updates (and shows when clients are listed);
    // off hides the window and stops the clock.
    void setActive(bool isActive);
    // Re-reads the clients, refreshes the rows and shows or hides the window.
    void update();
    bool hasClients() const { return !m_rows.empty(); }
    // A new array of the session ids whose rows offer "disconnect".
    ZRef<ZMutableArray> disconnectableSessions() const;
    // Sends "disconnect" for every row that offers it.
    void disconnectAll();

    // "%d:%02d:%02d" of whole seconds (hours unbounded); a negative time
    // shows 0:00:00.
    static wxString formatElapsed(int64_t micros);
    // The work area of the display the window is on (display 0 when it is on
    // none); all zero without displays.
    static wxRect displayClientArea(const wxWindow* window);

    // Sets every row's time from one reading of the clock.
    void refreshElapsedTimes();
    // Fits the frame's height to the first three rows.
    void fitHeightToRows();
    // Moves the frame back inside its work area; true when it moved.
    bool keepOnDisplay();

    // What the window holds, for tests and benchmarks.
    bool isActive() const { return m_isActive; }
    bool isTimerRunning() const { return m_refreshTimer.IsRunning(); }
    wxScrolledWindow* listPanel() const { return m_listPanel; }
    // The row panels in display order.
    std::vector<wxPanel*> rowPanels() const;
    // The panel of a session's row, or null.
    wxPanel* rowPanel(const std::u16string& sessionID) const;
    // The action images of a session's row with their action names.
    std::vector<std::pair<TLActionBitmap*, std::u16string>> actionImages(const std::u16string& sessionID) const;
    // How many action images were built since the window was made.
    uint64_t imagesBuilt() const { return m_imagesBuilt; }

protected:
    // The decimal number of this process's session, or null without one.
    virtual ZRef<ZString> ownSessionID() const;
    // Opens the local chat with the user (the application's chat opener).
    virtual void openChatForUser(const ZString* userID);

private:
    struct Row {
        wxPanel* rowPanel = nullptr;
        wxPanel* separator = nullptr;
        wxBoxSizer* actionsSizer = nullptr;
        wxStaticText* timeLabel = nullptr;
        int64_t connectMicros = 0;   // "connectTS" in microseconds
        int64_t previousMicros = 0;  // "oldSessionsDuration" in microseconds
        int64_t shownSeconds = 0;    // what timeLabel shows
        std::u16string name;         // as shown
        ZRef<ZString> userID;        // null: no chat
        ZRef<ZArray> actions;        // what the images were built from
        std::vector<std::pair<TLActionBitmap*, std::u16string>> actionImages;
    };

    void createPanels();
    // The row's time is the one at now (ZMonotonicMicroseconds).
    void addClientRow(const std::u16string& sessionID, ZDictionary* record, int64_t now);
    void updateClientRow(Row& row, ZDictionary* record, int64_t now);
    void removeClientRow(const std::u16string& sessionID);
    void createActionImages(Row& row, ZArray* actions);
    TLActionBitmap* createActionImage(const std::u16string& name, wxWindow* parent);
    // Deletes the window now, or hides it and deletes it once no click
    // handler runs.
    void discardWindow(wxWindow* window);
    void deleteDiscardedWindows();
    void performAction(TLActionBitmap* image);
    void fitListPanel();
    void showInCorner();
    void hideWindow();
    void startTimer();
    void stopTimer();
    int64_t elapsedMicros(const Row& row, int64_t now) const;
    void setTimeLabel(Row& row, int64_t micros);
    // The whole seconds a time shows, within 0 and the 32-bit limit.
    static int64_t shownSeconds(int64_t micros);

    void onClose(wxCloseEvent& event);
    void onSize(wxSizeEvent& event);
    void onIconize(wxIconizeEvent& event);
    void onMove(wxMoveEvent& event);

    ZRef<MTLAgent> m_agent;
    ZRef<TLGUIHelper> m_guiHelper;
    ZRef<TLWindowDisabler> m_windowDisabler;
    wxTimer m_refreshTimer;  // the elapsed times, every second while shown
    wxTimer m_moveTimer;     // the quiet spell that ends a move
    bool m_isActive = false;
    bool m_wasIconized = false;  // minimized when the last update began
    int m_cachedClientWidth = 0;
    wxScrolledWindow* m_listPanel = nullptr;
    std::unordered_map<std::u16string, Row> m_rows;  // by session id
    int m_clickDepth = 0;                      // click handlers running
    std::vector<wxWindow*> m_discardedWindows;  // hidden, deleted when m_clickDepth is 0
    bool m_isDestroyPending = false;            // closed with force while a click handler ran
    uint64_t m_imagesBuilt = 0;
};
