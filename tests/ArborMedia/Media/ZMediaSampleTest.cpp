#include "ArborMedia/Media/ZMediaSample.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNull.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaTestCoding.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "Support/ZTestStrings.h"

namespace {

TEST(ZMediaSampleTest, TimestampAndItsFlag) {
    struct Case {
        uint64_t flags;
        double timestamp;
        uint64_t immutableFlags;  // after ZMediaSample::sampleWithBuffer
        uint64_t mutableFlags;    // after ZMutableMediaSample::sampleWithBuffer
        double reported;
    };
    const Case cases[] = {
        {0, -1.0, 0, 0, -1.0},
        {0, 0.0, 8, 8, 0.0},
        {32, 2.5, 40, 40, 2.5},
        {8, -1.0, 8, 0, -1.0},  // only the mutable factory clears 8
    };
    for (const Case& c : cases) {
        ZRef<ZMediaSample> sample = ZMediaSample::sampleWithBytes(nullptr, "ab", 2, c.flags, c.timestamp, nullptr);
        EXPECT_EQ(sample->flags(), c.immutableFlags);
        ZRef<ZMutableMediaSample> mutableSample =
            ZMutableMediaSample::sampleWithBuffer(nullptr, nullptr, c.flags, c.timestamp);
        EXPECT_EQ(mutableSample->flags(), c.mutableFlags);
        EXPECT_EQ(mutableSample->timestamp(), c.reported);
    }
}

// The coding round trip of a sample: flags, the timestamp when flag 8 or 16
// says so, the bytes and the attachments.
TEST(ZMediaSampleTest, CodingRoundTrips) {
    ZRef<ZMutableMediaSample> sample = ZMutableMediaSample::init();
    ASSERT_TRUE(sample->buffer()->setBytes("frame", 5).ok());
    sample->setFlags(16 | 32 | (uint64_t{1} << 40));  // 16 without 8; high bits do not travel
    sample->setTimestamp(12.75);
    ASSERT_TRUE(sample->setAttachment("debugInfo", ZTestString("first").get()).ok());
    ASSERT_TRUE(sample->setAttachment("codec", ZTestString("second").get()).ok());
    ASSERT_TRUE(sample->setAttachment("latency", ZNumber::numberWithLongLong(1234567).get()).ok());
    ASSERT_TRUE(sample->setAttachment("blob", ZData::dataWithBytes("\0\1", 2).get()).ok());
    ASSERT_TRUE(sample->setAttachment("none", ZNull::null().get()).ok());
    EXPECT_EQ(sample->setAttachment("x", nullptr), kZErrInvalidArguments);

    std::vector<uint8_t> bytes = ZTestEncode(*sample);
    ASSERT_FALSE(bytes.empty());
    ZRef<ZMutableMediaSample> decoded = ZMutableMediaSample::init();
    ASSERT_EQ(ZTestDecode(*decoded, bytes), kZOK);
    EXPECT_EQ(decoded->flags(), 48u);
    EXPECT_EQ(decoded->storedTimestamp(), 12.75);
    EXPECT_EQ(decoded->timestamp(), -1.0);  // flag 8 is not set
    ASSERT_EQ(decoded->buffer()->length(), 5u);
    EXPECT_EQ(memcmp(decoded->buffer()->bytes(), "frame", 5), 0);
    ZRef<ZDictionary> attachments = decoded->attachments();
    ASSERT_TRUE(attachments);
    EXPECT_TRUE(attachments->isEqual(sample->attachments().get()));

    // Without flag 8 or 16 no timestamp is coded; without attachments no
    // field 4; an empty buffer codes an empty byte string.
    ZRef<ZMediaSample> plain = ZMediaSample::sampleWithBytes(nullptr, nullptr, 0, 0, -1.0, nullptr);
    bytes = ZTestEncode(*plain);
    ZRef<ZBinaryDecoder> decoder;
    ASSERT_TRUE(ZBinaryDecoder::createWithBytes(bytes.data(), bytes.size(), decoder).ok());
    EXPECT_EQ(decoder->occurrenceCount(1), 0u);
    EXPECT_EQ(decoder->occurrenceCount(3), 1u);
    EXPECT_EQ(decoder->occurrenceCount(4), 0u);
    decoded = ZMutableMediaSample::init();
    ASSERT_EQ(ZTestDecode(*decoded, bytes), kZOK);
    EXPECT_FALSE(decoded->attachments());
    EXPECT_EQ(decoded->buffer()->length(), 0u);
}

TEST(ZMediaSampleTest, DecodingRefusesWhatIsNoPlainValue) {
    // A coded object as an attachment writes, but cannot be read back.
    ZRef<ZMutableMediaSample> sample = ZMutableMediaSample::init();
    ASSERT_TRUE(sample->setAttachment("type", ZMediaType::videoTypeWithSubtype(304).get()).ok());
    std::vector<uint8_t> bytes = ZTestEncode(*sample);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(ZTestDecode(*ZMutableMediaSample::init(), bytes), kZErrFail);

    // A missing byte field, a timestamp flag without the timestamp.
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    ASSERT_TRUE(encoder->encodeUInt32(8, 0).ok());
    const auto* p = static_cast<const uint8_t*>(encoder->data()->bytes());
    EXPECT_EQ(ZTestDecode(*ZMutableMediaSample::init(), std::vector<uint8_t>(p, p + encoder->data()->length())),
              kZErrNotFound);
}

TEST(ZMediaSampleTest, MutableCopyCopiesTheBytesButNotTheAttachments) {
    ZRef<ZMediaType> type = ZMediaType::videoTypeWithSubtype(kZMediaTypeRGBA);
    ZRef<ZMutableDictionary> attachments = ZMutableDictionary::dictionary();
    ASSERT_TRUE(attachments->setObjectForKey(ZTestString("v").get(), ZTestString("k").get()).ok());
    ZRef<ZMediaSample> sample = ZMediaSample::sampleWithBytes(type.get(), "abc", 3, 32, 1.5, attachments.get());
    ASSERT_TRUE(sample->attachmentForKey("k"));
    ZRef<ZMutableMediaSample> copy(ZConformsTo<ZMutableMediaSample>(sample->mutableCopy()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->type(), type.get());
    EXPECT_EQ(copy->flags(), 40u);
    EXPECT_EQ(copy->timestamp(), 1.5);
    EXPECT_FALSE(copy->attachments());
    EXPECT_NE(copy->buffer(), sample->buffer());
    ASSERT_NE(copy->buffer()->mutableBytes(), nullptr);
    copy->buffer()->mutableBytes()[0] = 'X';
    EXPECT_EQ(sample->buffer()->bytes()[0], 'a');
    ASSERT_TRUE(copy->setLength(2).ok());
    EXPECT_EQ(copy->buffer()->length(), 2u);
}

TEST(ZMediaSampleTest, Descriptions) {
    ZRef<ZMediaSample> sample = ZMediaSample::sampleWithBytes(nullptr, "abcd", 4, 0, 0.0, nullptr);
    EXPECT_EQ(ZTestText(sample->description()), "ZMediaSample: 4 bytes, flags: 8, (null)");
    ZRef<ZMutableMediaSample> mutableSample =
        ZMutableMediaSample::sampleWithBuffer(ZMediaType::audioTypeWithSubtype(kZMediaTypeOpus).get(), nullptr, 0, -1);
    ASSERT_TRUE(mutableSample->setAttachment("a", ZTestString("b").get()).ok());
    EXPECT_EQ(ZTestText(mutableSample->description()),
              "ZMutableMediaSample 0 ZMediaType: audio kZMediaTypeOpus \n> attch: 1");
    EXPECT_TRUE(ZConformsTo<ZMediaSample>(mutableSample));
    EXPECT_TRUE(ZConformsTo<MDataCoding>(mutableSample));
    EXPECT_FALSE(ZConformsTo<ZMutableMediaSample>(sample));
}

}  // namespace
