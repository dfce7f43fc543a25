// The clipboard channel's messages: capabilities, content records and the
// transaction messages against the peer, and the reader's refusals.
#include "Engine/TLP/Protocol/Clipboard/TLPClipboardMessage.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Engine/TLP/Clipboard/TLClipboard.h"
#include "Engine/TLP/Protocol/TLPMessageTestSupport.h"

namespace {

using namespace TLPMessageTest;

class TLPClipboardMessageTest : public PeerSamples {};

ZRef<ZDictionary> capabilities(std::initializer_list<std::pair<const char*, int64_t>> pairs) {
    ZRef<ZMutableDictionary> dictionary = ZMutableDictionary::dictionary();
    for (const auto& [key, value] : pairs)
        EXPECT_EQ(dictionary->setObjectForKey(ZNumber::numberWithInteger(value).get(), ZString::constant(key).get()),
                  kZOK);
    return dictionary;
}

int64_t capability(const ZDictionary* caps, const char* key) {
    ZRef<ZNumber> number = caps->numberForKey(ZString::constant(key).get());
    EXPECT_TRUE(number) << key;
    return number ? number->longLongValue() : -1;
}

ZRef<ZData> dataOf(const char* text) { return ZData::dataWithBytes(text, strlen(text)); }

TEST_F(TLPClipboardMessageTest, CapabilitiesTravelAsPairs) {
    // A helper that supports nothing: four entries, all 0, "files" among them.
    ZRef<TLPClipboardMessageServerCaps> server = TLPClipboardMessageServerCaps::init();
    server->setCapabilities(
        capabilities({{"autoSyncAvailable", 0}, {"getSetAvailable", 0}, {"supportsPromises", 0}, {"files", 0}}));
    ZRef<TLPClipboardMessageClientCaps> client = TLPClipboardMessageClientCaps::init();
    client->setCapabilities(capabilities({{"autoSyncAvailable", 1}, {"files", 0}}));
    expectPeerAccepts({{"clipboard.ServerCaps", encode(server)}, {"clipboard.ClientCaps", encode(client)}});

    auto* decoded = sample("clipboard.ClientCaps").as<TLPClipboardMessageClientCaps>();
    ASSERT_TRUE(decoded && decoded->capabilities());
    EXPECT_EQ(decoded->capabilities()->count(), 2u);
    EXPECT_EQ(capability(decoded->capabilities(), "autoSyncAvailable"), 1);
    EXPECT_EQ(capability(decoded->capabilities(), "files"), 0);
    auto* serverCaps = sample("clipboard.ServerCaps").as<TLPClipboardMessageServerCaps>();
    ASSERT_TRUE(serverCaps && serverCaps->capabilities());
    EXPECT_EQ(serverCaps->capabilities()->count(), 4u);
}

TEST_F(TLPClipboardMessageTest, ContentRecordsHoldDataOnlyWhereThereIsAny) {
    // Two types with 5 and 0 bytes: "data" only for the first.
    auto* data = sample("clipboard.Data").as<TLPClipboardMessageData>();
    ASSERT_TRUE(data && data->clipboard());
    EXPECT_EQ(data->transaction(), 9u);
    EXPECT_EQ(data->clipboard()->types()->count(), 2u);
    ZRef<ZData> text = data->clipboard()->dataForType(ZString::constant("public.utf8-plain-text").get());
    ASSERT_TRUE(text);
    EXPECT_EQ(text->length(), 5u);
    ZRef<ZDictionary> png = data->clipboard()->entryForType(ZString::constant("public.png").get());
    ASSERT_TRUE(png);
    EXPECT_EQ(png->count(), 0u);

    // Promised types decode without data.
    auto* promises = sample("clipboard.Promises").as<TLPClipboardMessagePromises>();
    ASSERT_TRUE(promises && promises->clipboard());
    EXPECT_EQ(promises->clipboard()->types()->count(), 2u);
    EXPECT_TRUE(promises->clipboard()->hasNoData());

    // An empty request asks for the whole clipboard: an empty snapshot.
    auto* request = sample("clipboard.DataRequest").as<TLPClipboardMessageDataRequest>();
    ASSERT_TRUE(request && request->clipboard());
    EXPECT_TRUE(request->clipboard()->isEmpty());
    EXPECT_EQ(request->transaction(), 8u);

    // Built from values: one type, and two in the snapshot's order.
    ZRef<TLClipboard> one = TLClipboard::init();
    ASSERT_EQ(one->setDataForType(ZString::constant("public.html").get(), dataOf("<b>x</b>").get()), kZOK);
    EXPECT_EQ(TLPTest::hex(encode(TLPClipboardMessageData::messageWith(0xFFFFFFFF, one))),
              TLPTest::hex(body("clipboard.Data.one")));
    ZRef<TLClipboard> two = TLClipboard::init();
    ASSERT_EQ(two->setDataForType(ZString::constant("public.utf8-plain-text").get(), dataOf("hello").get()), kZOK);
    ASSERT_EQ(two->setDataForType(ZString::constant("public.png").get(), nullptr), kZOK);
    ZRef<TLClipboard> promised = TLClipboard::init();
    ASSERT_EQ(promised->setDataForType(ZString::constant("public.utf8-plain-text").get(), nullptr), kZOK);
    ASSERT_EQ(promised->setDataForType(ZString::constant("public.png").get(), nullptr), kZOK);
    Bytes ordered = encode(TLPClipboardMessageData::messageWith(9, two));
    EXPECT_EQ(TLPTest::hex(ordered), TLPTest::hex(body("clipboard.Data")));
    expectPeerAccepts(
        {{"clipboard.Data", ordered},
         {"clipboard.Promises", encode(TLPClipboardMessagePromises::messageWith(7, promised))},
         {"clipboard.DataRequest", encode(TLPClipboardMessageDataRequest::messageWith(8, TLClipboard::init()))},
         {"clipboard.Status", encode(TLPClipboardMessageStatus::messageWith(9, 2))}});
}

TEST(TLPClipboardMessageRefusals, PairsAndContentRecords) {
    auto record = [](std::initializer_list<std::pair<const char*, Bytes>> entries) {
        Body body;
        for (const auto& [type, data] : entries)
            body.s(0, type).b(1, data);
        return body;
    };
    struct Case {
        const char* name;
        Bytes body;
        int32_t expected;
    } cases[] = {
        {"caps with two keys and one value", Body().i(0, 0).s(1, "a").i(2, 1).s(1, "b").bytes(), kZErrFail},
        {"caps with a value and no key", Body().i(0, 1).i(2, 1).bytes(), kZErrFail},
        {"caps value as text", Body().i(0, 0).s(1, "a").s(2, "1").bytes(), kZErrNotFound},
        {"caps value as double", Body().i(0, 0).s(1, "a").d(2, 1.5).bytes(), kZOK},
        {"caps empty", Body().i(0, 0).bytes(), kZOK},
        {"data with 0- and 5-byte data",
         Body().i(0, 4).i(1, 1).n(2, record({{"a", {}}, {"b", {1, 2, 3, 4, 5}}})).bytes(), kZOK},
        {"fewer data than types", Body().i(0, 4).i(1, 1).n(2, Body().s(0, "a").b(1, {}).s(0, "b")).bytes(),
         kZErrNotFound},
        {"data as text", Body().i(0, 4).i(1, 1).n(2, Body().s(0, "a").s(1, "x")).bytes(), kZErrNotFound},
        {"record missing", Body().i(0, 2).i(1, 1).bytes(), kZErrNotFound},
        {"record as bytes", Body().i(0, 3).i(1, 1).b(2, {}).bytes(), kZErrNotFound},
        {"transaction missing", Body().i(0, 4).n(2, Body()).bytes(), kZErrNotFound},
        {"status without status", Body().i(0, 5).i(1, 1).bytes(), kZErrNotFound},
    };
    for (const Case& c : cases) {
        Decoded d = decode("clipboard", c.body);
        EXPECT_EQ(d.result.code(), c.expected) << c.name;
    }
    // A failed caps message stores no dictionary.
    Decoded uneven = decode("clipboard", cases[0].body);
    EXPECT_FALSE(uneven.as<TLPClipboardMessageClientCaps>()->capabilities());
    // The 0-byte type has no "data", the 5-byte one has it.
    Decoded mixed = decode("clipboard", cases[5].body);
    TLClipboard* clipboard = mixed.as<TLPClipboardMessageData>()->clipboard();
    ASSERT_TRUE(clipboard);
    EXPECT_FALSE(clipboard->dataForType(ZString::constant("a").get()));
    ASSERT_TRUE(clipboard->dataForType(ZString::constant("b").get()));
    EXPECT_EQ(clipboard->dataForType(ZString::constant("b").get())->length(), 5u);
}

TEST(TLPClipboardMessageNames, EveryClassAnswersTheChannelBase) {
    for (const TLPChannelMessages::Entry& entry : TLPChannelMessages::kEntries) {
        if (std::string(entry.channel) != "clipboard")
            continue;
        ZRef<ZObject> message = entry.make();
        EXPECT_TRUE(ZConformsTo<TLPClipboardMessage>(message.get())) << entry.name;
    }
}

}  // namespace
