#include "Agent/Chat/TLChatEnvelope.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Agent/Chat/TLChatTestSupport.h"
#include "Support/ZPeerCommand.h"

using namespace TLChatTestSupport;

namespace {

std::u16string units(size_t count, char16_t unit = u'a') { return std::u16string(count, unit); }

}  // namespace

// The hash is MD5 over the UTF-8 body followed by "%f" of the time; pinned
// values, then Python's hashlib on bodies a NUL, a non-BMP character and a
// fractional time.
TEST(TLChatEnvelopeTest, TextHash) {
    struct Case {
        const char* body;
        double seconds;
        const char* hash;
    };
    const Case cases[] = {
        {"hi", 0, "57F8E6020775CFA22ACEC481CDDD7C96"},
        {"hi", kNewYear2025, "4B65EF6CB0AFE7294C75ECD2A3CDB5B8"},
        {"Привет", kNewYear2025, "E230CB53139DEE871418FFC7AD45FD61"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZTestText(TLChatEnvelope::textHash(S(c.body).get(), c.seconds)), c.hash) << c.body;

    const std::u16string withNul(u"a\0b \U0001F600 ok", 9);
    ZRef<ZString> ours = TLChatEnvelope::textHash(ZTestStringOfUnits(withNul).get(), 757382400.000001);
    ZPeerOutput peer = ZRunPeerCommand(
        "/usr/bin/python3 -c \"import hashlib; b='a\\0b \\U0001F600 ok'.encode(); "
        "print(hashlib.md5(b + ('%f' % 757382400.000001).encode()).hexdigest().upper())\"");
    ASSERT_TRUE(peer.ok);
    EXPECT_EQ(ZTestText(ours) + "\n", peer.text);
    // An unpaired surrogate has no UTF-8 form: no hash rather than a wrong one.
    EXPECT_FALSE(TLChatEnvelope::textHash(ZTestStringOfUnits(u"a\xD800").get(), 0));
    EXPECT_EQ(ZTestText(TLChatEnvelope::textHash(S("").get(), 0)), "2D0D659D374801A71F65622406B26458");
}

// Chunks: 4000 units each, 128000 at most, never half a surrogate pair.
TEST(TLChatEnvelopeTest, TextChunks) {
    const std::u16string pair = u"\U0001F600";
    struct Case {
        const char* name;
        std::u16string text;
        std::vector<uint64_t> lengths;
    };
    const Case cases[] = {
        {"empty", u"", {}},
        {"short", u"hi", {2}},
        {"exactly one chunk", units(4000), {4000}},
        {"one over", units(4001), {4000, 1}},
        {"9000", units(9000), {4000, 4000, 1000}},
        {"limit", units(128000), std::vector<uint64_t>(32, 4000)},
        {"limit + 1", units(128001), std::vector<uint64_t>(32, 4000)},
        // The pair at units 3999-4000 goes whole into the second chunk.
        {"pair across a cut", units(3999) + pair + units(10), {3999, 12}},
        // A pair ending exactly at a cut stays in the first chunk.
        {"pair before a cut", units(3998) + pair + units(10), {4000, 10}},
        // A pair across the limit is left out rather than sent as half.
        {"pair across the limit", units(127999) + pair, [] {
             std::vector<uint64_t> lengths(31, 4000);
             lengths.push_back(3999);
             return lengths;
         }()},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> lengths;
        uint64_t next = 0;
        for (const ZRange& chunk : TLChatEnvelope::textChunks(ZTestStringOfUnits(c.text).get())) {
            EXPECT_EQ(chunk.location, next) << c.name;
            next = chunk.location + chunk.length;
            lengths.push_back(chunk.length);
        }
        EXPECT_EQ(lengths, c.lengths) << c.name;
    }
    EXPECT_TRUE(TLChatEnvelope::textChunks(nullptr).empty());
}

// The send table's envelopes as they are built.
TEST(TLChatEnvelopeTest, SendTable) {
    struct Case {
        ZRef<ZMutableDictionary> envelope;
        const char* shape;
    };
    const Case cases[] = {
        {TLChatEnvelope::query("get-chats"), R"({content:[{query:"get-chats"}],tag:"iq"})"},
        {TLChatEnvelope::query("get-undelivered"), R"({content:[{query:"get-undelivered"}],tag:"iq"})"},
        {TLChatEnvelope::historyQuery(S("c1").get(), N(0).get()),
         R"({content:[{chatuid:"c1",count:30,from:0,query:"get-history"}],tag:"iq"})"},
        {TLChatEnvelope::historyQuery(S("c1").get(), nullptr),
         R"({content:[{chatuid:"c1",count:30,query:"get-history"}],tag:"iq"})"},
        {TLChatEnvelope::presence(S("c1").get(), "typing", nullptr),
         R"({chatuid:"c1",content:[{type:"typing"}],tag:"presence"})"},
        {TLChatEnvelope::presence(S("c1").get(), "read", array({O(N(4)), O(N(5))}).get()),
         R"({chatuid:"c1",content:[{type:"read",uids:[4,5]}],tag:"presence"})"},
        {TLChatEnvelope::envelope(S("c1").get(), "message",
                                  array({O(TLChatEnvelope::textItem(S("x").get(), 7, S("H").get()))}).get()),
         R"({chatuid:"c1",content:[{body:"x",hash:"H",tmpuid:7,type:"chat"}],tag:"message"})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shape(c.envelope.get()), c.shape);
}

// Reads take a value only of its own kind.
TEST(TLChatEnvelopeTest, TypedReads) {
    ZRef<ZMutableDictionary> d = dict({{"s", O(S("x"))},
                                       {"i", O(N(5))},
                                       {"f", O(ZNumber::numberWithDouble(5.0))},
                                       {"b", O(ZNumber::trueNumber())},
                                       {"a", O(array({}))},
                                       {"t", O(D(1))}});
    EXPECT_TRUE(TLChatEnvelope::stringValue(d.get(), "s"));
    EXPECT_FALSE(TLChatEnvelope::stringValue(d.get(), "i"));
    EXPECT_TRUE(TLChatEnvelope::integerValue(d.get(), "i"));
    EXPECT_FALSE(TLChatEnvelope::integerValue(d.get(), "f"));
    EXPECT_FALSE(TLChatEnvelope::integerValue(d.get(), "b"));
    EXPECT_FALSE(TLChatEnvelope::integerValue(d.get(), "s"));
    EXPECT_TRUE(TLChatEnvelope::arrayValue(d.get(), "a"));
    EXPECT_FALSE(TLChatEnvelope::arrayValue(d.get(), "s"));
    EXPECT_FALSE(TLChatEnvelope::dictionaryValue(d.get(), "a"));
    EXPECT_TRUE(TLChatEnvelope::dateValue(d.get(), "t"));
    EXPECT_FALSE(TLChatEnvelope::dateValue(d.get(), "i"));
    EXPECT_FALSE(TLChatEnvelope::stringValue(nullptr, "s"));
}
