// TLPVideoServer: the channel module that shows the computer's screen to a
// viewer on the "VIDEO" channel. It answers the viewer's hello with what it
// can encode, reads the viewer's client info, describes the displays, passes
// the pointer's position, shape and visibility on, and answers the
// lock-screen requests. Start video picks a capture source and an encoder;
// while video runs, the video thread reads, encodes and sends frames as the
// viewer's acknowledgements allow, and starts video again with the same
// request after a capture or encoder failure.
//
// handleMessage queues a copy of each message and wakes the module's own
// thread, "video server" (started by the first message queued), which
// decodes, acts and sends. A frame acknowledgement with no message queued or
// being handled ahead of it is the exception: it only moves the pacing, so
// it is handled at once on the transport's thread, which wakes the video
// thread only when the acknowledgement lets it take a frame. The thread waits
// on the wake event, at most 1000 ms at a time, while nothing is to be done.
//
// Threads: one lock, the module lock of TLPServerModule, guards every field.
// handleMessage runs under it on the transport's thread; the video thread
// holds it except while it waits, while the encoder encodes and while a
// message is written. Cursor and
// display notifications come from their sources' threads and are posted to
// the channel's run loop, whose handlers record them under the lock and wake
// the thread. stop waits for the thread with the lock released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Values/ZGeometry.h"
#include "Engine/TLP/Server/TLPServerModule.h"
#include "Engine/TLP/Video/TLPVideoPacing.h"

class MDataCoding;
class MDataDecoder;
class MEncoderQualityControl;
class MEncoderRateControl;
class MH264EncoderParams;
class MHEVCEncoderParams;
class MTLPEncoderExtOutput;
class MMouseEventsMonitor;
class TLDisplayConfig;
class TLDisplayManager;
class TLPServerParams;
class TLPTransportDest;
class TLPTransportSrc;
class TLPVideoInProxy;
class TLPVideoMessageClientInfo;
class TLPVideoMessageStartVideo;
class TLPVideoServerCursorCache;
class ZBinaryDecoder;
class ZBinaryEncoder;
class ZBitmap;
class ZCursorImage;
class ZData;
class ZDeviceInfo;
class ZMediaSample;
class ZMediaTransform;
class ZMediaType;
class ZOutputStream;
class ZRunLoop;
class ZScreenLocker;
class ZString;
class ZThread;
class ZValue;
class ZVideoIn;
class ZWaitHandle;

class TLPVideoServer : public TLPServerModule {
    Z_DECLARE_CLASS();

public:
    // Video formats in server info and client info.
    static constexpr int64_t kFormatTileCodec = 1;
    static constexpr int64_t kFormatH264 = 2;
    static constexpr int64_t kFormatHEVC = 5;
    // Client capabilities.
    static constexpr int64_t kCapabilityNoHardwareH264 = 2;
    static constexpr int64_t kCapabilityNoHardwareHEVC = 3;
    static constexpr int64_t kCapabilityNoCursor = 4;
    // The most cursor-cache slots a viewer may ask for; a larger request is
    // cut to this.
    static constexpr int64_t kMaxCursorCacheSize = 256;
    // The longest idle wait of the video thread, seconds.
    static constexpr double kIdleWait = 1.0;
    // The display manager gave no configuration.
    static constexpr int32_t kErrNoDisplayConfig = -10137;

    // The registry's creator: a module over the shared device information.
    static ZRef<ZObject> create();
    // A module that reads the operating system's version from the device
    // information given (null: none, which counts as a current system).
    static ZRef<TLPVideoServer> createWithDeviceInfo(ZDeviceInfo* device);

    void* conformsTo(ZClassName name) override;

    // TLPServerModule.
    bool acceptsChannel(int64_t channel, const uint8_t* serviceName, uint64_t length) override;
    bool requiresAuthentication() override { return true; }
    ZResult handleMessage(Lock& lock, const uint8_t* bytes, uint64_t length) override;
    void start(TLPChannelParams* params) override;
    // Once: ends the thread (waiting for it), stops video, lets the display
    // manager go and leaves the transport source. Any thread but the video
    // thread.
    void stop() override;

    // Listens to the monitor (null: the first registered implementation of
    // "MMouseEventsMonitor"), replacing and stopping an earlier one. Any
    // thread. Nothing happens when the viewer asked for no cursor.
    void setMouseMonitor(MMouseEventsMonitor* monitor);
    // Starts the monitor (choosing one as setMouseMonitor does when none is
    // set) and queues its current cursor, or the built-in arrow when it has
    // none, for the video thread to send. Nothing when the viewer asked for
    // no cursor. Any thread.
    void startCursorUpdates();

    // The built-in pointer: a 48 x 48 BGRA32 arrow, hotspot (3, 6), scale 2.
    static ZRef<ZBitmap> builtInArrow();
    static constexpr ZIntPoint kBuiltInArrowHotspot{3, 6};
    static constexpr double kBuiltInArrowScale = 2.0;

    // Starting video and the frame loop.
    // The encoder failed.
    static constexpr int32_t kErrEncoderFailed = -10110;
    // The tile codec cannot use OpenCL.
    static constexpr int32_t kErrOpenCL = -10115;
    // No capture source could be started, or the running one failed.
    static constexpr int32_t kErrVideoInFailed = -10116;
    // The largest destination side a request may ask for.
    static constexpr int64_t kMaxDestinationSide = 20000;
    // Input subtypes asked of a capture source for H.264 and HEVC, and of a
    // specific source the parameters carry.
    static constexpr int32_t kSubtypeSmooth = 302;
    static constexpr int32_t kSubtypeSpecificSource = 303;
    // Failed starts of one capture source before the next is tried.
    static constexpr int64_t kVideoInAttempts = 5;
    // Extra passes of the hardware encoder search and the wait before each.
    static constexpr int64_t kHardwareSearchWaits = 3;
    static constexpr double kHardwareSearchWait = 0.1;
    // The longest wait of the frame loop for a new frame, seconds, while a
    // repeat may fall due, the window is full or the source must be asked.
    static constexpr double kFrameWait = 0.016;
    // Otherwise nothing falls due by time alone (a sample, a message or a
    // notification wakes the loop): its wait ends after this at the latest.
    static constexpr double kQuietFrameWait = 0.25;
    // Repeats of the last frame after a new one, and their spacing.
    static constexpr int64_t kMaxRepeats = 3;
    static constexpr double kRepeatInterval = 1.0 / 60.0;

    // The wait before the retry-th new start of a failing capture source.
    static double videoInRetryDelay(int64_t retry);
    // The picture size an H.264 or HEVC encoder is given: the size within
    // the smaller of the macroblock budget and the encoder's maximum, both
    // sides even.
    static ZIntSize limitH264Size(ZIntSize size, int64_t budget, int64_t maximum);

protected:
    explicit TLPVideoServer(ZDeviceInfo* device);
    ~TLPVideoServer() override;

    // Where capture sources, encoders, time and waits come from: the class
    // registry, the monotonic clock and the wake event. Tests replace them.
    virtual int64_t videoInCount();
    virtual ZRef<ZObject> createVideoInAtIndex(int64_t index);
    virtual int64_t videoEncoderCount();
    virtual ZRef<ZObject> createVideoEncoderAtIndex(int64_t index);
    virtual ZRef<ZObject> createTileEncoder();
    virtual int64_t monotonicMicroseconds();
    // Called with the module lock released: waits up to the seconds; a
    // wakeable wait ends early when the wake event is signalled. True when
    // the wake event ended it.
    virtual bool pause(double seconds, bool isWakeable);

    // The screen locker lock-screen requests go to; the registry's shared
    // one, which this system does not register.
    virtual ZRef<ZScreenLocker> screenLocker();

    // The frames sent that wait for their acknowledgement (for tests).
    size_t framesInFlight();

private:
    struct PendingCursor {
        bool hasPosition = false;
        ZPoint position;
        ZRef<ZBitmap> image;  // null: no new image
        ZIntPoint hotspot;
        double scale = 1.0;
        bool hasVisibility = false;
        uint8_t isVisible = 1;
    };

    // The video thread's body.
    void runVideoThread();
    // Decodes and handles every queued message, then sends what the
    // notifications left pending.
    void processPendingMessagesLocked(Lock& lock);
    // Cursor news not sent yet.
    bool hasPendingWorkLocked() const;
    // Reads a message's code, field 0, with a decoder over the bytes.
    static ZResult decodeMessageCode(const void* bytes, uint64_t length, ZRef<ZBinaryDecoder>& decoder,
                                     uint8_t& code);
    void dispatchLocked(Lock& lock, ZData* body);
    // Encodes the message into the reused buffer and sends it with the
    // messages appended before it; the body's size, or 0 when it could not
    // be encoded.
    uint64_t sendVideoMessageLocked(Lock& lock, MDataCoding* message);
    // Encodes the message after its varint length at the end of the reused
    // buffer, to go out with the next flush; the body's size, or 0 when it
    // could not be encoded (the buffer then holds what it held). Frame data
    // keeps a length width of its own, as its bodies are larger than the
    // other messages'.
    uint64_t appendVideoMessageLocked(MDataCoding* message, bool isFrameData = false);
    // Writes the messages appended so far in one write and empties the
    // buffer.
    void flushVideoMessagesLocked(Lock& lock);
    void reportErrorLocked(Lock& lock, ZResult code, ZObject* error);

    // The answer to hello: server info, then the locker's status when a
    // locker is offered.
    void sendServerInfoLocked(Lock& lock);
    ZResult readClientInfoLocked(TLPVideoMessageClientInfo* info);
    void sendDisplayInfoLocked(Lock& lock);
    void handleStartVideoLocked(Lock& lock, MDataDecoder& decoder);
    ZResult stopVideoLocked();
    void handleLockScreenLocked(Lock& lock, MDataDecoder& decoder);
    void sendLockScreenStatusLocked(Lock& lock, bool isLocked, bool isAvailable);

    // Cursor: monitor listeners (any thread) post to the run loop, where
    // the handlers record the news.
    void setMouseMonitorLocked(MMouseEventsMonitor* monitor);
    void detachMouseMonitorLocked();
    void monitorDidMove(ZValue* point);
    void monitorDidChangeCursor(ZCursorImage* image);
    void monitorDidChangeVisibility(int64_t isVisible);
    void mouseDidMove(ZValue* point);
    void cursorDidChange(ZCursorImage* image);
    void cursorVisibilityDidChange(int64_t isVisible);
    void flushCursorUpdatesLocked(Lock& lock);
    void sendCursorImageLocked(Lock& lock, ZBitmap* image, ZIntPoint hotspot, double scale);

    // Display changes (posted to the run loop): recorded for the video thread.
    void displayManagerDidChange(TLDisplayManager* manager);
    void displayConfigDidChange(TLDisplayManager* manager);
    void signalWake();

    // Display changes, display modes and screen size
    // (TLPVideoServer_Display.cpp). On the video thread's pass: a changed
    // configuration recorded since the last pass stops video and is
    // described again; one that describes the same displays changes nothing.
    void handleDisplayConfigChangeLocked(Lock& lock);
    // Code 30: applies a mode of the current configuration (never for an
    // observer); the change notification that follows describes it.
    void handleSetDisplayModeLocked(Lock& lock, MDataDecoder& decoder);
    // Code 21: passes the size to the capture source's screen size.
    void handleSetScreenSizeLocked(Lock& lock, MDataDecoder& decoder);
    // The capture source a screen size goes to, or null.
    ZRef<ZObject> captureSourceLocked();
    // At stop: stops following the display manager and, unless the viewer
    // opted out of notifications, puts back the modes changed for it.
    void releaseDisplayManagerLocked(Lock& lock);
    // Whether the two configurations give the viewer the same description.
    static bool describesSameDisplays(TLDisplayConfig* described, TLDisplayConfig* current);

    // Whether a registered video encoder offers the codec's parameter
    // interface and has hardware; each candidate is created and released.
    static bool hasHardwareEncoder(ZClassName codecInterface);

    bool m_isStopping = false;
    bool m_isStarted = false;
    ZRef<ZRunLoop> m_runLoop;
    ZRef<TLPServerParams> m_params;
    ZRef<TLPTransportSrc> m_transportSource;
    ZRef<TLPTransportDest> m_transportDestination;
    ZRef<ZOutputStream> m_output;  // the channel's output, cancelled by stop
    // The buffer of outgoing messages, each after its length: appended to
    // under the lock, handed to the write whole. While a write has the lock
    // released, the spare takes the messages appended meanwhile.
    ZRef<ZBinaryEncoder> m_coder;
    ZRef<ZBinaryEncoder> m_spareCoder;
    // Bytes left for the next message's length before its body is encoded:
    // the last such message's; a body that needs another width is moved
    // once.
    uint64_t m_lengthWidth = 1;
    uint64_t m_frameLengthWidth = 3;

    // Whether the video runs (started by the viewer's start request).
    static constexpr int32_t kVideoStopped = 0;
    static constexpr int32_t kVideoRunning = 1;
    int32_t m_videoState = kVideoStopped;
    uint8_t m_screenState = 0;
    std::vector<int64_t> m_serverFormats;
    ZRef<TLPVideoMessageClientInfo> m_clientInfo;
    ZRef<TLPVideoMessageStartVideo> m_startVideoRequest;
    ZRef<TLPVideoInProxy> m_videoInProxy;
    ZRef<TLDisplayManager> m_displayManager;
    ZRef<TLDisplayConfig> m_displayConfig;
    ZRef<TLDisplayConfig> m_pendingDisplayConfig;  // set by display changes
    bool m_isListeningToDisplays = false;
    bool m_hardwareH264Allowed = true;
    bool m_hardwareHEVCAllowed = true;
    bool m_h264Available = true;
    bool m_hevcAvailable = false;
    bool m_cursorOptOut = false;
    bool m_stateChanged = false;
    bool m_errorReported = false;

    ZPoint m_sentCursorPosition;
    PendingCursor m_pendingCursor;
    ZRef<TLPVideoServerCursorCache> m_cursorCache;
    ZRef<MMouseEventsMonitor> m_mouseMonitor;
    bool m_isMouseMonitorStarted = false;
    ZRef<ZData> m_reconnectToken;

    std::deque<ZRef<ZData>> m_messageQueue;  // bodies waiting for the video thread
    bool m_isDispatching = false;  // the video thread handles a message taken from the queue
    ZRef<ZThread> m_videoThread;
    ZRef<ZWaitHandle> m_wakeEvent;  // wakes the video thread; any thread signals it

    // Starting video (video thread, module lock held).
    // What startVideo is asked, after the request's checks and clamps.
    struct VideoRequest {
        uint32_t displayId = 0;
        ZIntRect sourceRect;
        ZIntSize destinationSize;
        int64_t mode = -1;
        std::vector<int64_t> formats;
    };
    // What findEncoder found.
    struct FoundEncoder {
        ZRef<ZMediaTransform> encoder;
        ZRef<ZMediaType> inputType;
        ZIntSize size;
    };
    enum class Codec { kH264, kHEVC };

    // The display handling's entries: restarts video with the last request
    // (kZOK when video is not running); stopVideoLocked stops it.
    ZResult restartVideoLocked(Lock& lock);
    ZResult startVideoWithRetriesLocked(Lock& lock, TLPVideoMessageStartVideo* request);
    ZResult startVideoLocked(Lock& lock, TLPVideoMessageStartVideo* request);
    bool selectNextVideoInLocked(Lock& lock);
    ZRef<ZVideoIn> createVideoInLocked(int32_t subtype);
    ZResult chooseCodecLocked(Lock& lock, TLPVideoMessageStartVideo* request, const VideoRequest& video,
                              int32_t subtype);
    ZResult startH26xVideoLocked(Lock& lock, Codec codec, const VideoRequest& video, int64_t budget,
                                 int32_t subtype);
    FoundEncoder findEncoderLocked(Lock& lock, Codec codec, int32_t subtype, bool isHardware, ZIntSize size,
                                   int64_t budget);
    ZResult startRGBVideoLocked(const VideoRequest& video);
    ZRef<ZMediaTransform> createTileEncoderLocked(int64_t mode);
    void connectVideoInLocked();
    void disconnectVideoInLocked();
    void startCursorUpdatesLocked();
    void releaseEncoderLocked();
    // The capture source's state change, posted to the run loop.
    void videoInStateListener();
    void videoInDidChangeState();
    void sendStateChangeLocked(Lock& lock);

    // The frame loop (video thread, module lock held).
    ZResult sendLoopLocked(Lock& lock, ZRef<ZObject>& error);
    // Whether the last frame is to be repeated now that no new one came.
    bool shouldRepeatLocked();
    // Whether the encoder still refines the last frame, so that a repeat
    // falls due once the window lets a frame be taken.
    bool canRepeatLocked();
    // Append the frame (after a new media type when it changed) and the
    // frame markers; the frame loop flushes them.
    void appendFrameLocked(ZMediaSample* sample, int64_t latency, int64_t encodingTime);
    void appendFrameMarkerLocked(bool isBegin);
    // A frame acknowledgement, from the decoder of its message: the oldest
    // frame in flight leaves the window. A message that cannot be decoded
    // is logged and dropped.
    void handleFrameAckLocked(MDataDecoder& decoder);
    void adaptRateLocked();

    ZRef<ZVideoIn> m_videoIn;
    int64_t m_videoInIndex = 0;    // registry index of the source being tried
    int64_t m_videoInRetries = 0;  // failed starts of that source; a frame resets it
    ZRef<ZMediaTransform> m_encoder;
    // The interfaces of m_encoder the module uses, or null.
    MEncoderRateControl* m_rateControl = nullptr;
    MEncoderQualityControl* m_qualityControl = nullptr;
    MTLPEncoderExtOutput* m_extOutput = nullptr;
    MH264EncoderParams* m_h264Params = nullptr;
    MHEVCEncoderParams* m_hevcParams = nullptr;
    int32_t m_defaultInputSubtype = 201;
    bool m_openCLAllowed = true;
    ZRef<ZMediaType> m_lastMediaType;  // type of the last media-type message
    ZRef<ZMediaSample> m_lastSample;    // kept for repeats
    int64_t m_repeatCount = 0;
    TLPVideoPacing m_pacing;
};
