#include "Agent/App/Wx/TLRequestController.h"

#include <wx/icon.h>

#include <algorithm>

#include "Agent/App/Wx/TLRequestDialog.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "Engine/TLP/Server/TLPServer.h"

Z_DEFINE_CLASS_NAME(TLRequestController);

struct TLRequestController::Native {
    wxIcon icon;
};

ZRef<TLRequestController> TLRequestController::create() { return ZMakeRef(new TLRequestController()); }

TLRequestController::TLRequestController() : m_native(std::make_unique<Native>()) { ZLog(kLogTag, this, kZLogDebug, "ctor."); }

TLRequestController::~TLRequestController() {
    ZLog(kLogTag, this, kZLogDebug, "dtor.");
    closeAll();
}

void* TLRequestController::conformsTo(ZClassName name) {
    return ZConformsToChain<TLRequestController, ZObject>(this, name);
}

void TLRequestController::showRequest(TLPServer* server, TLPServerAuthCredentials* request) {
    auto* dialog = new TLRequestDialog(server, request);
    dialog->Bind(wxEVT_CLOSE_WINDOW, [this, dialog](wxCloseEvent& event) { onDialogClose(dialog, event); },
                 dialog->GetId());
    if (m_native->icon.IsOk())
        dialog->SetIcon(m_native->icon);
    if (dialog->Show(true)) {
        dialog->Raise();
        m_dialogs.push_back(dialog);
        return;
    }
    // Not shown: answered at once; the window goes without a close event.
    ZLog(kLogTag, this, kZLogInfo, "request cannot be shown, refusing it.");
    refuseRequest(server);
    dialog->Destroy();
}

void TLRequestController::setIcon(const wxIcon& icon) {
    m_native->icon = icon;
    if (!icon.IsOk())
        return;
    for (TLRequestDialog* dialog : m_dialogs)
        dialog->SetIcon(icon);
}

void TLRequestController::closeAll() {
    // Each close leaves the list through the close handler.
    const std::vector<TLRequestDialog*> open = m_dialogs;
    for (TLRequestDialog* dialog : open)
        dialog->Close(/*force=*/true);
}

void TLRequestController::onDialogClose(TLRequestDialog* dialog, wxCloseEvent& event) {
    auto at = std::find(m_dialogs.begin(), m_dialogs.end(), dialog);
    // Only a window in the list is answered: each answer is given once.
    if (at != m_dialogs.end()) {
        m_dialogs.erase(at);
        ZRef<TLPServer> server = dialog->server();
        const int32_t answer = dialog->isAllowed() ? kAllowed : kRefused;
        ZLog(kLogTag, this, kZLogInfo, "answering request with [%d].", answer);
        if (server)
            server->handleUserAuthResponse(ZResult(answer), /*needUserAgent=*/false);
    }
    event.Skip();  // the toolkit destroys the window
}

void TLRequestController::refuseRequest(TLPServer* server) {
    if (server)
        server->handleUserAuthResponse(ZResult(kRefused), /*needUserAgent=*/false);
}
