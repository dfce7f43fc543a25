#include "Agent/Settings/Wx/TLPane.h"

#include <wx/panel.h>
#include <wx/sizer.h>

#include "Agent/App/Wx/TLGUIHelper.h"
#include "Shared/RPC/MTLAgent.h"
#include "Agent/Settings/Wx/TLPaneLink.h"
#include "ArborFoundation/Runtime/ZSelector.h"

TLPane::TLPane(MTLAgent* agent, wxWindow* parent, const wxString& title, const char* logTag, ShowLog showLog)
    : TLTransientDialog(parent, wxID_ANY, title, logTag, showLog),
      m_agent(agent),
      m_helper(TLGUIHelper::sharedHelper()) {
    SetEscapeId(kResultCancel);
}

TLPane::~TLPane() {
    leaveServices();
    if (m_link)
        m_link->detach();
}

int TLPane::scaledX(double length) const {
    return m_helper ? m_helper->scaledX(length) : TLGUIHelper::roundHalfUp(length);
}

int TLPane::scaledY(double length) const {
    return m_helper ? m_helper->scaledY(length) : TLGUIHelper::roundHalfUp(length);
}

void TLPane::startFollowing() {
    if (!m_link)
        m_link = TLPaneLink::create(this, m_agent.get(), m_helper.get(), [this] { refill(); });
    if (m_helper)
        SetIcon(m_helper->appIcon());
}

void TLPane::followServices(std::function<void()> onServices) {
    if (m_servicesLink || !m_agent)
        return;
    m_servicesLink = TLPaneLink::create(this, nullptr, nullptr, std::move(onServices));
    m_agent->servicesListeners.add(ZSelector::createWithMethod(m_servicesLink.get(), &TLPaneLink::stateChanged));
}

void TLPane::leaveServices() {
    if (!m_servicesLink)
        return;
    if (m_agent)
        m_agent->servicesListeners.removeCallbacksForTarget(m_servicesLink.get());
    m_servicesLink->detach();
}

void TLPane::shownChanged(bool isShown) {
    // A hidden pane is done: nothing reaches it any more.
    if (!isShown) {
        leaveServices();
        if (m_link)
            m_link->detach();
    }
}

void TLPane::placeContent(wxPanel* panel, wxSizer* column) {
    auto* border = new wxBoxSizer(wxVERTICAL);
    border->AddSpacer(scaledY(10));
    border->Add(column, 1, wxEXPAND | wxLEFT | wxRIGHT, scaledX(10));
    border->AddSpacer(scaledY(15));
    panel->SetSizer(border);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(panel, 1, wxEXPAND);
    SetSizer(top);
    Layout();
}
