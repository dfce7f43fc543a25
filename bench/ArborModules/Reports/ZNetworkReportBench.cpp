// The network report against `ip -j -s addr`, the tool an administrator runs
// for the same facts (links, addresses, counters), both inside one network
// namespace the benchmark makes (a veth pair with two IPv4 addresses and one
// IPv6 address, a link without carrier, loopback) in the same run. The tool
// is a process of its own, so its figure is the floor of a step that starts
// one. The ratio counter is our time over the tool's (below 1 means faster).
// Needs root (namespaces); without it the benchmark says so and times
// nothing.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLogger.h"
#include "PlatformBackends/ArborModules/Reports/ZNetworkReportLinux.h"

extern char** environ;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Runs ip with the arguments (no shell), its output thrown away; true when it
// exits with 0.
bool runIP(const std::vector<std::string>& arguments) {
    std::vector<char*> argv = {const_cast<char*>("/usr/sbin/ip")};
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A namespace with its links, deleted with them at the end; the calling
// thread enters it (and a mount namespace of its own with the namespace's
// sysfs, as `ip netns exec` does) and leaves it again.
class Namespace {
public:
    Namespace() : m_name("tvnbench" + std::to_string(getpid())), m_peer(m_name + "b") {}
    ~Namespace() {
        leave();
        (void)runIP({"netns", "delete", m_name});  // its links go with it
        (void)runIP({"netns", "delete", m_peer});
    }
    bool make() {
        const std::string veth = "tvbv" + std::to_string(getpid()), peer = "tvbp" + std::to_string(getpid());
        const std::string quiet = "tvbq" + std::to_string(getpid()), quietPeer = "tvbr" + std::to_string(getpid());
        const std::vector<std::vector<std::string>> commands = {
            {"netns", "add", m_name},
            {"netns", "add", m_peer},
            {"link", "add", veth, "netns", m_name, "type", "veth", "peer", "name", peer, "netns", m_peer},
            {"link", "add", quiet, "netns", m_name, "type", "veth", "peer", "name", quietPeer, "netns", m_peer},
            {"-n", m_name, "addr", "add", "10.201.1.1/24", "dev", veth},
            {"-n", m_name, "addr", "add", "10.202.0.1/16", "dev", veth},
            {"-n", m_name, "addr", "add", "fd00:201::1/64", "dev", veth, "nodad"},
            {"-n", m_name, "link", "set", "lo", "up"},
            {"-n", m_name, "link", "set", veth, "up"},
            {"-n", m_name, "link", "set", quiet, "up"},
            {"-n", m_peer, "link", "set", peer, "up"},
        };
        for (const std::vector<std::string>& command : commands) {
            if (!runIP(command))
                return false;
        }
        return true;
    }
    bool enter() {
        m_net = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        m_mount = open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
        const int target = open(("/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
        const bool entered = m_net >= 0 && m_mount >= 0 && target >= 0 && unshare(CLONE_NEWNS) == 0 &&
                             mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) == 0 &&
                             setns(target, CLONE_NEWNET) == 0 && umount2("/sys", MNT_DETACH) == 0 &&
                             mount(m_name.c_str(), "/sys", "sysfs", 0, nullptr) == 0;
        if (target >= 0)
            close(target);
        return entered;
    }
    void leave() {
        if (m_net >= 0)
            (void)setns(m_net, CLONE_NEWNET);  // best effort: the program ends after the benchmarks
        if (m_mount >= 0)
            (void)setns(m_mount, CLONE_NEWNS);
        for (int* fd : {&m_net, &m_mount}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
    }

private:
    std::string m_name;
    std::string m_peer;
    int m_net = -1;
    int m_mount = -1;
};

void BM_NetworkReportAgainstIP(benchmark::State& state) {
    if (geteuid() != 0) {
        state.SkipWithError("network namespaces need root");
        return;
    }
    // The report's debug lines would be timed with it.
    ZLogger::shared()->setDebugOutput(nullptr);
    Namespace space;
    if (!space.make() || !space.enter()) {
        state.SkipWithError("the namespace could not be made or entered");
        return;
    }
    ZRef<ZNetworkReportLinux> report = ZNetworkReportLinux::createWithSources(std::string(), "/etc/resolv.conf");
    double oursSeconds = 0, theirsSeconds = 0;
    for (auto _ : state) {
        const double t0 = now();
        ZRef<ZObject> result = report->report();
        ZArray* adapters = ZConformsTo<ZArray>(result.get());
        // A report without the three links would time nothing.
        if (!adapters || adapters->count() != 3)
            abort();
        const double t1 = now();
        if (!runIP({"-j", "-s", "addr"}))
            abort();
        const double t2 = now();
        oursSeconds += t1 - t0;
        theirsSeconds += t2 - t1;
    }
    state.counters["ratio_to_ip"] = theirsSeconds > 0 ? oursSeconds / theirsSeconds : 0;
    const double runs = static_cast<double>(state.iterations());
    state.counters["report_us"] = runs > 0 ? oursSeconds / runs * 1e6 : 0;
    state.counters["ip_us"] = runs > 0 ? theirsSeconds / runs * 1e6 : 0;
}
BENCHMARK(BM_NetworkReportAgainstIP)->Unit(benchmark::kMicrosecond);

}  // namespace
