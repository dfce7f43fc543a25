#include "ArborMedia/Capture/ZBitbltThread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "ArborFoundation/Geometry/ZRegion.h"
#include "ArborMedia/Capture/ZCaptureTestDisplays.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaSampleBufferPool.h"
#include "ArborMedia/Media/ZRectComputer.h"

namespace {

// Screen copies from an image in memory; the desktop can be made
// unreachable.
class MemoryBitbltThread : public ZBitbltThread {
public:
    static ZRef<MemoryBitbltThread> make(ZRef<TLDisplayManager> displays, int64_t width, int64_t height) {
        ZRef<MemoryBitbltThread> thread(new MemoryBitbltThread(std::move(displays)));
        thread->width = width;
        thread->screen.assign(static_cast<size_t>(width * height), 0xff102030u);
        return thread;
    }

    bool isDesktopReachable = true;
    int64_t width = 0;
    std::vector<uint32_t> screen;
    std::vector<ZIntRect> grabs;

protected:
    using ZBitbltThread::ZBitbltThread;

    ZResult attachToInputDesktopLocked() override { return isDesktopReachable ? kZOK : kZErrFail; }
    ZResult grabRectLocked(ZIntRect rect, const uint8_t*& pixels, int64_t& bytesPerRow) override {
        grabs.push_back(rect);
        pixels = reinterpret_cast<const uint8_t*>(screen.data()) + (rect.y * width + rect.x) * 4;
        bytesPerRow = width * 4;
        return kZOK;
    }
};

ZRef<TLDisplayManager> oneDisplay(int64_t width, int64_t height) {
    return ZFixedDisplayManager::make({{7, ZMakeIntRect(0, 0, width, height), {}, kTLNoCurrentMode}});
}

std::vector<ZIntRect> rectsOf(const ZRegion* region) {
    std::vector<ZIntRect> rects;
    for (uint64_t i = 0; i < region->rectCount(); ++i)
        rects.push_back(region->rectAtIndex(i));
    return rects;
}

}  // namespace

TEST(ZBitbltThreadTest, CounterStartsAtZeroAndWrapsAfterTheLargestValue) {
    ZRef<MemoryBitbltThread> thread = MemoryBitbltThread::make(oneDisplay(64, 32), 64, 32);
    EXPECT_EQ(thread->changeCounter(), 0u);
    EXPECT_EQ(thread->changeCounter(), 1u);
    thread->setCallCounter(std::numeric_limits<uint64_t>::max() - 1);
    EXPECT_EQ(thread->changeCounter(), std::numeric_limits<uint64_t>::max() - 1);
    EXPECT_EQ(thread->changeCounter(), 0u);
    EXPECT_EQ(thread->changeCounter(), 1u);
    EXPECT_EQ(thread->changeRingSize(), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(thread->changeLookback(), 0u);
    EXPECT_STREQ(thread->name(), "Bitblt");
    EXPECT_EQ(thread->reset(), kZErrNotImplemented);
}

TEST(ZBitbltThreadTest, StatusFollowsUpdateAndFailedCaptures) {
    struct Case {
        const char* what;
        int64_t screenWidth;  // 0: a configuration without displays
        bool isDesktopReachable;
        ZResult update, status;
    };
    const Case cases[] = {
        {"a screen", 64, true, kZOK, kZOK},
        {"no display", 0, true, kZErrFail, kZErrFail},
        {"no desktop", 64, false, kZErrFail, kZErrTimeout},  // the status is kept
    };
    for (const Case& c : cases) {
        ZRef<MemoryBitbltThread> thread = MemoryBitbltThread::make(
            c.screenWidth ? oneDisplay(c.screenWidth, 32) : ZFixedDisplayManager::make({}), 64, 32);
        EXPECT_EQ(thread->status(), kZErrTimeout) << c.what;
        thread->isDesktopReachable = c.isDesktopReachable;
        EXPECT_EQ(thread->update(), c.update) << c.what;
        EXPECT_EQ(thread->status(), c.status) << c.what;
        EXPECT_EQ(thread->screenRect(), c.status == kZOK ? ZMakeIntRect(0, 0, 64, 32) : ZIntRect{}) << c.what;
    }

    // An empty source rectangle (a display the configuration lacks) fails the
    // capture without copying; the status stays failed until update.
    ZRef<MemoryBitbltThread> thread = MemoryBitbltThread::make(oneDisplay(64, 32), 64, 32);
    ASSERT_EQ(thread->update(), kZOK);
    ZRef<ZRectComputer> computer = ZRectComputer::init();
    ZRef<ZMediaSampleBufferPool> pool = ZMediaSampleBufferPool::init();
    EXPECT_FALSE(thread->captureFrame(computer.get(), pool.get(), ZIntRect{}, {64, 32}));
    EXPECT_TRUE(thread->grabs.empty());
    EXPECT_EQ(thread->status(), kZErrFail);
    EXPECT_TRUE(thread->captureFrame(computer.get(), pool.get(), {0, 0, 64, 32}, {64, 32}));
    EXPECT_EQ(thread->status(), kZErrFail);
    ASSERT_EQ(thread->update(), kZOK);
    EXPECT_EQ(thread->status(), kZOK);
}

TEST(ZBitbltThreadTest, ChangesComeFromComparingTheScaledFrames) {
    ZRef<MemoryBitbltThread> thread = MemoryBitbltThread::make(oneDisplay(64, 32), 64, 32);
    ASSERT_EQ(thread->update(), kZOK);
    ZRef<ZRectComputer> computer = ZRectComputer::init();
    ZRef<ZMediaSampleBufferPool> pool = ZMediaSampleBufferPool::init();
    ZRef<ZMediaSampleBuffer> first = thread->captureFrame(computer.get(), pool.get(), {0, 0, 64, 32}, {64, 32});
    ASSERT_TRUE(first);
    // The frame is a resampled copy, never the grabbed memory.
    EXPECT_NE(first->bytes(), reinterpret_cast<const uint8_t*>(thread->screen.data()));
    EXPECT_EQ(std::memcmp(first->bytes(), thread->screen.data(), first->length()), 0);
    ZRef<ZRegion> region = ZRegion::region();
    ASSERT_EQ(thread->takeChanges(computer.get(), region.get(), 0, 1, {}, {64, 32}, {64, 32}), kZOK);
    EXPECT_EQ(rectsOf(region.get()), std::vector<ZIntRect>{ZMakeIntRect(0, 0, 64, 32)});

    // One changed pixel: its 8 x 8 block. Equal counters ask nothing, so the
    // change is still there for the next look.
    thread->screen[static_cast<size_t>(20 * 64 + 41)] = 0xffffffffu;
    ASSERT_TRUE(thread->captureFrame(computer.get(), pool.get(), {0, 0, 64, 32}, {64, 32}));
    region = ZRegion::region();
    ASSERT_EQ(thread->takeChanges(computer.get(), region.get(), 5, 5, {}, {64, 32}, {64, 32}), kZOK);
    EXPECT_EQ(region->rectCount(), 0u);
    ASSERT_EQ(thread->takeChanges(computer.get(), region.get(), 5, 6, {}, {64, 32}, {64, 32}), kZOK);
    EXPECT_EQ(rectsOf(region.get()), std::vector<ZIntRect>{ZMakeIntRect(40, 16, 8, 8)});

    // At half size the blocks are those of the output frame.
    thread->screen[static_cast<size_t>(4 * 64 + 60)] = 0xff0000ffu;
    ZRef<ZRectComputer> halfComputer = ZRectComputer::init();
    ASSERT_TRUE(thread->captureFrame(halfComputer.get(), pool.get(), {0, 0, 64, 32}, {32, 16}));
    region = ZRegion::region();
    ASSERT_EQ(thread->takeChanges(halfComputer.get(), region.get(), 0, 1, {}, {32, 16}, {64, 32}), kZOK);
    thread->screen[static_cast<size_t>(4 * 64 + 60)] = 0xff102030u;
    ZRef<ZMediaSampleBuffer> half = thread->captureFrame(halfComputer.get(), pool.get(), {0, 0, 64, 32}, {32, 16});
    ASSERT_TRUE(half);
    EXPECT_EQ(half->length(), 32u * 16 * 4);
    region = ZRegion::region();
    ASSERT_EQ(thread->takeChanges(halfComputer.get(), region.get(), 0, 1, {}, {32, 16}, {64, 32}), kZOK);
    EXPECT_EQ(rectsOf(region.get()), std::vector<ZIntRect>{ZMakeIntRect(24, 0, 8, 8)});
}
