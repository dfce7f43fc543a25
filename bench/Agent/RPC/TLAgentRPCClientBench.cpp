// The agent's link to the service against its natural peers, in the same run.
//
// Update: handling one "updateState" of 60 keys (decoding its frame body,
// applying the state and the settings record, calling three listeners)
// against decoding the same body alone. The ratio counter is the first over
// the second (goal: at most 2).
//
// Check-in: from startSession to the state listener (endpoint, connect, the
// owner check of the service's socket, "updateState" out and the answer in)
// against a bare ZRPCClient that connects, sends the same check-in and reads
// the answer, both against the same ZRPCServer on 127.0.0.1.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Agent/RPC/TLAgentDaemonEndpoint.h"
#include "Agent/RPC/TLAgentRPCClient.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/RPC/ZRPCClient.h"
#include "ArborModules/RPC/ZRPCServer.h"
#include "ArborModules/RPC/ZRPCServerClient.h"
#include "Support/ZBenchRequire.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

ZRef<ZString> str(const char* text) { return ZString::stringWithUTF8String(text); }

void quiet(void*, const char*, size_t) {}

// The service's "updateState": 8 state keys and 52 settings keys.
ZRef<ZMutableDictionary> updateState() {
    ZRef<ZMutableDictionary> settings = ZMutableDictionary::dictionary();
    for (int i = 0; i < 50; ++i) {
        ZRef<ZString> key = ZString::stringWithFormat("setting_key_%d", i);
        ZBenchRequire(i % 2 ? settings->setBoolForKey(true, key.get()) : settings->setIntegerForKey(i, key.get()),
                      "settings");
    }
    ZBenchRequire(settings->setIntegerForKey(0, str("kTLAgentAccessCodeMode").get()), "mode");
    ZBenchRequire(settings->setObjectForKey(ZMutableDictionary::dictionary().get(), str("permissions").get()), "perm");
    ZRef<ZMutableDictionary> service = ZMutableDictionary::dictionaryWithObjectsAndKeys(
        {str("vnc").get(), str("serviceType").get(), ZNumber::numberWithInt(5900).get(), str("servicePort").get(),
         nullptr});
    return ZMutableDictionary::dictionaryWithObjectsAndKeys(
        {str("updateState").get(), str("msg").get(), ZNumber::trueNumber().get(), str("isRunning").get(),
         ZNumber::numberWithInt(2).get(), str("connectionState").get(), ZArray::array().get(),
         str("remoteClients").get(), str("uid").get(), str("machineUID").get(), str("host").get(),
         str("machineName").get(), ZArray::arrayWithObject(service.get()).get(), str("services").get(),
         settings.get(), str("agentSettings").get(), nullptr});
}

class Counter : public ZObject {
public:
    void agentEvent(MTLAgent*) { ++calls; }
    void plainEvent() { ++calls; }
    int64_t calls = 0;
};

void BM_UpdateStateVersusDecode(benchmark::State& state) {
    ZDebugSetWriter(&quiet, nullptr);
    ZRef<ZMutableData> body = ZPropertyList::binaryDataWithPropertyList(updateState().get());
    if (!body) {
        state.SkipWithError("no frame");
        return;
    }
    ZRef<TLAgentRPCClient> client = TLAgentRPCClient::create(nullptr, nullptr, false, nullptr, false, nullptr);
    ZRef<Counter> counter(new Counter);
    client->sessionStartListeners.add(ZSelector::createWithMethod(counter.get(), &Counter::agentEvent));
    client->stateListeners.add(ZSelector::createWithMethod(counter.get(), &Counter::agentEvent));
    client->chatStateListeners.add(ZSelector::createWithMethod(counter.get(), &Counter::plainEvent));
    constexpr int kMessages = 200;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const double t0 = now();
        for (int i = 0; i < kMessages; ++i) {
            ZRef<ZObject> message = ZPropertyList::propertyListWithData(body.get());
            client->handleMessage(ZConformsTo<ZDictionary>(message.get()));
        }
        const double t1 = now();
        for (int i = 0; i < kMessages; ++i) {
            ZRef<ZObject> message = ZPropertyList::propertyListWithData(body.get());
            benchmark::DoNotOptimize(message.get());
        }
        const double t2 = now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    ZDebugSetWriter(nullptr, nullptr);
    if (client->connectionState() != 2 || counter->calls < 2) {
        state.SkipWithError("the update was not applied");
        return;
    }
    const double messages = static_cast<double>(state.iterations()) * kMessages;
    state.counters["handle_us_per_update"] = messages > 0 ? ours / messages * 1e6 : 0;
    state.counters["decode_us_per_update"] = messages > 0 ? theirs / messages * 1e6 : 0;
    state.counters["ratio_to_decode"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_UpdateStateVersusDecode)->UseRealTime()->Iterations(50);

ZRef<ZSocketEndpoint> loopback(int32_t port) {
    ZRef<ZSocketAddress> address = ZSocketAddress::addressWithIPv4(htonl(INADDR_LOOPBACK));
    return ZSocketEndpoint::endpointWithAddress(address.get(), port);
}

class FixedEndpoint : public TLAgentDaemonEndpoint {
public:
    explicit FixedEndpoint(int32_t port) : m_port(port) {}
    ZRef<ZSocketEndpoint> endpoint() override { return loopback(m_port); }

private:
    int32_t m_port;
};

// The server's answer to every check-in, and a signal for whoever waits.
class CheckIn : public ZObject {
public:
    void answer(ZRPCServer* server, ZRPCServerClient* client, ZDictionary*) {
        server->sendMessageToClient(client, m_answer.get());
    }
    void agentState(MTLAgent*) { done(); }
    void reply(ZRPCClient*, ZDictionary*) { done(); }
    void connected(ZRPCClient*, ZResult) { done(); }
    void done() {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_count;
        m_changed.notify_all();
    }
    bool waitFor(int64_t count) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_count >= count; });
    }
    int64_t count() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_count;
    }

private:
    ZRef<ZDictionary> m_answer = ZMutableDictionary::dictionaryWithObjectsAndKeys(
        {str("updateState").get(), str("msg").get(), ZNumber::numberWithInt(2).get(), str("connectionState").get(),
         ZMutableDictionary::dictionary().get(), str("agentSettings").get(), nullptr});
    std::mutex m_lock;
    std::condition_variable m_changed;
    int64_t m_count = 0;
};

void BM_CheckInVersusBareRoundTrip(benchmark::State& state) {
    ZDebugSetWriter(&quiet, nullptr);
    ZRef<ZServerSocket> listener = ZSocket::tcpSocketBoundToEndpoint(loopback(0).get(), false);
    ZRef<ZRPCServer> server;
    if (!listener || ZRPCServer::initWithEndpoints(listener.get(), server).failed()) {
        state.SkipWithError("no server");
        return;
    }
    ZRef<CheckIn> checkIn(new CheckIn);
    server->messageObservers.add(ZSelector::createWithMethod(checkIn.get(), &CheckIn::answer));
    ZBenchRequire(server->start(), "server start");
    const int32_t port = listener->localEndpoint()->port();
    ZRef<FixedEndpoint> endpoints(new FixedEndpoint(port));
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    std::thread home([loop] { (void)loop->run(); });  // ends when stopped
    ZRef<ZDictionary> request = ZMutableDictionary::dictionaryWithObjectsAndKeys(
        {str("updateState").get(), str("msg").get(), ZNumber::trueNumber().get(), str("isManagedLaunch").get(), nullptr});

    double ours = 0, theirs = 0;
    bool isValid = true;
    for (auto _ : state) {
        const double t0 = now();
        ZRef<TLAgentRPCClient> client = TLAgentRPCClient::create(endpoints.get(), nullptr, false, str("task").get(),
                                                                 false, loop.get());
        client->stateListeners.add(ZSelector::createWithMethod(checkIn.get(), &CheckIn::agentState));
        int64_t target = checkIn->count() + 1;
        client->startSession();
        isValid = isValid && checkIn->waitFor(target) && client->connectionState() == 2;
        client->stopSession();
        const double t1 = now();
        ZRef<ZRPCClient> bare = ZRPCClient::clientWithEndpoint(loopback(port).get(), 15);
        bare->connectionObservers.add(ZSelector::createWithMethod(checkIn.get(), &CheckIn::connected));
        bare->messageObservers.add(ZSelector::createWithMethod(checkIn.get(), &CheckIn::reply));
        target = checkIn->count() + 1;
        ZBenchRequire(bare->start(), "bare start");
        isValid = isValid && checkIn->waitFor(target);
        ZBenchRequire(bare->sendMessage(request.get(), 15), "bare send");
        isValid = isValid && checkIn->waitFor(target + 1);
        bare->stop();
        const double t2 = now();
        ours += t1 - t0;
        theirs += t2 - t1;
        if (!isValid)
            break;
    }
    loop->stop();
    home.join();
    server->stop();
    ZDebugSetWriter(nullptr, nullptr);
    if (!isValid) {
        state.SkipWithError("a check-in was not answered");
        return;
    }
    const double rounds = static_cast<double>(state.iterations());
    state.counters["check_in_us"] = rounds > 0 ? ours / rounds * 1e6 : 0;
    state.counters["bare_rpc_us"] = rounds > 0 ? theirs / rounds * 1e6 : 0;
    state.counters["ratio_to_bare_rpc"] = theirs > 0 ? ours / theirs : 0;
}
BENCHMARK(BM_CheckInVersusBareRoundTrip)->UseRealTime()->Iterations(100);

}  // namespace
