// The main window's settings import and export, pane opening by name and the
// Ctrl+Alt+Del offer.
#include "Agent/App/Wx/TLAgentFrame.h"

#include "ArborFoundation/Logging/ZLog.h"

void TLAgentFrame::openPane(const wxString& name) {
    ZLog(kLogTag, this, 3, "open pane [%s]: not built yet.", name.utf8_str().data());
}

void TLAgentFrame::importSettings() { ZLog(kLogTag, this, 3, "import: not built yet."); }

void TLAgentFrame::exportSettings() { ZLog(kLogTag, this, 3, "export: not built yet."); }

wxString TLAgentFrame::importErrorText(const wxString& error, int64_t line) {
    (void)line;
    return error;
}

void TLAgentFrame::checkCtrlAltDel() { ZLog(kLogTag, this, 3, "Ctrl+Alt+Del check: not built yet."); }

void TLAgentFrame::onSASResult(int32_t result) { ZLog(kLogTag, this, 3, "SAS result [%d].", result); }
