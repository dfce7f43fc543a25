// ZOpenH264Encoder: the software H.264 encoder of the video channel, a thin
// wrapper around OpenH264 set up for real-time screen content (low
// complexity, no frame skipping, an IDR frame every 120 frames). It takes
// YV12 frames as they are and two-plane (NV12-like) frames after splitting
// their chroma plane, encodes one frame per writeSample and keeps that frame
// until readSample takes it. Registered under "ZVideoEncoder" as "h264 sw".
//
// A sample marked unchanged ("unchanged" attachment) over the buffer coded
// last is the same picture again: once the library answered such a repeat
// with a frame that skips every macroblock, further repeats are that frame
// with the next numbers (ZH264SkipFrames), made without the library, and
// the library's later frames are renumbered to follow them. The stream is
// the one the library would have made coding every repeat, but that the
// library's IDR period counts only the frames it coded.
//
// Output: subtype 410 (the default) carries NAL units with 4-byte big-endian
// length prefixes and an AVC decoder configuration record in key 17; subtype
// 400 carries NAL units after 00 00 00 01 start codes and the raw parameter
// sets in key 16.
//
// Threads: no lock; the caller (the video server's thread) serialises calls.
#pragma once

#include <cstdint>
#include <vector>

#include "ArborMedia/Media/ZH264SkipFrames.h"
#include "ArborMedia/Media/ZMediaCodecInterfaces.h"
#include "ArborMedia/Media/ZMediaTransform.h"

class ZMediaSampleBuffer;
class ZMutableMediaType;
class ZRawVideoConverter;

class ZOpenH264Encoder : public ZMediaTransform,
                         public MH264EncoderParams,
                         public MEncoderRateControl,
                         public MEncoderQualityControl,
                         public MHardwareCodecParams {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZOpenH264Encoder> create();
    void* conformsTo(ZClassName name) override;

    ZRef<ZString> codecName() const override;

    // MMediaDest. setSourceType takes subtypes 300 (YV12), 302, 303 and 304
    // (two-plane) with a width and a height and creates an encoder for that
    // size; kZErrFail otherwise, leaving the object as it was. writeSample
    // encodes one frame (option kZMediaWriteKeyFrame forces an IDR frame);
    // kZErrFail before a source type, for a frame whose size differs from the
    // source's or whose planes lie outside its buffer, or when encoding fails
    // (an unread earlier frame then stays readable).
    ZResult setSourceType(ZMediaType* type) override;
    ZResult writeSample(ZMediaSample* sample, uint64_t options) override;

    // MMediaSourcePull. readSample hands out the last encoded frame once.
    ZRef<ZMediaSample> readSample() override;
    // Subtypes 400 then 410.
    ZRef<ZArray> outputTypes() override;
    // Null before the first frame; fixed from then on.
    ZRef<ZMediaType> outputType() override;
    // 400 or 410: kZOK; anything else kZErrFail.
    ZResult setOutputType(ZMediaType* type) override;

    // MH264EncoderParams: 1920 x 1080, 8192 macroblocks; profile and level
    // read 0; the key-frame and B-frame settings are not supported.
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

    // MEncoderRateControl, in bytes per second. bitrate reads spatial layer
    // 0's target back from the library (0 without an encoder); setBitrate
    // switches the library to timestamp-based rate control.
    int64_t bitrate() override;
    ZResult setBitrate(int64_t bytesPerSecond) override;

    // MEncoderQualityControl. setQuality turns rate control off and gives
    // every spatial layer the fixed QP maxQp - (maxQp - minQp) * x, truncated
    // and kept within [minQp, maxQp]; quality keeps answering 0.5.
    double quality() override;
    ZResult setQuality(double quality) override;

    // MHardwareCodecParams: software only.
    bool hardwareAvailable() override;
    ZResult setUseHardware(bool useHardware) override;
    ZResult setRequireHardware(bool requireHardware) override;
    bool usesHardware() override;

    // The QP the library holds for spatial layer 0, or -1 without an encoder.
    int32_t layerQp();
    // Frames the library coded (repeats made without it not counted).
    int64_t codedFrames() const { return m_codedFrames; }
    // Bytes of each split chroma plane of two-plane input (0 for YV12).
    size_t chromaPlaneSize() const { return m_uPlane.size(); }

protected:
    ZOpenH264Encoder();
    ~ZOpenH264Encoder() override;

private:
    struct Native;
    void destroyEncoder();
    // The plane pointers and strides of one frame from the sample's buffer,
    // after checking that every plane lies inside it.
    bool preparePlanes(ZMediaType* type, const uint8_t* bytes, uint64_t length, int32_t width, int32_t height);
    ZResult makeOutputType(int32_t width, int32_t height);
    // Has the library code the sample into m_frame.
    ZResult encodeFrame(ZMediaSample* sample, int32_t width, int32_t height, bool isKeyFrame, bool isSame);
    // Gathers the library's frame into m_frame (Annex B).
    void gatherEncodedFrame();
    // m_frame in the output's form.
    ZRef<ZMediaSampleBuffer> encodedFrameBuffer();
    // The sample is marked unchanged and holds the buffer encoded last.
    bool isSamePicture(ZMediaSample* sample) const;

    Native* m_native = nullptr;           // the library's encoder, its parameters and picture
    ZRef<ZMediaType> m_sourceType;        // null before setSourceType
    ZRef<ZMediaSample> m_lastSample;      // the frame not yet read
    int32_t m_outputSubtype = 0;          // kZMediaTypeAVCC or kZMediaTypeH264
    ZRef<ZMutableMediaType> m_outputType;  // made with the first frame
    std::vector<uint8_t> m_uPlane;        // split chroma of two-plane input
    std::vector<uint8_t> m_vPlane;
    double m_quality = 0.5;
    ZRef<ZRawVideoConverter> m_converter;  // made on the first two-plane frame
    std::vector<uint8_t> m_frame;         // the frame being made, Annex B
    ZH264SkipFrames m_skipFrames;         // repeats of an unchanged picture
    // The buffer of the last picture the library coded, held so that no
    // pool hands it out for another picture meanwhile.
    ZRef<ZMediaSampleBuffer> m_lastInput;
    int64_t m_codedFrames = 0;
};
