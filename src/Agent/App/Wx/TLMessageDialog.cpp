#include "Agent/App/Wx/TLMessageDialog.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "Agent/App/Wx/TLGUIHelper.h"
#include "ArborFoundation/Logging/ZLog.h"

TLMessageDialog::TLMessageDialog(const wxString& message, const wxString& title, bool isWide, wxWindow* parent)
    : WXDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxWANTS_CHARS,
               "dialog"),
      m_helper(TLGUIHelper::sharedHelper()),
      m_message(message),
      m_isWide(isWide) {
    ZLog(kLogTag, nullptr, kZLogDebug, "ctor.");
    if (m_helper)
        m_helper->addIconObserver(this, [this] { showAppIcon(); });
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        // Hidden once ended: the toolkit deletes the dialog later.
        if (!event.IsShown())
            Destroy();
        event.Skip();
    }, GetId());
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE)
            finish(wxID_CANCEL);
        else
            event.Skip();
    });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) {
        ZLogAction(kLogTag, nullptr, "close.");
        finish(wxID_CANCEL);
    });
}

TLMessageDialog::~TLMessageDialog() {
    ZLog(kLogTag, nullptr, kZLogDebug, "dtor.");
    if (m_helper)
        m_helper->removeIconObservers(this);
}

int TLMessageDialog::addButton(const wxString& label, bool isDefault) {
    const int id = m_nextButtonId++;
    m_buttons.push_back(Button{label, id, isDefault});
    return id;
}

int TLMessageDialog::textWidth() const {
    const int width = m_isWide ? 400 : 300;
    return m_helper ? m_helper->scaledX(width) : width;
}

int TLMessageDialog::ShowModal() {
    buildLayout();
    return WXDialog::ShowModal();
}

bool TLMessageDialog::Show(bool show) {
    buildLayout();
    return WXDialog::Show(show);
}

void TLMessageDialog::showAppIcon() {
    // No icon set yet: the window keeps the toolkit's.
    if (wxIcon icon = m_helper->appIcon(); icon.IsOk())
        SetIcon(icon);
}

void TLMessageDialog::finish(int id) {
    if (IsModal()) {
        EndModal(id);
    } else {
        SetReturnCode(id);
        Hide();
    }
}

void TLMessageDialog::buildLayout() {
    if (m_isInitialized || !m_helper)
        return;
    ZLog(kLogTag, nullptr, kZLogDebug, "initializing ui.");
    if (m_buttons.empty())
        (void)addButton("OK", /*isDefault=*/true);  // its id is the first one
    TLGUIHelper& helper = *m_helper;
    SetBackgroundColour(*wxWHITE);
    auto* dialogSizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(dialogSizer);
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE,
                              "panel");
    auto* panelSizer = new wxBoxSizer(wxVERTICAL);
    panel->SetSizer(panelSizer);

    const int width = textWidth();
    const wxArrayString lines =
        helper.wrapTextForLabel(m_message, width, panel, TLGUIHelper::kLabel, /*subtractMargin=*/false);
    auto* textColumn = new wxBoxSizer(wxVERTICAL);
    for (size_t i = 0; i < lines.size(); ++i) {
        wxStaticText* label = helper.createLabel(panel, wxString(), width, 0);
        label->SetLabelText(lines[i]);  // the text as it stands, no mnemonics
        textColumn->Add(label, 0, i == 0 ? 0 : wxTOP, i == 0 ? 0 : helper.scaledY(4));
    }

    const wxArtID art = m_artKind == kArtWarning ? wxART_WARNING
                        : m_artKind == kArtError ? wxART_ERROR
                                                 : wxART_INFORMATION;
    auto* picture = new wxStaticBitmap(panel, wxID_ANY, wxArtProvider::GetBitmap(art, wxART_MESSAGE_BOX),
                                       wxDefaultPosition, wxDefaultSize, 0, "staticBitmap");

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    buttonRow->AddStretchSpacer(1);
    wxButton* focused = nullptr;
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        const Button& record = m_buttons[i];
        auto* button = new wxButton(panel, record.id, record.label, wxDefaultPosition, wxDefaultSize, 0,
                                    wxDefaultValidator, "button");
        buttonRow->Add(button, 0, i == 0 ? 0 : wxLEFT, i == 0 ? 0 : helper.scaledX(15));
        Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) { finish(event.GetId()); }, record.id);
        if (record.isDefault) {
            SetAffirmativeId(record.id);
            focused = button;
        }
    }

    auto* rightColumn = new wxBoxSizer(wxVERTICAL);
    rightColumn->AddStretchSpacer();
    rightColumn->Add(textColumn);
    rightColumn->Add(buttonRow, 0, wxEXPAND | wxTOP, helper.scaledY(15));
    rightColumn->AddStretchSpacer();
    auto* pictureColumn = new wxBoxSizer(wxVERTICAL);
    pictureColumn->Add(picture);
    pictureColumn->AddStretchSpacer();
    auto* contentRow = new wxBoxSizer(wxHORIZONTAL);
    contentRow->Add(pictureColumn, 0, wxEXPAND);
    contentRow->Add(rightColumn, 1, wxEXPAND | wxLEFT, helper.scaledX(20));
    auto* middleRow = new wxBoxSizer(wxHORIZONTAL);
    middleRow->AddSpacer(helper.scaledX(15));
    middleRow->Add(contentRow, 0, wxEXPAND);
    middleRow->AddSpacer(helper.scaledX(15));
    panelSizer->AddSpacer(helper.scaledY(15));
    panelSizer->Add(middleRow, 0, wxEXPAND);
    panelSizer->AddSpacer(helper.scaledY(15));
    dialogSizer->Add(panel, 1, wxEXPAND);

    Fit();
    Centre(wxBOTH);
    showAppIcon();
    if (focused)
        focused->SetFocus();
    m_isInitialized = true;
}
