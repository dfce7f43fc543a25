#include "Agent/App/Wx/ZWXDialogManager.h"

#include <wx/dialog.h>

#include <algorithm>
#include <mutex>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Notifications/ZNotificationCenter.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZMutex.h"

Z_DEFINE_CLASS_NAME(ZWXDialogManager);

namespace {
ZRef<ZObject> createManager() { return ZRef<ZObject>(ZWXDialogManager::create().get()); }
}  // namespace

Z_REGISTER_CLASS(ZWXDialogManager, &createManager);

ZRef<ZWXDialogManager> ZWXDialogManager::sharedManager() { return ZSharedInstance<ZWXDialogManager>(); }

ZRef<ZWXDialogManager> ZWXDialogManager::create() { return ZMakeRef(new ZWXDialogManager()); }

ZWXDialogManager::ZWXDialogManager() : m_lock(ZMutex::create()) { ZLog(kLogTag, this, kZLogDebug, "ctor."); }

ZWXDialogManager::~ZWXDialogManager() { ZLog(kLogTag, this, kZLogDebug, "dtor."); }

void* ZWXDialogManager::conformsTo(ZClassName name) { return ZConformsToChain<ZWXDialogManager, ZObject>(this, name); }

void ZWXDialogManager::addDialog(wxDialog* dialog) {
    std::lock_guard<ZMutex> hold(*m_lock);
    ZLog(kLogTag, this, kZLogDebug, "adding dialog {%p}.", static_cast<void*>(dialog));
    m_dialogs.push_back(dialog);
}

void ZWXDialogManager::removeDialog(wxDialog* dialog) {
    bool wasClosing = false;
    {
        std::lock_guard<ZMutex> hold(*m_lock);
        ZLog(kLogTag, this, kZLogDebug, "removing dialog {%p}, last processed dialog {%p}.", static_cast<void*>(dialog),
             static_cast<void*>(m_closingDialog));
        auto at = std::find(m_dialogs.begin(), m_dialogs.end(), dialog);
        if (at != m_dialogs.end())
            m_dialogs.erase(at);
        if (dialog == m_closingDialog) {
            m_closingDialog = nullptr;
            wasClosing = true;
        }
    }
    // Delivered later on the main thread, after this dialog's destructor.
    if (wasClosing) {
        if (ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter())
            center->postNotificationNameOnMainThread(ZString::constant(kZWXDialogManagerDialogClosedNotification).get(),
                                                     nullptr, nullptr);
    }
}

bool ZWXDialogManager::closeLatestDialog() {
    wxDialog* dialog = nullptr;
    {
        std::lock_guard<ZMutex> hold(*m_lock);
        ZLog(kLogTag, this, kZLogDebug, "closing lastest dialog.");
        if (m_closingDialog) {
            ZLog(kLogTag, this, kZLogDebug, "still closing dialog.");
            return false;
        }
        if (m_dialogs.empty()) {
            ZLog(kLogTag, this, kZLogDebug, "all dialogs closed.");
            return true;
        }
        dialog = m_dialogs.back();
        ZLog(kLogTag, this, kZLogDebug, "stopping dialog {%p}.", static_cast<void*>(dialog));
        m_closingDialog = dialog;
    }
    // The dialog's own handlers may run from here: the lock is let go first.
    if (dialog->IsModal()) {
        ZLog(kLogTag, this, kZLogDebug, "closing dialog {%p} as modal.", static_cast<void*>(dialog));
        dialog->EndModal(kCloseCode);
    } else {
        ZLog(kLogTag, this, kZLogDebug, "closing dialog {%p} as non-modal.", static_cast<void*>(dialog));
        dialog->SetReturnCode(kCloseCode);
        dialog->Close(/*force=*/true);
    }
    return false;
}

std::vector<wxDialog*> ZWXDialogManager::dialogs() const {
    std::lock_guard<ZMutex> hold(*m_lock);
    return m_dialogs;
}

wxDialog* ZWXDialogManager::closingDialog() const {
    std::lock_guard<ZMutex> hold(*m_lock);
    return m_closingDialog;
}
