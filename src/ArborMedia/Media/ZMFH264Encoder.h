// ZMFH264Encoder: the hardware H.264 encoder of the video channel, on the
// first hardware encoder transform the media runtime enumerates (Intel,
// NVIDIA, AMD or another vendor's). NV12 frames go in through writeSample;
// encoded samples come out through readSample, length-prefixed (subtype 410,
// the default, with an AVC decoder configuration record in key 17) or with
// start codes (400, parameter sets in key 16). Registered under
// "ZVideoEncoder" before the software encoder, so the video server tries it
// first; it only serves hardware requests.
//
// Synchronous transforms are driven from the caller's thread; asynchronous
// ones by their events on the thread "ZMFH264EncoderThread". With a
// synchronous transform, a sample marked unchanged ("unchanged" attachment)
// over the buffer coded last is the same picture again: once the transform
// settled on it, the repeat is made without the transform and the
// transform's later frames are renumbered to follow (ZH264SkipFrames). Without the
// media runtime setSourceType answers kZMFErrMissing (-10130).
//
// Threads: every operation takes the encoder's lock; an asynchronous writer
// waits for output with the lock released.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "ArborMedia/Media/ZH264SkipFrames.h"
#include "ArborMedia/Media/ZMediaCodecInterfaces.h"
#include "ArborMedia/Media/ZMediaTransform.h"
#include "ArborMedia/MediaRuntime/ZMFRuntimeTypes.h"

class ZData;
class ZDeviceInfo;
class ZMediaSampleBuffer;
class ZMediaSampleBufferPool;
class ZMFApiLoader;
class ZMFAsyncCallback;
class ZMFAttributes;
class ZMFMediaBuffer;
class ZMFSample;
class ZMFTransform;
class ZMutableArray;
class ZMutableMediaType;
class ZThread;
using ZMFMediaType = ZMFAttributes;

// The media runtime is missing.
inline constexpr int32_t kZMFErrMissing = -10130;

class ZMFH264Encoder : public ZMediaTransform,
                       public MH264EncoderParams,
                       public MHardwareCodecParams,
                       public MEncoderQualityControl {
    Z_DECLARE_CLASS();

public:
    // Takes the shared loader and device information.
    static ZRef<ZMFH264Encoder> create();
    // Over the given loader; the operating-system version comes from
    // deviceInfo (null: the shared one).
    static ZRef<ZMFH264Encoder> createWithLoader(ZRef<ZMFApiLoader> loader);
    static ZRef<ZMFH264Encoder> createWithLoader(ZRef<ZMFApiLoader> loader, ZRef<ZDeviceInfo> deviceInfo);
    void* conformsTo(ZClassName name) override;

    ZResult optionalRequest() override;
    // The transform's name; null before a transform exists.
    ZRef<ZString> codecName() const override;

    // MMediaDest. setSourceType takes NV12 (304) with a width and a height,
    // creates the transform when there is none and keeps one frame size;
    // kZMFErrMissing without the runtime, kZErrFail otherwise. writeSample
    // option kZMediaWriteKeyFrame forces an IDR frame.
    ZResult setSourceType(ZMediaType* type) override;
    ZResult writeSample(ZMediaSample* sample, uint64_t options) override;

    // MMediaSourcePull.
    ZRef<ZMediaSample> readSample() override;
    ZRef<ZArray> outputTypes() override;
    ZRef<ZMediaType> outputType() override;
    // 400 or 410; the current output type is remade with that subtype.
    ZResult setOutputType(ZMediaType* type) override;

    // MH264EncoderParams.
    ZH264Resolution maxResolution() override;
    int32_t maxMacroblocks() override;
    ZResult profileAndLevel(int32_t* outProfile, int32_t* outLevel) override;
    ZResult setProfileAndLevel(int32_t profile, int32_t level) override;
    bool queryFlag() override;
    ZRef<ZObject> queryObject() override;
    int64_t pendingFrameCount() override;
    ZResult setKeyFrameInterval(int32_t frames) override;
    ZResult keyFrameInterval(int32_t* outFrames) override;
    ZResult setKeyFrameDuration(double seconds) override;
    ZResult keyFrameDuration(double* outSeconds) override;
    ZResult furtherRequest() override;
    ZResult setBFramesAllowed(bool isAllowed) override;

    // MHardwareCodecParams.
    bool hardwareAvailable() override;
    ZResult setUseHardware(bool useHardware) override;
    // kZOK for a hardware request, kZErrFail for a software one.
    ZResult setRequireHardware(bool requireHardware) override;
    bool usesHardware() override;

    // MEncoderQualityControl: 0..100 as stored.
    double quality() override;
    ZResult setQuality(double quality) override;

    // The vendor of the chosen transform: 1 Intel, 2 NVIDIA, 3 AMD, 0 other.
    int32_t vendor();

protected:
    ZMFH264Encoder(ZRef<ZMFApiLoader> loader, ZRef<ZDeviceInfo> deviceInfo);
    ~ZMFH264Encoder() override;

private:
    friend class ZMFAsyncCallback;
    struct PendingInput {
        ZRef<ZMFSample> sample;
        bool isKeyFrame = false;
    };
    using Lock = std::unique_lock<std::mutex>;

    ZResult createEncoderLocked();
    ZResult enumerateLocked();
    ZResult applyQualityLocked();
    ZResult setGOPSizeLocked(int32_t frames);
    ZResult applyOutputTypeLocked();
    ZResult applyInputTypeLocked(uint32_t stride);
    ZResult checkStreamCapabilitiesLocked();
    ZResult processSampleLocked(Lock& lock, ZMediaSample* sample, bool isKeyFrame);
    ZResult copyFrameLocked(ZMediaSample* sample, ZRef<ZMFSample>& out);
    // A kept input buffer of at least the size that no sample holds; null
    // when there is none.
    ZRef<ZMFMediaBuffer> reusableInputBufferLocked(uint32_t size);
    static constexpr size_t kMaxInputBuffers = 4;
    ZResult writeSampleToEncoderLocked();
    ZResult receiveOutputSamplesLocked();
    ZResult receiveOneLocked(bool* outAgain);
    // An encoded frame (Annex B) as the next output sample.
    ZResult queueEncodedLocked(std::vector<uint8_t>& data, uint64_t flags, double timestamp);
    // The sample is marked unchanged and holds the buffer coded last.
    bool isSamePictureLocked(ZMediaSample* sample) const;
    ZResult encoderExtraForMTLocked(ZMFMediaType* type);
    void setOutputTypeExtraDataLocked(bool isForced);
    void signalOutputLocked();
    void shutdownEncoderLocked();
    void releaseEncoderLocked(Lock& lock);
    void encoderThreadBody();

    mutable std::mutex m_lock;         // guards every field below
    std::condition_variable m_output;  // outputEvent: m_isOutputSignalled changed
    bool m_isOutputSignalled = false;
    ZRef<ZMFApiLoader> m_loader;
    ZRef<ZDeviceInfo> m_deviceInfo;  // null: the shared one, asked when needed
    ZRef<ZMFTransform> m_transform;
    ZRef<ZMFSample> m_outputSample;  // reused when the transform provides none
    ZRef<ZMFAsyncCallback> m_callback;
    ZRef<ZData> m_parameterSets;  // SPS then PPS, each after 00 00 00 01
    ZRef<ZMediaSampleBufferPool> m_bufferPool;
    ZRef<ZMutableArray> m_outputQueue;
    ZRef<ZMutableMediaType> m_outputType;
    ZRef<ZThread> m_encoderThread;
    std::vector<PendingInput> m_pendingInputs;
    // The buffers frames were copied into; one nobody else holds any more
    // takes the next frame (a new one for every frame would be cleared by
    // the system page by page each time).
    std::vector<ZRef<ZMFMediaBuffer>> m_inputBuffers;
    int64_t m_width = 0;
    int64_t m_height = 0;
    int32_t m_outputError = 0;
    int64_t m_framesInFlight = 0;
    // Repeats of an unchanged picture without the transform (synchronous
    // transforms only): the sets followed, whether the transform's next
    // frame is of the picture it coded before, and the buffer of that
    // picture, held so that no pool hands it out for another one meanwhile.
    ZH264SkipFrames m_skipFrames;
    const ZData* m_followedSets = nullptr;
    bool m_isSameInput = false;
    ZRef<ZMediaSampleBuffer> m_lastInput;
    bool m_usesHardware = false;
    ZMFGuid m_encoderClsid;
    bool m_isBFramesAllowed = false;
    bool m_isStarted = false;
    int32_t m_profile = 0;
    int32_t m_level = 0;
    int64_t m_averageBitrate = 0;
    int64_t m_quality = 80;
    uint64_t m_averageTimePerFrame = 166667;
    int32_t m_outputSubtype = 410;
    int32_t m_globalError = 0;
    int32_t m_rateControlMode = 0;
    bool m_transformProvidesSamples = false;
    bool m_isOutputTypeApplied = false;
    bool m_isAsync = false;
    bool m_isStreaming = false;
    int32_t m_vendor = 0;
    bool m_hasProducedOutput = false;
    ZRef<ZString> m_name;
};
