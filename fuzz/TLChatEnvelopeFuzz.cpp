// Arbitrary bytes as chat envelopes from the cloud: read as a property list
// (an array is a sequence of envelopes, anything else one envelope) and
// handed to the chat model, which holds a one-to-one dialog with rows and a
// group dialog. After each envelope the dialogs are read as the windows read
// them and asked for the work the windows ask for. Nothing may crash, hang
// or leak, and every row must be a message dictionary or a date.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Agent/Chat/TLChat.h"
#include "Shared/Chat/TLChatClock.h"
#include "Agent/Chat/TLChatDialog.h"
#include "Shared/RPC/MTLChatDelegate.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

namespace {

void discard(void*, const char*, size_t) {}

// Time moves a second per envelope; timers fire when due.
class FuzzClock : public TLChatClock {
public:
    double now() override { return m_now; }
    ZRef<ZObject> startTimer(double seconds, ZRef<ZSelector> selector) override {
        ZRef<ZNumber> handle = ZNumber::numberWithDouble(m_now + seconds);
        m_timers.push_back({handle, std::move(selector)});
        return ZRef<ZObject>(handle.get());
    }
    void cancelTimer(ZObject* timer) override {
        std::erase_if(m_timers, [timer](const Timer& t) { return t.handle.get() == timer; });
    }
    void tick() {
        m_now += 1;
        std::vector<Timer> due;
        std::erase_if(m_timers, [&](const Timer& t) {
            const bool isDue = t.handle->doubleValue() <= m_now;
            if (isDue)
                due.push_back(t);
            return isDue;
        });
        for (const Timer& t : due)
            (void)t.selector->perform(t.handle);
    }
    void clear() { m_timers.clear(); }

private:
    struct Timer {
        ZRef<ZNumber> handle;
        ZRef<ZSelector> selector;
    };
    double m_now = 757382400.0;
    std::vector<Timer> m_timers;
};

class FuzzLink : public ZObject, public MTLChatDelegate {
public:
    static constexpr char kClassName[] = "FuzzLink";
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<FuzzLink, ZObject, MTLChatDelegate>(this, name);
    }
    bool isConnected() override { return true; }
    bool isLoggedIn() override { return true; }
    bool isAtriumActive() override { return true; }
    ZRef<ZObject> chatAccount() override { return nullptr; }
    ZResult sendChatMessage(ZDictionary*) override { return kZOK; }
};

ZRef<ZString> K(const char* text) { return ZString::constant(text); }

ZRef<ZMutableDictionary> pairs(std::initializer_list<std::pair<const char*, MObject*>> list) {
    ZRef<ZMutableDictionary> d = ZMutableDictionary::dictionary();
    for (const auto& [key, value] : list)
        (void)d->setObjectForKey(value, K(key).get());  // only allocation fails
    return d;
}

// Two dialogs: "c1" with "peer" and two rows, "c2" a group.
void load(TLChat* chat) {
    ZRef<ZMutableDictionary> peer = pairs({{"uid", K("peer").get()}});
    ZRef<ZMutableDictionary> other = pairs({{"uid", K("other").get()}, {"lastseen", ZDate::now().get()}});
    ZRef<ZArray> c1 = ZArray::arrayWithObject(peer.get());
    ZRef<ZArray> c2 = ZArray::arrayWithObjects({peer.get(), other.get()});
    ZRef<ZArray> chats = ZArray::arrayWithObjects(
        {pairs({{"chatuid", K("c1").get()}, {"participants", c1.get()}}).get(),
         pairs({{"chatuid", K("c2").get()}, {"participants", c2.get()}}).get()});
    ZRef<ZMutableDictionary> list =
        pairs({{"query", K("set-chats").get()}, {"selfuid", K("me").get()}, {"chats", chats.get()}});
    chat->didReceiveChatContent(
        pairs({{"tag", K("iq").get()}, {"content", ZArray::arrayWithObject(list.get()).get()}}).get());
    ZRef<ZMutableDictionary> row = pairs({{"uid", ZNumber::numberWithInt(5).get()},
                                          {"from", K("peer").get()},
                                          {"ts", ZDate::dateWithTimeIntervalSinceReferenceDate(757300000.0).get()}});
    chat->didReceiveChatContent(pairs({{"chatuid", K("c1").get()},
                                       {"tag", K("message").get()},
                                       {"content", ZArray::arrayWithObject(row.get()).get()}})
                                    .get());
    if (ZRef<TLChatDialog> dialog = chat->dialogForID(K("c1").get()))
        dialog->sendTextMessage(K("pending").get());
}

void exercise(TLChat* chat) {
    for (uint64_t d = 0; d < chat->dialogCount(); ++d) {
        ZRef<TLChatDialog> dialog = chat->dialogAtIndex(d);
        for (uint64_t i = 0; i < dialog->messageCount(); ++i) {
            ZRef<ZObject> row = dialog->messageAtIndex(i);
            if (!ZConformsTo<ZDictionary>(row.get()) && !ZConformsTo<ZDate>(row.get()))
                __builtin_trap();
            (void)dialog->isMessageFirstInGroup(i);
        }
        (void)dialog->title();
        (void)dialog->isPeerOnline();
        (void)dialog->pendingMessagesEnvelope();
        dialog->requestHistory();
        dialog->sendReadReceipts();
    }
    (void)chat->dictionaryRepresentation();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0), true);
    (void)quiet;
    ZRef<ZObject> root = ZPropertyList::propertyListWithBytes(data, size);
    if (!root)
        return 0;
    ZRef<FuzzClock> clock = ZMakeRef(new FuzzClock);
    ZRef<FuzzLink> link = ZMakeRef(new FuzzLink);
    ZRef<TLChat> chat = TLChat::create(clock.get());
    chat->setCloudConnection(link.get());
    load(chat.get());
    std::vector<ZRef<ZObject>> envelopes;
    if (auto* list = ZConformsTo<ZArray>(root.get()))
        for (uint64_t i = 0; i < list->count(); ++i)
            envelopes.push_back(list->objectAtIndex(i));
    else
        envelopes.push_back(root);
    for (const ZRef<ZObject>& envelope : envelopes) {
        chat->didReceiveChatContent(ZConformsTo<ZDictionary>(envelope.get()));
        clock->tick();
        exercise(chat.get());
    }
    chat->setCloudConnection(nullptr);
    clock->clear();
    return 0;
}
