#include "ArborMedia/Audio/ZMFAACEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborMedia/Media/ZMFApiLoader.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "ArborMedia/MediaRuntime/ZMFAACTransformLibav.h"
#include "ArborMedia/MediaRuntime/ZMFRuntime.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

struct Bench {
    ZRef<ZMFRuntime> runtime = ZMFRuntime::create();
    ZRef<ZMFAACTransformRecord> record = ZMFAACTransformLibav::addTo(runtime.get());
    ZRef<ZMFAACEncoder> encoder = ZMFAACEncoder::createWithLoader(ZMFApiLoader::createWithRuntime(runtime));
};

// Interleaved 16-bit samples of a sine tone, from sample `first` on.
std::vector<int16_t> tone(int32_t rate, int32_t channels, int32_t frames, int64_t first, double hz) {
    std::vector<int16_t> out(size_t(frames) * channels);
    for (int32_t i = 0; i < frames; ++i)
        for (int32_t c = 0; c < channels; ++c)
            out[size_t(i) * channels + c] =
                static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * double(first + i) / rate));
    return out;
}

ZRef<ZMediaSample> pcmSample(ZMediaType* type, const std::vector<int16_t>& pcm, double time) {
    return ZMediaSample::sampleWithBytes(type, pcm.data(), pcm.size() * 2, 0, time, nullptr);
}

TEST(ZMFAACEncoderTest, FormatsItTakes) {
    struct Case {
        int32_t rate, channels, bits;
        ZResult expected;
    } cases[] = {{48000, 2, 16, kZOK},       {44100, 1, 16, kZOK},       {8000, 2, 16, kZErrFail},
                 {16000, 2, 16, kZErrFail},  {24000, 1, 16, kZErrFail},  {48000, 3, 16, kZErrFail},
                 {48000, 2, 8, kZErrFail},   {48000, 2, 24, kZErrFail}};
    for (const Case& c : cases) {
        Bench bench;
        EXPECT_EQ(bench.encoder->setSourceType(ZMediaType::pcmType(c.channels, c.rate, c.bits).get()), c.expected)
            << c.rate << " " << c.channels << " " << c.bits;
        ZRef<ZMediaType> output = bench.encoder->outputType();
        EXPECT_EQ(static_cast<bool>(output), c.expected == kZOK);
        if (output) {
            EXPECT_EQ(output->subtype(), 1103);
            EXPECT_EQ(output->intForKey(kZMediaTypeBlockAlign), c.channels * 2);
            EXPECT_EQ(output->intForKey(kZMediaTypeAvgBytesPerSec), 20000);
            EXPECT_EQ(output->intForKey(kZMediaTypeSampleRate), c.rate);
        }
    }
    Bench bench;
    EXPECT_EQ(bench.encoder->setOutputType(ZMediaType::audioTypeWithSubtype(1103).get()), kZOK);
    EXPECT_EQ(bench.encoder->setOutputType(ZMediaType::audioTypeWithSubtype(kZMediaTypeOpus).get()), kZErrFail);
    ZRef<ZArray> types = bench.encoder->outputTypes();
    ASSERT_EQ(types->count(), 1u);
    EXPECT_EQ(ZConformsTo<ZMediaType>(types->objectAtIndexUnretained(0))->subtype(), 1103);
    EXPECT_FALSE(bench.encoder->readSample());
    EXPECT_EQ(bench.encoder->writeSample(pcmSample(ZMediaType::pcmType(2, 48000, 16).get(), tone(48000, 2, 480, 0, 440), 0).get(), 0),
              kZErrFail) << "no source type yet";

    // The sound channel's first choice, on the stand-in runtime.
    ZRef<ZObject> first = ZClassFactory::shared()->createInstance(true, ZMediaTransform::AudioEncoder::kClassName, 0);
    ASSERT_TRUE(first);
    EXPECT_STREQ(first->className(), "ZMFAACEncoder");
    EXPECT_EQ(ZConformsTo<ZMediaTransform>(first.get())->setSourceType(ZMediaType::pcmType(2, 48000, 16).get()), kZOK);

    // Without a runtime, or with one that cannot make the transform, it
    // offers nothing and steps aside.
    for (ZRef<ZMFApiLoader> loader : {ZMFApiLoader::createWithRuntime(nullptr),
                                      ZMFApiLoader::createWithRuntime(ZMFRuntime::create())}) {
        ZRef<ZMFAACEncoder> missing = ZMFAACEncoder::createWithLoader(loader);
        EXPECT_EQ(missing->outputTypes()->count(), 0u);
        const ZResult expected = loader->isLoaded() ? ZResult(kZErrFail) : ZResult(-10130);
        EXPECT_EQ(missing->setSourceType(ZMediaType::pcmType(2, 48000, 16).get()), expected);
    }
}

// Whole blocks go in with their own time and a duration from the rate; the
// remainder of a block waits for the next write.
TEST(ZMFAACEncoderTest, BlocksTimesAndDurations) {
    Bench bench;
    ZRef<ZMediaType> type = ZMediaType::pcmType(2, 48000, 16);
    ASSERT_EQ(bench.encoder->setSourceType(type.get()), kZOK);
    ASSERT_EQ(bench.encoder->writeSample(pcmSample(type.get(), tone(48000, 2, 480, 0, 440), 1.5).get(), 0), kZOK);
    // Three bytes: less than one block of four.
    const uint8_t odd[3] = {1, 2, 3};
    ASSERT_EQ(bench.encoder->writeSample(ZMediaSample::sampleWithBytes(type.get(), odd, 3, 0, 1.51, nullptr).get(), 0),
              kZOK);
    const uint8_t one[1] = {4};
    ASSERT_EQ(bench.encoder->writeSample(ZMediaSample::sampleWithBytes(type.get(), one, 1, 0, 1.52, nullptr).get(), 0),
              kZOK);
    const std::vector<ZMFAACTransformRecord::Input> inputs = bench.record->inputs();
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].duration, 100000);  // 10 ms of 48 kHz stereo
    EXPECT_EQ(inputs[0].time, 15000000);
    EXPECT_EQ(inputs[0].bytes, 1920u);
    EXPECT_EQ(inputs[1].bytes, 4u) << "the 3 + 1 bytes made one block";
    EXPECT_EQ(inputs[1].duration, 208);  // 1 / 48000 s, truncated
}

// libavcodec decodes every sample back to the tone, 1024 samples a frame.
TEST(ZMFAACEncoderTest, LibavcodecDecodesTheTone) {
    const std::string tree = getenv("TELVANE_SOURCE_DIR") ? getenv("TELVANE_SOURCE_DIR") : ".";
    struct Case {
        int32_t rate, channels;
        double hz;
    } cases[] = {{48000, 2, 1000.0}, {44100, 1, 440.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.channels));
        Bench bench;
        ZRef<ZMediaType> type = ZMediaType::pcmType(c.channels, c.rate, 16);
        ASSERT_EQ(bench.encoder->setSourceType(type.get()), kZOK);
        const int32_t chunk = c.rate / 100;  // 10 ms writes for 2 s
        std::string packets;
        int count = 0;
        double lastTime = -1;
        for (int i = 0; i < 200; ++i) {
            ASSERT_EQ(bench.encoder->writeSample(
                          pcmSample(type.get(), tone(c.rate, c.channels, chunk, int64_t(i) * chunk, c.hz), i / 100.0).get(), 0),
                      kZOK);
            while (ZRef<ZMediaSample> s = bench.encoder->readSample()) {
                EXPECT_EQ(s->type()->subtype(), 1103);
                EXPECT_GT(s->timestamp(), lastTime);
                lastTime = s->timestamp();
                const auto length = static_cast<uint32_t>(s->buffer()->length());
                packets.append(reinterpret_cast<const char*>(&length), 4);
                packets.append(reinterpret_cast<const char*>(s->buffer()->bytes()), length);
                ++count;
            }
        }
        // 2 s of sound in 1024-sample frames, less the encoder's delay.
        EXPECT_GE(count, 2 * c.rate / 1024 - 3);
        ZTemporaryDirectory dir;
        // The configuration a transform of the same setup gives its output
        // type (the encoder does not keep it).
        ZRef<ZMFTransform> transform;
        ASSERT_EQ(bench.runtime->createInstance(kZMFAACEncoderClsid, transform), kZMFOK);
        ZRef<ZMFMediaType> in, out;
        ASSERT_EQ(transform->inputAvailableType(0, in), kZMFOK);
        ASSERT_EQ(in->setUINT32(kZMFAudioBitsKey, 16), kZMFOK);
        ASSERT_EQ(in->setUINT32(kZMFAudioRateKey, c.rate), kZMFOK);
        ASSERT_EQ(in->setUINT32(kZMFAudioChannelsKey, c.channels), kZMFOK);
        ASSERT_EQ(transform->setInputType(in.get()), kZMFOK);
        ASSERT_EQ(transform->outputAvailableType(0, out), kZMFOK);
        ASSERT_EQ(out->setUINT32(kZMFAudioRateKey, c.rate), kZMFOK);
        ASSERT_EQ(out->setUINT32(kZMFAudioChannelsKey, c.channels), kZMFOK);
        ASSERT_EQ(out->setUINT32(kZMFAudioAvgBytesKey, 20000), kZMFOK);
        ASSERT_EQ(transform->setOutputType(out.get()), kZMFOK);
        std::vector<uint8_t> config;
        ASSERT_EQ(out->getBlob(kZMFUserDataKey, &config), kZMFOK);
        ASSERT_TRUE(ZWriteFile(dir.path() + "/config", std::string(config.begin(), config.end())));
        ASSERT_TRUE(ZWriteFile(dir.path() + "/packets", packets));
        ZPeerOutput peer = ZRunPeerCommand("/usr/bin/python3 " + tree + "/tests/ArborMedia/Audio/aac_peer.py " +
                                           dir.path() + "/config " + dir.path() + "/packets " + dir.path() + "/pcm 2>&1");
        ASSERT_TRUE(peer.ok) << peer.text;
        EXPECT_NE(peer.text.find("rate " + std::to_string(c.rate) + " channels " + std::to_string(c.channels)),
                  std::string::npos)
            << peer.text;
        ZPeerOutput peak = ZRunPeerCommand("/usr/bin/python3 " + tree + "/tests/ArborMedia/Audio/tone_peak.py " +
                                           std::to_string(c.rate) + " " + dir.path() + "/pcm 2>&1");
        ASSERT_TRUE(peak.ok) << peak.text;
        EXPECT_NEAR(atof(peak.text.c_str()), c.hz, 2.0) << peak.text;
    }
}

}  // namespace
