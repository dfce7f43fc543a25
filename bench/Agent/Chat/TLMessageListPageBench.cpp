// Building the conversation page of a dialog of 1,000 and 10,000 rows (the
// whole page is built again for every inserted row) against appending the
// same bytes to one std::string. The ratio counter is the first over the
// second; the goal is under 50 ms at 1,000 rows (ms_per_page).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "Agent/Chat/MTLChat.h"
#include "Shared/Chat/TLChatClock.h"
#include "Agent/Chat/TLChatDialog.h"
#include "Agent/Chat/TLMessageListPage.h"
#include "Shared/RPC/MTLChatDelegate.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
void quiet(void*, const char*, size_t) {}
ZRef<ZString> K(const char* text) { return ZString::constant(text); }

class PageChat : public ZObject, public MTLChat {
public:
    static constexpr char kClassName[] = "PageChat";
    void* conformsTo(ZClassName name) override { return ZConformsToChain<PageChat, ZObject, MTLChat>(this, name); }
    ZRef<MTLChatDelegate> agentLink() override { return nullptr; }
    ZRef<ZString> selfUID() override { return K("me"); }
    void sendEnvelope(ZDictionary*) override {}
};

void BM_PageVersusAppend(benchmark::State& state) {
    ZDebugSetWriter(&quiet, nullptr);
    const int64_t rows = state.range(0);
    ZRef<PageChat> chat = ZMakeRef(new PageChat);
    ZRef<TLChatDialog> dialog = TLChatDialog::create(chat.get(), TLChatClock::create().get());
    // History order, newest first; two senders taking turns in runs of three,
    // a new day every 100 messages.
    ZRef<ZMutableArray> history = ZMutableArray::array();
    for (int64_t uid = rows; uid >= 1; --uid) {
        ZRef<ZMutableDictionary> m = ZMutableDictionary::dictionary();
        (void)m->setObjectForKey(ZNumber::numberWithLongLong(uid).get(), K("uid").get());
        (void)m->setObjectForKey(K((uid / 3) % 2 ? "me" : "peer").get(), K("from").get());
        (void)m->setObjectForKey(K("A message of a usual length, with <markup> & a line\nfeed.").get(), K("body").get());
        (void)m->setObjectForKey(ZNumber::numberWithInt(static_cast<int32_t>(uid % 4)).get(), K("status").get());
        (void)m->setObjectForKey(
            ZDate::dateWithTimeIntervalSinceReferenceDate(757382400.0 + static_cast<double>(uid / 100) * 86400).get(),
            K("ts").get());
        (void)history->addObject(m.get());
    }
    ZRef<ZMutableDictionary> envelope = ZMutableDictionary::dictionary();
    (void)envelope->setObjectForKey(K("message").get(), K("tag").get());
    (void)envelope->setObjectForKey(history.get(), K("content").get());
    (void)dialog->handleContent(envelope.get());
    ZRef<TLMessageListPage> page = TLMessageListPage::create(96, 96, nullptr);
    const std::string bytes = page->pageHTML(dialog.get())->UTF8String();
    double ours = 0, theirs = 0;
    size_t length = 0;
    for (auto _ : state) {
        const double t0 = now();
        ZRef<ZString> html = page->pageHTML(dialog.get());
        const double t1 = now();
        std::string copy;
        for (size_t at = 0; at < bytes.size(); at += 64)
            copy.append(bytes, at, 64);
        const double t2 = now();
        length += html->length() + copy.size();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    benchmark::DoNotOptimize(length);
    const double pages = static_cast<double>(state.iterations());
    state.counters["rows"] = static_cast<double>(dialog->messageCount());
    state.counters["ms_per_page"] = pages > 0 ? ours / pages * 1e3 : 0;
    state.counters["append_ms"] = pages > 0 ? theirs / pages * 1e3 : 0;
    state.counters["ratio_to_append"] = theirs > 0 ? ours / theirs : 0;
    dialog->detachFromChat();
    ZDebugSetWriter(nullptr, nullptr);
}
BENCHMARK(BM_PageVersusAppend)->Arg(1000)->Arg(10000)->UseRealTime()->Iterations(20);

}  // namespace
