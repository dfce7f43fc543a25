#include "ArborMedia/Capture/ZDemoForgeThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Geometry/ZRegion.h"
#include "ArborMedia/Capture/ZCaptureTestDisplays.h"
#include "ArborMedia/Capture/ZDemoForge.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaSampleBufferPool.h"

namespace {

// A mirror driver in memory: a change buffer and a frame buffer the test
// writes as the driver would, and a log of the calls made to it.
class MemoryMirrorDriver : public ZDemoForge {
public:
    static ZRef<MemoryMirrorDriver> make(bool isPresent, int64_t width, int64_t height) {
        ZRef<MemoryMirrorDriver> driver(new MemoryMirrorDriver());
        driver->isPresent = isPresent;
        driver->changes.assign(kZDemoForgeChangeBufferLength, 0);
        driver->frame.assign(static_cast<size_t>(width * height), 0);
        return driver;
    }

    ZResult findMirrorDevice() override { return isPresent ? kZOK : kZErrNotFound; }
    ZResult attachOrDetach(ZIntRect rect, bool) override {
        note("attach " + std::to_string(rect.width) + "x" + std::to_string(rect.height));
        return kZOK;
    }
    ZResult detachMirrorDisplay() override {
        note("detach");
        return kZOK;
    }
    ZResult testDriver() override { return kZOK; }
    ZResult mapDriverMemory(bool) override {
        note("map");
        isMapped = true;
        return kZOK;
    }
    ZResult unmapDriverMemory() override {
        note("unmap");
        isMapped = false;
        return kZOK;
    }
    const uint8_t* changeBuffer() override { return isMapped ? changes.data() : nullptr; }
    const uint8_t* frameBuffer() override {
        return isMapped ? reinterpret_cast<const uint8_t*>(frame.data()) : nullptr;
    }
    uint64_t frameBufferLength() override { return mappedFrameLength ? mappedFrameLength : frame.size() * 4; }
    int64_t mirrorBytesPerPixel() override { return bytesPerPixel; }

    void setCounter(uint32_t value) { std::memcpy(changes.data(), &value, 4); }
    void setRecord(uint64_t index, uint32_t type, int32_t left, int32_t top, int32_t right, int32_t bottom) {
        uint8_t* record = changes.data() + 4 + index * kZDemoForgeRecordSize;
        const int32_t fields[] = {static_cast<int32_t>(type), left, top, right, bottom};
        std::memcpy(record, fields, sizeof fields);
    }
    std::string calls() {
        std::lock_guard<std::mutex> guard(m_callsLock);
        return m_calls;
    }

    std::atomic<bool> isPresent{false};
    bool isMapped = false;
    int64_t bytesPerPixel = 4;
    uint64_t mappedFrameLength = 0;  // 0: the whole frame vector
    std::vector<uint8_t> changes;
    std::vector<uint32_t> frame;

private:
    void note(const std::string& call) {
        std::lock_guard<std::mutex> guard(m_callsLock);
        m_calls += m_calls.empty() ? call : ", " + call;
    }

    std::mutex m_callsLock;
    std::string m_calls;
};

// A clock the test moves on by a second at every reading.
std::atomic<int64_t> s_now{0};
int64_t steppingClock() { return s_now.fetch_add(1000000); }

// Two displays side by side: the mirror covers both.
ZRef<TLDisplayManager> twoDisplays() {
    return ZFixedDisplayManager::make({{1, ZMakeIntRect(0, 0, 64, 32), {}, kTLNoCurrentMode},
                                       {2, ZMakeIntRect(64, 0, 32, 32), {}, kTLNoCurrentMode}});
}

std::vector<ZIntRect> rectsOf(const ZRegion* region) {
    std::vector<ZIntRect> rects;
    for (uint64_t i = 0; i < region->rectCount(); ++i)
        rects.push_back(region->rectAtIndex(i));
    return rects;
}

// Stops the worker when the test ends, whatever happened.
struct WorkerStopper {
    ZRef<ZDemoForgeThread> thread;
    ~WorkerStopper() {
        if (thread)
            thread->stop();
    }
};

}  // namespace

TEST(ZDemoForgeThreadTest, WithoutTheDeviceNoUpdateRuns) {
    ZRef<MemoryMirrorDriver> driver = MemoryMirrorDriver::make(/*isPresent=*/false, 96, 32);
    ZRef<ZDemoForgeThread> thread = ZDemoForgeThread::threadWithDriver(driver, twoDisplays());
    ASSERT_TRUE(thread);
    WorkerStopper stopper{thread};
    ASSERT_TRUE(thread->waitForWorker(/*checks=*/1, /*updates=*/0, 10.0));
    // update only asks; without the device the worker still runs none.
    EXPECT_EQ(thread->update(), kZOK);
    ASSERT_TRUE(thread->waitForWorker(/*checks=*/2, /*updates=*/0, 10.0));
    EXPECT_EQ(thread->status(), kZErrTimeout);
    EXPECT_EQ(driver->calls(), "");
    EXPECT_EQ(thread->changeCounter(), 0u);
    EXPECT_STREQ(thread->name(), "DemoForge");
    EXPECT_EQ(thread->changeRingSize(), 20000u);
    EXPECT_EQ(thread->changeLookback(), 2000u);
}

TEST(ZDemoForgeThreadTest, ALivePictureServesFramesAndRecords) {
    ZRef<MemoryMirrorDriver> driver = MemoryMirrorDriver::make(/*isPresent=*/true, 96, 32);
    for (size_t i = 0; i < driver->frame.size(); ++i)
        driver->frame[i] = 0xff000000u | static_cast<uint32_t>(i);
    const int64_t generation = 1;
    ZRef<ZDemoForgeThread> thread = ZDemoForgeThread::threadWithDriver(driver, twoDisplays());
    ASSERT_TRUE(thread);
    WorkerStopper stopper{thread};
    ASSERT_TRUE(thread->waitForWorker(1, /*updates=*/1, 10.0));
    EXPECT_EQ(thread->status(), kZOK);
    EXPECT_EQ(thread->screenRect(), ZMakeIntRect(0, 0, 96, 32));
    EXPECT_EQ(driver->calls(), "attach 96x32, map");
    EXPECT_NE(thread->generation(), generation);

    // The second display at 1:1 is a copy of its part of the surface; at
    // half size a resampled one.
    ZRef<ZMediaSampleBufferPool> pool = ZMediaSampleBufferPool::init();
    ZRef<ZMediaSampleBuffer> frame = thread->captureFrame(nullptr, pool.get(), {64, 0, 32, 32}, {32, 32});
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->length(), 32u * 32 * 4);
    for (int64_t y = 0; y < 32; ++y)
        ASSERT_EQ(std::memcmp(frame->bytes() + y * 32 * 4, &driver->frame[static_cast<size_t>(y * 96 + 64)], 32 * 4), 0);
    ZRef<ZMediaSampleBuffer> half = thread->captureFrame(nullptr, pool.get(), {64, 0, 32, 32}, {16, 16});
    ASSERT_TRUE(half);
    EXPECT_EQ(half->length(), 16u * 16 * 4);
    // Off the surface there is nothing to copy.
    EXPECT_FALSE(thread->captureFrame(nullptr, pool.get(), {80, 0, 32, 32}, {32, 32}));

    driver->setCounter(19990);
    EXPECT_EQ(thread->changeCounter(), 19990u);

    // Records against the second display ({64, 0, 32, 32}), output 32 x 32
    // or 16 x 16.
    struct Case {
        const char* what;
        uint32_t type;
        int32_t left, top, right, bottom;
        ZIntSize outSize;
        std::vector<ZIntRect> rects;
    };
    const Case cases[] = {
        {"inside", 5, 70, 4, 80, 10, {32, 32}, {{6, 4, 10, 6}}},
        {"scaled", 5, 70, 4, 80, 10, {16, 16}, {{3, 2, 5, 3}}},
        {"across the edge, clipped", 1, 60, 30, 70, 40, {32, 32}, {{0, 30, 6, 2}}},
        {"on the other display", 18, 0, 0, 60, 30, {32, 32}, {}},
        {"the whole screen", 11, 0, 0, 0, 0, {32, 32}, {{0, 0, 32, 32}}},
        {"an empty rectangle", 5, 80, 10, 70, 4, {32, 32}, {}},
        {"type 0", 0, 70, 4, 80, 10, {32, 32}, {}},
        {"type 19", 19, 70, 4, 80, 10, {32, 32}, {}},
        {"extreme coordinates", 7, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, {32, 32}, {{0, 0, 32, 32}}},
    };
    for (const Case& c : cases) {
        driver->setRecord(19995, c.type, c.left, c.top, c.right, c.bottom);
        ZRef<ZRegion> region = ZRegion::region();
        EXPECT_EQ(thread->takeChanges(nullptr, region.get(), 19995, 19996, {64, 0, 32, 32}, c.outSize, {32, 32}), kZOK)
            << c.what;
        EXPECT_EQ(rectsOf(region.get()), c.rects) << c.what;
    }

    // Indexes outside the ring are refused, never read.
    ZRef<ZRegion> region = ZRegion::region();
    EXPECT_EQ(thread->takeChanges(nullptr, region.get(), 19999, 20001, {64, 0, 32, 32}, {32, 32}, {32, 32}),
              kZErrInvalidArguments);
    EXPECT_EQ(thread->takeChanges(nullptr, region.get(), 10, 9, {64, 0, 32, 32}, {32, 32}, {32, 32}),
              kZErrInvalidArguments);

    // The same geometry with a live picture needs no new attach; reset does.
    ASSERT_EQ(thread->update(), kZOK);
    ASSERT_TRUE(thread->waitForWorker(1, 2, 10.0));
    EXPECT_EQ(driver->calls(), "attach 96x32, map");
    ASSERT_EQ(thread->reset(), kZOK);
    ASSERT_TRUE(thread->waitForWorker(1, 3, 10.0));
    EXPECT_EQ(driver->calls(), "attach 96x32, map, unmap, detach, attach 96x32, map");
    EXPECT_EQ(thread->status(), kZOK);
}

TEST(ZDemoForgeThreadTest, ADeadPictureTimesTheUpdateOut) {
    struct Case {
        const char* what;
        int64_t bytesPerPixel;
        uint64_t mappedFrameLength;
        bool isPictureBlack;
    };
    const Case cases[] = {
        {"all black", 4, 0, true},
        {"a 16-bit mirror", 2, 0, false},
        {"a mapping shorter than the screen", 4, 96 * 31 * 4, false},
    };
    for (const Case& c : cases) {
        ZRef<MemoryMirrorDriver> driver = MemoryMirrorDriver::make(/*isPresent=*/true, 96, 32);
        driver->bytesPerPixel = c.bytesPerPixel;
        driver->mappedFrameLength = c.mappedFrameLength;
        if (!c.isPictureBlack)
            driver->frame.assign(driver->frame.size(), 0xff808080u);
        s_now = 0;
        ZRef<ZDemoForgeThread> thread = ZDemoForgeThread::threadWithDriver(driver, twoDisplays(), &steppingClock);
        ASSERT_TRUE(thread) << c.what;
        WorkerStopper stopper{thread};
        thread->setPollInterval(0.001);
        ASSERT_TRUE(thread->waitForWorker(1, 1, 20.0)) << c.what;
        EXPECT_EQ(thread->status(), kZErrFail) << c.what;
        // Five whole seconds passed: the start, then four more that are not
        // yet "more than 4".
        EXPECT_GE(s_now.load(), 6 * 1000000) << c.what;
        ZRef<ZMediaSampleBufferPool> pool = ZMediaSampleBufferPool::init();
        EXPECT_FALSE(thread->captureFrame(nullptr, pool.get(), {0, 0, 64, 32}, {64, 32})) << c.what;
    }
}
