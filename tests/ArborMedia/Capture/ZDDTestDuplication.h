// A duplication back end the tests script: each acquireFrame records the
// wait it was asked for and blocks until the test queues what it answers (a
// wait without damage, damaged rectangles over the current image, or a
// failure), so the processor's thread moves one step at a time. A wait
// without damage advances the shared test clock by the wait, as time would.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "ArborMedia/Capture/ZDesktopDuplication.h"

// Nanoseconds; the tests' clock.
inline std::atomic<int64_t> s_ddTestNow{1000000000};
inline int64_t ZDDTestClock() { return s_ddTestNow.load(); }

class ZDDTestDuplication : public ZDesktopDuplication {
public:
    struct Step {
        bool isTimeout = false;
        std::vector<ZIntRect> rects;
        int32_t failure = 0;
    };

    static ZRef<ZDDTestDuplication> make(int32_t width, int32_t height) {
        ZRef<ZDDTestDuplication> duplication(new ZDDTestDuplication());
        duplication->m_width = width;
        duplication->m_height = height;
        duplication->m_pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0xFF000000u);
        return duplication;
    }

    bool isAvailable() override { return true; }
    ZResult initDuplication(ZIntRect rect) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_initRect = rect;
        return rect.width > 0 ? ZResult(kZOK) : ZResult(kZErrFail);
    }
    ZResult acquireFrame(int32_t timeoutMs, ZDDFrame& frame, bool& isTimedOut) override {
        std::unique_lock<std::mutex> guard(m_lock);
        m_waits.push_back(timeoutMs);
        m_changed.notify_all();
        m_changed.wait(guard, [this] { return m_isStopped || !m_steps.empty(); });
        if (m_isStopped)
            return kZErrFail;
        Step step = m_steps.front();
        m_steps.pop_front();
        isTimedOut = step.isTimeout;
        if (step.isTimeout) {
            s_ddTestNow += int64_t{timeoutMs} * 1000000;
            return kZOK;
        }
        if (step.failure != 0)
            return step.failure;
        fillLocked(frame);
        frame.dirtyRects = step.rects;
        return kZOK;
    }
    ZResult grabFrame(ZDDFrame& frame) override {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_grabs;
        fillLocked(frame);
        frame.isUnchanged = m_isGrabUnchanged;
        return kZOK;
    }
    ZResult releaseFrame() override { return kZOK; }
    ZResult pointerShape(ZDDPointerInfo&, bool& isShapeUpdated, bool& isPositionUpdated) override {
        isShapeUpdated = false;
        isPositionUpdated = false;
        return kZOK;
    }
    void stopDuplication() override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_isStopped = true;
        m_changed.notify_all();
    }

    // Test side.
    void queue(Step step) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_steps.push_back(std::move(step));
        m_changed.notify_all();
    }
    // Marks the grabs that follow unchanged (or not), whatever the pixels.
    void setGrabsUnchanged(bool isUnchanged) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_isGrabUnchanged = isUnchanged;
    }
    // Frames from now on hand the holder out with their pixels (null: none).
    void setPixelHolder(ZRef<ZObject> holder) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_holder = std::move(holder);
    }
    const uint8_t* pixelAddress() {
        std::lock_guard<std::mutex> guard(m_lock);
        return reinterpret_cast<const uint8_t*>(m_pixels.data());
    }
    void setPixel(int32_t x, int32_t y, uint32_t value) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pixels[static_cast<size_t>(y) * static_cast<size_t>(m_width) + static_cast<size_t>(x)] = value;
    }
    // Waits (up to 10 s) until the thread has asked for count waits and
    // consumed every queued step; false on time-out.
    bool waitForWaits(size_t count) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(10),
                                  [&] { return m_waits.size() >= count && m_steps.empty(); });
    }
    std::vector<int32_t> waits() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_waits;
    }
    int64_t grabs() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_grabs;
    }

private:
    ZDDTestDuplication() = default;
    void fillLocked(ZDDFrame& frame) {
        frame.pixels = reinterpret_cast<const uint8_t*>(m_pixels.data());
        frame.bytesPerRow = int64_t{m_width} * 4;
        frame.width = m_width;
        frame.height = m_height;
        frame.isNewImage = true;
        frame.pixelHolder = m_holder;
    }

    std::mutex m_lock;  // guards every field below
    std::condition_variable m_changed;
    std::deque<Step> m_steps;
    std::vector<int32_t> m_waits;
    std::vector<uint32_t> m_pixels;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int64_t m_grabs = 0;
    bool m_isGrabUnchanged = false;
    ZRef<ZObject> m_holder;
    bool m_isStopped = false;
    ZIntRect m_initRect;
};

// A test display of 32 x 16 at display id 7; every other id is unknown.
inline ZIntRect ZDDTestDisplays(uint32_t displayId) {
    return displayId == 7 ? ZMakeIntRect(0, 0, 32, 16) : ZIntRect{};
}
