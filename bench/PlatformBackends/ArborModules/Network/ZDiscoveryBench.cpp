// The discovery stand-ins against their floors, in the same run:
//   the interface list against getifaddrs walked alone (the system's own
//   reading of the same facts), time_over_floor;
//   a Bonjour registration from start to its reply through the publisher
//   and the "MDNS" thread against avahi-publish (avahi's native client)
//   from its start to "Established", time_over_floor;
//   the "MDNS" thread's wake-ups per minute while idle with one service
//   registered (goal: at most 60), wakeups_over_goal.
// The Bonjour figures need root (a private network with its own bus and
// avahi-daemon); without it they are skipped with a message.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Network/ZBonjourPublisher.h"
#include "ArborModules/Network/ZBonjourPublisherService.h"
#include "ArborModules/Network/ZBonjourServer.h"
#include "ArborModules/Network/ZNetIfaceList.h"
#include "PlatformBackends/ArborModules/Network/ZBonjourServerMDNSLinux.h"
#include "Support/ZAvahiNetwork.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void BM_InterfacesOverGetifaddrs(benchmark::State& state) {
    ZRef<ZNetIfaceList> list = ZNetIfaceList::create();
    if (!list) {
        state.SkipWithError("no interface list registered");
        return;
    }
    double ours = 0, floor = 0;
    int64_t rounds = 0;
    for (auto _ : state) {
        double start = now();
        struct ifaddrs* all = nullptr;
        if (getifaddrs(&all) == 0) {
            int count = 0;
            for (struct ifaddrs* entry = all; entry; entry = entry->ifa_next)
                count += entry->ifa_addr != nullptr;
            benchmark::DoNotOptimize(count);
            freeifaddrs(all);
        }
        floor += now() - start;
        start = now();
        ZRef<ZMutableArray> records = list->interfaces(/*includeInactive=*/true);
        benchmark::DoNotOptimize(records.get());
        ours += now() - start;
        ++rounds;
    }
    state.counters["ours_us"] = rounds ? ours / rounds * 1e6 : 0;
    state.counters["floor_us"] = rounds ? floor / rounds * 1e6 : 0;
    state.counters["time_over_floor"] = floor > 0 ? ours / floor : 0;
}
BENCHMARK(BM_InterfacesOverGetifaddrs)->Unit(benchmark::kMicrosecond);

// The private network, made once for the Bonjour figures (the process
// stays in it) and taken down at exit; null without root.
AvahiNetwork* network() {
    static std::unique_ptr<AvahiNetwork> s_network = [] {
        setenv("AVAHI_COMPAT_NOWARN", "1", /*overwrite=*/1);  // before the library's first call
        auto made = std::make_unique<AvahiNetwork>();
        if (!made->up())
            made.reset();
        return made;
    }();
    return s_network.get();
}

// Waits for the first answer of a service.
class Answer : public ZObject {
public:
    static ZRef<Answer> create() { return ZRef<Answer>(new Answer); }
    void answered(ZObject*, ZResult result) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_hasAnswer = true;
        m_changed.notify_all();
    }
    bool wait() {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::seconds(20), [this] { return m_hasAnswer; });
    }

protected:
    ~Answer() override = default;

private:
    std::mutex m_lock;  // guards m_hasAnswer
    std::condition_variable m_changed;
    bool m_hasAnswer = false;
};

// avahi's own publishing tool, on the daemon's native client library: the
// time from its start to its "Established" line; false on an error.
bool registerWithAvahiPublish(const std::string& name) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    const char* argv[] = {"avahi-publish", "-s", name.c_str(), "_tarnbench._tcp", "5555", nullptr};
    pid_t pid = -1;
    const bool isStarted =
        posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char chunk[256];
    while (isStarted && text.find("Established") == std::string::npos) {
        pollfd readable{out[0], POLLIN, 0};
        const ssize_t n = poll(&readable, 1, 20000) == 1 ? read(out[0], chunk, sizeof chunk) : -1;
        if (n <= 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
    }
    close(out[0]);
    if (isStarted) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    return text.find("Established") != std::string::npos;
}

void BM_RegisterReplyOverAvahiPublish(benchmark::State& state) {
    if (!network()) {
        state.SkipWithError("no private network with avahi-daemon (needs root)");
        return;
    }
    ZRef<ZBonjourPublisher> publisher = ZBonjourPublisher::availablePublisher();
    double ours = 0, floor = 0;
    int64_t rounds = 0;
    for (auto _ : state) {
        const std::string peerName = "peer-" + std::to_string(rounds);
        double start = now();
        if (!registerWithAvahiPublish(peerName)) {
            state.SkipWithError("avahi-publish did not register");
            return;
        }
        floor += now() - start;
        const std::string name = "ours-" + std::to_string(rounds);
        ZRef<Answer> answer = Answer::create();
        start = now();
        ZRef<ZBonjourPublisherService> service = publisher->serviceWithDomain(
            nullptr, ZString::constant("_tarnbench._tcp.").get(), ZString::stringWithUTF8String(name.c_str()).get(),
            nullptr, 5555, nullptr);
        service->registrationObservers().add(ZSelector::createWithMethod(answer.get(), &Answer::answered));
        if (service->start().failed() || !answer->wait()) {
            state.SkipWithError("the registration through the publisher failed");
            return;
        }
        ours += now() - start;
        service->registrationObservers().removeCallbacksForTarget(answer.get());
        ++rounds;
    }
    state.counters["ours_ms"] = rounds ? ours / rounds * 1e3 : 0;
    state.counters["floor_ms"] = rounds ? floor / rounds * 1e3 : 0;
    state.counters["time_over_floor"] = floor > 0 ? ours / floor : 0;
}
BENCHMARK(BM_RegisterReplyOverAvahiPublish)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_IdleWakeupsPerMinute(benchmark::State& state) {
    if (!network()) {
        state.SkipWithError("no private network with avahi-daemon (needs root)");
        return;
    }
    ZRef<ZBonjourPublisher> publisher = ZBonjourPublisher::availablePublisher();
    ZRef<ZBonjourServer> server = ZSharedInstance<ZBonjourServer>();
    ZBonjourServerMDNSLinux* mdns = server ? ZConformsTo<ZBonjourServerMDNSLinux>(server.get()) : nullptr;
    ZRef<Answer> answer = Answer::create();
    ZRef<ZBonjourPublisherService> service = publisher->serviceWithDomain(
        nullptr, ZString::constant("_tarnbench._tcp.").get(), ZString::constant("idle").get(), nullptr, 5555, nullptr);
    service->registrationObservers().add(ZSelector::createWithMethod(answer.get(), &Answer::answered));
    if (!mdns || service->start().failed() || !answer->wait()) {
        state.SkipWithError("the idle service could not be registered");
        return;
    }
    double perMinute = 0;
    for (auto _ : state) {
        const uint64_t before = mdns->loopPasses();
        const double start = now();
        // Idle time is what is measured: the thread is left alone.
        std::this_thread::sleep_for(std::chrono::seconds(10));
        perMinute = static_cast<double>(mdns->loopPasses() - before) * 60.0 / (now() - start);
    }
    service->registrationObservers().removeCallbacksForTarget(answer.get());
    state.counters["wakeups_per_minute"] = perMinute;
    state.counters["wakeups_over_goal"] = perMinute / 60.0;
}
BENCHMARK(BM_IdleWakeupsPerMinute)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
