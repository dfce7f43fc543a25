// Receiving chat messages one by one into a dialog of 10,000 rows (each
// insertion scans the rows from the oldest and moves every sender's index
// set) against appending the same records to a std::vector. The ratio
// counter is the first over the second; the goal is under 1 ms a message
// (us_per_message).
//
// Also: how many envelopes one connected state report sends while three
// dialogs hold unacknowledged texts (the chat list query and one resend per
// dialog, every time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "Agent/Chat/MTLChat.h"
#include "Agent/Chat/TLChat.h"
#include "Shared/Chat/TLChatClock.h"
#include "Agent/Chat/TLChatDialog.h"
#include "Shared/RPC/MTLChatDelegate.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

namespace {

constexpr int64_t kRows = 10000;
constexpr double kNoon = 757382400.0 + 12 * 3600;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
void quiet(void*, const char*, size_t) {}
ZRef<ZString> K(const char* text) { return ZString::constant(text); }

class BenchLink : public ZObject, public MTLChatDelegate {
public:
    static constexpr char kClassName[] = "BenchLink";
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<BenchLink, ZObject, MTLChatDelegate>(this, name);
    }
    bool isConnected() override { return true; }
    bool isLoggedIn() override { return true; }
    bool isAtriumActive() override { return true; }
    ZRef<ZObject> chatAccount() override { return nullptr; }
    ZResult sendChatMessage(ZDictionary* message) override {
        sent += message ? 1 : 0;
        return kZOK;
    }
    int64_t sent = 0;
};

// A message record of one of two senders.
ZRef<ZMutableDictionary> record(int64_t uid) {
    ZRef<ZMutableDictionary> m = ZMutableDictionary::dictionary();
    (void)m->setObjectForKey(ZNumber::numberWithLongLong(uid).get(), K("uid").get());
    (void)m->setObjectForKey(K(uid % 2 ? "ann" : "bob").get(), K("from").get());
    (void)m->setObjectForKey(K("a message of a usual length").get(), K("body").get());
    (void)m->setObjectForKey(ZNumber::numberWithInt(2).get(), K("status").get());
    (void)m->setObjectForKey(ZDate::dateWithTimeIntervalSinceReferenceDate(kNoon).get(), K("ts").get());
    return m;
}

ZRef<ZMutableDictionary> envelope(const char* chatuid, const char* tag, ZArray* content) {
    ZRef<ZMutableDictionary> e = ZMutableDictionary::dictionary();
    (void)e->setObjectForKey(K(chatuid).get(), K("chatuid").get());
    (void)e->setObjectForKey(K(tag).get(), K("tag").get());
    (void)e->setObjectForKey(content, K("content").get());
    return e;
}

// A chat with the link and the named dialogs, each with one participant.
ZRef<TLChat> chatWithDialogs(BenchLink* link, std::initializer_list<const char*> ids) {
    ZRef<TLChat> chat = TLChat::create(nullptr);
    chat->setCloudConnection(link);
    ZRef<ZMutableArray> chats = ZMutableArray::array();
    for (const char* id : ids) {
        ZRef<ZMutableDictionary> c = ZMutableDictionary::dictionary();
        (void)c->setObjectForKey(K(id).get(), K("chatuid").get());
        (void)chats->addObject(c.get());
    }
    ZRef<ZMutableDictionary> list = ZMutableDictionary::dictionary();
    (void)list->setObjectForKey(K("set-chats").get(), K("query").get());
    (void)list->setObjectForKey(K("me").get(), K("selfuid").get());
    (void)list->setObjectForKey(chats.get(), K("chats").get());
    ZRef<ZMutableDictionary> iq = ZMutableDictionary::dictionary();
    (void)iq->setObjectForKey(K("iq").get(), K("tag").get());
    (void)iq->setObjectForKey(ZArray::arrayWithObject(list.get()).get(), K("content").get());
    chat->didReceiveChatContent(iq.get());
    return chat;
}

void BM_ReceiveIntoTenThousandRows(benchmark::State& state) {
    ZDebugSetWriter(&quiet, nullptr);
    ZRef<BenchLink> link = ZMakeRef(new BenchLink);
    ZRef<TLChat> chat = chatWithDialogs(link.get(), {"c1"});
    ZRef<TLChatDialog> dialog = chat->dialogForID(K("c1").get());
    dialog->setActive(true);
    // History order, newest first: each lands below the rows at once.
    ZRef<ZMutableArray> history = ZMutableArray::array();
    for (int64_t uid = kRows; uid >= 1; --uid)
        (void)history->addObject(record(uid).get());
    chat->didReceiveChatContent(envelope("c1", "message", history.get()).get());
    if (dialog->messageCount() != static_cast<uint64_t>(kRows)) {
        state.SkipWithError("the rows were not built");
        return;
    }
    std::vector<ZRef<ZObject>> plain;
    plain.reserve(kRows + 100000);
    int64_t next = kRows + 1;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        ZRef<ZMutableDictionary> message = record(next++);
        ZRef<ZMutableDictionary> one = envelope("c1", "message", ZArray::arrayWithObject(message.get()).get());
        const double t0 = now();
        chat->didReceiveChatContent(one.get());
        const double t1 = now();
        ZRef<ZObject> copy = message->mutableCopy();
        plain.push_back(copy);
        const double t2 = now();
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    const double messages = static_cast<double>(state.iterations());
    state.counters["rows_at_end"] = static_cast<double>(dialog->messageCount());
    state.counters["us_per_message"] = messages > 0 ? ours / messages * 1e6 : 0;
    state.counters["vector_us_per_message"] = messages > 0 ? theirs / messages * 1e6 : 0;
    state.counters["ratio_to_vector"] = theirs > 0 ? ours / theirs : 0;
    chat->setCloudConnection(nullptr);
    ZDebugSetWriter(nullptr, nullptr);
}
BENCHMARK(BM_ReceiveIntoTenThousandRows)->UseRealTime()->Iterations(500);

void BM_StateReportWithPendingTexts(benchmark::State& state) {
    ZDebugSetWriter(&quiet, nullptr);
    ZRef<BenchLink> link = ZMakeRef(new BenchLink);
    ZRef<TLChat> chat = chatWithDialogs(link.get(), {"c1", "c2", "c3"});
    for (const char* id : {"c1", "c2", "c3"})
        chat->dialogForID(K(id).get())->sendTextMessage(K("waiting for the service").get());
    link->sent = 0;
    for (auto _ : state)
        chat->connectionStateChanged();
    const double reports = static_cast<double>(state.iterations());
    state.counters["envelopes_per_update"] = reports > 0 ? static_cast<double>(link->sent) / reports : 0;
    chat->setCloudConnection(nullptr);
    ZDebugSetWriter(nullptr, nullptr);
}
BENCHMARK(BM_StateReportWithPendingTexts)->Iterations(1000);

}  // namespace
