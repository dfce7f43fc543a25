// Refiltering the chat's dialog list on a search keystroke, with 100 and
// 1,000 dialogs on the private Xvfb of this program's main: every row is
// rebuilt from its dialog (title, subtitle, presence, counts) and the list
// reset, against its peer, a plain wxDataViewListCtrl emptied and filled
// with the same two texts per row. "ratio" is the refilter's time over the
// peer's, "ms_per_keystroke" the refilter's own time.
#include <benchmark/benchmark.h>
#include <wx/dataview.h>
#include <wx/frame.h>
#include <wx/srchctrl.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Agent/Chat/TLChat.h"
#include "Agent/Chat/Wx/DialogListModel.h"
#include "Agent/Chat/Wx/TLDialogListController.h"
#include "Agent/Chat/TLChatTestSupport.h"
#include "ArborFoundationGUI/ZWxString.h"

using namespace TLChatTestSupport;

namespace {

class NoOwner : public TLDialogListOwner {
public:
    void selectedDialogIndexChanged(int) override {}
};

ZRef<TLChat> chatWithDialogs(int count, FakeLink* link) {
    ZRef<TLChat> chat = TLChat::create(ManualClock::make().get());
    chat->setCloudConnection(link);
    ZRef<ZMutableArray> chats = ZMutableArray::array();
    for (int i = 0; i < count; ++i) {
        const std::string id = "c" + std::to_string(i);
        const std::string name = (i % 2 ? "Alex Smith " : "Jordan Lee ") + std::to_string(i);
        (void)chats->addObject(
            dict({{"chatuid", O(S(id.c_str()))},
                  {"counter", O(N(i % 7))},
                  {"participants", O(array({O(dict({{"uid", O(S(id.c_str()))},
                                                    {"name", O(S(name.c_str()))},
                                                    {"machineuid", O(S("pc"))}}))}))}})
                .get());
    }
    chat->didReceiveChatContent(
        dict({{"tag", O(S("iq"))},
              {"content", O(array({O(dict({{"query", O(S("set-chats"))}, {"selfuid", O(S("me"))}, {"chats", O(chats)}}))}))}})
            .get());
    return chat;
}

void BM_DialogListRefilter(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    ZRef<FakeLink> link = ZMakeRef(new FakeLink);
    ZRef<TLChat> chat = chatWithDialogs(count, link.get());
    NoOwner owner;
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(400, 600));
    auto list = std::make_unique<TLDialogListController>(&owner, frame, chat.get());
    auto* peer = new wxDataViewListCtrl(frame, wxID_ANY);
    peer->AppendTextColumn("title");
    peer->AppendTextColumn("subtitle");
    frame->Show();
    // Every title ("Jordan Lee 4 (pc)") matches both texts, so each
    // keystroke rebuilds all rows.
    const char* const texts[] = {"p", "pc"};
    using Clock = std::chrono::steady_clock;
    double ownSeconds = 0;
    double peerSeconds = 0;
    size_t keystroke = 0;
    for (auto _ : state) {
        const char* text = texts[keystroke++ % 2];
        const auto start = Clock::now();
        list->searchCtrl()->SetValue(text);
        const auto filtered = Clock::now();
        ZRef<ZMutableArray> dialogs = chat->dialogsMatchingText(S(text).get());
        peer->DeleteAllItems();
        for (uint64_t i = 0; i < dialogs->count(); ++i) {
            auto* dialog = ZConformsTo<TLChatDialog>(dialogs->objectAtIndexUnretained(i));
            wxVector<wxVariant> values;
            values.push_back(wxVariant(ZWxStringFromString(dialog->title().get())));
            values.push_back(wxVariant(ZWxStringFromString(dialog->subtitle().get())));
            peer->AppendItem(values);
        }
        const auto filled = Clock::now();
        ownSeconds += std::chrono::duration<double>(filtered - start).count();
        peerSeconds += std::chrono::duration<double>(filled - filtered).count();
    }
    state.counters["rows"] = static_cast<double>(list->model()->GetCount());
    state.counters["ratio"] = peerSeconds > 0 ? ownSeconds / peerSeconds : 0;
    state.counters["ms_per_keystroke"] = ownSeconds * 1e3 / static_cast<double>(state.iterations());
    list.reset();
    frame->Destroy();
    chat->setCloudConnection(nullptr);
}
BENCHMARK(BM_DialogListRefilter)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
