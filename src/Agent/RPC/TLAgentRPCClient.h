// TLAgentRPCClient: the agent's only link to the service. It finds the
// service's endpoint, connects over the local RPC transport, checks in with
// "updateState", mirrors the state the service reports, turns each call of
// the agent's windows, chat, printer channel and tasks into one message, and
// dispatches the service's messages to the listener lists.
//
// The service must own its socket: a connection whose peer belongs to
// neither root nor this process's user counts as a refused connection, and
// nothing is sent on it (a port left behind by a stopped service may have
// been taken by another local user).
//
// Threads: the transport's callbacks are posted to the home run loop (the
// main thread's when none is given), where connecting, reconnecting and the
// dispatcher run. The MTLAgent operations may be called from any thread; each
// reads or changes the members under m_lock. Listeners are called from the
// home loop without the lock held, in the order of the events.
//
// The owner calls stopSession before its last release, so that no transport
// thread is left calling the client.
//
// Logs name setting keys, never their values: the access code, the proxy
// password and the settings password hash stay out of every log line.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "Shared/RPC/MTLAgent.h"
#include "Agent/RPC/MTLAgentPrinterManager.h"

class TLAgentDaemonEndpoint;
class TLATask;
class ZMutableDictionary;
class ZRPCClient;
class ZRunLoop;

class TLAgentRPCClient : public ZObject, public MTLAgent, public MTLAgentPrinterManager {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "TLAgentRPCClient";
    // Seconds between attempts while the service cannot be reached.
    static constexpr double kReconnectDelay = 1.0;
    // Refused attempts for longer than this end the agent with -2.
    static constexpr double kFailureWindow = 10.0;
    static constexpr double kConnectTimeout = 15.0;
    // Reply time-outs of the sends; kNoReply arms none.
    static constexpr double kShortReply = 15.0;
    static constexpr double kLongReply = 30.0;
    static constexpr double kNoReply = -1.0;

    // endpoints: where the service listens; userServerEndpoint: reported as
    // "endpoint1" (may be null); role: "task" or "remoteControl" (may be
    // null); homeLoop: where the transport's callbacks run (it must outlive
    // the client), null for the main thread.
    static ZRef<TLAgentRPCClient> create(TLAgentDaemonEndpoint* endpoints, ZString* userServerEndpoint,
                                         bool isManagedLaunch, ZString* role, bool isElevated, ZRunLoop* homeLoop);

    // "TLAgentRPCClient" with itself; "MTLAgent" and "MTLChatDelegate" with
    // the agent interface; "MTLAgentPrinterManager" with the printer one.
    void* conformsTo(ZClassName name) override;

    // The clock (seconds since the reference date) the failure window is
    // measured with. Tests set it before startSession.
    void setClock(std::function<double()> clock);

    // MTLChatDelegate
    bool isConnected() override;
    bool isLoggedIn() override;
    bool isAtriumActive() override;
    ZRef<ZObject> chatAccount() override;
    ZResult sendChatMessage(ZDictionary* message) override;

    // MTLAgent
    bool isRemoteAgent() override;
    void startSession() override;
    void stopSession() override;
    int32_t connectionState() override;
    void start() override;
    void stop() override;
    void sendSettings(TLAgentSettings* settings) override;
    void setServices(ZArray* services) override;
    void setLocations(int32_t status, ZArray* locations) override;
    void reportCrash() override;
    void sendTaskResults(ZDictionary* results) override;
    void renameMachine(ZString* name) override;
    void changeComputerID() override;
    void sessionAction(MObject* sessionID, MObject* action, MObject* actionParam) override;
    bool isRunning() override;
    ZRef<ZString> machineUID() override;
    ZRef<ZString> machineName() override;
    ZRef<TLAgentSettings> agentSettings() override;
    ZRef<ZString> productID() override;
    ZRef<ZString> productVersion() override;
    ZRef<ZArray> services() override;
    ZRef<ZArray> remoteClients() override;
    void checkGateway(ZURL* url) override;
    // While set, every settings message carries the password as
    // "settingsPassword"; it is never logged.
    void setSettingsPassword(const ZString* password) override;
    // "checkSettingsPassword" with the password; the answer
    // ("settingsPasswordChecked") is taken on the transport's thread, so the
    // home loop may wait for it. kShortReply at most.
    bool checkSettingsPassword(const ZString* password) override;

    // MTLAgentPrinterManager
    void addPrinter(ZString* humanName, ZString* systemName) override;
    void removePrinter(ZString* systemName) override;

    // Asks the service to enable Ctrl+Alt+Del; sasResultListeners hear each
    // "sasResult" (int32).
    void enableSAS();
    ZCallbackList sasResultListeners;

    // The dispatcher: acts on one message of the service. Runs on the home
    // loop; public for the fuzz target and tests, which call it directly.
    void handleMessage(ZDictionary* message);

    // The tasks' progress observer, on the home loop: relays the result as
    // "taskResults" {"action", "token", "finished", and every entry of the
    // result over these} unless the task discards its results, and forgets
    // the task once it has finished.
    void taskDidProgress(TLATask* task, ZDictionary* result, bool finished);
    // How many started tasks have not finished yet.
    size_t runningTaskCount();

protected:
    TLAgentRPCClient(TLAgentDaemonEndpoint* endpoints, ZString* userServerEndpoint, bool isManagedLaunch,
                     ZString* role, bool isElevated, ZRunLoop* homeLoop);
    ~TLAgentRPCClient() override;

private:
    class TransportEvent;
    class TaskProgress;
    class TaskRelay;

    // On the home loop.
    void connect();
    void scheduleReconnect();
    void onConnected(ZRPCClient* transport, ZResult result);
    void onFailure(ZRPCClient* transport, int32_t code);
    void handleTransportEvent(TransportEvent* event);
    void sendCheckIn();
    void handleUpdateState(ZDictionary* message);
    // Finds the task of the request's "action" among the registered ones
    // and starts it under the request's "token"; a request without both,
    // or one no task answers to, is answered {"status": -5}.
    void startTask(ZDictionary* params);
    void handleTaskProgress(TaskProgress* progress);
    // On the transport's thread: posts the event to the home loop.
    void transportConnected(ZRPCClient* transport, ZResult result);
    void transportMessage(ZRPCClient* transport, ZDictionary* message);
    void transportFailed(ZRPCClient* transport, ZResult code);
    void post(TransportEvent* event);

    // Sends on the current transport once its peer was checked; otherwise
    // the message is dropped with a log line. Any thread.
    void send(ZMutableDictionary* message, double replyTimeout);
    // Whether the peer of the connected transport is root or our own user.
    bool isTrustedPeer(ZRPCClient* transport);
    double now();
    // Calls an int32 result list with the message's number, when it has one.
    void fireResult(ZDictionary* message, const char* key, ZCallbackList& listeners, bool withAgent);

    const ZRef<TLAgentDaemonEndpoint> m_endpoints;
    const ZRef<ZString> m_userServerEndpoint;
    const ZRef<ZString> m_role;
    const bool m_isManagedLaunch;
    const bool m_isElevated;
    // Borrowed: the loop outlives the client (its pending calls hold the
    // client, so holding the loop too would make a cycle). Null: the main
    // thread.
    ZRunLoop* const m_homeLoop;

    std::recursive_mutex m_lock;  // guards every member below
    std::function<double()> m_clock;
    ZRef<ZRPCClient> m_transport;
    bool m_isPeerTrusted = false;       // the transport's peer passed the owner check
    bool m_isReconnectPending = false;  // a connect is scheduled
    bool m_sessionStartNotified = false;
    bool m_isStopped = true;
    bool m_hasFailed = false;           // -2 or -3 reported
    double m_firstFailureTime = -1.0;   // -1: none
    bool m_isRunning = false;
    ZRef<ZString> m_machineUID;
    int32_t m_connectionState = kStateWaitingForService;
    ZRef<ZString> m_machineName;
    ZRef<TLAgentSettings> m_agentSettings;
    ZRef<ZString> m_productID;
    ZRef<ZString> m_productVersion;
    ZRef<ZArray> m_services;
    ZRef<ZArray> m_remoteClients;
    ZRef<ZString> m_settingsPassword;   // sent with the settings; never logged
    // Started tasks by token, until their finished report; the table keeps
    // them alive.
    ZRef<ZMutableDictionary> m_runningTasks;
    // Carries the tasks' reports to the home loop; a new one per session,
    // cut off from the client when the session stops.
    ZRef<TaskRelay> m_taskRelay;

    // The settings password checks on one transport, answered in order.
    // Guarded by m_checkLock alone (taken without m_lock held).
    std::mutex m_checkLock;
    std::condition_variable m_checkAnswered;
    ZRef<ZRPCClient> m_checkTransport;  // where the checks counted below went
    uint64_t m_checksSent = 0;
    uint64_t m_checksAnswered = 0;
    int64_t m_lastCheckResult = -1;  // the answer to check m_checksAnswered
};
