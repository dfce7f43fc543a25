#include "Agent/Settings/Wx/TLPaneResultRelay.h"

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundationGUI/ZWXMainThread.h"

Z_DEFINE_CLASS_NAME(TLPaneResultRelay);

namespace {
constexpr const char* kLogTag = "PaneLink";
}  // namespace

ZRef<TLPaneResultRelay> TLPaneResultRelay::create(std::function<void(int32_t)> onResult) {
    ZRef<TLPaneResultRelay> relay = ZMakeRef(new TLPaneResultRelay());
    relay->m_onResult = std::move(onResult);
    return relay;
}

TLPaneResultRelay::TLPaneResultRelay() = default;

TLPaneResultRelay::~TLPaneResultRelay() = default;

void* TLPaneResultRelay::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPaneResultRelay, ZObject>(this, name);
}

void TLPaneResultRelay::detach() { m_onResult = nullptr; }

void TLPaneResultRelay::resultAsFirst(int32_t result) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_results.push_back(result);
    }
    // The post keeps this object alive until the call has run.
    ZResult posted = ZPostToMainThread(ZSelector::createWithMethod(this, &TLPaneResultRelay::deliver),
                                       /*runNowIfOnMainThread=*/true);
    if (posted.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "result dropped [%d].", posted.code());
        std::lock_guard<std::mutex> hold(m_lock);
        if (!m_results.empty())
            m_results.pop_back();
    }
}

void TLPaneResultRelay::resultAsSecond(MObject*, int32_t result) { resultAsFirst(result); }

void TLPaneResultRelay::deliver() {
    int32_t result = 0;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_results.empty())
            return;
        result = m_results.front();
        m_results.pop_front();
    }
    if (!m_onResult)
        return;
    // A copy: the action may close the window, which detaches this relay.
    std::function<void(int32_t)> action = m_onResult;
    action(result);
}
