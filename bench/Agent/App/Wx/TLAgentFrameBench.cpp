// The main window's state update on the private Xvfb of this program's
// main: agentDidUpdateState with 500 trusted users against the same update
// with 5 ("ratio" is the time at 500 over the time at 5; "ms_per_update"
// the time at 500, whose goal is under 10 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "Shared/App/TLAgentDefaultsAgent.h"
#include "Agent/App/Wx/TLAgentFrame.h"
#include "Agent/RPC/TLStubAgent.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

// A connected link whose settings hold the trusted users.
class UsersAgent : public TLStubAgent {
public:
    static constexpr char kClassName[] = "UsersAgent";
    void* conformsTo(ZClassName name) override { return ZConformsToChain<UsersAgent, TLStubAgent>(this, name); }
    ZRef<TLAgentSettings> record;
    ZRef<TLAgentSettings> agentSettings() override { return record ? record->copySettings() : nullptr; }
    ZRef<ZString> machineUID() override { return ZString::constant("123 456 789"); }
    ZRef<ZString> machineName() override { return ZString::constant("desk-7"); }
};

ZRef<TLAgentSettings> settingsWithUsers(int count) {
    ZRef<TLAgentSettings> record = TLAgentSettings::create();
    ZRef<ZMutableArray> users = ZMutableArray::array();
    for (int i = 0; i < count; ++i) {
        ZRef<ZString> name = ZString::stringWithUTF8String(("user" + std::to_string(i) + "@example.com").c_str());
        (void)users->addObject(name.get());  // a short name always fits in memory
    }
    record->setACL(users.get());
    for (const char* key : {"kTLAgentSettingTLP2", "enable_cloud_connections", "enable_direct_connections"})
        (void)record->settings()->setBoolForKey(true, ZString::constant(key).get());
    return record;
}

// The seconds of the iterations' updates with that many users.
double updateSeconds(UsersAgent& agent, TLAgentFrame& frame, int users, int iterations) {
    agent.record = settingsWithUsers(users);
    frame.agentDidUpdateState(&agent);  // the second line exists from here on
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i)
        frame.agentDidUpdateState(&agent);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_AgentFrameUpdate500Users(benchmark::State& state) {
    static ZRef<UsersAgent> s_agent(new UsersAgent);
    static ZRef<TLAgentDefaultsAgent> s_defaults = TLAgentDefaultsAgent::create();
    static ZRef<TLAgentFrame> s_frame = TLAgentFrame::create(s_agent.get(), s_defaults.get(), nullptr);
    double manySeconds = 0;
    double fewSeconds = 0;
    int64_t updates = 0;
    for (auto _ : state) {
        manySeconds += updateSeconds(*s_agent, *s_frame, 500, 5);
        fewSeconds += updateSeconds(*s_agent, *s_frame, 5, 5);
        updates += 5;
    }
    state.counters["ratio"] = fewSeconds > 0 ? manySeconds / fewSeconds : 0;
    state.counters["ms_per_update"] = updates > 0 ? manySeconds * 1e3 / static_cast<double>(updates) : 0;
    state.counters["ms_per_update_5"] = updates > 0 ? fewSeconds * 1e3 / static_cast<double>(updates) : 0;
}
BENCHMARK(BM_AgentFrameUpdate500Users)->Unit(benchmark::kMillisecond);

}  // namespace
