// ZCaptureThread: one screen capture technique as the polled capture source
// drives it: refresh the screen geometry, capture a frame already scaled to
// the output size, read a change counter and collect the rectangles that
// changed between two counter values.
//
// Counters index a ring of changeRingSize records; takeChanges gathers the
// records from .. to - 1 into the caller's region, in output pixels. A
// technique without change records finds changes by comparing frames.
//
// The generation starts at 1 and rises (skipping 0) whenever the technique's
// picture may have been replaced as a whole; a user treats any change of it
// as a change of the whole frame.
//
// Threads: every operation is safe from any thread; m_lock serialises them.
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Values/ZGeometry.h"

class TLDisplayManager;
class ZMediaSampleBuffer;
class ZMediaSampleBufferPool;
class ZRectComputer;
class ZRegion;

class ZCaptureThread : public ZObject {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override;

    // Starts the technique over; kZErrNotImplemented where there is nothing
    // to start over.
    virtual ZResult reset();
    // The technique's name ("Bitblt", "DemoForge").
    virtual const char* name() const = 0;
    virtual uint64_t changeRingSize() = 0;
    virtual uint64_t changeLookback() = 0;
    // Refreshes the screen geometry (or asks for it to be refreshed).
    virtual ZResult update() = 0;
    // kZOK when frames can be captured, kZErrTimeout while not ready yet,
    // another failure when the technique broke.
    virtual ZResult status() = 0;
    // The part srcRect of the screen at outSize, or null.
    virtual ZRef<ZMediaSampleBuffer> captureFrame(ZRectComputer* rectComputer, ZMediaSampleBufferPool* pool,
                                                  ZIntRect srcRect, ZIntSize outSize) = 0;
    // The bounding rectangle of the displays at the last update.
    virtual ZIntRect screenRect() = 0;
    virtual uint64_t changeCounter() = 0;
    virtual ZResult takeChanges(ZRectComputer* rectComputer, ZRegion* region, uint64_t from, uint64_t to,
                                ZIntRect srcRect, ZIntSize outSize, ZIntSize srcSize) = 0;

    int64_t generation();

protected:
    // The display manager gives the screen geometry; null answers an empty
    // screen.
    explicit ZCaptureThread(ZRef<TLDisplayManager> displayManager);
    ~ZCaptureThread() override;

    // Adds one to the generation, skipping 0; m_lock held.
    void raiseGenerationLocked();
    // The bounding physical rectangle of the display configuration, or
    // {0, 0, 0, 0}.
    ZIntRect configurationRect() const;

    std::mutex m_lock;  // guards the fields here and those of the subclasses
    int64_t m_generation = 1;

private:
    ZRef<TLDisplayManager> m_displayManager;  // enumerated once, never listening
};
