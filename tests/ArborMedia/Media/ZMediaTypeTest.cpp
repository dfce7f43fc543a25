#include "ArborMedia/Media/ZMediaType.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNull.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborMedia/Media/ZMediaTestCoding.h"
#include "Support/ZTestStrings.h"

namespace {

// A type carrying every value kind the coder has a plain form for.
ZRef<ZMutableMediaType> typeWithEveryValueKind() {
    ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(kZMediaTypeH264);
    EXPECT_TRUE(type->setIntForKey(kZMediaTypeWidth, 1366).ok());
    EXPECT_TRUE(type->setInt64ForKey(kZMediaTypeHeight, int64_t{1} << 40).ok());
    EXPECT_TRUE(type->setDoubleForKey(kZMediaTypeFrameRate, 29.97).ok());
    EXPECT_TRUE(type->setObjectForKey(kZMediaTypeScale, ZNumber::numberWithFloat(1.5f).get()).ok());
    EXPECT_TRUE(type->setIntForKey(kZMediaTypeYPitch, -4).ok());
    const uint8_t extra[] = {0, 0, 0, 1, 0x67, 0x42};
    EXPECT_TRUE(type->setObjectForKey(kZMediaTypeExtraDataAnnexB, ZData::dataWithBytes(extra, sizeof extra).get()).ok());
    EXPECT_TRUE(type->setObjectForKey(kZMediaTypeOSTypeInternalDescriptionData, ZTestString("desc").get()).ok());
    EXPECT_TRUE(type->setObjectForKey(kZMediaTypeDecodedUVRow, ZNull::null().get()).ok());
    return type;
}

TEST(ZMediaTypeTest, CodingRoundTripsEveryValueKind) {
    for (ZRef<ZMediaType> original : {ZRef<ZMediaType>(typeWithEveryValueKind()),
                                      ZMediaType::pcmType(2, 48000, 16), ZMediaType::videoTypeWithSubtype(201)}) {
        std::vector<uint8_t> bytes = ZTestEncode(*original);
        ASSERT_FALSE(bytes.empty());
        // Receivers create the empty type by name.
        ZRef<ZMediaType> decoded(ZConformsTo<ZMediaType>(
            ZClassFactory::shared()->createInstance(true, ZMediaType::kClassName, 0)));
        ASSERT_TRUE(decoded);
        ASSERT_EQ(ZTestDecode(*decoded, bytes), kZOK);
        EXPECT_TRUE(decoded->isEqual(original.get())) << ZTestText(decoded->description());
        EXPECT_TRUE(original->isEqual(decoded.get()));
        EXPECT_TRUE(decoded->isEqualFormat(original.get()));
        EXPECT_TRUE(decoded->matchesType(original.get()));
        EXPECT_EQ(decoded->attributes()->count(), original->attributes()->count());
    }
}

TEST(ZMediaTypeTest, EmptyAttributesCodeAnEmptyNestedRecord) {
    ZRef<ZMediaType> type = ZMediaType::audioTypeWithSubtype(kZMediaTypeOpus);
    // u8 field 0, u32 field 1, then field 2 as a nested record of length 0.
    std::vector<uint8_t> bytes = ZTestEncode(*type);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[bytes.size() - 1], 0);
    ZRef<ZMutableMediaType> decoded = ZMutableMediaType::typeWithMajorType(0, 0);
    ASSERT_TRUE(decoded->setIntForKey(1, 5).ok());
    ASSERT_EQ(ZTestDecode(*decoded, bytes), kZOK);
    EXPECT_EQ(decoded->attributes()->count(), 0u);
    EXPECT_TRUE(decoded->isEqual(type.get()));
}

TEST(ZMediaTypeTest, DecodingFailsOnMissingFields) {
    ZRef<ZMediaType> type = ZMediaType::videoTypeWithSubtype(kZMediaTypeNV12);
    std::vector<uint8_t> bytes = ZTestEncode(*type);
    // Cut the nested record off: major type and subtype stay read.
    ZRef<ZBinaryEncoder> partial = ZBinaryEncoder::create();
    ASSERT_TRUE(partial->encodeUInt8(2, 0).ok());
    ASSERT_TRUE(partial->encodeUInt32(304, 1).ok());
    const auto* p = static_cast<const uint8_t*>(partial->data()->bytes());
    ZRef<ZMediaType> decoded = ZMediaType::init();
    EXPECT_EQ(ZTestDecode(*decoded, std::vector<uint8_t>(p, p + partial->data()->length())), kZErrNotFound);
    EXPECT_EQ(decoded->majorType(), 2);
    EXPECT_EQ(decoded->subtype(), 304);
    // A nested record inside the attributes is no plain value.
    ZRef<ZBinaryEncoder> inner = ZBinaryEncoder::create();
    ZRef<MDataEncoder> attributes;
    ASSERT_TRUE(inner->nestedEncoder(attributes).ok());
    ZRef<MDataEncoder> deeper;
    ASSERT_TRUE(attributes->nestedEncoder(deeper).ok());
    ASSERT_TRUE(attributes->encodeNested(deeper.get(), 1).ok());
    ASSERT_TRUE(inner->encodeUInt8(2, 0).ok());
    ASSERT_TRUE(inner->encodeUInt32(304, 1).ok());
    ASSERT_TRUE(inner->encodeNested(attributes.get(), 2).ok());
    p = static_cast<const uint8_t*>(inner->data()->bytes());
    EXPECT_TRUE(ZTestDecode(*ZMediaType::init(), std::vector<uint8_t>(p, p + inner->data()->length())).failed());
}

TEST(ZMediaTypeTest, KeysOfEitherIntegerWidthFindTheSameEntry) {
    ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(kZMediaTypeRGBA);
    ASSERT_TRUE(type->setInt64ForKey(kZMediaTypeWidth, 640).ok());
    ASSERT_TRUE(type->setIntForKey(kZMediaTypeWidth, 800).ok());  // replaces
    EXPECT_EQ(type->attributes()->count(), 1u);
    EXPECT_EQ(type->intForKey(kZMediaTypeWidth), 800);
    EXPECT_TRUE(type->hasKey(kZMediaTypeWidth));
    EXPECT_FALSE(type->hasKey(kZMediaTypeHeight));
    EXPECT_EQ(type->intForKey(kZMediaTypeHeight), 0);
    EXPECT_EQ(type->doubleForKey(kZMediaTypeHeight), 0.0);
    EXPECT_FALSE(type->dataForKey(kZMediaTypeWidth));
    EXPECT_EQ(type->setObjectForKey(kZMediaTypeHeight, nullptr), kZErrInvalidArguments);
    // A string value reads as 0 through the number readers.
    ASSERT_TRUE(type->setObjectForKey(kZMediaTypeHeight, ZTestString("x").get()).ok());
    EXPECT_EQ(type->int64ForKey(kZMediaTypeHeight), 0);
    EXPECT_EQ(ZTestText(type->stringForKey(kZMediaTypeHeight)), "x");
}

TEST(ZMediaTypeTest, ComparisonsFollowTheirRules) {
    ZRef<ZMediaType> pcm = ZMediaType::pcmType(2, 44100, 16);
    ZRef<ZMutableMediaType> same = ZMutableMediaType::audioType(kZMediaTypePCM);
    ASSERT_TRUE(same->setIntForKey(kZMediaTypeChannels, 2).ok());
    ASSERT_TRUE(same->setIntForKey(kZMediaTypeSampleRate, 44100).ok());
    ASSERT_TRUE(same->setInt64ForKey(kZMediaTypeDepthBits, 16).ok());
    ASSERT_TRUE(same->setIntForKey(kZMediaTypeSize, 4096).ok());
    EXPECT_TRUE(pcm->isEqualFormat(same.get()));
    EXPECT_FALSE(pcm->isEqual(same.get()));       // key 15 differs
    EXPECT_TRUE(same->matchesType(pcm.get()));    // all of pcm's keys are in same
    EXPECT_FALSE(pcm->matchesType(same.get()));   // key 15 missing in pcm
    ZRef<ZMediaType> otherRate = ZMediaType::pcmType(2, 48000, 16);
    EXPECT_FALSE(pcm->isEqualFormat(otherRate.get()));
    // PCM without the three keys is no format match, even with itself.
    ZRef<ZMediaType> bare = ZMediaType::audioTypeWithSubtype(kZMediaTypePCM);
    EXPECT_FALSE(bare->isEqualFormat(bare.get()));
    // Non-PCM: major type and subtype decide.
    ZRef<ZMutableMediaType> h264 = ZMutableMediaType::videoType(kZMediaTypeH264);
    ASSERT_TRUE(h264->setIntForKey(kZMediaTypeWidth, 10).ok());
    EXPECT_TRUE(h264->isEqualFormat(ZMediaType::videoTypeWithSubtype(kZMediaTypeH264).get()));
    EXPECT_FALSE(h264->isEqualFormat(ZMediaType::audioTypeWithSubtype(kZMediaTypeH264).get()));
    EXPECT_FALSE(h264->isEqualFormat(nullptr));
    EXPECT_FALSE(h264->matchesType(nullptr));
    EXPECT_FALSE(h264->isEqual(nullptr));
    EXPECT_FALSE(h264->isEqual(ZTestString("kZMediaTypeH264").get()));
    // mutableCopy keeps everything and is independent.
    ZRef<ZMutableMediaType> copy(ZConformsTo<ZMutableMediaType>(h264->mutableCopy()));
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isEqual(h264.get()));
    ASSERT_TRUE(copy->setIntForKey(kZMediaTypeWidth, 11).ok());
    EXPECT_EQ(h264->intForKey(kZMediaTypeWidth), 10);
}

TEST(ZMediaTypeTest, SampleSize) {
    struct Case {
        int32_t major, subtype;
        std::vector<std::pair<int32_t, int32_t>> keys;
        int32_t size;
    };
    const Case cases[] = {
        {2, 101, {{1, 4}, {2, 2}}, 16},
        {2, 101, {{1, 4}}, -1},
        {1, 1000, {{19, 2}, {20, 16}, {18, 100}}, 400},
        {1, 1000, {{19, 2}, {20, 12}, {18, 100}}, 200},  // 12 / 8 = 1 byte per sample
        {1, 1000, {{19, 2}, {20, 16}, {18, 100}, {15, 7}}, 7},
        {1, 1000, {{19, 2}, {20, 16}}, -1},
        {2, 300, {{15, 99}}, 99},
        {2, 300, {{1, 4}, {2, 4}, {6, 0}, {8, 16}, {10, 20}}, 24},
        {2, 300, {{1, 4}, {2, 4}, {6, 0}, {8, 16}}, -1},
        {2, 1000, {{19, 2}, {20, 16}, {18, 100}}, -1},  // PCM only as audio
        {2, 304, {{1, 4}, {2, 4}}, -1},
    };
    for (const Case& c : cases) {
        ZRef<ZMutableMediaType> type = ZMutableMediaType::typeWithMajorType(c.major, c.subtype);
        for (auto [key, value] : c.keys)
            ASSERT_TRUE(type->setIntForKey(key, value).ok());
        EXPECT_EQ(type->sampleSize(), c.size) << c.subtype;
    }
}

TEST(ZMediaTypeTest, NamesAndDescription) {
    struct Case {
        int32_t code;
        const char* subtypeName;
    };
    const Case subtypes[] = {{409, "kZMediaTypeRFBDiff"}, {304, "kZMediaTypeNV12"}, {1106, "kZMediaTypeOpus"},
                             {203, nullptr}, {302, nullptr}, {303, nullptr}, {412, nullptr}, {415, nullptr}};
    for (const Case& c : subtypes)
        EXPECT_EQ(ZTestText(ZMediaTypeSubtypeName(c.code)), c.subtypeName ? c.subtypeName : "(null)") << c.code;
    EXPECT_FALSE(ZMediaTypeKeyName(12));
    EXPECT_FALSE(ZMediaTypeKeyName(25));
    EXPECT_EQ(ZTestText(ZMediaTypeKeyName(13)), "kZMediaTypeUVPitch");

    ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(203);
    ASSERT_TRUE(type->setIntForKey(12, 7).ok());
    EXPECT_EQ(ZTestText(type->description()), "ZMediaType: video  \n: 7\n>");
    ZRef<ZMutableMediaType> audio = ZMutableMediaType::audioType(kZMediaTypePCM);
    ASSERT_TRUE(audio->setIntForKey(kZMediaTypeChannels, 2).ok());
    EXPECT_EQ(ZTestText(audio->description()), "ZMediaType: audio kZMediaTypePCM \nkZMediaTypeChannels: 2\n>");
}

TEST(ZMediaTypeTest, FormatTags) {
    const std::pair<int32_t, int32_t> toTag[] = {
        {101, 0}, {300, (int32_t)ZMakeFourCC('Y', 'V', '1', '2')}, {402, (int32_t)ZMakeFourCC('M', 'P', 'G', '4')},
        {403, (int32_t)ZMakeFourCC('X', 'V', 'I', 'D')}, {1000, 1}, {1102, 85}, {304, -1}, {1103, -1}};
    for (auto [subtype, tag] : toTag)
        EXPECT_EQ(ZMediaType::videoTypeWithSubtype(subtype)->formatTagForSubtype(), tag) << subtype;
    const std::pair<uint32_t, int32_t> fromTag[] = {
        {1, 1000}, {85, 1102}, {ZMakeFourCC('N', 'V', '1', '2'), 304}, {ZMakeFourCC('Y', 'V', '1', '2'), 300},
        {ZMakeFourCC('M', 'P', 'G', '4'), 402}, {ZMakeFourCC('M', 'P', '4', 'A'), 1103},
        {ZMakeFourCC('X', 'V', 'I', 'D'), 403}};
    for (auto [tag, subtype] : fromTag) {
        ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(0);
        EXPECT_EQ(type->setSubtypeFromFormatTag(tag), kZOK);
        EXPECT_EQ(type->subtype(), subtype);
    }
    ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(201);
    EXPECT_EQ(type->setSubtypeFromFormatTag(0xA106), kZErrFail);
    EXPECT_EQ(type->subtype(), 201);
}

}  // namespace
