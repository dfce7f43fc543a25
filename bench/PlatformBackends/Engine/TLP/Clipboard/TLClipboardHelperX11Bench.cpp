// Pastes with `xclip -o` on a private Xvfb. From the Python viewer: a 10 MB
// PNG and a small text promised through the clipboard channel, fetched from
// the viewer when the paste asks (the viewer times both sides and prints the
// medians; ratio_to_xclip is ours over xclip -i serving the same bytes).
// In-process, without the channel: a type promised through the
// clipboard provider, whose data a data source standing where the clipboard
// channel stands delivers from its own thread when the paste asks for it
// (the paste waits for the ask, the delivery and the transfer). The peer:
// `xclip -i` serving the same bytes. A 10 MB PNG (INCR steps both ways) and
// a small text; each iteration runs both sides, so machine noise falls on
// both; ratio_to_xclip is ours over the peer's time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Notifications/ZNotification.h"
#include "ArborFoundation/Notifications/ZNotificationCenter.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Clipboard/MTLClipboardPromiseKeeperDataSource.h"
#include "Engine/TLP/Clipboard/TLAgentUserPBHelperX11.h"
#include "Engine/TLP/Clipboard/TLClipboard.h"
#include "PlatformBackends/Engine/TLP/Clipboard/TLClipboardHelperX11.h"
#include "PlatformBackends/Engine/TLP/Clipboard/TLClipboardChangeCounter.h"
#include "PlatformBackends/Engine/TLP/Clipboard/TLClipboardXclip.h"
#include "Engine/TLP/Clipboard/TLPClipboardViewerSession.h"
#include "Platform/HelperWindow/ZFakeWindowX11.h"
#include "Support/ZBenchRequire.h"
#include "Support/ZXvfbServer.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Delivers the snapshot from a thread of its own each time a paste asks.
class Source : public ZObject, public MTLClipboardPromiseKeeperDataSource {
public:
    static constexpr char kClassName[] = "BenchPromiseSource";
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<Source, ZObject, MTLClipboardPromiseKeeperDataSource>(this, name);
    }
    Source() : m_worker([this] { work(); }) {}
    void finish() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_isDone = true;
        }
        m_changed.notify_all();
        m_worker.join();
    }
    TLAgentUserPBHelperX11* provider = nullptr;
    ZRef<TLClipboard> snapshot;

    ZResult keepPromiseForType(ZString*, bool, bool) override {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_asks;
        m_changed.notify_all();
        return kZOK;
    }
    ZResult promiseKeepingCanceled() override { return kZOK; }

private:
    void work() {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_changed.wait(lock, [&] { return m_isDone || m_asks > 0; });
            if (m_isDone)
                return;
            --m_asks;
            lock.unlock();
            ZBenchRequire(provider->keepPromise(this, snapshot.get()), "keepPromise");
            lock.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_asks = 0;
    bool m_isDone = false;
    std::thread m_worker;
};

struct Environment {
    ZXvfbServer server;
    ZRef<ZFakeWindowX11> window;
    ZRef<ZNotificationCenter> center = ZNotificationCenter::create();
    // Changes of owner: the peer's paste starts once xclip -i owns.
    ZRef<TLClipboardChangeCounter> owners{new TLClipboardChangeCounter()};
    ZRef<TLClipboardHelperX11> bridge;
    ZRef<TLAgentUserPBHelperX11> provider;

    static Environment& shared() {
        static Environment environment;
        return environment;
    }

private:
    Environment() {
        std::string why;
        if (!server.start(why, "640x480x24")) {
            std::fprintf(stderr, "Xvfb could not start: %s\n", why.c_str());
            std::abort();
        }
        window = ZFakeWindowX11::createWithDisplay(server.name().c_str());
        center->addObserver(ZSelector::createWithMethod(owners.get(), &TLClipboardChangeCounter::changed),
                            ZString::constant(kTLLocalPasteboardModified).get(), nullptr);
        ZBenchRequire(TLClipboardHelperX11::createWithWindow(window.get(), server.name().c_str(), center.get(), bridge),
                      "bridge");
        // The provider hears no changes: the peer's xclip -i must not cancel
        // anything between iterations.
        provider = TLAgentUserPBHelperX11::createWithBridge(bridge.get(), ZNotificationCenter::create().get());
        ZBenchRequire(bridge->startListening(), "listening");
    }
};

// Ours against xclip for one type promised as the target.
void pasteVersusXclip(benchmark::State& state, const char* type, const char* target, ZRef<TLClipboard> snapshot,
                      const std::string& bytes) {
    Environment& environment = Environment::shared();
    ZRef<Source> source(new Source());
    source->provider = environment.provider.get();
    source->snapshot = snapshot;
    ZRef<ZMutableArray> types = ZMutableArray::array();
    ZBenchRequire(types->addObject(ZString::constant(type).get()), "types");
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        ZBenchRequire(environment.provider->makePromise(source.get(), types.get()), "makePromise");
        double start = now();
        ZPeerOutput pasted = TLClipboardXclip::paste(environment.server.name(), target);
        ours += now() - start;
        ZBenchRequire(pasted.ok && pasted.text == bytes ? ZResult(kZOK) : ZResult(kZErrFail), "our paste");
        const int owners = environment.owners->count();
        TLClipboardXclip::Copy copy(environment.server.name(), target, bytes);
        ZBenchRequire(environment.owners->waitFor(owners + 1) ? ZResult(kZOK) : ZResult(kZErrFail),
                      "xclip -i took the clipboard");
        start = now();
        pasted = TLClipboardXclip::paste(environment.server.name(), target);
        theirs += now() - start;
        ZBenchRequire(pasted.ok && pasted.text == bytes ? ZResult(kZOK) : ZResult(kZErrFail), "xclip's paste");
    }
    ZBenchRequire(environment.provider->removeDataSource(source.get()), "removeDataSource");
    source->finish();
    state.counters["ours_ms"] = ours / state.iterations() * 1e3;
    state.counters["xclip_ms"] = theirs / state.iterations() * 1e3;
    state.counters["ratio_to_xclip"] = theirs > 0 ? ours / theirs : 0;
}

void BM_PromisedImage10MBVersusXclip(benchmark::State& state) {
    // These pixels hardly compress: 1830 x 1830 RGBA makes a PNG of ~10 MB.
    constexpr int kSide = 1830;
    std::vector<uint8_t> dib(40 + size_t{kSide} * kSide * 4);
    const uint32_t header[] = {40, kSide, kSide, 1 | 32 << 16, 0, 0, 0, 0, 0, 0};
    std::memcpy(dib.data(), header, sizeof header);
    uint32_t seed = 7;
    for (size_t i = 40; i < dib.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        dib[i] = static_cast<uint8_t>(seed >> 16);
    }
    ZRef<ZData> png;
    ZBenchRequire(TLClipboard::dibAsPNG(ZData::dataWithBytes(dib.data(), dib.size()).get(), png), "png");
    ZRef<TLClipboard> snapshot = TLClipboard::init();
    ZBenchRequire(snapshot->setPNG(png.get()), "snapshot");
    pasteVersusXclip(state, kTLClipboardTypePNG, "image/png", snapshot,
                     std::string(static_cast<const char*>(png->bytes()), png->length()));
    state.counters["megabytes"] = static_cast<double>(png->length()) / 1e6;
}
BENCHMARK(BM_PromisedImage10MBVersusXclip)->UseRealTime()->Iterations(5);

void BM_PromisedSmallTextVersusXclip(benchmark::State& state) {
    ZRef<TLClipboard> snapshot = TLClipboard::init();
    ZBenchRequire(snapshot->setString(ZString::constant("a small text to paste").get()), "snapshot");
    pasteVersusXclip(state, kTLClipboardTypeUTF8Text, "UTF8_STRING", snapshot, "a small text to paste");
}
BENCHMARK(BM_PromisedSmallTextVersusXclip)->UseRealTime()->Iterations(20);

void BM_ViewerPromisedPastesVersusXclip(benchmark::State& state) {
    Environment& environment = Environment::shared();
    // This provider hears changes: another owner ends the viewer's promises.
    ZRef<TLAgentUserPBHelperX11> provider =
        TLAgentUserPBHelperX11::createWithBridge(environment.bridge.get(), environment.center.get());
    for (auto _ : state) {
        TLClipboardTest::ViewerSession session(provider.get(), "bench " + environment.server.name(),
                                               "tests/PlatformBackends/Engine/TLP/Clipboard/tl_clipboard_bridge_viewer.py");
        ZBenchRequire(session.ok() ? ZResult(kZOK) : ZResult(kZErrFail), "viewer session");
        const std::string output = session.finish();
        double figures[5] = {0, 0, 0, 0, 0};
        const char* names[5] = {"megabytes", "viewer_image", "xclip_image", "viewer_text", "xclip_text"};
        for (int i = 0; i < 5; ++i) {
            const size_t at = output.find(std::string(names[i]) + " ");
            if (at == std::string::npos)
                std::fprintf(stderr, "%s\n", output.c_str());
            ZBenchRequire(at == std::string::npos ? ZResult(kZErrFail) : ZResult(kZOK), names[i]);
            figures[i] = std::atof(output.c_str() + at + std::strlen(names[i]) + 1);
            state.counters[i == 0 ? names[i] : std::string(names[i]) + "_ms"] = figures[i];
        }
        state.counters["image_ratio_to_xclip"] = figures[2] > 0 ? figures[1] / figures[2] : 0;
        state.counters["text_ratio_to_xclip"] = figures[4] > 0 ? figures[3] / figures[4] : 0;
    }
}
BENCHMARK(BM_ViewerPromisedPastesVersusXclip)->UseRealTime()->Iterations(1);

}  // namespace
