#include "Agent/Chat/TLChatDialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Agent/Chat/TLChatEnvelope.h"
#include "Agent/Chat/TLChatTestSupport.h"
#include "Support/ZPeerCommand.h"

using namespace TLChatTestSupport;

namespace {

// A dialog "c1" with one peer, owned by a fake chat, on a clock the test
// moves, in UTC and the C locale; every listener call is recorded.
class TLChatDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dialog = TLChatDialog::create(m_chat.get(), m_clock.get());
        m_dialog->updateFromDictionary(
            dict({{"chatuid", O(S("c1"))}, {"participants", O(array({O(dict({{"uid", O(S("peer"))}}))}))}}).get());
        m_recorder->observe(m_dialog.get());
    }
    void TearDown() override { m_dialog->detachFromChat(); }

    void receive(std::initializer_list<ZRef<ZObject>> messages) {
        ZRef<ZMutableArray> content = ZMutableArray::array();
        for (const ZRef<ZObject>& m : messages)
            (void)content->addObject(m.get());
        (void)m_dialog->handleContent(envelope("c1", "message", content).get());
    }
    void presence(ZRef<ZObject> item) { (void)m_dialog->handleContent(envelope("c1", "presence", array({item})).get()); }
    // Each row: a uid, "own" for a text waiting for one, "|" for a separator.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        for (uint64_t i = 0; i < m_dialog->messageCount(); ++i) {
            ZRef<ZObject> row = m_dialog->messageAtIndex(i);
            auto* message = ZConformsTo<ZDictionary>(row.get());
            if (!message) {
                out.push_back("|");
                continue;
            }
            ZRef<ZNumber> uid = TLChatEnvelope::integerValue(message, "uid");
            out.push_back(uid ? std::to_string(uid->longLongValue()) : "own");
        }
        return out;
    }
    std::string rowStatus(uint64_t index) {
        ZRef<ZObject> row = m_dialog->messageAtIndex(index);
        return shape(ZConformsTo<ZDictionary>(row.get())->objectForKey(S("status").get()).get());
    }
    std::vector<std::string> sent() {
        std::vector<std::string> out = shapes(m_chat->sent);
        m_chat->sent.clear();
        return out;
    }

    ZScopedEnvironment m_zone{"TZ", "UTC"};
    ZScopedEnvironment m_locale{"LC_ALL", "C"};
    ZRef<FakeChat> m_chat = ZMakeRef(new FakeChat);
    ZRef<ManualClock> m_clock = ManualClock::make();
    ZRef<Recorder> m_recorder = ZMakeRef(new Recorder);
    ZRef<TLChatDialog> m_dialog;
};

const double kNoon = kNewYear2025 + 12 * 3600;

}  // namespace

// Received one by one, uids 10, 12, 11 end up newest first, each told with
// the final index of its row.
TEST_F(TLChatDialogTest, ReceivedMessagesAreOrderedByUID) {
    receive({message(10, kNoon)});
    receive({message(12, kNoon)});
    receive({message(11, kNoon)});
    EXPECT_EQ(rows(), (std::vector<std::string>{"12", "11", "10"}));
    std::vector<std::string> inserted;
    for (const std::string& e : m_recorder->take())
        if (e.starts_with("inserted"))
            inserted.push_back(e);
    EXPECT_EQ(inserted, (std::vector<std::string>{"inserted {0}", "inserted {0}", "inserted {1}"}));
}

// Duplicates: the same uid, or the hash of an own text still waiting at the
// top, even with a uid larger than every row's.
TEST_F(TLChatDialogTest, DuplicatesAreDropped) {
    receive({message(10, kNoon), message(11, kNoon)});
    m_dialog->sendTextMessage(S("mine").get());
    ZRef<ZObject> own = m_dialog->messageAtIndex(0);
    ZRef<ZString> hash = TLChatEnvelope::stringValue(ZConformsTo<ZDictionary>(own.get()), "hash");
    ASSERT_TRUE(hash);
    m_recorder->take();
    sent();

    ZRef<ZMutableDictionary> echo = dict({{"uid", O(N(99))}, {"hash", O(hash)}, {"from", O(S("me"))}});
    receive({O(echo), message(11, kNoon)});
    EXPECT_EQ(rows(), (std::vector<std::string>{"own", "11", "10"}));
    // No row, no receipt, only the end of typing.
    EXPECT_EQ(m_recorder->take(), (std::vector<std::string>{"typing 0"}));
    EXPECT_TRUE(sent().empty());
    // An empty hash matches nothing.
    receive({O(dict({{"uid", O(N(12))}, {"hash", O(S(""))}, {"from", O(S("peer"))}}))});
    EXPECT_EQ(rows(), (std::vector<std::string>{"own", "12", "11", "10"}));
}

// Day separators: an own text over yesterday's row, history below the rows
// (newest first, over several days), and the local day decides.
TEST_F(TLChatDialogTest, DaySeparators) {
    receive({message(50, kNoon - kDay)});
    m_recorder->take();
    m_dialog->sendTextMessage(S("today").get());
    EXPECT_EQ(rows(), (std::vector<std::string>{"own", "|", "50"}));
    EXPECT_EQ(m_recorder->take(), (std::vector<std::string>{"inserted {0, 1}"}));
    EXPECT_EQ(shape(m_dialog->messageAtIndex(1).get()), "d(" + std::to_string(int64_t(kNoon - kDay)) + ")");

    // History: 49 the same day as 50, 48 and 47 two days back, 46 three.
    receive({message(49, kNoon - kDay - 60), message(48, kNoon - 2 * kDay), message(47, kNoon - 2 * kDay - 60),
             message(46, kNoon - 3 * kDay)});
    EXPECT_EQ(rows(), (std::vector<std::string>{"own", "|", "50", "49", "|", "48", "47", "|", "46"}));
    EXPECT_EQ(m_recorder->take()[0], "inserted {3, 4, 5, 6, 7, 8}");
    EXPECT_EQ(shape(m_dialog->messageAtIndex(4).get()), "d(" + std::to_string(int64_t(kNoon - 2 * kDay)) + ")");
    EXPECT_EQ(shape(m_dialog->messageAtIndex(7).get()), "d(" + std::to_string(int64_t(kNoon - 3 * kDay)) + ")");

    // A message dated another day than its two same-day neighbours gets
    // separators both sides, each holding the time of the row below it.
    presence(O(dict({{"type", O(S("sent"))}, {"uids", O(array({O(N(55))}))}, {"tmpuids", O(array({O(N(1))}))}})));
    receive({message(70, kNoon + 5 * kDay)});
    receive({message(68, kNoon + 5 * kDay)});
    m_recorder->take();
    receive({message(69, kNoon + 4 * kDay)});
    const std::vector<std::string> all = rows();
    EXPECT_EQ((std::vector<std::string>(all.begin(), all.begin() + 6)),
              (std::vector<std::string>{"70", "|", "69", "|", "68", "|"}));
    EXPECT_EQ(m_recorder->take()[0], "inserted {1, 2, 3}");
    EXPECT_EQ(shape(m_dialog->messageAtIndex(1).get()), "d(" + std::to_string(int64_t(kNoon + 4 * kDay)) + ")");
    EXPECT_EQ(shape(m_dialog->messageAtIndex(3).get()), "d(" + std::to_string(int64_t(kNoon + 5 * kDay)) + ")");
}

// A late message of the day below a separator goes under that separator:
// no second one stands between two messages of one day.
TEST_F(TLChatDialogTest, LateMessageJoinsTheDayBelowASeparator) {
    receive({message(20, kNoon + kDay), message(11, kNoon)});
    ASSERT_EQ(rows(), (std::vector<std::string>{"20", "|", "11"}));
    m_recorder->take();
    receive({message(12, kNoon + 60)});
    EXPECT_EQ(rows(), (std::vector<std::string>{"20", "|", "12", "11"}));
    EXPECT_EQ(m_recorder->take()[0], "inserted {2}");
    EXPECT_EQ(shape(m_dialog->messageAtIndex(1).get()), "d(" + std::to_string(int64_t(kNoon)) + ")");
    // One of the day above still goes above the separator.
    receive({message(13, kNoon + kDay - 60)});
    EXPECT_EQ(rows(), (std::vector<std::string>{"20", "13", "|", "12", "11"}));
}

TEST_F(TLChatDialogTest, DaysAreLocal) {
    ZScopedEnvironment tokyo("TZ", "Asia/Tokyo");
    // 14:00 and 16:00 UTC: the same day in UTC, not in Tokyo (23:00, 01:00).
    receive({message(1, kNewYear2025 + 14 * 3600)});
    receive({message(2, kNewYear2025 + 16 * 3600)});
    EXPECT_EQ(rows(), (std::vector<std::string>{"2", "|", "1"}));
}

// After an insertion with a separator above, every sender set names its
// rows' new positions: the first-in-group answers stay as they were.
TEST_F(TLChatDialogTest, SenderGroupsFollowInsertions) {
    receive({message(10, kNoon, "ann"), message(11, kNoon, "ann"), message(20, kNoon + 2 * kDay, "bob"),
             message(21, kNoon + 2 * kDay, "bob")});
    ASSERT_EQ(rows(), (std::vector<std::string>{"21", "20", "|", "11", "10"}));
    auto firsts = [&] {
        std::vector<bool> out;
        for (uint64_t i = 0; i < m_dialog->messageCount(); ++i)
            out.push_back(m_dialog->isMessageFirstInGroup(i));
        return out;
    };
    EXPECT_EQ(firsts(), (std::vector<bool>{false, true, true, false, true}));
    // "ann" again, later the same day as 11: under the separator.
    receive({message(12, kNoon + 60, "ann")});
    ASSERT_EQ(rows(), (std::vector<std::string>{"21", "20", "|", "12", "11", "10"}));
    EXPECT_EQ(firsts(), (std::vector<bool>{false, true, true, false, false, true}));
    // "ann" on the day between: a separator above it, and every older row
    // keeps its answer.
    m_recorder->take();
    receive({message(15, kNoon + kDay, "ann")});
    ASSERT_EQ(rows(), (std::vector<std::string>{"21", "20", "|", "15", "|", "12", "11", "10"}));
    EXPECT_EQ(m_recorder->take()[0], "inserted {2, 3}");
    EXPECT_EQ(firsts(), (std::vector<bool>{false, true, true, true, true, false, false, true}));
    // A row without a sender starts its own group.
    receive({O(dict({{"uid", O(N(30))}, {"ts", O(D(kNoon + 2 * kDay))}}))});
    EXPECT_TRUE(m_dialog->isMessageFirstInGroup(0));
    EXPECT_FALSE(m_dialog->isMessageFirstInGroup(1));
}

// Typing: 5 s after the last notice; a batch ends it at once.
TEST_F(TLChatDialogTest, PeerTyping) {
    presence(O(dict({{"type", O(S("typing"))}})));
    EXPECT_TRUE(m_dialog->isPeerTyping());
    m_clock->advance(3);
    presence(O(dict({{"type", O(S("typing"))}})));
    m_clock->advance(4.999);
    EXPECT_TRUE(m_dialog->isPeerTyping());
    m_clock->advance(0.001);
    EXPECT_FALSE(m_dialog->isPeerTyping());
    EXPECT_EQ(m_recorder->take(), (std::vector<std::string>{"typing 1", "typing 1", "typing 0"}));
    EXPECT_EQ(m_clock->timerCount(), 0u);

    presence(O(dict({{"type", O(S("typing"))}})));
    receive({message(1, kNoon)});
    EXPECT_FALSE(m_dialog->isPeerTyping());
    EXPECT_EQ(m_clock->timerCount(), 0u);
}

// Receipts: inactive, two new messages get one delivered receipt (rows show
// 1), and later one read receipt (rows show 2); active, only the read one.
TEST_F(TLChatDialogTest, Receipts) {
    for (bool isActive : {false, true}) {
        SCOPED_TRACE(isActive);
        const int64_t base = isActive ? 100 : 10;
        m_dialog->setActive(isActive);
        receive({message(base, kNoon), message(base + 1, kNoon), message(base + 2, kNoon, "me"),
                 message(base + 3, kNoon, "peer", "seen", 1), message(base + 4, kNoon, "peer", "old", 2)});
        const std::string uids = std::to_string(base) + "," + std::to_string(base + 1);
        if (!isActive) {
            EXPECT_EQ(sent(), (std::vector<std::string>{
                                  R"({chatuid:"c1",content:[{type:"delivered",uids:[)" + uids + R"(]}],tag:"presence"})"}));
            EXPECT_EQ(rowStatus(4), "1");
            EXPECT_EQ(rowStatus(3), "1");
            m_dialog->sendReadReceipts();
        }
        EXPECT_EQ(sent(), (std::vector<std::string>{R"({chatuid:"c1",content:[{type:"read",uids:[)" + uids + "," +
                                                    std::to_string(base + 3) + R"(]}],tag:"presence"})"}));
        EXPECT_EQ(rowStatus(4), "2");
        EXPECT_EQ(rowStatus(1), "2");
        EXPECT_EQ(rowStatus(2), "0");  // own messages get no receipt
        m_dialog->sendReadReceipts();  // nothing left
        EXPECT_TRUE(sent().empty());
    }
}

// Presence from the cloud: "sent" gives waiting texts their uid, receipts set
// states; bad forms change nothing.
TEST_F(TLChatDialogTest, Acknowledgements) {
    m_dialog->sendTextMessage(S("one").get());
    m_dialog->sendTextMessage(S("two").get());
    ASSERT_TRUE(m_dialog->hasPendingMessages());
    m_recorder->take();
    const struct {
        const char* name;
        ZRef<ZObject> item;
    } bad[] = {
        {"unequal", O(dict({{"type", O(S("sent"))}, {"uids", O(array({O(N(5))}))}, {"tmpuids", O(array({}))}}))},
        {"empty", O(dict({{"type", O(S("sent"))}, {"uids", O(array({}))}, {"tmpuids", O(array({}))}}))},
        {"missing", O(dict({{"type", O(S("sent"))}, {"uids", O(array({O(N(5))}))}}))},
        {"not arrays", O(dict({{"type", O(S("sent"))}, {"uids", O(N(5))}, {"tmpuids", O(N(1))}}))},
        {"text uid", O(dict({{"type", O(S("sent"))}, {"uids", O(array({O(S("5"))}))}, {"tmpuids", O(array({O(N(1))}))}}))},
        {"unknown tmpuid", O(dict({{"type", O(S("sent"))}, {"uids", O(array({O(N(5))}))}, {"tmpuids", O(array({O(N(9))}))}}))},
        {"receipt for no row", O(dict({{"type", O(S("read"))}, {"uids", O(array({O(N(77))}))}}))},
        {"unknown type", O(dict({{"type", O(S("gone"))}}))},
        {"not a dictionary", O(S("sent"))},
    };
    for (const auto& c : bad)
        presence(c.item);
    EXPECT_TRUE(m_recorder->take().empty());
    EXPECT_EQ(rows(), (std::vector<std::string>{"own", "own"}));

    presence(O(dict({{"type", O(S("sent"))}, {"uids", O(array({O(N(41)), O(N(40))}))},
                     {"tmpuids", O(array({O(N(2)), O(N(1))}))}})));
    EXPECT_EQ(rows(), (std::vector<std::string>{"41", "40"}));
    EXPECT_EQ(m_recorder->take(), (std::vector<std::string>{"updated {0, 1} {1=40, 2=41}"}));
    EXPECT_FALSE(m_dialog->hasPendingMessages());
    EXPECT_EQ(rowStatus(0), "0");
    presence(O(dict({{"type", O(S("delivered"))}, {"uids", O(array({O(N(40)), O(S("41"))}))}})));
    EXPECT_EQ(rowStatus(1), "1");
    EXPECT_EQ(rowStatus(0), "0");
    presence(O(dict({{"type", O(S("read"))}, {"uids", O(array({O(N(40)), O(N(41))}))}})));
    EXPECT_EQ(m_recorder->take(), (std::vector<std::string>{"updated {1} {}", "updated {0, 1} {}"}));
    EXPECT_EQ(rowStatus(0), "2");
    // A later message merges by uid under the acknowledged ones.
    receive({message(39, kNoon)});
    EXPECT_EQ(rows(), (std::vector<std::string>{"41", "40", "39"}));
}

// Sending: chunks of 4000 units in one envelope with consecutive tmpuids and
// distinct hashes, each chunk's time a microsecond after the one before even
// when the clock stands still, so that equal chunks never share a hash.
TEST_F(TLChatDialogTest, SendingTexts) {
    m_dialog->sendTextMessage(nullptr);
    m_dialog->sendTextMessage(S("").get());
    EXPECT_TRUE(m_chat->sent.empty());

    m_dialog->sendTextMessage(ZTestStringOfUnits(std::u16string(9000, u'a')).get());
    ASSERT_EQ(m_chat->sent.size(), 1u);
    ZRef<ZArray> items = TLChatEnvelope::arrayValue(m_chat->sent[0].get(), "content");
    ASSERT_EQ(items->count(), 3u);
    std::vector<std::string> hashes;
    for (uint64_t i = 0; i < 3; ++i) {
        auto* item = ZConformsTo<ZDictionary>(items->objectAtIndexUnretained(i));
        EXPECT_EQ(item->count(), 4u);
        EXPECT_EQ(TLChatEnvelope::stringValue(item, "body")->length(), i < 2 ? 4000u : 1000u);
        EXPECT_EQ(TLChatEnvelope::integerValue(item, "tmpuid")->longLongValue(), int64_t(i + 1));
        hashes.push_back(ZTestText(TLChatEnvelope::stringValue(item, "hash")));
        // The hash is that of the body at the row's time.
        ZRef<ZObject> row = m_dialog->messageAtIndex(2 - i);
        ZRef<ZDate> ts = TLChatEnvelope::dateValue(ZConformsTo<ZDictionary>(row.get()), "ts");
        EXPECT_DOUBLE_EQ(ts->intervalSinceReferenceDate(), kNoon + 1e-6 * double(i));
        EXPECT_EQ(hashes.back(), ZTestText(TLChatEnvelope::textHash(TLChatEnvelope::stringValue(item, "body").get(),
                                                                    kNoon + 1e-6 * double(i))));
    }
    EXPECT_NE(hashes[0], hashes[1]);  // equal bodies, different times
    EXPECT_NE(hashes[1], hashes[2]);
    EXPECT_EQ(m_recorder->take(), (std::vector<std::string>{"inserted {0, 1, 2}"}));
    // The rows carry the own id, state 3 and the time; the resend is them.
    EXPECT_EQ(rowStatus(0), "3");
    EXPECT_EQ(ZTestText(TLChatEnvelope::stringValue(m_dialog->pendingMessagesEnvelope().get(), "chatuid")), "c1");
    EXPECT_EQ(TLChatEnvelope::arrayValue(m_dialog->pendingMessagesEnvelope().get(), "content")->count(), 3u);
    m_chat->sent.clear();

    m_dialog->sendTextMessage(ZTestStringOfUnits(std::u16string(128001, u'b')).get());
    items = TLChatEnvelope::arrayValue(m_chat->sent[0].get(), "content");
    ASSERT_EQ(items->count(), 32u);
    auto* last = ZConformsTo<ZDictionary>(items->objectAtIndexUnretained(31));
    EXPECT_EQ(TLChatEnvelope::integerValue(last, "tmpuid")->longLongValue(), 35);
    EXPECT_EQ(TLChatEnvelope::stringValue(last, "body")->length(), 4000u);
}

// History: at most once in 10 s (a received batch lifts the wait), "from"
// the oldest uid, 0 for no rows, absent when no row has a uid.
TEST_F(TLChatDialogTest, History) {
    auto queries = [&] {
        size_t n = 0;
        for (const std::string& e : sent())
            n += e.find("get-history") != std::string::npos;
        return n;
    };
    m_dialog->requestHistory();
    EXPECT_EQ(queries(), 1u);
    m_clock->advance(10);
    m_dialog->requestHistory();  // exactly 10 s: too soon
    EXPECT_EQ(queries(), 0u);
    m_clock->advance(0.001);
    m_dialog->requestHistory();
    m_dialog->requestHistory();
    EXPECT_EQ(queries(), 1u);
    receive({message(7, kNoon), message(5, kNoon)});
    m_dialog->requestHistory();  // a batch lifts the wait
    EXPECT_EQ(queries(), 1u);
    receive({message(6, kNoon)});
    m_dialog->requestHistory();
    EXPECT_EQ(shape(m_chat->sent.back().get()),
              R"({content:[{chatuid:"c1",count:30,from:5,query:"get-history"}],tag:"iq"})");
}

TEST_F(TLChatDialogTest, HistoryFrom) {
    m_dialog->requestHistory();
    m_clock->advance(10.001);
    m_dialog->sendTextMessage(S("waiting").get());
    m_dialog->requestHistory();
    const std::vector<std::string> all = sent();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], R"({content:[{chatuid:"c1",count:30,from:0,query:"get-history"}],tag:"iq"})");
    EXPECT_EQ(all[2], R"({content:[{chatuid:"c1",count:30,query:"get-history"}],tag:"iq"})");
}

// Unread counts: silent only for an active dialog whose count does not drop.
TEST_F(TLChatDialogTest, UnreadCounts) {
    struct Case {
        bool isActive;
        uint64_t before;
        ZRef<ZObject> value;
        uint64_t after;
        bool isTold;
    };
    const Case cases[] = {
        {true, 3, O(N(5)), 5, false},
        {true, 3, O(N(3)), 3, false},
        {true, 3, O(N(2)), 2, true},
        {false, 3, O(N(5)), 5, true},
        {false, 0, O(N(-1)), 0xFFFFFFFFu, true},
        {false, 0, O(N(0x100000005LL)), 5, true},
        {false, 3, O(S("5")), 3, false},
    };
    for (const Case& c : cases) {
        m_dialog->setActive(false);
        (void)m_dialog->handleQueryResult(dict({{"query", O(S("set-unread-counts"))},
                                                {"counts", O(dict({{"c1", O(N(int64_t(c.before)))}}))}})
                                              .get());
        m_recorder->take();
        m_dialog->setActive(c.isActive);
        EXPECT_FALSE(m_dialog->handleQueryResult(
            dict({{"query", O(S("set-unread-counts"))}, {"counts", O(dict({{"c1", c.value}, {"c2", O(N(1))}}))}})
                .get()));
        EXPECT_EQ(m_dialog->unreadCount(), c.after);
        EXPECT_EQ(m_recorder->take().size(), c.isTold ? 1u : 0u) << c.before << " -> " << c.after;
    }
    // A missing "counts" or one without this dialog changes nothing.
    (void)m_dialog->handleQueryResult(dict({{"query", O(S("set-unread-counts"))}}).get());
    (void)m_dialog->handleQueryResult(
        dict({{"query", O(S("set-unread-counts"))}, {"counts", O(dict({{"c2", O(N(9))}}))}}).get());
    EXPECT_EQ(m_dialog->unreadCount(), 3u);
}

// Presence of the one peer: online, last seen, never; other users and group
// dialogs change nothing.
TEST_F(TLChatDialogTest, UserStatus) {
    auto status = [&](const char* uid, ZRef<ZObject> state, ZRef<ZObject> lastSeen) {
        return m_dialog->handleQueryResult(dict({{"query", O(S("set-user-status"))},
                                                 {"uid", uid ? O(S(uid)) : nullptr},
                                                 {"status", state},
                                                 {"lastseen", lastSeen}})
                                               .get());
    };
    EXPECT_TRUE(status("peer", O(S("offline")), O(D(kNoon))));
    EXPECT_EQ(shape(m_dialog->peerLastSeen().get()), "d(" + std::to_string(int64_t(kNoon)) + ")");
    EXPECT_TRUE(status("peer", O(S("online")), O(D(kNoon))));
    EXPECT_FALSE(m_dialog->peerLastSeen());
    EXPECT_TRUE(status("peer", O(N(3)), O(N(0))));
    EXPECT_EQ(shape(m_dialog->peerLastSeen().get()), "0");
    EXPECT_TRUE(status("peer", O(S("away")), nullptr));
    EXPECT_FALSE(m_dialog->peerLastSeen());
    EXPECT_FALSE(status("other", O(S("away")), O(D(1))));
    EXPECT_FALSE(status(nullptr, O(S("away")), O(D(1))));
    EXPECT_EQ(m_recorder->take(), (std::vector<std::string>(4, "changed")));

    m_dialog->updateFromDictionary(dict({{"chatuid", O(S("c1"))},
                                         {"participants", O(array({O(dict({{"uid", O(S("peer"))}})),
                                                                   O(dict({{"uid", O(S("p2"))}}))}))}})
                                       .get());
    EXPECT_FALSE(status("peer", O(S("away")), O(D(1))));
}

// Titles and subtitles, connected or not.
TEST_F(TLChatDialogTest, TitlesAndSubtitles) {
    auto participant = [](const char* uid, const char* name, const char* machine, ZRef<ZObject> lastSeen) {
        return O(dict({{"uid", uid ? O(S(uid)) : nullptr},
                       {"name", name ? O(S(name)) : nullptr},
                       {"machineuid", machine ? O(S(machine)) : nullptr},
                       {"lastseen", lastSeen}}));
    };
    struct Case {
        std::vector<ZRef<ZObject>> participants;
        bool isConnected;
        const char* title;
        const char* subtitle;
    };
    const Case cases[] = {
        {{participant("u1", "Ann", "M1", nullptr)}, true, "Ann (M1)", "Online"},
        {{participant("u1", "Ann", nullptr, nullptr)}, false, "u1", "Offline"},
        {{participant("u1", nullptr, "M1", O(D(kNewYear2025)))}, true, "u1", "Last seen 01/01/25 00:00:00"},
        {{participant("u1", nullptr, nullptr, O(S("never")))}, true, "u1", "Never been online"},
        {{}, true, "", "Online"},
        {{participant("u1", "Ann", "M1", nullptr), participant("u2", nullptr, nullptr, O(D(1))),
          participant("u3", nullptr, nullptr, O(N(0)))},
         true, "Ann (M1), u2, u3", "3 members, 2 online"},
        {{participant("u1", nullptr, nullptr, nullptr), participant("u2", nullptr, nullptr, nullptr)}, false,
         "u1, u2", "2 members"},
    };
    for (const Case& c : cases) {
        ZRef<ZMutableArray> list = ZMutableArray::array();
        for (const ZRef<ZObject>& p : c.participants)
            (void)list->addObject(p.get());
        m_dialog->updateFromDictionary(dict({{"chatuid", O(S("c1"))}, {"participants", O(list)}}).get());
        m_chat->link->connected = c.isConnected;
        EXPECT_EQ(ZTestText(m_dialog->title()), c.title);
        EXPECT_EQ(ZTestText(m_dialog->subtitle()), c.subtitle) << c.title;
        EXPECT_EQ(m_dialog->isPeerOnline(), c.isConnected && (c.participants.size() != 1 || !m_dialog->peerLastSeen()));
    }
}

// A chat record: counter as unsigned 32 bits, participants copied (records
// that are not dictionaries skipped), and the record given back.
TEST_F(TLChatDialogTest, ChatRecord) {
    m_dialog->updateFromDictionary(
        dict({{"chatuid", O(S("c9"))},
              {"counter", O(N(-2))},
              {"participants", O(array({O(dict({{"uid", O(S("a"))}})), O(S("junk")), O(N(1))}))}})
            .get());
    EXPECT_EQ(m_dialog->unreadCount(), 0xFFFFFFFEu);
    EXPECT_EQ(shape(m_dialog->dictionaryRepresentation().get()),
              R"({chatuid:"c9",counter:4294967294,participants:[{uid:"a"}]})");
    EXPECT_EQ(ZTestText(m_dialog->description()), "<TLChatDialog: c9, unread 4294967294\nparticipants " +
                                                      ZTestText(m_dialog->participants()->description()) + ">");
    m_dialog->updateFromDictionary(dict({{"chatuid", O(S("c9"))}, {"counter", O(S("7"))}}).get());
    EXPECT_EQ(m_dialog->unreadCount(), 0u);
    EXPECT_EQ(m_dialog->participants()->count(), 0u);
}

// Received records of every wrong kind: skipped, never a crash.
TEST_F(TLChatDialogTest, BadMessages) {
    receive({O(S("not a record")), O(dict({{"body", O(S("no uid"))}}))});
    EXPECT_EQ(rows(), (std::vector<std::string>{"own"}));  // the first goes to the top, matched by nothing
    receive({O(dict({{"uid", O(S("12"))}})), O(dict({{"uid", O(ZNumber::numberWithDouble(3.0))}})),
             O(dict({{"uid", O(N(12))}, {"ts", O(S("today"))}, {"from", O(N(5))}, {"status", O(S("0"))}}))});
    EXPECT_EQ(rows(), (std::vector<std::string>{"own", "12"}));
    // Its "from" is not text: it counts as another member's and is receipted.
    EXPECT_EQ(sent(), (std::vector<std::string>{R"({chatuid:"c1",content:[{type:"delivered",uids:[12]}],tag:"presence"})"}));
    EXPECT_FALSE(m_dialog->handleContent(envelope("c1", "iq", array({message(1, kNoon)})).get()));
    EXPECT_FALSE(m_dialog->handleContent(dict({{"tag", O(S("message"))}, {"content", O(message(1, kNoon))}}).get()));
    EXPECT_EQ(m_dialog->messageCount(), 2u);
}
