#include "Agent/Settings/Wx/TLACDialog.h"

#include <wx/button.h>
#include <wx/sizer.h>

#include <algorithm>

#include "Agent/App/Wx/TLGUIHelper.h"
#include "Agent/Settings/Wx/TLACPane.h"
#include "Agent/Settings/Wx/TLPane.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundationGUI/ZWxString.h"

TLACDialog::TLACDialog(wxWindow* parent)
    : TLTransientDialog(parent, wxID_ANY, ZLocalizedWxString("Access Code", "[wx] Agent - window title"), kLogTag) {
    ZRef<TLGUIHelper> helper = TLGUIHelper::sharedHelper();
    const int dpiX = helper ? helper->dpiX() : TLGUIHelper::kDefaultDPI;
    // The width is fixed, truncated at the screen's DPI; the height follows
    // the content.
    const int width = static_cast<int>(kWidth * dpiX / 96.0);
    SetMinSize(wxSize(width, -1));
    SetMaxSize(wxSize(width, -1));
    SetBackgroundColour(*wxWHITE);

    int headerWidth = 0;
    for (const char* text : {"Mode:", "Access Code:", "Expiration time:"})
        headerWidth = std::max(headerWidth,
                               GetTextExtent(ZLocalizedWxString(text, "[wx] Agent - access code header")).GetWidth());

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_pane = new TLACPane(this, headerWidth);
    sizer->Add(m_pane, 1, wxEXPAND);
    SetSizer(sizer);
    Layout();
    Fit();
    Centre(wxBOTH);
    SetAffirmativeId(TLACPane::kOKId);
    SetEscapeId(TLPane::kResultCancel);

    Bind(kTLACPaneFinishEvent, &TLACDialog::onFinish, this);
}

TLACDialog::~TLACDialog() = default;

void TLACDialog::setAccessCodeSettings(const TLAgentAccessCodeSettings& settings) {
    m_pane->setAccessCodeSettings(settings);
}

TLAgentAccessCodeSettings TLACDialog::accessCodeSettings() const { return m_pane->accessCodeSettings(); }

bool TLACDialog::Enable(bool enable) {
    m_pane->okButton()->Enable(enable && m_pane->isValid() && Validate());
    return false;
}

void TLACDialog::shownChanged(bool isShown) {
    if (isShown)
        m_pane->okButton()->Enable(m_pane->isValid());
}

void TLACDialog::onFinish(wxCommandEvent& event) {
    ZLog(kLogTag, nullptr, kZLogDebug, "finish [%d].", event.GetInt());
    endWith(event.GetInt());
}
