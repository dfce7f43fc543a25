#include "Service/Connection/TLAgentServerCloud.h"

#include <algorithm>

#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sessions/ZSystemAuth.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Sockets/ZProxySettings.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Service/Cloud/TLHyperConnection.h"
#include "Service/Cloud/TLHyperSettings.h"
#include "Service/Connection/TLAgentServer.h"
#include "Service/Connection/TLAgentServerAuthGate.h"
#include "Service/Connection/TLAgentServerReports.h"

Z_DEFINE_CLASS_NAME(TLAgentServerCloud);

namespace {

constexpr const char kTag[] = "TLAgentServer";

ZRef<ZString> key(const char* text) { return ZString::stringWithUTF8String(text); }

// The numbers of the array as ports (1 to 65535; others skipped), or the
// default list when the setting is not an array.
std::vector<uint16_t> portsOf(const ZArray* list, bool& isGiven) {
    isGiven = list != nullptr;
    if (!list)
        return TLHyperSettings::defaultPorts();
    std::vector<uint16_t> ports;
    for (uint64_t i = 0; i < list->count(); ++i) {
        ZNumber* number = ZConformsTo<ZNumber>(list->objectAtIndexUnretained(i));
        const int64_t value = number ? number->longLongValue() : 0;
        if (value >= 1 && value <= 65535)
            ports.push_back(static_cast<uint16_t>(value));
    }
    return ports;
}

// What an ask request tells the local user of a cloud viewer: its "email",
// and its "machineuid" as the session records take it (the user
// information's own, else the viewer's machine id, the peer URL). Null when
// neither is known.
ZRef<ZDictionary> askerFacts(const ZDictionary* userInfo, ZString* peerURL) {
    ZRef<ZString> email = userInfo ? userInfo->stringForKey(key("email").get()) : nullptr;
    ZRef<ZString> machine = userInfo ? userInfo->stringForKey(key("machineuid").get()) : nullptr;
    if (!machine)
        machine = ZRef<ZString>(peerURL);
    ZRef<ZMutableDictionary> facts = ZMutableDictionary::dictionary();
    if (!facts || (email && facts->setObjectForKey(email.get(), key("email").get()).failed()) ||
        (machine && facts->setObjectForKey(machine.get(), key("machineuid").get()).failed()) || facts->count() == 0)
        return nullptr;
    return ZRef<ZDictionary>(facts.get());
}

}  // namespace

ZRef<TLAgentServerCloud> TLAgentServerCloud::create(TLAgentServer& owner) {
    return ZRef<TLAgentServerCloud>(new TLAgentServerCloud(owner));
}

TLAgentServerCloud::TLAgentServerCloud(TLAgentServer& owner) : m_owner(&owner) {}

TLAgentServerCloud::~TLAgentServerCloud() = default;

void* TLAgentServerCloud::conformsTo(ZClassName name) {
    return ZConformsToChain<TLAgentServerCloud, ZObject>(this, name);
}

void TLAgentServerCloud::connectHyper(const ZString* token, const ZArray* tunnels, ZObject* gatewaySessionID,
                                 const ZDictionary* params, const ZDictionary*) {
    ZRef<TLAgentServerCloud> protect(this);
    TLAgentServer::Lock lock(m_owner->m_lock);
    if (!m_owner->m_runLoop || !token || !params) {
        ZLog(kTag, m_owner, kZLogInfo, "cloud tunnel request not taken: %s",
             !m_owner->m_runLoop ? "not running" : "incomplete request");
        return;
    }
    m_owner->beginKeepAwakeLocked();
    ZRef<TLHyperSettings> settings = TLHyperSettings::create();
    settings->isTCPAllowed = true;
    settings->isUDPAllowed = true;
    settings->areWebSocketEntriesAllowed = true;
    settings->isLocalNATPunchWanted = false;
    settings->proxySettings = ZProxySettings::currentSettings();
    settings->cryptMethod = params->stringForKey(key("cryptMethod").get());
    settings->sessionKey = params->objectForKeyOfClass<ZData>(key("cryptKey").get());
    settings->additionalCandidates = m_owner->arraySetting(kTLAgentSettingAdditionalCandidates);
    ZRef<ZArray> udpPorts = m_owner->arraySetting(kTLAgentSettingListenUDPPorts);
    settings->udpPorts = portsOf(udpPorts.get(), settings->areUDPPortsGiven);
    ZRef<ZArray> tcpPorts = m_owner->arraySetting(kTLAgentSettingListenTCPPorts);
    settings->tcpPorts = portsOf(tcpPorts.get(), settings->areTCPPortsGiven);
    ZRef<ZString> ownMachineUID = params->stringForKey(key("localMachineUID").get());
    ZRef<TLHyperConnection> hyper = TLHyperConnection::create(token, tunnels, gatewaySessionID, ownMachineUID.get(),
                                                              /*targetMachineUID=*/nullptr, settings.get(), params);
    if (!hyper) {
        m_owner->endKeepAwakeIfIdleLocked();
        return;
    }
    hyper->setFailSeconds(m_owner->m_timings.hyperFail);
    m_pendingHypers.push_back(hyper);
    (void)ZPerformSelector(
        ZSelector::createWithMethod(this, &TLAgentServerCloud::startHyperConnection)->bind(hyper.get()),
        m_owner->m_runLoop.get(), /*runNowIfOnMainThread=*/false);  // a stopped loop drops it with the rest
}

void TLAgentServerCloud::startHyperConnection(TLHyperConnection* hyper) {
    ZRef<TLAgentServerCloud> protect(this);
    ZRef<TLHyperConnection> kept(hyper);
    TLAgentServer::Lock lock(m_owner->m_lock);
    if (!m_owner->m_runLoop || std::find(m_pendingHypers.begin(), m_pendingHypers.end(), kept) == m_pendingHypers.end())
        return;
    hyper->establishedObservers.add(ZSelector::createWithMethod(this, &TLAgentServerCloud::hyperEstablished));
    hyper->failureObservers.add(ZSelector::createWithMethod(this, &TLAgentServerCloud::hyperFailed));
    if (ZResult started = hyper->start(m_owner->m_runLoop.get()); started.failed()) {
        // No tunnel entry could start: nothing would ever end this attempt.
        ZLog(kTag, m_owner, kZLogInfo, "cloud connection could not start (%d)", started.code());
        hyperFailed(hyper, started);
    }
    m_owner->m_deferred.runUnlocking(lock);
}

void TLAgentServerCloud::stopLocked() {
    std::vector<ZRef<TLHyperConnection>> hypers = std::move(m_pendingHypers);
    m_pendingHypers.clear();
    for (const ZRef<TLHyperConnection>& hyper : hypers) {
        hyper->establishedObservers.removeCallbacksForTarget(this);
        hyper->failureObservers.removeCallbacksForTarget(this);
        hyper->stop();
    }
}

bool TLAgentServerCloud::dropPendingHyperLocked(TLHyperConnection* hyper, bool stops) {
    auto it = std::find_if(m_pendingHypers.begin(), m_pendingHypers.end(),
                           [hyper](const ZRef<TLHyperConnection>& h) { return h.get() == hyper; });
    if (it == m_pendingHypers.end())
        return false;
    ZRef<TLHyperConnection> dropped = std::move(*it);
    m_pendingHypers.erase(it);
    dropped->establishedObservers.removeCallbacksForTarget(this);
    dropped->failureObservers.removeCallbacksForTarget(this);
    // Its timers and sockets hold it on the loop until it stops.
    if (stops)
        dropped->stop();
    return true;
}

void TLAgentServerCloud::hyperFailed(TLHyperConnection* hyper, ZResult result) {
    ZRef<TLAgentServerCloud> protect(this);
    TLAgentServer::Lock lock(m_owner->m_lock);
    ZLog(kTag, m_owner, kZLogDebug, "hyper %p failed (%d)", static_cast<void*>(hyper), result.code());
    if (!dropPendingHyperLocked(hyper))
        return;
    m_owner->m_reports->reportConnectionsLocked();
    m_owner->endKeepAwakeIfIdleLocked();
    m_owner->m_deferred.runUnlocking(lock);
}

void TLAgentServerCloud::hyperEstablished(TLHyperConnection* hyper, ZInputStream* input, ZOutputStream* output) {
    ZRef<TLAgentServerCloud> protect(this);
    ZRef<TLHyperConnection> kept(hyper);
    ZRef<ZInputStream> in(input);
    ZRef<ZOutputStream> out(output);
    TLAgentServer::Lock lock(m_owner->m_lock);
    ZLog(kTag, m_owner, kZLogInfo, "hyper established %s", hyper->modeName());
    ZRef<ZDictionary> request(hyper->connectionParams());
    // A tunnel's broker stays with the session: its tunnel carries it.
    const bool isTunnel = hyper->mode() == TLHyperConnection::kModeTunnel;
    if (!dropPendingHyperLocked(hyper, /*stops=*/!isTunnel))
        return;
    if (!m_owner->m_runLoop || !input || !output || !request) {
        hyper->stop();
        return;
    }
    TLAgentServer::Served served;
    served.isCloud = true;
    if (isTunnel)
        served.hyper = kept;
    served.params = TLPServerParams::create();
    TLPServerParams& params = *served.params;
    params.requireAuth = true;
    params.requireAuthForRC = true;
    params.allowRCIntent = request->objectForKey(key("rcIntentEnabled").get())
                               ? request->boolForKey(key("rcIntentEnabled").get())
                               : true;
    params.allowFTIntent = request->objectForKey(key("ftIntentEnabled").get())
                               ? request->boolForKey(key("ftIntentEnabled").get())
                               : true;
    served.peerURL = request->stringForKey(key("peerURL").get());
    params.targetMachineID = served.peerURL;
    served.partyKey = TLAgentServerAuthGate::partyKeyForURL(served.peerURL.get());
    ZRef<ZDictionary> userInfo = request->dictionaryForKey(key("userInfo").get());
    served.userInfo = userInfo;
    params.authInfo = askerFacts(userInfo.get(), served.peerURL.get());
    // What the gateway says of the viewer decides the methods; a user
    // information without a "trusted" flag says nothing of trust.
    const bool hasTrust = userInfo && ZConformsTo<ZNumber>(userInfo->objectForKey(key("trusted").get()).get());
    bool offersSystemLogin = false;
    const bool asksAllowed = m_owner->boolSetting(kTLAgentSettingAllowAskForConsent);
    if (!hasTrust) {
        ZLog(kTag, m_owner, kZLogDebug, "no user info");
    } else {
        if (userInfo->boolForKey(key("access_code_valid").get())) {
            ZLog(kTag, m_owner, kZLogDebug, "access code is valid (old client), disabling main auth");
            params.requireAuth = false;
        }
        if (!userInfo->boolForKey(key("trusted").get())) {
            ZLog(kTag, m_owner, kZLogDebug, "user is not trusted, we only allow access code auth and ask auth");
            served.askAllowed = asksAllowed;
        } else if (m_owner->boolSetting(kTLAgentSettingAllowTrustedWithoutAuth)) {
            ZLog(kTag, m_owner, kZLogDebug, "user is trusted, allowing entry without auth");
            params.requireAuth = false;
            params.requireAuthForRC = false;
            offersSystemLogin = ZSystemAuth::create() != nullptr;
        } else {
            ZLog(kTag, m_owner, kZLogDebug, "user is trusted, but we still require him to authenticate");
            params.requireAuth = false;
            served.askAllowed = asksAllowed;
            offersSystemLogin = ZSystemAuth::create() != nullptr;
        }
    }
    served.accessCode = m_owner->currentAccessCodeLocked();
    if (m_owner->serverForStreamLocked(input, output, std::move(served), offersSystemLogin).failed()) {
        ZLog(kTag, m_owner, kZLogInfo, "cannot serve the cloud viewer");
        in->cancel();
        out->cancel();
        m_owner->endKeepAwakeIfIdleLocked();
    }
    m_owner->m_reports->reportConnectionsLocked();
    m_owner->m_deferred.runUnlocking(lock);
}
