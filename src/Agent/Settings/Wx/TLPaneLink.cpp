#include "Agent/Settings/Wx/TLPaneLink.h"

#include <wx/toplevel.h>

#include "Agent/App/Wx/TLGUIHelper.h"
#include "Shared/RPC/MTLAgent.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundationGUI/ZWXMainThread.h"

Z_DEFINE_CLASS_NAME(TLPaneLink);

namespace {
constexpr const char* kLogTag = "PaneLink";
}  // namespace

ZRef<TLPaneLink> TLPaneLink::create(wxTopLevelWindow* window, MTLAgent* agent, TLGUIHelper* helper,
                                    std::function<void()> onState) {
    ZRef<TLPaneLink> link = ZMakeRef(new TLPaneLink());
    link->m_window = window;
    link->m_agent = agent;
    link->m_helper = ZRef<TLGUIHelper>(helper);
    link->m_onState = std::move(onState);
    if (agent)
        agent->stateListeners.add(ZSelector::createWithMethod(link.get(), &TLPaneLink::stateChanged));
    if (helper) {
        TLPaneLink* target = link.get();
        helper->addIconObserver(target, [target] { target->iconChanged(); });
    }
    return link;
}

TLPaneLink::TLPaneLink() = default;

TLPaneLink::~TLPaneLink() = default;

void* TLPaneLink::conformsTo(ZClassName name) { return ZConformsToChain<TLPaneLink, ZObject>(this, name); }

void TLPaneLink::detach() {
    if (m_agent)
        m_agent->stateListeners.removeCallbacksForTarget(this);
    if (m_helper)
        m_helper->removeIconObservers(this);
    m_window = nullptr;
    m_agent = nullptr;
    m_onState = nullptr;
}

void TLPaneLink::stateChanged() {
    // The post keeps this object alive until the call has run.
    ZResult posted = ZPostToMainThread(ZSelector::createWithMethod(this, &TLPaneLink::deliverState),
                                       /*runNowIfOnMainThread=*/true);
    if (posted.failed())
        ZLog(kLogTag, this, kZLogDebug, "state report dropped [%d].", posted.code());
}

void TLPaneLink::deliverState() {
    if (!m_window || !m_onState)
        return;
    // A copy: the action may close the pane, which detaches this link.
    std::function<void()> action = m_onState;
    action();
}

void TLPaneLink::iconChanged() {
    if (m_window && m_helper)
        m_window->SetIcon(m_helper->appIcon());
}
