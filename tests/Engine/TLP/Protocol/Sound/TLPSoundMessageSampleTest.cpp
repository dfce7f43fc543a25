// The sound channel's messages: the values of the peer's samples, messages
// built from values against the peer's bytes, and the reader's refusals.
#include "Engine/TLP/Protocol/Sound/TLPSoundMessageSample.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "Engine/TLP/Protocol/TLPMessageTestSupport.h"

namespace {

using namespace TLPMessageTest;

class TLPSoundMessageTest : public PeerSamples {};

ZRef<ZMediaType> opusType() {
    ZRef<ZMutableMediaType> type = ZMutableMediaType::audioType(1004);
    EXPECT_EQ(type->setIntForKey(18, 48000), kZOK);
    return type;
}

ZRef<ZMediaSample> audioSample() {
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    return ZMediaSample::sampleWithBytes(nullptr, bytes, sizeof bytes, 0, 0.02, nullptr);
}

TEST_F(TLPSoundMessageTest, MessagesCarryTheirValues) {
    ZRef<ZMutableMediaType> pcm = ZMutableMediaType::audioType(1000);
    ASSERT_EQ(pcm->setIntForKey(19, 2), kZOK);
    ZRef<TLPSoundMessageServerFormats> formats = TLPSoundMessageServerFormats::messageWith(2, {opusType(), pcm}, {8});
    EXPECT_EQ(TLPTest::hex(encode(formats)), TLPTest::hex(body("sound.ServerFormats")));
    auto* decodedFormats = sample("sound.ServerFormats").as<TLPSoundMessageServerFormats>();
    ASSERT_TRUE(decodedFormats);
    ASSERT_EQ(decodedFormats->formats().size(), 2u);
    EXPECT_TRUE(decodedFormats->formats()[0]->isEqual(opusType().get()));
    EXPECT_TRUE(ZConformsTo<ZMutableMediaType>(decodedFormats->formats()[1].get()));
    EXPECT_EQ(decodedFormats->formats()[1]->intForKey(19), 2);
    EXPECT_EQ(decodedFormats->requestCodes(), std::vector<int64_t>{8});

    // Without formats only fields 1 and 3 travel.
    ZRef<TLPSoundMessageServerFormats> none = TLPSoundMessageServerFormats::messageWith(2, {}, {8});
    EXPECT_EQ(TLPTest::hex(encode(none)), TLPTest::hex(body("sound.ServerFormats.none")));

    auto* client = sample("sound.ClientFormats").as<TLPSoundMessageClientFormats>();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->value1(), 1u);
    ASSERT_EQ(client->formats().size(), 1u);
    EXPECT_EQ(client->formats()[0]->intForKey(18), 48000);

    ZRef<TLPSoundMessageSample> opus =
        TLPSoundMessageSample::messageWith(0, audioSample(), 120, ZString::constant("opus"));
    EXPECT_EQ(TLPTest::hex(encode(opus)), TLPTest::hex(body("sound.Sample")));
    // Raw PCM: encode time 0 and no codec name.
    ZRef<TLPSoundMessageSample> raw = TLPSoundMessageSample::messageWith(0, audioSample(), 0, nullptr);
    EXPECT_EQ(TLPTest::hex(encode(raw)), TLPTest::hex(body("sound.Sample.pcm")));
    auto* decodedRaw = sample("sound.Sample.pcm").as<TLPSoundMessageSample>();
    ASSERT_TRUE(decodedRaw && decodedRaw->sample());
    EXPECT_FALSE(decodedRaw->codecName());
    EXPECT_EQ(decodedRaw->encodeTime(), 0);
    EXPECT_EQ(decodedRaw->sample()->timestamp(), 0.02);
    EXPECT_TRUE(ZConformsTo<ZMutableMediaSample>(decodedRaw->sample()));
    ASSERT_EQ(decodedRaw->sample()->buffer()->length(), 5u);
    EXPECT_EQ(static_cast<const uint8_t*>(decodedRaw->sample()->buffer()->bytes())[4], 5);
    EXPECT_STREQ(sample("sound.Sample").as<TLPSoundMessageSample>()->codecName()->UTF8String(), "opus");

    auto* ack = sample("sound.SampleAck").as<TLPSoundMessageSampleAck>();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->timestamp(), 0.02);
    EXPECT_EQ(ack->bufferedMicroseconds(), 150000);
    EXPECT_EQ(sample("sound.TrainingAck").as<TLPSoundMessageTrainingAck>()->value2(), -2);
    EXPECT_EQ(sample("sound.ClientHello").as<TLPSoundMessageClientHello>()->version(), 1);

    ZRef<TLPSoundMessageError> error =
        TLPSoundMessageError::messageWith(kZErrFail, ZString::constant("Failed to init sound device"));
    EXPECT_EQ(TLPTest::hex(encode(error)), TLPTest::hex(body("sound.Error")));
    EXPECT_EQ(sample("sound.Error").as<TLPSoundMessageError>()->result(), kZErrFail);
}

TEST(TLPSoundMessageRefusals, RequiredFieldsAndNestedRecords) {
    const Body type = Body().i(0, 1).i(1, 1000).n(2, Body());
    const Body audio = Body().i(0, 0).b(3, {1});
    Bytes pastTheEnd = Body().i(0, 2).i(1, 0).bytes();
    Bytes key = Body::varint(2 << 3 | 6);
    pastTheEnd.insert(pastTheEnd.end(), key.begin(), key.end());
    pastTheEnd.push_back(20);  // a length of 10 with 2 bytes behind it
    pastTheEnd.insert(pastTheEnd.end(), {0, 2});
    struct Case {
        const char* name;
        Bytes body;
        int32_t expected;
    } cases[] = {
        {"hello without version", Body().i(0, 0).bytes(), kZErrNotFound},
        {"client formats", Body().i(0, 2).i(1, 0).n(2, type).n(2, type).bytes(), kZOK},
        {"client formats without 1", Body().i(0, 2).n(2, type).bytes(), kZErrNotFound},
        {"client format as bytes", Body().i(0, 2).i(1, 0).n(2, type).b(2, {1}).bytes(), kZErrNotFound},
        {"client format past its body", pastTheEnd, kZErrNotFound},
        {"client format without subtype", Body().i(0, 2).i(1, 0).n(2, Body().i(0, 1).n(2, Body())).bytes(),
         kZErrNotFound},
        {"sample ack without buffer", Body().i(0, 4).d(1, 0.5).bytes(), kZErrNotFound},
        {"sample ack time as integer", Body().i(0, 4).i(1, 1).i(2, 0).bytes(), kZErrNotFound},
        {"training ack without 2", Body().i(0, 6).i(1, 0).bytes(), kZErrNotFound},
        {"sample without audio", Body().i(0, 3).i(1, 0).bytes(), kZErrNotFound},
        {"sample audio as null", Body().i(0, 3).i(1, 0).null(2).bytes(), kZErrNotFound},
        {"sample", Body().i(0, 3).i(1, 0).n(2, audio).bytes(), kZOK},
        {"error without text", Body().i(0, 7).i(1, -1).bytes(), kZErrNotFound},
    };
    for (const Case& c : cases) {
        Decoded d = decode("sound", c.body);
        EXPECT_EQ(d.result.code(), c.expected) << c.name;
    }
}

}  // namespace
