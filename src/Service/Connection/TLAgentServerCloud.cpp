// TLAgentServer: cloud connections. A tunnel request becomes a connection
// broker on the server's thread; the stream it settles on is served like a
// direct viewer's, with the methods the gateway's user information allows.
#include "Service/Connection/TLAgentServer.h"

#include <algorithm>

#include "Agent/Settings/TLAgentSettings.h"
#include "Agent/Settings/TLAgentSettingsKeys.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sessions/ZSystemAuth.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Sockets/ZProxySettings.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/TLPClock.h"
#include "Service/Cloud/TLHyperConnection.h"
#include "Service/Cloud/TLHyperSettings.h"
#include "Service/Connection/TLATimeBan.h"
#include "Service/Connection/TLAgentConnNotifier.h"
#include "Service/Connection/TLAgentServerAuthRequest.h"
#include "Service/Connection/TLAgentServerSessionInfo.h"
#include "Service/Host/ZAppNap.h"
#include "Service/RPC/TLAgentKickstarter.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborModules/HTTPServer/ZHTTPAsyncServer.h"
#include "ArborModules/Network/ZBonjourPublisher.h"
#include "Service/Cloud/TLGSConnection.h"
#include "ArborFoundation/Sessions/ZSystemSessionsManager.h"
#include "ArborFoundation/Sessions/ZSystemSession.h"
#include "ArborFoundation/Sockets/ZSocket.h"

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

}  // namespace

void TLAgentServer::connectHyper(const ZString* token, const ZArray* tunnels, ZObject* gatewaySessionID,
                                 const ZDictionary* params, const ZDictionary*) {
    ZRef<TLAgentServer> protect(this);
    Lock lock(m_lock);
    if (!m_runLoop || !token || !params) {
        ZLog(kTag, this, 2, "cloud tunnel request not taken: %s", !m_runLoop ? "not running" : "incomplete request");
        return;
    }
    beginKeepAwakeLocked();
    ZRef<TLHyperSettings> settings = TLHyperSettings::create();
    settings->isTCPAllowed = true;
    settings->isUDPAllowed = true;
    settings->areWebSocketEntriesAllowed = true;
    settings->isLocalNATPunchWanted = false;
    settings->proxySettings = ZProxySettings::currentSettings();
    settings->cryptMethod = params->stringForKey(key("cryptMethod").get());
    settings->sessionKey = params->objectForKeyOfClass<ZData>(key("cryptKey").get());
    settings->additionalCandidates = arraySetting(kTLAgentSettingAdditionalCandidates);
    ZRef<ZArray> udpPorts = arraySetting(kTLAgentSettingListenUDPPorts);
    settings->udpPorts = portsOf(udpPorts.get(), settings->areUDPPortsGiven);
    ZRef<ZArray> tcpPorts = arraySetting(kTLAgentSettingListenTCPPorts);
    settings->tcpPorts = portsOf(tcpPorts.get(), settings->areTCPPortsGiven);
    ZRef<ZString> ownMachineUID = params->stringForKey(key("localMachineUID").get());
    ZRef<TLHyperConnection> hyper = TLHyperConnection::create(token, tunnels, gatewaySessionID, ownMachineUID.get(),
                                                              /*targetMachineUID=*/nullptr, settings.get(), params);
    if (!hyper) {
        endKeepAwakeIfIdleLocked();
        return;
    }
    hyper->setFailSeconds(m_timings.hyperFail);
    m_pendingHypers.push_back(hyper);
    (void)ZPerformSelector(ZSelector::createWithMethod(this, &TLAgentServer::startHyperConnection)->bind(hyper.get()),
                           m_runLoop.get(), /*runNowIfOnMainThread=*/false);  // a stopped loop drops it with the rest
}

void TLAgentServer::startHyperConnection(TLHyperConnection* hyper) {
    ZRef<TLAgentServer> protect(this);
    ZRef<TLHyperConnection> kept(hyper);
    Lock lock(m_lock);
    if (!m_runLoop || std::find(m_pendingHypers.begin(), m_pendingHypers.end(), kept) == m_pendingHypers.end())
        return;
    hyper->establishedObservers.add(ZSelector::createWithMethod(this, &TLAgentServer::hyperEstablished));
    hyper->failureObservers.add(ZSelector::createWithMethod(this, &TLAgentServer::hyperFailed));
    if (ZResult started = hyper->start(m_runLoop.get()); started.failed()) {
        // No tunnel entry could start: nothing would ever end this attempt.
        ZLog(kTag, this, 2, "cloud connection could not start (%d)", started.code());
        hyperFailed(hyper, started);
    }
    runDeferred(lock);
}

bool TLAgentServer::dropPendingHyperLocked(TLHyperConnection* hyper, bool stops) {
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

void TLAgentServer::hyperFailed(TLHyperConnection* hyper, ZResult result) {
    ZRef<TLAgentServer> protect(this);
    Lock lock(m_lock);
    ZLog(kTag, this, 3, "hyper %p failed (%d)", static_cast<void*>(hyper), result.code());
    if (!dropPendingHyperLocked(hyper))
        return;
    reportConnectionsLocked();
    endKeepAwakeIfIdleLocked();
    runDeferred(lock);
}

void TLAgentServer::hyperEstablished(TLHyperConnection* hyper, ZInputStream* input, ZOutputStream* output) {
    ZRef<TLAgentServer> protect(this);
    ZRef<TLHyperConnection> kept(hyper);
    ZRef<ZInputStream> in(input);
    ZRef<ZOutputStream> out(output);
    Lock lock(m_lock);
    ZLog(kTag, this, 2, "hyper established %s", hyper->modeName());
    ZRef<ZDictionary> request(hyper->connectionParams());
    // A tunnel's broker stays with the session: its tunnel carries it.
    const bool isTunnel = hyper->mode() == TLHyperConnection::kModeTunnel;
    if (!dropPendingHyperLocked(hyper, /*stops=*/!isTunnel))
        return;
    if (!m_runLoop || !input || !output || !request) {
        hyper->stop();
        return;
    }
    Served served;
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
    served.partyKey = partyKeyForURL(served.peerURL.get());
    ZRef<ZDictionary> userInfo = request->dictionaryForKey(key("userInfo").get());
    served.userInfo = userInfo;
    // What the gateway says of the viewer decides the methods; a user
    // information without a "trusted" flag says nothing of trust.
    const bool hasTrust = userInfo && ZConformsTo<ZNumber>(userInfo->objectForKey(key("trusted").get()).get());
    bool offersSystemLogin = false;
    const bool asksAllowed = boolSetting(kTLAgentSettingAllowAskForConsent);
    if (!hasTrust) {
        ZLog(kTag, this, 3, "no user info");
    } else {
        if (userInfo->boolForKey(key("access_code_valid").get())) {
            ZLog(kTag, this, 3, "access code is valid (old client), disabling main auth");
            params.requireAuth = false;
        }
        if (!userInfo->boolForKey(key("trusted").get())) {
            ZLog(kTag, this, 3, "user is not trusted, we only allow access code auth and ask auth");
            served.askAllowed = asksAllowed;
        } else if (boolSetting(kTLAgentSettingAllowTrustedWithoutAuth)) {
            ZLog(kTag, this, 3, "user is trusted, allowing entry without auth");
            params.requireAuth = false;
            params.requireAuthForRC = false;
            offersSystemLogin = ZSystemAuth::create() != nullptr;
        } else {
            ZLog(kTag, this, 3, "user is trusted, but we still require him to authenticate");
            params.requireAuth = false;
            served.askAllowed = asksAllowed;
            offersSystemLogin = ZSystemAuth::create() != nullptr;
        }
    }
    served.accessCode = currentAccessCodeLocked();
    if (serverForStreamLocked(input, output, std::move(served), offersSystemLogin).failed()) {
        ZLog(kTag, this, 2, "cannot serve the cloud viewer");
        in->cancel();
        out->cancel();
        endKeepAwakeIfIdleLocked();
    }
    reportConnectionsLocked();
    runDeferred(lock);
}

size_t TLAgentServer::pendingHyperCount() {
    Lock lock(m_lock);
    return m_pendingHypers.size();
}
