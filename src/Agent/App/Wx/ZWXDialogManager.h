// ZWXDialogManager: knows every open dialog of the agent (each WXDialog
// registers itself for its lifetime) and closes them one at a time, newest
// first, when the agent quits. closeLatestDialog ends the newest dialog's
// modal loop (or closes a non-modal one with force) with wxID_CANCEL; when
// that dialog's destructor unregisters it, the manager posts
// kZWXDialogManagerDialogClosedNotification to the main thread, where the
// caller asks again until the answer is true (nothing left). The manager
// never destroys a dialog itself.
//
// One shared instance (sharedManager, registered as "ZWXDialogManager").
// Every operation runs under the manager's lock; the dialog is ended after
// the lock is let go. Ending and closing windows is the GUI thread's part.
#pragma once

#include <cstddef>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"

class wxDialog;
class ZMutex;

// Posted without object and user information on the main thread once the
// dialog being closed has unregistered.
inline constexpr char kZWXDialogManagerDialogClosedNotification[] = "kZWXDialogManagerDialogClosedNotification";

class ZWXDialogManager : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "WXDialogManager";
    // The close code of a dialog the manager ends (wxID_CANCEL).
    static constexpr int kCloseCode = 5101;

    // The process's manager, made through the class registry on first use.
    static ZRef<ZWXDialogManager> sharedManager();
    // A manager of its own (the registry's creator; tests).
    static ZRef<ZWXDialogManager> create();
    void* conformsTo(ZClassName name) override;

    void addDialog(wxDialog* dialog);
    void removeDialog(wxDialog* dialog);
    // True when no dialog is registered; false while a close is under way or
    // when one has just been started.
    bool closeLatestDialog();

    // The registered dialogs, oldest first (tests and diagnostics).
    std::vector<wxDialog*> dialogs() const;
    // The dialog being closed, or null.
    wxDialog* closingDialog() const;

protected:
    ZWXDialogManager();
    ~ZWXDialogManager() override;

private:
    ZRef<ZMutex> m_lock;                // guards m_dialogs, m_closingDialog
    std::vector<wxDialog*> m_dialogs;   // not owned: the toolkit owns windows
    wxDialog* m_closingDialog = nullptr;
};
