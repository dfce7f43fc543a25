#include "Service/RPC/TLAgentRPCServer.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <string>

#include "Shared/Settings/TLASettingsAuthController.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Shared/Settings/TLWardenDesc.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Logging/ZLogPeer.h"
#include "ArborFoundation/Notifications/ZNotification.h"
#include "ArborFoundation/Notifications/ZNotificationCenter.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundation/System/ZLocation.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/RPC/ZRPCServer.h"
#include "ArborModules/RPC/ZRPCServerClient.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Sessions/ZSystemSession.h"
#include "ArborFoundation/Sessions/ZSystemSessionsManager.h"
#include "Platform/Input/ZSASEmitter.h"
#include "Platform/Sessions/ZAccessToken.h"
#include "Engine/TLP/Server/VirtualPrinter/TLVirtualPrinterManager.h"
#include "Service/RPC/TLAgentKickstarter.h"
#include "Service/Cloud/TLAgent.h"

Z_DEFINE_CLASS_NAME(TLAgentRPCServer);

namespace {

// How long the agents get to read "shutdown" before the link closes.
constexpr double kShutdownGraceSeconds = 1.0;
constexpr const char* kRoleTask = "task";
constexpr const char* kAnyConsoleSession = "anyConsoleSession";

ZRef<ZString> K(const char* text) { return ZString::constant(text); }

ZRef<ZString> stringIn(ZDictionary* message, const char* key) { return message->stringForKey(K(key).get()); }

bool boolIn(ZDictionary* message, const char* key) { return message->boolForKey(K(key).get()); }

// Whether a TCP socket of the user listens on 127.0.0.1 at the port, from
// the kernel's table.
bool userListensOn(uint32_t uid, int port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(table, line)) {
        char local[64] = {};
        char remote[64] = {};
        unsigned state = 0;
        unsigned owner = 0;
        // sl local remote st tx:rx tr:when retrnsmt uid
        if (std::sscanf(line.c_str(), " %*s %63s %63s %x %*s %*s %*s %u", local, remote, &state, &owner) != 4)
            continue;
        if (state == 0x0A && std::strcmp(local, wanted) == 0 && owner == uid)
            return true;
    }
    return false;
}

// The port of the agent's user server as its listener reports it,
// "ip://127.0.0.1:<port>" (the bare "127.0.0.1:<port>" is taken too), or 0.
int loopbackPort(const std::string& endpoint) {
    const std::string scheme = "ip://";
    const size_t start = endpoint.compare(0, scheme.size(), scheme) == 0 ? scheme.size() : 0;
    const std::string prefix = "127.0.0.1:";
    if (endpoint.compare(start, prefix.size(), prefix) != 0 || endpoint.size() == start + prefix.size() ||
        endpoint.size() > start + prefix.size() + 5)
        return 0;
    int port = 0;
    for (size_t i = start + prefix.size(); i < endpoint.size(); ++i) {
        if (endpoint[i] < '0' || endpoint[i] > '9')
            return 0;
        port = port * 10 + (endpoint[i] - '0');
    }
    return port >= 1 && port <= 65535 ? port : 0;
}

// Who may send each message after its check-in: any agent; only a client
// that may change what the service does (mayControl); or, for the printer
// messages, any agent whose user is known, which adds and removes only its
// own user's requests for a printer (printerRequest). Other names are
// ignored.
enum class Sender { kAnyAgent, kController, kPrinterUser };
struct MessageRight {
    const char* name;
    Sender sender;
};
constexpr MessageRight kMessageRights[] = {
    {"start", Sender::kController},
    {"stop", Sender::kController},
    {"__crash__", Sender::kAnyAgent},
    {"kTLAgentRPCMessageSetSettings", Sender::kController},
    {"setServices", Sender::kController},
    {"setLocations", Sender::kAnyAgent},
    {"chatMessage", Sender::kAnyAgent},
    {"taskResults", Sender::kAnyAgent},
    {"kTLAgentRPCMessageMachineRename", Sender::kController},
    {"addPrinter", Sender::kPrinterUser},
    {"removePrinter", Sender::kPrinterUser},
    {"enableSAS", Sender::kController},
    {"changeComputerID", Sender::kController},
    {"sessionAction", Sender::kAnyAgent},
    {"checkGatewayRequest", Sender::kController},
    {"checkSettingsPassword", Sender::kAnyAgent},
};

// Printer names compare without case, as the printing systems compare them.
std::string printerKey(const std::string& name) {
    std::string key = name;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// Whether the name of a printer request may go to the printing system's
// tools as it is; one that may not is logged by its length only (it may
// hold anything).
bool isPrinterName(const TLAgentRPCServer* server, const char* request, uint32_t uid, const std::string& name) {
    if (TLVirtualPrinterManager::isValidPrinterName(name))
        return true;
    ZLog(TLAgentRPCServer::kLogTag, server, kZLogInfo, "%s refused: uid %u named no printer (%lu bytes)", request, uid,
         static_cast<unsigned long>(name.size()));
    return false;
}

bool isServiceUser(const ZRPCServerClient* client) {
    return client->hasPeerUserId() && (client->peerUserId() == 0 || client->peerUserId() == geteuid());
}

}  // namespace

// One transport event, carried to the main run loop.
class TLAgentRPCServer::Event : public ZObject {
    Z_DECLARE_CLASS();

public:
    enum class Kind { kConnected, kDisconnected, kMessage, kFailed };
    Event(Kind kind, ZRPCServerClient* client, ZDictionary* message, int32_t code)
        : kind(kind), client(client), message(message), code(code) {}
    void* conformsTo(ZClassName name) override { return ZConformsToChain<Event, ZObject>(this, name); }

    const Kind kind;
    const ZRef<ZRPCServerClient> client;
    const ZRef<ZDictionary> message;
    const int32_t code;

protected:
    ~Event() override = default;
};

const char TLAgentRPCServer::Event::kClassName[] = "TLAgentRPCServerEvent";

ZResult TLAgentRPCServer::create(ZServerSocket* listeningSocket, const ZString* productID,
                                 const ZString* productVersion, const ZArray* services, ZRef<TLAgentRPCServer>& out) {
    ZRef<TLAgentRPCServer> server(new TLAgentRPCServer());
    server->m_productID.reset(const_cast<ZString*>(productID));
    server->m_productVersion.reset(const_cast<ZString*>(productVersion));
    server->m_agent = TLAgent::create(services);
    if (!server->m_agent)
        return kZErrFail;
    server->m_agent->stateObservers.add(
        ZSelector::createWithMethod(server.get(), &TLAgentRPCServer::didUpdateAgentState));
    server->m_agent->gatewayCheckObservers.add(
        ZSelector::createWithMethod(server.get(), &TLAgentRPCServer::sendCheckGatewayReply));
    server->m_agent->chatObservers.add(ZSelector::createWithMethod(server.get(), &TLAgentRPCServer::agentDidReceiveChat));
    server->m_agent->taskObservers.add(ZSelector::createWithMethod(server.get(), &TLAgentRPCServer::agentWantsTask));
    server->m_agent->locationRequestObservers.add(
        ZSelector::createWithMethod(server.get(), &TLAgentRPCServer::agentWantsLocation));
    server->m_agent->servicesObservers.add(
        ZSelector::createWithMethod(server.get(), &TLAgentRPCServer::agentServicesChanged));
    server->m_agent->setProduct(productID, nullptr, productVersion);
    ZResult result = ZRPCServer::initWithEndpoints(listeningSocket, server->m_transport);
    if (result.failed())
        return result;
    ZRPCServer* transport = server->m_transport.get();
    // Each message is reported handled once the main run loop is done with it.
    ZRPCServer::Limits limits = transport->limits();
    limits.maxUnhandledMessages = kMaxUnhandledMessages;
    transport->setLimits(limits);
    transport->clientConnectedObservers.add(
        ZSelector::createWithMethod(server.get(), &TLAgentRPCServer::transportConnected));
    transport->clientDisconnectedObservers.add(
        ZSelector::createWithMethod(server.get(), &TLAgentRPCServer::transportDisconnected));
    transport->messageObservers.add(ZSelector::createWithMethod(server.get(), &TLAgentRPCServer::transportMessage));
    transport->failureObservers.add(ZSelector::createWithMethod(server.get(), &TLAgentRPCServer::transportFailed));
    result = transport->start();
    if (result.failed()) {
        server->shutdownAgents(/*sendShutdown=*/false);
        return result;
    }
    server->observeConsoleSession();
    out = std::move(server);
    return kZOK;
}

ZRef<TLAgentRPCServer> TLAgentRPCServer::createDetached(const ZString* productID, const ZString* productVersion) {
    ZRef<TLAgentRPCServer> server(new TLAgentRPCServer());
    server->m_productID.reset(const_cast<ZString*>(productID));
    server->m_productVersion.reset(const_cast<ZString*>(productVersion));
    server->m_agent = TLAgent::create(nullptr);
    if (!server->m_agent)
        return nullptr;
    server->m_agent->gatewayCheckObservers.add(
        ZSelector::createWithMethod(server.get(), &TLAgentRPCServer::sendCheckGatewayReply));
    server->m_agent->servicesObservers.add(
        ZSelector::createWithMethod(server.get(), &TLAgentRPCServer::agentServicesChanged));
    server->m_agent->taskObservers.add(ZSelector::createWithMethod(server.get(), &TLAgentRPCServer::agentWantsTask));
    server->m_agent->setProduct(productID, nullptr, productVersion);
    server->observeConsoleSession();
    return server;
}

void TLAgentRPCServer::observeConsoleSession() {
    ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter();
    ZRef<ZSelector> observer = ZSelector::createWithMethod(this, &TLAgentRPCServer::consoleSessionNotified);
    if (!center || !observer) {
        ZLog(kLogTag, this, kZLogWarn, "console session changes not observed");
        return;
    }
    center->addObserver(observer, K(kZConsoleSessionChangedNotification).get(), nullptr);
}

void TLAgentRPCServer::consoleSessionNotified(ZNotification* notification) {
    (void)notification;  // the sessions manager is asked for the console itself
    consoleSessionChanged();
}

TLAgentRPCServer::TLAgentRPCServer() = default;

TLAgentRPCServer::~TLAgentRPCServer() {
    ZLog(kLogTag, this, kZLogDebug, "~TLAgentRPCServer start");
    shutdownAgents(/*sendShutdown=*/true);
    ZLog(kLogTag, this, kZLogDebug, "~TLAgentRPCServer finish");
}

void* TLAgentRPCServer::conformsTo(ZClassName name) { return ZConformsToChain<TLAgentRPCServer, ZObject>(this, name); }

void TLAgentRPCServer::setProductTag(const ZString* productTag) {
    if (m_agent)
        m_agent->setProduct(m_productID.get(), productTag, m_productVersion.get());
}

// MARK: Transport events

void TLAgentRPCServer::transportConnected(ZRPCServer*, ZRPCServerClient* client) {
    post(ZRef<Event>(new Event(Event::Kind::kConnected, client, nullptr, 0)).get());
}

void TLAgentRPCServer::transportDisconnected(ZRPCServer*, ZRPCServerClient* client) {
    post(ZRef<Event>(new Event(Event::Kind::kDisconnected, client, nullptr, 0)).get());
}

void TLAgentRPCServer::transportMessage(ZRPCServer* transport, ZRPCServerClient* client, ZDictionary* message) {
    // A message that never reaches the main run loop is done with now.
    if (!post(ZRef<Event>(new Event(Event::Kind::kMessage, client, message, 0)).get()) && transport)
        transport->messageHandled(client);
}

void TLAgentRPCServer::transportFailed(ZRPCServer*, ZResult code) {
    post(ZRef<Event>(new Event(Event::Kind::kFailed, nullptr, nullptr, code.code())).get());
}

bool TLAgentRPCServer::post(Event* event) {
    ZRef<ZSelector> selector = ZSelector::createWithMethod(this, &TLAgentRPCServer::handleEvent);
    ZResult posted = ZPerformOnMainThread(selector->bind(event), /*runNowIfOnMainThread=*/false);
    if (posted.failed())
        ZLog(kLogTag, this, kZLogWarn, "cannot reach the main run loop: %d", posted.code());
    return posted.ok();
}

void TLAgentRPCServer::logPeer(ZRPCServerClient* client, int32_t level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // An agent that checked in is one of its session's own; until then, or
    // once refused, a client is anyone.
    if (client && recordOf(client))
        ZLogV(kLogTag, this, level, format, args);
    else
        ZLogPeerV(ZRPCServer::peerName(client).c_str(), kLogTag, this, level, format, args);
    va_end(args);
}

void TLAgentRPCServer::handleEvent(Event* event) {
    if (!event)
        return;
    switch (event->kind) {
    case Event::Kind::kConnected:
        didConnectClient(event->client.get());
        return;
    case Event::Kind::kDisconnected:
        didDisconnectClient(event->client.get());
        return;
    case Event::Kind::kMessage:
        didReceiveMessage(event->client.get(), event->message.get());
        // The transport reads the client's next messages.
        if (m_transport)
            m_transport->messageHandled(event->client.get());
        return;
    case Event::Kind::kFailed:
        ZLog(kLogTag, this, kZLogInfo, "RPCServer failed on socket with %d", event->code);
        failureObservers.fire(static_cast<MObject*>(this), ZResult(event->code));
        return;
    }
}

// MARK: Clients

ZMutableDictionary* TLAgentRPCServer::recordOf(ZRPCServerClient* client) const {
    for (const auto& [agent, record] : m_agents) {
        if (agent.get() == client)
            return record.get();
    }
    return nullptr;
}

void TLAgentRPCServer::didConnectClient(ZRPCServerClient* client) {
    if (!client)
        return;
    logPeer(client, kZLogDebug, "RPC: client %p connected.", static_cast<const void*>(client));
    m_clients.emplace_back(client);
    if (!m_transport)
        return;
    ZRef<ZSelector> deadline = ZSelector::createWithMethod(this, &TLAgentRPCServer::checkInTimedOut);
    ZResult scheduled = ZPerformAfterDelay(deadline->bind(client), kCheckInTimeout);
    if (scheduled.failed())
        ZLog(kLogTag, this, kZLogWarn, "no check-in deadline for %p: %d", static_cast<const void*>(client), scheduled.code());
}

bool TLAgentRPCServer::isConnected(ZRPCServerClient* client) const {
    return std::any_of(m_clients.begin(), m_clients.end(),
                       [&](const ZRef<ZRPCServerClient>& c) { return c.get() == client; });
}

void TLAgentRPCServer::checkInTimedOut(ZRPCServerClient* client) {
    if (!isConnected(client) || recordOf(client) || !m_transport)
        return;
    logPeer(client, kZLogInfo, "client %p did not check in, closing", static_cast<const void*>(client));
    m_transport->disconnectClient(client);
    didDisconnectClient(client);
}

void TLAgentRPCServer::didDisconnectClient(ZRPCServerClient* client) {
    logPeer(client, kZLogDebug, "RPC: client %p disconnected.", static_cast<const void*>(client));
    m_refusedClients.erase(client);
    m_clients.erase(std::remove_if(m_clients.begin(), m_clients.end(),
                                   [&](const ZRef<ZRPCServerClient>& c) { return c.get() == client; }),
                    m_clients.end());
    if (ZMutableDictionary* record = recordOf(client)) {
        ZLog(kLogTag, this, kZLogDebug, "postmortem: %N", static_cast<const ZObject*>(record));
        ZRef<ZString> sessionID = record->stringForKey(K("systemSessionID").get());
        if (sessionID && kickstarter()) {
            ZLog(kLogTag, this, kZLogDebug, "banning agent for 5 sec");
            ZRef<ZString> role = record->stringForKey(K("role").get());
            if (kickstarter()->banAgent(sessionID.get(), role.get(), 5.0).failed())
                ZLog(kLogTag, this, kZLogInfo, "agent not banned");
        }
    }
    m_agents.erase(std::remove_if(m_agents.begin(), m_agents.end(),
                                  [&](const auto& entry) { return entry.first.get() == client; }),
                   m_agents.end());
    dropPrinterRequests(client);
    updateSessionAgents();
}

ZRPCServerClient* TLAgentRPCServer::agentForSession(const ZString* sessionID, const ZString* role) {
    for (const ZRef<ZRPCServerClient>& client : m_clients) {
        ZMutableDictionary* record = recordOf(client.get());
        if (!record)
            continue;
        ZRef<ZString> session = record->stringForKey(K("systemSessionID").get());
        ZRef<ZString> ownRole = record->stringForKey(K("role").get());
        if (ZStringsEqual(session.get(), sessionID) && (!ownRole || ZStringsEqual(ownRole.get(), role)))
            return client.get();
    }
    return nullptr;
}

void TLAgentRPCServer::updateSessionAgents() {
    ZRef<ZMutableDictionary> table = ZMutableDictionary::dictionary();
    for (const auto& [client, record] : m_agents) {
        ZRef<ZString> name = ZString::stringWithFormat("%p", static_cast<const void*>(client.get()));
        if (table && name && table->setObjectForKey(record.get(), name.get()).failed())
            ZLog(kLogTag, this, kZLogWarn, "agents table incomplete");
    }
    if (m_agent)
        m_agent->updateSessionAgents(table.get());
}

// MARK: Sending

void TLAgentRPCServer::sendToClient(ZRPCServerClient* client, ZDictionary* message) {
    if (m_transport && client)
        m_transport->sendMessageToClient(client, message);
    else if (!m_transport && client && message)
        m_sent.emplace_back(client, ZRef<ZDictionary>(message));
}

void TLAgentRPCServer::send(ZRPCServerClient* client, const char* name) {
    ZRef<ZDictionary> message = ZDictionary::dictionaryWithObjectForKey(K(name).get(), K("msg").get());
    sendToClient(client, message.get());
}

ZRef<ZArray> TLAgentRPCServer::viewersOfSession(const ZString* sessionID) {
    ZArray* all = m_agent ? m_agent->remoteClients() : nullptr;
    if (!all)
        return nullptr;
    ZRef<ZMutableArray> viewers = ZMutableArray::array();
    if (!viewers)
        return nullptr;
    for (uint64_t i = 0; i < all->count(); ++i) {
        ZDictionary* record = ZConformsTo<ZDictionary>(all->objectAtIndexUnretained(i));
        ZRef<ZString> session = record ? record->stringForKey(K("systemSessionID").get()) : nullptr;
        ZRef<ZString> token = record ? record->stringForKey(K("sessionID").get()) : nullptr;
        if (!session || !sessionID || !ZStringsEqual(session.get(), sessionID))
            continue;
        // The agent names the viewer by its handle; the token stays here.
        ZRef<ZMutableDictionary> shown = ZMutableDictionary::dictionaryWithDictionary(record);
        if (!shown)
            return nullptr;
        shown->removeObjectForKey(K("sessionID").get());
        auto handle = token ? m_viewerHandles.find(ZStringToUTF8(token.get())) : m_viewerHandles.end();
        if ((handle != m_viewerHandles.end() &&
             shown->setObjectForKey(ZString::stringWithUTF8String(handle->second.c_str()).get(), K("sessionID").get())
                 .failed()) ||
            viewers->addObject(shown.get()).failed())
            return nullptr;
    }
    return viewers;
}

void TLAgentRPCServer::refreshViewerHandles() {
    ZArray* all = m_agent ? m_agent->remoteClients() : nullptr;
    std::map<std::string, std::string> handles;
    for (uint64_t i = 0; all && i < all->count(); ++i) {
        ZDictionary* record = ZConformsTo<ZDictionary>(all->objectAtIndexUnretained(i));
        ZRef<ZString> token = record ? record->stringForKey(K("sessionID").get()) : nullptr;
        if (!token)
            continue;
        const std::string key = ZStringToUTF8(token.get());
        auto known = m_viewerHandles.find(key);
        handles[key] = known != m_viewerHandles.end() ? known->second : "viewer-" + std::to_string(++m_lastViewerHandle);
    }
    m_viewerHandles = std::move(handles);  // a viewer that left takes its handle with it
}

ZRef<ZString> TLAgentRPCServer::viewerToken(const ZString* handle) const {
    const std::string wanted = ZStringToUTF8(handle);
    for (const auto& [token, shown] : m_viewerHandles) {
        if (shown == wanted)
            return ZString::stringWithUTF8String(token.c_str());
    }
    return nullptr;
}

void TLAgentRPCServer::sessionAction(ZRPCServerClient* client, ZDictionary* message) {
    ZMutableDictionary* record = recordOf(client);
    ZRef<ZString> requester = record ? record->stringForKey(K("systemSessionID").get()) : nullptr;
    ZRef<ZString> action = stringIn(message, "action");
    ZRef<ZString> handle = stringIn(message, "sessionID");
    ZRef<ZString> token = handle ? viewerToken(handle.get()) : nullptr;
    const std::string actionText = action ? ZStringToUTF8(action.get()) : "(none)";
    const std::string requesterText = requester ? ZStringToUTF8(requester.get()) : "(none)";
    if (!token) {
        ZLog(kLogTag, this, kZLogInfo, "session action %s refused: uid %u in session [%s] named no viewer",
             actionText.c_str(), client->peerUserId(), requesterText.c_str());
        return;
    }
    const ZResult result = m_agent->sessionAction(token.get(), action.get(), requester.get(), isServiceUser(client));
    if (result.failed())
        ZLog(kLogTag, this, kZLogInfo, "session action %s on %s refused for uid %u in session [%s]: %d",
             actionText.c_str(), ZStringToUTF8(handle.get()).c_str(), client->peerUserId(), requesterText.c_str(),
             result.code());
}

ZRef<ZMutableDictionary> TLAgentRPCServer::stateMessage(ZRPCServerClient* client) {
    ZRef<ZMutableDictionary> message = ZMutableDictionary::dictionary();
    if (!message || !m_agent)
        return nullptr;
    // The proxy password and the settings password's hash are for those who
    // may change the settings.
    const bool maySeeSecrets = client && mayControl(client, nullptr);
    // The viewers are those of the agent's own session.
    ZMutableDictionary* record = client ? recordOf(client) : nullptr;
    ZRef<ZString> sessionID = record ? record->stringForKey(K("systemSessionID").get()) : nullptr;
    refreshViewerHandles();
    ZRef<TLAgentSettings> settings = m_agent->settings();
    ZRef<ZMutableDictionary> settingsDictionary = settings ? settings->dictionaryRepresentation() : nullptr;
    if (settingsDictionary && !maySeeSecrets) {
        settingsDictionary->removeObjectForKey(K(kTLAgentSettingProxyPassword).get());
        settingsDictionary->removeObjectForKey(K(kTLAgentSettingPasswordHash).get());
    }
    ZRef<ZMutableArray> services =
        m_agent->services() ? TLWardenDesc::dictionariesFromServices(m_agent->services()) : nullptr;
    ZRef<ZString> machineUID = m_agent->machineUID();
    ZRef<ZString> machineName = m_agent->machineName();
    ZRef<ZArray> viewers = viewersOfSession(sessionID.get());
    ZArray* remoteClients = m_agent->remoteClients() ? viewers.get() : nullptr;
    if (m_agent->remoteClients() && !viewers) {
        ZLog(kLogTag, this, kZLogWarn, "state message not built: out of memory");
        return nullptr;
    }
    bool isBuilt = message->setObjectForKey(K("updateState").get(), K("msg").get()).ok() &&
                   message->setBoolForKey(m_agent->isRunning(), K("isRunning").get()).ok() &&
                   message->setIntegerForKey(m_agent->connectionState(), K("connectionState").get()).ok() &&
                   (!machineUID || message->setObjectForKey(machineUID.get(), K("machineUID").get()).ok()) &&
                   (!remoteClients || message->setObjectForKey(remoteClients, K("remoteClients").get()).ok()) &&
                   (!machineName || message->setObjectForKey(machineName.get(), K("machineName").get()).ok()) &&
                   (!settingsDictionary ||
                    message->setObjectForKey(settingsDictionary.get(), K("agentSettings").get()).ok()) &&
                   (!services || message->setObjectForKey(services.get(), K("services").get()).ok()) &&
                   (!m_productID || message->setObjectForKey(m_productID.get(), K("productID").get()).ok()) &&
                   (!m_productVersion ||
                    message->setObjectForKey(m_productVersion.get(), K("productVersion").get()).ok());
    if (!isBuilt) {
        ZLog(kLogTag, this, kZLogWarn, "state message not built");
        return nullptr;
    }
    return message;
}

void TLAgentRPCServer::sendState(ZRPCServerClient* client) {
    if (ZRef<ZMutableDictionary> message = stateMessage(client))
        sendToClient(client, message.get());
}

void TLAgentRPCServer::broadcastState() {
    // The state goes to agents that checked in: others have shown nothing
    // that entitles them to the settings it carries. Each gets its own: the
    // viewers of its session, the settings' secrets where it may change them.
    for (const auto& [client, record] : m_agents)
        sendState(client.get());
}

void TLAgentRPCServer::didUpdateAgentState(TLAgent* agent) {
    ZLog(kLogTag, this, kZLogDebug, "agent did update state %d", agent ? agent->connectionState() : -1);
    broadcastState();
    firePrefsChanged();
}

void TLAgentRPCServer::firePrefsChanged() {
    prefsChangedObservers.fire(static_cast<MObject*>(this), static_cast<MObject*>(m_agent.get()));
}

// MARK: Messages

bool TLAgentRPCServer::mayControl(ZRPCServerClient* client, ZDictionary* message) {
    if (isServiceUser(client))
        return true;
    ZRef<TLAgentSettings> settings = m_agent ? m_agent->settings() : nullptr;
    ZRef<ZString> lock =
        settings ? settings->settings()->stringForKey(K(kTLAgentSettingPasswordType).get()) : nullptr;
    const std::string kind = lock ? ZStringToUTF8(lock.get()) : "admin";
    if (kind == "none")
        return true;
    if (kind == "admin" && client->hasPeerUserId()) {
        ZRef<ZAccessToken> token = ZAccessToken::tokenForUID(client->peerUserId());
        return token && token->isAdministrator();
    }
    if (kind == "password") {
        // The password the agent's user typed to open its settings lock.
        ZRef<ZString> password = message ? stringIn(message, "settingsPassword") : nullptr;
        return isSettingsPassword(client, password.get());
    }
    return false;
}

bool TLAgentRPCServer::isSettingsPassword(ZRPCServerClient* client, const ZString* password) {
    ZRef<TLAgentSettings> settings = m_agent ? m_agent->settings() : nullptr;
    ZRef<ZString> stored =
        settings ? settings->settings()->stringForKey(K(kTLAgentSettingPasswordHash).get()) : nullptr;
    if (!password || !stored || stored->length() == 0)
        return false;
    // A connection without a known user has no password tried for it.
    if (!client || !client->hasPeerUserId())
        return false;
    const uint32_t uid = client->peerUserId();
    const double now = monotonicNow();
    auto tries = m_wrongPasswords.find(uid);
    if (tries != m_wrongPasswords.end() && now - tries->second.since >= kWrongPasswordSeconds) {
        m_wrongPasswords.erase(tries);
        tries = m_wrongPasswords.end();
    }
    if (tries != m_wrongPasswords.end() && tries->second.count >= kMaxWrongPasswords) {
        if (!tries->second.isRefusalLogged)
            ZLog(kLogTag, this, kZLogWarn, "settings passwords of uid %u refused for %.0f s: %d wrong ones", uid,
                 kWrongPasswordSeconds - (now - tries->second.since), tries->second.count);
        tries->second.isRefusalLogged = true;
        return false;
    }
    ZRef<ZString> hash = TLASettingsAuthController::passwordHash(password);
    const bool isRight = hash && hash->isEqual(stored.get());
    if (isRight) {
        if (tries != m_wrongPasswords.end())
            m_wrongPasswords.erase(tries);
    } else if (tries != m_wrongPasswords.end()) {
        ++tries->second.count;
    } else {
        m_wrongPasswords[uid] = WrongPasswords{1, now, false};
    }
    return isRight;
}

void TLAgentRPCServer::checkSettingsPassword(ZRPCServerClient* client, ZDictionary* message) {
    ZRef<ZString> password = stringIn(message, "settingsPassword");
    const bool isRight = isSettingsPassword(client, password.get());
    if (!isRight)
        ZLog(kLogTag, this, kZLogInfo, "settings password of uid %u is not the settings password", client->peerUserId());
    ZRef<ZMutableDictionary> reply = ZMutableDictionary::dictionary();
    if (!reply || reply->setObjectForKey(K("settingsPasswordChecked").get(), K("msg").get()).failed() ||
        reply->setIntegerForKey(isRight ? kZOK : kZErrNoPermission, K("result").get()).failed()) {
        ZLog(kLogTag, this, kZLogWarn, "settings password answer not made");
        return;
    }
    sendToClient(client, reply.get());
}

bool TLAgentRPCServer::sessionUser(const ZString* sessionID, uint32_t& uid) {
    ZRef<ZSystemSession> session = sessionsManager() ? sessionsManager()->sessionWithID(sessionID) : nullptr;
    ZRef<ZString> user = session ? session->userName() : nullptr;
    const std::string name = ZStringToUTF8(user.get());
    uid_t owner = 0;
    if (name.empty() || !ZLookupUserName(name.c_str(), &owner, nullptr, nullptr, nullptr))
        return false;
    uid = owner;
    return true;
}

void TLAgentRPCServer::setKickstarter(TLAgentKickstarter* kickstarter) { m_kickstarter.reset(kickstarter); }

TLAgentKickstarter* TLAgentRPCServer::kickstarter() {
    if (!m_kickstarter)
        m_kickstarter = TLAgentKickstarter::sharedInstance();
    return m_kickstarter.get();
}

void TLAgentRPCServer::checkIn(ZRPCServerClient* client, ZDictionary* message) {
    ZRef<ZString> sessionID = stringIn(message, "systemSessionID");
    ZRef<ZString> user = stringIn(message, "user");
    ZRef<ZString> role = stringIn(message, "role");
    ZRef<ZString> endpoint = stringIn(message, "endpoint1");
    if (!sessionID) {
        logPeer(client, kZLogDebug, "no system session ID, telling agent to shutdown.");
        refuse(client);
        return;
    }
    logPeer(client, kZLogDebug, "systemSessionID [%s], is managed [%d], role [%s].",
            ZStringToUTF8(sessionID.get()).c_str(), int(boolIn(message, "isManagedLaunch")),
            role ? ZStringToUTF8(role.get()).c_str() : "(null)");
    bool isAllowed = true;
    // The session must be the user's own, unless the service's users ask.
    uint32_t owner = 0;
    if (!isServiceUser(client) &&
        (!client->hasPeerUserId() || !sessionUser(sessionID.get(), owner) || owner != client->peerUserId())) {
        logPeer(client, kZLogInfo, "session [%s] is not the session of uid %u", ZStringToUTF8(sessionID.get()).c_str(),
                client->peerUserId());
        isAllowed = false;
    }
    // Only root runs elevated.
    const bool isElevated = boolIn(message, "elevated") && client->hasPeerUserId() && client->peerUserId() == 0;
    const int port = endpoint ? loopbackPort(ZStringToUTF8(endpoint.get())) : 0;
    if (isAllowed && endpoint && (port == 0 || !client->hasPeerUserId() || !userListensOn(client->peerUserId(), port))) {
        logPeer(client, kZLogInfo, "endpoint [%s] is no listener of uid %u", ZStringToUTF8(endpoint.get()).c_str(),
                client->peerUserId());
        isAllowed = false;
    }
    if (isAllowed && boolIn(message, "isManagedLaunch")) {
        logPeer(client, kZLogDebug, "managed agent, asking kickstarter for permission.");
        if (!kickstarter() || !kickstarter()->isLaunchAllowed(sessionID.get(), user.get(), role.get())) {
            logPeer(client, kZLogInfo, "launch is not wanted any more.");
            isAllowed = false;
        }
    }
    if (isAllowed && role && ZStringToUTF8(role.get()) == kRoleTask) {
        if (ZRPCServerClient* running = agentForSession(sessionID.get(), role.get())) {
            ZLog(kLogTag, this, kZLogDebug, "gui agent is already running in session [%s].", ZStringToUTF8(sessionID.get()).c_str());
            const bool isRunningElevated = recordOf(running)->boolForKey(K("elevated").get());
            if (running == client) {
                // The same tray agent checking in again on its connection: it
                // is refreshed below, not shut down.
            } else if (!isElevated || isRunningElevated) {
                send(running, "showGUI");
                isAllowed = false;
            } else {
                ZLog(kLogTag, this, kZLogDebug, "sending shutdown to existing gui agent in session [%s].",
                     ZStringToUTF8(sessionID.get()).c_str());
                send(running, "shutdown");
            }
        }
    }
    if (!isAllowed) {
        logPeer(client, kZLogDebug, "checkin is not allowed, sending shutdown request.");
        refuse(client);
        return;
    }
    ZRef<ZMutableDictionary> record = ZMutableDictionary::dictionary();
    if (!record || record->setObjectForKey(sessionID.get(), K("systemSessionID").get()).failed() ||
        (role && record->setObjectForKey(role.get(), K("role").get()).failed()) ||
        (user && record->setObjectForKey(user.get(), K("user").get()).failed()) ||
        record->setBoolForKey(isElevated, K("elevated").get()).failed() ||
        (endpoint && record->setObjectForKey(endpoint.get(), K("ep1").get()).failed())) {
        ZLog(kLogTag, this, kZLogWarn, "agent record not made");
        return;
    }
    bool isReplaced = false;
    for (auto& [agent, existing] : m_agents) {
        if (agent.get() == client) {
            existing = record;
            isReplaced = true;
        }
    }
    if (!isReplaced)
        m_agents.emplace_back(ZRef<ZRPCServerClient>(client), record);
    // The agent of this role is here: no more launches of it.
    if (kickstarter())
        kickstarter()->stopAgent(sessionID.get(), role.get());
    sendState(client);
    flushDelayedMessages(client, sessionID.get());
    updateSessionAgents();
}

void TLAgentRPCServer::refuse(ZRPCServerClient* client) {
    // A client that was told to end and sends on gets no more replies,
    // which it might leave unread to hold the service's memory.
    if (m_refusedClients.insert(client).second)
        send(client, "shutdown");
}

// MARK: Held tasks

void TLAgentRPCServer::executeTask(ZDictionary* parameters) {
    ZLog(kLogTag, this, kZLogDebug, "agent execute task");
    if (!parameters)
        return;
    ZRef<ZString> sessionID = stringIn(parameters, "systemSessionID");
    if (!sessionID) {
        // It cannot wait for a session it does not name.
        ZLog(kLogTag, this, kZLogInfo, "task without a session, dropped");
        return;
    }
    ZRef<ZMutableDictionary> message = ZMutableDictionary::dictionary();
    if (!message || message->setObjectForKey(K("executeTask").get(), K("msg").get()).failed() ||
        message->setObjectForKey(parameters, K("params").get()).failed()) {
        ZLog(kLogTag, this, kZLogWarn, "task message not made");
        return;
    }
    if (ZRPCServerClient* agent = agentForSession(sessionID.get(), K(kRoleTask).get())) {
        sendToClient(agent, message.get());
        return;
    }
    ZLog(kLogTag, this, kZLogDebug, "delaying task and invoking kickstarter.");
    const double now = monotonicNow();
    m_delayedTasks[ZStringToUTF8(sessionID.get())].push_back({ZRef<ZDictionary>(parameters), now});
    scheduleExpiry();
    if (!kickstarter() || kickstarter()->startAgent(sessionID.get(), K(kRoleTask).get(), 0).failed())
        ZLog(kLogTag, this, kZLogInfo, "no tray agent asked for in session [%s]", ZStringToUTF8(sessionID.get()).c_str());
}

void TLAgentRPCServer::flushDelayedMessages(ZRPCServerClient* client, const ZString* sessionID) {
    flushDelayedTasks(client, sessionID);
    auto chat = m_delayedChat.find(ZStringToUTF8(sessionID));
    if (chat != m_delayedChat.end()) {
        ZLog(kLogTag, this, kZLogDebug, "have delayed chat messages for systemSessionID: [%s]:", chat->first.c_str());
        const std::vector<ZRef<ZDictionary>> messages = std::move(chat->second);
        m_delayedChat.erase(chat);
        for (const ZRef<ZDictionary>& message : messages)
            sendChat(client, message.get());
    }
    // Chat waiting for any session goes to the people at the console only.
    auto any = m_delayedChat.find(kAnyConsoleSession);
    if (any != m_delayedChat.end() && isConsoleSession(sessionID)) {
        ZLog(kLogTag, this, kZLogDebug, "have delayed chat messages for any session.");
        const std::vector<ZRef<ZDictionary>> messages = std::move(any->second);
        m_delayedChat.erase(any);
        for (const ZRef<ZDictionary>& message : messages)
            sendChat(client, message.get());
    }
}

void TLAgentRPCServer::flushDelayedTasks(ZRPCServerClient* client, const ZString* sessionID) {
    auto found = m_delayedTasks.find(ZStringToUTF8(sessionID));
    if (found == m_delayedTasks.end())
        return;
    ZLog(kLogTag, this, kZLogDebug, "have delayed tasks for systemSessionID: [%s]:", found->first.c_str());
    const std::vector<HeldTask> tasks = std::move(found->second);
    m_delayedTasks.erase(found);
    for (const HeldTask& task : tasks) {
        ZRef<ZMutableDictionary> message = ZMutableDictionary::dictionary();
        if (!message || message->setObjectForKey(K("executeTask").get(), K("msg").get()).failed() ||
            message->setObjectForKey(task.parameters.get(), K("params").get()).failed()) {
            ZLog(kLogTag, this, kZLogWarn, "held task message not made");
            continue;
        }
        sendToClient(client, message.get());
    }
}

double TLAgentRPCServer::monotonicNow() const {
    if (m_clock)
        return m_clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void TLAgentRPCServer::scheduleExpiry() {
    // Only a server with a run loop behind it runs the timer; tests call
    // cleanExpiredTasks themselves.
    if (m_isExpiryScheduled || !m_transport || m_delayedTasks.empty())
        return;
    ZRef<ZSelector> pass = ZSelector::createWithMethod(this, &TLAgentRPCServer::cleanExpiredTasks);
    if (!pass || ZPerformAfterDelay(pass, 1.0).failed()) {
        ZLog(kLogTag, this, kZLogWarn, "no expiry pass for the held tasks");
        return;
    }
    m_isExpiryScheduled = true;
}

void TLAgentRPCServer::cleanExpiredTasks() {
    m_isExpiryScheduled = false;
    if (m_isShutDown)
        return;
    const double now = monotonicNow();
    for (auto it = m_delayedTasks.begin(); it != m_delayedTasks.end();) {
        std::vector<HeldTask>& tasks = it->second;
        for (auto task = tasks.begin(); task != tasks.end();) {
            if (now - task->since <= kTaskWaitLimit) {
                ++task;
                continue;
            }
            ZLog(kLogTag, this, kZLogDebug, "cleaning task for systemSessionID %s.", it->first.c_str());
            ZRef<ZMutableDictionary> result = ZMutableDictionary::dictionary();
            ZRef<ZString> token = stringIn(task->parameters.get(), "token");
            ZRef<ZString> action = stringIn(task->parameters.get(), "action");
            if (!result || (token && result->setObjectForKey(token.get(), K("token").get()).failed()) ||
                (action && result->setObjectForKey(action.get(), K("action").get()).failed()) ||
                result->setBoolForKey(true, K("finished").get()).failed() ||
                result->setIntegerForKey(kTaskFailedStatus, K("status").get()).failed())
                ZLog(kLogTag, this, kZLogWarn, "failed task result not made");
            else if (m_agent)
                m_agent->sendTaskResults(result.get());
            task = tasks.erase(task);
        }
        it = tasks.empty() ? m_delayedTasks.erase(it) : std::next(it);
    }
    scheduleExpiry();
}

void TLAgentRPCServer::setSettings(ZDictionary* message) {
    ZRef<ZDictionary> received = message->dictionaryForKey(K("kTLAgentRPCMessageSetSettingsParamSettings").get());
    if (!received) {
        ZLog(kLogTag, this, kZLogDebug, "settings message without settings, kept the current ones");
        return;
    }
    // Logged by key only: the record carries the access code and passwords.
    ZRef<ZMutableArray> keys = received->allKeys();
    ZLog(kLogTag, this, kZLogDebug, "new settings with keys %N", static_cast<const ZObject*>(keys.get()));
    ZRef<TLAgentSettings> settings = TLAgentSettings::create();
    if (!settings)
        return;
    ZRef<TLAgentSettings> current = m_agent->settings();
    settings->applyDictionary(received.get());
    // A record without the proxy password keeps the stored one.
    ZRef<ZString> password = settings->settings()->stringForKey(K(kTLAgentSettingProxyPassword).get());
    ZRef<ZString> stored = current ? current->settings()->stringForKey(K(kTLAgentSettingProxyPassword).get()) : nullptr;
    if (!password && stored && settings->settings()->setObjectForKey(stored.get(), K(kTLAgentSettingProxyPassword).get()).failed())
        ZLog(kLogTag, this, kZLogWarn, "proxy password not kept");
    // So does one of the password lock without its hash (the agents that
    // may not see the hash send none).
    ZRef<ZString> lock = settings->settings()->stringForKey(K(kTLAgentSettingPasswordType).get());
    ZRef<ZString> storedHash =
        current ? current->settings()->stringForKey(K(kTLAgentSettingPasswordHash).get()) : nullptr;
    if (lock && ZStringToUTF8(lock.get()) == "password" &&
        !settings->settings()->stringForKey(K(kTLAgentSettingPasswordHash).get()) && storedHash &&
        settings->settings()->setObjectForKey(storedHash.get(), K(kTLAgentSettingPasswordHash).get()).failed())
        ZLog(kLogTag, this, kZLogWarn, "settings password hash not kept");
    m_agent->sendSettings(settings.get());
    firePrefsChanged();
    broadcastState();
}

void TLAgentRPCServer::didReceiveMessage(ZRPCServerClient* client, ZDictionary* message) {
    ZRef<ZString> nameText = message ? stringIn(message, "msg") : nullptr;
    if (!client || !nameText || !m_agent)
        return;
    const std::string name = ZStringToUTF8(nameText.get());
    logPeer(client, kZLogDebug, "RPC: got message: %s.", name.c_str());
    if (m_refusedClients.count(client) != 0) {
        logPeer(client, kZLogDebug, "message %s from a client told to shut down, ignored", name.c_str());
        return;
    }
    if (name == "updateState") {
        checkIn(client, message);
        return;
    }
    if (!recordOf(client)) {
        logPeer(client, kZLogInfo, "message %s from a client that has not checked in, ignored", name.c_str());
        return;
    }
    const MessageRight* right =
        std::find_if(std::begin(kMessageRights), std::end(kMessageRights),
                     [&](const MessageRight& entry) { return name == entry.name; });
    if (right == std::end(kMessageRights))
        return;  // unknown names: no reply
    if (right->sender == Sender::kController && !mayControl(client, message)) {
        logPeer(client, kZLogInfo, "message %s refused: uid %u may not change the service", name.c_str(),
                client->peerUserId());
        return;
    }
    if (right->sender == Sender::kPrinterUser && !client->hasPeerUserId()) {
        logPeer(client, kZLogInfo, "message %s refused: the sender's uid is unknown", name.c_str());
        return;
    }
    if (name == "start") {
        m_agent->start();
        updateSessionAgents();
        firePrefsChanged();
    } else if (name == "stop") {
        m_agent->stop();
        firePrefsChanged();
    } else if (name == "__crash__") {
        // Asked of the agents' debugging menus; the service only logs it and
        // does not crash on request.
        m_agent->reportCrash();
    } else if (name == "kTLAgentRPCMessageSetSettings") {
        setSettings(message);
    } else if (name == "setServices") {
        ZRef<ZArray> dictionaries = message->arrayForKey(K("services").get());
        ZRef<ZMutableArray> services =
            dictionaries ? TLWardenDesc::servicesFromDictionaries(dictionaries.get()) : nullptr;
        m_agent->setServices(services.get());
        firePrefsChanged();
    } else if (name == "chatMessage") {
        if (ZRef<ZDictionary> chat = message->dictionaryForKey(K("message").get()))
            m_agent->sendChatMessage(chat.get());
        send(client, "ack");
    } else if (name == "taskResults") {
        m_agent->sendTaskResults(message->dictionaryForKey(K("results").get()).get());
        send(client, "ack");
    } else if (name == "kTLAgentRPCMessageMachineRename") {
        m_agent->renameMachine(stringIn(message, "name").get());
    } else if (name == "addPrinter" || name == "removePrinter") {
        printerRequest(client, message, name == "addPrinter");
    } else if (name == "setLocations") {
        setLocations(message);
    } else if (name == "enableSAS") {
        enableSAS(client);
    } else if (name == "changeComputerID") {
        m_agent->changeComputerID();
    } else if (name == "sessionAction") {
        sessionAction(client, message);
    } else if (name == "checkSettingsPassword") {
        checkSettingsPassword(client, message);
    } else if (name == "checkGatewayRequest") {
        checkGateway(client, message);
    }
}

void TLAgentRPCServer::printerRequest(ZRPCServerClient* client, ZDictionary* message, bool isAdd) {
    ZRef<ZString> systemName = stringIn(message, "systemName");
    const ZResult result = isAdd ? takePrinter(client, systemName.get(), stringIn(message, "humanName").get())
                                 : releasePrinter(client, systemName.get());
    ZRef<ZMutableDictionary> reply = ZMutableDictionary::dictionary();
    if (reply && reply->setObjectForKey(K(isAdd ? "addPrinter" : "removePrinter").get(), K("msg").get()).ok() &&
        reply->setIntegerForKey(result.code(), K("printerResult").get()).ok())
        sendToClient(client, reply.get());
}

ZResult TLAgentRPCServer::takePrinter(ZRPCServerClient* client, const ZString* systemName, const ZString* humanName) {
    const std::string printer = ZStringToUTF8(systemName);
    const uint32_t uid = client->peerUserId();
    if (!isPrinterName(this, "addPrinter", uid, printer))
        return kZErrInvalidArguments;
    // A user asks for a few printers at most.
    const auto asks = [uid](const PrinterUse& use) {
        return std::any_of(use.requests.begin(), use.requests.end(),
                           [uid](const auto& request) { return request.second.uid == uid; });
    };
    auto found = m_printers.find(printerKey(printer));
    if (found == m_printers.end() || !asks(found->second)) {
        const size_t asked = static_cast<size_t>(
            std::count_if(m_printers.begin(), m_printers.end(), [&](const auto& entry) { return asks(entry.second); }));
        if (asked >= kMaxPrintersPerUser) {
            ZLog(kLogTag, this, kZLogInfo, "addPrinter %s refused: uid %u asks for %lu printers already",
                 printer.c_str(), uid, static_cast<unsigned long>(asked));
            return kZErrNoPermission;
        }
    }
    // The first request for a printer adds it; every request counts,
    // whatever its result, and is the asking connection's.
    ZResult result = kZOK;
    if (found == m_printers.end()) {
        PrinterUse use;
        use.systemName = printer;
        ZLog(kLogTag, this, kZLogDebug, "Adding printer %s", printer.c_str());
        TLVirtualPrinterManager* manager = printerManager();
        result = manager ? manager->addNewPrinter(systemName, humanName, use.isMadeHere) : ZResult(kZErrNotImplemented);
        if (result.ok() && !use.isMadeHere)
            ZLog(kLogTag, this, kZLogInfo, "printer %s was there already and stays when it is no longer used",
                 printer.c_str());
        found = m_printers.emplace(printerKey(printer), std::move(use)).first;
    }
    PrinterUse::Requests& own = found->second.requests.try_emplace(client, PrinterUse::Requests{uid, 0}).first->second;
    ++own.count;
    return result;
}

ZResult TLAgentRPCServer::releasePrinter(ZRPCServerClient* client, const ZString* systemName) {
    const std::string printer = ZStringToUTF8(systemName);
    const uint32_t uid = client->peerUserId();
    if (!isPrinterName(this, "removePrinter", uid, printer))
        return kZErrInvalidArguments;
    const auto found = m_printers.find(printerKey(printer));
    if (found == m_printers.end())
        return kZErrFail;  // nobody asked for it
    // A user drops only its own requests, this connection's first; the
    // printer goes with the last request of all its users.
    auto& requests = found->second.requests;
    auto own = requests.find(client);
    if (own == requests.end())
        own = std::find_if(requests.begin(), requests.end(), [uid](const auto& r) { return r.second.uid == uid; });
    if (own == requests.end()) {
        std::string users;
        for (const auto& [other, request] : requests)
            users += (users.empty() ? "" : ", ") + std::to_string(request.uid);
        ZLog(kLogTag, this, kZLogInfo, "removePrinter %s refused: uid %u did not ask for it; still in use by uid %s",
             printer.c_str(), uid, users.c_str());
        return kZErrNoPermission;
    }
    if (--own->second.count == 0)
        requests.erase(own);
    return requests.empty() ? retirePrinter(found) : ZResult(kZOK);
}

ZResult TLAgentRPCServer::retirePrinter(std::map<std::string, PrinterUse>::iterator entry) {
    const PrinterUse use = std::move(entry->second);
    m_printers.erase(entry);
    if (!use.isMadeHere) {
        ZLog(kLogTag, this, kZLogDebug, "printer %s is no longer used; not made here, it stays", use.systemName.c_str());
        return kZOK;
    }
    ZLog(kLogTag, this, kZLogDebug, "Removing printer %s", use.systemName.c_str());
    TLVirtualPrinterManager* manager = printerManager();
    ZRef<ZString> name = ZString::stringWithUTF8String(use.systemName.c_str());
    const ZResult removed = manager && name ? manager->removePrinter(name.get()) : ZResult(kZErrNotImplemented);
    if (removed.failed())
        ZLog(kLogTag, this, kZLogInfo, "printer %s not removed: %d", use.systemName.c_str(), removed.code());
    return removed;
}

void TLAgentRPCServer::dropPrinterRequests(ZRPCServerClient* client) {
    for (auto entry = m_printers.begin(); entry != m_printers.end();) {
        auto& requests = entry->second.requests;
        if (requests.erase(client) == 0 || !requests.empty()) {
            ++entry;
            continue;
        }
        ZLog(kLogTag, this, kZLogDebug, "printer %s: its last user left", entry->second.systemName.c_str());
        (void)retirePrinter(entry++);  // a failure is logged; nobody waits for it
    }
}

void TLAgentRPCServer::dropAllPrinterRequests() {
    while (!m_printers.empty())
        (void)retirePrinter(m_printers.begin());  // a failure is logged; nobody waits for it
}

void TLAgentRPCServer::setPrinterManager(TLVirtualPrinterManager* manager) { m_printerManager.reset(manager); }

TLVirtualPrinterManager* TLAgentRPCServer::printerManager() {
    if (!m_printerManager)
        m_printerManager = TLVirtualPrinterManager::sharedManager();
    return m_printerManager.get();
}

void TLAgentRPCServer::setLocations(ZDictionary* message) {
    // A status that is not a number counts as 0, a plain answer.
    const int32_t status = static_cast<int32_t>(message->integerForKey(K("status").get()));
    ZRef<ZMutableArray> locations;
    if (ZRef<ZArray> given = message->arrayForKey(K("locations").get())) {
        locations = ZMutableArray::array();
        for (uint64_t i = 0; locations && i < given->count(); ++i) {
            ZDictionary* element = ZConformsTo<ZDictionary>(given->objectAtIndexUnretained(i));
            ZRef<ZLocation> location = element ? ZLocation::locationWithDictionary(element) : nullptr;
            if (location && locations->addObject(location.get()).failed())
                ZLog(kLogTag, this, kZLogWarn, "locations incomplete");
        }
    }
    m_agent->setLocations(status, locations.get());
}

void TLAgentRPCServer::enableSAS(ZRPCServerClient* client) {
    const ZResult result = ZSASEmitter::enableServiceSAS();
    ZRef<ZMutableDictionary> reply = ZMutableDictionary::dictionary();
    if (!reply || reply->setObjectForKey(K("enableSAS").get(), K("msg").get()).failed() ||
        reply->setIntegerForKey(result.code(), K("sasResult").get()).failed()) {
        ZLog(kLogTag, this, kZLogWarn, "SAS reply not made");
        return;
    }
    sendToClient(client, reply.get());
}

void TLAgentRPCServer::checkGateway(ZRPCServerClient* client, ZDictionary* message) {
    ZRef<ZString> text = stringIn(message, "url");
    ZRef<ZURL> url = text ? ZURL::URLWithString(text.get()) : nullptr;
    if (!url) {
        ZLog(kLogTag, this, kZLogDebug, "gateway check without a usable URL, not answered");
        return;
    }
    m_agent->checkGateway(url.get(), static_cast<MObject*>(client));
}

void TLAgentRPCServer::agentDidReceiveChat(TLAgent*, ZDictionary* chat) { deliverChatMessage(chat); }

void TLAgentRPCServer::agentWantsTask(TLAgent*, ZDictionary* parameters) { executeTask(parameters); }

void TLAgentRPCServer::agentWantsLocation(TLAgent*) { requestLocation(); }

void TLAgentRPCServer::agentServicesChanged(TLAgent* agent) {
    ZArray* services = agent ? agent->services() : nullptr;
    if (!services)
        return;
    ZRef<ZMutableArray> dictionaries = TLWardenDesc::dictionariesFromServices(services);
    ZRef<ZMutableDictionary> message =
        ZMutableDictionary::dictionaryWithObjectForKey(K("servicesUpdate").get(), K("msg").get());
    if (!dictionaries || !message || message->setObjectForKey(dictionaries.get(), K("services").get()).failed()) {
        ZLog(kLogTag, this, kZLogWarn, "services update not built");
        return;
    }
    // Like the state, for agents that checked in.
    for (const auto& [client, record] : m_agents)
        sendToClient(client.get(), message.get());
}

void TLAgentRPCServer::sendCheckGatewayReply(TLAgent*, ZRPCServerClient* requester, int32_t result) {
    // The requester may have gone meanwhile: then nobody is told.
    if (!requester || !isConnected(requester))
        return;
    ZRef<ZMutableDictionary> reply = ZMutableDictionary::dictionary();
    if (!reply || reply->setObjectForKey(K("checkGatewayReply").get(), K("msg").get()).failed() ||
        reply->setIntegerForKey(result, K("result").get()).failed()) {
        ZLog(kLogTag, this, kZLogWarn, "gateway check reply not made");
        return;
    }
    sendToClient(requester, reply.get());
}

// MARK: Lifecycle

void TLAgentRPCServer::startAgent() {
    if (m_agent)
        m_agent->start();
}

void TLAgentRPCServer::shutdownAgents(bool sendShutdown) {
    if (m_transport) {
        if (sendShutdown && !m_agents.empty()) {
            ZLog(kLogTag, this, kZLogInfo, "stopping all connected agents");
            for (const auto& [client, record] : m_agents)
                send(client.get(), "shutdown");
            ZThread::sleep(kShutdownGraceSeconds);
            ZLog(kLogTag, this, kZLogInfo, "stopped all connected agents");
        } else if (!sendShutdown) {
            ZLog(kLogTag, this, kZLogDebug, "stopping, but not sending shutdown");
        }
        m_transport->stop();
        m_transport = nullptr;
    }
    m_isShutDown = true;
    if (m_agent) {
        m_agent->stateObservers.removeObserversForTarget(static_cast<MObject*>(this));
        m_agent->gatewayCheckObservers.removeObserversForTarget(static_cast<MObject*>(this));
        m_agent->chatObservers.removeObserversForTarget(static_cast<MObject*>(this));
        m_agent->taskObservers.removeObserversForTarget(static_cast<MObject*>(this));
        m_agent->locationRequestObservers.removeObserversForTarget(static_cast<MObject*>(this));
        m_agent->servicesObservers.removeObserversForTarget(static_cast<MObject*>(this));
        if (m_agent->isRunning())
            m_agent->stop();
    }
    if (ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter())
        center->removeObserver(static_cast<MObject*>(this), nullptr, nullptr);
    m_clients.clear();
    m_refusedClients.clear();
    m_agents.clear();
    // The printers made for the agents go with the link.
    dropAllPrinterRequests();
}

// MARK: Chat

void TLAgentRPCServer::setSessionsManager(ZSystemSessionsManager* sessions) { m_sessions.reset(sessions); }

ZSystemSessionsManager* TLAgentRPCServer::sessionsManager() {
    if (!m_sessions)
        m_sessions = ZSharedInstance<ZSystemSessionsManager>();
    return m_sessions.get();
}

bool TLAgentRPCServer::isConsoleSession(const ZString* sessionID) {
    ZRef<ZSystemSession> console = sessionsManager() ? sessionsManager()->currentConsoleSession() : nullptr;
    ZRef<ZString> consoleID = console ? console->sessionID() : nullptr;
    return consoleID && ZStringsEqual(consoleID.get(), sessionID);
}

void TLAgentRPCServer::sendChat(ZRPCServerClient* client, ZDictionary* chat) {
    ZRef<ZMutableDictionary> message = ZMutableDictionary::dictionaryWithDictionary(chat);
    if (!message || message->setObjectForKey(K("chatMessage").get(), K("msg").get()).failed()) {
        ZLog(kLogTag, this, kZLogWarn, "chat message not made");
        return;
    }
    sendToClient(client, message.get());
}

void TLAgentRPCServer::deliverChatMessage(ZDictionary* chat) {
    ZLog(kLogTag, this, kZLogDebug, "agent did receive chat msg");
    if (!chat)
        return;
    bool isDelivered = false;
    for (const auto& [client, record] : m_agents) {
        ZRef<ZString> role = record->stringForKey(K("role").get());
        if (role && ZStringToUTF8(role.get()) != kRoleTask)
            continue;
        sendChat(client.get(), chat);
        isDelivered = true;
    }
    if (isDelivered)
        return;
    // Only a message with something to read waits; counters alone are dropped.
    bool hasChat = false;
    if (ZRef<ZArray> content = chat->arrayForKey(K("content").get())) {
        for (uint64_t i = 0; i < content->count() && !hasChat; ++i) {
            ZDictionary* element = ZConformsTo<ZDictionary>(content->objectAtIndexUnretained(i));
            ZRef<ZString> type = element ? element->stringForKey(K("type").get()) : nullptr;
            hasChat = type && ZStringToUTF8(type.get()) == "chat";
        }
    }
    if (!hasChat)
        return;
    ZLog(kLogTag, this, kZLogDebug, "chat message and no session agents.");
    ZSystemSessionsManager* sessions = sessionsManager();
    ZRef<ZArray> users = sessions ? sessions->userSessions() : nullptr;
    ZRef<ZSystemSession> console = sessions ? sessions->currentConsoleSession() : nullptr;
    ZRef<ZString> consoleID = console ? console->sessionID() : nullptr;
    if (users && users->count() > 0 && consoleID) {
        ZLog(kLogTag, this, kZLogDebug, "delaying message and starting session agent in console session: %s.",
             ZStringToUTF8(consoleID.get()).c_str());
        m_delayedChat[ZStringToUTF8(consoleID.get())].emplace_back(chat);
        if (!kickstarter() || kickstarter()->startAgent(consoleID.get(), K(kRoleTask).get(), 0).failed())
            ZLog(kLogTag, this, kZLogInfo, "no tray agent asked for in session [%s]", ZStringToUTF8(consoleID.get()).c_str());
        return;
    }
    ZLog(kLogTag, this, kZLogDebug, "no user sessions, delaying message in hope for session start.");
    m_delayedChat[kAnyConsoleSession].emplace_back(chat);
}

void TLAgentRPCServer::consoleSessionChanged() {
    if (m_delayedChat.find(kAnyConsoleSession) == m_delayedChat.end())
        return;
    ZRef<ZSystemSession> console = sessionsManager() ? sessionsManager()->currentConsoleSession() : nullptr;
    ZRef<ZString> consoleID = console ? console->sessionID() : nullptr;
    if (!consoleID || console->isRoot()) {
        ZLog(kLogTag, this, kZLogDebug, "we've pending messages, but current console session is root");
        return;
    }
    ZLog(kLogTag, this, kZLogDebug, "have delayed chat messages for any user console session and it just appears.");
    ZLog(kLogTag, this, kZLogDebug, "starting agent in this session: %s.", ZStringToUTF8(consoleID.get()).c_str());
    if (!kickstarter() || kickstarter()->startAgent(consoleID.get(), K(kRoleTask).get(), 0).failed())
        ZLog(kLogTag, this, kZLogInfo, "no tray agent asked for in session [%s]", ZStringToUTF8(consoleID.get()).c_str());
}

// MARK: Location

void TLAgentRPCServer::requestLocation() {
    if (!m_agent)
        return;
    ZRef<TLAgentSettings> settings = m_agent->settings();
    ZRef<ZDictionary> permissions =
        settings ? settings->settings()->dictionaryForKey(K(kTLAgentSettingPermissions).get()) : nullptr;
    if (!permissions || !permissions->boolForKey(K(kTLAgentPermissionLocationReporting).get()))
        m_agent->setLocations(-8, nullptr);
    if (m_clients.empty()) {
        ZLog(kLogTag, this, kZLogDebug, "no clients to request location info");
        m_agent->setLocations(-1, nullptr);
        return;
    }
    for (const ZRef<ZRPCServerClient>& client : m_clients) {
        ZMutableDictionary* record = recordOf(client.get());
        if (!record)
            continue;
        ZRef<ZString> role = record->stringForKey(K("role").get());
        if (!role || ZStringToUTF8(role.get()) == kRoleTask)
            send(client.get(), "requestLocation");
    }
}
