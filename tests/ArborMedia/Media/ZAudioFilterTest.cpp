#include "ArborMedia/Media/ZAudioFilter.h"

#include <gtest/gtest.h>

#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"

namespace {

// Mixes down to one channel, or refuses more than `limit` channels.
class ZTestDownmix : public ZAudioFilter {
public:
    static ZRef<ZTestDownmix> create(int32_t limit) { return ZRef<ZTestDownmix>(new ZTestDownmix(limit)); }
    bool outputFormat(int32_t channels, int32_t sampleRate, int32_t size, int32_t* outChannels,
                      int32_t* outSize) override {
        if (channels > m_limit || !ZAudioFilter::outputFormat(channels, sampleRate, size, outChannels, outSize))
            return false;
        *outChannels = 1;
        *outSize = size / channels;
        return true;
    }
    ZResult filter(const uint8_t*, uint64_t) override { return kZOK; }

private:
    explicit ZTestDownmix(int32_t limit) : m_limit(limit) {}
    int32_t m_limit;
};

TEST(ZAudioFilterTest, OutputTypeForSource) {
    struct Case {
        int32_t major, subtype;
        std::vector<std::pair<int32_t, int32_t>> keys;
        int32_t limit;
        bool hasOutput;
    };
    const Case cases[] = {
        {1, 1000, {{19, 2}, {18, 44100}, {15, 4096}}, 8, true},
        {1, 1000, {{19, 2}, {18, 44100}}, 8, false},  // no key 15
        {1, 1000, {{18, 44100}, {15, 4096}}, 8, false},
        {1, 1106, {{19, 2}, {18, 44100}, {15, 4096}}, 8, false},
        {2, 1000, {{19, 2}, {18, 44100}, {15, 4096}}, 8, false},
        {1, 1000, {{19, 6}, {18, 44100}, {15, 4096}}, 2, false},  // the filter refuses
    };
    for (const Case& c : cases) {
        ZRef<ZMutableMediaType> source = ZMutableMediaType::typeWithMajorType(c.major, c.subtype);
        for (auto [key, value] : c.keys)
            ASSERT_TRUE(source->setIntForKey(key, value).ok());
        ZRef<ZTestDownmix> filter = ZTestDownmix::create(c.limit);
        ZRef<ZMediaType> output = filter->outputTypeForSource(source.get());
        ASSERT_EQ(!output.isNull(), c.hasOutput);
        if (!output) {
            EXPECT_FALSE(filter->outputSample());
            continue;
        }
        EXPECT_EQ(output->majorType(), kZMediaMajorTypeAudio);
        EXPECT_EQ(output->subtype(), kZMediaTypePCM);
        EXPECT_EQ(output->intForKey(kZMediaTypeSampleRate), 44100);
        EXPECT_EQ(output->intForKey(kZMediaTypeChannels), 1);
        EXPECT_EQ(output->intForKey(kZMediaTypeSize), 2048);
        ASSERT_TRUE(filter->outputSample());
        EXPECT_EQ(filter->outputSample()->type(), output.get());
        EXPECT_EQ(filter->outputSample()->buffer()->length(), 2048u);
        EXPECT_EQ(filter->outputSample()->timestamp(), -1.0);
        EXPECT_EQ(filter->outputSample()->flags(), 0u);
    }
}

}  // namespace
