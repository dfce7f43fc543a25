#include "Agent/Chat/TLChat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Agent/Chat/TLChatEnvelope.h"
#include "Agent/Chat/TLChatTestSupport.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "Support/ZPeerCommand.h"

using namespace TLChatTestSupport;

namespace {

// Records the chat's own listener calls.
class ChatRecorder : public ZObject {
public:
    void observe(TLChat* chat) {
        chat->dialogsChangedListeners.add(ZSelector::createWithMethod(this, &ChatRecorder::dialogs));
        chat->totalUnreadListeners.add(ZSelector::createWithMethod(this, &ChatRecorder::total));
        chat->newMessageListeners.add(ZSelector::createWithMethod(this, &ChatRecorder::newMessage));
    }
    void dialogs(TLChat* chat) { events.push_back("dialogs " + std::to_string(chat->dialogCount())); }
    void total(TLChat*, int64_t count) { events.push_back("total " + std::to_string(count)); }
    void newMessage(TLChatDialog* dialog, ZDictionary* description) {
        events.push_back("new " + ZTestText(dialog->dialogID()) + " " + shape(description));
    }
    std::vector<std::string> take() {
        std::vector<std::string> taken;
        taken.swap(events);
        return taken;
    }
    std::vector<std::string> events;
};

ZRef<ZObject> participant(const char* uid, ZRef<ZObject> lastSeen = nullptr) {
    return O(dict({{"uid", O(S(uid))}, {"name", O(S(uid))}, {"lastseen", lastSeen}}));
}
ZRef<ZObject> chatRecord(const char* id, int64_t counter, std::initializer_list<ZRef<ZObject>> participants) {
    ZRef<ZMutableArray> list = ZMutableArray::array();
    for (const ZRef<ZObject>& p : participants)
        (void)list->addObject(p.get());
    return O(dict({{"chatuid", O(S(id))}, {"counter", O(N(counter))}, {"participants", O(list)}}));
}
ZRef<ZMutableDictionary> iq(std::initializer_list<ZRef<ZObject>> items) {
    ZRef<ZMutableArray> list = ZMutableArray::array();
    for (const ZRef<ZObject>& i : items)
        (void)list->addObject(i.get());
    return envelope(nullptr, "iq", list);
}

// A chat on a fake link and a clock the test moves, in UTC.
class TLChatTest : public ::testing::Test {
protected:
    void SetUp() override { m_recorder->observe(m_chat.get()); }
    void TearDown() override { m_chat->setCloudConnection(nullptr); }

    std::vector<std::string> sent() {
        std::vector<std::string> out = shapes(m_link->sent);
        m_link->sent.clear();
        return out;
    }
    std::vector<std::string> order() {
        std::vector<std::string> ids;
        ZRef<ZMutableArray> dialogs = m_chat->dialogsMatchingText(nullptr);
        for (uint64_t i = 0; i < dialogs->count(); ++i)
            ids.push_back(ZTestText(ZConformsTo<TLChatDialog>(dialogs->objectAtIndexUnretained(i))->dialogID()));
        return ids;
    }
    // Attached, connected, with three dialogs: "b" one-to-one with "bob"
    // (last seen), "a" one-to-one with "ann" (online), "g" a group with both.
    void loadThree() {
        m_chat->setCloudConnection(m_link.get());
        m_chat->didReceiveChatContent(
            iq({O(dict({{"query", O(S("set-chats"))},
                        {"selfuid", O(S("me"))},
                        {"chats", O(array({chatRecord("b", 2, {participant("bob", O(D(kNewYear2025)))}),
                                           chatRecord("a", 3, {participant("ann")}),
                                           chatRecord("g", 4, {participant("zed", O(S("never"))), participant("ann")})}))}}))})
                .get());
    }

    ZScopedEnvironment m_zone{"TZ", "UTC"};
    ZRef<ManualClock> m_clock = ManualClock::make();
    ZRef<TLChat> m_chat = TLChat::create(m_clock.get());
    ZRef<FakeLink> m_link = ZMakeRef(new FakeLink);
    ZRef<ChatRecorder> m_recorder = ZMakeRef(new ChatRecorder);
};

}  // namespace

// Attaching: a connected link is asked for the chat list at once; a link
// that is down gives an empty list at once.
TEST_F(TLChatTest, Attaching) {
    m_chat->setCloudConnection(m_link.get());
    EXPECT_EQ(sent(), (std::vector<std::string>{R"({content:[{query:"get-chats"}],tag:"iq"})"}));
    EXPECT_TRUE(m_recorder->take().empty());
    EXPECT_EQ(m_link->chatStateListeners.count(), 1u);
    EXPECT_EQ(m_link->chatMessageListeners.count(), 1u);

    ZRef<FakeLink> down = ZMakeRef(new FakeLink);
    down->connected = false;
    m_chat->setCloudConnection(down.get());
    EXPECT_EQ(m_link->chatStateListeners.count(), 0u);  // the old link was left
    EXPECT_EQ(m_link->chatMessageListeners.count(), 0u);
    EXPECT_TRUE(down->sent.empty());
    EXPECT_EQ(m_recorder->take(), (std::vector<std::string>{"dialogs 0"}));
    EXPECT_TRUE(m_chat->agentLink());
    m_chat->setCloudConnection(nullptr);
    EXPECT_FALSE(m_chat->agentLink());
    EXPECT_EQ(down->chatStateListeners.count(), 0u);
}

// A chat list: dialogs in display order, the inactive dialogs' total, the
// list told, one "get-undelivered".
TEST_F(TLChatTest, ChatList) {
    loadThree();
    EXPECT_EQ(order(), (std::vector<std::string>{"a", "b", "g"}));
    EXPECT_EQ(m_recorder->take(), (std::vector<std::string>{"total 9", "dialogs 3"}));
    EXPECT_EQ(sent(), (std::vector<std::string>{R"({content:[{query:"get-chats"}],tag:"iq"})",
                                                R"({content:[{query:"get-undelivered"}],tag:"iq"})"}));
    EXPECT_EQ(ZTestText(m_chat->selfUID()), "me");
    EXPECT_TRUE(shape(m_chat->dictionaryRepresentation().get())
                    .starts_with(R"({chats:[{chatuid:"a",counter:3,participants:[{name:"ann",uid:"ann"}]},{chatuid:"b")"));

    // Repeating "a" keeps its object (and its rows); "b" and "g" go.
    ZRef<TLChatDialog> a = m_chat->dialogForID(S("a").get());
    ZRef<TLChatDialog> b = m_chat->dialogForID(S("b").get());
    m_chat->didReceiveChatContent(envelope("a", "message", array({message(1, kNewYear2025)})).get());
    ASSERT_EQ(a->messageCount(), 1u);
    a->setActive(true);
    m_recorder->take();
    m_chat->didReceiveChatContent(iq({O(dict({{"query", O(S("set-chats"))},
                                               {"chats", O(array({chatRecord("a", 5, {participant("ann")}),
                                                                  O(S("junk")), O(dict({{"chatuid", O(N(1))}})),
                                                                  chatRecord("a", 7, {})}))}}))})
                                      .get());
    EXPECT_EQ(m_chat->dialogForID(S("a").get()).get(), a.get());
    EXPECT_EQ(a->messageCount(), 1u);
    EXPECT_EQ(a->unreadCount(), 5u);  // the first record of a repeated id
    EXPECT_EQ(order(), (std::vector<std::string>{"a"}));
    EXPECT_FALSE(m_chat->selfUID());
    EXPECT_EQ(m_recorder->take(), (std::vector<std::string>{"total 0", "dialogs 1"}));  // "a" is active
    EXPECT_FALSE(b->chat());  // a dropped dialog forgets its owner
    // An empty list leaves none.
    m_chat->didReceiveChatContent(iq({O(dict({{"query", O(S("set-chats"))}}))}).get());
    EXPECT_EQ(m_chat->dialogCount(), 0u);
}

// The dialog order: online first, then last seen longest ago first, then
// never online; ties by id.
TEST_F(TLChatTest, DialogOrder) {
    struct Case {
        ZRef<ZObject> lastSeenA;
        ZRef<ZObject> lastSeenB;
        int order;
    };
    const Case cases[] = {
        {nullptr, nullptr, -1},  // tie: "a" before "b"
        {nullptr, O(D(1)), -1},
        {O(D(1)), nullptr, 1},
        {O(D(1)), O(D(2)), -1},
        {O(D(2)), O(D(1)), 1},
        {O(D(1)), O(D(1)), -1},
        {O(D(1)), O(S("never")), -1},
        {O(S("never")), O(D(1)), 1},
        {O(S("never")), O(N(0)), -1},
    };
    for (const Case& c : cases) {
        ZRef<TLChatDialog> a = TLChatDialog::create(m_chat.get(), m_clock.get());
        ZRef<TLChatDialog> b = TLChatDialog::create(m_chat.get(), m_clock.get());
        a->updateFromDictionary(ZConformsTo<ZDictionary>(chatRecord("a", 0, {participant("x", c.lastSeenA)}).get()));
        b->updateFromDictionary(ZConformsTo<ZDictionary>(chatRecord("b", 0, {participant("y", c.lastSeenB)}).get()));
        EXPECT_EQ(TLChatDialog::compare(a.get(), b.get()), c.order) << shape(c.lastSeenA.get()) << shape(c.lastSeenB.get());
        EXPECT_EQ(TLChatDialog::compare(b.get(), a.get()), -c.order);
    }
}

// Query results after the list: presence re-sorts, unread counts total.
TEST_F(TLChatTest, QueryResults) {
    loadThree();
    m_recorder->take();
    sent();
    // "ann" goes offline: her one-to-one dialog moves; the group (first to
    // answer only when it is one-to-one) is not asked.
    m_chat->didReceiveChatContent(iq({O(dict({{"query", O(S("set-user-status"))},
                                               {"uid", O(S("ann"))},
                                               {"status", O(S("offline"))},
                                               {"lastseen", O(D(kNewYear2025 - 10))}}))})
                                      .get());
    EXPECT_EQ(order(), (std::vector<std::string>{"a", "b", "g"}));  // earlier than bob's
    EXPECT_EQ(m_recorder->take(), (std::vector<std::string>{"dialogs 3"}));
    m_chat->didReceiveChatContent(iq({O(dict({{"query", O(S("set-user-status"))},
                                               {"uid", O(S("ann"))},
                                               {"status", O(S("offline"))},
                                               {"lastseen", O(D(kNewYear2025 + 10))}}))})
                                      .get());
    EXPECT_EQ(order(), (std::vector<std::string>{"b", "a", "g"}));
    // "zed" is only in the group: nothing changes.
    m_recorder->take();
    m_chat->didReceiveChatContent(iq({O(dict({{"query", O(S("set-user-status"))}, {"uid", O(S("zed"))}}))}).get());
    EXPECT_TRUE(m_recorder->take().empty());

    // Unread counts: the total, not the list; every dialog sees the item.
    m_chat->setActiveDialog(S("b").get());
    m_chat->dialogForID(S("b").get())->setActive(true);
    m_chat->didReceiveChatContent(
        iq({O(dict({{"query", O(S("set-unread-counts"))},
                    {"counts", O(dict({{"a", O(N(1))}, {"b", O(N(10))}, {"g", O(N(2))}}))}})),
            O(dict({{"query", O(S("unknown"))}})), O(S("junk")), O(dict({{"query", O(N(1))}}))})
            .get());
    EXPECT_EQ(m_recorder->take(), (std::vector<std::string>{"total 3"}));
    EXPECT_EQ(m_chat->firstUnreadDialog()->dialogID()->UTF8String(), std::string("b"));
}

// Messages: duplicates tell nothing; a batch of three is told once, with
// the third; envelopes for no dialog or of other tags are dropped.
TEST_F(TLChatTest, NewMessages) {
    loadThree();
    m_recorder->take();
    sent();
    m_chat->didReceiveChatContent(envelope("a", "message", array({message(1, kNewYear2025)})).get());
    EXPECT_EQ(m_recorder->take().size(), 1u);
    m_chat->didReceiveChatContent(envelope("a", "message", array({message(1, kNewYear2025)})).get());
    EXPECT_TRUE(m_recorder->take().empty());

    ZRef<ZObject> third = message(4, kNewYear2025, "ann", "three", 1);
    (void)ZConformsTo<ZMutableDictionary>(third.get())->setObjectForKey(S("Ann A.").get(), S("username").get());
    m_chat->didReceiveChatContent(
        envelope("a", "message", array({message(2, kNewYear2025), message(3, kNewYear2025), third})).get());
    EXPECT_EQ(m_recorder->take(),
              (std::vector<std::string>{R"(new a {kMessageDescriptionFromKey:"ann",kMessageDescriptionIsNewKey:false,)"
                                        R"(kMessageDescriptionTextKey:"three",kMessageDescriptionUsernameKey:"Ann A."})"}));
    // The last item described only when it has the three keys.
    m_chat->didReceiveChatContent(
        envelope("a", "message", array({message(5, kNewYear2025), O(dict({{"uid", O(N(6))}}))})).get());
    EXPECT_TRUE(m_recorder->take().empty());
    EXPECT_EQ(m_chat->dialogForID(S("a").get())->messageCount(), 6u);

    sent();
    const ZRef<ZMutableDictionary> dropped[] = {
        envelope(nullptr, "message", array({message(9, kNewYear2025)})),
        envelope("nobody", "message", array({message(9, kNewYear2025)})),
        envelope("a", "iq", array({O(dict({{"query", O(S("set-chats"))}}))})),
        dict({{"chatuid", O(N(1))}, {"tag", O(S("message"))}, {"content", O(array({message(9, kNewYear2025)}))}}),
        dict({{"tag", O(N(1))}}),
    };
    for (const ZRef<ZMutableDictionary>& e : dropped)
        m_chat->didReceiveChatContent(e.get());
    m_chat->didReceiveChatContent(nullptr);
    EXPECT_TRUE(m_recorder->take().empty());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(m_chat->dialogCount(), 3u);
}

// State reports: connected, the list is asked for again and every pending
// text sent again each time; down, every dialog goes.
TEST_F(TLChatTest, StateReports) {
    loadThree();
    m_chat->dialogForID(S("a").get())->sendTextMessage(S("one").get());
    m_chat->dialogForID(S("g").get())->sendTextMessage(S("two").get());
    sent();
    m_recorder->take();
    m_chat->connectionStateChanged();
    const std::vector<std::string> again = sent();
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[0], R"({content:[{query:"get-chats"}],tag:"iq"})");
    EXPECT_NE(again[1].find(R"(chatuid:"a")"), std::string::npos);  // list order: b, a, g
    EXPECT_NE(again[1].find(R"(from:"me",hash:)"), std::string::npos);
    EXPECT_NE(again[1].find("status:3"), std::string::npos);
    EXPECT_NE(again[2].find(R"(chatuid:"g")"), std::string::npos);
    EXPECT_TRUE(m_recorder->take().empty());

    ZRef<TLChatDialog> a = m_chat->dialogForID(S("a").get());
    m_chat->setActiveDialog(S("a").get());
    m_link->connected = false;
    m_chat->connectionStateChanged();
    EXPECT_EQ(m_chat->dialogCount(), 0u);
    EXPECT_EQ(m_recorder->take(), (std::vector<std::string>{"dialogs 0"}));
    EXPECT_EQ(m_chat->activeDialog().get(), a.get());  // kept until the window sets another
    a->sendTextMessage(S("after").get());  // a dropped dialog sends nothing
    EXPECT_TRUE(sent().empty());
}

// Lookups by title text, user, machine and active dialog.
TEST_F(TLChatTest, Lookups) {
    loadThree();
    auto matching = [&](const char* text) {
        std::vector<std::string> ids;
        ZRef<ZMutableArray> found = m_chat->dialogsMatchingText(S(text).get());
        for (uint64_t i = 0; i < found->count(); ++i)
            ids.push_back(ZTestText(ZConformsTo<TLChatDialog>(found->objectAtIndexUnretained(i))->dialogID()));
        return ids;
    };
    EXPECT_EQ(matching(""), (std::vector<std::string>{"a", "b", "g"}));
    EXPECT_EQ(matching("ANN"), (std::vector<std::string>{"a", "g"}));
    EXPECT_EQ(matching("zEd"), (std::vector<std::string>{"g"}));
    EXPECT_TRUE(matching("xyz").empty());
    EXPECT_EQ(ZTestText(m_chat->dialogWithUser(S("ann").get())->dialogID()), "a");
    EXPECT_EQ(ZTestText(m_chat->dialogWithUser(S("zed").get())->dialogID()), "g");
    EXPECT_FALSE(m_chat->dialogWithUser(S("nobody").get()));
    EXPECT_FALSE(m_chat->dialogWithMachineUID(S("m").get()));

    m_chat->setActiveDialog(S("g").get());
    m_chat->dialogForID(S("g").get())->setActive(true);
    m_chat->setActiveDialog(S("unknown").get());  // flags cleared, record kept
    EXPECT_FALSE(m_chat->dialogForID(S("g").get())->isActive());
    EXPECT_EQ(ZTestText(m_chat->activeDialog()->dialogID()), "g");
    m_chat->deactivateAllDialogs();
    EXPECT_FALSE(m_chat->activeDialog());
}

// The shared chat comes from the class registry, one per process.
TEST_F(TLChatTest, SharedChat) {
    ZRef<TLChat> shared = TLChat::sharedChat();
    ASSERT_TRUE(shared);
    EXPECT_EQ(TLChat::sharedChat().get(), shared.get());
    EXPECT_TRUE(ZConformsTo<MTLChat>(shared.get()));
}
