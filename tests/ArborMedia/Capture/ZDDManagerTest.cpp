#include "ArborMedia/Capture/ZDDManager.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Capture/ZDDProcessor.h"
#include "ArborMedia/Capture/ZDDTestSource.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZSampleInfoRects.h"

namespace {

ZRef<ZDesktopDuplication> noDuplication() { return {}; }

// Records what the failure listeners were told.
struct FailureProbe : public ZObject {
    int32_t code = 0;
    std::string text;
    void didFail(MObject*, int32_t failureCode, ZRef<ZString> failureText) {
        code = failureCode;
        text = failureText ? failureText->UTF8String() : "";
    }
};

std::vector<ZIntRect> rectsOf(ZMediaSample* sample) {
    ZRef<ZObject> object = sample->attachmentForKey(kZMediaSampleAttachmentRects);
    ZSampleInfoRects* rects = ZConformsTo<ZSampleInfoRects>(object);
    return rects ? rects->rects() : std::vector<ZIntRect>{};
}

}  // namespace

// One processor serves two sources of a display; the second gets the last
// frame at once; it goes with the last subscriber.
TEST(ZDDManagerTest, SharesOneProcessorAndHandsTheLastFrameToALateSubscriber) {
    ZDDTestFixture fixture;
    ZRef<ZVideoInDD> first = fixture.source();
    ZRef<ZVideoInDD> second = fixture.source(kZMediaTypeNV12);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->setPlayState(1).ok());
    ZRef<ZDDProcessor> processor = fixture.manager->processorForDisplay(7);
    ASSERT_TRUE(processor);
    fixture.duplication->queue(ZDDTestFixture::damage({ZMakeIntRect(3, 3, 1, 1)}));
    ASSERT_TRUE(fixture.duplication->waitForWaits(2));

    ASSERT_TRUE(second->setPlayState(1).ok());
    EXPECT_EQ(fixture.manager->processorForDisplay(7).get(), processor.get());
    ZRef<ZMediaSample> sample;
    uint8_t flag = 0;
    ASSERT_TRUE(second->readSample(sample, flag).ok());
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->type()->subtype(), kZMediaTypeNV12);
    EXPECT_EQ(rectsOf(sample.get()), std::vector<ZIntRect>{ZMakeIntRect(0, 0, 32, 16)});

    // A source that never subscribed changes nothing.
    ZRef<ZVideoInDD> stranger = fixture.source();
    fixture.manager->removeConsumer(stranger.get(), 7);
    ASSERT_TRUE(first->setPlayState(0).ok());
    EXPECT_EQ(fixture.manager->processorForDisplay(7).get(), processor.get());
    ASSERT_TRUE(second->setPlayState(0).ok());
    EXPECT_FALSE(fixture.manager->processorForDisplay(7));
    EXPECT_TRUE(processor->waitUntilFinished(10));
}

// A failing processor fails every source of its display for good, with
// the code and text the failure listeners are told; a later subscription
// starts a new processor.
TEST(ZDDManagerTest, ProcessorFailureFailsEverySourceOfTheDisplay) {
    ZDDTestFixture fixture;
    ZRef<ZVideoInDD> sources[] = {fixture.source(), fixture.source()};
    ZRef<FailureProbe> probes[] = {ZRef<FailureProbe>(new FailureProbe()), ZRef<FailureProbe>(new FailureProbe())};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(sources[i]);
        sources[i]->failureListeners().add(ZSelector::createWithMethod(probes[i].get(), &FailureProbe::didFail));
        ASSERT_TRUE(sources[i]->setPlayState(1).ok());
    }
    ZRef<ZDDProcessor> processor = fixture.manager->processorForDisplay(7);
    ASSERT_TRUE(processor);
    fixture.duplication->queue(ZDDTestFixture::failure(kZErrNotReady));
    ASSERT_TRUE(processor->waitUntilFinished(10));
    EXPECT_FALSE(fixture.manager->processorForDisplay(7));
    for (int i = 0; i < 2; ++i) {
        ZRef<ZMediaSample> sample;
        uint8_t flag = 0;
        EXPECT_EQ(sources[i]->readSample(sample, flag), kZErrFail);
        EXPECT_EQ(probes[i]->code, kZErrNotReady);
        EXPECT_EQ(probes[i]->text, "scheduling fail with code -120.");
        sources[i]->failureListeners().removeCallbacksForTarget(probes[i].get());
    }
    ZRef<ZVideoInDD> later = fixture.source();
    ASSERT_TRUE(later && later->setPlayState(1).ok());
    ZRef<ZDDProcessor> next = fixture.manager->processorForDisplay(7);
    ASSERT_TRUE(next);
    EXPECT_NE(next.get(), processor.get());
    ASSERT_TRUE(later->setPlayState(0).ok());
    EXPECT_TRUE(next->waitUntilFinished(10));
}

// Refusals: an unknown display, and a manager without duplication.
TEST(ZDDManagerTest, RefusesUnknownDisplaysAndMissingDuplication) {
    ZDDTestFixture fixture;
    ZRef<ZVideoInDD> unknown = fixture.source(kZMediaTypeRGBA, {}, 8);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->setPlayState(1), kZErrFail);
    EXPECT_FALSE(fixture.manager->processorForDisplay(8));

    ZRef<ZDDManager> unavailable = ZDDManager::managerWithFactory(&noDuplication, &ZDDTestDisplays, &ZDDTestClock);
    EXPECT_FALSE(unavailable->isAvailable());
    ZRef<ZVideoInDD> source = ZVideoInDD::sourceWithManager(unavailable);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->setOutputType(ZMediaType::videoTypeWithSubtype(kZMediaTypeRGBA).get()), kZErrFail);
    EXPECT_EQ(unavailable->addConsumer(source.get(), 7), kZErrFail);
}
