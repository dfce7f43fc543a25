// TLAgentRPCServer: the service's end of the local RPC link to the agent
// programs of the interactive sessions. It owns the transport (ZRPCServer)
// over the listener the application made, the table of connected clients and
// the table of agents that checked in, sends the checked-in agents the
// service's state, and relays between them and the cloud agent (TLAgent),
// which it creates and owns.
//
// What a client may do depends on the user at the other end (the transport
// learns it from the kernel):
// - before it has checked in ("updateState"), nothing else is handled, and
//   it gets no state; a connection not checked in within kCheckInTimeout is
//   closed;
// - its check-in must name a session of its own user (root and the
//   service's own user may name any); "elevated" counts only from root;
//   "endpoint1" must be 127.0.0.1 with a listening socket of the same user;
//   an agent the kickstarter launched ("isManagedLaunch") is accepted only
//   while the kickstarter still wants that launch, which then ends;
//   a refused check-in gets "shutdown", the one reply that connection gets:
//   what it sends after is ignored;
// - the messages that change what the service does ("start", "stop", the
//   settings, the services, a rename, a new computer id, SAS) are obeyed
//   from root or the service's own user, from others only while the
//   settings lock ("settings_password_type") is "none", or is "admin" (the
//   default) and the user is an administrator (root, sudo or wheel), or is
//   "password" and the message carries the settings password
//   ("settingsPassword", never logged) whose hash is the stored one;
//   anything else is refused and logged;
// - "checkGatewayRequest" (root's service then posts the computer's identity
//   to the URL it names) counts as such a message too;
// - an agent learns the viewers of its own session only ("remoteClients" of
//   the state), each named by a handle ("sessionID") that stands for its
//   session token here; the tokens never leave the service. "sessionAction"
//   names a viewer by its handle and goes to the connection server, which
//   acts only on a viewer of the sender's session (any viewer for root and
//   the service's own user); a refusal is logged;
// - "addPrinter" and "removePrinter" are any agent's: the printer is added
//   by the first request for its name (names compare without case) and
//   removed with the last, only when that first request made it (a printer
//   that was there before stays as it was); each request is its
//   connection's and its user's, and a user's removal drops only that
//   user's requests: while other users still ask for the printer, a
//   removal from a user that did not ask for it is refused
//   (kZErrNoPermission) and logged. A connection that ends drops its
//   requests, and when the link shuts down every printer made here is
//   removed. A name that is no printer name is refused
//   (kZErrInvalidArguments), and so is a user's request for more than
//   kMaxPrintersPerUser printers (kZErrNoPermission), both logged and not
//   counted. The printer manager itself adds and removes only virtual
//   printers;
// - the proxy password and the settings password's hash in the state's
//   settings go only to the clients that may change them; a settings record
//   of the password lock without the hash keeps the stored one;
// - "checkSettingsPassword" (any agent) is answered "settingsPasswordChecked"
//   with "result" 0 when its "settingsPassword" has the stored hash, else
//   kZErrNoPermission (logged): the agents' settings lock is checked here,
//   where the hash is. After kMaxWrongPasswords wrong settings passwords
//   from one user (in "checkSettingsPassword" or with a change) within
//   kWrongPasswordSeconds, that user's passwords are refused unchecked
//   (logged once) until the window is over, so that another local user
//   cannot try password after password;
// - "__crash__" is ignored; received settings are logged without the
//   secrets they carry.
//
// Cheap input costs no lasting memory: the transport reads no more than
// kMaxUnhandledMessages of a client's messages ahead of the main run loop,
// and a connection that is not served gets no more than its one "shutdown".
// What is logged about a client that has not checked in goes through
// ZLogPeer under its user ("local uid N"), so that one user's flood is
// summarised in the log instead of filling it.
//
// The transport's events are posted to the main run loop, where everything
// here runs; the server holds no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborModules/RPC/ZRPCObserverList.h"

class MTLAgentDefaults;
class TLAgentKickstarter;
class TLVirtualPrinterManager;
class ZSystemSessionsManager;
class TLAgent;
class ZArray;
class ZDictionary;
class ZMutableArray;
class ZNotification;
class ZMutableDictionary;
class ZRPCServer;
class ZRPCServerClient;
class ZServerSocket;
class ZString;

class TLAgentRPCServer : public ZObject {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "TLAgentRPCServer";
    // A connection that has not checked in this long after it was made is
    // closed.
    static constexpr double kCheckInTimeout = 30.0;
    // How many printers the agents of one user may ask for at a time.
    static constexpr size_t kMaxPrintersPerUser = 8;
    // How many messages of one client the transport reads ahead of their
    // handling on the main run loop.
    static constexpr int32_t kMaxUnhandledMessages = 4;
    // How many wrong settings passwords one user may give in a window of
    // that many seconds, which starts at the first wrong one.
    static constexpr int32_t kMaxWrongPasswords = 5;
    static constexpr double kWrongPasswordSeconds = 60.0;

    // A server over the listening socket; the transport runs at once. kZOK
    // with out set, or the transport's failure.
    static ZResult create(ZServerSocket* listeningSocket, const ZString* productID, const ZString* productVersion,
                          const ZArray* services, ZRef<TLAgentRPCServer>& out);

    // A server without transport, whose sends are kept (sentMessages): the
    // fuzz target and tests feed it messages through connectClient and
    // handleMessage.
    static ZRef<TLAgentRPCServer> createDetached(const ZString* productID, const ZString* productVersion);

    void* conformsTo(ZClassName name) override;

    // The product code the cloud agent tells a gateway, beside the
    // identifier and version given at creation.
    void setProductTag(const ZString* productTag);

    // The transport's events as the main run loop gets them.
    void connectClient(ZRPCServerClient* client) { didConnectClient(client); }
    void handleMessage(ZRPCServerClient* client, ZDictionary* message) { didReceiveMessage(client, message); }
    void disconnectClient(ZRPCServerClient* client) { didDisconnectClient(client); }

    // Starts the cloud agent.
    void startAgent();
    // Ends the link: with sendShutdown every checked-in agent is told
    // "shutdown" first (and given a second to read it). The transport stops;
    // the cloud agent stops.
    void shutdownAgents(bool sendShutdown);

    // The checked-in agent of the session for the role (an agent checked in
    // without a role counts for every role), first connected first; null
    // for none.
    ZRPCServerClient* agentForSession(const ZString* sessionID, const ZString* role);
    void sendState(ZRPCServerClient* client);

    TLAgent* cloudAgent() const { return m_agent.get(); }

    // A held task goes to the gateway as failed once it has waited this long
    // for an agent of its session.
    static constexpr double kTaskWaitLimit = 30.0;
    static constexpr int64_t kTaskFailedStatus = -15000;
    // A task that wants an agent of the session named by its
    // "systemSessionID": sent to the session's tray agent, or held and a tray
    // agent started there. Held tasks go to the first agent of the session
    // that checks in.
    void executeTask(ZDictionary* parameters);
    // Reports the held tasks that waited too long as failed (every second
    // while tasks are held).
    void cleanExpiredTasks();
    // Chat for the people at the computer: sent to every tray agent (an
    // agent without a role counts as one). Without one, chat that holds a
    // "chat" element waits: for the console session, where a tray agent is
    // started, when someone is signed in anywhere, otherwise for the next
    // console session with a signed-in, unlocked user
    // ("anyConsoleSession"). Held chat goes to the first agent of its
    // session to check in; it never expires.
    void deliverChatMessage(ZDictionary* chat);
    // The gateway asks where the computer is: -8 goes back at once when
    // location reporting is not permitted; every tray agent is asked
    // ("requestLocation"), or -1 goes back when no client is connected.
    void requestLocation();
    // The console session changed: starts a tray agent there when chat
    // waits for one and someone is signed in and unlocked there.
    void consoleSessionChanged();
    // The sessions manager asked about sessions; the shared one until set.
    void setSessionsManager(ZSystemSessionsManager* sessions);

    // The monotonic clock the waits are measured on, in seconds (tests).
    void setClock(std::function<double()> clock) { m_clock = std::move(clock); }
    // What a detached server would have sent: (client, message), oldest first.
    const std::vector<std::pair<ZRPCServerClient*, ZRef<ZDictionary>>>& sentMessages() const { return m_sent; }
    // The kickstarter asked about managed agents; the shared one until set.
    void setKickstarter(TLAgentKickstarter* kickstarter);
    // The printer manager asked to add and remove printers; the shared one
    // until set.
    void setPrinterManager(TLVirtualPrinterManager* manager);

    // (server, cloud agent) after the settings, the services or the cloud
    // agent's state changed; the application saves the settings.
    ZRPCObserverList prefsChangedObservers;
    // (server, code) when the listener failed for good.
    ZRPCObserverList failureObservers;

protected:
    TLAgentRPCServer();
    ~TLAgentRPCServer() override;

private:
    class Event;

    // Transport callbacks, on the transport's thread: posted to the main
    // run loop.
    void transportConnected(ZRPCServer* server, ZRPCServerClient* client);
    void transportDisconnected(ZRPCServer* server, ZRPCServerClient* client);
    void transportMessage(ZRPCServer* server, ZRPCServerClient* client, ZDictionary* message);
    void transportFailed(ZRPCServer* server, ZResult code);
    bool post(Event* event);
    // Logs a line about what the client did: until it checked in (and once
    // refused) under its user's share of the log (ZLogPeer).
    void logPeer(ZRPCServerClient* client, int32_t level, const char* format, ...);
    void handleEvent(Event* event);

    void didConnectClient(ZRPCServerClient* client);
    void checkInTimedOut(ZRPCServerClient* client);
    void didDisconnectClient(ZRPCServerClient* client);
    void didReceiveMessage(ZRPCServerClient* client, ZDictionary* message);
    void checkIn(ZRPCServerClient* client, ZDictionary* message);
    // Whether the client's user may change what the service does; message
    // may carry the settings password.
    bool mayControl(ZRPCServerClient* client, ZDictionary* message);
    // Whether the password's hash is the stored settings password hash, as
    // the client's user gives it: false unchecked while that user has given
    // too many wrong ones.
    bool isSettingsPassword(ZRPCServerClient* client, const ZString* password);
    void checkSettingsPassword(ZRPCServerClient* client, ZDictionary* message);
    // The user of the session, when the session is known and has one.
    bool sessionUser(const ZString* sessionID, uint32_t& uid);
    void setLocations(ZDictionary* message);
    void enableSAS(ZRPCServerClient* client);
    // "addPrinter" (isAdd) or "removePrinter" from the client, answered
    // with the result code as "printerResult".
    void printerRequest(ZRPCServerClient* client, ZDictionary* message, bool isAdd);
    ZResult takePrinter(ZRPCServerClient* client, const ZString* systemName, const ZString* humanName);
    ZResult releasePrinter(ZRPCServerClient* client, const ZString* systemName);
    // The client's printer requests go (it left); the printers nobody asks
    // for any more go with them.
    void dropPrinterRequests(ZRPCServerClient* client);
    // Every printer's requests go, and the printers made here with them.
    void dropAllPrinterRequests();
    TLVirtualPrinterManager* printerManager();
    void checkGateway(ZRPCServerClient* client, ZDictionary* message);
    // The cloud agent's answer to a gateway check, for the client that asked.
    void sendCheckGatewayReply(TLAgent* agent, ZRPCServerClient* requester, int32_t result);
    TLAgentKickstarter* kickstarter();
    void didUpdateAgentState(TLAgent* agent);
    // The cloud agent's chat, tasks for session agents and location requests.
    void agentDidReceiveChat(TLAgent* agent, ZDictionary* chat);
    void agentWantsTask(TLAgent* agent, ZDictionary* parameters);
    void agentWantsLocation(TLAgent* agent);
    // A finished scan of the local services: "servicesUpdate" with the
    // cloud agent's list to every checked-in agent (none without a list).
    void agentServicesChanged(TLAgent* agent);
    void setSettings(ZDictionary* message);
    void send(ZRPCServerClient* client, const char* name);
    void sendToClient(ZRPCServerClient* client, ZDictionary* message);
    // The state message for the client (the viewers of its session, the
    // proxy password where it may change it); null when it cannot be built.
    ZRef<ZMutableDictionary> stateMessage(ZRPCServerClient* client);
    // The cloud agent's viewer records of the session, each with its handle
    // for "sessionID" (the token left out); null when out of memory.
    ZRef<ZArray> viewersOfSession(const ZString* sessionID);
    // Gives the viewers of the cloud agent's report their handles: a viewer
    // keeps its own, a new one gets the next, those that left are forgotten.
    void refreshViewerHandles();
    // The session token of the viewer a handle names, or null.
    ZRef<ZString> viewerToken(const ZString* handle) const;
    // "sessionAction" from the client: to the cloud agent with the viewer's
    // token, the client's session and whether it is the service's user.
    void sessionAction(ZRPCServerClient* client, ZDictionary* message);
    // The state to every checked-in agent.
    void broadcastState();
    void firePrefsChanged();
    void updateSessionAgents();
    void flushDelayedMessages(ZRPCServerClient* client, const ZString* sessionID);
    void flushDelayedTasks(ZRPCServerClient* client, const ZString* sessionID);
    void scheduleExpiry();
    void observeConsoleSession();
    void consoleSessionNotified(ZNotification* notification);
    ZSystemSessionsManager* sessionsManager();
    void sendChat(ZRPCServerClient* client, ZDictionary* chat);
    bool isConsoleSession(const ZString* sessionID);
    double monotonicNow() const;

    ZRef<ZString> m_productID;
    ZRef<ZString> m_productVersion;
    ZRef<ZRPCServer> m_transport;            // until shutdownAgents
    ZRef<TLAgent> m_agent;
    ZRef<TLAgentKickstarter> m_kickstarter;  // made on first use
    std::vector<ZRef<ZRPCServerClient>> m_clients;  // every open connection, in connection order
    // The agent record of each checked-in client, in check-in order.
    std::vector<std::pair<ZRef<ZRPCServerClient>, ZRef<ZMutableDictionary>>> m_agents;
    ZMutableDictionary* recordOf(ZRPCServerClient* client) const;
    bool isConnected(ZRPCServerClient* client) const;
    // Connections whose check-in was refused: told "shutdown" once, not
    // answered again.
    std::set<const ZRPCServerClient*> m_refusedClients;
    // Tells the client "shutdown" after a refused check-in, once.
    void refuse(ZRPCServerClient* client);
    // The wrong settings passwords of a user in the window that the first
    // of them started (m_clock); by uid, none while the window is over.
    struct WrongPasswords {
        int32_t count = 0;
        double since = 0;
        bool isRefusalLogged = false;
    };
    std::map<uint32_t, WrongPasswords> m_wrongPasswords;
    // A printer agents asked for.
    struct PrinterUse {
        std::string systemName;  // as the first request named it
        bool isMadeHere = false;  // made by the first request: removed after the last
        struct Requests {
            uint32_t uid;
            uint64_t count;  // "addPrinter" requests not yet removed, at least 1
        };
        std::map<ZRPCServerClient*, Requests> requests;  // by connection
    };
    // By name in lower case; no printer without requests.
    std::map<std::string, PrinterUse> m_printers;
    // Removes the entry; the printer with it when it was made here.
    ZResult retirePrinter(std::map<std::string, PrinterUse>::iterator entry);
    ZRef<TLVirtualPrinterManager> m_printerManager;  // made on first use
    // A held task: its parameters and when it was held (m_clock).
    struct HeldTask {
        ZRef<ZDictionary> parameters;
        double since;
    };
    std::map<std::string, std::vector<HeldTask>> m_delayedTasks;  // by session id; no empty lists
    bool m_isExpiryScheduled = false;
    bool m_isShutDown = false;  // held tasks no longer expire
    // Held chat by session id, or "anyConsoleSession"; no empty lists.
    std::map<std::string, std::vector<ZRef<ZDictionary>>> m_delayedChat;
    ZRef<ZSystemSessionsManager> m_sessions;  // made on first use
    std::function<double()> m_clock;
    std::vector<std::pair<ZRPCServerClient*, ZRef<ZDictionary>>> m_sent;  // detached only
    // The handle of each viewer of the cloud agent's last report, by its
    // session token.
    std::map<std::string, std::string> m_viewerHandles;
    uint64_t m_lastViewerHandle = 0;
};
