// The main window's quit on the private Xvfb of this program's main: from
// the shut-down's start until the window is gone, with 1, 10 and 50 open
// dialogs (closed newest first, one per pass of the event loop) against a
// quit with none ("ratio"; it grows linearly with the dialogs).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "Shared/App/TLAgentDefaultsAgent.h"
#include "Agent/App/Wx/TLAgentFrame.h"
#include "Agent/App/Wx/WXDialog.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "Agent/RPC/TLStubAgent.h"

namespace {

class QuietAgent : public TLStubAgent {
public:
    static constexpr char kClassName[] = "QuietAgent";
    void* conformsTo(ZClassName name) override { return ZConformsToChain<QuietAgent, TLStubAgent>(this, name); }
};

// Notes the window's end.
class Owner : public MTLAgentFrameOwner {
public:
    bool isGone = false;
    void clearFrame() override { isGone = true; }
};

// The seconds from the quit's start until the window is gone, with that
// many dialogs open (made before the clock starts).
double quitSeconds(int dialogs) {
    static ZRef<QuietAgent> s_agent(new QuietAgent);
    static ZRef<TLAgentDefaultsAgent> s_defaults = TLAgentDefaultsAgent::create();
    Owner owner;
    ZRef<TLAgentFrame> frame = TLAgentFrame::create(s_agent.get(), s_defaults.get(), &owner);
    for (int i = 0; i < dialogs; ++i) {
        auto* dialog = new WXDialog(nullptr, wxID_ANY, "dialog " + std::to_string(i));
        dialog->Bind(wxEVT_CLOSE_WINDOW, [dialog](wxCloseEvent&) { dialog->Destroy(); });
        dialog->Show();
    }
    ZWxPump();
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    if (frame->terminate(nullptr))
        frame->Destroy();
    // The toolkit deletes the window; the reference goes without a release.
    (void)frame.leakRef();
    if (!ZWxPumpUntil([&] { return owner.isGone; }, 60.0))
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_AgentFrameQuitWithDialogs(benchmark::State& state) {
    const int dialogs = static_cast<int>(state.range(0));
    double withSeconds = 0;
    double noneSeconds = 0;
    for (auto _ : state) {
        const double with = quitSeconds(dialogs);
        const double none = quitSeconds(0);
        if (with < 0 || none < 0) {
            state.SkipWithError("the window did not go");
            return;
        }
        withSeconds += with;
        noneSeconds += none;
    }
    state.counters["ratio"] = noneSeconds > 0 ? withSeconds / noneSeconds : 0;
    state.counters["ms_per_quit"] = withSeconds * 1e3 / static_cast<double>(state.iterations());
    state.counters["ms_per_quit_none"] = noneSeconds * 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AgentFrameQuitWithDialogs)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
