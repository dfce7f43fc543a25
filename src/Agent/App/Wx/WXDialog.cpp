#include "Agent/App/Wx/WXDialog.h"

#include "Agent/App/Wx/ZWXDialogManager.h"
#include "Agent/App/Wx/TLWindowPlacement.h"
#include "ArborFoundation/Logging/ZLog.h"

WXDialog::WXDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position,
                   const wxSize& size, long style, const wxString& name)
    : wxDialog(parent, id, title, position, size, style, name), m_manager(ZWXDialogManager::sharedManager()) {
    ZLog(kLogTag, nullptr, kZLogDebug, "ctor.");
    TLShowWherePlaced(this);
    if (m_manager)
        m_manager->addDialog(this);
}

WXDialog::~WXDialog() {
    ZLog(kLogTag, nullptr, kZLogDebug, "dtor.");
    if (m_manager)
        m_manager->removeDialog(this);
}
