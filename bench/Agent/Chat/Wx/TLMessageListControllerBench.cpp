// The conversation view with a dialog of 1,000 rows in WebKit on the private
// Xvfb of this program's main: one reload as a new row brings it (the page
// built again whole, set into the view, loaded, and the controller's scroll
// work after the load) against its peer, setting the same page's HTML into
// the same view and waiting for its load. "ratio" is reload time over the
// peer's; "reload_ms" and "static_ms" the times per page.
#include <benchmark/benchmark.h>
#include <wx/webview.h>

#include <chrono>
#include <string>

#include "Agent/App/Wx/ZWxTestPump.h"
#include "Agent/Chat/TLChatTestSupport.h"
#include "Agent/Chat/Wx/TLMessageListController.h"
#include "Agent/Chat/Wx/TLMessageListScene.h"
#include "ArborFoundation/Collections/ZIndexSet.h"
#include "ArborFoundation/Logging/ZLogger.h"

using namespace TLChatTestSupport;

namespace {

constexpr int64_t kRows = 1000;

// Runs the toolkit until the view has loaded once more than before.
bool waitForLoad(const Scene& scene, int before) { return ZWxPumpUntil([&] { return scene.loads > before; }, 60.0); }

void BM_MessageListReloadVersusStaticPage(benchmark::State& state) {
    ZLogger::shared()->setDebugOutput(nullptr);  // the controller's notes on every load would be timed too
    Scene scene;
    scene.receive(1, kRows);
    int before = scene.loads;
    scene.controller->setDialog(scene.dialog.get());
    if (!waitForLoad(scene, before) || scene.dialog->messageCount() < static_cast<uint64_t>(kRows)) {
        state.SkipWithError("the first page did not load");
        return;
    }
    ZWxPump();
    wxWebView* view = scene.controller->webView();
    const wxString html = view->GetPageSource();  // the page as the controller set it
    if (html.empty()) {
        state.SkipWithError("the view gave no page source");
        return;
    }
    ZRef<ZIndexSet> lastRow = ZIndexSet::indexSetWithIndex(static_cast<uint64_t>(kRows - 1));
    using Clock = std::chrono::steady_clock;
    double reloadSeconds = 0;
    double staticSeconds = 0;
    for (auto _ : state) {
        // What the dialog tells its views when a row comes in.
        const auto start = Clock::now();
        before = scene.loads;
        scene.dialog->rowsInsertedListeners.fire(scene.dialog.get(), lastRow.get());
        const bool isReloaded = waitForLoad(scene, before);
        ZWxPump(1);  // the controller's work after the load
        const auto reloaded = Clock::now();
        before = scene.loads;
        view->SetPage(html, wxEmptyString);
        const bool isLoaded = waitForLoad(scene, before);
        ZWxPump(1);  // the same round of work after the load
        const auto loaded = Clock::now();
        if (!isReloaded || !isLoaded) {
            state.SkipWithError("a page did not load");
            return;
        }
        reloadSeconds += std::chrono::duration<double>(reloaded - start).count();
        staticSeconds += std::chrono::duration<double>(loaded - reloaded).count();
    }
    const double pages = static_cast<double>(state.iterations());
    state.counters["rows"] = static_cast<double>(scene.dialog->messageCount());
    state.counters["ratio"] = staticSeconds > 0 ? reloadSeconds / staticSeconds : 0;
    state.counters["reload_ms"] = reloadSeconds * 1e3 / pages;
    state.counters["static_ms"] = staticSeconds * 1e3 / pages;
}
BENCHMARK(BM_MessageListReloadVersusStaticPage)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
