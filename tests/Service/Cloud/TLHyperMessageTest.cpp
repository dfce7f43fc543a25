#include "Service/Cloud/TLHyperMessage.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZTestStrings.h"

namespace {

ZRef<ZString> S(const char* text) { return ZTestString(text); }

TEST(TLHyperMessageTest, WritesTheEnvelopeThenTheFieldsOverIt) {
    // A response without fields is exactly the two envelope keys.
    ZRef<TLHyperMessage> bare = TLHyperMessage::responseWithName(S("starttunnel").get(), nullptr);
    ASSERT_TRUE(bare);
    ZRef<ZDictionary> written = bare->dictionary();
    ASSERT_TRUE(written);
    EXPECT_EQ(2u, written->count());
    EXPECT_EQ("response", ZTestText(written->stringForKey(S("type").get())));
    EXPECT_EQ("starttunnel", ZTestText(written->stringForKey(S("message").get())));
    EXPECT_EQ("TLHyperMessage starttunnel", ZTestText(bare->description()));

    // Fields sit beside the envelope; one named like an envelope key wins.
    ZRef<ZMutableDictionary> fields = ZMutableDictionary::dictionary();
    (void)fields->setObjectForKey(ZArray::arrayWithObject(S("tcp://10.0.0.2:9997").get()).get(), S("candidates").get());
    (void)fields->setIntegerForKey(6, S("nat").get());
    (void)fields->setObjectForKey(S("other").get(), S("message").get());
    ZRef<TLHyperMessage> request = TLHyperMessage::requestWithName(S("candidates").get(), fields.get());
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->isRequest());
    written = request->dictionary();
    ASSERT_TRUE(written);
    EXPECT_EQ(4u, written->count());
    EXPECT_EQ("request", ZTestText(written->stringForKey(S("type").get())));
    EXPECT_EQ("other", ZTestText(written->stringForKey(S("message").get())));
    EXPECT_EQ(6, written->intForKey(S("nat").get()));
    EXPECT_EQ(0u, ZTestText(request->description()).rfind("TLHyperMessage candidates {", 0));

    EXPECT_FALSE(TLHyperMessage::requestWithName(nullptr, fields.get()));
}

TEST(TLHyperMessageTest, ReadsOnlyDictionariesWithStringTypeAndName) {
    ZRef<ZNumber> one = ZNumber::numberWithInt(1);
    const struct {
        const char* label;
        ZRef<ZObject> type;     // null: key absent
        ZRef<ZObject> message;  // null: key absent
        bool isMessage;
        bool isRequest;
    } cases[] = {
        {"request", S("request"), S("peerinfo"), true, true},
        {"response", S("response"), S("peerinfo"), true, false},
        {"any other type is a response", S("Request"), S("p2p"), true, false},
        {"empty type is a response", S(""), S("p2p"), true, false},
        {"no type", nullptr, S("peerinfo"), false, false},
        {"no name", S("request"), nullptr, false, false},
        {"number type", one, S("peerinfo"), false, false},
        {"number name", S("request"), one, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ZRef<ZMutableDictionary> dictionary = ZMutableDictionary::dictionary();
        if (c.type)
            (void)dictionary->setObjectForKey(c.type.get(), S("type").get());
        if (c.message)
            (void)dictionary->setObjectForKey(c.message.get(), S("message").get());
        (void)dictionary->setIntegerForKey(7, S("remotePort").get());
        ZRef<TLHyperMessage> message = TLHyperMessage::fromDictionary(dictionary.get());
        ASSERT_EQ(c.isMessage, bool(message));
        if (!message)
            continue;
        EXPECT_EQ(c.isRequest, message->isRequest());
        // The fields are the whole dictionary, envelope included, and do not
        // follow later changes of the dictionary read.
        ASSERT_TRUE(message->fields());
        dictionary->removeAllObjects();
        EXPECT_EQ(3u, message->fields()->count());
        EXPECT_EQ(7, message->fields()->intForKey(S("remotePort").get()));
        EXPECT_TRUE(message->fields()->stringForKey(S("type").get()));
    }
    // Other top-level objects are no messages.
    EXPECT_FALSE(TLHyperMessage::fromDictionary(nullptr));
    EXPECT_FALSE(TLHyperMessage::fromDictionary(S("request").get()));
    EXPECT_FALSE(TLHyperMessage::fromDictionary(ZArray::arrayWithObject(S("request").get()).get()));
}

}  // namespace
