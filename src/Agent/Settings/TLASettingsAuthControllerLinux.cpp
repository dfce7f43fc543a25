#include "Agent/Settings/TLASettingsAuthControllerLinux.h"

#include "Shared/RPC/MTLAgent.h"
#include "Agent/Settings/TLPasswordRequester.h"
#include "ArborFoundation/App/ZApp.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborFoundation/Values/ZValue.h"
#include "Platform/Elevation/ZWinHelper.h"

Z_DEFINE_CLASS_NAME(TLASettingsAuthControllerLinux);
Z_REGISTER_IMPLEMENTATION(TLASettingsAuthControllerLinux, TLASettingsAuthController,
                          &TLASettingsAuthControllerLinux::create, 1);

namespace {

constexpr const char* kLogTag = "SettingsAuthLinux";

constexpr const char* kPaneWords[] = {
    "accesscode", "computername", "users", "permissions", "services", "direct", "settings", "import", "togglestate",
};

ZRef<ZString> key(const char* literal) { return ZString::constant(literal); }

}  // namespace

ZRef<ZObject> TLASettingsAuthControllerLinux::create() {
    return ZRef<ZObject>(new TLASettingsAuthControllerLinux);
}

const char* TLASettingsAuthControllerLinux::paneWord(int64_t paneIndex) {
    constexpr int64_t count = sizeof kPaneWords / sizeof kPaneWords[0];
    return paneIndex >= 0 && paneIndex < count ? kPaneWords[paneIndex] : nullptr;
}

ZRef<ZArray> TLASettingsAuthControllerLinux::elevatedArguments(int64_t paneIndex) {
    ZRef<ZMutableArray> arguments = ZMutableArray::array();
    if (!arguments)
        return nullptr;
    // Only allocation fails in these adds; a short list opens no pane.
    if (const char* word = paneWord(paneIndex))
        (void)arguments->addObject(ZString::stringWithFormat("--open:%s", word).get());
    (void)arguments->addObject(key("--elevated").get());
    (void)arguments->addObject(key("--skipsas").get());
    return arguments;
}

TLASettingsAuthControllerLinux::TLASettingsAuthControllerLinux() { ZLog(kLogTag, this, kZLogDebug, "ctor."); }

TLASettingsAuthControllerLinux::~TLASettingsAuthControllerLinux() {
    ZLog(kLogTag, this, kZLogDebug, "dtor.");
    if (MTLAgent* link = agent())
        link->stateListeners.removeCallbacksForTarget(this);
}

void* TLASettingsAuthControllerLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<TLASettingsAuthControllerLinux, TLASettingsAuthController, ZObject>(this, name);
}

void TLASettingsAuthControllerLinux::setAgent(MTLAgent* agent) {
    if (MTLAgent* old = this->agent())
        old->stateListeners.removeCallbacksForTarget(this);
    TLASettingsAuthController::setAgent(agent);
    if (agent)
        agent->stateListeners.add(
            ZSelector::createWithMethod(this, &TLASettingsAuthControllerLinux::agentStateChanged));
}

void TLASettingsAuthControllerLinux::agentStateChanged() {
    MTLAgent* link = agent();
    if (!m_shownRequester || !link)
        return;
    m_shownRequester->setInputEnabled(link->connectionState() != MTLAgent::kStateWaitingForService);
}

ZResult TLASettingsAuthControllerLinux::unlockAsAdmin(ZDictionary* params) {
    ZRef<ZNumber> pane = params ? params->numberForKey(key(kParamPane).get()) : nullptr;
    if (!pane)
        return kZErrFail;
    return relaunchElevated(pane->longLongValue());
}

ZResult TLASettingsAuthControllerLinux::relaunchElevated(int64_t paneIndex) {
    bool isAdmin = false;
    if (ZWinHelper::isUserAdmin(&isAdmin).ok() && isAdmin)
        return kZOK;
    ZRef<ZArray> arguments = elevatedArguments(paneIndex);
    // The helper logs the request, a missing program path and the outcome.
    if (ZWinHelper::relaunchElevated(arguments.get()).ok()) {
        // The elevated instance opens the pane; this one ends.
        if (ZRef<ZApp> app = ZApp::sharedApp())
            app->terminate();
    }
    // Either way this process stays locked.
    return kZErrFail;
}

ZResult TLASettingsAuthControllerLinux::unlockWithPassword(ZDictionary* params) {
    ZRef<ZObject> parentObject = params ? params->objectForKey(key(kParamParent).get()) : nullptr;
    const ZValue* parent = ZConformsTo<ZValue>(parentObject.get());
    if (!parent)
        return kZErrFail;
    ZRef<TLPasswordRequester> requester = TLPasswordRequester::create(this);
    m_shownRequester = requester;
    if (MTLAgent* link = agent())
        requester->setInputEnabled(link->connectionState() != MTLAgent::kStateWaitingForService);
    int32_t end = requester->run(const_cast<void*>(parent->pointerValue()));
    m_shownRequester = nullptr;
    if (end == TLPasswordRequester::kEndOK)
        return kZOK;
    ZLog(kLogTag, this, kZLogDebug, "user cancelled password request, failing.");
    return kZErrFail;
}
