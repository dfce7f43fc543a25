#include "ArborMedia/Capture/ZDDProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "ArborFoundation/Geometry/ZRegion.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborMedia/Capture/ZDDTestSource.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "Support/ZLogCapture.h"

namespace {

size_t occurrences(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

std::string method(ZVideoInDD* source) { return source->methodName()->UTF8String(); }

// The source's pending sample (null when none).
ZRef<ZMediaSample> pendingSample(ZVideoInDD* source) {
    ZRef<ZMediaSample> sample;
    uint8_t flag = 0;
    EXPECT_TRUE(source->readSample(sample, flag).ok());
    return sample;
}

// The sample says its picture is the one of the sample handed out before.
bool isMarkedUnchanged(ZMediaSample* sample) {
    ZNumber* flag = ZConformsTo<ZNumber>(sample->attachmentForKey(kZMediaSampleAttachmentUnchanged));
    return flag && flag->boolValue();
}

uint32_t pixelAt(ZMediaSample* sample, int x, int y) {
    const uint8_t* p = sample->buffer()->bytes() + (y * 32 + x) * 4;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

// A playing source on display 7 of a test duplication, and its processor;
// the log is captured from before the source starts.
class ZDDProcessorTest : public ::testing::Test {
protected:
    void SetUp() override {
        source = fixture.source();
        ASSERT_TRUE(source && source->setPlayState(1).ok());
        processor = fixture.manager->processorForDisplay(7);
        ASSERT_TRUE(processor);
    }

    ZLogCapture log;
    ZDDTestFixture fixture;
    ZDDTestDuplication& duplication = *fixture.duplication;
    ZRef<ZVideoInDD> source;
    ZRef<ZDDProcessor> processor;
};

// Two waits without damage keep damage reports; the third switches to
// polling every 40 ms with the block comparison; the next damage switches
// back, said once per switch.
TEST_F(ZDDProcessorTest, FallsBackToPollingAfterThreeSilentWaitsAndBackOnDamage) {
    duplication.queue(ZDDTestFixture::damage({ZMakeIntRect(1, 1, 2, 2)}));
    ASSERT_TRUE(duplication.waitForWaits(2));
    EXPECT_EQ(method(source.get()), "DD");
    EXPECT_EQ(occurrences(log.text(), "received first DD frame"), 1u);

    const int64_t before = s_ddTestNow.load();
    struct Case {
        size_t waits;
        std::vector<int32_t> expected;
        const char* method;
    };
    const Case cases[] = {
        {3, {500, 500, 500}, "DD"},
        {4, {500, 500, 500, 500}, "DD"},
        {5, {500, 500, 500, 500, 40}, "DD-Alt"},
        {6, {500, 500, 500, 500, 40, 40}, "DD-Alt"},
    };
    for (const Case& c : cases) {
        duplication.queue(ZDDTestFixture::timeout());
        ASSERT_TRUE(duplication.waitForWaits(c.waits));
        EXPECT_EQ(duplication.waits(), c.expected) << c.waits;
        EXPECT_EQ(method(source.get()), c.method) << c.waits;
    }
    EXPECT_EQ(s_ddTestNow.load() - before, int64_t{1540} * 1000000);
    EXPECT_EQ(duplication.grabs(), 2);
    EXPECT_EQ(occurrences(log.text(), "DD timeout threshold reached, falling to bblt."), 1u);

    duplication.queue(ZDDTestFixture::damage({ZMakeIntRect(0, 0, 1, 1)}));
    ASSERT_TRUE(duplication.waitForWaits(7));
    EXPECT_EQ(duplication.waits().back(), 500);
    EXPECT_EQ(method(source.get()), "DD");
    duplication.queue(ZDDTestFixture::damage({ZMakeIntRect(0, 0, 1, 1)}));
    ASSERT_TRUE(duplication.waitForWaits(8));
    EXPECT_EQ(occurrences(log.text(), "received first DD frame"), 2u);

    ASSERT_TRUE(source->setPlayState(0).ok());
    EXPECT_TRUE(processor->waitUntilFinished(10));
}

// A polled frame reports the 8 x 8 blocks that changed since the previous
// polled frame; the first one is the whole frame.
TEST_F(ZDDProcessorTest, PolledFramesReportChangedBlocks) {
    // Before any damage the processor polls at once.
    duplication.queue(ZDDTestFixture::timeout());
    ASSERT_TRUE(duplication.waitForWaits(2));
    ZRef<ZRegion> first = processor->changedRegion();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->area(), 32 * 16);

    duplication.queue(ZDDTestFixture::timeout());
    ASSERT_TRUE(duplication.waitForWaits(3));
    EXPECT_EQ(processor->changedRegion()->rectCount(), 0u);

    duplication.setPixel(9, 9, 0xFFFFFFFF);
    duplication.queue(ZDDTestFixture::timeout());
    ASSERT_TRUE(duplication.waitForWaits(4));
    ZRef<ZRegion> changed = processor->changedRegion();
    ASSERT_EQ(changed->rectCount(), 1u);
    EXPECT_EQ(changed->rectAtIndex(0), ZMakeIntRect(8, 8, 8, 8));

    ASSERT_TRUE(source->setPlayState(0).ok());
    EXPECT_TRUE(processor->waitUntilFinished(10));
}

// A poll the duplication marks unchanged right after a polled frame is
// handed on as a new image with no changed blocks, marked unchanged and not
// stored again (a pixel changed behind the marking stays unseen), and the
// source hands its last conversion again in a new sample, marked unchanged
// for the encoder. The first poll after damage is stored, compared with the
// previous poll and converted.
TEST_F(ZDDProcessorTest, UnchangedPollsReuseTheStoredImageAndItsConversion) {
    duplication.setGrabsUnchanged(true);

    // The first poll has no image before it: stored and compared.
    duplication.queue(ZDDTestFixture::timeout());
    ASSERT_TRUE(duplication.waitForWaits(2));
    EXPECT_FALSE(processor->frameDescription().isUnchanged);
    EXPECT_EQ(processor->changedRegion()->area(), 32 * 16);
    ZRef<ZMediaSample> first = pendingSample(source.get());
    ASSERT_TRUE(first);
    EXPECT_FALSE(isMarkedUnchanged(first.get()));

    duplication.setPixel(3, 3, 0xFFFFFFFF);
    duplication.queue(ZDDTestFixture::timeout());
    ASSERT_TRUE(duplication.waitForWaits(3));
    EXPECT_TRUE(processor->frameDescription().isUnchanged);
    EXPECT_EQ(processor->changedRegion()->rectCount(), 0u);
    ZRef<ZMediaSample> second = pendingSample(source.get());
    ASSERT_TRUE(second);
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(second->buffer(), first->buffer());
    EXPECT_TRUE(isMarkedUnchanged(second.get()));
    EXPECT_EQ(pixelAt(second.get(), 3, 3), 0xFF000000u);

    // Damage brings the pixel; three quiet waits later the display is polled
    // again, and that poll follows a damaged frame.
    duplication.queue(ZDDTestFixture::damage({ZMakeIntRect(3, 3, 1, 1)}));
    ASSERT_TRUE(duplication.waitForWaits(4));
    ZRef<ZMediaSample> damaged = pendingSample(source.get());
    ASSERT_TRUE(damaged);
    EXPECT_EQ(pixelAt(damaged.get(), 3, 3), 0xFFFFFFFFu);
    EXPECT_FALSE(isMarkedUnchanged(damaged.get()));
    for (size_t waits = 5; waits <= 7; ++waits) {
        duplication.queue(ZDDTestFixture::timeout());
        ASSERT_TRUE(duplication.waitForWaits(waits));
    }
    EXPECT_FALSE(processor->frameDescription().isUnchanged);
    ZRef<ZRegion> changed = processor->changedRegion();
    ASSERT_EQ(changed->rectCount(), 1u);
    EXPECT_EQ(changed->rectAtIndex(0), ZMakeIntRect(0, 0, 8, 8));
    ZRef<ZMediaSample> polled = pendingSample(source.get());
    ASSERT_TRUE(polled);
    EXPECT_NE(polled->buffer(), damaged->buffer());
    EXPECT_FALSE(isMarkedUnchanged(polled.get()));
    EXPECT_EQ(pixelAt(polled.get(), 3, 3), 0xFFFFFFFFu);

    duplication.queue(ZDDTestFixture::timeout());
    ASSERT_TRUE(duplication.waitForWaits(8));
    EXPECT_TRUE(processor->frameDescription().isUnchanged);
    ZRef<ZMediaSample> again = pendingSample(source.get());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->buffer(), polled->buffer());
    EXPECT_TRUE(isMarkedUnchanged(again.get()));

    ASSERT_TRUE(source->setPlayState(0).ok());
    EXPECT_TRUE(processor->waitUntilFinished(10));
}

// After the first frame, a damaged frame copies only its rectangles into the
// shared frame: a pixel drawn outside them (its damage still to come) shows
// with the frame that reports it.
TEST_F(ZDDProcessorTest, DamagedFramesStoreTheirRectangles) {
    duplication.setPixel(20, 10, 0xFF0000FF);
    duplication.queue(ZDDTestFixture::damage({ZMakeIntRect(0, 0, 2, 2)}));
    ASSERT_TRUE(duplication.waitForWaits(2));
    ZRef<ZMediaSample> first = pendingSample(source.get());
    ASSERT_TRUE(first);
    EXPECT_EQ(pixelAt(first.get(), 20, 10), 0xFF0000FFu);  // the first frame is copied whole

    duplication.setPixel(1, 1, 0xFF00FF00);
    duplication.setPixel(20, 10, 0xFFFF0000);
    duplication.queue(ZDDTestFixture::damage({ZMakeIntRect(0, 0, 2, 2)}));
    ASSERT_TRUE(duplication.waitForWaits(3));
    ZRef<ZMediaSample> second = pendingSample(source.get());
    ASSERT_TRUE(second);
    EXPECT_EQ(pixelAt(second.get(), 1, 1), 0xFF00FF00u);
    EXPECT_EQ(pixelAt(second.get(), 20, 10), 0xFF0000FFu);

    duplication.queue(ZDDTestFixture::damage({ZMakeIntRect(16, 8, 8, 8)}));
    ASSERT_TRUE(duplication.waitForWaits(4));
    ZRef<ZMediaSample> third = pendingSample(source.get());
    ASSERT_TRUE(third);
    EXPECT_EQ(pixelAt(third.get(), 1, 1), 0xFF00FF00u);
    EXPECT_EQ(pixelAt(third.get(), 20, 10), 0xFFFF0000u);

    ASSERT_TRUE(source->setPlayState(0).ok());
    EXPECT_TRUE(processor->waitUntilFinished(10));
}

// Pixels the duplication lets be kept are adopted, not copied: the shared
// frame reads them where they are and holds them until the next frame. A
// damaged frame without a holder then starts from the adopted picture.
TEST_F(ZDDProcessorTest, KeptPixelsAreAdoptedWithoutACopy) {
    ZRef<ZDDSharedFrame> shared = processor->sharedFrame();
    auto sharedPixels = [&] {
        std::lock_guard<std::mutex> guard(shared->lock());
        return shared->pixelsLocked();
    };

    // Hands on one damaged frame whose pixels the given holder keeps (none:
    // the pixels may not be kept) and waits until the processor took it.
    int waits = 1;
    auto nextFrame = [&](ZRef<ZObject> holder) {
        duplication.setPixelHolder(std::move(holder));
        duplication.queue(ZDDTestFixture::damage({ZMakeIntRect(0, 0, 2, 2)}));
        return duplication.waitForWaits(++waits);
    };

    ZRef<ZObject> first = ZRegion::region(), second = ZRegion::region();
    duplication.setPixel(20, 10, 0xFF0000FF);
    ASSERT_TRUE(nextFrame(first));
    EXPECT_EQ(sharedPixels(), duplication.pixelAddress());
    EXPECT_GT(first->retainCount(), 1);
    ZRef<ZMediaSample> adopted = pendingSample(source.get());
    ASSERT_TRUE(adopted);
    EXPECT_EQ(pixelAt(adopted.get(), 20, 10), 0xFF0000FFu);

    ASSERT_TRUE(nextFrame(second));
    EXPECT_EQ(first->retainCount(), 1);
    EXPECT_GT(second->retainCount(), 1);

    duplication.setPixel(1, 1, 0xFF00FF00);
    ASSERT_TRUE(nextFrame(nullptr));
    EXPECT_NE(sharedPixels(), duplication.pixelAddress());
    EXPECT_EQ(second->retainCount(), 1);
    ZRef<ZMediaSample> copied = pendingSample(source.get());
    ASSERT_TRUE(copied);
    EXPECT_EQ(pixelAt(copied.get(), 1, 1), 0xFF00FF00u);
    EXPECT_EQ(pixelAt(copied.get(), 20, 10), 0xFF0000FFu);

    ASSERT_TRUE(source->setPlayState(0).ok());
    EXPECT_TRUE(processor->waitUntilFinished(10));
}
