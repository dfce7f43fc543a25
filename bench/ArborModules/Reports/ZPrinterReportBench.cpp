// The printer report against `lpstat -p -d`, the tool an administrator runs
// for the same facts, both asking the same private CUPS scheduler (three
// queues: a file device, a network printer as the default, a stopped one)
// in the same run. The tool is a process of its own, so its figure is the
// floor of a step that starts one. The ratio counter is our time over the
// tool's (below 1 means faster).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "PlatformBackends/ArborModules/Reports/ZPrinterReportLinux.h"
#include "Support/ZCupsServer.h"

namespace {

// lpstat against the server, started directly (no shell), its output thrown
// away; false when it fails.
bool runLpstat(const std::string& socket) {
    std::string arguments[] = {"/usr/bin/lpstat", "-h", socket, "-p", "-d"};
    char* argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(), arguments[3].data(),
                    arguments[4].data(), nullptr};
    char locale[] = "LC_ALL=C";
    char* environment[] = {locale, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environment);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void BM_PrinterReportAgainstLpstat(benchmark::State& state) {
    ZCupsServer server;
    std::string why;
    if (!server.start(why)) {
        state.SkipWithError(("cupsd did not start: " + why).c_str());
        return;
    }
    for (const char* command : {"lpadmin -p office-file -E -v file:///dev/null",
                                "lpadmin -p office-ipp -E -v ipp://192.0.2.1/ipp/print", "lpadmin -d office-ipp",
                                "lpadmin -p halted -E -v file:///dev/null", "cupsdisable halted"}) {
        if (!server.run(command).ok) {
            state.SkipWithError(command);
            return;
        }
    }
    ZRef<ZPrinterReportLinux> report = ZPrinterReportLinux::createWithServer(server.socket());
    double oursSeconds = 0, theirsSeconds = 0;
    for (auto _ : state) {
        const double t0 = now();
        ZRef<ZObject> result = report->report();
        ZArray* printers = ZConformsTo<ZArray>(result.get());
        // A report without the three queues would time nothing.
        if (!printers || printers->count() != 3)
            abort();
        const double t1 = now();
        if (!runLpstat(server.socket()))
            abort();
        const double t2 = now();
        oursSeconds += t1 - t0;
        theirsSeconds += t2 - t1;
    }
    state.counters["ratio_to_lpstat"] = theirsSeconds > 0 ? oursSeconds / theirsSeconds : 0;
}
BENCHMARK(BM_PrinterReportAgainstLpstat)->Unit(benchmark::kMicrosecond);

}  // namespace
