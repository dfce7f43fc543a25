#include "Agent/RPC/TLAgentRPCClient.h"

#include <unistd.h>

#include <chrono>
#include <utility>

#include "Agent/RPC/TLAgentDaemonEndpoint.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLWardenDesc.h"
#include "Shared/Tasks/TLATask.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sessions/ZSystemSession.h"
#include "ArborFoundation/Sessions/ZSystemSessionsManager.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Sockets/ZTCPPeerCredentials.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/RPC/ZRPCClient.h"

// One callback of the transport, carried to the home loop.
class TLAgentRPCClient::TransportEvent : public ZObject {
    Z_DECLARE_CLASS();

public:
    enum class Kind { kConnected, kMessage, kFailure };
    TransportEvent(Kind kind, ZRPCClient* transport, int32_t code, ZDictionary* message)
        : kind(kind), transport(transport), code(code), message(message) {}
    void* conformsTo(ZClassName name) override { return ZConformsToChain<TransportEvent, ZObject>(this, name); }

    const Kind kind;
    const ZRef<ZRPCClient> transport;
    const int32_t code;
    const ZRef<ZDictionary> message;

protected:
    ~TransportEvent() override = default;
};

// One report of a task, carried to the home loop.
class TLAgentRPCClient::TaskProgress : public ZObject {
    Z_DECLARE_CLASS();

public:
    TaskProgress(TLATask* task, ZDictionary* result, bool finished) : task(task), result(result), finished(finished) {}
    void* conformsTo(ZClassName name) override { return ZConformsToChain<TaskProgress, ZObject>(this, name); }

    const ZRef<TLATask> task;
    const ZRef<ZDictionary> result;
    const bool finished;

protected:
    ~TaskProgress() override = default;
};

// The observer the client gives its tasks. Each task's observer list holds
// the relay (bound into the selector), so a report may come at any time from
// any thread; once the session stops the relay drops reports instead of
// reaching the client.
class TLAgentRPCClient::TaskRelay : public ZObject {
    Z_DECLARE_CLASS();

public:
    TaskRelay(TLAgentRPCClient* client, ZRunLoop* homeLoop) : m_client(client), m_homeLoop(homeLoop) {}
    void* conformsTo(ZClassName name) override { return ZConformsToChain<TaskRelay, ZObject>(this, name); }

    // The observer selector: the relay is its target and its bound argument.
    ZRef<ZSelector> observer() {
        return ZSelector::createWithMethod(this, &TaskRelay::forward)->bind(static_cast<MObject*>(this));
    }
    void detach() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_client = nullptr;
    }

private:
    void forward(ZObject*, TLATask* task, ZDictionary* result, bool finished) {
        ZRef<TLAgentRPCClient> client;
        {
            // The client detaches before its last release, so it is alive
            // while it is set.
            std::lock_guard<std::mutex> guard(m_lock);
            client.reset(m_client);
        }
        if (!client || !task)
            return;
        ZRef<TaskProgress> progress(new TaskProgress(task, result, finished));
        ZRef<ZSelector> selector = ZSelector::createWithMethod(client.get(), &TLAgentRPCClient::handleTaskProgress);
        ZResult posted = ZPerformSelector(selector->bind(progress), m_homeLoop, /*runNowIfOnMainThread=*/false);
        if (posted.failed())
            ZLog(kLogTag, client.get(), kZLogWarn, "cannot reach the home loop with a task report: %d", posted.code());
    }

    ~TaskRelay() override = default;

    std::mutex m_lock;              // guards m_client
    TLAgentRPCClient* m_client;     // not held; null once detached
    ZRunLoop* const m_homeLoop;     // outlives the client
};

Z_DEFINE_CLASS_NAME(TLAgentRPCClient);
Z_DEFINE_CLASS_NAME(TLAgentRPCClient::TransportEvent);
Z_DEFINE_CLASS_NAME(TLAgentRPCClient::TaskProgress);
Z_DEFINE_CLASS_NAME(TLAgentRPCClient::TaskRelay);

namespace {

using Lock = std::unique_lock<std::recursive_mutex>;

ZRef<ZString> K(const char* literal) { return ZString::constant(literal); }

// A new message holding only its name.
ZRef<ZMutableDictionary> messageNamed(const char* name) {
    return ZMutableDictionary::dictionaryWithObjectForKey(K(name).get(), K("msg").get());
}

// The status of a task result for a tag no task answers to.
constexpr int32_t kUnknownTaskStatus = -5;

bool isNamed(const ZString* name, const char* literal) { return name && name->isEqual(K(literal).get()); }

const char* textOf(const ZString* text) {
    const char* utf8 = text ? text->UTF8String() : nullptr;
    return utf8 ? utf8 : "(null)";
}

// The keys of a settings dictionary, for the log: names only, never values.
ZRef<ZString> keyList(ZDictionary* dictionary) {
    ZRef<ZMutableArray> keys = dictionary ? dictionary->allKeys() : nullptr;
    return keys ? keys->componentsJoinedByString(K(", ").get()) : nullptr;
}

}  // namespace

ZRef<TLAgentRPCClient> TLAgentRPCClient::create(TLAgentDaemonEndpoint* endpoints, ZString* userServerEndpoint,
                                                bool isManagedLaunch, ZString* role, bool isElevated,
                                                ZRunLoop* homeLoop) {
    return ZRef<TLAgentRPCClient>(
        new TLAgentRPCClient(endpoints, userServerEndpoint, isManagedLaunch, role, isElevated, homeLoop));
}

TLAgentRPCClient::TLAgentRPCClient(TLAgentDaemonEndpoint* endpoints, ZString* userServerEndpoint,
                                   bool isManagedLaunch, ZString* role, bool isElevated, ZRunLoop* homeLoop)
    : m_endpoints(endpoints),
      m_userServerEndpoint(userServerEndpoint),
      m_role(role),
      m_isManagedLaunch(isManagedLaunch),
      m_isElevated(isElevated),
      m_homeLoop(homeLoop),
      m_clock(&ZDate::timeIntervalSinceReferenceDate),
      m_agentSettings(TLAgentSettings::create()),
      m_services(ZArray::array()),
      m_runningTasks(ZMutableDictionary::dictionary()),
      m_taskRelay(new TaskRelay(this, homeLoop)) {}

TLAgentRPCClient::~TLAgentRPCClient() {
    // The owner stopped the session first, which detached the relay; this
    // is the fallback.
    if (m_taskRelay)
        m_taskRelay->detach();
    // The transport's observers name this object without holding it; the
    // owner ends the session before the last release, this is the fallback.
    if (m_transport) {
        m_transport->connectionObservers.removeObserversForTarget(this);
        m_transport->messageObservers.removeObserversForTarget(this);
        m_transport->failureObservers.removeObserversForTarget(this);
        m_transport->stop();
    }
}

void* TLAgentRPCClient::conformsTo(ZClassName name) {
    return ZConformsToChain<TLAgentRPCClient, ZObject, MTLAgent, MTLChatDelegate, MTLAgentPrinterManager>(this, name);
}

void TLAgentRPCClient::setClock(std::function<double()> clock) {
    Lock lock(m_lock);
    m_clock = std::move(clock);
}

double TLAgentRPCClient::now() {
    Lock lock(m_lock);
    return m_clock();
}

// MARK: Session

void TLAgentRPCClient::startSession() {
    {
        Lock lock(m_lock);
        m_isStopped = false;
        m_firstFailureTime = m_clock();
    }
    ZLog(kLogTag, this, kZLogDebug, "starting session");
    connect();
}

void TLAgentRPCClient::stopSession() {
    ZLog(kLogTag, this, kZLogDebug, "stopping session");
    ZRef<ZRPCClient> transport;
    ZRef<TaskRelay> relay;
    {
        Lock lock(m_lock);
        m_isStopped = true;
        m_isPeerTrusted = false;
        transport = std::move(m_transport);
        // Tasks still running report into the old relay, which drops it.
        relay = std::exchange(m_taskRelay, ZRef<TaskRelay>(new TaskRelay(this, m_homeLoop)));
    }
    relay->detach();
    if (transport)
        transport->stop();
}

void TLAgentRPCClient::connect() {
    {
        Lock lock(m_lock);
        m_isReconnectPending = false;
        if (m_isStopped || m_hasFailed)
            return;
    }
    ZRef<ZSocketEndpoint> endpoint = m_endpoints ? m_endpoints->endpoint() : nullptr;
    if (!endpoint) {
        ZLog(kLogTag, this, kZLogDebug, "don't have endpoint, waiting");
        scheduleReconnect();
        return;
    }
    ZRef<ZRPCClient> previous;
    {
        Lock lock(m_lock);
        previous = std::move(m_transport);
        m_isPeerTrusted = false;
    }
    if (previous)
        previous->stop();

    ZLog(kLogTag, this, kZLogDebug, "Connecting to daemon...");
    ZRef<ZRPCClient> transport = ZRPCClient::clientWithEndpoint(endpoint.get(), kConnectTimeout);
    if (!transport) {
        onConnected(nullptr, kZErrFail);
        return;
    }
    transport->connectionObservers.add(ZSelector::createWithMethod(this, &TLAgentRPCClient::transportConnected));
    transport->messageObservers.add(ZSelector::createWithMethod(this, &TLAgentRPCClient::transportMessage));
    transport->failureObservers.add(ZSelector::createWithMethod(this, &TLAgentRPCClient::transportFailed));
    {
        Lock lock(m_lock);
        if (m_isStopped)
            return;
        m_transport = transport;
    }
    if (ZResult started = transport->start(); started.failed())
        onConnected(transport.get(), started);
}

void TLAgentRPCClient::scheduleReconnect() {
    bool notifySessionStart = false;
    bool notifyState = false;
    bool reconnect = false;
    {
        Lock lock(m_lock);
        if (m_hasFailed)
            return;
        if (!m_sessionStartNotified) {
            m_sessionStartNotified = true;
            notifySessionStart = true;
        }
        if (m_connectionState != kStateWaitingForService) {
            m_connectionState = kStateWaitingForService;
            notifyState = true;
        }
        if (!m_isStopped && !m_isReconnectPending) {
            m_isReconnectPending = true;
            reconnect = true;
        }
    }
    MObject* agent = static_cast<MTLAgent*>(this);
    if (notifySessionStart)
        sessionStartListeners.fire(agent);
    if (notifyState) {
        stateListeners.fire(agent);
        chatStateListeners.fire();
    }
    if (!reconnect)
        return;
    ZResult scheduled = ZPerformSelectorAfterDelay(ZSelector::createWithMethod(this, &TLAgentRPCClient::connect),
                                                   m_homeLoop, kReconnectDelay);
    if (scheduled.failed()) {
        ZLog(kLogTag, this, kZLogWarn, "cannot schedule a reconnect: %d", scheduled.code());
        Lock lock(m_lock);
        m_isReconnectPending = false;
    }
}

// MARK: Transport callbacks

void TLAgentRPCClient::transportConnected(ZRPCClient* transport, ZResult result) {
    post(ZRef<TransportEvent>(new TransportEvent(TransportEvent::Kind::kConnected, transport, result.code(), nullptr))
             .get());
}

void TLAgentRPCClient::transportMessage(ZRPCClient* transport, ZDictionary* message) {
    // A settings password answer is awaited on the home loop: taken here.
    ZRef<ZString> name = message ? message->stringForKey(K("msg").get()) : nullptr;
    if (name && isNamed(name.get(), "settingsPasswordChecked")) {
        ZRef<ZNumber> result = message->numberForKey(K("result").get());
        std::lock_guard<std::mutex> guard(m_checkLock);
        if (transport == m_checkTransport.get() && m_checksAnswered < m_checksSent) {
            ++m_checksAnswered;
            m_lastCheckResult = result ? result->longLongValue() : -1;
            m_checkAnswered.notify_all();
        }
        return;
    }
    post(ZRef<TransportEvent>(new TransportEvent(TransportEvent::Kind::kMessage, transport, 0, message)).get());
}

void TLAgentRPCClient::transportFailed(ZRPCClient* transport, ZResult code) {
    {
        // A settings password check waiting on this connection is not
        // answered any more.
        std::lock_guard<std::mutex> guard(m_checkLock);
        if (transport == m_checkTransport.get()) {
            m_checkTransport = nullptr;
            m_checkAnswered.notify_all();
        }
    }
    post(ZRef<TransportEvent>(new TransportEvent(TransportEvent::Kind::kFailure, transport, code.code(), nullptr))
             .get());
}

void TLAgentRPCClient::post(TransportEvent* event) {
    ZRef<ZSelector> selector = ZSelector::createWithMethod(this, &TLAgentRPCClient::handleTransportEvent);
    ZResult posted = ZPerformSelector(selector->bind(event), m_homeLoop, /*runNowIfOnMainThread=*/false);
    if (posted.failed())
        ZLog(kLogTag, this, kZLogWarn, "cannot reach the home loop: %d", posted.code());
}

void TLAgentRPCClient::handleTransportEvent(TransportEvent* event) {
    if (!event)
        return;
    switch (event->kind) {
    case TransportEvent::Kind::kConnected:
        onConnected(event->transport.get(), event->code);
        return;
    case TransportEvent::Kind::kFailure:
        onFailure(event->transport.get(), event->code);
        return;
    case TransportEvent::Kind::kMessage: {
        Lock lock(m_lock);
        // Only the current, checked connection speaks for the service.
        if (event->transport != m_transport || !m_isPeerTrusted)
            return;
        lock.unlock();
        handleMessage(event->message.get());
        return;
    }
    }
}

bool TLAgentRPCClient::isTrustedPeer(ZRPCClient* transport) {
    ZRef<ZSocket> socket = transport ? transport->socket() : nullptr;
    ZRef<ZTCPPeerCredentials> credentials = ZTCPPeerCredentials::sharedCredentials();
    uint32_t uid = 0;
    if (!socket || !credentials || credentials->peerUserId(socket.get(), uid).failed())
        return false;
    return uid == 0 || uid == static_cast<uint32_t>(getuid());
}

void TLAgentRPCClient::onConnected(ZRPCClient* transport, ZResult result) {
    {
        Lock lock(m_lock);
        if (m_isStopped || m_hasFailed || (transport && transport != m_transport.get()))
            return;  // a stopped or replaced attempt
    }
    if (result.ok() && !isTrustedPeer(transport)) {
        ZLog(kLogTag, this, kZLogWarn, "the service's port belongs to another user, refusing it");
        result = kZErrNoPermission;
    }
    if (result.ok()) {
        ZLog(kLogTag, this, kZLogDebug, "Connected to daemon");
        {
            Lock lock(m_lock);
            m_firstFailureTime = -1.0;
            m_isPeerTrusted = true;
        }
        sendCheckIn();
        return;
    }

    ZLog(kLogTag, this, kZLogInfo, "RPC client failed to connect: [%s (%d)].", ZResultName(result), result.code());
    ZRef<ZRPCClient> failed;
    bool giveUp = false;
    {
        Lock lock(m_lock);
        // Nothing more is read from or written to a refused connection.
        if (transport && transport == m_transport.get())
            failed = std::move(m_transport);
        m_isPeerTrusted = false;
        const double time = m_clock();
        if (m_firstFailureTime < 0) {
            m_firstFailureTime = time;
        } else if (time - m_firstFailureTime > kFailureWindow) {
            giveUp = true;
            m_hasFailed = true;
        }
    }
    if (failed)
        failed->stop();
    if (!giveUp) {
        scheduleReconnect();
        return;
    }
    ZLog(kLogTag, this, kZLogDebug, "shutdown timeout");
    failureListeners.fire(static_cast<MObject*>(static_cast<MTLAgent*>(this)), kFailureUnreachable);
}

void TLAgentRPCClient::onFailure(ZRPCClient* transport, int32_t code) {
    {
        Lock lock(m_lock);
        if (transport != m_transport.get())
            return;  // an earlier connection's
        m_isPeerTrusted = false;
    }
    ZLog(kLogTag, this, kZLogInfo, "RPC client failing %d ", code);
    scheduleReconnect();
}

void TLAgentRPCClient::sendCheckIn() {
    ZRef<ZMutableDictionary> message = messageNamed("updateState");
    ZRef<ZSystemSessionsManager> sessions = ZSystemSessionsManager::sharedManager();
    ZRef<ZSystemSession> session = sessions ? sessions->currentSession() : nullptr;
    // Only allocation fails in the sets below; the service reads a missing
    // key as absent.
    if (session) {
        (void)message->setOrRemoveObjectForKey(session->sessionID().get(), K("systemSessionID").get());
        (void)message->setOrRemoveObjectForKey(session->userName().get(), K("user").get());
    } else {
        ZLog(kLogTag, this, kZLogWarn, "No current session!");
    }
    (void)message->setBoolForKey(m_isManagedLaunch, K("isManagedLaunch").get());
    (void)message->setBoolForKey(m_isElevated, K("elevated").get());
    if (m_userServerEndpoint)
        (void)message->setObjectForKey(m_userServerEndpoint.get(), K("endpoint1").get());
    if (m_role)
        (void)message->setObjectForKey(m_role.get(), K("role").get());
    send(message.get(), kShortReply);
}

// MARK: Dispatcher

void TLAgentRPCClient::handleMessage(ZDictionary* message) {
    ZRef<ZString> name = message ? message->stringForKey(K("msg").get()) : nullptr;
    if (!name) {
        ZLog(kLogTag, this, kZLogInfo, "message without a name, ignored");
        return;
    }
    MObject* agent = static_cast<MTLAgent*>(this);
    if (isNamed(name.get(), "updateState")) {
        handleUpdateState(message);
        return;
    }
    if (isNamed(name.get(), "shutdown")) {
        ZLog(kLogTag, this, kZLogInfo, "shutdown request from daemon.");
        {
            Lock lock(m_lock);
            if (m_hasFailed)
                return;  // the agent is already ending
            m_hasFailed = true;
        }
        failureListeners.fire(agent, kFailureShutdown);
        return;
    }
    if (isNamed(name.get(), "showGUI")) {
        showGUIListeners.fire(agent);
        return;
    }
    {
        Lock lock(m_lock);
        if (!m_sessionStartNotified) {
            ZLog(kLogTag, this, kZLogDebug, "ignoring message [%s], session start not notified", textOf(name.get()));
            return;
        }
    }
    if (isNamed(name.get(), "servicesUpdate")) {
        ZRef<ZObject> value = message->objectForKey(K("services").get());
        ZArray* array = ZConformsTo<ZArray>(value.get());
        if (value && !array) {
            ZLog(kLogTag, this, kZLogInfo, "services of the wrong kind, keeping the cached ones");
            return;
        }
        ZRef<ZArray> services = TLWardenDesc::servicesFromDictionaries(array);
        {
            Lock lock(m_lock);
            m_services = services ? ZRef<ZArray>(services.get()) : ZArray::array();
        }
        servicesListeners.fire(agent);
    } else if (isNamed(name.get(), "chatMessage")) {
        chatMessageListeners.fire(static_cast<MObject*>(message));
    } else if (isNamed(name.get(), "requestLocation")) {
        locationRequestListeners.fire(agent);
    } else if (isNamed(name.get(), "executeTask")) {
        ZRef<ZDictionary> params = message->dictionaryForKey(K("params").get());
        if (!params) {
            ZLog(kLogTag, this, kZLogInfo, "executeTask without a params dictionary, ignored");
            return;
        }
        startTask(params.get());
    } else if (isNamed(name.get(), "ack")) {
        // Its arrival already stopped the reply timer.
    } else if (isNamed(name.get(), "addPrinter") || isNamed(name.get(), "removePrinter")) {
        fireResult(message, "printerResult", printerResultListeners, /*withAgent=*/false);
    } else if (isNamed(name.get(), "enableSAS")) {
        fireResult(message, "sasResult", sasResultListeners, /*withAgent=*/false);
    } else if (isNamed(name.get(), "checkGatewayReply")) {
        fireResult(message, "result", gatewayCheckListeners, /*withAgent=*/true);
    } else {
        ZLog(kLogTag, this, kZLogDebug, "unknown message: [%s].", textOf(name.get()));
    }
}

void TLAgentRPCClient::fireResult(ZDictionary* message, const char* key, ZCallbackList& listeners, bool withAgent) {
    ZRef<ZNumber> number = message->numberForKey(K(key).get());
    if (!number) {
        ZLog(kLogTag, this, kZLogInfo, "reply without a %s number, ignored", key);
        return;
    }
    if (withAgent)
        listeners.fire(ZSelectorArg(), number->intValue());
    else
        listeners.fire(number->intValue());
}

void TLAgentRPCClient::handleUpdateState(ZDictionary* message) {
    // Wrong kinds keep what is cached; absent keys take the documented
    // answers.
    ZRef<ZObject> state = message->objectForKey(K("connectionState").get());
    ZNumber* stateNumber = ZConformsTo<ZNumber>(state.get());
    if (state && !stateNumber)
        ZLog(kLogTag, this, kZLogInfo, "connectionState of the wrong kind, keeping %d", connectionState());
    ZRef<ZObject> clientsValue = message->objectForKey(K("remoteClients").get());
    ZArray* clients = ZConformsTo<ZArray>(clientsValue.get());
    if (clientsValue && !clients)
        ZLog(kLogTag, this, kZLogInfo, "remoteClients of the wrong kind, keeping the cached ones");
    ZRef<ZObject> servicesValue = message->objectForKey(K("services").get());
    ZArray* servicesArray = ZConformsTo<ZArray>(servicesValue.get());
    ZRef<ZArray> services;
    if (servicesValue && !servicesArray)
        ZLog(kLogTag, this, kZLogInfo, "services of the wrong kind, keeping the cached ones");
    else
        services = servicesArray ? ZRef<ZArray>(TLWardenDesc::servicesFromDictionaries(servicesArray).get())
                                 : ZArray::array();
    ZRef<ZObject> settingsValue = message->objectForKey(K("agentSettings").get());
    ZDictionary* settingsDictionary = ZConformsTo<ZDictionary>(settingsValue.get());
    ZRef<TLAgentSettings> settings;
    if (settingsDictionary) {
        settings = TLAgentSettings::create();
        settings->applyDictionary(settingsDictionary);
    } else {
        ZLog(kLogTag, this, kZLogInfo, "updateState without agentSettings, keeping the cached record");
    }

    bool notifySessionStart = false;
    {
        Lock lock(m_lock);
        m_isRunning = message->boolForKey(K("isRunning").get());
        if (stateNumber)
            m_connectionState = stateNumber->intValue();
        if (!clientsValue)
            m_remoteClients = nullptr;
        else if (clients)
            m_remoteClients = ZRef<ZArray>(clients);
        m_machineUID = message->stringForKey(K("machineUID").get());
        m_productID = message->stringForKey(K("productID").get());
        m_productVersion = message->stringForKey(K("productVersion").get());
        m_machineName = message->stringForKey(K("machineName").get());
        if (services)
            m_services = services;
        if (settings)
            m_agentSettings = settings;
        if (!m_sessionStartNotified) {
            m_sessionStartNotified = true;
            notifySessionStart = true;
        }
    }
    MObject* agent = static_cast<MTLAgent*>(this);
    if (notifySessionStart)
        sessionStartListeners.fire(agent);
    stateListeners.fire(agent);
    chatStateListeners.fire();
}

void TLAgentRPCClient::startTask(ZDictionary* params) {
    ZRef<ZString> tag = params->stringForKey(K("action").get());
    ZRef<ZString> token = params->stringForKey(K("token").get());
    const bool discardsResult = params->boolForKey(K("discard_result").get());
    // The table needs the token and the lookup the tag.
    ZRef<TLATask> task = tag && token ? TLATask::taskForTag(tag.get()) : nullptr;
    if (!task) {
        if (!tag || !token)
            ZLog(kLogTag, this, kZLogInfo, "executeTask without an action or a token string");
        else
            ZLog(kLogTag, this, kZLogDebug, "cannot find task for tag %s", textOf(tag.get()));
        ZRef<ZMutableDictionary> results = ZMutableDictionary::dictionary();
        // Only allocation fails; the service reads a missing key as absent.
        (void)results->setObjectForKey(ZNumber::numberWithInt(kUnknownTaskStatus).get(), K("status").get());
        (void)results->setOrRemoveObjectForKey(tag.get(), K("action").get());
        (void)results->setOrRemoveObjectForKey(token.get(), K("token").get());
        sendTaskResults(results.get());
        return;
    }
    ZLog(kLogTag, this, kZLogDebug, "starting task %s (%s)", textOf(tag.get()), textOf(token.get()));
    ZRef<TaskRelay> relay;
    {
        Lock lock(m_lock);
        ZLogObjectDescription(kLogTag, this, kZLogDebug, m_runningTasks.get());
        // Only allocation fails; the task then runs without a table entry.
        (void)m_runningTasks->setObjectForKey(task.get(), token.get());
        relay = m_taskRelay;
    }
    task->progressObservers.add(relay->observer());
    task->setToken(token.get(), discardsResult);
    task->startWithParams(params, TLATask::kStartTimeout);
}

void TLAgentRPCClient::handleTaskProgress(TaskProgress* progress) {
    taskDidProgress(progress->task.get(), progress->result.get(), progress->finished);
}

void TLAgentRPCClient::taskDidProgress(TLATask* task, ZDictionary* result, bool finished) {
    ZRef<ZString> tag = task->tag();
    ZRef<ZString> token = task->token();
    ZLog(kLogTag, this, kZLogDebug, finished ? "finished task %s (%s)" : "progress on task %s (%s)", textOf(tag.get()),
         textOf(token.get()));
    if (!task->discardsResult()) {
        ZRef<ZMutableDictionary> results = ZMutableDictionary::dictionary();
        // Only allocation fails; the service reads a missing key as absent.
        (void)results->setOrRemoveObjectForKey(tag.get(), K("action").get());
        (void)results->setOrRemoveObjectForKey(token.get(), K("token").get());
        (void)results->setBoolForKey(finished, K("finished").get());
        // The result's own entries win over the three above.
        if (result)
            (void)results->addEntriesFromDictionary(result);
        sendTaskResults(results.get());
    }
    if (!finished || !token)
        return;
    ZRef<TLATask> removed;  // released after the lock is left
    Lock lock(m_lock);
    // Only this task's own entry: a later request may have reused the token.
    ZRef<ZObject> entry = m_runningTasks->objectForKey(token.get());
    if (entry.get() == static_cast<ZObject*>(task)) {
        removed.reset(task);
        m_runningTasks->removeObjectForKey(token.get());
    }
}

size_t TLAgentRPCClient::runningTaskCount() {
    Lock lock(m_lock);
    return static_cast<size_t>(m_runningTasks->count());
}

// MARK: Sending

void TLAgentRPCClient::send(ZMutableDictionary* message, double replyTimeout) {
    ZRef<ZRPCClient> transport;
    {
        Lock lock(m_lock);
        if (m_isPeerTrusted)
            transport = m_transport;
    }
    ZRef<ZString> name = message ? message->stringForKey(K("msg").get()) : nullptr;
    if (!transport) {
        ZLog(kLogTag, this, kZLogInfo, "no connection to the service, dropping [%s]", textOf(name.get()));
        return;
    }
    if (ZResult sent = transport->sendMessage(message, replyTimeout); sent.failed())
        ZLog(kLogTag, this, kZLogInfo, "cannot send [%s]: %d", textOf(name.get()), sent.code());
}

void TLAgentRPCClient::start() {
    ZLog(kLogTag, this, kZLogInfo, "starting");
    send(messageNamed("start").get(), kNoReply);
}

void TLAgentRPCClient::stop() {
    ZLog(kLogTag, this, kZLogInfo, "stopping");
    send(messageNamed("stop").get(), kNoReply);
}

void TLAgentRPCClient::sendSettings(TLAgentSettings* settings) {
    if (!settings)
        return;
    ZRef<ZMutableDictionary> dictionary = settings->dictionaryRepresentation();
    ZRef<ZMutableDictionary> message = messageNamed("kTLAgentRPCMessageSetSettings");
    (void)message->setOrRemoveObjectForKey(dictionary.get(),
                                           K("kTLAgentRPCMessageSetSettingsParamSettings").get());  // only allocation fails
    ZRef<ZString> password;
    {
        Lock lock(m_lock);
        password = m_settingsPassword;
    }
    (void)message->setOrRemoveObjectForKey(password.get(), K("settingsPassword").get());  // only allocation fails
    ZRef<ZString> keys = keyList(dictionary.get());
    ZLog(kLogTag, this, kZLogDebug, "sending new settings: %s", textOf(keys.get()));
    send(message.get(), kShortReply);
    ZRef<TLAgentSettings> copy = settings->copySettings();
    Lock lock(m_lock);
    m_agentSettings = copy;
}

void TLAgentRPCClient::setSettingsPassword(const ZString* password) {
    ZRef<ZString> copy = password ? ZString::stringWithCharacters(password->characters(), password->length()) : nullptr;
    Lock lock(m_lock);
    m_settingsPassword = copy;
}

bool TLAgentRPCClient::checkSettingsPassword(const ZString* password) {
    ZRef<ZRPCClient> transport;
    {
        Lock lock(m_lock);
        if (m_isPeerTrusted)
            transport = m_transport;
    }
    if (!password || !transport) {
        ZLog(kLogTag, this, kZLogInfo, "settings password not checked: %s", password ? "no service" : "no password");
        return false;
    }
    ZRef<ZMutableDictionary> message = messageNamed("checkSettingsPassword");
    if (message->setObjectForKey(const_cast<ZString*>(password), K("settingsPassword").get()).failed())
        return false;
    uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> guard(m_checkLock);
        // The answers of an earlier connection never come.
        if (m_checkTransport.get() != transport.get()) {
            m_checkTransport = transport;
            m_checksSent = m_checksAnswered = 0;
        }
        ticket = ++m_checksSent;
    }
    if (ZResult sent = transport->sendMessage(message.get(), kShortReply); sent.failed()) {
        ZLog(kLogTag, this, kZLogInfo, "cannot send [checkSettingsPassword]: %d", sent.code());
        std::lock_guard<std::mutex> guard(m_checkLock);
        if (m_checkTransport.get() == transport.get() && m_checksSent == ticket)
            --m_checksSent;
        return false;
    }
    std::unique_lock<std::mutex> guard(m_checkLock);
    const bool isAnswered =
        m_checkAnswered.wait_for(guard, std::chrono::duration<double>(kShortReply), [&] {
            return m_checkTransport.get() != transport.get() || m_checksAnswered >= ticket;
        });
    if (!isAnswered || m_checkTransport.get() != transport.get() || m_checksAnswered != ticket) {
        ZLog(kLogTag, this, kZLogInfo, "settings password check not answered");
        return false;
    }
    return m_lastCheckResult == 0;
}

void TLAgentRPCClient::setServices(ZArray* services) {
    ZRef<ZString> description = services ? services->description() : nullptr;
    ZLog(kLogTag, this, kZLogDebug, "setting services to: %s.", textOf(description.get()));
    ZRef<ZMutableDictionary> message = messageNamed("setServices");
    (void)message->setOrRemoveObjectForKey(TLWardenDesc::dictionariesFromServices(services).get(),
                                           K("services").get());  // only allocation fails
    send(message.get(), kLongReply);
    // None sends and caches an empty list.
    ZRef<ZArray> copy = services ? ZArray::arrayWithArray(services) : ZArray::array();
    Lock lock(m_lock);
    m_services = copy;
}

void TLAgentRPCClient::setLocations(int32_t status, ZArray* locations) {
    ZRef<ZMutableDictionary> message = messageNamed("setLocations");
    // Only allocation fails in these.
    (void)message->setObjectForKey(ZNumber::numberWithInt(status).get(), K("status").get());
    if (locations) {
        // Locations arrive in their dictionary form already.
        ZRef<ZMutableArray> forms = ZMutableArray::array();
        for (uint64_t i = 0; i < locations->count(); ++i)
            if (ZDictionary* form = ZConformsTo<ZDictionary>(locations->objectAtIndexUnretained(i)))
                (void)forms->addObject(form);
        (void)message->setObjectForKey(forms.get(), K("locations").get());
    }
    send(message.get(), kNoReply);
}

void TLAgentRPCClient::reportCrash() { send(messageNamed("__crash__").get(), kNoReply); }

void TLAgentRPCClient::sendTaskResults(ZDictionary* results) {
    if (!results)
        return;
    ZRef<ZMutableDictionary> message = messageNamed("taskResults");
    (void)message->setObjectForKey(results, K("results").get());  // only allocation fails
    send(message.get(), kLongReply);
}

void TLAgentRPCClient::renameMachine(ZString* name) {
    ZRef<ZMutableDictionary> message = messageNamed("kTLAgentRPCMessageMachineRename");
    (void)message->setOrRemoveObjectForKey(name, K("name").get());  // only allocation fails
    send(message.get(), kLongReply);
}

void TLAgentRPCClient::changeComputerID() { send(messageNamed("changeComputerID").get(), kLongReply); }

void TLAgentRPCClient::sessionAction(MObject* sessionID, MObject* action, MObject* actionParam) {
    ZRef<ZMutableDictionary> message = messageNamed("sessionAction");
    // Only allocation fails; a missing argument is left out.
    (void)message->setOrRemoveObjectForKey(sessionID, K("sessionID").get());
    (void)message->setOrRemoveObjectForKey(action, K("action").get());
    (void)message->setOrRemoveObjectForKey(actionParam, K("actionParam").get());
    send(message.get(), kLongReply);
}

void TLAgentRPCClient::checkGateway(ZURL* url) {
    ZRef<ZMutableDictionary> message = messageNamed("checkGatewayRequest");
    (void)message->setOrRemoveObjectForKey(url ? url->absoluteString().get() : nullptr,
                                           K("url").get());  // only allocation fails
    send(message.get(), kLongReply);
}

void TLAgentRPCClient::addPrinter(ZString* humanName, ZString* systemName) {
    ZRef<ZMutableDictionary> message = messageNamed("addPrinter");
    (void)message->setOrRemoveObjectForKey(humanName, K("humanName").get());  // only allocation fails
    (void)message->setOrRemoveObjectForKey(systemName, K("systemName").get());
    send(message.get(), kLongReply);
}

void TLAgentRPCClient::removePrinter(ZString* systemName) {
    ZRef<ZMutableDictionary> message = messageNamed("removePrinter");
    (void)message->setOrRemoveObjectForKey(systemName, K("systemName").get());  // only allocation fails
    send(message.get(), kLongReply);
}

void TLAgentRPCClient::enableSAS() { send(messageNamed("enableSAS").get(), kLongReply); }

ZResult TLAgentRPCClient::sendChatMessage(ZDictionary* message) {
    if (!message)
        return kZOK;
    ZRef<ZMutableDictionary> envelope = messageNamed("chatMessage");
    (void)envelope->setObjectForKey(message, K("message").get());  // only allocation fails
    send(envelope.get(), kLongReply);
    return kZOK;
}

// MARK: Getters

bool TLAgentRPCClient::isConnected() { return connectionState() == kStateConnected; }
bool TLAgentRPCClient::isLoggedIn() { return isConnected(); }
bool TLAgentRPCClient::isAtriumActive() { return true; }
ZRef<ZObject> TLAgentRPCClient::chatAccount() { return nullptr; }
bool TLAgentRPCClient::isRemoteAgent() { return true; }

int32_t TLAgentRPCClient::connectionState() {
    Lock lock(m_lock);
    return m_connectionState;
}

bool TLAgentRPCClient::isRunning() {
    Lock lock(m_lock);
    return m_isRunning;
}

ZRef<ZString> TLAgentRPCClient::machineUID() {
    Lock lock(m_lock);
    return m_machineUID;
}

ZRef<ZString> TLAgentRPCClient::machineName() {
    Lock lock(m_lock);
    return m_machineName;
}

ZRef<TLAgentSettings> TLAgentRPCClient::agentSettings() {
    Lock lock(m_lock);
    return m_agentSettings->copySettings();
}

ZRef<ZString> TLAgentRPCClient::productID() {
    Lock lock(m_lock);
    return m_productID;
}

ZRef<ZString> TLAgentRPCClient::productVersion() {
    Lock lock(m_lock);
    return m_productVersion;
}

ZRef<ZArray> TLAgentRPCClient::services() {
    Lock lock(m_lock);
    return m_services;
}

ZRef<ZArray> TLAgentRPCClient::remoteClients() {
    Lock lock(m_lock);
    return m_remoteClients;
}
