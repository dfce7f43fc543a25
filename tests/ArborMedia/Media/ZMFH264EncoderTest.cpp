#include "ArborMedia/Media/ZMFH264Encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborMedia/Media/ZMFApiLoader.h"
#include "ArborMedia/Media/ZMFHelpers.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "Platform/Device/ZDeviceFactsFake.h"
#include "Platform/Device/ZDeviceInfoLinux.h"
#include "ArborMedia/MediaRuntime/ZMFH264TransformOpenH264.h"
#include "ArborMedia/MediaRuntime/ZMFRuntime.h"
#include "ArborMedia/MediaRuntime/ZMFSample.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr ZMFGuid kOtherClsid{0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00}};

// A runtime offering stand-in transforms, and an encoder over it.
struct Bench {
    ZRef<ZMFRuntime> runtime = ZMFRuntime::create();
    std::vector<ZRef<ZMFH264TransformRecord>> records;
    ZRef<ZMFH264Encoder> encoder;

    explicit Bench(std::initializer_list<ZMFH264StandInOptions> offered, ZRef<ZDeviceInfo> info = nullptr) {
        for (const ZMFH264StandInOptions& o : offered)
            records.push_back(ZMFH264TransformOpenH264::addTo(runtime.get(), o));
        encoder = ZMFH264Encoder::createWithLoader(ZMFApiLoader::createWithRuntime(runtime), std::move(info));
    }
    ZMFH264TransformRecord& record() { return *records.front(); }
};

ZMFH264StandInOptions standIn(const ZMFGuid& clsid, bool isAsync = false) {
    ZMFH264StandInOptions o;
    o.clsid = clsid;
    o.isAsync = isAsync;
    return o;
}

// An NV12 type; with padding, rows are longer than the picture and the
// chroma plane starts after a gap.
ZRef<ZMutableMediaType> nv12Type(int32_t w, int32_t h, int32_t padding = 0) {
    ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(kZMediaTypeNV12);
    const int64_t pitch = w + padding;
    EXPECT_EQ(type->setInt64ForKey(kZMediaTypeWidth, w), kZOK);
    EXPECT_EQ(type->setInt64ForKey(kZMediaTypeHeight, h), kZOK);
    EXPECT_EQ(type->setInt64ForKey(kZMediaTypeYPitch, pitch), kZOK);
    EXPECT_EQ(type->setInt64ForKey(kZMediaTypeUVOffset, pitch * h + padding * 3), kZOK);
    EXPECT_EQ(type->setInt64ForKey(kZMediaTypeUVPitch, pitch + padding), kZOK);
    return type;
}

// One packed NV12 frame laid out as the type says (padding bytes 0x5A).
Bytes layOut(const uint8_t* packed, int32_t w, int32_t h, int32_t padding) {
    const size_t pitch = w + padding, uvOffset = pitch * h + padding * 3, uvPitch = pitch + padding;
    Bytes out(uvOffset + uvPitch * (h / 2), 0x5A);
    for (int32_t y = 0; y < h; ++y)
        std::copy_n(packed + size_t(y) * w, w, out.begin() + y * pitch);
    for (int32_t y = 0; y < h / 2; ++y)
        std::copy_n(packed + size_t(w) * h + size_t(y) * w, w, out.begin() + uvOffset + y * uvPitch);
    return out;
}

uint64_t qpLanes(uint64_t qp) { return qp | qp << 16 | qp << 32 | qp << 48; }

ZMFVariant valueOf(ZMFH264TransformRecord& record, const ZMFGuid& api) {
    ZMFVariant value;
    EXPECT_TRUE(record.codecValue(api, &value)) << ZMFGuidString(api);
    return value;
}

uint32_t outputTypeValue(ZMFH264TransformRecord& record, const ZMFGuid& key) {
    ZRef<ZMFMediaType> type = record.outputType();
    uint32_t value = 0;
    EXPECT_TRUE(type && !ZMFFailed(type->getUINT32(key, &value)));
    return value;
}

ZRef<ZMediaSample> grayFrame(ZMediaType* type, int32_t w, int32_t h, double time) {
    const Bytes bytes(size_t(w) * h * 3 / 2, 128);
    return ZMediaSample::sampleWithBytes(type, bytes.data(), bytes.size(), 0, time, nullptr);
}

// Takes samples until count have come, or the deadline passes.
std::vector<ZRef<ZMediaSample>> drain(ZMFH264Encoder* encoder, std::vector<ZRef<ZMediaSample>> taken, size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (taken.size() < count && std::chrono::steady_clock::now() < deadline) {
        if (ZRef<ZMediaSample> s = encoder->readSample())
            taken.push_back(s);
        else
            std::this_thread::yield();
    }
    return taken;
}

TEST(ZMFH264EncoderTest, WithoutTheRuntime) {
    // A loader that found no runtime.
    ZRef<ZMFApiLoader> shared = ZMFApiLoader::createWithRuntime(nullptr);
    ASSERT_TRUE(shared);
    EXPECT_FALSE(shared->isLoaded());
    ZRef<ZMFSample> sample;
    EXPECT_EQ(shared->MFCreateSample(sample), kZMFFail);
    std::vector<ZRef<ZMFActivate>> found;
    EXPECT_EQ(shared->MFTEnumEx(kZMFCategoryVideoEncoder, 0, ZMFGuid{}, ZMFGuid{}, found), kZMFFail);

    ZRef<ZMFH264Encoder> encoder = ZMFH264Encoder::createWithLoader(shared);
    EXPECT_EQ(encoder->setRequireHardware(true), kZOK);
    EXPECT_EQ(encoder->setRequireHardware(false), kZErrFail);
    EXPECT_EQ(encoder->maxMacroblocks(), 8192);
    EXPECT_FALSE(encoder->hardwareAvailable());
    EXPECT_EQ(encoder->setSourceType(nv12Type(64, 48).get()), kZMFErrMissing);
    EXPECT_FALSE(encoder->codecName());

    // A runtime without transforms starts but finds no encoder.
    Bench empty({});
    EXPECT_EQ(empty.encoder->setSourceType(nv12Type(64, 48).get()), kZErrFail);
    EXPECT_FALSE(empty.encoder->usesHardware());
}

TEST(ZMFH264EncoderTest, RegisteredFirstAmongVideoEncoders) {
    ZRef<ZObject> first = ZClassFactory::shared()->createInstance(true, ZMediaTransform::VideoEncoder::kClassName, 0);
    ASSERT_TRUE(first);
    EXPECT_STREQ(first->className(), "ZMFH264Encoder");
    for (ZClassName name : {ZMediaTransform::VideoEncoder::kClassName, MH264EncoderParams::kClassName,
                            MHardwareCodecParams::kClassName, MEncoderQualityControl::kClassName,
                            MMediaDest::kClassName, MMediaSourcePull::kClassName})
        EXPECT_TRUE(first->conformsTo(name)) << name;
    EXPECT_FALSE(first->conformsTo(MEncoderRateControl::kClassName));
}

// The vendor comes from the class id: it names the transform and picks the
// quality property; the creation settings are the same for all.
TEST(ZMFH264EncoderTest, ValuesTheTransformReceives) {
    struct Vendor {
        ZMFGuid clsid;
        std::u16string friendlyName;
        int32_t vendor;
        const char* name;
        bool usesCommonQuality;
    } vendors[] = {
        {kZMFIntelH264Clsid, u"", 1, "Intel H264 MFT", false},
        {kZMFNVidiaH264Clsid, u"", 2, "NVidia H264 MFT", true},
        {kZMFAMDH264Clsid, u"Radeon", 3, "AMD H264 MFT", true},
        {kZMFMSH264Clsid, u"", 0, "Unknown H264 MFT", false},
        {kOtherClsid, u"Vendor X encoder", 0, "Vendor X encoder", false},
        {kOtherClsid, u"", 0, "{11223344-5566-7788-99AA-BBCCDDEEFF00}", false},
    };
    struct Quality {
        double x;
        uint32_t stored;
        uint64_t qp;
    } qualities[] = {{0.8, 80, 23}, {0.5, 50, 34}, {1.0, 100, 16}, {1.2, 100, 16}, {-0.1, 0, 51}, {0.005, 1, 51}};
    for (const Vendor& v : vendors) {
        SCOPED_TRACE(v.name);
        ZMFH264StandInOptions o = standIn(v.clsid);
        o.friendlyName = v.friendlyName;
        Bench bench({o});
        ZMFH264Encoder& encoder = *bench.encoder;
        ASSERT_EQ(encoder.setSourceType(nv12Type(64, 48).get()), kZOK);
        EXPECT_TRUE(encoder.usesHardware());
        EXPECT_EQ(encoder.vendor(), v.vendor);
        // The vendor's probe finds no runtime on this machine.
        EXPECT_EQ(encoder.maxMacroblocks(), 8192);
        EXPECT_EQ(ZTestText(encoder.codecName()), v.name);
        ZMFH264TransformRecord& record = bench.record();
        EXPECT_EQ(valueOf(record, kZMFCodecQualityVsSpeed), ZMFVariant::uint32(50));
        EXPECT_EQ(valueOf(record, kZMFCodecLowLatency), ZMFVariant::boolean(true));
        EXPECT_EQ(valueOf(record, kZMFCodecCABAC), ZMFVariant::boolean(false));
        // Not supported by the transform: never set, and no failure.
        EXPECT_FALSE(record.codecValue(kZMFCodecBPictureCount, nullptr));
        EXPECT_EQ(encoder.quality(), 80.0);
        for (const Quality& q : qualities) {
            ASSERT_EQ(encoder.setQuality(q.x), kZOK) << q.x;
            EXPECT_EQ(encoder.quality(), q.stored) << q.x;
            if (v.usesCommonQuality)
                EXPECT_EQ(valueOf(record, kZMFCodecCommonQuality), ZMFVariant::uint32(q.stored)) << q.x;
            else
                EXPECT_EQ(valueOf(record, kZMFCodecEncodeQP), ZMFVariant::uint64(qpLanes(q.qp))) << q.x;
        }
        EXPECT_FALSE(record.codecValue(v.usesCommonQuality ? kZMFCodecEncodeQP : kZMFCodecCommonQuality, nullptr));
    }
}

TEST(ZMFH264EncoderTest, KeyFramesProfileLevelAndBuffers) {
    struct Gop {
        double seconds;
        uint32_t frames;
    } gops[] = {{2.0, 120}, {0.5, 30}, {1.0 / 120, 1}, {1.0 / 121, 0}};
    Bench bench({standIn(kZMFIntelH264Clsid)});
    ZMFH264Encoder& encoder = *bench.encoder;
    ASSERT_EQ(encoder.setSourceType(nv12Type(64, 48).get()), kZOK);
    for (const Gop& g : gops) {
        ASSERT_EQ(encoder.setKeyFrameDuration(g.seconds), kZOK) << g.seconds;
        EXPECT_EQ(valueOf(bench.record(), kZMFCodecGOPSize), ZMFVariant::uint32(g.frames)) << g.seconds;
    }
    ASSERT_EQ(encoder.setKeyFrameInterval(7), kZOK);
    EXPECT_EQ(valueOf(bench.record(), kZMFCodecGOPSize), ZMFVariant::uint32(7));
    int32_t frames = 0;
    double seconds = 0;
    EXPECT_EQ(encoder.keyFrameInterval(&frames), kZErrNotImplemented);
    EXPECT_EQ(encoder.keyFrameDuration(&seconds), kZErrNotImplemented);

    struct Level {
        int32_t profile, level;
        uint32_t mpegProfile, mpegLevel;
    } levels[] = {{1, 0, 66, 0xFFFFFFFFu}, {1, 42, 66, 42}, {2, 41, 77, 41}, {4, 43, 100, 0xFFFFFFFFu}};
    for (const Level& l : levels) {
        Bench each({standIn(kZMFIntelH264Clsid)});
        ZRef<ZMutableMediaType> type = nv12Type(64, 48);
        ASSERT_EQ(each.encoder->setSourceType(type.get()), kZOK);
        ASSERT_EQ(each.encoder->setProfileAndLevel(l.profile, l.level), kZOK);
        ASSERT_EQ(each.encoder->writeSample(grayFrame(type.get(), 64, 48, 0).get(), 0), kZOK);
        EXPECT_EQ(outputTypeValue(each.record(), kZMFProfileKey), l.mpegProfile) << l.profile;
        EXPECT_EQ(outputTypeValue(each.record(), kZMFLevelKey), l.mpegLevel) << l.level;
        // Frozen once streaming.
        EXPECT_EQ(each.encoder->setProfileAndLevel(1, 42), kZErrFail);
        EXPECT_EQ(each.encoder->setBFramesAllowed(true), kZErrFail);
    }

    // The transform asks for 16-byte aligned output: the runtime gets 15.
    ZRef<ZMFTransform> transform;
    ASSERT_EQ(bench.runtime->createInstance(kZMFIntelH264Clsid, transform), kZMFOK);
    ZRef<ZMFSample> sample = ZMFHelpers::createOutputSample(ZMFApiLoader::createWithRuntime(bench.runtime).get(),
                                                            transform.get());
    ASSERT_TRUE(sample);
    ZRef<ZMFMediaBuffer> buffer;
    ASSERT_EQ(sample->bufferByIndex(0, buffer), kZMFOK);
    EXPECT_EQ(buffer->alignment(), 15u);
}

TEST(ZMFH264EncoderTest, SourceTypesAndActivation) {
    Bench bench({standIn(kZMFIntelH264Clsid)});
    ZRef<ZMutableMediaType> yv12 = ZMutableMediaType::videoType(kZMediaTypeYV12);
    ASSERT_EQ(yv12->setInt64ForKey(kZMediaTypeWidth, 64), kZOK);
    ASSERT_EQ(yv12->setInt64ForKey(kZMediaTypeHeight, 48), kZOK);
    ZRef<ZMutableMediaType> noHeight = ZMutableMediaType::videoType(kZMediaTypeNV12);
    ASSERT_EQ(noHeight->setInt64ForKey(kZMediaTypeWidth, 64), kZOK);
    for (ZMediaType* refused : {static_cast<ZMediaType*>(yv12.get()), static_cast<ZMediaType*>(noHeight.get()),
                                static_cast<ZMediaType*>(nullptr)})
        EXPECT_EQ(bench.encoder->setSourceType(refused), kZErrFail);
    EXPECT_EQ(bench.record().activations(), 0) << "a refused type creates no transform";
    ASSERT_EQ(bench.encoder->setSourceType(nv12Type(64, 48).get()), kZOK);
    EXPECT_EQ(bench.encoder->setSourceType(nv12Type(64, 48).get()), kZErrFail) << "one frame size per encoder";

    // A transform that fails to activate is skipped for the next one.
    ZMFH264StandInOptions broken = standIn(kZMFNVidiaH264Clsid);
    broken.failsActivation = true;
    Bench second({broken, standIn(kZMFAMDH264Clsid)});
    ASSERT_EQ(second.encoder->setSourceType(nv12Type(64, 48).get()), kZOK);
    EXPECT_EQ(second.encoder->vendor(), 3);
    EXPECT_EQ(second.records[0]->activations(), 1);
    EXPECT_EQ(second.records[1]->activations(), 1);

    // Software transforms are not enumerated: a hardware search finds none.
    ZMFH264StandInOptions software = standIn(kZMFMSH264Clsid);
    software.isHardware = false;
    Bench none({software});
    EXPECT_EQ(none.encoder->setSourceType(nv12Type(64, 48).get()), kZErrFail);
    EXPECT_FALSE(none.encoder->hardwareAvailable());
}

TEST(ZMFH264EncoderTest, Windows7KeepsItsQuality) {
    struct Case {
        uint32_t major, minor;
        ZResult expected;
        double quality;
    } cases[] = {{6, 1, kZErrFail, 80}, {6, 2, kZOK, 50}, {6, 0, kZOK, 50}, {10, 0, kZOK, 50}};
    ZTemporaryDirectory dir;
    for (const Case& c : cases) {
        ZRef<ZDeviceFactsFake> facts = ZDeviceFactsFake::create(dir.path());
        facts->version.platform = 3;
        facts->version.isWindowsNT = true;
        facts->version.major = c.major;
        facts->version.minor = c.minor;
        Bench bench({standIn(kZMFIntelH264Clsid)}, ZDeviceInfoLinux::createWithFacts(facts));
        ASSERT_EQ(bench.encoder->setSourceType(nv12Type(64, 48).get()), kZOK);
        EXPECT_EQ(bench.encoder->setQuality(0.5), c.expected) << c.major << "." << c.minor;
        EXPECT_EQ(bench.encoder->quality(), c.quality) << c.major << "." << c.minor;
    }
}

// After setOutputType(400) the samples carry start codes and say so.
// With a synchronous transform, a picture given again (a sample over the
// buffer coded last, marked unchanged) is repeated without the transform
// once it settled on it; the stream is the one the transform makes when it
// codes every picture itself. An asynchronous transform codes them all.
TEST(ZMFH264EncoderTest, UnchangedPicturesAreRepeatedWithoutTheTransform) {
    constexpr int32_t w = 64, h = 48, frames = 40;
    const std::vector<int> changes = {0, 15, 16};
    for (bool isAsync : {false, true}) {
        SCOPED_TRACE(isAsync ? "async" : "sync");
        Bench ours({standIn(kZMFNVidiaH264Clsid, isAsync)}), theirs({standIn(kZMFNVidiaH264Clsid, isAsync)});
        ZRef<ZMutableMediaType> type = nv12Type(w, h);
        ASSERT_EQ(ours.encoder->setSourceType(type.get()), kZOK);
        ASSERT_EQ(theirs.encoder->setSourceType(type.get()), kZOK);
        ZRef<ZMutableDictionary> unchanged = ZMutableDictionary::dictionary();
        ASSERT_EQ(unchanged->setObjectForKey(ZNumber::numberWithBool(true).get(),
                                             ZString::constant(kZMediaSampleAttachmentUnchanged).get()),
                  kZOK);
        std::vector<ZRef<ZMediaSample>> ourFrames, theirFrames;
        ZRef<ZMediaSample> last;
        Bytes picture(size_t(w) * h * 3 / 2, 128);
        for (int i = 0; i < frames; ++i) {
            const bool isChange = std::find(changes.begin(), changes.end(), i) != changes.end();
            if (isChange)
                std::fill(picture.begin(), picture.begin() + w * (i + 1), static_cast<uint8_t>(40 + i * 7));
            ZRef<ZMediaSample> given =
                isChange ? ZMediaSample::sampleWithBytes(type.get(), picture.data(), picture.size(), 0, i / 60.0, nullptr)
                         : ZMediaSample::sampleWithBuffer(type.get(), last->buffer(), 0, i / 60.0, unchanged.get());
            ASSERT_EQ(ours.encoder->writeSample(given.get(), 0), kZOK);
            ZRef<ZMediaSample> copy =
                ZMediaSample::sampleWithBytes(type.get(), picture.data(), picture.size(), 0, i / 60.0, nullptr);
            ASSERT_EQ(theirs.encoder->writeSample(copy.get(), 0), kZOK);
            if (ZRef<ZMediaSample> s = ours.encoder->readSample())
                ourFrames.push_back(s);
            if (ZRef<ZMediaSample> s = theirs.encoder->readSample())
                theirFrames.push_back(s);
            last = given;
        }
        ourFrames = drain(ours.encoder.get(), ourFrames, frames);
        theirFrames = drain(theirs.encoder.get(), theirFrames, frames);
        ASSERT_EQ(ourFrames.size(), size_t{frames});
        ASSERT_EQ(theirFrames.size(), size_t{frames});
        for (int i = 0; i < frames; ++i) {
            const ZMediaSampleBuffer* a = ourFrames[i]->buffer();
            const ZMediaSampleBuffer* b = theirFrames[i]->buffer();
            ASSERT_EQ(Bytes(a->bytes(), a->bytes() + a->length()), Bytes(b->bytes(), b->bytes() + b->length()))
                << "frame " << i;
            EXPECT_EQ(ourFrames[i]->timestamp(), theirFrames[i]->timestamp());
        }
        EXPECT_EQ(theirs.record().framesIn(), frames);
        if (isAsync)
            EXPECT_EQ(ours.record().framesIn(), frames);
        else
            EXPECT_LT(ours.record().framesIn(), 12);
    }
}

TEST(ZMFH264EncoderTest, OutputTypeAgreesWithTheSamples) {
    for (bool isAsync : {false, true}) {
        SCOPED_TRACE(isAsync ? "async" : "sync");
        Bench bench({standIn(kZMFNVidiaH264Clsid, isAsync)});
        ZRef<ZMutableMediaType> type = nv12Type(64, 48);
        ASSERT_EQ(bench.encoder->setSourceType(type.get()), kZOK);
        EXPECT_EQ(bench.encoder->outputType()->subtype(), kZMediaTypeAVCC);
        ASSERT_EQ(bench.encoder->setOutputType(ZMediaType::videoTypeWithSubtype(kZMediaTypeH264).get()), kZOK);
        EXPECT_EQ(bench.encoder->setOutputType(ZMediaType::videoTypeWithSubtype(kZMediaTypeJPEG).get()), kZErrFail);
        EXPECT_EQ(bench.encoder->outputType()->subtype(), kZMediaTypeH264);
        std::vector<ZRef<ZMediaSample>> taken;
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(bench.encoder->writeSample(grayFrame(type.get(), 64, 48, i / 60.0).get(), 0), kZOK);
            if (ZRef<ZMediaSample> s = bench.encoder->readSample())
                taken.push_back(s);
        }
        taken = drain(bench.encoder.get(), taken, 3);
        ASSERT_EQ(taken.size(), 3u);
        for (const ZRef<ZMediaSample>& s : taken) {
            EXPECT_EQ(s->type()->subtype(), kZMediaTypeH264);
            EXPECT_TRUE(s->type()->hasKey(kZMediaTypeExtraDataAnnexB));
            EXPECT_FALSE(s->type()->hasKey(kZMediaTypeExtraDataAVCC));
            const uint8_t* b = s->buffer()->bytes();
            ASSERT_GE(s->buffer()->length(), 5u);
            EXPECT_TRUE(b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1);
        }
        EXPECT_EQ(bench.encoder->pendingFrameCount(), 0);
    }
}

// libavcodec decodes the length-prefixed stream of every kind of transform
// with the output type's record; the pictures match the source.
TEST(ZMFH264EncoderTest, LibavcodecDecodesTheStream) {
    constexpr int32_t w = 320, h = 240, frames = 24;
    ZTemporaryDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string source = dir.path() + "/source.nv12";
    ZPeerOutput made = ZRunPeerCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=30"
                                       " -frames:v " + std::to_string(frames) + " -pix_fmt nv12 -f rawvideo " +
                                       source + " 2>&1");
    ASSERT_TRUE(made.ok) << made.text;
    const std::string read = ZReadFile(source);
    const Bytes video(read.begin(), read.end());
    const size_t frameBytes = size_t(w) * h * 3 / 2;
    ASSERT_EQ(video.size(), frameBytes * frames);
    const std::string tree = getenv("TELVANE_SOURCE_DIR") ? getenv("TELVANE_SOURCE_DIR") : ".";

    struct Case {
        const char* what;
        ZMFGuid clsid;
        bool isAsync, hasShortStartCodes, hasDelimiters;
        int32_t padding;  // rows and planes apart (the packed copy's vendors only)
    } cases[] = {
        {"Intel sync, padded planes", kZMFIntelH264Clsid, false, false, false, 32},
        {"NVIDIA async, short codes and delimiters, padded planes", kZMFNVidiaH264Clsid, true, true, true, 16},
        {"AMD sync, delimiters", kZMFAMDH264Clsid, false, false, true, 0},
        {"other async, short codes", kOtherClsid, true, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZMFH264StandInOptions o = standIn(c.clsid, c.isAsync);
        o.hasShortStartCodes = c.hasShortStartCodes;
        o.hasDelimiters = c.hasDelimiters;
        Bench bench({o});
        ZRef<ZMutableMediaType> type = nv12Type(w, h, c.padding);
        ASSERT_EQ(bench.encoder->setSourceType(type.get()), kZOK);
        ASSERT_EQ(bench.encoder->setQuality(0.8), kZOK);
        std::vector<ZRef<ZMediaSample>> taken;
        for (int i = 0; i < frames; ++i) {
            const Bytes laid = layOut(video.data() + frameBytes * i, w, h, c.padding);
            ZRef<ZMediaSample> frame = ZMediaSample::sampleWithBytes(type.get(), laid.data(), laid.size(), 0, i / 30.0,
                                                                     nullptr);
            ASSERT_EQ(bench.encoder->writeSample(frame.get(), 0), kZOK) << i;
            while (ZRef<ZMediaSample> s = bench.encoder->readSample())
                taken.push_back(s);
        }
        taken = drain(bench.encoder.get(), taken, frames);
        ASSERT_EQ(taken.size(), size_t(frames));
        EXPECT_EQ(bench.record().framesIn(), frames);
        std::string samples;
        for (size_t i = 0; i < taken.size(); ++i) {
            EXPECT_NEAR(taken[i]->timestamp(), i / 30.0, 1e-6);
            const auto length = static_cast<uint32_t>(taken[i]->buffer()->length());
            samples.append(reinterpret_cast<const char*>(&length), 4);
            samples.append(reinterpret_cast<const char*>(taken[i]->buffer()->bytes()), length);
        }
        ZRef<ZData> record = bench.encoder->outputType()->dataForKey(kZMediaTypeExtraDataAVCC);
        ASSERT_TRUE(record);
        const std::string avccPath = dir.path() + "/avcc", samplesPath = dir.path() + "/samples";
        ASSERT_TRUE(ZWriteFile(avccPath, std::string(static_cast<const char*>(record->bytes()), record->length())));
        ASSERT_TRUE(ZWriteFile(samplesPath, samples));
        ZPeerOutput peer = ZRunPeerCommand("/usr/bin/python3 " + tree + "/tests/ArborMedia/Media/openh264_peer.py " +
                                           avccPath + " " + samplesPath + " " + source + " 320 240 2>&1");
        ASSERT_TRUE(peer.ok) << peer.text;
        std::map<std::string, std::string> answers;
        for (const std::string& line : peer.lines())
            answers[line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
        EXPECT_EQ(answers["frames"], std::to_string(frames)) << peer.text;
        EXPECT_EQ(answers["idr"].substr(0, 1), "0") << peer.text;
        EXPECT_EQ(answers["sets"], "1") << peer.text;
        EXPECT_GT(atof(answers["psnr"].c_str()), 40.0) << peer.text;
    }
}

// The packed copy reads each plane where the type puts it, and refuses a
// plane that does not lie inside the frame's buffer.
TEST(ZMFH264EncoderTest, PackedCopyRefusesPlanesOutsideTheBuffer) {
    constexpr int32_t w = 64, h = 48;
    struct Case {
        const char* what;
        int64_t uvOffset, uvPitch;
        ZResult expected;
    } cases[] = {
        {"planes in place", w * h, w, kZOK},
        {"chroma past the end", w * h + 1, w, kZErrFail},
        {"chroma rows narrower than the picture", w * h, w - 2, kZErrFail},
        {"negative offset", -1, w, kZErrFail},
    };
    for (const Case& c : cases) {
        Bench bench({standIn(kZMFIntelH264Clsid)});
        ZRef<ZMutableMediaType> type = nv12Type(w, h);
        ASSERT_EQ(type->setInt64ForKey(kZMediaTypeUVOffset, c.uvOffset), kZOK);
        ASSERT_EQ(type->setInt64ForKey(kZMediaTypeUVPitch, c.uvPitch), kZOK);
        ASSERT_EQ(bench.encoder->setSourceType(type.get()), kZOK);
        EXPECT_EQ(bench.encoder->writeSample(grayFrame(type.get(), w, h, 0).get(), 0), c.expected) << c.what;
    }
}

// A transform told to fail: the writer gets the failure; an asynchronous
// writer waiting for output is released when the encoder thread stops.
TEST(ZMFH264EncoderTest, AFailingTransformFailsTheWrite) {
    for (bool isAsync : {false, true}) {
        SCOPED_TRACE(isAsync ? "async" : "sync");
        ZMFH264StandInOptions o = standIn(kZMFIntelH264Clsid, isAsync);
        o.failAfterFrames = 2;
        Bench bench({o});
        ZRef<ZMutableMediaType> type = nv12Type(64, 48);
        ASSERT_EQ(bench.encoder->setSourceType(type.get()), kZOK);
        ZResult last = kZOK;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int written = 0;
        while (last.ok() && std::chrono::steady_clock::now() < deadline) {
            last = bench.encoder->writeSample(grayFrame(type.get(), 64, 48, written / 60.0).get(), 0);
            ++written;
        }
        EXPECT_EQ(last, kZErrFail);
        EXPECT_GE(written, 3);
        EXPECT_TRUE(bench.encoder->usesHardware());
        // The failure stays.
        EXPECT_EQ(bench.encoder->writeSample(grayFrame(type.get(), 64, 48, 1).get(), 0), kZErrFail);
    }
}

}  // namespace
