#include "Agent/RPC/TLAgentRPCClient.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Agent/RPC/TLAgentDaemonEndpointRegistry.h"
#include "Agent/RPC/TLAgentRPCPythonService.h"
#include "Shared/Tasks/TLATask.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLWardenDesc.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/RPC/ZRPCTestSupport.h"
#include "Platform/Registry/ZFileManagerRegistry.h"
#include "Platform/Power/ZPowerLogind.h"
#include "Platform/Registry/ZRegistryTestRoots.h"
#include "Platform/Sessions/ZAccessToken.h"
#include "Platform/Sessions/ZSessionTestSupport.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTestStrings.h"

namespace {

constexpr double kSoon = 20.0;
constexpr const char* kPortPath = "HKEY_LOCAL_MACHINE/SOFTWARE/Quorvel/Telvane Agent/kTLWardenPort";

// Records the client's listener calls and lets the test wait for them. The
// listeners are direct selectors: they run on the home loop.
class Listener : public ZObject {
public:
    void observe(TLAgentRPCClient* client) {
        client->sessionStartListeners.add(ZSelector::createWithMethod(this, &Listener::sessionStart));
        client->stateListeners.add(ZSelector::createWithMethod(this, &Listener::state));
        client->servicesListeners.add(ZSelector::createWithMethod(this, &Listener::services));
        client->locationRequestListeners.add(ZSelector::createWithMethod(this, &Listener::location));
        client->showGUIListeners.add(ZSelector::createWithMethod(this, &Listener::showGUI));
        client->failureListeners.add(ZSelector::createWithMethod(this, &Listener::failure));
        client->gatewayCheckListeners.add(ZSelector::createWithMethod(this, &Listener::gateway));
        client->printerResultListeners.add(ZSelector::createWithMethod(this, &Listener::printer));
        client->sasResultListeners.add(ZSelector::createWithMethod(this, &Listener::sas));
        client->chatMessageListeners.add(ZSelector::createWithMethod(this, &Listener::chat));
        client->chatStateListeners.add(ZSelector::createWithMethod(this, &Listener::chatState));
    }
    void sessionStart(MTLAgent*) { note("sessionStart"); }
    void state(MTLAgent* agent) { note("state", agent->connectionState()); }
    void services(MTLAgent*) { note("services"); }
    void location(MTLAgent*) { note("location"); }
    void showGUI(MTLAgent*) { note("showGUI"); }
    void failure(MTLAgent*, int32_t code) { note("failure", code); }
    void gateway(MObject*, int32_t code) { note("gateway", code); }
    void printer(int32_t code) { note("printer", code); }
    void sas(int32_t code) { note("sas", code); }
    void chat(ZDictionary* message) {
        note("chat:" + ZTestText(message->stringForKey(ZTestString("chatuid").get())));
    }
    void chatState() { note("chatState"); }

    std::vector<std::string> events() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }
    size_t count(const std::string& event) {
        std::lock_guard<std::mutex> guard(m_lock);
        return countLocked(event);
    }
    bool waitFor(const std::string& event, size_t howMany = 1, double seconds = kSoon) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                  [&] { return countLocked(event) >= howMany; });
    }

private:
    void note(const std::string& event, int32_t value) { note(event + "=" + std::to_string(value)); }
    void note(const std::string& event) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(event);
        m_changed.notify_all();
    }
    size_t countLocked(const std::string& event) {
        size_t n = 0;
        for (const std::string& e : m_events)
            n += e == event;
        return n;
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

// Collects the debug output and lets the test wait for a line.
using LogCapture = ZDebugCapture;

// A task of the tests (tag "echoForTest"): reports its parameter "report"
// as its one, finished result, at once on the starting thread.
class TLATaskEchoForTest : public TLATask {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create() { return ZRef<ZObject>(new TLATaskEchoForTest); }
    void* conformsTo(ZClassName name) override { return ZConformsToChain<TLATaskEchoForTest, TLATask>(this, name); }
    ZRef<ZString> tag() override { return ZString::constant("echoForTest"); }
    void startWithParams(ZDictionary* params, double) override {
        ZRef<ZDictionary> report = params->dictionaryForKey(ZString::constant("report").get());
        notifyProgress(report.get(), /*finished=*/true);
    }
    void cancel() override {}

protected:
    ~TLATaskEchoForTest() override = default;
};
Z_DEFINE_CLASS_NAME(TLATaskEchoForTest);
Z_REGISTER_IMPLEMENTATION(TLATaskEchoForTest, TLATask, &TLATaskEchoForTest::create, 1);

// Runs on the loop after everything queued there before it.
class LoopBarrier : public ZObject {
public:
    bool pass(ZRunLoop* loop, double seconds = kSoon) {
        if (ZPerformSelector(ZSelector::createWithMethod(this, &LoopBarrier::reached), loop, false).failed())
            return false;
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return m_isReached; });
    }

private:
    void reached() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_isReached = true;
        m_changed.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_isReached = false;
};

// A home run loop on a thread of its own, the registry in a temporary
// folder, the debug output captured at level 3, and a client.
class TLAgentRPCClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_level = ZDebugLevel();
        ZDebugSetLevel(3);
        m_loop = ZRunLoop::create();
        ASSERT_TRUE(m_loop);
        m_thread = std::thread([loop = m_loop] { (void)loop->run(); });  // ends when stopped
        m_registry = ZFileManagerRegistry::manager();
        m_client = TLAgentRPCClient::create(TLAgentDaemonEndpointRegistry::create().get(),
                                            ZTestString("ip://127.0.0.1:40000").get(), /*isManagedLaunch=*/true,
                                            ZTestString("task").get(), /*isElevated=*/false, m_loop.get());
        m_listener = ZRef<Listener>(new Listener);
        m_listener->observe(m_client.get());
    }
    void TearDown() override {
        m_client->stopSession();
        m_loop->stop();
        m_thread.join();
        m_client = nullptr;
        ZDebugSetLevel(m_level);
    }
    void setPort(int port) {
        ASSERT_TRUE(m_registry->setValueAtPath(ZNumber::numberWithInt(port).get(), ZTestString(kPortPath).get()).ok());
    }
    void removePort() { ASSERT_TRUE(m_registry->removeItemAtPath(ZTestString(kPortPath).get()).ok()); }
    // A port nobody listens on.
    static int closedPort() {
        ZRef<ZSocketEndpoint> any = ZSocketEndpoint::endpointWithAddressString(ZTestString("127.0.0.1").get(), 0);
        ZRef<ZServerSocket> socket = ZSocket::tcpSocketBoundToEndpoint(any.get(), /*reuseAddress=*/false);
        ZRef<ZSocketEndpoint> local = socket ? socket->localEndpoint() : nullptr;
        const int port = local ? local->port() : 0;
        if (socket)
            socket->close();
        return port;
    }

    ZRegistryTestRoots m_roots;
    LogCapture m_capture;
    int32_t m_level = 0;
    ZRef<ZRunLoop> m_loop;
    std::thread m_thread;
    ZRef<ZFileManagerRegistry> m_registry;
    ZRef<TLAgentRPCClient> m_client;
    ZRef<Listener> m_listener;
};

}  // namespace

// The whole conversation with a Python service: the check-in with its keys,
// every message the agent sends, every message the service sends (bad kinds
// included), ending with "shutdown".
TEST_F(TLAgentRPCClientTest, TalksToAPythonService) {
    PythonService service(R"PY(
m = recv(c)
session = [k for k in ('systemSessionID', 'user') if k in m]
print('checkin', kinds({k: v for k, v in m.items() if k not in session}), len(session) in (0, 2))
print('values', m['isManagedLaunch'], m['elevated'], m['endpoint1'], m['role'])
send(c, {'msg': 'updateState', 'isRunning': True, 'connectionState': 2, 'remoteClients': [{'id': 'a'}],
         'machineUID': 'uid-1', 'productID': 'pid', 'productVersion': '1.2', 'machineName': 'host',
         'services': [{'serviceType': 'vnc', 'servicePort': 5900, 'serviceIsOnline': True}, {'serviceType': 'x'}],
         'agentSettings': {'kTLAgentAccessCodeMode': 1, 'kTLAgentAccessCode': 'secret-code',
                           'proxy_mode': 'custom', 'proxy_password': 'secret-pass', 'disable_dd': True}})
for i in range(16):
    m = recv(c)
    print(m['msg'], kinds(m))
    if m['msg'] == 'setServices':
        print(' ', [sorted(d.items()) for d in m['services']])
    if m['msg'] == 'kTLAgentRPCMessageSetSettings':
        s = m['kTLAgentRPCMessageSetSettingsParamSettings']
        print(' ', s['kTLAgentAccessCodeMode'], s['kTLAgentAccessCode'], s['proxy_password'], m.get('settingsPassword'))
send(c, {'msg': 'servicesUpdate', 'services': [{'serviceType': 'rdp', 'servicePort': 3389}]})
send(c, {'msg': 'executeTask', 'params': {'action': 'killProcess', 'token': 't1'}})
m = recv(c)
print('task', sorted(m['results'].items()))
for reply in ({'msg': 'addPrinter', 'printerResult': 0}, {'msg': 'removePrinter', 'printerResult': -1},
              {'msg': 'enableSAS', 'sasResult': 3}, {'msg': 'checkGatewayReply', 'result': -7},
              {'msg': 'chatMessage', 'tag': 'x', 'chatuid': 'c1', 'content': 'hi'}, {'msg': 'requestLocation'},
              {'msg': 'showGUI'}, {'msg': 'ack'}, {'msg': 'bogus'},
              {'msg': 'updateState', 'connectionState': '5', 'services': 'x', 'remoteClients': 7},
              {'msg': 'addPrinter'}, {'msg': 'executeTask', 'params': 'x'}, {'msg': 'servicesUpdate', 'services': 5},
              {'msg': 'shutdown'}, {'msg': 'shutdown'}):
    send(c, reply)
print('end', recv(c))
)PY");
    ASSERT_GT(service.port(), 0);
    setPort(service.port());
    m_client->startSession();
    ASSERT_TRUE(m_listener->waitFor("sessionStart"));
    ASSERT_TRUE(m_listener->waitFor("state=2"));
    EXPECT_TRUE(m_client->isConnected());
    EXPECT_TRUE(m_client->isRunning());
    EXPECT_EQ(ZTestText(m_client->machineUID()), "uid-1");
    EXPECT_EQ(ZTestText(m_client->machineName()), "host");
    EXPECT_EQ(ZTestText(m_client->productVersion()), "1.2");
    ASSERT_EQ(m_client->services()->count(), 1u);  // the one without a port is skipped
    EXPECT_EQ(ZTestText(m_client->services()->objectAtIndex(0)->description()), "vnc:5900 online");
    EXPECT_EQ(m_client->remoteClients()->count(), 1u);
    ZRef<TLAgentSettings> settings = m_client->agentSettings();
    EXPECT_EQ(settings->accessCode().mode, 1);
    EXPECT_TRUE(settings->settings()->boolForKey(ZTestString("disable_dd").get()));

    // The send table, in order.
    m_client->start();
    m_client->stop();
    settings->accessCode().code = ZTestString("new-secret");
    m_client->sendSettings(settings.get());
    EXPECT_EQ(ZTestText(m_client->agentSettings()->accessCode().code), "new-secret");
    // While the settings lock is held open by a password, it goes along.
    m_client->setSettingsPassword(ZTestString("lock-pw").get());
    m_client->sendSettings(settings.get());
    m_client->setSettingsPassword(nullptr);
    ZRef<ZArray> services = ZArray::arrayWithObject(TLWardenDesc::create(ZTestString("vnc").get(), 5901, false).get());
    m_client->setServices(services.get());
    m_client->setLocations(0, ZArray::arrayWithObject(ZMutableDictionary::dictionary().get()).get());
    m_client->reportCrash();
    m_client->sendTaskResults(nullptr);  // nothing is sent
    m_client->sendTaskResults(ZMutableDictionary::dictionary().get());
    m_client->renameMachine(ZTestString("new-name").get());
    m_client->changeComputerID();
    m_client->sessionAction(ZTestString("s1").get(), ZTestString("disconnect").get(), nullptr);
    EXPECT_EQ(m_client->sendChatMessage(nullptr).code(), kZOK);  // nothing is sent
    EXPECT_EQ(m_client->sendChatMessage(ZMutableDictionary::dictionary().get()).code(), kZOK);
    m_client->addPrinter(ZTestString("Telvane Printer").get(), ZTestString("tvpr").get());
    m_client->removePrinter(ZTestString("tvpr").get());
    m_client->enableSAS();
    m_client->checkGateway(ZURL::URLWithString(ZTestString("https://gw.example/").get()).get());

    ASSERT_TRUE(m_listener->waitFor("failure=-3"));
    m_client->stopSession();  // as the ending agent does: the service hears the close
    const std::string output = service.finish();
    EXPECT_EQ(output,
              "checkin elevated:bool endpoint1:str isManagedLaunch:bool msg:str role:str True\n"
              "values True False ip://127.0.0.1:40000 task\n"
              "start msg:str\n"
              "stop msg:str\n"
              "kTLAgentRPCMessageSetSettings kTLAgentRPCMessageSetSettingsParamSettings:dict msg:str\n"
              "  1 new-secret secret-pass None\n"
              "kTLAgentRPCMessageSetSettings kTLAgentRPCMessageSetSettingsParamSettings:dict msg:str "
              "settingsPassword:str\n"
              "  1 new-secret secret-pass lock-pw\n"
              "setServices msg:str services:list\n"
              "  [[('serviceIsOnline', False), ('servicePort', 5901), ('serviceType', 'vnc')]]\n"
              "setLocations locations:list msg:str status:int\n"
              "__crash__ msg:str\n"
              "taskResults msg:str results:dict\n"
              "kTLAgentRPCMessageMachineRename msg:str name:str\n"
              "changeComputerID msg:str\n"
              "sessionAction action:str msg:str sessionID:str\n"
              "chatMessage message:dict msg:str\n"
              "addPrinter humanName:str msg:str systemName:str\n"
              "removePrinter msg:str systemName:str\n"
              "enableSAS msg:str\n"
              "checkGatewayRequest msg:str url:str\n"
              "task [('action', 'killProcess'), ('status', -5), ('token', 't1')]\n"
              "end None\n");

    // The receive table, bad kinds ignored or keeping the cached values.
    EXPECT_EQ(m_listener->count("services"), 1u);
    EXPECT_EQ(ZTestText(m_client->services()->objectAtIndex(0)->description()), "rdp:3389 offline");
    EXPECT_EQ(m_listener->count("printer=0"), 1u);
    EXPECT_EQ(m_listener->count("printer=-1"), 1u);
    EXPECT_EQ(m_listener->count("sas=3"), 1u);
    EXPECT_EQ(m_listener->count("gateway=-7"), 1u);
    EXPECT_EQ(m_listener->count("chat:c1"), 1u);
    EXPECT_EQ(m_listener->count("location"), 1u);
    EXPECT_EQ(m_listener->count("showGUI"), 1u);
    EXPECT_EQ(m_listener->count("sessionStart"), 1u);
    EXPECT_EQ(m_listener->count("failure=-3"), 1u);  // the second "shutdown" finds the agent ending
    EXPECT_EQ(m_client->connectionState(), 2);       // "5" as text kept the state
    EXPECT_EQ(m_client->remoteClients()->count(), 1u);
    EXPECT_FALSE(m_client->isRunning());
    EXPECT_FALSE(m_client->machineUID());
    EXPECT_EQ(ZTestText(m_client->agentSettings()->accessCode().code), "new-secret");  // no agentSettings: kept
    const std::string log = m_capture.text();
    EXPECT_EQ(m_capture.count("unknown message: [bogus]."), 1u);
    EXPECT_EQ(m_capture.count("connectionState of the wrong kind"), 1u);
    EXPECT_EQ(m_capture.count("reply without a printerResult number"), 1u);
    EXPECT_EQ(m_capture.count("executeTask without a params dictionary"), 1u);
    EXPECT_EQ(m_capture.count("sending new settings:"), 2u);
    // Key names only: no access code, proxy password, settings password or
    // their values.
    EXPECT_EQ(log.find("secret"), std::string::npos);
    EXPECT_EQ(log.find("lock-pw"), std::string::npos);
}

// "executeTask" from a Python service: each tag starts its task and every
// result comes back as "taskResults"; tags no task answers to, and requests
// without an action or a token, get -5 without "finished".
TEST_F(TLAgentRPCClientTest, RunsTasksForAPythonService) {
    ZPowerLogind::setDryRun(true);
    ASSERT_TRUE(ZPowerLogind::isDryRun());  // before any task runs
    const uid_t uid = geteuid() == 0 ? 65534 : geteuid();
    const gid_t gid = geteuid() == 0 ? 65534 : getegid();
    std::string user;
    ZLookupUID(uid, &user, nullptr, nullptr, nullptr);
    ZRef<ZSessionTable> table = ZSessionTable::create();
    ZSessionEntry entry = ZTestSessionEntry(5, user.empty() ? "user" : user, uid, gid);
    entry.groups = {gid};
    entry.logindName = "c5";
    table->setSession(entry);
    ZSharedSessionTableScope scope(table);

    PythonService service(R"PY(
recv(c)
send(c, {'msg': 'updateState', 'connectionState': 2, 'agentSettings': {}})
def task(params):
    send(c, {'msg': 'executeTask', 'params': params})
def results():
    m = recv(c)
    return m['results'] if m and m.get('msg') == 'taskResults' else m
def until_finished():
    all = []
    while True:
        r = results()
        all.append(r)
        if r.get('finished'):
            return all
def show(r):
    return sorted((k, v) for k, v in r.items() if k not in ('processes', 'output'))
for params in ({'action': 'killProcess', 'token': 'k'}, {'action': 'updateAgent', 'token': 'u'},
               {'action': 'noSuchTask', 'token': 'n'}, {'token': 'no-action'}, {'action': 'consoleUsers'},
               {'action': 5, 'token': 'bad-kind'}, {'action': 'consoleUsers', 'token': 7}):
    task(params)
    print('answer', show(results()))
task({'action': 'consoleUsers', 'token': 'discarded', 'discard_result': True})
task({'action': 'echoForTest', 'token': 'e', 'report': {'status': 1, 'finished': False, 'action': 'other'}})
print('override', show(results()))
task({'action': 'consoleUsers', 'token': 'a'})
task({'action': 'consoleUsers', 'token': 'b'})
print('pair', sorted(show(r) for r in (results(), results())))
task({'action': 'system', 'token': 's', 'action_type': 'restart', 'force': True})
print('system', [show(r) for r in until_finished()])
task({'action': 'system', 'token': 'sleep', 'action_type': 'sleep'})
print('sleep', [show(r) for r in until_finished()])
task({'action': 'launchApplication', 'token': 'l', 'application': 'x "y" $(z)', 'systemSessionID': '5'})
print('launch', [show(r) for r in until_finished()])
task({'action': 'execute', 'token': 'x', 'systemSessionID': '5', 'command': 'printf hello'})
run = until_finished()
print('execute', b''.join(r.get('output', b'') for r in run), [show(r) for r in run])
task({'action': 'processList', 'token': 'p'})
r = results()
pids = [p['pid'] for p in r['processes']]
print('processList', show(r), len(pids) > 1, 0 not in pids, abs(sum(p['cpu%'] for p in r['processes'])) < 1)
send(c, {'msg': 'shutdown'})
print('end', recv(c))
)PY");
    ASSERT_GT(service.port(), 0);
    setPort(service.port());
    m_client->startSession();
    ASSERT_TRUE(m_listener->waitFor("failure=-3", 1, 60.0));
    m_client->stopSession();
    const std::string output = service.finish();
    EXPECT_EQ(output,
              "answer [('action', 'killProcess'), ('status', -5), ('token', 'k')]\n"
              "answer [('action', 'updateAgent'), ('status', -5), ('token', 'u')]\n"
              "answer [('action', 'noSuchTask'), ('status', -5), ('token', 'n')]\n"
              "answer [('status', -5), ('token', 'no-action')]\n"
              "answer [('action', 'consoleUsers'), ('status', -5)]\n"
              "answer [('status', -5), ('token', 'bad-kind')]\n"
              "answer [('action', 'consoleUsers'), ('status', -5)]\n"
              "override [('action', 'other'), ('finished', False), ('status', 1), ('token', 'e')]\n"
              "pair [[('action', 'consoleUsers'), ('finished', True), ('status', 0), ('token', 'a')], "
              "[('action', 'consoleUsers'), ('finished', True), ('status', 0), ('token', 'b')]]\n"
              "system [[('action', 'system'), ('finished', True), ('status', 0), ('token', 's')]]\n"
              "sleep [[('action', 'system'), ('finished', False), ('seq', 0), ('status', 0), ('token', 'sleep')], "
              "[('action', 'system'), ('finished', True), ('seq', 1), ('status', 0), ('token', 'sleep')]]\n"
              "launch [[('action', 'launchApplication'), ('finished', True), ('status', 0), ('token', 'l')]]\n"
              "execute b'hello' [[('action', 'execute'), ('finished', False), ('seq', 0), ('status', 0), "
              "('token', 'x')], [('action', 'execute'), ('exitStatus', 0), ('finished', True), ('seq', 1), "
              "('status', 0), ('token', 'x')]]\n"
              "processList [('action', 'processList'), ('finished', True), ('status', 0), ('token', 'p')] True True "
              "True\n"
              "end None\n");
    // The power layer heard the restart (forced) and the sleep, and the
    // launch got its argument vector as it was.
    ZRef<ZArray> requests = ZPowerLogind::recordedRequests();
    std::vector<std::string> actions;
    for (uint64_t i = 0; i < requests->count(); ++i) {
        auto* request = ZConformsTo<ZDictionary>(requests->objectAtIndexUnretained(i));
        actions.push_back(ZTestText(request->stringForKey(ZTestString("action").get())));
        if (actions.back() == "launch") {
            EXPECT_EQ(ZTestTexts(request->objectForKey(ZTestString("arguments").get()).get()),
                      std::vector<std::string>{"x \"y\" $(z)"});
        }
        if (actions.back() == "RebootWithFlags") {
            EXPECT_EQ(request->longLongForKey(ZTestString("flags").get()), 0);
        }
    }
    EXPECT_EQ(actions, (std::vector<std::string>{"RebootWithFlags", "SuspendWithFlags", "launch"}));
    // Every task left the table, the discarded one included, once its
    // finished report had been handled on the home loop.
    ZRef<LoopBarrier> barrier(new LoopBarrier);
    ASSERT_TRUE(m_capture.waitFor("finished task consoleUsers (discarded)"));
    ASSERT_TRUE(barrier->pass(m_loop.get()));
    EXPECT_EQ(m_client->runningTaskCount(), 0u);
    EXPECT_EQ(m_capture.count("cannot find task for tag noSuchTask"), 1u);
    EXPECT_EQ(m_capture.count("executeTask without an action or a token string"), 4u);
    ZPowerLogind::setDryRun(false);
    ZPowerLogind::clearRecordedRequests();
}

// Refused connections: retried every second, -2 exactly once when more than
// 10 s have passed since the session started, and no attempt after it.
TEST_F(TLAgentRPCClientTest, GivesUpAfterTenSecondsOfRefusedConnections) {
    // The clock answers in turn: the session's start, then each failure.
    std::deque<double> times = {1000.0, 1005.0, 1010.0, 1010.001};
    m_client->setClock([&times] {
        const double t = times.front();
        if (times.size() > 1)
            times.pop_front();
        return t;
    });
    setPort(closedPort());
    m_client->startSession();
    ASSERT_TRUE(m_listener->waitFor("failure=-2"));
    EXPECT_EQ(m_capture.count("RPC client failed to connect"), 3u);
    EXPECT_EQ(m_capture.count("shutdown timeout"), 1u);
    // The first refused attempt already fell back to waiting.
    EXPECT_EQ(m_listener->count("sessionStart"), 1u);
    EXPECT_FALSE(m_capture.waitFor("Connecting to daemon...", 4, 1.5));
    EXPECT_EQ(m_listener->count("failure=-2"), 1u);
    // Sends without a connection are dropped with a line; services set to
    // none are sent and cached as an empty list.
    m_client->start();
    EXPECT_EQ(m_capture.count("no connection to the service, dropping [start]"), 1u);
    m_client->setServices(nullptr);
    EXPECT_EQ(m_capture.count("no connection to the service, dropping [setServices]"), 1u);
    ASSERT_TRUE(m_client->services());
    EXPECT_EQ(m_client->services()->count(), 0u);
}

// After a lost connection the window starts at the first refused attempt,
// not at the loss.
TEST_F(TLAgentRPCClientTest, CountsTheWindowFromTheFirstRefusalAfterALoss) {
    std::deque<double> times = {0.0, 500.0, 510.0, 510.001};
    m_client->setClock([&times] {
        const double t = times.front();
        if (times.size() > 1)
            times.pop_front();
        return t;
    });
    PythonService service(R"PY(
m = recv(c)
send(c, {'msg': 'updateState', 'connectionState': 2, 'agentSettings': {}})
c.close()
l.close()
print('closed', m['msg'])
)PY");
    ASSERT_GT(service.port(), 0);
    setPort(service.port());
    m_client->startSession();
    ASSERT_TRUE(m_listener->waitFor("state=2"));
    EXPECT_EQ(service.finish(), "closed updateState\n");
    ASSERT_TRUE(m_listener->waitFor("state=11"));
    ASSERT_TRUE(m_listener->waitFor("failure=-2"));
    // Refused at 500 (the window opens), 510 (exactly 10 s: once more) and
    // 510.001.
    EXPECT_EQ(m_capture.count("RPC client failed to connect"), 3u);
    EXPECT_EQ(m_capture.count("RPC client failing"), 1u);
    EXPECT_EQ(m_listener->count("failure=-2"), 1u);
}

// Without a port the client waits without end; a port appearing lets it in,
// and once the port is gone again it waits once more. Early messages other
// than the three are dropped until the session start.
TEST_F(TLAgentRPCClientTest, WaitsWithoutPortAndDropsEarlyMessages) {
    m_client->setClock([] { return 0.0; });  // no failure window would ever pass
    m_client->startSession();
    ASSERT_TRUE(m_capture.waitFor("don't have endpoint, waiting", 3));
    EXPECT_EQ(m_listener->count("failure=-2"), 0u);
    EXPECT_EQ(m_listener->count("sessionStart"), 1u);

    // Before any session start: only "updateState", "shutdown" and
    // "showGUI" count.
    ZRef<TLAgentRPCClient> early = TLAgentRPCClient::create(nullptr, nullptr, false, nullptr, false, m_loop.get());
    ZRef<Listener> earlyListener(new Listener);
    earlyListener->observe(early.get());
    auto named = [](const char* name) {
        return ZMutableDictionary::dictionaryWithObjectForKey(ZTestString(name).get(), ZTestString("msg").get());
    };
    early->handleMessage(named("chatMessage").get());
    early->handleMessage(named("requestLocation").get());
    early->handleMessage(named("showGUI").get());
    EXPECT_EQ(m_capture.count("ignoring message [chatMessage], session start not notified"), 1u);
    EXPECT_EQ(earlyListener->events(), std::vector<std::string>({"showGUI"}));

    PythonService service(R"PY(
m = recv(c)
print('checkin', m['msg'])
send(c, {'msg': 'updateState', 'connectionState': 2, 'agentSettings': {}})
print('read', recv(c))
c.close()
)PY");
    ASSERT_GT(service.port(), 0);
    setPort(service.port());
    ASSERT_TRUE(m_listener->waitFor("state=2"));
    const size_t waitingBefore = m_capture.count("don't have endpoint, waiting");
    removePort();
    m_client->reportCrash();  // the service reads it, then closes
    ASSERT_TRUE(m_listener->waitFor("state=11"));
    ASSERT_TRUE(m_capture.waitFor("don't have endpoint, waiting", waitingBefore + 1));
    EXPECT_EQ(service.finish(), "checkin updateState\nread {'msg': '__crash__'}\n");
    EXPECT_EQ(m_listener->count("failure=-2"), 0u);
}

// A service port held by another local user: nothing is sent to it, and it
// counts as a refused connection.
TEST_F(TLAgentRPCClientTest, RefusesAServicePortOfAnotherUser) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    PythonService service(R"PY(
print('first', recv(c))
)PY",
                          "65534");
    ASSERT_GT(service.port(), 0);
    setPort(service.port());
    m_client->startSession();
    ASSERT_TRUE(m_capture.waitFor("the service's port belongs to another user"));
    ASSERT_TRUE(m_listener->waitFor("sessionStart"));
    m_client->start();  // no checked connection: dropped
    EXPECT_EQ(service.finish(), "first None\n");
    EXPECT_EQ(m_listener->count("state=2"), 0u);
    EXPECT_GE(m_capture.count("RPC client failed to connect"), 1u);
}

// The settings password is checked by the service, which holds its hash:
// each check waits for its own answer, and an unanswered one is false.
TEST_F(TLAgentRPCClientTest, ChecksTheSettingsPasswordWithTheService) {
    PythonService service(R"PY(
recv(c)
send(c, {'msg': 'updateState', 'connectionState': 2, 'agentSettings': {}})
for _ in range(2):
    m = recv(c)
    print('check', m['msg'], m['settingsPassword'])
    send(c, {'msg': 'settingsPasswordChecked', 'result': 0 if m['settingsPassword'] == 'right' else -8})
m = recv(c)
print('unanswered', m['msg'])
c.close()
)PY");
    ASSERT_GT(service.port(), 0);
    setPort(service.port());
    m_client->startSession();
    ASSERT_TRUE(m_listener->waitFor("state=2"));
    EXPECT_FALSE(m_client->checkSettingsPassword(ZTestString("wrong").get()));
    EXPECT_TRUE(m_client->checkSettingsPassword(ZTestString("right").get()));
    // The service leaves without answering.
    EXPECT_FALSE(m_client->checkSettingsPassword(ZTestString("right").get()));
    EXPECT_EQ(service.finish(),
              "check checkSettingsPassword wrong\ncheck checkSettingsPassword right\nunanswered checkSettingsPassword\n");
}
