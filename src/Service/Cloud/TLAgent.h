// TLAgent: the service's cloud agent. It holds the agent settings and applies
// their network part (gateway URL, proxy, cloud switch), keeps this computer
// registered with the cloud gateway through a TLGSConnection and follows its
// state, long-polls the gateway for actions ("agentaction") and handles them,
// runs the incoming-connection server (made through the class registry as
// "MTLAgentServer") between start and stop, keeps the automatic access
// code fresh, drives the scanner of local services (TLWardenUpdater),
// routes the gateway's tasks (to a session agent, or run here), follows
// the computer's user sessions while running and announces this computer
// by Bonjour while Connected.
//
// Stopped means unreachable: the gateway is attached only while the agent
// runs, so a stopped agent gets no actions and no tasks; settings sent while
// stopped are kept and applied at the next start.
//
// What the agents ask it to report (task results, chat messages, machine
// names) goes to the gateway and is not kept; a session action goes to the
// connection server.
//
// Observers: stateObservers get (agent) when the visible state may have
// changed; gatewayCheckObservers (agent, requester, result) when a check
// settles; chatObservers (agent, dictionary) for chat and unread counters;
// locationRequestObservers (agent) when the gateway asks for the location.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborModules/RPC/ZRPCObserverList.h"

class MTLAgentServer;
class TLATask;
class TLAgentSettings;
class TLWardenUpdater;
class TLGSConnection;
class TLGSMessage;
class ZArray;
class ZBonjourPublisher;
class ZDictionary;
class TLGSConnectivityCheck;
class ZMutableArray;
class ZNotification;
class ZRandomStream;
class ZString;
class ZTimer;
class ZURL;

class TLAgent : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The connection state of a cloud agent that is stopped.
    static constexpr int32_t kStateStopped = 10;
    // The connection state of a running agent without the cloud, direct
    // connections on.
    static constexpr int32_t kStateDirectOnly = 12;
    // Seconds a long poll may stay open.
    static constexpr double kActionTimeout = 90.0;
    // The most tunnel entries a connection request may carry.
    static constexpr uint64_t kMaxTunnels = 64;
    // Where the gateway is when the settings name none that parses.
    static constexpr char kDefaultGatewayURL[] = "https://gateway.telvane.com/";

    static ZRef<TLAgent> create(const ZArray* services);
    // The product texts a gateway is told about (identifier, code, version).
    void setProduct(const ZString* productID, const ZString* productCode, const ZString* productVersion);

    void* conformsTo(ZClassName name) override;

    void start();
    void stop();
    bool isRunning() const { return m_isRunning; }
    // 10 stopped; the gateway's state while attached (0 to 6); else 12 with
    // direct connections on, 0 without.
    int32_t connectionState() const;
    bool isConnected() const { return connectionState() == 2; }

    void sendSettings(TLAgentSettings* settings);
    // A copy of the current settings.
    ZRef<TLAgentSettings> settings() const;
    // The agents' list of local services (TLWardenDesc): scanned anew and
    // given to the connection server.
    void setServices(const ZArray* services);
    // The scanner's list with the online states of its last scan.
    ZArray* services() const;
    void updateSessionAgents(const ZDictionary* agents);
    ZDictionary* sessionAgents() const;
    // The connection server while running, or null.
    MTLAgentServer* connectionServer() const { return m_connectionServer.get(); }
    // The connection server's session records (one per viewer whose remote
    // control started) as it last reported them while running, else null.
    // A change goes to the state observers.
    ZArray* remoteClients() const { return m_remoteClients.get(); }
    // The gateway connection while attached, or null.
    TLGSConnection* gateway() const { return m_gateway.get(); }
    // The name the gateway knows this machine by (none before it said).
    ZRef<ZString> machineName() const;
    // The gateway's machine uid while attached, else null.
    ZRef<ZString> machineUID() const;
    // Makes a new automatic access code when there is none or it expired
    // (mode 0 only); tells the connection server and the state observers
    // when it did.
    void updateAccessCode();
    // Six characters: two of a 56-character set without look-alikes, then
    // four digits; null when the random source fails. Bytes that would
    // favour some characters are drawn again.
    static ZRef<ZString> randomAccessCode(ZRandomStream* random);
    static ZRef<ZString> randomAccessCode();

    // Status codes of task results.
    static constexpr int32_t kTaskNoClass = -5;
    static constexpr int32_t kTaskNotPermitted = -8;
    static constexpr int32_t kTaskUpdateRunning = -15001;

    // Reports to the gateway; none is kept once sent (or dropped).
    // A "task" request while attached; dropped (and logged) otherwise.
    void sendTaskResults(const ZDictionary* results);
    // A "chat" request {"action": "send", ...the message}; 0 sent, -1 when
    // stopped or without the gateway. The reply goes to the chat observers.
    int32_t sendChatMessage(const ZDictionary* message);
    // A "machine-rename" request (the computer's name when name is null);
    // the name becomes the agent's once the gateway answers status 0.
    void renameMachine(const ZString* name);
    // A gateway task: refused at once with kTaskNotPermitted unless the
    // permissions allow its tag; then made by its tag through the class
    // registry (kTaskNoClass when no task class has it) and either handed to
    // a session agent through the task observers, when the task wants one,
    // or started here, where its results go to the gateway as "task"
    // reports until it finishes. "cancelTask" cancels the task of its
    // "relatedTaskToken" running here and answers 0 (kTaskNoClass without
    // one); a second "updateAgent" answers kTaskUpdateRunning.
    void handleTaskAction(const ZDictionary* action);
    // The tasks running in the service, by token.
    size_t runningTaskCount() const { return m_tasks.size(); }
    // Registers again under a new identity when attached.
    void changeComputerID();
    // An action on a viewer's session (by its token) asked by an agent of
    // requesterSessionID, for the connection server's performSessionAction
    // (which acts on the viewers of the requester's session only, unless
    // isPrivileged). kZErrNotFound while there is no connection server, else
    // its answer.
    ZResult sessionAction(const ZString* sessionToken, const ZString* action, const ZString* requesterSessionID,
                          bool isPrivileged);
    // Tries the gateway at the URL for the requester: the first state other
    // than "connecting" it reaches goes to the gateway-check observers. A
    // newer check replaces one still running, whose requester hears nothing;
    // so does a URL the gateway client cannot use (not http or https).
    void checkGateway(ZURL* url, MObject* requester);
    int64_t computerIDChanges() const { return m_computerIDChanges; }
    // The location answers for the gateway: a status (0, or -8 when location
    // reporting is not permitted, -1 when no agent can be asked) with the
    // locations found, if any; the last status is what the gateway is told.
    void setLocations(int32_t status, const ZArray* locations);
    // The locations of the last answer that had any (ZLocation), or null.
    ZArray* lastLocations() const { return m_lastLocations.get(); }
    // A diagnostic crash asked for by an agent: only logged.
    void reportCrash();

    // Bonjour: while the gateway is Connected, "publish_bonjour" is on and
    // remote control or file transfer is offered, this computer is announced
    // as kBonjourType on kBonjourPort under the gateway's machine name, with
    // the connection server's text record (the gateway's machine uid and the
    // rights offered). Republished after every gateway state change, new
    // settings, and a new machine name.
    static constexpr char kBonjourType[] = "_telvaneagent._tcp.";
    static constexpr int32_t kBonjourPort = 5850;
    // The publisher used instead of the first available one (tests).
    void setBonjourPublisher(ZBonjourPublisher* publisher);
    // The announced service, or null.
    ZObject* bonjourService() const { return m_bonjourService.get(); }

    // The long poll's finish observer, also the entry of the action fuzz
    // target: one gateway action, checked key by key; wrong kinds are logged
    // and change nothing. The poll is re-armed after every action that has a
    // type.
    void handleAgentAction(TLGSMessage* message, const ZDictionary* reply);
    // The "ts" of the long poll (seconds since 2001-01-01).
    double actionTimestamp() const { return m_actionTimestamp; }
    // The long poll in flight, or null.
    TLGSMessage* actionMessage() const { return m_actionMessage.get(); }
    // The parameters of the last cloud connection request taken while
    // running ("token", "tunnels", "sessionID", "localMachineUID", "peerURL",
    // "cryptMethod", "cryptKey", "userInfo", "info", "agentless",
    // "rcIntentEnabled", "ftIntentEnabled"), or null. They go to the
    // connection server's connectHyper.
    ZDictionary* lastTunnelRequest() const { return m_lastTunnelRequest.get(); }

    ZRPCObserverList stateObservers;
    ZRPCObserverList gatewayCheckObservers;
    ZRPCObserverList chatObservers;
    ZRPCObserverList locationRequestObservers;
    // (agent, task parameters): a task for a session agent.
    ZRPCObserverList taskObservers;

    // Local services and user sessions. A finished scan of the local
    // services goes to servicesObservers (agent) and, when the report
    // changed, to the gateway as "svcupdate": the online services, then
    // "tlp" and "tlp_ft" as the settings offer them. While running, the
    // session table is tracked; a change is sent as "systemsessionschange",
    // replacing a report still in flight. Both are sent again after every
    // reconnection; reports wait while the gateway is not connected.
    ZRPCObserverList servicesObservers;
    TLWardenUpdater* servicesScanner() const { return m_servicesScanner.get(); }
    // One record per user session of the sessions manager.
    ZRef<ZArray> systemSessionsList() const;
    // The session list last taken for the gateway (empty before any).
    ZArray* systemSessions() const { return m_systemSessions.get(); }
    bool isSessionsPending() const { return m_isSessionsPending; }

    // Tests: seconds since 2001-01-01 (null restores the system clock); the
    // gateway connection attached instead of the shared one.
    using Clock = std::function<double()>;
    void setClockForTesting(Clock clock) { m_clock = std::move(clock); }
    void setGatewayForTesting(ZRef<TLGSConnection> gateway);

protected:
    TLAgent();
    ~TLAgent() override;

    // The access-code timer's tick (every 60 s while running).
    void accessCodeTimerFired();

private:
    double now() const;
    void gatewayChecked(int32_t result);
    void attachGateway();
    void detachGateway();
    void observeGateway();
    // setURL and the registration fields on the attached gateway; acl only
    // when asked for (null leaves the gateway's field as it was).
    void configureGateway(bool withACL);
    void cancelGatewayMessages();
    void gsStateChanged();
    // The connection server's report, on its thread: carried to the main
    // thread as {"server", "sessions"}.
    void connectionServerReported(MObject* server, ZArray* sessions);
    void remoteClientsChanged(ZDictionary* report);
    void applyProxySettings(const TLAgentSettings* settings);
    void pushSettingsToServer();
    void sendAgentAction(bool freshTimestamp);
    void didTimeoutAction(TLGSMessage* message);
    void handleTunnelConnect(const ZDictionary* action);
    void handleACLAction(const ZDictionary* action, bool isRemoval);
    void handleBadgesUpdate(const ZDictionary* action);
    // Sends a request of the name with the finish observer; null when there
    // is no gateway or no request could be made.
    ZRef<TLGSMessage> sendGatewayMessage(const char* name, const ZDictionary* body,
                                         void (TLAgent::*finished)(TLGSMessage*, ZDictionary*));
    static void forgetMessage(std::vector<ZRef<TLGSMessage>>& messages, const TLGSMessage* message);
    void taskResultSent(TLGSMessage* message, ZDictionary* reply);
    void renameFinished(TLGSMessage* message, ZDictionary* reply);
    void chatSent(TLGSMessage* message, ZDictionary* reply);
    void locationsSent(TLGSMessage* message, ZDictionary* reply);
    // Sends the pending location report while running and Connected.
    void sendPendingReports();
    void sendLocations();
    // The scanner's finished observer: tells the services observers, then
    // rebuilds the services report and sends it when it changed.
    void servicesScanned(TLWardenUpdater* scanner, ZArray* results);
    void sendServices();
    void servicesSent(TLGSMessage* message, ZDictionary* reply);
    // Sessions tracking from start to stop.
    void startSessionsTracking();
    void stopSessionsTracking();
    void systemSessionsChanged(ZNotification* notification);
    void sendSystemSessions();
    void systemSessionsSent(TLGSMessage* message, ZDictionary* reply);

    // Task routing, post-mortem of an agent update, Bonjour.
    // Makes the task of the parameters' tag and hands it to a session agent
    // or starts it here; false when no task class has the tag.
    bool startTask(const ZDictionary* parameters);
    // A task's progress observer, on the task's thread: carried to the main
    // thread as {"task", "result", "finished"}.
    void taskProgressed(MObject* task, MObject* result, bool finished);
    void taskDidProgress(ZDictionary* progress);
    // Stops hearing from the tasks running here and cancels them.
    void forgetTasks();
    // The saved outcome of an agent update that replaced the programs, sent
    // once as its last "task" report.
    void sendUpdateAgentPostMortem();
    void publishBonjour();
    void dropBonjourService();
    // On the publisher's thread, with the name it was published under.
    void bonjourPublished(ZString* name, ZObject* service, ZResult result);
    std::map<std::string, ZRef<TLATask>> m_tasks;  // running in the service, by token
    ZRef<ZBonjourPublisher> m_bonjourPublisher;     // set by tests
    bool m_hasBonjourPublisher = false;
    ZRef<ZObject> m_bonjourService;  // the announcement, while published

    Clock m_clock;
    bool m_isRunning = false;
    ZRef<ZString> m_productID;
    ZRef<ZString> m_productCode;
    ZRef<ZString> m_productVersion;
    ZRef<ZArray> m_capabilities;      // permission names sent with the registration
    ZRef<TLAgentSettings> m_settings;  // the defaults until the first sendSettings
    bool m_hasReceivedSettings = false;  // the first sendSettings counts as a network change
    ZRef<ZString> m_machineName;
    ZRef<TLGSConnection> m_gateway;         // while attached
    ZRef<TLGSConnection> m_testGateway;     // attached instead of the shared one
    ZRef<TLGSMessage> m_actionMessage;      // the long poll
    ZRef<TLGSMessage> m_pongMessage;        // the last "agentpong"
    double m_actionTimestamp = 0;
    ZRef<MTLAgentServer> m_connectionServer;  // from start to stop
    ZRef<ZArray> m_remoteClients;             // its last report, from start to stop
    ZRef<ZTimer> m_accessCodeTimer;           // from start to stop
    ZRef<ZRandomStream> m_randomStream;       // made on first use
    ZRef<ZDictionary> m_sessionAgents;
    int64_t m_computerIDChanges = 0;
    ZRef<ZArray> m_lastLocations;
    ZRef<ZDictionary> m_lastTunnelRequest;
    std::vector<ZRef<TLGSMessage>> m_taskMessages;  // task results in flight
    std::vector<ZRef<TLGSMessage>> m_chatInFlight;  // chat messages in flight
    ZRef<TLGSMessage> m_renameMessage;              // left alone by the state changes
    ZRef<ZString> m_pendingMachineName;             // what m_renameMessage asks for
    ZRef<TLGSMessage> m_locationMessage;
    int32_t m_locationStatus = 0;
    ZRef<ZArray> m_pendingLocations;  // ZLocation, until sent
    ZRef<ZArray> m_reportedServices;   // the last services report made
    // The current services list with the online states its last scan found;
    // null until a scan of this list has finished.
    ZRef<ZArray> m_scannedServices;
    bool m_isServicesPending = false;  // until the gateway answered it
    ZRef<TLGSMessage> m_servicesMessage;
    ZRef<TLWardenUpdater> m_servicesScanner;  // the local services and their scans
    bool m_isTrackingSessions = false;        // from start to stop
    ZRef<ZArray> m_systemSessions;            // the session records last taken
    bool m_isSessionsPending = false;         // until the gateway answered them
    ZRef<TLGSMessage> m_sessionsMessage;
    ZRef<TLGSConnectivityCheck> m_gatewayCheck;  // the last check, until the next
    ZRef<MObject> m_gatewayCheckRequester;       // who asked for it
};
