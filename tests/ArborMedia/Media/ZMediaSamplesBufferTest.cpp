#include "ArborMedia/Media/ZMediaSamplesBuffer.h"

#include <gtest/gtest.h>

#include <vector>

#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaType.h"

namespace {

ZRef<ZMediaSample> sampleOf(ZMediaType* type, uint64_t length, double timestamp, uint64_t flags = 0) {
    std::vector<uint8_t> bytes(length);
    return ZMediaSample::sampleWithBytes(type, bytes.data(), length, flags, timestamp, nullptr);
}

TEST(ZMediaSamplesBufferTest, PopsInArrivalOrder) {
    ZRef<ZMediaSamplesBuffer> list = ZMediaSamplesBuffer::init();
    EXPECT_FALSE(list->popSample());
    EXPECT_EQ(list->firstTimestamp(), -1.0);
    EXPECT_EQ(list->duration(), 0.0);
    ZRef<ZMediaSample> a = sampleOf(nullptr, 1, 5.0);
    ZRef<ZMediaSample> b = sampleOf(nullptr, 1, 1.0);
    list->addSample(a.get());
    list->addSample(b.get());
    list->addSample(nullptr);
    EXPECT_EQ(list->count(), 2u);
    EXPECT_EQ(list->firstTimestamp(), 5.0);
    EXPECT_EQ(list->popSample().get(), a.get());
    EXPECT_EQ(list->popSample().get(), b.get());
    list->addSample(a.get());
    list->removeAllSamples();
    EXPECT_EQ(list->count(), 0u);
}

TEST(ZMediaSamplesBufferTest, FirstTimestampHonoursEitherFlag) {
    struct Case {
        uint64_t flags;
        double timestamp;
        double first;
    };
    // sampleWithBytes adds 8 for timestamps of 0 or more.
    const Case cases[] = {{0, 2.0, 2.0}, {0, -3.0, -1.0}, {16, -3.0, -3.0}};
    for (const Case& c : cases) {
        ZRef<ZMediaSamplesBuffer> list = ZMediaSamplesBuffer::init();
        list->addSample(sampleOf(nullptr, 1, c.timestamp, c.flags).get());
        EXPECT_EQ(list->firstTimestamp(), c.first);
    }
}

TEST(ZMediaSamplesBufferTest, Duration) {
    ZRef<ZMediaType> pcm = ZMediaType::pcmType(2, 100, 16);
    ZRef<ZMediaType> bare = ZMediaType::audioTypeWithSubtype(kZMediaTypePCM);
    ZRef<ZMediaType> video = ZMediaType::videoTypeWithSubtype(kZMediaTypeH264);
    struct Case {
        ZMediaType* type;
        std::vector<std::pair<double, uint64_t>> samples;  // timestamp, length
        double duration;
    };
    const Case cases[] = {
        {pcm.get(), {{0.0, 400}}, 1.0},             // 400 / (2 * 2 * 100)
        {pcm.get(), {{1.0, 8}, {2.5, 200}}, 2.0},   // 1.5 + 0.5
        {bare.get(), {{1.0, 8}, {2.0, 8}}, 1.02},   // no rate: 0.02 added
        {video.get(), {{1.0, 8}, {4.0, 8}}, 3.0},
        {nullptr, {{1.0, 8}, {-1.0, 8}}, -2.0},     // a missing timestamp counts as -1
    };
    for (const Case& c : cases) {
        ZRef<ZMediaSamplesBuffer> list = ZMediaSamplesBuffer::init();
        for (auto [timestamp, length] : c.samples)
            list->addSample(sampleOf(c.type, length, timestamp).get());
        EXPECT_DOUBLE_EQ(list->duration(), c.duration);
    }
}

}  // namespace
