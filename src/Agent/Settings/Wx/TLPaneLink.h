// TLPaneLink: the bridge between a settings pane and the lists that call it
// from other threads. It joins the agent's state listeners and the GUI
// helper's icon observers for the pane; a state report (on the agent
// client's thread) is handed to the GUI thread and reaches the pane only
// while the pane is attached. The pane detaches in its destructor, so a
// report in flight while the pane closes finds no pane and does nothing.
//
// stateChanged: any thread. Everything else: GUI thread.
#pragma once

#include <functional>

#include "ArborFoundation/Core/ZObject.h"

class MTLAgent;
class TLGUIHelper;
class wxTopLevelWindow;

class TLPaneLink : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Joins the agent's state listeners (when there is an agent) and the
    // helper's icon observers (when there is a helper). onState runs on the
    // GUI thread after each state report; an icon change sets the window's
    // icon to the helper's application icon.
    static ZRef<TLPaneLink> create(wxTopLevelWindow* window, MTLAgent* agent, TLGUIHelper* helper,
                                   std::function<void()> onState);
    void* conformsTo(ZClassName name) override;

    // Leaves both lists and forgets the window and its action; calls queued
    // for the GUI thread then do nothing.
    void detach();
    bool isAttached() const { return m_window != nullptr; }

    // The agent's state listener: hands the report to the GUI thread.
    void stateChanged();

protected:
    TLPaneLink();
    ~TLPaneLink() override;

private:
    void deliverState();
    void iconChanged();

    wxTopLevelWindow* m_window = nullptr;  // the pane; cleared by detach (GUI thread)
    MTLAgent* m_agent = nullptr;           // the pane keeps the agent alive until it detaches
    ZRef<TLGUIHelper> m_helper;
    std::function<void()> m_onState;
};
