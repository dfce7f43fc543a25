// ZDDProcessor: captures one display for every video input of it. Its
// thread "DuplicationThread" waits for damage (500 ms at a time), stores each
// changed frame into the display's shared frame (of a damaged frame, after
// the first, only its damaged rectangles; pixels the duplication lets be
// kept are adopted, not copied), records the changed region
// and the pointer, and hands the frame to its manager, which fans it out.
// After three waits in a row without damage it reads the display every
// 40 ms instead and finds the changed 8 x 8 blocks itself ("DD-Alt"), until
// damage is reported again ("DD"). A polled frame the duplication marks
// unchanged, after a polled frame, is handed on as a new image with no
// changed blocks and the description's isUnchanged set, without copying or
// comparing it.
//
// Created, started and stopped only by ZDDManager. stop() does not wait for
// the thread; waitUntilFinished does, with a limit.
//
// Threads: the getters, stop and waitUntilFinished from any thread; the
// manager's callbacks come from the processor's thread with no lock held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Values/ZGeometry.h"
#include "ArborMedia/Capture/ZDDCursorShape.h"
#include "ArborMedia/Capture/ZDDSharedFrame.h"

class ZDDManager;
class ZDesktopDuplication;
class ZMediaSampleBufferPool;
class ZRectComputer;
class ZRegion;
class ZThread;
struct ZDDFrame;

class ZDDProcessor : public ZObject {
    Z_DECLARE_CLASS();

public:
    // Nanoseconds of a monotonic clock.
    using Clock = int64_t (*)();

    static constexpr int32_t kDamageWaitMs = 500;
    static constexpr int32_t kPollWaitMs = 40;
    static constexpr int64_t kTimeoutsBeforePolling = 3;

    // A processor of the display's rectangle over the duplication; null
    // when memory is short. The clock (null: monotonic) stamps frames.
    static ZRef<ZDDProcessor> processor(uint32_t displayId, ZIntRect displayRect,
                                        ZRef<ZDesktopDuplication> duplication, Clock clock);

    // Starts the thread; the manager is kept until stop.
    ZResult start(ZRef<ZDDManager> manager);
    // Cancels the thread and stops the duplication; forgets the manager.
    void stop();
    // True when the thread ended within the seconds (or never started).
    bool waitUntilFinished(double seconds);

    uint32_t displayId() const { return m_displayId; }
    ZRef<ZDDSharedFrame> sharedFrame();
    ZDDFrameDescription frameDescription();
    ZRef<ZRegion> changedRegion();
    ZDDCursorImage cursor();
    bool isDuplicationActive();
    // The last stored frame's description, cursor and flag; false before
    // the first.
    bool lastFrame(ZDDFrameDescription& description, ZDDCursorImage& cursor, bool& isDuplicationActive);

    void* conformsTo(ZClassName name) override;

protected:
    ZDDProcessor(uint32_t displayId, ZIntRect displayRect, ZRef<ZDesktopDuplication> duplication, Clock clock);
    ~ZDDProcessor() override;

private:
    void run();
    ZResult captureLoop();
    // Stores a new image and its changed region; lock held.
    ZResult storeFrameLocked(const ZDDFrame& frame, bool isPolled);
    bool isCancelled();

    const uint32_t m_displayId;
    const ZIntRect m_displayRect;
    const Clock m_clock;
    ZRef<ZDesktopDuplication> m_duplication;  // used by the thread; set once
    ZRef<ZDDSharedFrame> m_sharedFrame;       // set once

    std::mutex m_lock;  // guards every field below
    std::condition_variable m_finished;  // signalled when the thread ends
    bool m_isRunning = false;
    bool m_isCancelled = false;
    ZRef<ZThread> m_thread;
    ZRef<ZDDManager> m_manager;  // cleared by stop
    ZDDFrameDescription m_description;
    ZRef<ZRegion> m_changedRegion;
    ZDDCursorImage m_cursor;
    bool m_isDuplicationActive = false;
    bool m_hasLastFrame = false;
    ZDDFrameDescription m_lastDescription;
    ZDDCursorImage m_lastCursor;
    bool m_lastIsDuplicationActive = false;
    ZRef<ZRectComputer> m_blocks;  // compares polled frames in 8 x 8 blocks
    // The last stored frame was polled: the blocks' previous frame is the
    // shared frame's image.
    bool m_isLastStorePolled = false;
    // The copies of polled frames the blocks compare, reused from frame to
    // frame; freed with the processor, when its display has no consumer.
    ZRef<ZMediaSampleBufferPool> m_copies;
};
