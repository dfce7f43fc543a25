// The cloud agent's Bonjour announcement of this computer.
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Network/ZBonjourPublisher.h"
#include "ArborModules/Network/ZBonjourPublisherService.h"
#include "Service/Cloud/TLAgent.h"
#include "Service/Cloud/TLGSConnection.h"
#include "Service/Connection/TLAgentServer.h"

namespace {
constexpr const char* kLogTag = "TLAgent";

ZRef<ZString> K(const char* key) { return ZString::constant(key); }
}  // namespace

void TLAgent::setBonjourPublisher(ZBonjourPublisher* publisher) {
    m_bonjourPublisher.reset(publisher);
    m_hasBonjourPublisher = true;
}

void TLAgent::dropBonjourService() {
    // The publication answers on the publisher's thread: nothing of it
    // reaches this object any more.
    if (auto* service = ZConformsTo<ZBonjourPublisherService>(m_bonjourService.get()))
        service->registrationObservers().removeCallbacksForTarget(this);
    m_bonjourService = nullptr;
}

void TLAgent::publishBonjour() {
    dropBonjourService();
    const bool allowsRemoteControl = m_settings->boolSetting(kTLAgentSettingTLP2);
    const bool allowsFileTransfer = m_settings->boolSetting(kTLAgentSettingTLPFT);
    if (!m_settings->boolSetting(kTLAgentSettingPublishBonjour) || (!allowsRemoteControl && !allowsFileTransfer))
        return;
    if (!m_gateway || !m_gateway->isConnected())
        return;
    ZRef<ZBonjourPublisher> publisher = m_hasBonjourPublisher ? m_bonjourPublisher : ZBonjourPublisher::availablePublisher();
    if (!publisher || !publisher->isAvailable())
        return;
    ZRef<ZString> uid = machineUID();
    ZRef<ZData> txt = TLAgentServer::bonjourTXTRecord(uid.get(), allowsRemoteControl, allowsFileTransfer);
    ZRef<ZString> name = m_machineName ? m_machineName : K("");
    m_bonjourService = publisher->publish(name.get(), K(kBonjourType).get(), K("").get(), kBonjourPort, txt.get(),
                                          ZSelector::createWithMethod(this, &TLAgent::bonjourPublished)->bind(name.get()));
}

void TLAgent::bonjourPublished(ZString* name, ZObject*, ZResult result) {
    if (result.failed()) {
        ZLog(kLogTag, this, kZLogDebug, "did not publish bonjour");
        return;
    }
    ZLog(kLogTag, this, kZLogDebug, "did publish bonjour %s", name && name->UTF8String() ? name->UTF8String() : "");
}
