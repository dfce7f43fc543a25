// Start-up of the agent program: exec of "TelvaneAgent --rc" until the
// service has answered its check-in (the agent logs the state it was sent),
// against the Python stand-in of the service that answers at once, on a
// private Xvfb. The peer is exec -> exit of /bin/true, timed in the same
// iteration so that machine noise falls on both alike. Counters: the medians
// in milliseconds, their ratio, and whether the agent's median stays under
// the goal of 1 s.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Registry/ZFileManagerRegistry.h"
#include "Agent/App/Wx/ZAgentTestProcess.h"

namespace {

using agent_test::AgentFolder;
using warden_test::Process;
using warden_test::monotonicNow;

[[noreturn]] void fail(const char* step, const std::string& output) {
    std::fprintf(stderr, "benchmark step failed: %s\n%s\n", step, output.c_str());
    std::abort();
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
}

void BM_ExecToCheckInAnswered(benchmark::State& state) {
    ZXvfbServer xvfb;
    std::string why;
    if (!xvfb.start(why))
        fail("Xvfb", why);
    AgentFolder folder;
    if (!folder.isValid())
        fail("test folder", "");
    const char* source = std::getenv("TELVANE_SOURCE_DIR");
    Process service({"/usr/bin/python3", std::string(source ? source : TELVANE_SOURCE_DIR) +
                                             "/tests/Agent/App/Wx/fake_warden.py", "--answer"});
    if (!service.waitFor("\n", 20.0))
        fail("fake service", service.output());
    const int port = std::atoi(service.output().c_str() + service.output().find("listening ") + 10);
    ZRef<ZFileManagerRegistry> registry = ZFileManagerRegistry::manager();
    if (!registry || registry->setValueAtPath(ZNumber::numberWithInt(port).get(),
                                              ZString::stringWithUTF8String(
                                                  "HKEY_CURRENT_USER/SOFTWARE/Quorvel/Telvane Agent/kTLWardenPort")
                                                  .get())
                         .failed())
        fail("publishing the port", "");

    std::vector<double> agentTimes;
    std::vector<double> trueTimes;
    for (auto _ : state) {
        const double trueStart = monotonicNow();
        Process peer({"/bin/true"});
        if (peer.waitForExit(20.0) != 0)
            fail("/bin/true", peer.output());
        trueTimes.push_back(monotonicNow() - trueStart);

        const double start = monotonicNow();
        std::unique_ptr<Process> agent = folder.start(xvfb.name(), {"--rc"});
        if (!agent->waitFor("agent state [2]", 60.0))
            fail("check-in answered", agent->output());
        const double elapsed = monotonicNow() - start;
        agentTimes.push_back(elapsed);
        state.SetIterationTime(elapsed);
        state.PauseTiming();
        if (agent_test::endSession(*agent) != 0)
            fail("agent end", agent->output());
        state.ResumeTiming();
    }
    const double agentMedian = median(agentTimes);
    const double trueMedian = median(trueTimes);
    state.counters["agent_ms"] = agentMedian * 1e3;
    state.counters["true_ms"] = trueMedian * 1e3;
    state.counters["ratio_to_true"] = trueMedian > 0 ? agentMedian / trueMedian : 0;
    state.counters["under_1s"] = agentMedian < 1.0 ? 1 : 0;
}
BENCHMARK(BM_ExecToCheckInAnswered)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace
