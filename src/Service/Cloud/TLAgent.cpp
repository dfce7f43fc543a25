#include "Service/Cloud/TLAgent.h"

#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Shared/Tasks/TLATask.h"
#include "ArborModules/Network/ZBonjourPublisher.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Crypto/ZRandomStream.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Device/ZDeviceInfo.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZTimer.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Sockets/ZProxyInfo.h"
#include "ArborModules/Sockets/ZProxySettings.h"
#include "ArborModules/Sockets/ZProxySettingsCustom.h"
#include "Service/Cloud/TLGSConnection.h"
#include "Service/Cloud/TLGSConnectivityCheck.h"
#include "Service/Cloud/TLGSMessage.h"
#include "Service/Connection/MTLAgentServer.h"
#include "Service/Host/TLWardenUpdater.h"

Z_DEFINE_CLASS_NAME(TLAgent);

namespace {
constexpr const char* kLogTag = "TLAgent";
// The gateway client's mode for this computer: register it.
constexpr int32_t kGatewayMode = 1;
constexpr double kAccessCodeCheckInterval = 60.0;
constexpr char kAccessCodeLetters[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghikmnpqrstuvwxyz";
constexpr size_t kAccessCodeLength = 6;
// The permissions this computer can grant, sent as the registration's
// capabilities.
constexpr const char* kCapabilities[] = {"rc",         "ft",         "location_reporting", "system_reporting",
                                         "system_actions", "screenshot", "auto_update",        "chat"};

ZRef<ZString> K(const char* key) { return ZString::constant(key); }

const char* textOrNull(const ZString* text) { return text && text->UTF8String() ? text->UTF8String() : "(null)"; }

// Two values of a key are the same object value, absent ones being equal.
bool sameValue(const ZDictionary* a, const ZDictionary* b, const char* key) {
    ZRef<ZObject> x = a->objectForKey(K(key).get());
    ZRef<ZObject> y = b->objectForKey(K(key).get());
    if (!x || !y)
        return !x && !y;
    return x->isEqual(y.get());
}

// The values whose change makes the agent reconnect to the gateway.
bool networkSettingsEqual(const ZDictionary* a, const ZDictionary* b) {
    const auto sameInteger = [&](const char* key) {
        return a->integerForKey(K(key).get()) == b->integerForKey(K(key).get());
    };
    return sameValue(a, b, kTLAgentSettingGSURL1New) && sameValue(a, b, kTLAgentSettingAppcastURL) &&
           sameInteger(kTLAgentSettingAppcastCheckInterval) && sameValue(a, b, kTLAgentSettingProxyMode) &&
           sameInteger(kTLAgentSettingProxyPort) && sameValue(a, b, kTLAgentSettingProxyUsername) &&
           sameValue(a, b, kTLAgentSettingProxyPassword) &&
           a->boolForKey(K(kTLAgentSettingEnableCloudConnections).get()) ==
               b->boolForKey(K(kTLAgentSettingEnableCloudConnections).get());
}

// The gateway URL of the settings, or the default one.
ZRef<ZURL> gatewayURLOf(const ZDictionary* settings) {
    ZRef<ZString> text = settings->stringForKey(K(kTLAgentSettingGSURL1New).get());
    ZRef<ZURL> url = text ? ZURL::URLWithString(text.get()) : nullptr;
    if (!url || !url->scheme() || !url->host()) {
        ZLog(kLogTag, nullptr, kZLogDebug, "Bad primary URL, using default");
        url = ZURL::URLWithString(K(TLAgent::kDefaultGatewayURL).get());
    }
    return url;
}
}  // namespace

ZRef<TLAgent> TLAgent::create(const ZArray* services) {
    ZRef<TLAgent> agent(new TLAgent());
    agent->m_servicesScanner = TLWardenUpdater::create(services, TLWardenUpdater::kIntervalWhenFound,
                                                       TLWardenUpdater::kIntervalWhenNothingFound);
    if (!agent->m_servicesScanner)
        return nullptr;
    agent->m_servicesScanner->finishedObservers.add(
        ZSelector::createWithMethod(agent.get(), &TLAgent::servicesScanned));
    std::vector<MObject*> names;
    std::vector<ZRef<ZString>> keep;
    for (const char* name : kCapabilities) {
        keep.push_back(K(name));
        names.push_back(keep.back().get());
    }
    agent->m_capabilities = ZArray::arrayWithObjectPointers(names);
    if (!agent->m_settings || !agent->m_capabilities || !agent->m_systemSessions)
        return nullptr;
    return agent;
}

TLAgent::TLAgent()
    : m_settings(TLAgentSettings::create()),
      m_sessionAgents(ZDictionary::dictionary()),
      m_systemSessions(ZArray::array()) {}

TLAgent::~TLAgent() {
    // Without stop's observer call: nobody may hold this object any more.
    if (m_accessCodeTimer)
        m_accessCodeTimer->invalidate();
    // The server outlives this object (its threads hold it): it must not
    // report to it any more, as its stop and its viewers' ends would.
    if (m_connectionServer) {
        m_connectionServer->sessionsObservers().removeCallbacksForTarget(this);
        m_connectionServer->stop();
    }
    if (m_gatewayCheck)
        m_gatewayCheck->resultObservers.removeCallbacksForTarget(this);
    if (m_servicesScanner) {
        m_servicesScanner->finishedObservers.removeCallbacksForTarget(this);
        m_servicesScanner->stop();
    }
    stopSessionsTracking();
    if (m_gateway)
        m_gateway->disconnect();
    cancelGatewayMessages();
    detachGateway();
    dropBonjourService();
    forgetTasks();
}

void TLAgent::setProduct(const ZString* productID, const ZString* productCode, const ZString* productVersion) {
    m_productID.reset(const_cast<ZString*>(productID));
    m_productCode.reset(const_cast<ZString*>(productCode));
    m_productVersion.reset(const_cast<ZString*>(productVersion));
}

void* TLAgent::conformsTo(ZClassName name) { return ZConformsToChain<TLAgent, ZObject>(this, name); }

double TLAgent::now() const { return m_clock ? m_clock() : ZDate::timeIntervalSinceReferenceDate(); }

void TLAgent::setGatewayForTesting(ZRef<TLGSConnection> gateway) { m_testGateway = std::move(gateway); }

// MARK: Lifecycle

void TLAgent::start() {
    if (m_isRunning) {
        ZLog(kLogTag, this, kZLogInfo, "agent is already started");
        return;
    }
    ZLog(kLogTag, this, kZLogInfo, "agent is starting");
    m_isRunning = true;
    if (m_settings->settings()->setBoolForKey(true, K(kTLAgentShouldStart).get()).failed())
        ZLog(kLogTag, this, kZLogWarn, "start not noted in the settings: out of memory");
    m_actionTimestamp = now();
    if (m_settings->boolSetting(kTLAgentSettingEnableCloudConnections)) {
        attachGateway();
        configureGateway(/*withACL=*/false);
        if (m_gateway)
            m_gateway->connectIfIdle();
    } else {
        detachGateway();
    }
    m_connectionServer = ZCreateInstance<MTLAgentServer>();
    if (m_connectionServer) {
        m_connectionServer->setSettings(m_settings.get(), /*usesSessionAgents=*/true, /*isAgentless=*/false);
        // Only what a scan found counts as online; the list as imported or
        // stored claims what it likes.
        m_connectionServer->setLocalServices(m_scannedServices.get());
        m_connectionServer->setSessionAgents(m_sessionAgents.get());
        m_connectionServer->sessionsObservers().add(
            ZSelector::createWithMethod(this, &TLAgent::connectionServerReported));
        m_connectionServer->start();
    } else {
        ZLog(kLogTag, this, kZLogWarn, "no connection server");
    }
    m_reportedServices = nullptr;
    m_isServicesPending = false;
    m_servicesScanner->start();
    startSessionsTracking();
    updateAccessCode();
    ZResult timer = ZTimer::timerWithInterval(m_accessCodeTimer, kAccessCodeCheckInterval,
                                              ZSelector::createWithMethod(this, &TLAgent::accessCodeTimerFired),
                                              /*repeats=*/true, nullptr);
    if (timer.failed())
        ZLog(kLogTag, this, kZLogWarn, "no access code timer: %d", timer.code());
    stateObservers.fire(static_cast<MObject*>(this));
}

void TLAgent::stop() {
    if (!m_isRunning) {
        ZLog(kLogTag, this, kZLogDebug, "agent is already stopped");
        return;
    }
    ZLog(kLogTag, this, kZLogInfo, "agent is stopping");
    if (m_settings->settings()->setBoolForKey(false, K(kTLAgentShouldStart).get()).failed())
        ZLog(kLogTag, this, kZLogWarn, "stop not noted in the settings: out of memory");
    m_servicesScanner->stop();
    if (m_gateway)
        m_gateway->disconnect();
    if (m_connectionServer) {
        m_connectionServer->sessionsObservers().removeCallbacksForTarget(this);
        m_connectionServer->stop();
        m_connectionServer = nullptr;
    }
    m_remoteClients = nullptr;  // the viewers went with the server
    cancelGatewayMessages();
    detachGateway();
    stopSessionsTracking();
    dropBonjourService();  // a stopped agent is not announced
    if (m_accessCodeTimer) {
        m_accessCodeTimer->invalidate();
        m_accessCodeTimer = nullptr;
    }
    m_isRunning = false;
    stateObservers.fire(static_cast<MObject*>(this));
    ZLog(kLogTag, this, kZLogInfo, "agent stopped");
}

int32_t TLAgent::connectionState() const {
    if (!m_isRunning)
        return kStateStopped;
    if (m_gateway)
        return m_gateway->state();
    return m_settings->boolSetting(kTLAgentSettingEnableDirectConnections) ? kStateDirectOnly : 0;
}

// MARK: Gateway

void TLAgent::attachGateway() {
    if (m_gateway)
        return;
    m_gateway = m_testGateway ? m_testGateway : TLGSConnection::sharedInstance();
    if (!m_gateway) {
        ZLog(kLogTag, this, kZLogWarn, "no gateway connection");
        return;
    }
    observeGateway();
}

void TLAgent::observeGateway() {
    m_gateway->stateObservers.add(ZSelector::createWithMethod(this, &TLAgent::gsStateChanged));
}

void TLAgent::detachGateway() {
    if (!m_gateway)
        return;
    m_gateway->stateObservers.removeCallbacksForTarget(this);
    m_gateway = nullptr;
}

void TLAgent::configureGateway(bool withACL) {
    if (!m_gateway)
        return;
    ZMutableDictionary* settings = m_settings->settings();
    ZRef<ZURL> url = gatewayURLOf(settings);
    if (m_gateway->setURL(url.get(), m_productID.get(), m_productCode.get(), m_productVersion.get(), kGatewayMode,
                          nullptr)
            .failed())
        ZLog(kLogTag, this, kZLogWarn, "bad GS url");
    ZRef<ZArray> acl = withACL ? settings->arrayForKey(K(kTLAgentACL).get()) : nullptr;
    ZRef<ZDictionary> permissions = settings->dictionaryForKey(K(kTLAgentSettingPermissions).get());
    m_gateway->updateRegistration(acl.get(), permissions.get(), m_capabilities.get());
}

void TLAgent::cancelGatewayMessages() {
    for (ZRef<TLGSMessage>* message :
         {&m_actionMessage, &m_pongMessage, &m_locationMessage, &m_servicesMessage, &m_sessionsMessage}) {
        if (*message) {
            (*message)->cancel();
            *message = nullptr;
        }
    }
    for (std::vector<ZRef<TLGSMessage>>* messages : {&m_chatInFlight, &m_taskMessages}) {
        for (const ZRef<TLGSMessage>& message : *messages)
            message->cancel();
        messages->clear();
    }
}

void TLAgent::gsStateChanged() {
    if (!m_gateway)
        return;
    ZRef<TLAgent> keep(this);
    const int32_t state = m_gateway->state();
    ZLog(kLogTag, this, kZLogInfo, "GS conn state: %s", TLGSConnection::stateName(state));
    if (state == kTLGSConnected) {
        sendAgentAction(/*freshTimestamp=*/true);
        ZRef<ZArray> validated = m_gateway->validatedACL();
        if (validated) {
            if (m_settings->settings()->setObjectForKey(validated.get(), K(kTLAgentACL).get()).failed())
                ZLog(kLogTag, this, kZLogWarn, "access list not kept: out of memory");
        } else {
            m_settings->settings()->removeObjectForKey(K(kTLAgentACL).get());
        }
        pushSettingsToServer();
        m_machineName = m_gateway->machineName();
        if (m_reportedServices)
            m_isServicesPending = true;
        m_isSessionsPending = true;
        if (ZRef<ZArray> sessions = systemSessionsList())
            m_systemSessions = sessions;
        sendPendingReports();
        sendUpdateAgentPostMortem();
    } else {
        cancelGatewayMessages();
    }
    publishBonjour();
    stateObservers.fire(static_cast<MObject*>(this));
}

void TLAgent::connectionServerReported(MObject* server, ZArray* sessions) {
    ZRef<ZMutableDictionary> report = ZMutableDictionary::dictionary();
    if (!report || !server || report->setObjectForKey(server, K("server").get()).failed() ||
        (sessions && report->setObjectForKey(sessions, K("sessions").get()).failed())) {
        ZLog(kLogTag, this, kZLogWarn, "remote clients report lost: out of memory");
        return;
    }
    ZResult posted = ZPerformOnMainThread(
        ZSelector::createWithMethod(this, &TLAgent::remoteClientsChanged)->bind(report.get()),
        /*runNowIfOnMainThread=*/false);
    if (posted.failed())
        ZLog(kLogTag, this, kZLogWarn, "remote clients report lost: %d", posted.code());
}

void TLAgent::remoteClientsChanged(ZDictionary* report) {
    // A report of a server stopped since (or of another one) is stale.
    ZRef<ZObject> server = report->objectForKey(K("server").get());
    if (!m_connectionServer || ZConformsTo<MTLAgentServer>(server.get()) != m_connectionServer.get())
        return;
    ZRef<ZArray> sessions = report->arrayForKey(K("sessions").get());
    ZLog(kLogTag, this, kZLogDebug, "Remote clients: %N", static_cast<const ZObject*>(sessions.get()));
    ZRef<ZArray> clients = sessions ? ZArray::arrayWithArray(sessions.get()) : nullptr;
    // The report is rebuilt after every authentication and routing step; the
    // agents hear of it when the list itself changed.
    if (ZObjectsEqual(clients.get(), m_remoteClients.get()))
        return;
    m_remoteClients = clients;
    stateObservers.fire(static_cast<MObject*>(this));
}

ZRef<ZString> TLAgent::machineName() const { return m_machineName; }

ZRef<ZString> TLAgent::machineUID() const { return m_gateway ? m_gateway->machineUID() : nullptr; }

// MARK: Settings

void TLAgent::pushSettingsToServer() {
    if (m_connectionServer)
        m_connectionServer->setSettings(m_settings.get(), /*usesSessionAgents=*/true, /*isAgentless=*/false);
}

void TLAgent::sendSettings(TLAgentSettings* settings) {
    if (!settings)
        return;
    ZMutableDictionary* incoming = settings->settings();
    const bool isNetworkEqual = m_hasReceivedSettings && networkSettingsEqual(m_settings->settings(), incoming);
    ZRef<TLAgentSettings> copy = settings->copySettings();
    if (!copy) {
        ZLog(kLogTag, this, kZLogWarn, "settings not taken: out of memory");
        return;
    }
    if (!isNetworkEqual) {
        ZRef<ZString> gsURL = incoming->stringForKey(K(kTLAgentSettingGSURL1New).get());
        ZRef<ZString> appcast = incoming->stringForKey(K(kTLAgentSettingAppcastURL).get());
        ZLog(kLogTag, this, kZLogDebug, "setGSURL: [%s], appcast: [%s] (interval %d).",
             gsURL && gsURL->UTF8String() ? gsURL->UTF8String() : "NULL",
             appcast && appcast->UTF8String() ? appcast->UTF8String() : "NULL",
             static_cast<int>(incoming->integerForKey(K(kTLAgentSettingAppcastCheckInterval).get())));
        if (m_gateway) {
            ZLog(kLogTag, this, kZLogDebug, "network settings changed, reconnecting.");
            m_gateway->disconnect();
        }
        applyProxySettings(copy.get());
    }
    m_settings = copy;
    m_hasReceivedSettings = true;
    const bool isCloudOn = incoming->boolForKey(K(kTLAgentSettingEnableCloudConnections).get());
    if (!isNetworkEqual) {
        // A stopped agent stays away from the gateway; start attaches it.
        if (isCloudOn && m_isRunning) {
            attachGateway();
            configureGateway(/*withACL=*/true);
            if (m_gateway) {
                // The change to Connecting this very call makes is not news.
                m_gateway->stateObservers.removeCallbacksForTarget(this);
                m_gateway->connectIfIdle();
                observeGateway();
            }
        } else {
            cancelGatewayMessages();
            detachGateway();
        }
    } else if (m_gateway) {
        ZRef<ZArray> acl = incoming->arrayForKey(K(kTLAgentACL).get());
        ZRef<ZDictionary> permissions = incoming->dictionaryForKey(K(kTLAgentSettingPermissions).get());
        m_gateway->updateRegistration(acl.get(), permissions.get(), m_capabilities.get());
    }
    pushSettingsToServer();
    m_servicesScanner->scan();
    publishBonjour();
    updateAccessCode();
}

void TLAgent::applyProxySettings(const TLAgentSettings* settings) {
    ZMutableDictionary* values = settings->settings();
    ZRef<ZString> mode = values->stringForKey(K(kTLAgentSettingProxyMode).get());
    const auto isMode = [&](const char* name) { return mode && mode->isEqual(K(name).get()); };
    if (isMode(kTLAgentProxyModeCustom)) {
        ZRef<ZString> host = values->stringForKey(K(kTLAgentSettingProxyHost).get());
        ZRef<ZString> user = values->stringForKey(K(kTLAgentSettingProxyUsername).get());
        ZRef<ZString> password = values->stringForKey(K(kTLAgentSettingProxyPassword).get());
        const int64_t port = values->integerForKey(K(kTLAgentSettingProxyPort).get());
        ZLog(kLogTag, this, kZLogDebug, "Setting global proxy settings to %s:%d %s", textOrNull(host.get()),
             static_cast<int>(port), textOrNull(user.get()));
        ZRef<ZProxySettingsCustom> custom = ZProxySettingsCustom::settings();
        ZRef<ZProxyInfo> proxy = ZProxyInfo::proxyWithScheme(K("socks").get(), host.get(),
                                                             static_cast<int32_t>(port), user.get(), password.get());
        if (!custom || !proxy) {
            ZLog(kLogTag, this, kZLogWarn, "proxy settings not usable");
            ZProxySettings::setCurrentSettings(nullptr);
            return;
        }
        custom->addProxy(proxy.get());
        ZProxySettings::setCurrentSettings(custom.get());
        return;
    }
    if (isMode("system")) {
        ZLog(kLogTag, this, kZLogDebug, "Setting global proxy settings to use system settings");
        ZProxySettings::setCurrentSettings(ZProxySettings::systemSettings().get());
        return;
    }
    ZProxySettings::setCurrentSettings(nullptr);
}

// MARK: Access code

void TLAgent::accessCodeTimerFired() { updateAccessCode(); }

void TLAgent::updateAccessCode() {
    TLAgentAccessCodeSettings& code = m_settings->accessCode();
    if (code.mode != 0)
        return;
    const double current = now();
    const bool hasCode = code.code && code.code->length() > 0;
    const bool hasExpired = code.expirationTimeout > 0 && current - code.lastUpdate > code.expirationTimeout;
    if (hasCode && !hasExpired)
        return;
    if (!m_randomStream)
        m_randomStream = ZRandomStream::create();
    ZRef<ZString> fresh = randomAccessCode(m_randomStream.get());
    if (!fresh) {
        ZLog(kLogTag, this, kZLogWarn, "no random source for the access code");
        return;
    }
    ZLog(kLogTag, this, kZLogDebug, "access code expired, updating");
    code.code = fresh;
    code.lastUpdate = current;
    pushSettingsToServer();
    stateObservers.fire(static_cast<MObject*>(this));
}

ZRef<ZString> TLAgent::randomAccessCode(ZRandomStream* random) {
    if (!random)
        return nullptr;
    // A byte is used only below the largest multiple of the set's size, so
    // that every character is equally likely; others are drawn again. A
    // working generator needs a handful of rounds; a stuck one gives up.
    constexpr int kMaxRounds = 64;
    char text[kAccessCodeLength + 1] = {};
    size_t filled = 0;
    for (int round = 0; round < kMaxRounds && filled < kAccessCodeLength; ++round) {
        uint8_t bytes[16] = {};
        uint64_t read = 0;
        if (random->read(bytes, sizeof bytes, read).failed() || read > sizeof bytes)
            return nullptr;
        for (uint64_t i = 0; i < read && filled < kAccessCodeLength; ++i) {
            const bool isLetter = filled < 2;
            const unsigned size = isLetter ? sizeof kAccessCodeLetters - 1 : 10u;
            const unsigned limit = 256 - 256 % size;  // 224 for letters, 250 for digits
            if (bytes[i] >= limit)
                continue;
            const unsigned index = bytes[i] % size;
            text[filled++] = isLetter ? kAccessCodeLetters[index] : static_cast<char>('0' + index);
        }
    }
    return filled == kAccessCodeLength ? ZString::stringWithUTF8String(text) : nullptr;
}

ZRef<ZString> TLAgent::randomAccessCode() {
    ZRef<ZRandomStream> random = ZRandomStream::create();
    return randomAccessCode(random.get());
}

// MARK: What the agents ask for

ZRef<TLAgentSettings> TLAgent::settings() const { return m_settings->copySettings(); }

void TLAgent::setServices(const ZArray* services) {
    ZLog(kLogTag, this, kZLogDebug, "setServices");
    // The new list counts once it is scanned (servicesScanned); an empty
    // one is reported as scanned at once.
    m_scannedServices = nullptr;
    if (m_connectionServer)
        m_connectionServer->setLocalServices(nullptr);
    m_servicesScanner->setServices(services);
}

ZArray* TLAgent::services() const { return m_servicesScanner->services(); }

void TLAgent::updateSessionAgents(const ZDictionary* agents) {
    ZRef<ZObject> copy = agents ? agents->copy() : nullptr;
    m_sessionAgents.reset(ZConformsTo<ZDictionary>(copy.get()));
    if (m_connectionServer)
        m_connectionServer->setSessionAgents(m_sessionAgents.get());
}

ZDictionary* TLAgent::sessionAgents() const { return m_sessionAgents.get(); }

void TLAgent::changeComputerID() {
    ZLog(kLogTag, this, kZLogDebug, "Changing computer id");
    ++m_computerIDChanges;
    if (ZRef<ZDeviceInfo> device = ZDeviceInfo::sharedInstance())
        device->resetDeviceUIDSW();
    if (m_gateway) {
        m_gateway->disconnect();
        configureGateway(/*withACL=*/true);
        m_gateway->connectIfIdle();
    }
}

void TLAgent::reportCrash() { ZLog(kLogTag, this, kZLogInfo, "diagnostic crash asked for; ignored"); }

ZResult TLAgent::sessionAction(const ZString* sessionToken, const ZString* action, const ZString* requesterSessionID,
                               bool isPrivileged) {
    ZLog(kLogTag, this, kZLogDebug, "session action: %s", textOrNull(action));
    if (!m_connectionServer) {
        ZLog(kLogTag, this, kZLogInfo, "session action %s while stopped: no viewer to act on", textOrNull(action));
        return kZErrNotFound;
    }
    return m_connectionServer->performSessionAction(sessionToken, action, requesterSessionID, isPrivileged);
}

void TLAgent::checkGateway(ZURL* url, MObject* requester) {
    if (m_gatewayCheck)  // its result is never reported now
        m_gatewayCheck->resultObservers.removeCallbacksForTarget(this);
    m_gatewayCheckRequester.reset(requester);
    m_gatewayCheck = TLGSConnectivityCheck::create();
    ZResult accepted = m_gatewayCheck->checkURL(url, m_productID.get(), m_productCode.get(), m_productVersion.get(),
                                                kGatewayMode, nullptr);
    if (accepted.failed()) {
        ZLog(kLogTag, this, kZLogInfo, "gateway check refused: %d", accepted.code());
        return;
    }
    m_gatewayCheck->resultObservers.add(ZSelector::createWithMethod(this, &TLAgent::gatewayChecked));
    m_gatewayCheck->start();
}

void TLAgent::gatewayChecked(int32_t result) {
    ZLog(kLogTag, this, kZLogDebug, "gateway checked: %d", result);
    gatewayCheckObservers.fire(static_cast<MObject*>(this), m_gatewayCheckRequester.get(), result);
}


