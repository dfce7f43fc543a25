#include "Service/RPC/TLCloudAgentStandIn.h"

#include "Agent/Settings/TLAgentSettings.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Crypto/ZRandomStream.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZTimer.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Service/Cloud/TLGSConnectivityCheck.h"
#include "Service/Connection/MTLAgentServer.h"

Z_DEFINE_CLASS_NAME(TLCloudAgentStandIn);

namespace {
constexpr const char* kLogTag = "TLAgent";
// The gateway client's mode for a check: register this computer.
constexpr int32_t kGatewayCheckMode = 1;
constexpr double kAccessCodeCheckInterval = 60.0;
constexpr char kAccessCodeLetters[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghikmnpqrstuvwxyz";

void record(ZMutableArray* list, const MObject* item) {
    if (list && item && list->addObject(const_cast<MObject*>(item)).failed())
        ZLog(kLogTag, nullptr, 1, "not recorded: out of memory");
}
}  // namespace

ZRef<TLCloudAgentStandIn> TLCloudAgentStandIn::create(const ZArray* services) {
    ZRef<TLCloudAgentStandIn> agent(new TLCloudAgentStandIn());
    agent->m_services.reset(const_cast<ZArray*>(services));
    if (!agent->m_settings || !agent->m_taskResults || !agent->m_chatMessages || !agent->m_machineNames ||
        !agent->m_sessionActions)
        return nullptr;
    return agent;
}

TLCloudAgentStandIn::TLCloudAgentStandIn()
    : m_settings(TLAgentSettings::create()),
      m_sessionAgents(ZDictionary::dictionary()),
      m_taskResults(ZMutableArray::array()),
      m_chatMessages(ZMutableArray::array()),
      m_machineNames(ZMutableArray::array()),
      m_sessionActions(ZMutableArray::array()) {}

TLCloudAgentStandIn::~TLCloudAgentStandIn() {
    // Without stop's observer call: nobody may hold this object any more.
    if (m_accessCodeTimer)
        m_accessCodeTimer->invalidate();
    if (m_connectionServer)
        m_connectionServer->stop();
    if (m_gatewayCheck)
        m_gatewayCheck->resultObservers.removeCallbacksForTarget(this);
}

void TLCloudAgentStandIn::setProduct(const ZString* productID, const ZString* productCode,
                                     const ZString* productVersion) {
    m_productID.reset(const_cast<ZString*>(productID));
    m_productCode.reset(const_cast<ZString*>(productCode));
    m_productVersion.reset(const_cast<ZString*>(productVersion));
}

void* TLCloudAgentStandIn::conformsTo(ZClassName name) {
    return ZConformsToChain<TLCloudAgentStandIn, ZObject>(this, name);
}

void TLCloudAgentStandIn::start() {
    if (m_isRunning) {
        ZLog(kLogTag, this, 2, "agent is already started");
        return;
    }
    ZLog(kLogTag, this, 2, "cloud agent start (no gateway here)");
    m_isRunning = true;
    m_connectionServer = ZCreateInstance<MTLAgentServer>();
    if (m_connectionServer) {
        m_connectionServer->setSettings(m_settings.get(), /*usesSessionAgents=*/true, /*isAgentless=*/false);
        m_connectionServer->setLocalServices(m_services.get());
        m_connectionServer->setSessionAgents(m_sessionAgents.get());
        m_connectionServer->start();
    } else {
        ZLog(kLogTag, this, 1, "no connection server");
    }
    updateAccessCode();
    ZResult timer = ZTimer::timerWithInterval(
        m_accessCodeTimer, kAccessCodeCheckInterval,
        ZSelector::createWithMethod(this, &TLCloudAgentStandIn::accessCodeTimerFired), /*repeats=*/true, nullptr);
    if (timer.failed())
        ZLog(kLogTag, this, 1, "no access code timer: %d", timer.code());
    stateObservers.fire(static_cast<MObject*>(this));
}

void TLCloudAgentStandIn::stop() {
    if (!m_isRunning) {
        ZLog(kLogTag, this, 3, "agent is already stopped");
        return;
    }
    ZLog(kLogTag, this, 2, "cloud agent stop");
    if (m_connectionServer) {
        m_connectionServer->stop();
        m_connectionServer = nullptr;
    }
    if (m_accessCodeTimer) {
        m_accessCodeTimer->invalidate();
        m_accessCodeTimer = nullptr;
    }
    m_isRunning = false;
    stateObservers.fire(static_cast<MObject*>(this));
}

void TLCloudAgentStandIn::sendSettings(TLAgentSettings* settings) {
    if (!settings)
        return;
    m_settings = settings->copySettings();
    if (m_connectionServer)
        m_connectionServer->setSettings(m_settings.get(), /*usesSessionAgents=*/true, /*isAgentless=*/false);
    updateAccessCode();
}

void TLCloudAgentStandIn::accessCodeTimerFired() { updateAccessCode(); }

void TLCloudAgentStandIn::updateAccessCode() {
    TLAgentAccessCodeSettings& code = m_settings->accessCode();
    if (code.mode != 0)
        return;
    const double now = ZDate::timeIntervalSinceReferenceDate();
    const bool hasCode = code.code && code.code->length() > 0;
    const bool hasExpired = code.expirationTimeout > 0 && now - code.lastUpdate > code.expirationTimeout;
    if (hasCode && !hasExpired)
        return;
    ZRef<ZString> fresh = randomAccessCode();
    if (!fresh) {
        ZLog(kLogTag, this, 1, "no random source for the access code");
        return;
    }
    ZLog(kLogTag, this, 3, "access code expired, updating");
    code.code = fresh;
    code.lastUpdate = now;
    if (m_connectionServer)
        m_connectionServer->setSettings(m_settings.get(), /*usesSessionAgents=*/true, /*isAgentless=*/false);
    stateObservers.fire(static_cast<MObject*>(this));
}

ZRef<ZString> TLCloudAgentStandIn::randomAccessCode() {
    ZRef<ZRandomStream> random = ZRandomStream::create();
    uint8_t bytes[6] = {};
    uint64_t read = 0;
    if (!random || random->read(bytes, sizeof bytes, read).failed() || read != sizeof bytes)
        return nullptr;
    char text[sizeof bytes + 1] = {};
    for (size_t i = 0; i < sizeof bytes; ++i)
        text[i] = i < 2 ? kAccessCodeLetters[bytes[i] % (sizeof kAccessCodeLetters - 1)]
                        : static_cast<char>('0' + bytes[i] % 10);
    return ZString::stringWithUTF8String(text);
}

ZRef<TLAgentSettings> TLCloudAgentStandIn::settings() const { return m_settings->copySettings(); }

void TLCloudAgentStandIn::setServices(const ZArray* services) {
    m_services.reset(const_cast<ZArray*>(services));
    if (m_connectionServer)
        m_connectionServer->setLocalServices(m_services.get());
}

ZArray* TLCloudAgentStandIn::services() const { return m_services.get(); }

void TLCloudAgentStandIn::updateSessionAgents(const ZDictionary* agents) {
    ZRef<ZObject> copy = agents ? agents->copy() : nullptr;
    m_sessionAgents.reset(ZConformsTo<ZDictionary>(copy.get()));
    if (m_connectionServer)
        m_connectionServer->setSessionAgents(m_sessionAgents.get());
}

ZDictionary* TLCloudAgentStandIn::sessionAgents() const { return m_sessionAgents.get(); }

void TLCloudAgentStandIn::sendTaskResults(const ZDictionary* results) { record(m_taskResults.get(), results); }

void TLCloudAgentStandIn::sendChatMessage(const ZDictionary* message) { record(m_chatMessages.get(), message); }

void TLCloudAgentStandIn::setLocations(int32_t status, const ZArray* locations) {
    m_locationStatuses.push_back(status);
    if (locations)
        m_lastLocations.reset(const_cast<ZArray*>(locations));
}

void TLCloudAgentStandIn::sessionAction(const ZString* sessionToken, const ZString* action, MObject* actionParam) {
    ZLog(kLogTag, this, 3, "session action: %s", action && action->UTF8String() ? action->UTF8String() : "(null)");
    ZRef<ZMutableDictionary> entry = ZMutableDictionary::dictionary();
    auto put = [&](const MObject* value, const char* key) {
        return !value || entry->setObjectForKey(const_cast<MObject*>(value), ZString::constant(key).get()).ok();
    };
    if (!entry || !put(sessionToken, "sessionID") || !put(action, "action") || !put(actionParam, "actionParam")) {
        ZLog(kLogTag, this, 1, "not recorded: out of memory");
        return;
    }
    record(m_sessionActions.get(), entry.get());
}

ZArray* TLCloudAgentStandIn::sessionActions() const { return m_sessionActions.get(); }

void TLCloudAgentStandIn::checkGateway(ZURL* url, MObject* requester) {
    if (m_gatewayCheck)  // its result is never reported now
        m_gatewayCheck->resultObservers.removeCallbacksForTarget(this);
    m_gatewayCheckRequester.reset(requester);
    m_gatewayCheck = TLGSConnectivityCheck::create();
    ZResult accepted = m_gatewayCheck->checkURL(url, m_productID.get(), m_productCode.get(), m_productVersion.get(),
                                                kGatewayCheckMode, nullptr);
    if (accepted.failed()) {
        ZLog(kLogTag, this, 2, "gateway check refused: %d", accepted.code());
        return;
    }
    m_gatewayCheck->resultObservers.add(ZSelector::createWithMethod(this, &TLCloudAgentStandIn::gatewayChecked));
    m_gatewayCheck->start();
}

void TLCloudAgentStandIn::gatewayChecked(int32_t result) {
    ZLog(kLogTag, this, 3, "gateway checked: %d", result);
    gatewayCheckObservers.fire(static_cast<MObject*>(this), m_gatewayCheckRequester.get(), result);
}

void TLCloudAgentStandIn::renameMachine(const ZString* name) { record(m_machineNames.get(), name); }

ZArray* TLCloudAgentStandIn::taskResults() const { return m_taskResults.get(); }

ZArray* TLCloudAgentStandIn::chatMessages() const { return m_chatMessages.get(); }

ZArray* TLCloudAgentStandIn::machineNames() const { return m_machineNames.get(); }
