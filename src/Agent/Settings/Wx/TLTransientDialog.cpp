#include "Agent/Settings/Wx/TLTransientDialog.h"

#include <wx/app.h>
#include <wx/event.h>

#include "ArborFoundation/Logging/ZLog.h"

TLTransientDialog::TLTransientDialog(wxWindow* parent, wxWindowID id, const wxString& title, const char* logTag,
                                     ShowLog showLog, long style)
    : WXDialog(parent, id, title, wxDefaultPosition, wxDefaultSize, style, "dialog"),
      m_logTag(logTag),
      m_showLog(showLog) {
    ZLog(m_logTag, nullptr, kZLogDebug, "ctor.");
    Bind(wxEVT_SHOW, &TLTransientDialog::onShow, this);
}

TLTransientDialog::~TLTransientDialog() { ZLog(m_logTag, nullptr, kZLogDebug, "dtor."); }

void TLTransientDialog::endDialog(wxDialog* dialog, int code) {
    if (dialog->IsModal()) {
        dialog->EndModal(code);
    } else {
        dialog->SetReturnCode(code);
        dialog->Hide();
    }
}

int TLTransientDialog::ShowModal() {
    m_isInModalRun = true;
    const int code = WXDialog::ShowModal();
    m_isInModalRun = false;
    if (m_isHiddenInModalRun)
        destroyLater();
    return code;
}

void TLTransientDialog::onShow(wxShowEvent& event) {
    const bool isShown = event.IsShown();
    if (m_showLog == ShowLog::kBracketed)
        ZLog(m_logTag, nullptr, kZLogDebug, "shown [%d].", isShown ? 1 : 0);
    else if (m_showLog == ShowLog::kPlain)
        ZLog(m_logTag, nullptr, kZLogDebug, "shown %d.", isShown ? 1 : 0);
    shownChanged(isShown);
    if (!isShown) {
        // Inside the modal run the toolkit may still process idle work
        // (where it frees destroyed windows) before ShowModal returns.
        if (m_isInModalRun)
            m_isHiddenInModalRun = true;
        else
            destroyLater();
    }
    event.Skip();
}

void TLTransientDialog::destroyLater() {
    // Queued: it runs once the caller is back in the event loop.
    CallAfter([this] { (void)Destroy(); /* false only when already going */ });
}
