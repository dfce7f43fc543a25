#include "ArborMedia/Capture/ZVideoInDD.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Geometry/ZRegion.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborMedia/Capture/ZDDProcessor.h"
#include "ArborMedia/Capture/ZDDTestSource.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZSampleInfoRects.h"
#include "Support/ZLogCapture.h"

namespace {

std::vector<ZIntRect> rectsOf(ZMediaSample* sample) {
    ZRef<ZObject> object = sample->attachmentForKey(kZMediaSampleAttachmentRects);
    ZSampleInfoRects* rects = ZConformsTo<ZSampleInfoRects>(object);
    return rects ? rects->rects() : std::vector<ZIntRect>{};
}

uint32_t pixelAt(ZMediaSample* sample, int x, int y) {
    const uint8_t* p = sample->buffer()->bytes() + (y * 32 + x) * 4;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

TEST(ZVideoInDDTest, SampleRectsCoverEveryChangedOutputPixel) {
    struct Case {
        std::vector<ZIntRect> region;
        ZIntSize capture, out;
        std::vector<ZIntRect> expected;
    };
    const Case cases[] = {
        // Unscaled: as they are, clipped to the output.
        {{ZMakeIntRect(1, 2, 3, 4)}, {32, 16}, {32, 16}, {ZMakeIntRect(1, 2, 3, 4)}},
        {{ZMakeIntRect(30, 14, 8, 8)}, {32, 16}, {32, 16}, {ZMakeIntRect(30, 14, 2, 2)}},
        // Halved: both edges scaled, then a pixel more on each side.
        {{ZMakeIntRect(1, 1, 3, 3)}, {2560, 1440}, {1280, 720}, {ZMakeIntRect(0, 0, 3, 3)}},
        {{ZMakeIntRect(10, 10, 4, 4)}, {2560, 1440}, {1280, 720}, {ZMakeIntRect(4, 4, 4, 4)}},
        // x 1, w 1 at 0.75 touches output pixels 0 and 1 (and 2 through the filter).
        {{ZMakeIntRect(1, 0, 1, 1)}, {4, 4}, {3, 3}, {ZMakeIntRect(0, 0, 3, 2)}},
        // Nothing changed: the whole output.
        {{}, {32, 16}, {64, 32}, {ZMakeIntRect(0, 0, 64, 32)}},
    };
    for (const Case& c : cases) {
        ZRef<ZRegion> region = ZRegion::region();
        for (const ZIntRect& r : c.region)
            ASSERT_TRUE(region->unionRect(r).ok());
        EXPECT_EQ(ZVideoInDD::sampleRects(region.get(), c.capture, c.out), c.expected)
            << c.capture.width << "->" << c.out.width;
    }
    EXPECT_EQ(ZVideoInDD::sampleRects(nullptr, {32, 16}, {32, 16}), std::vector<ZIntRect>{ZMakeIntRect(0, 0, 32, 16)});
}

TEST(ZVideoInDDTest, LatencyReducesTheFractionBeforeMultiplying) {
    struct Case {
        int64_t elapsed, frequency, expected;
    };
    const Case cases[] = {
        {10, 10000000, 1},           // 1 / 10
        {19, 10000000, 1},           // truncated
        {1999, 1000000000, 1},       // nanoseconds end in microseconds
        {int64_t{1} << 60, 1000000000, (int64_t{1} << 60) / 1000},  // no overflow
        {3, 3000000, 1},             // 1,000,000 / 3,000,000 reduces to 1 / 3
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZVideoInDD::latencyMicroseconds(c.elapsed, c.frequency), c.expected) << c.frequency;
}

// The first sample is the whole frame; two frames before one read give the
// newer image with the union of their rectangles; latency is measured on
// the clock that stamped the frame.
TEST(ZVideoInDDTest, UnitesTheRectanglesOfUnreadFrames) {
    ZDDTestFixture fixture;
    ZRef<ZVideoInDD> source = fixture.source();
    ASSERT_TRUE(source && source->setPlayState(1).ok());
    ZRef<ZDDProcessor> processor = fixture.manager->processorForDisplay(7);
    ZDDTestDuplication& duplication = *fixture.duplication;

    duplication.queue(ZDDTestFixture::damage({ZMakeIntRect(1, 1, 2, 2)}));
    ASSERT_TRUE(duplication.waitForWaits(2));
    ZRef<ZMediaSample> sample;
    uint8_t flag = 0;
    ASSERT_TRUE(source->readSample(sample, flag).ok());
    ASSERT_TRUE(sample);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(rectsOf(sample.get()), std::vector<ZIntRect>{ZMakeIntRect(0, 0, 32, 16)});
    ASSERT_TRUE(source->readSample(sample, flag).ok());
    EXPECT_FALSE(sample);

    duplication.queue(ZDDTestFixture::damage({ZMakeIntRect(0, 0, 4, 4)}));
    ASSERT_TRUE(duplication.waitForWaits(3));
    duplication.setPixel(21, 9, 0xFF123456);
    duplication.queue(ZDDTestFixture::damage({ZMakeIntRect(20, 8, 4, 4)}));
    ASSERT_TRUE(duplication.waitForWaits(4));
    s_ddTestNow += 2500000;
    ASSERT_TRUE(source->readSample(sample, flag).ok());
    ASSERT_TRUE(sample);
    EXPECT_EQ(rectsOf(sample.get()), (std::vector<ZIntRect>{ZMakeIntRect(0, 0, 4, 4), ZMakeIntRect(20, 8, 4, 4)}));
    EXPECT_EQ(pixelAt(sample.get(), 21, 9), 0xFF123456u);
    ZNumber* latency = ZConformsTo<ZNumber>(sample->attachmentForKey(kZMediaSampleAttachmentLatency));
    ASSERT_TRUE(latency);
    EXPECT_EQ(latency->longLongValue(), 2500);

    ASSERT_TRUE(source->setPlayState(0).ok());
    EXPECT_TRUE(processor->waitUntilFinished(10));
}

// A YUV output of odd height cannot be made: the source fails with -1.
TEST(ZVideoInDDTest, OddHeightYUVOutputFails) {
    for (int32_t subtype : {kZMediaTypeYV12, kZMediaTypeNV12}) {
        ZLogCapture log;
        ZDDTestFixture fixture;
        ZRef<ZVideoInDD> source = fixture.source(subtype, {32, 15});
        ASSERT_TRUE(source && source->setPlayState(1).ok());
        ZRef<ZDDProcessor> processor = fixture.manager->processorForDisplay(7);
        fixture.duplication->queue(ZDDTestFixture::damage({ZMakeIntRect(0, 0, 1, 1)}));
        ASSERT_TRUE(fixture.duplication->waitForWaits(2));
        ZRef<ZMediaSample> sample;
        uint8_t flag = 0;
        EXPECT_EQ(source->readSample(sample, flag), kZErrFail) << subtype;
        EXPECT_NE(log.text().find("cannot reinit result texture: yuv [1], height [15]."), std::string::npos);
        ASSERT_TRUE(source->setPlayState(0).ok());
        EXPECT_TRUE(processor->waitUntilFinished(10));
    }
}

// The registry offers the damage-driven source first, with its types in
// order.
TEST(ZVideoInDDTest, IsTheFirstRegisteredSource) {
    ZRef<ZObject> first = ZClassFactory::shared()->createInstance(true, ZVideoIn::kClassName, 0);
    EXPECT_TRUE(ZConformsTo<ZVideoInDD>(first));
    ZDDTestFixture fixture;
    ZRef<ZVideoInDD> source = fixture.source();
    ZRef<ZArray> types = source->outputTypes();
    const int32_t expected[] = {300, 304, 201, 203, 101};
    ASSERT_EQ(types->count(), 5u);
    for (uint64_t i = 0; i < 5; ++i)
        EXPECT_EQ(ZConformsTo<ZMediaType>(types->objectAtIndexUnretained(i))->subtype(), expected[i]);
}
