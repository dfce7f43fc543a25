// A 10 MB image set on the clipboard by the Python viewer in manual mode,
// through the protocol server, the clipboard channel and a provider that
// keeps it, against the same bytes copied over a plain loopback socket in
// the same Python process. Both are timed inside the viewer (medians of 3).
// Counters: the two rates in MB/s and the ratio channel / loopback.
#include <benchmark/benchmark.h>

#include <string>

#include "Engine/TLP/Clipboard/TLPClipboardTestProvider.h"
#include "Engine/TLP/Clipboard/TLPClipboardViewerSession.h"

namespace {

double valueAfter(const std::string& text, const std::string& label) {
    const size_t at = text.find(label + " ");
    return at == std::string::npos ? 0 : std::stod(text.substr(at + label.size() + 1));
}

void BM_ChannelVersusLoopback(benchmark::State& state) {
    double channel = 0, loopback = 0;
    for (auto _ : state) {
        ZRef<TLClipboardTest::RecordingProvider> provider(new TLClipboardTest::RecordingProvider);
        TLClipboardTest::ViewerSession session(provider.get(), "bench");
        if (!session.ok()) {
            state.SkipWithError("the viewer session did not start");
            return;
        }
        const std::string output = session.finish();
        channel = valueAfter(output, "viewer");
        loopback = valueAfter(output, "loopback");
        if (channel <= 0 || loopback <= 0) {
            state.SkipWithError(output.c_str());
            return;
        }
    }
    state.counters["channel_MBps"] = channel;
    state.counters["loopback_MBps"] = loopback;
    state.counters["channel_to_loopback"] = channel / loopback;
}
BENCHMARK(BM_ChannelVersusLoopback)->UseRealTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
