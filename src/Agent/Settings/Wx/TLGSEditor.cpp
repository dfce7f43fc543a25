#include "Agent/Settings/Wx/TLGSEditor.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <string>

#include "Agent/App/Wx/TLGUIHelper.h"
#include "Shared/RPC/MTLAgent.h"
#include "Shared/Settings/TLAgentPrefs.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Agent/Settings/Wx/TLPane.h"
#include "Agent/Settings/Wx/TLPaneLink.h"
#include "Agent/Settings/Wx/TLPaneResultRelay.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborFoundationGUI/ZWxString.h"

namespace {

constexpr const char* kMessageComment = "[wx] Agent - gateway message";

bool isTrailingSpace(char16_t unit) {
    return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == 0x0B || unit == 0x0C || unit == u'\r';
}

bool isSchemeUnit(char16_t unit) {
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9') ||
           unit == u'+' || unit == u'-' || unit == u'.';
}

void lowerASCII(std::u16string& text, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (text[i] >= u'A' && text[i] <= u'Z')
            text[i] = static_cast<char16_t>(text[i] + (u'a' - u'A'));
}

bool isDefaultGateway(const ZString* url) {
    return url && url->isEqual(ZString::constant(TLAgentPrefs::kDefaultGatewayURL).get());
}

}  // namespace

ZRef<ZString> TLGSEditor::normalizedURL(const ZString* text) {
    if (!text)
        return nullptr;
    std::u16string units(text->characters(), static_cast<size_t>(text->length()));
    while (!units.empty() && isTrailingSpace(units.back()))
        units.pop_back();
    // Only the scheme and the host are case-insensitive; the path, the query
    // and the user name are the server's and keep their case.
    const size_t colon = units.find(u':');
    if (colon != std::u16string::npos && colon > 0) {
        bool isScheme = true;
        for (size_t i = 0; i < colon && isScheme; ++i)
            isScheme = isSchemeUnit(units[i]);
        if (isScheme) {
            lowerASCII(units, 0, colon);
            if (units.compare(colon + 1, 2, u"//") == 0) {
                const size_t start = colon + 3;
                size_t end = units.find_first_of(u"/?#", start);
                if (end == std::u16string::npos)
                    end = units.size();
                const size_t at = units.rfind(u'@', end == 0 ? 0 : end - 1);
                const size_t host = at != std::u16string::npos && at >= start ? at + 1 : start;
                lowerASCII(units, host, end);
            }
        }
    }
    return ZString::stringWithCharacters(units.data(), units.size());
}

bool TLGSEditor::isAcceptableURL(const ZString* normalized) {
    // The parser refuses control characters anywhere.
    ZRef<ZURL> url = normalized ? ZURL::URLWithString(normalized) : nullptr;
    ZRef<ZString> scheme = url ? url->scheme() : nullptr;
    return scheme && (scheme->isEqual(ZString::constant("http").get()) ||
                      scheme->isEqual(ZString::constant("https").get()));
}

wxString TLGSEditor::messageForAnswer(int32_t answer) {
    switch (answer) {
    case 0:
        return ZLocalizedWxString("Telvane Gateway cannot be connected. Please check network connectivity.",
                                  kMessageComment);
    case 2:
        return ZLocalizedWxString("Gateway settings are valid.", kMessageComment);
    case 3:
        return ZLocalizedWxString("To use the specified gateway you need to update your Telvane client.",
                                  kMessageComment);
    case 5:
        return ZLocalizedWxString("SSL error. Please check that you entered Telvane Gateway URL correctly.",
                                  kMessageComment);
    case 6:
        return ZLocalizedWxString("Proxy Error. Please check that you entered Telvane Gateway URL correctly and "
                                  "your proxy settings are valid.",
                                  kMessageComment);
    default:
        return ZLocalizedWxString("Telvane Gateway Error. Please check that you entered Telvane Gateway URL correctly.",
                                  kMessageComment);
    }
}

TLGSEditor::TLGSEditor(MTLAgent* agent, const ZString* initialURL, wxWindow* parent)
    : TLTransientDialog(parent, wxID_ANY, ZLocalizedWxString("Telvane Gateway", "[wx] Agent - window title"), kLogTag,
                        ShowLog::kNone, wxDEFAULT_DIALOG_STYLE | wxWANTS_CHARS),
      m_agent(agent),
      m_helper(TLGUIHelper::sharedHelper()) {
    TLGUIHelper* helper = m_helper.get();
    auto sx = [helper](double length) { return helper ? helper->scaledX(length) : TLGUIHelper::roundHalfUp(length); };
    auto sy = [helper](double length) { return helper ? helper->scaledY(length) : TLGUIHelper::roundHalfUp(length); };
    SetBackgroundColour(*wxWHITE);
    auto* outer = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxNO_BORDER);
    outer->SetBackgroundColour(*wxWHITE);
    m_content = new wxPanel(outer);
    m_content->SetBackgroundColour(*wxWHITE);

    m_cloud = new wxRadioButton(m_content, wxID_ANY, ZLocalizedWxString("Telvane Cloud", "[wx] Agent - radio button"),
                                wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_custom = new wxRadioButton(m_content, wxID_ANY, ZLocalizedWxString("Custom", "[wx] Agent - radio button"));
    if (helper) {
        m_cloud->SetFont(helper->defaultFont());
        m_custom->SetFont(helper->defaultFont());
    }
    m_field = new wxTextCtrl(m_content, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    m_field->SetMinSize(wxSize(sx(400), -1));
    m_validate = new wxButton(m_content, wxID_ANY, ZLocalizedWxString("Validate Gateway", "[wx] Agent - button name"));

    m_column = new wxBoxSizer(wxVERTICAL);
    m_column->Add(m_field, 0, wxEXPAND);
    m_column->Add(m_validate, 0, wxTOP, sy(5));
    auto* indented = new wxBoxSizer(wxHORIZONTAL);
    indented->AddSpacer(sx(17));
    indented->Add(m_column, 1, wxEXPAND);
    auto* content = new wxBoxSizer(wxVERTICAL);
    content->Add(m_cloud, 0);
    content->Add(m_custom, 0, wxTOP, sy(5));
    content->Add(indented, 0, wxTOP | wxEXPAND, sy(5));
    m_content->SetSizer(content);

    m_ok = new wxButton(outer, kOKButtonID, ZLocalizedWxString("OK", "[wx] Agent - button name"));
    auto* cancel = new wxButton(outer, TLPane::kResultCancel, ZLocalizedWxString("Cancel", "[wx] Agent - button name"));
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(m_ok, 0);
    buttons->Add(cancel, 0, wxLEFT, sx(10));

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(m_content, 0, wxALL | wxEXPAND, sx(10));
    column->Add(buttons, 0, wxRIGHT | wxEXPAND, sx(10));
    column->AddSpacer(sy(10));
    outer->SetSizer(column);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(outer, 1, wxEXPAND | wxALL, sx(5));
    SetSizer(top);
    SetAffirmativeId(TLPane::kResultOK);
    SetEscapeId(TLPane::kResultCancel);

    loadURL(initialURL);

    m_cloud->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { onChoice(); });
    m_custom->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { onChoice(); });
    m_field->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { onEdit(); });
    m_field->Bind(wxEVT_TEXT_ENTER, [](wxCommandEvent& event) { event.Skip(); });
    m_validate->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { validate(); });
    m_ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onOK(); });
    Bind(wxEVT_CHAR_HOOK, &TLGSEditor::onKey, this);

    m_answers = TLPaneResultRelay::create([this](int32_t answer) { checkAnswered(answer); });
    m_link = TLPaneLink::create(this, m_agent.get(), helper, [this] { updateButtons(); });
    Fit();
    Centre(wxBOTH);
    if (m_cloud->GetValue())
        m_cloud->SetFocus();
    else
        m_field->SetFocus();
}

TLGSEditor::~TLGSEditor() { leaveLists(); }

void TLGSEditor::leaveLists() {
    if (m_answers) {
        if (m_agent)
            m_agent->gatewayCheckListeners.removeCallbacksForTarget(m_answers.get());
        m_answers->detach();
    }
    if (m_link)
        m_link->detach();
}

void TLGSEditor::shownChanged(bool isShown) {
    // A hidden editor is done: no answer or report reaches it any more.
    if (!isShown)
        leaveLists();
}

void TLGSEditor::loadURL(const ZString* initialURL) {
    ZRef<ZString> url(const_cast<ZString*>(initialURL));
    if (!url && m_agent) {
        ZRef<TLAgentSettings> settings = m_agent->agentSettings();
        url = settings ? settings->settings()->stringForKey(ZString::constant(kTLAgentSettingGSURL1New).get()) : nullptr;
    }
    if (url) {
        if (isDefaultGateway(url.get())) {
            m_cloud->SetValue(true);
        } else {
            m_custom->SetValue(true);
            m_field->ChangeValue(ZWxStringFromString(url.get()));  // no edit event
        }
    }
    m_field->Enable(m_custom->GetValue());
    updateButtons();
    if (m_helper)
        SetIcon(m_helper->appIcon());
}

ZRef<ZString> TLGSEditor::customURL() const { return normalizedURL(ZStringFromWxString(m_field->GetValue()).get()); }

ZRef<ZString> TLGSEditor::url() const {
    if (m_cloud->GetValue())
        return ZString::constant(TLAgentPrefs::kDefaultGatewayURL);
    return customURL();
}

void TLGSEditor::updateButtons() {
    const bool isUp = m_agent && m_agent->connectionState() != MTLAgent::kStateWaitingForService;
    ZRef<ZString> custom = customURL();
    const bool isAcceptable = isAcceptableURL(custom.get());
    const bool isCustom = m_custom->GetValue();
    m_validate->Enable(isUp && m_isEdited && isCustom && isAcceptable && !m_isChecking);
    m_ok->Enable(isUp && m_isEdited && !m_isChecking && (!isCustom || (isAcceptable && m_isValidated)));
}

void TLGSEditor::onChoice() {
    if (m_custom->GetValue()) {
        m_field->Enable(true);
        m_field->SetFocus();
    } else {
        m_field->Enable(false);
        showMessage(wxEmptyString);
    }
    m_isEdited = true;
    m_isValidated = false;
    updateButtons();
}

void TLGSEditor::onEdit() {
    m_isEdited = true;
    m_isValidated = false;
    updateButtons();
}

void TLGSEditor::onKey(wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_RETURN || event.GetKeyCode() == WXK_NUMPAD_ENTER) {
        onOK();
        return;
    }
    event.Skip();
}

void TLGSEditor::setInputsEnabled(bool isEnabled) {
    m_cloud->Enable(isEnabled);
    m_custom->Enable(isEnabled);
    m_field->Enable(isEnabled && m_custom->GetValue());
    m_validate->Enable(isEnabled);
    m_ok->Enable(isEnabled);
}

void TLGSEditor::validate() {
    if (m_isChecking || !m_agent)
        return;
    ZRef<ZURL> url = ZURL::URLWithString(customURL().get());
    if (!url)
        return;  // the button works only for an acceptable URL
    ZLog(kLogTag, nullptr, kZLogDebug, "checking gs url.");
    showMessage(ZLocalizedWxString("Checking...", kMessageComment));
    setInputsEnabled(false);
    m_isChecking = true;
    // In place before the request goes, so that no answer is missed.
    m_agent->gatewayCheckListeners.add(ZSelector::createWithMethod(m_answers.get(), &TLPaneResultRelay::resultAsSecond));
    m_agent->checkGateway(url.get());
}

void TLGSEditor::checkAnswered(int32_t answer) {
    if (!m_isChecking)
        return;  // not ours: no check is running
    if (m_agent)
        m_agent->gatewayCheckListeners.removeCallbacksForTarget(m_answers.get());
    if (answer == 2)
        m_isValidated = true;
    showMessage(messageForAnswer(answer));
    m_isChecking = false;
    setInputsEnabled(true);
    updateButtons();
}

void TLGSEditor::showMessage(const wxString& text) {
    for (wxStaticText* line : m_messageLines) {
        m_column->Detach(line);
        line->Destroy();
    }
    m_messageLines.clear();
    if (!text.empty()) {
        const int width = m_field->GetSize().GetWidth();
        wxArrayString lines;
        if (m_helper)
            lines = m_helper->wrapTextForLabel(text, width, m_content, TLGUIHelper::kSmallLabel, /*subtractMargin=*/false);
        else
            lines.Add(text);
        const int gap = m_helper ? m_helper->scaledY(4) : 4;
        for (const wxString& line : lines) {
            wxStaticText* label = m_helper ? m_helper->createSmallLabel(m_content, line)
                                           : new wxStaticText(m_content, wxID_ANY, line);
            m_column->Add(label, 0, wxTOP, gap);
            m_messageLines.push_back(label);
        }
    }
    m_content->Layout();
    Fit();
}

void TLGSEditor::onOK() {
    updateButtons();
    if (!m_ok->IsEnabled())
        return;
    endWith(TLPane::kResultOK);
}

wxString TLGSEditor::messageText() const {
    wxString text;
    for (wxStaticText* line : m_messageLines)
        text += (text.empty() ? "" : " ") + line->GetLabel();
    return text;
}
