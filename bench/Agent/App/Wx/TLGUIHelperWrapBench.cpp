// Text wrapping with the real font on a private Xvfb: TLGUIHelper::wrapText
// of 100, 500 and 2,000 words at 400 pixels against its peer, one
// GetTextExtent of the whole text. The wrapping measures the current line
// after each character once the line has a space, so its cost per word
// should stay flat as the text grows; "ratio" is wrap time over the peer's,
// "ns_per_word" the wrap time per word.
#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/stattext.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Agent/App/Wx/TLGUIHelper.h"
#include "Support/ZXvfbServer.h"

namespace {

wxStaticText* s_label = nullptr;

wxString words(int count) {
    static const char* const kWords[] = {"remote", "desktop", "agent", "consent", "a", "connection", "of", "the",
                                         "viewer", "screen"};
    wxString text;
    for (int i = 0; i < count; ++i) {
        if (i)
            text += ' ';
        text += kWords[i % 10];
    }
    return text;
}

void BM_WrapText(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const wxString text = words(count);
    ZRef<TLGUIHelper> helper = TLGUIHelper::sharedHelper();
    using Clock = std::chrono::steady_clock;
    double wrapSeconds = 0;
    double extentSeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        wxArrayString lines = helper->wrapText(s_label, text, 400, /*subtractMargin=*/false);
        const auto wrapped = Clock::now();
        wxSize size = s_label->GetTextExtent(text);
        const auto measured = Clock::now();
        benchmark::DoNotOptimize(lines);
        benchmark::DoNotOptimize(size);
        wrapSeconds += std::chrono::duration<double>(wrapped - start).count();
        extentSeconds += std::chrono::duration<double>(measured - wrapped).count();
    }
    state.counters["ratio"] = extentSeconds > 0 ? wrapSeconds / extentSeconds : 0;
    state.counters["ns_per_word"] = wrapSeconds * 1e9 / (static_cast<double>(state.iterations()) * count);
}
BENCHMARK(BM_WrapText)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    ZXvfbServer server;
    std::string why;
    if (!server.start(why)) {
        std::fprintf(stderr, "Xvfb could not start: %s\n", why.c_str());
        return 1;
    }
    server.exportDisplay();
    // WebKit (the conversation view) draws without its compositing mode and
    // with Mesa's software rasterizer: Xvfb has no GPU.
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    wxApp::SetInstance(new wxApp);
    int wxArgc = 1;
    char name[] = "AgentGUIBench";
    char* wxArgv[] = {name, nullptr};
    if (!wxEntryStart(wxArgc, wxArgv) || !wxTheApp->CallOnInit())
        return 1;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench");
    s_label = TLGUIHelper::sharedHelper()->createLabel(frame, "x");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    frame->Destroy();
    return 0;
}
