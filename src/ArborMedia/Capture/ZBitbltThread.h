// ZBitbltThread: the capture technique that copies the screen on every frame
// and finds changes by comparing each frame with the one before (8 x 8
// blocks, ZRectComputer). It has no worker: its operations run on the
// caller's thread.
//
// The copy itself is the platform's (grabRectLocked); the registered
// implementation of "ZBitbltThread" supplies it and create() makes one.
// Every changeCounter call answers a new value, so every frame is compared.
//
// Threads: any; m_lock is held for the whole of each operation, so users
// sharing one instance capture one at a time.
#pragma once

#include "ArborMedia/Capture/ZCaptureThread.h"

class ZBitbltThread : public ZCaptureThread {
    Z_DECLARE_CLASS();

public:
    // A new thread of the first registered implementation, or null.
    static ZRef<ZBitbltThread> create();

    void* conformsTo(ZClassName name) override;

    const char* name() const override { return "Bitblt"; }
    // No ring: every bit set.
    uint64_t changeRingSize() override;
    uint64_t changeLookback() override { return 0; }
    // Attaches the calling thread to the input desktop and reads the screen
    // rectangle: kZOK, kZErrFail for an empty screen (also stored as the
    // status) or a desktop it cannot attach to (status kept).
    ZResult update() override;
    // The last result of update or captureFrame; kZErrTimeout before the
    // first update.
    ZResult status() override;
    // Copies srcRect of the screen and always resamples it to outSize into a
    // new pool buffer, which also becomes the rect computer's current frame.
    // Null, with the status set to kZErrFail, when either step fails; a
    // success leaves the status alone.
    ZRef<ZMediaSampleBuffer> captureFrame(ZRectComputer* rectComputer, ZMediaSampleBufferPool* pool,
                                          ZIntRect srcRect, ZIntSize outSize) override;
    ZIntRect screenRect() override;
    // The call count, then one more (the value after the largest is 0).
    uint64_t changeCounter() override;
    // Unions what the rect computer found between its last two frames into
    // region; nothing (and no comparison) when from equals to.
    ZResult takeChanges(ZRectComputer* rectComputer, ZRegion* region, uint64_t from, uint64_t to, ZIntRect srcRect,
                        ZIntSize outSize, ZIntSize srcSize) override;

    // Sets the call counter (tests of the wrap).
    void setCallCounter(uint64_t value);

protected:
    explicit ZBitbltThread(ZRef<TLDisplayManager> displayManager);
    ~ZBitbltThread() override;

    // Makes the desktop that receives input the calling thread's; the shared
    // desktop helper's answer unless the platform reaches its screen some
    // other way. m_lock held.
    virtual ZResult attachToInputDesktopLocked();
    // The platform's copy of rect (screen coordinates): on kZOK, pixels and
    // bytesPerRow describe a top-down BGRX image of rect's size that stays
    // valid until the next call. m_lock held.
    virtual ZResult grabRectLocked(ZIntRect rect, const uint8_t*& pixels, int64_t& bytesPerRow) = 0;

private:
    ZResult m_status = kZErrTimeout;
    ZIntRect m_screenRect;
    uint64_t m_callCounter = 0;
};
