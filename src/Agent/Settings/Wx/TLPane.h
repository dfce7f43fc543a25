// TLPane: the frame that the settings panes share. A modal dialog in the
// default dialog style (a TLTransientDialog: it goes once hidden, after
// its modal run) with the agent and the shared GUI helper held for its life;
// lengths given at 96 dpi are scaled by the helper's DPI (widths
// horizontally, heights vertically, halves rounded up). It follows the
// agent's state and the application icon through a TLPaneLink, and ends with
// Cancel on Esc and the close box.
//
// GUI thread only.
#pragma once

#include <functional>

#include "Agent/Settings/Wx/TLTransientDialog.h"
#include "ArborFoundation/Core/ZRef.h"

class MTLAgent;
class TLGUIHelper;
class TLPaneLink;
class wxPanel;
class wxSizer;

class TLPane : public TLTransientDialog {
public:
    // Result identifiers shared by the panes.
    static constexpr int kResultOK = 5100;
    static constexpr int kResultCancel = 5101;
    // The affirmative identifier of the access code pane and the string
    // requester.
    static constexpr int kResultAffirmative = 5118;
    // The background of a pane's panels.
    static constexpr const char* kPanelColour = "#fafafa";

    TLGUIHelper* helper() const { return m_helper.get(); }
    MTLAgent* agent() const { return m_agent.get(); }
    int scaledX(double length) const;
    int scaledY(double length) const;

protected:
    TLPane(MTLAgent* agent, wxWindow* parent, const wxString& title, const char* logTag,
           ShowLog showLog = ShowLog::kBracketed);
    ~TLPane() override;

    // Joins the agent's state reports and the icon changes and sets the icon
    // (call once the controls exist; refill then runs after each report).
    void startFollowing();
    // Joins the agent's services updates too: onServices runs on the GUI
    // thread after each one, until the pane is hidden or goes.
    void followServices(std::function<void()> onServices);
    // Puts the column into the content panel with the frame's margins (10
    // left, right and above, 15 below) and the panel across the window.
    void placeContent(wxPanel* panel, wxSizer* column);
    // After each state report, on the GUI thread, while the pane is shown
    // or about to be.
    virtual void refill() {}
    void shownChanged(bool isShown) override;

private:
    ZRef<MTLAgent> m_agent;
    ZRef<TLGUIHelper> m_helper;
    ZRef<TLPaneLink> m_link;
    ZRef<TLPaneLink> m_servicesLink;  // brings services updates to the GUI thread
    void leaveServices();
};
