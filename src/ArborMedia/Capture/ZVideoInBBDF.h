// ZVideoInBBDF: the polled screen capture source, registered under
// "ZVideoIn" with priority 1 (after desktop duplication). It captures with
// the capture thread the shared ZCaptureThreadManager calls current (screen
// copies, or the mirror driver where one exists), inside readSample on the
// caller's thread, and hands out BGRA (201) or NV12 (304) samples of the
// output size. 201 samples carry the changed rectangles since the previous
// sample under "rects" (output pixels, merged in a region).
//
// It never fails as a whole: each capture failure goes first to the
// manager (which absorbs mirror failures by switching the process to screen
// copies) and otherwise to the failure listeners with its code and text,
// and readSample still answers kZOK without a sample. It never performs the
// sample-ready or state listeners: consumers poll.
//
// Threads: any; m_lock serialises every operation except setOutputType,
// outputTypes and methodName. Failure listeners are performed by readSample
// after the lock is released. The desktop-change observer comes from the
// desktop helper's thread and only sets a flag.
#pragma once

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "ArborFoundation/Values/ZGeometry.h"
#include "ArborMedia/Capture/MVideoInBBDF.h"
#include "ArborMedia/Capture/MVideoInScreenCapture.h"
#include "ArborMedia/Capture/ZVideoIn.h"

class TLDisplayManager;
class ZCaptureThread;
class ZCaptureThreadManager;
class ZMediaSampleBuffer;
class ZMediaSampleBufferPool;
class ZRawVideoConverter;
class ZRectComputer;
class ZRegion;
class ZSystemSessionDesktopHelper;

class ZVideoInBBDF : public ZVideoIn, public MVideoInScreenCapture, public MVideoInBBDF {
    Z_DECLARE_CLASS();

public:
    // Monotonic microseconds.
    using Clock = int64_t (*)();
    // Makes a display manager for setDisplayParams, or null.
    using DisplayManagerFactory = ZRef<TLDisplayManager> (*)();

    // The registered creator: over the shared manager and desktop helper.
    static ZRef<ZObject> create();
    // A source over the given manager; the helper (may be null) tells of
    // desktop switches; the clock (null: monotonic) times a still counter;
    // the factory (null: TLDisplayManager::create) finds displays.
    static ZRef<ZVideoInBBDF> sourceWithManager(ZRef<ZCaptureThreadManager> manager,
                                                ZRef<ZSystemSessionDesktopHelper> helper, Clock clock = nullptr,
                                                DisplayManagerFactory displays = nullptr);

    void* conformsTo(ZClassName name) override;

    // ZVideoIn: types 201 then 304; 201 and 304 accepted.
    ZRef<ZArray> outputTypes() override;
    ZResult setOutputType(ZMediaType* type) override;
    ZRef<ZMediaType> outputType() override;
    // Only a flag: 1 while stopped and 0 while playing answer kZOK, anything
    // else kZErrFail. readSample captures whatever its value.
    ZResult setPlayState(int32_t state) override;
    // "BBDF-" and the current capture thread's name.
    ZRef<ZString> methodName() override;
    // Always kZOK; a sample when a frame with something new was captured.
    ZResult readSample(ZRef<ZMediaSample>& sample, uint8_t& flag) override;

    // MVideoInScreenCapture: the display's physical rectangle becomes the
    // source ({0, 0, 0, 0} for an id the configuration lacks); the output
    // rectangle's size is the samples' size while output fit is on.
    ZResult setDisplayParams(uint32_t displayId, ZIntRect srcRectLogical, ZIntRect dstRectPhysical,
                             uint32_t flags) override;
    uint8_t reservedFlag() override { return 0; }
    uint8_t captureState() override { return 0; }
    void setScreenSize(ZIntSize size) override;

    // MVideoInBBDF.
    void setForceBitblt(bool isForced) override;
    void setOutputFit(bool isFit) override;

    ZIntRect sourceRect();

protected:
    ~ZVideoInBBDF() override;

private:
    // A failure for the listeners, told after the lock is released.
    struct Failure {
        int32_t code = 0;
        ZRef<ZString> text;
    };

    ZVideoInBBDF(ZRef<ZCaptureThreadManager> manager, ZRef<ZSystemSessionDesktopHelper> helper, Clock clock,
                 DisplayManagerFactory displays);

    // Captures one frame and builds its sample, or null; lock held.
    ZRef<ZMediaSample> updateLocked(std::vector<Failure>& failures);
    // Hands the failure to the manager and, unless absorbed there, queues it
    // for the listeners with its text; lock held.
    void reportLocked(std::vector<Failure>& failures, int32_t code, ZRef<ZString> text);
    // The sample of the frame in the output type; lock held.
    ZRef<ZMediaSample> sampleLocked(ZMediaSampleBuffer* frame, ZIntSize outSize, std::vector<Failure>& failures);
    ZIntSize outputSizeLocked() const;
    void userDidChangeDesktop();
    int64_t nowSeconds() const;

    std::mutex m_lock;  // guards every field below
    ZRef<ZMediaType> m_outputType;
    ZRef<ZMediaSampleBufferPool> m_pool;
    bool m_isPlaying = false;
    ZIntRect m_sourceRect;
    ZIntRect m_destinationRect;
    ZRef<ZRegion> m_region;  // changes gathered since the last sample; made on demand
    uint32_t m_rectsFlag = 0;
    bool m_isOutputFit = true;
    bool m_lastOutputFit = true;
    int64_t m_lastGeneration = 0;
    uint64_t m_lastCounter = 0;
    ZRef<ZCaptureThread> m_thread;  // the thread in use
    ZRef<ZRawVideoConverter> m_converter;  // made on the first NV12 frame
    ZRef<ZRectComputer> m_rectComputer;
    int64_t m_stuckSince = -1;  // whole seconds; -1 while the counter moves
    ZRef<ZCaptureThreadManager> m_manager;
    bool m_isDesktopChanged = false;
    ZRef<ZSystemSessionDesktopHelper> m_desktopHelper;
    std::vector<std::pair<uint64_t, uint64_t>> m_pendingRanges;
    Clock m_clock = nullptr;
    DisplayManagerFactory m_displays = nullptr;
};
