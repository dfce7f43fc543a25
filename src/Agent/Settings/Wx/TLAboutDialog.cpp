#include "Agent/Settings/Wx/TLAboutDialog.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "Agent/App/Wx/TLButton.h"
#include "Agent/App/Wx/TLGUIHelper.h"
#include "Agent/App/Wx/ZAgentAppX11.h"
#include "Agent/Settings/Wx/TLPane.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundationGUI/ZWxString.h"

namespace {
constexpr const char* kComment = "[wx] Agent - about";
}  // namespace

wxBitmap TLAboutDialog::aboutBitmap() {
    ZRef<TLGUIHelper> helper = TLGUIHelper::sharedHelper();
    return helper ? helper->bitmap("ICON_ABOUT") : wxBitmap();
}

TLAboutDialog::TLAboutDialog(const ZString* serviceVersion, wxWindow* parent)
    : TLTransientDialog(parent, wxID_ANY,
                        wxString::Format(ZLocalizedWxString("About %s", kComment), ZAgentAppX11::kProductName),
                        kLogTag, ShowLog::kNone) {
    ZRef<TLGUIHelper> helper = TLGUIHelper::sharedHelper();
    auto scaledY = [&helper](double length) {
        return helper ? helper->scaledY(length) : TLGUIHelper::roundHalfUp(length);
    };
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticBitmap(panel, wxID_ANY, aboutBitmap()), 0, wxALIGN_CENTER_HORIZONTAL);
    column->AddSpacer(scaledY(20));

    // The version format is filled here, never handed a text from outside as
    // its format.
    const wxString service = serviceVersion ? ZWxStringFromString(serviceVersion) : wxString("--");
    const wxString lines[] = {
        wxString::Format(ZLocalizedWxString("Version %s (%d)", kComment), ZAgentAppX11::kVersion,
                         static_cast<int>(ZAgentAppX11::kBuildNumber)),
        wxString::Format(ZLocalizedWxString("Service version %s", kComment), service),
        wxString::FromUTF8(kLegalNotice),
    };
    wxFont font;
    for (const wxString& line : lines) {
        auto* text = new wxStaticText(panel, wxID_ANY, line);
        if (!font.IsOk()) {
            font = text->GetFont();
            if (!font.IsOk())
                font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
            // A face the system lacks leaves the font unusable: keep the
            // UI font then.
            wxFont verdana = font;
            if (verdana.SetFaceName("Verdana") && verdana.IsOk())
                font = verdana;
        }
        text->SetFont(font);
        column->Add(text, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, scaledY(5));
    }
    const wxString okText = ZLocalizedWxString("OK", "[wx] Agent - button name");
    wxButton* ok = helper ? helper->createButton(panel, okText, false, TLPane::kResultOK, false, wxDefaultSize)
                          : new wxButton(panel, TLPane::kResultOK, okText);
    ok->SetFont(font.Scaled(0.8333333f));
    column->Add(ok, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, scaledY(10));
    panel->SetSizer(column);

    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(panel, 1, wxEXPAND | wxALL, helper ? helper->scaledX(10) : 10);
    SetSizer(top);
    SetAffirmativeId(TLPane::kResultOK);
    SetEscapeId(TLPane::kResultOK);
    if (helper)
        SetIcon(helper->appIcon());
    Fit();
    Centre(wxBOTH);
}

TLAboutDialog::~TLAboutDialog() = default;
