#include "Agent/App/Wx/TLRequestDialog.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <string>

#include "Agent/App/TLRequestText.h"
#include "Agent/App/Wx/TLGUIHelper.h"
#include "Agent/App/Wx/TLWindowPlacement.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundationGUI/ZWxString.h"
#include "Engine/TLP/Protocol/TLPAuthMethod.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"

namespace {

std::u16string u16(const wxString& text) {
    ZRef<ZString> string = ZStringFromWxString(text);
    return string && string->length() > 0
               ? std::u16string(string->characters(), static_cast<size_t>(string->length()))
               : std::u16string();
}

wxString wx(const std::u16string& text) {
    return ZWxStringFromString(ZString::stringWithCharacters(text.data(), text.size()).get());
}

}  // namespace

TLRequestDialog::TLRequestDialog(TLPServer* server, TLPServerAuthCredentials* request)
    : wxFrame(nullptr, wxID_ANY, TLGUIHelper::kWindowTitle, wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxCLOSE_BOX | wxCLIP_CHILDREN, "frame"),
      m_server(server) {
    ZLog(kLogTag, nullptr, kZLogDebug, "ctor.");
    TLShowWherePlaced(this);
    ZRef<TLGUIHelper> helper = TLGUIHelper::sharedHelper();
    double sx = 1;
    double sy = 1;
    if (helper)
        (void)helper->scaleFactors(&sx, &sy);  // only the factors are wanted

    const int32_t method = request ? request->method : kTLPAuthMethodNone;
    wxString format;
    if (method == kTLPAuthMethodAskToShare) {
        format = ZLocalizedWxString("%s would like to share your screen.", "[wx] Agent - message box text");
    } else if (method == kTLPAuthMethodAskToObserve) {
        format = ZLocalizedWxString("%s would like to observe your screen.", "[wx] Agent - message box text");
    } else if (method == kTLPAuthMethodAskForFileTransfer) {
        format = ZLocalizedWxString("%s would like to do file transfer.", "[wx] Agent - message box text");
    } else {
        ZLog(kLogTag, nullptr, kZLogWarn, "unsupported auth type %u.", static_cast<unsigned>(method));
        m_isSupported = false;
    }
    const std::u16string guest = u16(ZLocalizedWxString("Remote user %s", "[wx] Agent - guest remote user"));
    // A viewer that sent neither an e-mail address nor a machine id is named
    // as the Active Connections window names it.
    const std::u16string unnamed = u16(ZLocalizedWxString("Unnamed user", "[wx] Connection Dialog - label"));
    const std::u16string name =
        TLRequestText::requesterName(request ? request->info.get() : nullptr, guest, unnamed);
    const wxString text = wx(TLRequestText::fill(u16(format), name));

    SetBackgroundColour(*wxWHITE);
    // Margins truncated, not rounded.
    const int s15x = static_cast<int>(15 * sx);
    const int s15y = static_cast<int>(15 * sy);
    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(frameSizer);
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE,
                              "panel");
    auto* panelSizer = new wxBoxSizer(wxVERTICAL);
    panel->SetSizer(panelSizer);

    auto* picture = new wxStaticBitmap(panel, wxID_ANY, helper ? helper->bitmap("ICON_ABOUT") : wxBitmap(),
                                       wxDefaultPosition, wxDefaultSize, 0, "staticBitmap");
    m_message = new wxStaticText(panel, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0, "staticText");
    m_message->SetLabelText(text);  // plain text: "&" is no mnemonic
    auto* allow = new wxButton(panel, kAllowId, ZLocalizedWxString("Allow", "[wx] Agent - button"),
                               wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
    auto* deny = new wxButton(panel, kDenyId, ZLocalizedWxString("Deny", "[wx] Agent - button"), wxDefaultPosition,
                              wxDefaultSize, 0, wxDefaultValidator, "button");

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    buttonRow->AddStretchSpacer(1);
    buttonRow->Add(allow);
    buttonRow->Add(deny, 0, wxLEFT, s15x);
    auto* textRow = new wxBoxSizer(wxHORIZONTAL);
    textRow->Add(picture);
    textRow->Add(m_message, 0, wxLEFT, s15x);
    auto* content = new wxBoxSizer(wxVERTICAL);
    content->Add(textRow, 0, wxEXPAND);
    content->Add(buttonRow, 0, wxEXPAND | wxTOP, s15y);
    auto* middleRow = new wxBoxSizer(wxHORIZONTAL);
    middleRow->AddSpacer(s15x);
    middleRow->Add(content, 0, wxEXPAND);
    middleRow->AddSpacer(s15x);
    panelSizer->AddSpacer(s15y);
    panelSizer->Add(middleRow, 0, wxEXPAND);
    panelSizer->AddSpacer(s15y);
    frameSizer->Add(panel, 1, wxEXPAND);
    Fit();
    Centre(wxBOTH);
    deny->SetFocus();

    Bind(wxEVT_BUTTON, &TLRequestDialog::onButton, this, kAllowId);
    Bind(wxEVT_BUTTON, &TLRequestDialog::onButton, this, kDenyId);
}

TLRequestDialog::~TLRequestDialog() { ZLog(kLogTag, nullptr, kZLogDebug, "dtor."); }

ZRef<TLPServer> TLRequestDialog::server() const { return m_server; }

bool TLRequestDialog::Show(bool show) {
    if (!m_isSupported)
        return false;
    return wxFrame::Show(show);
}

wxString TLRequestDialog::message() const { return m_message ? m_message->GetLabelText() : wxString(); }

void TLRequestDialog::onButton(wxCommandEvent& event) {
    if (event.GetId() == kAllowId) {
        m_isAllowed = true;
        Close(/*force=*/false);
    } else if (event.GetId() == kDenyId) {
        Close(/*force=*/false);
    } else {
        event.Skip();
    }
}
