// A capture thread that plays a script, for the tests of the thread manager
// and the polled source: its status, counter values and frames are set by
// the test, and it records the change ranges it was asked for.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "ArborFoundation/Geometry/ZRegion.h"
#include "ArborMedia/Capture/ZCaptureThread.h"
#include "ArborMedia/Displays/TLDisplayManager.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaSampleBufferPool.h"

class ZScriptedCaptureThread : public ZCaptureThread {
public:
    static ZRef<ZScriptedCaptureThread> make(const char* name) {
        ZRef<ZScriptedCaptureThread> thread(new ZScriptedCaptureThread(name));
        return thread;
    }

    const char* name() const override { return m_name; }
    uint64_t changeRingSize() override { return ringSize; }
    uint64_t changeLookback() override { return lookback; }
    ZResult update() override {
        ++updates;
        return updateResult;
    }
    ZResult status() override { return statusResult; }
    ZRef<ZMediaSampleBuffer> captureFrame(ZRectComputer*, ZMediaSampleBufferPool* pool, ZIntRect srcRect,
                                          ZIntSize outSize) override {
        captures.push_back(srcRect);
        if (!isFrameAvailable || outSize.width <= 0 || outSize.height <= 0)
            return {};
        ZRef<ZMediaSampleBuffer> buffer = pool->dequeueBuffer();
        const size_t count = static_cast<size_t>(outSize.width * outSize.height);
        std::vector<uint32_t> pixels = framePixels;
        pixels.resize(count, fillPixel);
        if (!buffer || buffer->setBytes(pixels.data(), count * 4).failed())
            return {};
        return buffer;
    }
    ZIntRect screenRect() override { return ZIntRect{}; }
    // The next scripted value, or the last one again.
    uint64_t changeCounter() override {
        if (counters.size() > 1) {
            const uint64_t value = counters.front();
            counters.pop_front();
            return value;
        }
        return counters.empty() ? 0 : counters.front();
    }
    ZResult takeChanges(ZRectComputer*, ZRegion* region, uint64_t from, uint64_t to, ZIntRect, ZIntSize,
                        ZIntSize) override {
        ranges.emplace_back(from, to);
        if (from != to && changedRect.width > 0 && region->unionRect(changedRect).failed())
            return kZErrFail;
        return takeResult;
    }

    // Starts a new picture: the generation rises.
    void replacePicture() {
        std::lock_guard<std::mutex> guard(m_lock);
        raiseGenerationLocked();
    }

    ZResult updateResult = kZOK;
    ZResult statusResult = kZOK;
    ZResult takeResult = kZOK;
    bool isFrameAvailable = true;
    uint64_t ringSize = ~uint64_t{0};
    uint64_t lookback = 0;
    std::deque<uint64_t> counters;
    ZIntRect changedRect;  // added to the region for every non-empty range
    uint32_t fillPixel = 0xff336699u;
    std::vector<uint32_t> framePixels;  // the frame's first pixels, row by row
    int updates = 0;
    std::vector<ZIntRect> captures;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;

private:
    explicit ZScriptedCaptureThread(const char* name) : ZCaptureThread(ZRef<TLDisplayManager>()), m_name(name) {}

    const char* m_name;
};
