// ZVideoInDD: the damage-driven screen capture source, registered under
// "ZVideoIn" with priority 0 (tried before the polled source). It
// subscribes to ZDDManager for one display, converts each frame it is
// handed into the chosen output type (ZDDConverter) and keeps the newest as
// the pending sample that readSample hands out (a frame whose image is the
// previous one, ZDDFrameDescription::isUnchanged, gets the previous
// conversion's buffer again, and readSample marks such a sample with the
// "unchanged" attachment when it follows the sample of that buffer).
// Changed regions of frames
// that arrive before a read are united; the first sample carries the whole
// frame. "DD" while frames come from damage reports, "DD-Alt" while the
// display is polled. Pointer shapes go to the source's own cursor monitor
// (ZDDMouseEventsMonitor, handed out through MVideoInMouseEvents), which is
// asked to look at the cursor's visibility after every frame.
//
// The first failure (a conversion, or the display's processor through
// failWithCode) is for good: readSample then tells the failure listeners
// and answers kZErrFail.
//
// Threads: processFrame and failWithCode come from the display's processor
// thread, the rest from the video server's; m_lock guards the state and is
// released around listener calls and calls into the manager.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ArborFoundation/Values/ZGeometry.h"
#include "ArborMedia/Capture/MVideoInMouseEvents.h"
#include "ArborMedia/Capture/MVideoInScreenCapture.h"
#include "ArborMedia/Capture/ZDDCursorShape.h"
#include "ArborMedia/Capture/ZDDSharedFrame.h"
#include "ArborMedia/Capture/ZVideoIn.h"

class ZBitmap;
class ZDDConverter;
class ZDDManager;
class ZDDMouseEventsMonitor;
class ZMediaSampleBuffer;
class ZMediaSampleBufferPool;
class ZRegion;

class ZVideoInDD : public ZVideoIn, public MVideoInScreenCapture, public MVideoInMouseEvents {
    Z_DECLARE_CLASS();

public:
    // Nanoseconds of the clock that stamps frames: 1,000,000,000 a second.
    static constexpr int64_t kClockFrequency = 1000000000;

    static ZRef<ZObject> create();
    static ZRef<ZVideoInDD> sourceWithManager(ZRef<ZDDManager> manager);

    void* conformsTo(ZClassName name) override;

    // ZVideoIn: 300, 304, 201, 203, 101.
    ZRef<ZArray> outputTypes() override;
    ZResult setOutputType(ZMediaType* type) override;
    ZRef<ZMediaType> outputType() override;
    ZResult setPlayState(int32_t state) override;
    ZRef<ZString> methodName() override;
    ZResult readSample(ZRef<ZMediaSample>& sample, uint8_t& flag) override;
    // Every pending sample and failure is announced.
    bool announcesSamples() const override { return true; }

    // MVideoInScreenCapture: keeps the display and the output size (0 x 0:
    // the captured size); flag 1 attaches rectangles, 4 latency.
    ZResult setDisplayParams(uint32_t displayId, ZIntRect srcRectLogical, ZIntRect dstRectPhysical,
                             uint32_t flags) override;
    uint8_t reservedFlag() override { return 0; }
    uint8_t captureState() override { return 0; }
    void setScreenSize(ZIntSize /*size*/) override {}

    // MVideoInMouseEvents: the source's ZDDMouseEventsMonitor.
    ZRef<MMouseEventsMonitor> mouseEventsMonitor() override;

    // From the manager: a new image (frame, description and region, all or
    // none) and/or a pointer update. The stored failure code once failed.
    ZResult processFrame(ZDDSharedFrame* frame, const ZDDFrameDescription* description, const ZRegion* region,
                         const ZDDCursorImage* cursor, bool isDuplicationActive);
    void failWithCode(int32_t code);

    // The last cursor image handed over (empty until one came).
    ZDDCursorImage cursorImage();

    // The "rects" of a sample of outSize from a capture of captureSize:
    // each rectangle of the region scaled, widened by a pixel on each side
    // when scaling (the filter reads neighbours) and clipped; the whole
    // output when the region is null or empty.
    static std::vector<ZIntRect> sampleRects(const ZRegion* region, ZIntSize captureSize, ZIntSize outSize);
    // Microseconds of elapsed ticks of the frequency, with the fraction
    // 1,000,000 / frequency reduced first so that it cannot overflow.
    static int64_t latencyMicroseconds(int64_t elapsed, int64_t frequency);

protected:
    explicit ZVideoInDD(ZRef<ZDDManager> manager);
    ~ZVideoInDD() override;

private:
    ZResult startCaptureLocked(std::unique_lock<std::mutex>& guard);
    void stopCaptureLocked(std::unique_lock<std::mutex>& guard);
    ZResult failLocked(int32_t code, ZRef<ZString> text);
    // The image part of processFrame: converts and stores the sample.
    ZResult processImage(ZDDSharedFrame* frame, const ZDDFrameDescription* description, const ZRegion* region,
                         bool isDuplicationActive);

    ZRef<ZDDManager> m_manager;
    ZRef<ZDDMouseEventsMonitor> m_mouseMonitor;  // set once; called with m_lock released
    std::mutex m_lock;  // guards every field below
    std::unique_ptr<ZDDConverter> m_converter;
    ZRef<ZMediaSampleBufferPool> m_pool;
    ZRef<ZMediaType> m_outputType;
    bool m_isPlaying = false;
    bool m_isSubscribed = false;
    bool m_isDuplicationActive = false;
    int64_t m_displayId = -1;
    ZIntSize m_destinationSize{};
    bool m_isAttachingRects = false;
    bool m_isAttachingLatency = false;
    bool m_isWholeFrameNext = true;
    bool m_isFailed = false;
    int32_t m_failureCode = 0;
    ZRef<ZString> m_failureText;
    ZDDFrameDescription m_description;
    ZRef<ZRegion> m_accumulatedRegion;  // changes of frames since the last stored sample
    ZRef<ZMediaSample> m_pendingSample;
    int64_t m_pendingTimestamp = 0;
    ZIntSize m_pendingSize{};
    ZRef<ZRegion> m_pendingRegion;  // changes since the last sample handed out
    ZDDCursorImage m_cursor;
    int64_t m_framesSinceReport = 0;
    int64_t m_lastReport = 0;  // nanoseconds; 0: none yet
    // The last frame's conversion, its subtype and size, made again into no
    // buffer while the frames' image stays unchanged: the buffer is only
    // read once handed out.
    ZRef<ZMediaSampleBuffer> m_lastBuffer;
    ZRef<ZMediaType> m_lastType;
    int32_t m_lastSubtype = 0;
    ZIntSize m_lastSize{};
    // The buffer of the last sample handed out, held so that no pool gives
    // it to another picture: a sample over it again is marked unchanged.
    ZRef<ZMediaSampleBuffer> m_lastHandedBuffer;
};
