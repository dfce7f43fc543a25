// The hardware H.264 decoder against a double of the runtime: a settable
// driver, devices and adapters, and a parser that calls the sequence, decode
// and display callbacks for every access unit it is given.
#include "ArborMedia/Decoders/NVidiaH264Decoder.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Media/ZH264ExtraData.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaSampleBufferD3D11.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/Media/ZVideoAdapterContextDX11.h"
#include "ArborMedia/GPUBuffers/ZGPUTexture.h"
#include "Support/ZDebugCapture.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct FakeAdapter {
    std::u16string name;
    int32_t cudaDevice = 0;  // -1: no CUDA device
    bool isTCC = false;
    int32_t createResult = 0;
};

// What the parser is handed, as the double saw it.
struct Packet {
    Bytes bytes;
    uint32_t flags = 0;
    int64_t timestamp = 0;
};

class FakeRuntime : public ZNVidiaRuntime {
public:
    static ZRef<FakeRuntime> create() { return ZRef<FakeRuntime>(new FakeRuntime()); }

    uint32_t driverVersion = 41000;
    std::vector<ZNVDeviceInfo> devices{{"Fake GPU", 7, 5, 40, 1500000, uint64_t{8} << 30}};
    std::vector<FakeAdapter> adapters{{u"Fake Adapter", 0, false, 0}};
    bool offersCaps = false;
    ZNVDecoderCaps caps;
    // The sequence the parser reports, and the picture each unit becomes.
    ZNVVideoFormat format{kZNVCodecH264, kZNVChroma420, 64, 48, 0, 0, 64, 48};
    bool isDisplayed = true;  // false: pictures are decoded but never shown
    int32_t nextPicture = 0;
    uint32_t framePitch = 128;
    // A failing entry point answers this error.
    std::map<std::string, int32_t> failures;

    std::vector<Packet> packets;
    std::vector<ZNVCopy2D> copies;
    int32_t pushes = 0;
    int32_t pops = 0;
    int32_t liveHandles = 0;
    ZGPUTexture* registered = nullptr;

    int32_t nvapiInitialize() override { return fail("nvapiInitialize"); }
    int32_t nvapiDriverVersion(uint32_t* outVersion, std::string* outBranch) override {
        *outVersion = driverVersion;
        *outBranch = "r410_00";
        return fail("nvapiDriverVersion");
    }
    void nvapiUnload() override {}
    int32_t cuInit(uint32_t) override { return fail("cuInit"); }
    int32_t cuvidInit() override { return fail("cuvidInit"); }
    const char* cuErrorName(int32_t error) override { return error == 2 ? "CUDA_ERROR_OUT_OF_MEMORY" : nullptr; }
    int32_t cuDriverGetVersion(int32_t* outVersion) override {
        *outVersion = 12000;
        return fail("cuDriverGetVersion");
    }
    int32_t cuDeviceGetCount(int32_t* outCount) override {
        *outCount = static_cast<int32_t>(devices.size());
        return fail("cuDeviceGetCount");
    }
    int32_t cuDeviceInfo(int32_t ordinal, ZNVDeviceInfo* out) override {
        *out = devices.at(static_cast<size_t>(ordinal));
        return 0;
    }
    int32_t cuDeviceIsTCC(int32_t ordinal, bool* outIsTCC) override {
        for (const FakeAdapter& adapter : adapters)
            if (adapter.cudaDevice == ordinal && adapter.isTCC)
                *outIsTCC = true;
        return fail("cuDeviceIsTCC");
    }
    // A new context is left current, as if pushed.
    int32_t cuCtxCreate(int32_t, ZNVHandle* out) override {
        ++pushes;
        return make("cuCtxCreate", out);
    }
    // Destroying the current context also pops it.
    int32_t cuCtxDestroy(ZNVHandle) override { return drop(); }
    int32_t cuCtxPushCurrent(ZNVHandle) override {
        ++pushes;
        return fail("cuCtxPushCurrent");
    }
    int32_t cuCtxPopCurrent() override {
        ++pops;
        return fail("cuCtxPopCurrent");
    }
    int32_t cuvidCtxLockCreate(ZNVHandle, ZNVHandle* out) override { return make("cuvidCtxLockCreate", out); }
    int32_t cuvidCtxLockDestroy(ZNVHandle) override { return drop(); }
    int32_t cuvidCtxLock(ZNVHandle) override { return 0; }
    int32_t cuvidCtxUnlock(ZNVHandle) override { return 0; }
    bool hasDecoderCaps() override { return offersCaps; }
    int32_t cuvidGetDecoderCaps(int32_t, int32_t, int32_t, ZNVDecoderCaps* out) override {
        *out = caps;
        return 0;
    }
    int32_t cuvidCreateVideoParser(const ZNVParserParams& params, ZNVHandle* out) override {
        m_parser = params;
        return make("cuvidCreateVideoParser", out);
    }
    int32_t cuvidParseVideoData(ZNVHandle, const ZNVPacket& packet) override {
        packets.push_back({Bytes(packet.bytes, packet.bytes + packet.length), packet.flags, packet.timestamp});
        if (int32_t error = fail("cuvidParseVideoData"))
            return error;
        if (!m_hasSequence) {
            m_hasSequence = true;
            if (m_parser.sequence(m_parser.user, &format) == 0)
                return 0;
        }
        ZNVPictureParams picture{nextPicture};
        nextPicture = (nextPicture + 1) % NVidiaH264Decoder::kDecodeSurfaces;
        if (m_parser.decode(m_parser.user, &picture) == 0 || !isDisplayed)
            return 0;
        ZNVDisplayInfo info{picture.pictureIndex, packet.timestamp};
        (void)m_parser.display(m_parser.user, &info);  // its failure shows as the sticky error
        return 0;
    }
    int32_t cuvidDestroyVideoParser(ZNVHandle) override { return drop(); }
    int32_t cuvidCreateDecoder(const ZNVDecoderParams& params, ZNVHandle* out) override {
        decoderParams = params;
        return make("cuvidCreateDecoder", out);
    }
    int32_t cuvidDestroyDecoder(ZNVHandle) override { return drop(); }
    int32_t cuvidDecodePicture(ZNVHandle, const ZNVPictureParams&) override { return fail("cuvidDecodePicture"); }
    int32_t cuvidMapVideoFrame(ZNVHandle, int32_t, uint64_t* outDevice, uint32_t* outPitch) override {
        *outDevice = 0x10000;
        *outPitch = framePitch;
        return fail("cuvidMapVideoFrame");
    }
    int32_t cuvidUnmapVideoFrame(ZNVHandle, uint64_t) override { return 0; }
    int32_t cuGraphicsD3D11RegisterResource(ZGPUTexture* texture, ZNVHandle* out) override {
        registered = texture;
        return make("cuGraphicsD3D11RegisterResource", out);
    }
    int32_t cuGraphicsUnregisterResource(ZNVHandle) override { return drop(); }
    int32_t cuGraphicsResourceSetMapFlags(ZNVHandle, uint32_t flags) override {
        mapFlags = flags;
        return 0;
    }
    int32_t cuGraphicsMapResources(ZNVHandle) override { return 0; }
    int32_t cuGraphicsUnmapResources(ZNVHandle) override { return 0; }
    int32_t cuGraphicsSubResourceGetMappedArray(ZNVHandle, ZNVHandle* out) override {
        *out = registered;
        return 0;
    }
    // Writes the row number into each copied row of the texture.
    int32_t cuMemcpy2D(const ZNVCopy2D& copy) override {
        copies.push_back(copy);
        auto* texture = static_cast<ZGPUTexture*>(copy.destinationArray);
        for (uint64_t row = 0; row < copy.rows && row < static_cast<uint64_t>(texture->desc().height); ++row)
            std::fill_n(texture->bytes() + row * static_cast<uint64_t>(texture->pitch()), copy.widthBytes,
                        static_cast<uint8_t>(row));
        return fail("cuMemcpy2D");
    }
    ZNVGraphicsLoad loadGraphics() override { return kZNVGraphicsLoaded; }
    int32_t createDXGIFactory() override { return 0; }
    int32_t adapterOfDevice(ZObject*, int32_t* outStage) override {
        *outStage = 2;
        return fail("adapterOfDevice");
    }
    int32_t enumAdapter(uint32_t index) override {
        return index < adapters.size() ? fail("enumAdapter") : kZNVGraphicsNotFound;
    }
    int32_t adapterDescription(uint32_t index, std::u16string* out) override {
        *out = adapters.at(index).name;
        return 0;
    }
    int32_t cuD3D11GetDevice(uint32_t index, int32_t* outOrdinal) override {
        *outOrdinal = adapters.at(index).cudaDevice;
        return *outOrdinal < 0 ? 100 : 0;
    }
    int32_t createD3D11Device(uint32_t index, ZRef<ZObject>& outDevice, ZRef<ZObject>& outContext) override {
        if (adapters.at(index).createResult != 0)
            return adapters.at(index).createResult;
        // Any object serves as the graphics device: the decoder only holds it.
        outDevice = ZMediaType::videoTypeWithSubtype(0);
        outContext = outDevice;
        return 0;
    }
    int32_t createTexture(ZObject*, const ZGPUTextureDesc& desc, ZRef<ZGPUTexture>& out) override {
        return ZGPUTexture::create(desc, out).ok() ? 0 : static_cast<int32_t>(0x80070057u);
    }

    ZNVDecoderParams decoderParams;
    uint32_t mapFlags = 0;

private:
    int32_t fail(const std::string& call) {
        auto found = failures.find(call);
        return found == failures.end() ? 0 : found->second;
    }
    int32_t make(const std::string& call, ZNVHandle* out) {
        if (int32_t error = fail(call))
            return error;
        ++liveHandles;
        *out = reinterpret_cast<ZNVHandle>(static_cast<uintptr_t>(0x1000 + liveHandles));
        return 0;
    }
    int32_t drop() {
        --liveHandles;
        return 0;
    }

    ZNVParserParams m_parser;
    bool m_hasSequence = false;  // the sequence callback ran
};

// An AVC configuration record with one SPS and one PPS and the given NAL
// length size.
Bytes avccRecord(int lengthSize) {
    return {1, 0x42, 0xC0, 0x1E, static_cast<uint8_t>(0xFC | (lengthSize - 1)), 0xE1, 0, 4, 0x67, 0x42, 0xC0, 0x1E,
            1, 0, 2, 0x68, 0xCE};
}
const Bytes kAnnexBParameterSets = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0, 0, 0, 1, 0x68, 0xCE};

ZRef<ZMediaType> sourceType(int32_t subtype, int32_t extraKey, const Bytes& extra) {
    ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(subtype);
    EXPECT_TRUE(type->setIntForKey(kZMediaTypeWidth, 64).ok());
    EXPECT_TRUE(type->setIntForKey(kZMediaTypeHeight, 40).ok());
    if (extraKey >= 0) {
        ZRef<ZData> data = ZData::dataWithBytes(extra.data(), extra.size());
        EXPECT_TRUE(type->setObjectForKey(extraKey, data.get()).ok());
    }
    return type;
}

ZRef<ZMediaSample> sampleOf(const Bytes& bytes, double timestamp) {
    return ZMediaSample::sampleWithBytes(nullptr, bytes.data(), bytes.size(), 0, timestamp, nullptr);
}

Bytes bytesOf(ZMediaSample* sample) {
    const uint8_t* bytes = sample->buffer()->bytes();
    return Bytes(bytes, bytes + sample->buffer()->length());
}

struct DecoderFixture : ::testing::Test {
    ZRef<FakeRuntime> runtime = FakeRuntime::create();
    ZRef<NVidiaH264Decoder> decoder = NVidiaH264Decoder::createWithRuntime(runtime.get());

    ZResult openAVCC() {
        ZRef<ZMediaType> type = sourceType(kZMediaTypeAVCC, kZMediaTypeExtraDataAVCC, avccRecord(4));
        return decoder->setSourceType(type.get());
    }
};

TEST_F(DecoderFixture, DriverVersionMustBeNewerThan37848) {
    struct Case {
        uint32_t version;
        bool isAccepted;
    };
    for (Case c : {Case{37848, false}, Case{37849, true}}) {
        SCOPED_TRACE(c.version);
        ZRef<FakeRuntime> fake = FakeRuntime::create();
        fake->driverVersion = c.version;
        ZRef<NVidiaH264Decoder> subject = NVidiaH264Decoder::createWithRuntime(fake.get());
        ZDebugCapture capture;
        ZRef<ZMediaType> type = sourceType(kZMediaTypeH264, kZMediaTypeExtraDataAnnexB, kAnnexBParameterSets);
        EXPECT_EQ(c.isAccepted, subject->setSourceType(type.get()).ok());
        EXPECT_EQ(c.isAccepted ? 0u : 1u, capture.count("current video driver version is not supported."));
    }
}

TEST_F(DecoderFixture, SourceTypesAndTheirParameterSets) {
    struct Case {
        const char* name;
        int32_t subtype;
        int32_t extraKey;
        Bytes extra;
        bool isAccepted;
    };
    const Case cases[] = {
        {"Annex B with its sets", kZMediaTypeH264, kZMediaTypeExtraDataAnnexB, kAnnexBParameterSets, true},
        {"AVCC with a record", kZMediaTypeAVCC, kZMediaTypeExtraDataAVCC, avccRecord(4), true},
        {"AVCC without a record", kZMediaTypeAVCC, -1, {}, false},
        {"AVCC with Annex B sets only", kZMediaTypeAVCC, kZMediaTypeExtraDataAnnexB, kAnnexBParameterSets, false},
        {"AVCC with 2-byte lengths", kZMediaTypeAVCC, kZMediaTypeExtraDataAVCC, avccRecord(2), false},
        {"AVCC with a record of version 0", kZMediaTypeAVCC, kZMediaTypeExtraDataAVCC, {0, 1, 2, 3, 0xFF, 0xE1}, false},
        {"packed 4:2:2", kZMediaType2VUY, kZMediaTypeExtraDataAnnexB, kAnnexBParameterSets, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<FakeRuntime> fake = FakeRuntime::create();
        ZRef<NVidiaH264Decoder> subject = NVidiaH264Decoder::createWithRuntime(fake.get());
        ZRef<ZMediaType> type = sourceType(c.subtype, c.extraKey, c.extra);
        EXPECT_EQ(c.isAccepted, subject->setSourceType(type.get()).ok());
        if (!c.isAccepted)
            continue;
        // The first write carries the parameter sets in Annex B form.
        ASSERT_TRUE(subject->writeSample(sampleOf({}, -1.0).get(), 0).ok());
        ASSERT_EQ(1u, fake->packets.size());
        EXPECT_EQ(kAnnexBParameterSets, fake->packets[0].bytes);
    }
    ZRef<ZMediaType> noSize = ZMutableMediaType::videoType(kZMediaTypeH264);
    EXPECT_TRUE(decoder->setSourceType(noSize.get()).failed());
    EXPECT_TRUE(decoder->setSourceType(nullptr).failed());
}

TEST_F(DecoderFixture, SecondSourceTypeIsRefused) {
    ASSERT_TRUE(openAVCC().ok());
    ZDebugCapture capture;
    EXPECT_TRUE(openAVCC().failed());
    EXPECT_EQ(1u, capture.count("decoder is already created."));
}

TEST_F(DecoderFixture, WritesRewriteLengthsSendSetsOnceAndScaleTimestamps) {
    ASSERT_TRUE(openAVCC().ok());
    const Bytes frame = {0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 1, 0x06};
    const Bytes annexB = {0, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 1, 0x06};
    ZRef<ZMediaSample> first = sampleOf(frame, 1.5);
    ASSERT_TRUE(decoder->writeSample(first.get(), 0).ok());
    EXPECT_EQ(annexB, bytesOf(first.get()));  // rewritten in place
    ZRef<ZMediaSample> second = sampleOf(frame, -1.0);
    ASSERT_TRUE(decoder->writeSample(second.get(), 0).ok());

    ASSERT_EQ(2u, runtime->packets.size());
    Bytes joined = kAnnexBParameterSets;
    joined.insert(joined.end(), annexB.begin(), annexB.end());
    EXPECT_EQ(joined, runtime->packets[0].bytes);
    EXPECT_EQ(kZNVPacketEndOfPicture | kZNVPacketTimestamp, runtime->packets[0].flags);
    EXPECT_EQ(150000, runtime->packets[0].timestamp);
    EXPECT_EQ(annexB, runtime->packets[1].bytes);
    EXPECT_EQ(kZNVPacketEndOfPicture, runtime->packets[1].flags);

    // The decoder was made for the coded size with the fixed surface counts.
    EXPECT_EQ(64u, runtime->decoderParams.codedWidth);
    EXPECT_EQ(48u, runtime->decoderParams.targetHeight);
    EXPECT_EQ(20u, runtime->decoderParams.decodeSurfaces);
    EXPECT_EQ(1u, runtime->decoderParams.outputSurfaces);
    EXPECT_EQ(2u, runtime->mapFlags);

    ZRef<ZMediaSample> picture = decoder->readSample();
    ASSERT_TRUE(picture);
    EXPECT_EQ(kZMediaSampleHasTimestamp, picture->flags() & kZMediaSampleHasTimestamp);
    EXPECT_DOUBLE_EQ(1.5, picture->timestamp());
    ZMediaType* type = picture->type();
    ASSERT_NE(nullptr, type);
    EXPECT_EQ(kZMediaTypeNV12, type->subtype());
    EXPECT_EQ(64, type->intForKey(kZMediaTypeWidth));
    EXPECT_EQ(40, type->intForKey(kZMediaTypeHeight));
    EXPECT_EQ(48, type->intForKey(kZMediaTypeDecodedUVRow));
    auto* buffer = ZConformsTo<ZMediaSampleBufferD3D11>(picture->buffer());
    ASSERT_NE(nullptr, buffer);
    ZGPUTexture* texture = buffer->texture();
    ASSERT_NE(nullptr, texture);
    // Expected width by expected height / 2 + coded height rows of one byte.
    EXPECT_EQ(64, texture->desc().width);
    EXPECT_EQ(68, texture->desc().height);
    EXPECT_EQ(kZGPUFormatR8UNorm, texture->desc().format);
    EXPECT_TRUE(texture->isShared());
    EXPECT_EQ(kZGPUBindShaderResource, texture->desc().bindFlags);
    ASSERT_EQ(2u, runtime->copies.size());
    EXPECT_EQ(64u, runtime->copies[0].widthBytes);
    EXPECT_EQ(68u, runtime->copies[0].rows);
    EXPECT_EQ(128u, runtime->copies[0].sourcePitch);
    EXPECT_EQ(67, texture->bytes()[67 * texture->pitch() + 63]);

    ZRef<ZMediaSample> untimed = decoder->readSample();
    ASSERT_TRUE(untimed);
    EXPECT_EQ(buffer->texture(), ZConformsTo<ZMediaSampleBufferD3D11>(untimed->buffer())->texture());
    EXPECT_FALSE(decoder->readSample());
    EXPECT_EQ(runtime->pushes, runtime->pops);
}

TEST_F(DecoderFixture, LengthsPastTheDataFailTheWriteAndLeaveItAlone) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool isAccepted;
        Bytes rewritten;
    };
    const Case cases[] = {
        {"empty", {}, true, {}},
        {"exact fit", {0, 0, 0, 1, 9}, true, {0, 0, 0, 1, 9}},
        {"empty unit", {0, 0, 0, 0, 0, 0, 0, 1, 7}, true, {0, 0, 0, 1, 0, 0, 0, 1, 7}},
        {"one byte short", {0, 0, 0, 2, 9}, false, {0, 0, 0, 2, 9}},
        {"second unit short", {0, 0, 0, 1, 9, 0, 0, 0, 5, 1}, false, {0, 0, 0, 1, 9, 0, 0, 0, 5, 1}},
        {"trailing partial field", {0, 0, 0, 1, 9, 0, 0}, false, {0, 0, 0, 1, 9, 0, 0}},
        {"huge length", {0xFF, 0xFF, 0xFF, 0xFF, 1}, false, {0xFF, 0xFF, 0xFF, 0xFF, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = c.bytes;
        EXPECT_EQ(c.isAccepted, NVidiaH264Decoder::rewriteLengthsToStartCodes(bytes.data(), bytes.size()).ok());
        EXPECT_EQ(c.rewritten, bytes);
    }
    ASSERT_TRUE(openAVCC().ok());
    EXPECT_TRUE(decoder->writeSample(sampleOf({0, 0, 0, 9, 1}, 0.0).get(), 0).failed());
    EXPECT_TRUE(runtime->packets.empty());
}

TEST_F(DecoderFixture, AnnexBSamplesPassUnchanged) {
    ZRef<ZMediaType> type = sourceType(kZMediaTypeH264, kZMediaTypeExtraDataAnnexB, kAnnexBParameterSets);
    ASSERT_TRUE(decoder->setSourceType(type.get()).ok());
    const Bytes annexB = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21};
    ASSERT_TRUE(decoder->writeSample(sampleOf(annexB, 0.0).get(), 0).ok());
    ASSERT_TRUE(decoder->writeSample(sampleOf(annexB, 0.0).get(), 0).ok());
    EXPECT_EQ(annexB, runtime->packets[1].bytes);
    // A timestamp the parser's ticks cannot hold is refused.
    for (double timestamp : {1e14, std::numeric_limits<double>::infinity()})
        EXPECT_TRUE(decoder->writeSample(sampleOf(annexB, timestamp).get(), 0).failed()) << timestamp;
    EXPECT_EQ(2u, runtime->packets.size());
}

TEST_F(DecoderFixture, FailedCallbacksLeaveTheDecoderFailed) {
    struct Case {
        const char* name;
        const char* call;
        int32_t error;
        ZNVVideoFormat format;
        const char* line;
    };
    const ZNVVideoFormat good{kZNVCodecH264, kZNVChroma420, 64, 48, 0, 0, 64, 48};
    const Case cases[] = {
        {"decode fails", "cuvidDecodePicture", 2, good,
         "cuvidDecodePicture failed with error 2 (CUDA_ERROR_OUT_OF_MEMORY) at NVidiaH264Decoder.cpp:"},
        {"map fails", "cuvidMapVideoFrame", 77, good, "cuvidMapVideoFrame failed with error 77 (CUDA_ERROR not found!)"},
        {"copy fails", "cuMemcpy2D", 1, good, "cuMemcpy2D failed with error 1"},
        {"decoder creation fails", "cuvidCreateDecoder", 1, good, "cuvidCreateDecoder failed with error 1"},
        {"4:4:4 chroma", "", 0, {kZNVCodecH264, 3, 64, 48, 0, 0, 64, 48}, "video sequence:"},
        {"not H.264", "", 0, {11, kZNVChroma420, 64, 48, 0, 0, 64, 48}, "video sequence:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<FakeRuntime> fake = FakeRuntime::create();
        fake->format = c.format;
        ZRef<NVidiaH264Decoder> subject = NVidiaH264Decoder::createWithRuntime(fake.get());
        ZRef<ZMediaType> type = sourceType(kZMediaTypeAVCC, kZMediaTypeExtraDataAVCC, avccRecord(4));
        ASSERT_TRUE(subject->setSourceType(type.get()).ok());
        if (*c.call)
            fake->failures[c.call] = c.error;
        ZDebugCapture capture;
        EXPECT_TRUE(subject->writeSample(sampleOf({0, 0, 0, 1, 0x65}, 0.0).get(), 0).failed());
        EXPECT_EQ(1u, capture.count(c.line)) << capture.text();
        // Healed runtime or not, the decoder stays failed.
        fake->failures.clear();
        EXPECT_TRUE(subject->writeSample(sampleOf({0, 0, 0, 1, 0x41}, 0.0).get(), 0).failed());
        EXPECT_TRUE(subject->hasFailed());
        EXPECT_EQ(fake->pushes, fake->pops);
    }
}

TEST_F(DecoderFixture, ParserFailureFailsTheWriteOnly) {
    ASSERT_TRUE(openAVCC().ok());
    runtime->failures["cuvidParseVideoData"] = 2;
    ZDebugCapture capture;
    EXPECT_TRUE(decoder->writeSample(sampleOf({0, 0, 0, 1, 0x65}, 0.0).get(), 0).failed());
    EXPECT_EQ(1u, capture.count("cuvidParseVideoData failed with error 2 (CUDA_ERROR_OUT_OF_MEMORY)"));
    runtime->failures.clear();
    EXPECT_TRUE(decoder->writeSample(sampleOf({0, 0, 0, 1, 0x65}, 0.0).get(), 0).ok());
    // The parameter sets go with the first write the parser took.
    ASSERT_EQ(2u, runtime->packets.size());
    EXPECT_EQ(runtime->packets[0].bytes, runtime->packets[1].bytes);
    EXPECT_EQ(kAnnexBParameterSets, Bytes(runtime->packets[1].bytes.begin(), runtime->packets[1].bytes.begin() + 14));
}

// A picture whose surface is never shown again keeps it busy: the next
// decode onto it gives up after a second.
TEST_F(DecoderFixture, BusySurfaceGivesUpAfterASecond) {
    runtime->isDisplayed = false;
    ASSERT_TRUE(openAVCC().ok());
    ASSERT_TRUE(decoder->writeSample(sampleOf({0, 0, 0, 1, 0x65}, 0.0).get(), 0).ok());
    runtime->nextPicture = 0;
    ZDebugCapture capture;
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(decoder->writeSample(sampleOf({0, 0, 0, 1, 0x41}, 0.0).get(), 0).failed());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(1u, capture.count("decoding surface is busy."));
}

TEST_F(DecoderFixture, LimitsBeforeAndAfterCapabilities) {
    ZH264Resolution resolution;
    int64_t macroblocks = 0;
    ASSERT_TRUE(decoder->maxResolution(&resolution).ok());
    ASSERT_TRUE(decoder->maxMacroblocks(&macroblocks).ok());
    EXPECT_EQ((ZH264Resolution{1920, 1080}), resolution);
    EXPECT_EQ(8100, macroblocks);

    runtime->offersCaps = true;
    runtime->caps = {true, 48, 16, 4096, 2304, 36864};
    ASSERT_TRUE(openAVCC().ok());
    ASSERT_TRUE(decoder->maxResolution(&resolution).ok());
    ASSERT_TRUE(decoder->maxMacroblocks(&macroblocks).ok());
    EXPECT_EQ((ZH264Resolution{4096, 2304}), resolution);
    EXPECT_EQ(36864, macroblocks);

    ZRef<FakeRuntime> unsupported = FakeRuntime::create();
    unsupported->offersCaps = true;
    ZRef<NVidiaH264Decoder> subject = NVidiaH264Decoder::createWithRuntime(unsupported.get());
    ZDebugCapture capture;
    ZRef<ZMediaType> type = sourceType(kZMediaTypeAVCC, kZMediaTypeExtraDataAVCC, avccRecord(4));
    EXPECT_TRUE(subject->setSourceType(type.get()).failed());
    EXPECT_EQ(1u, capture.count("decoding is not supported."));
}

TEST_F(DecoderFixture, InterfacesAnswerAsTabled) {
    auto* hardware = ZConformsTo<MHardwareCodecParams>(decoder);
    ASSERT_NE(nullptr, hardware);
    EXPECT_TRUE(hardware->hardwareAvailable());
    EXPECT_EQ(kZErrNotImplemented, hardware->setUseHardware(true).code());
    EXPECT_EQ(kZErrNotImplemented, hardware->setRequireHardware(true).code());
    EXPECT_TRUE(hardware->usesHardware());
    auto* params = ZConformsTo<MH264DecoderParams>(decoder);
    ASSERT_NE(nullptr, params);
    EXPECT_EQ(kZErrNotImplemented, params->optionalRequest().code());
    EXPECT_NE(nullptr, ZConformsTo<ZVideoDecoder>(decoder));
    EXPECT_STREQ("NVidia H.264 Decoder", decoder->codecName()->UTF8String());

    ZRef<ZArray> types = decoder->outputTypes();
    ASSERT_EQ(1u, types->count());
    EXPECT_EQ(kZMediaTypeNV12, decoder->outputType()->subtype());
    ZRef<ZMutableMediaType> nv12 = ZMutableMediaType::videoType(kZMediaTypeNV12);
    ZRef<ZMutableMediaType> yv12 = ZMutableMediaType::videoType(kZMediaTypeYV12);
    EXPECT_TRUE(decoder->setOutputType(nv12.get()).ok());
    EXPECT_TRUE(decoder->setOutputType(yv12.get()).failed());

    auto* adapter = ZConformsTo<MVideoAdapter>(decoder);
    ASSERT_NE(nullptr, adapter);
    ZRef<ZMediaType> device = ZMediaType::videoTypeWithSubtype(0);
    ZRef<ZVideoAdapterContextDX11> withDevice = ZVideoAdapterContextDX11::init(device.get(), nullptr);
    ZRef<ZVideoAdapterContextDX11> withoutDevice = ZVideoAdapterContextDX11::init(nullptr, nullptr);
    EXPECT_TRUE(adapter->setAdapterContext(withDevice.get()).ok());
    EXPECT_TRUE(adapter->setAdapterContext(withoutDevice.get()).failed());
    EXPECT_TRUE(adapter->setAdapterContext(device.get()).failed());
    EXPECT_TRUE(adapter->setAdapterContext(nullptr).failed());
}

TEST_F(DecoderFixture, AdaptersAreSkippedUntilOneFits) {
    runtime->devices = {{"Slow", 5, 0, 2, 1000000, 1 << 30}, {"Fast", 8, 6, 40, 1700000, uint64_t{8} << 30}};
    runtime->adapters = {{u"Basic", -1, false, 0},
                         {u"Slow one", 0, false, 0},
                         {u"Broken", 1, false, static_cast<int32_t>(0x887A0004u)},
                         {u"Good", 1, false, 0}};
    ZDebugCapture capture;
    ASSERT_TRUE(openAVCC().ok());
    const char* lines[] = {
        "Using GPU Device 1: Fast has SM 8.6 compute capability.",
        "Total amount of global memory: 8192.0000 MB.",
        "adapter [0, Basic] does not support D3D11, skipping.",
        "CUDA device for adapter [1, Slow one] is not the selected one, skipping.",
        "failed to create d3d11 device for adapter [2, Broken] with error [0x887a0004], skipping.",
        "using adapter 3 (Good).",
    };
    for (const char* line : lines)
        EXPECT_EQ(1u, capture.count(line)) << line << "\n" << capture.text();

    struct Case {
        const char* name;
        std::vector<FakeAdapter> adapters;
        int32_t devices;
        const char* line;
    };
    const Case failing[] = {
        {"no adapter", {}, 1, "cannot find suitable adapter."},
        {"compute-only driver", {{u"A", 0, true, 0}}, 1, "adapter [0, A] driver is in TCC mode, skipping."},
        {"enumeration error", {{u"A", 0, false, 0}}, 1, "adapters enumeration failed with error [0x80004005]."},
        {"no device", {{u"A", 0, false, 0}}, 0, "there are no compatible devices."},
    };
    for (const Case& c : failing) {
        SCOPED_TRACE(c.name);
        ZRef<FakeRuntime> fake = FakeRuntime::create();
        fake->adapters = c.adapters;
        fake->devices.resize(static_cast<size_t>(c.devices));
        if (std::string(c.name) == "enumeration error")
            fake->failures["enumAdapter"] = static_cast<int32_t>(0x80004005u);
        ZRef<NVidiaH264Decoder> subject = NVidiaH264Decoder::createWithRuntime(fake.get());
        ZDebugCapture failure;
        ZRef<ZMediaType> type = sourceType(kZMediaTypeAVCC, kZMediaTypeExtraDataAVCC, avccRecord(4));
        EXPECT_TRUE(subject->setSourceType(type.get()).failed());
        EXPECT_EQ(1u, failure.count(c.line)) << failure.text();
    }
}

TEST_F(DecoderFixture, DestructionReleasesEveryHandle) {
    {
        ZRef<FakeRuntime> fake = FakeRuntime::create();
        ZRef<NVidiaH264Decoder> subject = NVidiaH264Decoder::createWithRuntime(fake.get());
        ZRef<ZMediaType> type = sourceType(kZMediaTypeAVCC, kZMediaTypeExtraDataAVCC, avccRecord(4));
        ASSERT_TRUE(subject->setSourceType(type.get()).ok());
        ASSERT_TRUE(subject->writeSample(sampleOf({0, 0, 0, 1, 0x65}, 0.0).get(), 0).ok());
        EXPECT_GT(fake->liveHandles, 0);
        subject = nullptr;
        EXPECT_EQ(0, fake->liveHandles);
        EXPECT_EQ(fake->pushes, fake->pops);
    }
    // A refused parser leaves nothing behind, and a second attempt works.
    ZRef<FakeRuntime> fake = FakeRuntime::create();
    ZRef<NVidiaH264Decoder> subject = NVidiaH264Decoder::createWithRuntime(fake.get());
    ZRef<ZMediaType> type = sourceType(kZMediaTypeAVCC, kZMediaTypeExtraDataAVCC, avccRecord(4));
    fake->failures["cuvidCreateVideoParser"] = 1;
    EXPECT_TRUE(subject->setSourceType(type.get()).failed());
    EXPECT_EQ(0, fake->liveHandles);
    fake->failures.clear();
    EXPECT_TRUE(subject->setSourceType(type.get()).ok());
    EXPECT_EQ(2, fake->liveHandles);  // the context and the parser
    subject = nullptr;
    EXPECT_EQ(0, fake->liveHandles);
}

// On this machine there is no driver: the first step already fails.
TEST(NVidiaH264DecoderRealRuntimeTest, MissingRuntimeRefusesTheSource) {
    ZRef<NVidiaH264Decoder> subject = NVidiaH264Decoder::create();
    ASSERT_TRUE(subject);
    ZDebugCapture capture;
    ZRef<ZMediaType> type = sourceType(kZMediaTypeAVCC, kZMediaTypeExtraDataAVCC, avccRecord(4));
    EXPECT_EQ(kZErrFail, subject->setSourceType(type.get()).code());
    EXPECT_EQ(1u, capture.count("failed to initialize nvapi with result [-4]."));
}

}  // namespace
