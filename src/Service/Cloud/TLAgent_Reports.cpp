// What the cloud agent reports to the gateway (task results, machine
// renames, chat, locations, local services, user sessions).
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Shared/Settings/TLWardenDesc.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Device/ZDeviceInfo.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Notifications/ZNotification.h"
#include "ArborFoundation/Notifications/ZNotificationCenter.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sessions/ZSystemSession.h"
#include "ArborFoundation/Sessions/ZSystemSessionsManager.h"
#include "ArborFoundation/System/ZLocation.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Service/Cloud/TLAgent.h"
#include "Service/Cloud/TLGSConnection.h"
#include "Service/Cloud/TLGSMessage.h"
#include "Service/Connection/MTLAgentServer.h"
#include "Service/Host/TLWardenUpdater.h"
#include "Platform/Process/ZSystemActionsCmd.h"

namespace {
constexpr const char* kLogTag = "TLAgent";

ZRef<ZString> K(const char* key) { return ZString::constant(key); }

}  // namespace

ZRef<TLGSMessage> TLAgent::sendGatewayMessage(const char* name, const ZDictionary* body,
                                             void (TLAgent::*finished)(TLGSMessage*, ZDictionary*)) {
    ZRef<TLGSMessage> message = m_gateway ? m_gateway->messageWithName(K(name).get(), body, /*longPoll=*/false)
                                          : nullptr;
    if (!message) {
        ZLog(kLogTag, this, kZLogWarn, "%s not sent: no gateway request", name);
        return nullptr;
    }
    message->finishObservers.add(ZSelector::createWithMethod(this, finished));
    message->send();
    return message;
}

void TLAgent::forgetMessage(std::vector<ZRef<TLGSMessage>>& messages, const TLGSMessage* message) {
    messages.erase(std::remove_if(messages.begin(), messages.end(),
                                  [&](const ZRef<TLGSMessage>& m) { return m.get() == message; }),
                   messages.end());
}

void TLAgent::sendTaskResults(const ZDictionary* results) {
    if (!results)
        return;
    if (!m_gateway) {
        ZRef<ZString> token = results->stringForKey(K("token").get());
        ZLog(kLogTag, this, kZLogDebug, "sendTaskResults: agent is stopped; result of task %s (status %lld) dropped",
             token ? token->UTF8String() : "(none)", static_cast<long long>(results->integerForKey(K("status").get())));
        return;
    }
    if (ZRef<TLGSMessage> message = sendGatewayMessage("task", results, &TLAgent::taskResultSent))
        m_taskMessages.push_back(message);
}

void TLAgent::taskResultSent(TLGSMessage* message, ZDictionary* reply) {
    ZRef<TLGSMessage> keep(message);
    ZLog(kLogTag, this, kZLogDebug, "task msg sent");
    ZLog(kLogTag, this, kZLogDebug, "%N", static_cast<const ZObject*>(reply));
    forgetMessage(m_taskMessages, message);
}

void TLAgent::renameMachine(const ZString* name) {
    ZLog(kLogTag, this, kZLogDebug, "Machine rename");
    if (!m_gateway) {
        ZLog(kLogTag, this, kZLogDebug, "Machine rename: agent is stopped");
        return;
    }
    if (m_renameMessage) {
        m_renameMessage->cancel();
        m_renameMessage = nullptr;
    }
    ZRef<ZString> chosen(const_cast<ZString*>(name));
    if (!chosen)
        if (ZRef<ZDeviceInfo> device = ZDeviceInfo::sharedInstance())
            chosen = device->computerName();
    ZRef<ZDictionary> body = chosen ? ZDictionary::dictionaryWithObjectForKey(chosen.get(), K("name").get()) : nullptr;
    if (!body) {
        ZLog(kLogTag, this, kZLogWarn, "Machine rename: no name");
        return;
    }
    m_pendingMachineName = chosen;
    m_renameMessage = sendGatewayMessage("machine-rename", body.get(), &TLAgent::renameFinished);
}

void TLAgent::renameFinished(TLGSMessage* message, ZDictionary* reply) {
    ZRef<TLGSMessage> keep(message);
    ZLog(kLogTag, this, kZLogDebug, "did finish machine rename");
    if (message == m_renameMessage.get())
        m_renameMessage = nullptr;
    const int64_t status = reply ? reply->integerForKey(K("status").get()) : -1;
    if (status != 0) {
        ZLog(kLogTag, this, kZLogDebug, "failed to set machine name, status %d", static_cast<int>(status));
        return;
    }
    m_machineName = m_pendingMachineName;
    publishBonjour();
    stateObservers.fire(static_cast<MObject*>(this));
}

int32_t TLAgent::sendChatMessage(const ZDictionary* message) {
    ZLog(kLogTag, this, kZLogDebug, "Send chat messages");
    if (!m_isRunning)
        return -1;
    if (!m_gateway) {
        ZLog(kLogTag, this, kZLogDebug, "no gs, we're are off or in direct connection mode");
        return -1;
    }
    ZRef<ZMutableDictionary> body = ZMutableDictionary::dictionaryWithObjectForKey(K("send").get(), K("action").get());
    if (!body || (message && body->addEntriesFromDictionary(message).failed())) {
        ZLog(kLogTag, this, kZLogWarn, "chat not sent: out of memory");
        return -1;
    }
    ZRef<TLGSMessage> sent = sendGatewayMessage("chat", body.get(), &TLAgent::chatSent);
    if (!sent)
        return -1;
    m_chatInFlight.push_back(sent);
    return 0;
}

void TLAgent::chatSent(TLGSMessage* message, ZDictionary* reply) {
    ZRef<TLGSMessage> keep(message);
    forgetMessage(m_chatInFlight, message);
    chatObservers.fire(static_cast<MObject*>(this), static_cast<MObject*>(reply));
}

void TLAgent::setLocations(int32_t status, const ZArray* locations) {
    if (locations)
        m_lastLocations.reset(const_cast<ZArray*>(locations));
    ZLog(kLogTag, this, kZLogDebug, "setLocations status %d, %d locations", static_cast<int>(status),
         static_cast<int>(locations ? locations->count() : 0));
    m_locationStatus = status;
    // A status without locations keeps locations still waiting for their
    // report (behind a services or sessions report in flight): dropping them
    // would lose the position the gateway was never told.
    if (locations)
        m_pendingLocations = ZArray::arrayWithArray(locations);
    sendPendingReports();
}

void TLAgent::sendPendingReports() {
    if (!m_isRunning || !m_gateway || !m_gateway->isConnected())
        return;
    if (m_isServicesPending && m_reportedServices)
        sendServices();
    else if (m_isSessionsPending)
        sendSystemSessions();
    else if (!m_locationMessage && m_pendingLocations)
        sendLocations();
}

void TLAgent::servicesScanned(TLWardenUpdater*, ZArray* results) {
    ZRef<TLAgent> keep(this);
    // Viewers of later connections may relay to what this scan found.
    m_scannedServices.reset(results);
    if (m_connectionServer)
        m_connectionServer->setLocalServices(results);
    servicesObservers.fire(static_cast<MObject*>(this));
    ZRef<ZMutableArray> records = ZMutableArray::array();
    const auto add = [&](ZString* type, int32_t port) {
        ZRef<ZNumber> number = ZNumber::numberWithInt(port);
        ZRef<ZDictionary> entry = number ? ZDictionary::dictionaryWithNullTerminatedPairs(
                                               {type, K("type").get(), number.get(), K("port").get(), nullptr})
                                         : nullptr;
        if (records && (!entry || records->addObject(entry.get()).failed()))
            records = nullptr;
    };
    for (uint64_t i = 0; results && i < results->count(); ++i) {
        ZRef<ZObject> element = results->objectAtIndex(i);
        TLWardenDesc* service = ZConformsTo<TLWardenDesc>(element.get());
        if (service && service->isOnline() && service->serviceType())
            add(service->serviceType(), service->servicePort());
    }
    if (m_settings->boolSetting(kTLAgentSettingTLP2))
        add(K("tlp").get(), 0);
    if (m_settings->boolSetting(kTLAgentSettingTLPFT))
        add(K("tlp_ft").get(), 0);
    if (!records) {
        ZLog(kLogTag, this, kZLogWarn, "services report not made: out of memory");
        return;
    }
    if (m_reportedServices && m_reportedServices->isEqual(records.get()))
        return;
    if (m_servicesMessage) {
        m_servicesMessage->cancel();
        m_servicesMessage = nullptr;
    }
    m_isServicesPending = true;
    m_reportedServices = records;
    sendPendingReports();
}

void TLAgent::sendServices() {
    ZRef<ZDictionary> body = ZDictionary::dictionaryWithObjectForKey(m_reportedServices.get(), K("services").get());
    if (!body) {
        ZLog(kLogTag, this, kZLogWarn, "services report not sent: out of memory");
        return;
    }
    // An earlier report still in flight is dropped: this one is current.
    m_servicesMessage = sendGatewayMessage("svcupdate", body.get(), &TLAgent::servicesSent);
}

void TLAgent::servicesSent(TLGSMessage* message, ZDictionary*) {
    ZRef<TLGSMessage> keep(message);
    ZLog(kLogTag, this, kZLogInfo, "services updated");
    if (message != m_servicesMessage.get())
        return;
    m_servicesMessage = nullptr;
    m_isServicesPending = false;
    sendPendingReports();
}

void TLAgent::sendLocations() {
    ZLog(kLogTag, this, kZLogDebug, "sending location update");
    ZRef<ZMutableArray> records = ZMutableArray::array();
    for (uint64_t i = 0; records && i < m_pendingLocations->count(); ++i) {
        ZRef<ZObject> element = m_pendingLocations->objectAtIndex(i);
        ZLocation* location = ZConformsTo<ZLocation>(element.get());
        ZRef<ZDictionary> form = location ? location->dictionaryRepresentation() : nullptr;
        if (form && records->addObject(form.get()).failed())
            records = nullptr;
    }
    ZRef<ZNumber> status = ZNumber::numberWithInt(m_locationStatus);
    ZRef<ZDictionary> body = records && status ? ZDictionary::dictionaryWithNullTerminatedPairs(
                                                     {status.get(), K("status").get(), records.get(),
                                                      K("locations").get(), nullptr})
                                               : nullptr;
    m_pendingLocations = nullptr;  // consumed by this send
    if (!body) {
        ZLog(kLogTag, this, kZLogWarn, "location update not sent: out of memory");
        return;
    }
    if (m_locationMessage)
        m_locationMessage->cancel();
    m_locationMessage = sendGatewayMessage("locationupdate", body.get(), &TLAgent::locationsSent);
}

void TLAgent::locationsSent(TLGSMessage* message, ZDictionary*) {
    ZRef<TLGSMessage> keep(message);
    ZLog(kLogTag, this, kZLogInfo, "location updated");
    if (message == m_locationMessage.get())
        m_locationMessage = nullptr;
}

// MARK: User sessions

void TLAgent::startSessionsTracking() {
    if (m_isTrackingSessions)
        return;
    ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter();
    ZRef<ZSelector> observer = ZSelector::createWithMethod(this, &TLAgent::systemSessionsChanged);
    if (center && observer)
        center->addObserver(observer, K(kZSystemSessionsChangedNotification).get(), nullptr);
    else
        ZLog(kLogTag, this, kZLogWarn, "session changes not observed");
    if (ZRef<ZSystemSessionsManager> sessions = ZSystemSessionsManager::sharedManager())
        sessions->startTracking();
    else
        ZLog(kLogTag, this, kZLogWarn, "no sessions manager");
    m_isTrackingSessions = true;
}

void TLAgent::stopSessionsTracking() {
    if (!m_isTrackingSessions)
        return;
    m_isTrackingSessions = false;
    if (ZRef<ZSystemSessionsManager> sessions = ZSystemSessionsManager::sharedManager())
        sessions->stopTracking();
    if (ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter())
        center->removeObserver(this, K(kZSystemSessionsChangedNotification).get(), nullptr);
}

ZRef<ZArray> TLAgent::systemSessionsList() const {
    ZRef<ZSystemSessionsManager> manager = ZSystemSessionsManager::sharedManager();
    ZRef<ZArray> sessions = manager ? manager->sessions() : nullptr;
    ZLog(kLogTag, this, kZLogDebug, "%N", static_cast<const ZObject*>(sessions.get()));
    ZRef<ZMutableArray> records = ZMutableArray::array();
    if (!records)
        return nullptr;
    const bool hasPowerShell = sessions && sessions->count() > 0 && ZSystemActionsCmd::isPowerShellInstalled();
    for (uint64_t i = 0; sessions && i < sessions->count(); ++i) {
        ZSystemSession* session = ZConformsTo<ZSystemSession>(sessions->objectAtIndexUnretained(i));
        if (!session)
            continue;
        ZRef<ZMutableDictionary> record = ZMutableDictionary::dictionary();
        ZRef<ZString> sessionID = session->sessionID();
        bool isBuilt = record != nullptr;
        const auto put = [&](const ZRef<ZString>& value, const char* key) {
            if (value && isBuilt)
                isBuilt = record->setObjectForKey(value.get(), K(key).get()).ok();
        };
        put(sessionID, "systemSessionID");
        put(session->userName(), "username");
        isBuilt = isBuilt && record->setBoolForKey(session->isOnConsole(), K("isOnConsole").get()).ok();
        put(session->domainName(), "domain");
        // Ids are the decimal text of an unsigned number.
        const char* digits = sessionID ? sessionID->UTF8String() : nullptr;
        if (digits && *digits) {
            char* end = nullptr;
            const unsigned long long number = std::strtoull(digits, &end, 10);
            if (end && *end == '\0' && number <= UINT32_MAX)
                isBuilt = isBuilt && record->setIntegerForKey(static_cast<int64_t>(number), K("id").get()).ok();
        }
        isBuilt = isBuilt && record->setBoolForKey(hasPowerShell, K("powershell").get()).ok();
        put(session->type(), "type");
        if (!isBuilt || records->addObject(record.get()).failed()) {
            ZLog(kLogTag, this, kZLogWarn, "session list not made: out of memory");
            return nullptr;
        }
    }
    return records;
}

void TLAgent::systemSessionsChanged(ZNotification*) {
    ZRef<TLAgent> keep(this);
    ZRef<ZArray> sessions = systemSessionsList();
    if (!sessions || (m_systemSessions && m_systemSessions->isEqual(sessions.get())))
        return;
    ZLog(kLogTag, this, kZLogDebug, "system sessions changed, setting pending flag.");
    if (m_sessionsMessage) {
        ZLog(kLogTag, this, kZLogDebug, "canceling pending SystemSessionsChange message.");
        m_sessionsMessage->cancel();
        m_sessionsMessage = nullptr;
    }
    m_isSessionsPending = true;
    m_systemSessions = sessions;
    sendPendingReports();
}

void TLAgent::sendSystemSessions() {
    ZLog(kLogTag, this, kZLogDebug, "sending SystemSessionsChange.");
    ZRef<ZDictionary> body = ZDictionary::dictionaryWithObjectForKey(m_systemSessions.get(), K("systemSessions").get());
    if (!body) {
        ZLog(kLogTag, this, kZLogWarn, "session report not sent: out of memory");
        return;
    }
    // An earlier report still in flight is dropped: this one is current.
    m_sessionsMessage = sendGatewayMessage("systemsessionschange", body.get(), &TLAgent::systemSessionsSent);
}

void TLAgent::systemSessionsSent(TLGSMessage* message, ZDictionary*) {
    ZRef<TLGSMessage> keep(message);
    ZLog(kLogTag, this, kZLogDebug, "SystemSessionsChange sent.");
    if (message != m_sessionsMessage.get())
        return;
    m_sessionsMessage = nullptr;
    m_isSessionsPending = false;
    sendPendingReports();
}
