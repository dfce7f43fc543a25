// The cloud connections pane left open and idle, its Remote Desktop check
// ticking every second, against its peer: a bare one-second timer with an
// empty handler, each for the same stretch of the GUI loop on the private
// Xvfb of this program's main. Counters: CPU seconds per minute of each and
// "ratio", the pane's over the timer's (goal: at most 2).
#include <benchmark/benchmark.h>
#include <time.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

#include "Agent/Settings/Wx/TLPaneServices.h"
#include "Agent/Settings/Wx/TLRecordingAgent.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Device/ZDeviceFactsFake.h"
#include "Platform/Device/ZDeviceInfoLinux.h"
#include "Platform/Registry/ZFileManagerRegistry.h"
#include "Platform/Registry/ZRegistryTestRoots.h"

namespace {

constexpr int kStretchMilliseconds = 10000;
// Before measuring: the pane is shown and painted, the timer armed.
constexpr int kSettleMilliseconds = 1500;

double processCPUSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// CPU seconds the GUI loop uses over a stretch of the milliseconds.
double loopCPUSeconds(int milliseconds) {
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    wxTimer end;
    end.Bind(wxEVT_TIMER, [&loop](wxTimerEvent&) { loop.Exit(); });
    end.StartOnce(milliseconds);
    const double start = processCPUSeconds();
    (void)loop.Run();
    return processCPUSeconds() - start;
}

void BM_ServicesPaneIdle(benchmark::State& state) {
    ZRegistryTestRoots roots;
    ZRef<ZFileManagerRegistry> registry = ZFileManagerRegistry::manager();
    (void)registry->setValueAtPath(ZNumber::numberWithInt(0).get(),
                                   ZString::constant(TLPaneServices::kDenyConnectionsPath).get());  // checked below
    ZTemporaryDirectory machine;
    ZRef<ZDeviceFactsFake> facts = ZDeviceFactsFake::create(machine.path());
    facts->version.platform = 3;
    facts->version.isWindowsNT = true;
    facts->version.major = 10;
    facts->version.hasProductType = true;
    facts->version.productType = 48;  // an edition that hosts Remote Desktop
    ZRef<ZDeviceInfoLinux> info = ZDeviceInfoLinux::createWithFacts(facts);
    ZRef<TLRecordingAgent> agent(new TLRecordingAgent);
    double paneSeconds = 0;
    double timerSeconds = 0;
    for (auto _ : state) {
        auto* pane = new TLPaneServices(agent.get(), nullptr, info.get());
        pane->Show();
        if (!pane->isCheckTimerRunning())
            state.SkipWithError("the check does not run");
        (void)loopCPUSeconds(kSettleMilliseconds);
        paneSeconds += loopCPUSeconds(kStretchMilliseconds);
        (void)pane->Destroy();

        wxTimer bare;
        bare.Bind(wxEVT_TIMER, [](wxTimerEvent&) {});
        bare.Start(TLPaneServices::kCheckIntervalMilliseconds);
        (void)loopCPUSeconds(kSettleMilliseconds);
        timerSeconds += loopCPUSeconds(kStretchMilliseconds);
        bare.Stop();
    }
    const double minutes = static_cast<double>(state.iterations()) * kStretchMilliseconds / 60000.0;
    state.counters["pane_cpu_s_per_min"] = paneSeconds / minutes;
    state.counters["timer_cpu_s_per_min"] = timerSeconds / minutes;
    state.counters["ratio"] = timerSeconds > 0 ? paneSeconds / timerSeconds : 0;
}
BENCHMARK(BM_ServicesPaneIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
