// The Active Connections window with 50 rows on the private Xvfb of this
// program's main: one clock tick (every time label set from one reading of
// the clock) against its peer, setting 50 labels directly to the text of
// the clock's current second
// ("ratio" is tick time over the peer's); and an update whose clients have
// not changed, which must build no image ("images_per_update").
#include <benchmark/benchmark.h>
#include <wx/frame.h>
#include <wx/stattext.h>

#include <chrono>
#include <string>
#include <vector>

#include "Agent/App/Wx/TLConnectionDialog.h"
#include "Agent/App/Wx/TLGUIHelper.h"
#include "Agent/RPC/TLStubAgent.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZMonotonicClock.h"
#include "ArborFoundation/Values/ZNumber.h"

namespace {

constexpr int kRows = 50;

// A link that only reports a fixed client list.
class ListAgent : public TLStubAgent {
public:
    static constexpr char kClassName[] = "ListAgent";
    void* conformsTo(ZClassName name) override { return ZConformsToChain<ListAgent, TLStubAgent>(this, name); }
    ZRef<ZArray> clients;
    ZRef<ZArray> remoteClients() override { return clients; }
};

ZRef<ZString> S(const char* text) { return ZString::stringWithUTF8String(text); }

ZRef<ZArray> fiftyClients() {
    ZRef<ZMutableArray> clients = ZMutableArray::array();
    for (int i = 0; i < kRows; ++i) {
        ZRef<ZMutableArray> actions = ZMutableArray::arrayWithObjects({S("chat").get(), S("disconnect").get()});
        ZRef<ZMutableDictionary> record = ZMutableDictionary::dictionary();
        (void)record->setObjectForKey(S(std::to_string(i).c_str()).get(), S("sessionID").get());  // never null here
        (void)record->setObjectForKey(S("viewer@example.com").get(), S("name").get());
        (void)record->setObjectForKey(ZNumber::numberWithLongLong(i).get(), S("connectTS").get());
        (void)record->setObjectForKey(actions.get(), S("availableActions").get());
        (void)clients->addObject(record.get());
    }
    return clients;
}

// The window with 50 rows; its rows stay while the program runs.
TLConnectionDialog* dialogWithRows(ListAgent& agent) {
    static TLConnectionDialog* s_dialog = nullptr;
    if (!s_dialog) {
        agent.clients = fiftyClients();
        s_dialog = new TLConnectionDialog(&agent);
        s_dialog->update();
    }
    return s_dialog;
}

ListAgent& sharedAgent() {
    static ZRef<ListAgent> s_agent(new ListAgent);
    return *s_agent;
}

void BM_ConnectionDialogTick(benchmark::State& state) {
    TLConnectionDialog* dialog = dialogWithRows(sharedAgent());
    auto* frame = new wxFrame(nullptr, wxID_ANY, "peer");
    std::vector<wxStaticText*> labels;
    for (int i = 0; i < kRows; ++i)
        labels.push_back(TLGUIHelper::sharedHelper()->createLabel(frame, "0:00:00"));
    using Clock = std::chrono::steady_clock;
    double tickSeconds = 0;
    double peerSeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        dialog->refreshElapsedTimes();
        const auto ticked = Clock::now();
        // The same regime as the tick: the text of the clock's current second.
        const wxString text = TLConnectionDialog::formatElapsed(ZMonotonicMicroseconds());
        for (wxStaticText* label : labels)
            label->SetLabel(text);
        const auto set = Clock::now();
        tickSeconds += std::chrono::duration<double>(ticked - start).count();
        peerSeconds += std::chrono::duration<double>(set - ticked).count();
    }
    state.counters["ratio"] = peerSeconds > 0 ? tickSeconds / peerSeconds : 0;
    state.counters["peer_us"] = peerSeconds * 1e6 / static_cast<double>(state.iterations());
    frame->Destroy();
}
BENCHMARK(BM_ConnectionDialogTick)->Unit(benchmark::kMicrosecond);

void BM_ConnectionDialogUnchangedUpdate(benchmark::State& state) {
    TLConnectionDialog* dialog = dialogWithRows(sharedAgent());
    const uint64_t before = dialog->imagesBuilt();
    for (auto _ : state)
        dialog->update();
    state.counters["images_per_update"] =
        static_cast<double>(dialog->imagesBuilt() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ConnectionDialogUnchangedUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace
