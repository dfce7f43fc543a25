#include "ArborMedia/Media/ZOpenH264Encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTestStrings.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t* bytesOf(const ZData* data) { return static_cast<const uint8_t*>(data->bytes()); }

ZRef<ZMutableMediaType> videoType(int32_t subtype, int64_t width, int64_t height) {
    ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(subtype);
    EXPECT_EQ(type->setInt64ForKey(kZMediaTypeWidth, width), kZOK);
    EXPECT_EQ(type->setInt64ForKey(kZMediaTypeHeight, height), kZOK);
    return type;
}

// NV12 as the capture lays it out: luma with pitch width, then the
// interleaved chroma plane right after it with the same pitch.
ZRef<ZMutableMediaType> nv12Type(int32_t width, int32_t height) {
    ZRef<ZMutableMediaType> type = videoType(kZMediaTypeNV12, width, height);
    EXPECT_EQ(type->setIntForKey(kZMediaTypeYPitch, width), kZOK);
    EXPECT_EQ(type->setIntForKey(kZMediaTypeUVOffset, width * height), kZOK);
    EXPECT_EQ(type->setIntForKey(kZMediaTypeUVPitch, width), kZOK);
    return type;
}

// A fixed gradient with a small square that moves with the index: frames
// differ without looking like a change of scene.
Bytes nv12Frame(int32_t width, int32_t height, int index) {
    Bytes frame(static_cast<size_t>(width * height * 3 / 2));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const bool isSquare = x >= index % (width - 8) && x < index % (width - 8) + 8 && y >= 8 && y < 16;
            frame[static_cast<size_t>(y * width + x)] = static_cast<uint8_t>(isSquare ? 235 : 40 + (x + y) % 128);
        }
    for (size_t i = static_cast<size_t>(width * height); i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(96 + i % 64);
    return frame;
}

ZRef<ZMediaSample> sample(ZMediaType* type, const Bytes& bytes, double time) {
    return ZMediaSample::sampleWithBytes(type, bytes.data(), bytes.size(), 0, time, nullptr);
}

ZRef<ZOpenH264Encoder> startedEncoder(ZMediaType* type) {
    ZRef<ZOpenH264Encoder> encoder = ZOpenH264Encoder::create();
    EXPECT_EQ(encoder->setSourceType(type), kZOK);
    return encoder;
}

// The NAL unit types of a sample, reading 4-byte big-endian lengths or
// 00 00 00 01 start codes; empty with isValid false when the units do not
// cover the bytes exactly.
std::vector<int> nalTypes(const uint8_t* bytes, size_t length, bool isLengthPrefixed, bool* isValid) {
    std::vector<int> types;
    *isValid = true;
    size_t at = 0;
    while (at < length) {
        if (length - at < 5) {
            *isValid = false;
            return {};
        }
        if (isLengthPrefixed) {
            const size_t unit = size_t{bytes[at]} << 24 | size_t{bytes[at + 1]} << 16 | size_t{bytes[at + 2]} << 8 |
                                bytes[at + 3];
            if (unit == 0 || unit > length - at - 4) {
                *isValid = false;
                return {};
            }
            types.push_back(bytes[at + 4] & 0x1f);
            at += 4 + unit;
        } else {
            if (bytes[at] != 0 || bytes[at + 1] != 0 || bytes[at + 2] != 0 || bytes[at + 3] != 1) {
                *isValid = false;
                return {};
            }
            types.push_back(bytes[at + 4] & 0x1f);
            const int64_t next = ZH264FindStartCode(bytes + at + 4, length - at - 4);
            at = next == kZH264NotFound ? length : at + 4 + static_cast<size_t>(next);
        }
    }
    return types;
}

// The same picture again, as the capture hands it: a new sample over the
// buffer of the last one, marked unchanged.
ZRef<ZMediaSample> unchangedSample(ZMediaSample* last, double time) {
    ZRef<ZMutableDictionary> attachments = ZMutableDictionary::dictionary();
    EXPECT_EQ(attachments->setObjectForKey(ZNumber::numberWithBool(true).get(),
                                           ZString::constant(kZMediaSampleAttachmentUnchanged).get()),
              kZOK);
    return ZMediaSample::sampleWithBuffer(last->type(), last->buffer(), 0, time, attachments.get());
}

Bytes bytesOfSample(ZMediaSample* sample) {
    const uint8_t* bytes = sample->buffer()->bytes();
    return Bytes(bytes, bytes + sample->buffer()->length());
}

// Unchanged pictures after the library answered one with a frame that skips
// everything are repeated without it; the stream stays the one the library
// makes when it codes every picture itself (which it does here, each sample
// over a buffer of its own), through the renumbering of its later frames,
// a forced IDR frame and frames in both output forms.
TEST(ZOpenH264EncoderTest, RepeatsOfAnUnchangedPictureAreTheLibrarysOwnFrames) {
    constexpr int32_t w = 128, h = 96, frames = 100;
    // The frames where the picture changes, and one where an IDR is asked.
    const std::vector<int> changes = {0, 1, 30, 31, 32, 70};
    constexpr int kKeyFrame = 50;
    for (int32_t subtype : {kZMediaTypeAVCC, kZMediaTypeH264}) {
        ZRef<ZMediaType> input = nv12Type(w, h);
        ZRef<ZOpenH264Encoder> reference = startedEncoder(input.get());
        ZRef<ZOpenH264Encoder> encoder = startedEncoder(input.get());
        ZRef<ZMediaType> outputType = ZMediaType::videoTypeWithSubtype(subtype);
        ASSERT_EQ(reference->setOutputType(outputType.get()), kZOK);
        ASSERT_EQ(encoder->setOutputType(outputType.get()), kZOK);
        ZRef<ZMediaSample> last;
        int index = 0;
        for (int i = 0; i < frames; ++i) {
            const bool isChange = std::find(changes.begin(), changes.end(), i) != changes.end();
            index += isChange ? 1 : 0;
            const uint64_t options = i == kKeyFrame ? uint64_t{kZMediaWriteKeyFrame} : 0;
            const Bytes picture = nv12Frame(w, h, index * 5);
            ZRef<ZMediaSample> given = isChange ? sample(input.get(), picture, i / 60.0)
                                                : unchangedSample(last.get(), i / 60.0);
            ASSERT_EQ(encoder->writeSample(given.get(), options), kZOK);
            ASSERT_EQ(reference->writeSample(sample(input.get(), picture, i / 60.0).get(), options), kZOK);
            ZRef<ZMediaSample> ours = encoder->readSample(), theirs = reference->readSample();
            ASSERT_TRUE(ours && theirs);
            ASSERT_EQ(bytesOfSample(ours.get()), bytesOfSample(theirs.get())) << "frame " << i << " form " << subtype;
            EXPECT_EQ(ours->timestamp(), theirs->timestamp());
            last = given;
        }
        EXPECT_EQ(reference->codedFrames(), frames);
        // The library codes each change and a repeat or two after it until
        // its frame skips everything, and the forced IDR frame and the one
        // after it.
        EXPECT_LT(encoder->codedFrames(), 25) << subtype;
    }
}

// Only a sample over the buffer coded last is a repeat: a marked sample over
// another buffer, or one the library has not answered with a skipped frame,
// goes through the library.
TEST(ZOpenH264EncoderTest, OnlyTheBufferCodedLastIsRepeated) {
    ZRef<ZMediaType> input = nv12Type(64, 48);
    ZRef<ZOpenH264Encoder> encoder = startedEncoder(input.get());
    ZRef<ZMediaSample> first = sample(input.get(), nv12Frame(64, 48, 0), 0);
    ASSERT_EQ(encoder->writeSample(first.get(), 0), kZOK);
    ZRef<ZMediaSample> copy = sample(input.get(), nv12Frame(64, 48, 0), 0.1);
    ASSERT_EQ(encoder->writeSample(unchangedSample(copy.get(), 0.1).get(), 0), kZOK);
    EXPECT_EQ(encoder->codedFrames(), 2);
    // Repeated by the library until it skips everything, then without it.
    int64_t coded = encoder->codedFrames();
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(encoder->writeSample(unchangedSample(copy.get(), 0.2 + i / 60.0).get(), 0), kZOK);
        ASSERT_TRUE(encoder->readSample());
        coded = encoder->codedFrames();
    }
    EXPECT_LT(coded, 2 + 6);
    // A new quality may change the library's own repeat: it codes the next.
    ASSERT_EQ(encoder->setQuality(0.9), kZOK);
    ASSERT_EQ(encoder->writeSample(unchangedSample(copy.get(), 1).get(), 0), kZOK);
    EXPECT_EQ(encoder->codedFrames(), coded + 1);
}

TEST(ZOpenH264EncoderTest, FixedAnswers) {
    ZRef<ZOpenH264Encoder> encoder = ZOpenH264Encoder::create();
    EXPECT_EQ(ZTestText(encoder->codecName()), "h264 sw");
    for (ZClassName name : {ZOpenH264Encoder::kClassName, ZMediaTransform::VideoEncoder::kClassName,
                            ZMediaTransform::kClassName, MMediaDest::kClassName, MMediaSourcePull::kClassName,
                            MH264EncoderParams::kClassName, MEncoderRateControl::kClassName,
                            MEncoderQualityControl::kClassName, MHardwareCodecParams::kClassName})
        EXPECT_TRUE(encoder->conformsTo(name)) << name;
    EXPECT_FALSE(encoder->conformsTo(MHEVCEncoderParams::kClassName));
    EXPECT_EQ(encoder->optionalRequest(), kZErrNotImplemented);

    // The video server accepts it on a software request only.
    EXPECT_EQ(encoder->setRequireHardware(false), kZOK);
    EXPECT_EQ(encoder->setRequireHardware(true), kZErrNotImplemented);
    EXPECT_EQ(encoder->setUseHardware(false), kZErrNotImplemented);
    EXPECT_FALSE(encoder->usesHardware());
    EXPECT_FALSE(encoder->hardwareAvailable());

    EXPECT_EQ(encoder->maxResolution(), (ZH264Resolution{1920, 1080}));
    EXPECT_EQ(encoder->maxMacroblocks(), 8192);
    int32_t profile = -1, level = -1;
    EXPECT_EQ(encoder->profileAndLevel(&profile, &level), kZOK);
    EXPECT_EQ(profile, 0);
    EXPECT_EQ(level, 0);
    int32_t interval = 0;
    double duration = 0;
    for (ZResult result : {encoder->setProfileAndLevel(1, 42), encoder->setKeyFrameInterval(0),
                           encoder->keyFrameInterval(&interval), encoder->setKeyFrameDuration(1),
                           encoder->keyFrameDuration(&duration), encoder->furtherRequest(),
                           encoder->setBFramesAllowed(true)})
        EXPECT_EQ(result, kZErrNotImplemented);
    EXPECT_EQ(encoder->pendingFrameCount(), 0);
    EXPECT_EQ(encoder->bitrate(), 0);  // no encoder yet

    ZRef<ZArray> types = encoder->outputTypes();
    ASSERT_EQ(types->count(), 2u);
    EXPECT_EQ(ZConformsTo<ZMediaType>(types->objectAtIndexUnretained(0))->subtype(), kZMediaTypeH264);
    EXPECT_EQ(ZConformsTo<ZMediaType>(types->objectAtIndexUnretained(1))->subtype(), kZMediaTypeAVCC);
    const std::map<int32_t, int32_t> outputs = {
        {kZMediaTypeH264, kZOK}, {kZMediaTypeAVCC, kZOK}, {kZMediaTypeHEVC, kZErrFail}, {kZMediaTypeNV12, kZErrFail}};
    for (const auto& [subtype, expected] : outputs)
        EXPECT_EQ(encoder->setOutputType(ZMediaType::videoTypeWithSubtype(subtype).get()), ZResult(expected)) << subtype;
    EXPECT_EQ(encoder->setOutputType(nullptr), kZErrFail);
    EXPECT_FALSE(encoder->outputType());
}

TEST(ZOpenH264EncoderTest, SourceTypes) {
    struct Case {
        int32_t subtype;
        bool hasWidth, hasHeight;
        int32_t expected;
        size_t chromaPlane;  // bytes of each split chroma plane
    };
    const Case cases[] = {
        {kZMediaTypeYV12, true, true, kZOK, 0},
        {302, true, true, kZOK, 960 * 540},
        {303, true, true, kZOK, 960 * 540},
        {kZMediaTypeNV12, true, true, kZOK, 960 * 540},
        {kZMediaType2VUY, true, true, kZErrFail, 0},
        {kZMediaTypeRGBA, true, true, kZErrFail, 0},
        {kZMediaTypeAVCC, true, true, kZErrFail, 0},
        {kZMediaTypeNV12, false, true, kZErrFail, 0},
        {kZMediaTypeNV12, true, false, kZErrFail, 0},
    };
    for (const Case& c : cases) {
        ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(c.subtype);
        if (c.hasWidth) {
            ASSERT_EQ(type->setIntForKey(kZMediaTypeWidth, 1920), kZOK);
        }
        if (c.hasHeight) {
            ASSERT_EQ(type->setIntForKey(kZMediaTypeHeight, 1080), kZOK);
        }
        ZRef<ZOpenH264Encoder> encoder = ZOpenH264Encoder::create();
        EXPECT_EQ(encoder->setSourceType(type.get()), ZResult(c.expected)) << c.subtype;
        EXPECT_EQ(encoder->chromaPlaneSize(), c.chromaPlane) << c.subtype;
        // Only an encoder that exists reports a bitrate.
        EXPECT_EQ(encoder->bitrate() > 0, c.expected == kZOK) << c.subtype;
    }

    // A refused type leaves the encoder of the earlier one working.
    ZRef<ZOpenH264Encoder> encoder = startedEncoder(nv12Type(64, 48).get());
    EXPECT_EQ(encoder->setSourceType(videoType(kZMediaType2VUY, 32, 32).get()), kZErrFail);
    EXPECT_EQ(encoder->setSourceType(videoType(kZMediaTypeNV12, 0, 48).get()), kZErrFail);
    EXPECT_EQ(encoder->writeSample(sample(nv12Type(64, 48).get(), nv12Frame(64, 48, 0), 0).get(), 0), kZOK);
    EXPECT_EQ(encoder->chromaPlaneSize(), 32u * 24u);

    // Odd sides: the chroma planes cover width / 2 x height / 2 and the
    // library reads no further (the sanitizer run would see it). Sides under
    // 16 pass the source type and the library refuses the frame.
    const std::tuple<int32_t, int32_t, int32_t> odd[] = {{33, 17, kZOK}, {17, 33, kZOK}, {15, 16, kZErrFail}};
    for (const auto& [width, height, expected] : odd) {
        ZRef<ZOpenH264Encoder> encoder = startedEncoder(nv12Type(width, height).get());
        ZRef<ZMediaType> input = nv12Type(width, height);
        const Bytes frame(static_cast<size_t>(width * height + width * (height / 2)), 100);
        EXPECT_EQ(encoder->writeSample(sample(input.get(), frame, 0).get(), 0), ZResult(expected)) << width;
        EXPECT_EQ(static_cast<bool>(encoder->readSample()), expected == kZOK) << width;
    }
}

TEST(ZOpenH264EncoderTest, QualityAndBitrate) {
    ZRef<ZOpenH264Encoder> encoder = startedEncoder(nv12Type(64, 48).get());
    // QP = trunc(51 - 51 x), within the library's 0 ... 51.
    const std::pair<double, int32_t> cases[] = {{1.0, 0},  {0.0, 51}, {0.5, 25},  {0.75, 12},
                                                {0.7, 15}, {1.04, 0}, {-0.1, 51}, {0.99, 0}};
    for (const auto& [quality, qp] : cases) {
        EXPECT_EQ(encoder->setQuality(quality), kZOK) << quality;
        EXPECT_EQ(encoder->layerQp(), qp) << quality;
        EXPECT_EQ(encoder->quality(), 0.5);
    }
    EXPECT_EQ(encoder->setBitrate(307200), kZOK);
    EXPECT_EQ(encoder->bitrate(), 307200);  // 2,457,600 bit/s in the library
    // The frames still encode after the switch to rate control.
    EXPECT_EQ(encoder->writeSample(sample(nv12Type(64, 48).get(), nv12Frame(64, 48, 0), 0).get(), 0), kZOK);

    ZRef<ZOpenH264Encoder> idle = ZOpenH264Encoder::create();
    EXPECT_EQ(idle->setQuality(1.0), kZErrFail);
    EXPECT_EQ(idle->setBitrate(1000), kZErrFail);
    EXPECT_EQ(idle->layerQp(), -1);
}

// Both output forms: the extra data and the framing of the samples.
TEST(ZOpenH264EncoderTest, OutputForms) {
    struct Case {
        int32_t subtype;
        int32_t extraKey, otherKey;
        bool isLengthPrefixed;
    };
    const Case cases[] = {{kZMediaTypeAVCC, kZMediaTypeExtraDataAVCC, kZMediaTypeExtraDataAnnexB, true},
                          {kZMediaTypeH264, kZMediaTypeExtraDataAnnexB, kZMediaTypeExtraDataAVCC, false}};
    for (const Case& c : cases) {
        ZRef<ZOpenH264Encoder> encoder = startedEncoder(nv12Type(64, 48).get());
        ASSERT_EQ(encoder->setOutputType(ZMediaType::videoTypeWithSubtype(c.subtype).get()), kZOK);
        EXPECT_FALSE(encoder->readSample());
        ZRef<ZMediaType> input = nv12Type(64, 48);
        ASSERT_EQ(encoder->writeSample(sample(input.get(), nv12Frame(64, 48, 0), 0.5).get(), 0), kZOK);
        ZRef<ZMediaType> output = encoder->outputType();
        ASSERT_TRUE(output);
        EXPECT_EQ(output->subtype(), c.subtype);
        EXPECT_EQ(output->intForKey(kZMediaTypeWidth), 64);
        EXPECT_EQ(output->intForKey(kZMediaTypeHeight), 48);
        EXPECT_FALSE(output->hasKey(c.otherKey));
        ZRef<ZData> extra = output->dataForKey(c.extraKey);
        ASSERT_TRUE(extra);
        // The record's parameter sets are the raw ones of the other form.
        ZRef<ZData> annexB = extra;
        if (c.isLengthPrefixed) {
            int32_t nalLengthSize = 0;
            annexB = ZH264AnnexBFromAVCC(bytesOf(extra.get()), extra->length(), &nalLengthSize);
            ASSERT_TRUE(annexB);
            EXPECT_EQ(nalLengthSize, 4);
        }
        bool isValid = false;
        EXPECT_EQ(nalTypes(bytesOf(annexB.get()), annexB->length(), false, &isValid), (std::vector<int>{7, 8}));
        EXPECT_TRUE(isValid);

        // The first frame is an IDR frame that repeats the parameter sets;
        // a plain frame follows, then a forced IDR frame.
        const std::vector<std::vector<int>> expected = {{7, 8, 5}, {1}, {7, 8, 5}};
        for (size_t i = 0; i < expected.size(); ++i) {
            if (i > 0) {
                const uint64_t options = i == 2 ? uint64_t{kZMediaWriteKeyFrame} : uint64_t{0};
                ZRef<ZMediaSample> next = sample(input.get(), nv12Frame(64, 48, static_cast<int>(i)), 0.5 + i);
                ASSERT_EQ(encoder->writeSample(next.get(), options), kZOK);
            }
            ZRef<ZMediaSample> frame = encoder->readSample();
            ASSERT_TRUE(frame);
            EXPECT_FALSE(encoder->readSample());
            EXPECT_EQ(frame->type(), output.get());
            EXPECT_EQ(frame->timestamp(), 0.5 + i);
            const std::vector<int> types =
                nalTypes(frame->buffer()->bytes(), frame->buffer()->length(), c.isLengthPrefixed, &isValid);
            EXPECT_TRUE(isValid) << c.subtype << " frame " << i;
            EXPECT_EQ(types, expected[i]) << c.subtype << " frame " << i;
        }
        // The output type stays that of the first frame.
        EXPECT_EQ(encoder->setOutputType(ZMediaType::videoTypeWithSubtype(kZMediaTypeH264).get()), kZOK);
        ASSERT_EQ(encoder->writeSample(sample(input.get(), nv12Frame(64, 48, 9), 9).get(), 0), kZOK);
        EXPECT_EQ(encoder->outputType().get(), output.get());
    }
}

TEST(ZOpenH264EncoderTest, OnlyTheLastFrameIsKept) {
    ZRef<ZOpenH264Encoder> encoder = startedEncoder(nv12Type(64, 48).get());
    ZRef<ZMediaType> input = nv12Type(64, 48);
    ASSERT_EQ(encoder->writeSample(sample(input.get(), nv12Frame(64, 48, 0), 1).get(), 0), kZOK);
    ASSERT_EQ(encoder->writeSample(sample(input.get(), nv12Frame(64, 48, 1), 2).get(), 0), kZOK);
    // A refused frame leaves the unread one in place.
    EXPECT_EQ(encoder->writeSample(sample(input.get(), Bytes(10), 3).get(), 0), kZErrFail);
    ZRef<ZMediaSample> frame = encoder->readSample();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->timestamp(), 2);
    EXPECT_FALSE(encoder->readSample());
}

// Plane offsets and pitches come from the sample's type: every plane must lie
// inside the buffer, and the frame must have the source's size.
TEST(ZOpenH264EncoderTest, RefusesPlanesOutsideTheBuffer) {
    constexpr int32_t w = 32, h = 16;
    const size_t nv12Length = w * h * 3 / 2;
    struct Case {
        const char* what;
        int32_t subtype;
        std::map<int32_t, int64_t> keys;  // over the well-formed type
        size_t length;
        int32_t expected;
    };
    const std::map<int32_t, int64_t> yv12 = {{kZMediaTypeYPitch, w},         {kZMediaTypeUOffset, w * h},
                                             {kZMediaTypeUPitch, w / 2},     {kZMediaTypeVOffset, w * h * 5 / 4},
                                             {kZMediaTypeVPitch, w / 2}};
    auto with = [](std::map<int32_t, int64_t> keys, int32_t key, int64_t value) {
        keys[key] = value;
        return keys;
    };
    const std::map<int32_t, int64_t> nv12 = {
        {kZMediaTypeYPitch, w}, {kZMediaTypeUVOffset, w * h}, {kZMediaTypeUVPitch, w}};
    const Case cases[] = {
        {"nv12 as laid out", kZMediaTypeNV12, nv12, nv12Length, kZOK},
        {"nv12 one byte short", kZMediaTypeNV12, nv12, nv12Length - 1, kZErrFail},
        {"nv12 luma pitch under the width", kZMediaTypeNV12, with(nv12, kZMediaTypeYPitch, w - 1), nv12Length,
         kZErrFail},
        {"nv12 chroma past the end", kZMediaTypeNV12, with(nv12, kZMediaTypeUVOffset, w * h + 1), nv12Length,
         kZErrFail},
        {"nv12 negative chroma offset", kZMediaTypeNV12, with(nv12, kZMediaTypeUVOffset, -w), nv12Length, kZErrFail},
        {"nv12 huge chroma pitch", kZMediaTypeNV12, with(nv12, kZMediaTypeUVPitch, INT64_MAX / 4), nv12Length,
         kZErrFail},
        {"nv12 chroma offset wraps", kZMediaTypeNV12, with(nv12, kZMediaTypeUVOffset, INT64_MAX), nv12Length,
         kZErrFail},
        {"nv12 without pitches", kZMediaTypeNV12, {}, nv12Length, kZErrFail},
        {"yv12 as laid out", kZMediaTypeYV12, yv12, nv12Length, kZOK},
        {"yv12 one byte short", kZMediaTypeYV12, yv12, nv12Length - 1, kZErrFail},
        {"yv12 chroma pitch under half the width", kZMediaTypeYV12, with(yv12, kZMediaTypeUPitch, w / 2 - 1),
         nv12Length, kZErrFail},
        {"yv12 v plane past the end", kZMediaTypeYV12, with(yv12, kZMediaTypeVOffset, w * h * 5 / 4 + 1), nv12Length,
         kZErrFail},
        {"yv12 planes in place, padded rows", kZMediaTypeYV12,
         {{kZMediaTypeYPitch, w + 8}, {kZMediaTypeUOffset, (w + 8) * h}, {kZMediaTypeUPitch, w / 2 + 4},
          {kZMediaTypeVOffset, (w + 8) * h + (w / 2 + 4) * h / 2}, {kZMediaTypeVPitch, w / 2 + 4}},
         static_cast<size_t>((w + 8) * h + (w / 2 + 4) * h), kZOK},
    };
    for (const Case& c : cases) {
        ZRef<ZOpenH264Encoder> encoder = startedEncoder(videoType(c.subtype, w, h).get());
        ZRef<ZMutableMediaType> type = videoType(c.subtype, w, h);
        for (const auto& [key, value] : c.keys)
            ASSERT_EQ(type->setInt64ForKey(key, value), kZOK);
        Bytes frame(c.length, 128);
        EXPECT_EQ(encoder->writeSample(sample(type.get(), frame, 0).get(), 0), ZResult(c.expected)) << c.what;
        EXPECT_EQ(static_cast<bool>(encoder->readSample()), c.expected == kZOK) << c.what;
    }

    // A frame of another size than the source's, and writes before a source.
    ZRef<ZOpenH264Encoder> encoder = startedEncoder(nv12Type(w, h).get());
    const Bytes large(static_cast<size_t>(w * 2 * h * 2 * 3 / 2));
    EXPECT_EQ(encoder->writeSample(sample(nv12Type(w * 2, h * 2).get(), large, 0).get(), 0), kZErrFail);
    EXPECT_EQ(encoder->writeSample(nullptr, 0), kZErrFail);
    ZRef<ZOpenH264Encoder> idle = ZOpenH264Encoder::create();
    EXPECT_EQ(idle->writeSample(sample(nv12Type(w, h).get(), Bytes(nv12Length), 0).get(), 0), kZErrFail);
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const uint8_t* bytes, size_t length) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(length));
}

// libavcodec decodes every frame with the record as extradata; the IDR frames
// come every 120 frames and carry the record's parameter sets; PSNR and bytes
// fall with the quality.
TEST(ZOpenH264EncoderTest, LibavcodecDecodesTheStream) {
    constexpr int32_t w = 320, h = 240, frames = 130;
    ZTemporaryDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string source = dir.path() + "/source.nv12";
    ZPeerOutput made = ZRunPeerCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=30"
                                       " -frames:v " + std::to_string(frames) + " -pix_fmt nv12 -f rawvideo " +
                                       source + " 2>&1");
    ASSERT_TRUE(made.ok) << made.text;
    const Bytes video = readFile(source);
    const size_t frameBytes = w * h * 3 / 2;
    ASSERT_EQ(video.size(), frameBytes * frames);
    const std::string tree = getenv("TELVANE_SOURCE_DIR") ? getenv("TELVANE_SOURCE_DIR") : ".";

    double lastPSNR = 1000;
    uint64_t lastBytes = UINT64_MAX;
    for (double quality : {1.0, 0.75, 0.5}) {
        ZRef<ZOpenH264Encoder> encoder = startedEncoder(nv12Type(w, h).get());
        ASSERT_EQ(encoder->setQuality(quality), kZOK);
        ZRef<ZMediaType> input = nv12Type(w, h);
        std::string samples;
        uint64_t total = 0;
        for (int i = 0; i < frames; ++i) {
            ZRef<ZMediaSample> frame = ZMediaSample::sampleWithBytes(input.get(), video.data() + frameBytes * i,
                                                                     frameBytes, 0, i / 30.0, nullptr);
            ASSERT_EQ(encoder->writeSample(frame.get(), 0), kZOK);
            ZRef<ZMediaSample> encoded = encoder->readSample();
            ASSERT_TRUE(encoded);
            const auto length = static_cast<uint32_t>(encoded->buffer()->length());
            samples.append(reinterpret_cast<const char*>(&length), 4);
            samples.append(reinterpret_cast<const char*>(encoded->buffer()->bytes()), length);
            total += length;
        }
        ZRef<ZData> record = encoder->outputType()->dataForKey(kZMediaTypeExtraDataAVCC);
        ASSERT_TRUE(record);
        const std::string avccPath = dir.path() + "/avcc", samplesPath = dir.path() + "/samples";
        writeFile(avccPath, bytesOf(record.get()), record->length());
        writeFile(samplesPath, reinterpret_cast<const uint8_t*>(samples.data()), samples.size());
        ZPeerOutput peer = ZRunPeerCommand("/usr/bin/python3 " + tree + "/tests/ArborMedia/Media/openh264_peer.py " +
                                           avccPath + " " + samplesPath + " " + source + " 320 240 2>&1");
        ASSERT_TRUE(peer.ok) << peer.text;
        std::map<std::string, std::string> answers;
        for (const std::string& line : peer.lines())
            answers[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
        EXPECT_EQ(answers["frames"], std::to_string(frames)) << peer.text;
        EXPECT_EQ(answers["idr"], "0,120") << peer.text;
        EXPECT_EQ(answers["sets"], "1") << peer.text;
        const double psnr = atof(answers["psnr"].c_str());
        EXPECT_GT(psnr, 40.0) << quality;  // this picture gives about 44 dB at QP 25
        EXPECT_LT(psnr, lastPSNR) << quality;
        EXPECT_LT(total, lastBytes) << quality;
        lastPSNR = psnr;
        lastBytes = total;
    }
}

}  // namespace
