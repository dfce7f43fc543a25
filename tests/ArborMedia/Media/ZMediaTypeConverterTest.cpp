#include "ArborMedia/Media/ZMediaTypeConverter.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "Support/ZDebugCapture.h"

namespace {

TEST(ZMediaTypeConverterTest, WaveFormats) {
    struct Case {
        uint16_t tag;
        int32_t subtype;  // 0: no type
        const char* logged;
    };
    const Case cases[] = {
        {kZWaveFormatPCM, kZMediaTypePCM, nullptr},
        {kZWaveFormatMPEG4AAC, kZMediaTypeMP4A, "ZWAVE_FORMAT_MPEG4_AAC"},
        {kZWaveFormatMPEGLayer3, 0, "ZWAVE_FORMAT_MPEGLAYER3"},
        {kZWaveFormatExtensible, 0, "ZWAVE_FORMAT_EXTENSIBLE"},
        {3, 0, nullptr},
    };
    for (const Case& c : cases) {
        ZDebugCapture capture;
        ZRef<ZMutableMediaType> type =
            ZMediaTypeConverter::mediaTypeFromWaveFormat({c.tag, 2, 48000, 192000, 4, 16});
        EXPECT_EQ(capture.text().find("ZWAVE_FORMAT") != std::string::npos, c.logged != nullptr) << capture.text();
        if (c.logged) {
            EXPECT_EQ(capture.count(c.logged), 1u) << capture.text();
        }
        if (!c.subtype) {
            EXPECT_FALSE(type) << c.tag;
            continue;
        }
        ASSERT_TRUE(type);
        EXPECT_EQ(type->majorType(), kZMediaMajorTypeAudio);
        EXPECT_EQ(type->subtype(), c.subtype);
        EXPECT_EQ(type->intForKey(kZMediaTypeSampleRate), 48000);
        EXPECT_EQ(type->intForKey(kZMediaTypeChannels), 2);
        EXPECT_EQ(type->intForKey(kZMediaTypeDepthBits), 16);
        EXPECT_EQ(type->intForKey(kZMediaTypeAvgBytesPerSec), 192000);
        EXPECT_EQ(type->intForKey(kZMediaTypeBlockAlign), 4);
        EXPECT_EQ(type->attributes()->count(), 5u);
    }
}

}  // namespace
