// The input channel's messages: the values of the peer's samples, messages
// built from values against the peer's bytes, and the reader's refusals.
#include "Engine/TLP/Protocol/Input/TLPInputMessage.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Protocol/TLPMessageTestSupport.h"

namespace {

using namespace TLPMessageTest;

class TLPInputMessageTest : public PeerSamples {};

TEST_F(TLPInputMessageTest, MessagesCarryTheirValues) {
    // The host's caps keep code 14, which has no message class, between 5 and 7.
    std::vector<int64_t> codes = {2, 3, 4, 5, 14, 7, 9, 12, 13};
    ZRef<TLPInputMessageServerCaps> caps =
        TLPInputMessageServerCaps::messageWith(1, {ZString::constant("lock")}, codes);
    EXPECT_EQ(TLPTest::hex(encode(caps)), TLPTest::hex(body("input.ServerCaps")));
    auto* decodedCaps = sample("input.ServerCaps").as<TLPInputMessageServerCaps>();
    ASSERT_TRUE(decodedCaps);
    EXPECT_EQ(decodedCaps->codes(), codes);
    ASSERT_EQ(decodedCaps->shortcuts().size(), 1u);
    EXPECT_STREQ(decodedCaps->shortcuts()[0]->UTF8String(), "lock");
    // The input server chooses the list (with or without the pen codes);
    // either travels as given, 14 included.
    for (const std::vector<int64_t>& list : {std::vector<int64_t>{2, 3, 4, 5, 14, 7, 9}, codes}) {
        ZRef<TLPInputMessageServerCaps> back = TLPInputMessageServerCaps::init();
        ASSERT_EQ(decodeInto(*back, encode(TLPInputMessageServerCaps::messageWith(1, {}, list))), kZOK);
        EXPECT_EQ(back->codes(), list);
        EXPECT_TRUE(back->shortcuts().empty());
        EXPECT_EQ(back->flag(), 1);
    }

    // Positions arrive at float precision, held as doubles.
    auto* mouse = sample("input.Mouse").as<TLPInputMessageMouse>();
    ASSERT_TRUE(mouse);
    EXPECT_EQ(mouse->eventTime(), 12.5);
    EXPECT_EQ(mouse->x(), static_cast<double>(10.1f));
    EXPECT_EQ(mouse->y(), static_cast<double>(20.9f));
    EXPECT_EQ(mouse->buttons(), 5u);
    EXPECT_EQ(mouse->pauseAfter(), 1);
    EXPECT_EQ(mouse->secondX(), 0.5);
    EXPECT_EQ(mouse->secondY(), 0.25);

    auto* key = sample("input.Keyboard").as<TLPInputMessageKeyboard>();
    ASSERT_TRUE(key && key->characters());
    EXPECT_EQ(key->keySymbol(), 0xFF0D);
    EXPECT_STREQ(key->characters()->UTF8String(), "\r");
    EXPECT_EQ(key->isDown(), 1);
    auto* bare = sample("input.Keyboard.noCharacters").as<TLPInputMessageKeyboard>();
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->characters());
    EXPECT_EQ(bare->isDown(), 0);

    auto* text = sample("input.Unicode").as<TLPInputMessageUnicode>();
    ASSERT_TRUE(text && text->text());
    EXPECT_STREQ(text->text()->UTF8String(), "h\xC3\xA9llo \xE2\x82\xAC");

    auto* wheel = sample("input.Wheel").as<TLPInputMessageWheel>();
    ASSERT_TRUE(wheel);
    EXPECT_EQ(wheel->deltaX(), -1.5f);
    EXPECT_EQ(wheel->deltaY(), 3.0f);
    EXPECT_EQ(wheel->x(), 640.0);
    EXPECT_EQ(wheel->isPrecise(), 1);
    EXPECT_EQ(sample("input.Wheel.noPrecise").as<TLPInputMessageWheel>()->isPrecise(), 0);

    EXPECT_EQ(sample("input.SetDisplay").as<TLPInputMessageSetDisplay>()->displayId(), 0x20002u);
    EXPECT_STREQ(sample("input.Shortcut").as<TLPInputMessageShortcut>()->name()->UTF8String(), "lock");

    // The refusal the host sends in observe mode.
    ZRef<TLPInputMessageError> error =
        TLPInputMessageError::messageWith(kZErrNoPermission, ZString::constant("Observe mode"));
    EXPECT_EQ(TLPTest::hex(encode(error)), TLPTest::hex(body("input.Error")));
    EXPECT_EQ(sample("input.Error").as<TLPInputMessageError>()->result(), kZErrNoPermission);
}

TEST_F(TLPInputMessageTest, TabletMessagesReadWhatIsThereWhateverTheMask) {
    auto* point = sample("input.TabletPoint").as<TLPInputMessageTabletPoint>();
    ASSERT_TRUE(point);
    EXPECT_EQ(point->x(), 100.25);
    EXPECT_EQ(point->value4(), uint64_t{1} << 40);
    EXPECT_EQ(point->presenceMask(), 0x17Fu);
    EXPECT_EQ(point->deviceKind(), 2);
    EXPECT_EQ(point->penButtons(), 3);
    EXPECT_EQ(point->tiltX(), -0.5);
    EXPECT_EQ(point->tiltY(), 0.25);
    EXPECT_EQ(point->pressure(), 0.5);
    EXPECT_EQ(point->value12(), -3);
    EXPECT_EQ(point->rotation(), 0.125);
    EXPECT_EQ(point->himetricX(), 1000);
    EXPECT_EQ(point->himetricY(), -2000);
    EXPECT_EQ(point->value16(), 17);
    EXPECT_EQ(point->value17(), -1);
    EXPECT_EQ(point->value19(), 3);

    // Mask 0x4 with field 9 present: field 9 is read all the same, and
    // written back only under its bit.
    auto* pressed = sample("input.TabletPoint.pressureOnly").as<TLPInputMessageTabletPoint>();
    ASSERT_TRUE(pressed);
    EXPECT_EQ(pressed->pressure(), 0.5);
    EXPECT_EQ(pressed->tiltX(), 0.75);
    Bytes again = encode(*static_cast<MDataCoding*>(pressed));
    ZRef<ZBinaryDecoder> fields;
    ASSERT_EQ(ZBinaryDecoder::createWithBytes(again.data(), again.size(), fields), kZOK);
    EXPECT_EQ(fields->occurrenceCount(9), 0u);
    EXPECT_EQ(fields->occurrenceCount(11), 1u);

    auto* proximity = sample("input.TabletProximity").as<TLPInputMessageTabletProximity>();
    ASSERT_TRUE(proximity);
    EXPECT_EQ(proximity->isEntering(), 1);
    EXPECT_EQ(proximity->value3(), 12345u);
    EXPECT_EQ(proximity->x(), 50.5);
    EXPECT_EQ(proximity->himetricY(), 600);
    EXPECT_EQ(proximity->tiltY(), -0.1);
    EXPECT_EQ(proximity->value16(), 5);
    EXPECT_EQ(proximity->value17(), 0xFFFFFFFFu);
    EXPECT_EQ(proximity->value18(), uint64_t{1} << 50);

    // Each optional field is written exactly under its bit.
    struct Case {
        uint32_t mask;
        std::vector<int64_t> fields;
    } cases[] = {{0x0, {}},    {0x1, {14, 15}}, {0x2, {16}},  {0x4, {11}}, {0x8, {9}},
                 {0x10, {10}}, {0x20, {13}},    {0x40, {12}}, {0x80, {}},  {0x100, {17, 18, 19}}};
    for (const Case& c : cases) {
        ZRef<TLPInputMessageTabletPoint> message = TLPInputMessageTabletPoint::init();
        message->setPresenceMask(c.mask);
        Bytes bytes = encode(message);
        ZRef<ZBinaryDecoder> decoder;
        ASSERT_EQ(ZBinaryDecoder::createWithBytes(bytes.data(), bytes.size(), decoder), kZOK);
        std::vector<int64_t> optional;
        for (int64_t field = 9; field <= 19; ++field)
            if (decoder->occurrenceCount(field) > 0)
                optional.push_back(field);
        EXPECT_EQ(optional, c.fields) << c.mask;
    }
}

TEST(TLPInputMessageRefusals, RequiredFieldsAndWireTypes) {
    auto mouse = [] { return Body().i(0, 2).d(1, 0).f(2, 1).f(3, 2).i(4, 1).i(5, 0).f(6, 0); };
    auto point = [] { return Body().i(0, 12).f(1, 1).f(2, 2).d(3, 0).i(4, 0).i(5, 0).i(6, 0).i(7, 0); };
    struct Case {
        const char* name;
        Bytes body;
        int32_t expected;
    } cases[] = {
        {"mouse complete", mouse().f(7, 0).bytes(), kZOK},
        {"mouse without 7", mouse().bytes(), kZErrNotFound},
        {"mouse x as integer", Body().i(0, 2).d(1, 0).i(2, 1).f(3, 2).i(4, 1).i(5, 0).f(6, 0).f(7, 0).bytes(),
         kZErrNotFound},
        {"mouse buttons as text", Body().i(0, 2).d(1, 0).f(2, 1).f(3, 2).s(4, "1").i(5, 0).f(6, 0).f(7, 0).bytes(),
         kZErrNotFound},
        {"keyboard without 4", Body().i(0, 3).d(1, 0).i(2, 0x61).s(3, "a").bytes(), kZErrNotFound},
        {"keyboard without 3", Body().i(0, 3).d(1, 0).i(2, 0x61).i(4, 1).bytes(), kZOK},
        {"keyboard characters as bytes", Body().i(0, 3).d(1, 0).i(2, 0x61).b(3, {'a'}).i(4, 1).bytes(), kZErrNotFound},
        {"unicode without text", Body().i(0, 4).d(1, 0).bytes(), kZErrNotFound},
        {"unicode text not UTF-8",
         Body().i(0, 4).d(1, 0).raw(Body::varint(2 << 3 | 4)).raw(Body::varint(2)).raw({0xC3, 0x28}).bytes(),
         kZErrFail},
        {"wheel without 5", Body().i(0, 5).d(1, 0).f(2, 0).f(3, 0).f(4, 0).bytes(), kZErrNotFound},
        {"set display empty", Body().i(0, 7).bytes(), kZErrNotFound},
        {"shortcut without name", Body().i(0, 9).bytes(), kZErrNotFound},
        {"tablet point without 8", point().bytes(), kZErrNotFound},
        {"tablet point tilt as float", point().i(8, 0).f(9, 0.5f).bytes(), kZOK},
        {"tablet point tilt as integer", point().i(8, 0).i(9, 1).bytes(), kZErrNotFound},
        {"tablet proximity without 5", Body().i(0, 13).i(1, 1).d(2, 0).i(3, 0).i(4, 0).bytes(), kZErrNotFound},
        {"client caps empty", Body().i(0, 0).bytes(), kZOK},
        {"server caps without flag", Body().i(0, 1).i(3, 2).bytes(), kZErrNotFound},
        {"server caps code as text", Body().i(0, 1).i(1, 1).s(3, "2").bytes(), kZErrNotFound},
    };
    for (const Case& c : cases) {
        Decoded d = decode("input", c.body);
        EXPECT_EQ(d.result.code(), c.expected) << c.name;
    }
}

TEST(TLPInputMessageNames, EveryClassAnswersTheChannelBase) {
    for (const TLPChannelMessages::Entry& entry : TLPChannelMessages::kEntries) {
        if (std::string(entry.channel) != "input")
            continue;
        ZRef<ZObject> message = entry.make();
        EXPECT_TRUE(ZConformsTo<TLPInputMessage>(message.get())) << entry.name;
        EXPECT_TRUE(ZConformsTo<MDataCoding>(message.get())) << entry.name;
    }
}

}  // namespace
