// ZDemoForgeThread: the capture technique on the mirror display driver. A
// worker thread, "DemoForgeThread", attaches the driver to the desktop for
// the screen rectangle, maps its memory and waits for a live picture; the
// capture operations copy frames out of the mapped frame buffer and turn the
// driver's change records into changed rectangles.
//
// The worker looks for the mirror device every second while it is present
// (every 5 s while not) and runs a driver update when one was asked for (at
// creation, by update and by reset); its result becomes the status. An all
// zero picture ("fail screen") is taken for a dead mirror.
//
// Everything read from the driver's memory is checked: the counter and the
// record indexes against the ring, each record's rectangle clipped to the
// captured area, frame reads against the mapped length.
//
// Threads: any; m_lock guards every field. The worker holds it except while
// it waits. stop() ends the worker and must be called before the owner lets
// the thread go (the worker holds a reference to it while it runs).
#pragma once

#include <condition_variable>
#include <cstdint>

#include "ArborMedia/Capture/ZCaptureThread.h"

class ZDemoForge;
class ZThread;

class ZDemoForgeThread : public ZCaptureThread {
    Z_DECLARE_CLASS();

public:
    // Monotonic microseconds.
    using Clock = int64_t (*)();

    // A new thread over the driver with its worker started; the display
    // manager gives the screen rectangle, the clock (null: the monotonic
    // clock) times the wait for a live picture. Null when the worker cannot
    // start.
    static ZRef<ZDemoForgeThread> threadWithDriver(ZRef<ZDemoForge> driver, ZRef<TLDisplayManager> displayManager,
                                                   Clock clock = nullptr);

    void* conformsTo(ZClassName name) override;

    // Asks for a driver update that re-attaches even for the same geometry.
    ZResult reset() override;
    const char* name() const override { return "DemoForge"; }
    uint64_t changeRingSize() override { return kRingSize; }
    uint64_t changeLookback() override { return 2000; }
    // Asks the worker for a driver update; the result shows in status later.
    ZResult update() override;
    ZResult status() override;
    ZRef<ZMediaSampleBuffer> captureFrame(ZRectComputer* rectComputer, ZMediaSampleBufferPool* pool,
                                          ZIntRect srcRect, ZIntSize outSize) override;
    ZIntRect screenRect() override;
    // The driver's counter word as written (0 while unmapped); a value of
    // changeRingSize or more is no index and the caller treats it as a
    // failure.
    uint64_t changeCounter() override;
    // Walks the records from .. to - 1: kZErrFail while unmapped,
    // kZErrInvalidArguments for indexes outside the ring.
    ZResult takeChanges(ZRectComputer* rectComputer, ZRegion* region, uint64_t from, uint64_t to, ZIntRect srcRect,
                        ZIntSize outSize, ZIntSize srcSize) override;

    // Ends the worker and waits for it; later calls do nothing. Not from the
    // worker.
    void stop();
    // The pause between two looks for a live picture (0.5 s).
    void setPollInterval(double seconds);
    // Waits until the worker has looked for the device at least checks times
    // and run at least updates driver updates; false when the seconds passed
    // first.
    bool waitForWorker(uint64_t checks, uint64_t updates, double seconds);

private:
    static constexpr uint64_t kRingSize = 20000;

    ZDemoForgeThread(ZRef<ZDemoForge> driver, ZRef<TLDisplayManager> displayManager, Clock clock);
    ~ZDemoForgeThread() override;

    // The worker's body.
    void run();
    // Attaches and maps the driver for the current geometry and waits for a
    // live picture; lock held on entry and return, released while waiting.
    ZResult updateDriverLocked(std::unique_lock<std::mutex>& lock);
    // True when the frame buffer shows no picture: missing, not 32-bit, or
    // the word at index and every word of 0 .. count - 1 zero. m_lock held.
    bool isFailScreenLocked(uint64_t index, uint64_t count);
    // isFailScreenLocked for the centre pixel and the whole screen.
    bool isScreenDeadLocked();
    int64_t nowSeconds() const;

    ZRef<ZDemoForge> m_driver;
    Clock m_clock;
    ZRef<ZThread> m_worker;
    std::condition_variable m_wake;      // wakes the worker (update, reset, stop)
    std::condition_variable m_progress;  // tells waitForWorker of each round
    bool m_isWakeSignalled = false;
    bool m_isStopping = false;
    uint64_t m_checkCount = 0;
    uint64_t m_updateCount = 0;
    double m_pollInterval = 0.5;
    ZIntRect m_screenRect;    // the geometry of the last driver update
    ZIntRect m_previousRect;  // the geometry the driver was last attached for
    ZResult m_status = kZErrTimeout;
    bool m_isUpdateRequested = true;
    bool m_isDriverActive = false;
};
