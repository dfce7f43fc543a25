#include "ArborMedia/Audio/ZOpusEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

// Interleaved 16-bit PCM of a sine tone, starting at frame `first`.
std::vector<int16_t> tone(int32_t rate, int32_t channels, double hz, int64_t first, int64_t frames) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames * channels));
    for (int64_t f = 0; f < frames; ++f) {
        const double t = static_cast<double>(first + f) / rate;
        const auto v = static_cast<int16_t>(lround(12000.0 * sin(2.0 * M_PI * hz * t)));
        for (int32_t c = 0; c < channels; ++c)
            pcm[static_cast<size_t>(f * channels + c)] = v;
    }
    return pcm;
}

ZRef<ZMediaSample> pcmSample(const std::vector<int16_t>& pcm, int32_t rate, int32_t channels, double time) {
    ZRef<ZMediaType> type = ZMediaType::pcmType(channels, rate, 16);
    return ZMediaSample::sampleWithBytes(type.get(), pcm.data(), pcm.size() * 2, 0, time, nullptr);
}

ZRef<ZOpusEncoder> configured(int32_t rate = 48000, int32_t channels = 2) {
    ZRef<ZOpusEncoder> encoder = ZOpusEncoder::create();
    ZRef<ZMediaType> type = ZMediaType::pcmType(channels, rate, 16);
    EXPECT_TRUE(encoder->setSourceType(type.get()).ok());
    return encoder;
}

std::vector<double> drainTimes(ZOpusEncoder& encoder) {
    std::vector<double> times;
    while (ZRef<ZMediaSample> packet = encoder.readSample())
        times.push_back(packet->timestamp());
    return times;
}

TEST(ZOpusEncoderTest, AcceptsOnlyOpusRatesMonoOrStereoAnd16Bits) {
    struct Case {
        int32_t subtype, rate, channels, depth;
        bool hasDepth;
        int32_t expected;
    };
    const Case cases[] = {
        {kZMediaTypePCM, 48000, 2, 16, true, 0},   {kZMediaTypePCM, 8000, 1, 16, true, 0},
        {kZMediaTypePCM, 12000, 2, 16, true, 0},   {kZMediaTypePCM, 16000, 1, 16, true, 0},
        {kZMediaTypePCM, 24000, 2, 16, true, 0},   {kZMediaTypePCM, 44100, 2, 16, true, -1},
        {kZMediaTypePCM, 48000, 3, 16, true, -1},  {kZMediaTypePCM, 48000, 0, 16, true, -1},
        {kZMediaTypePCM, 48000, 2, 24, true, -1},  {kZMediaTypePCM, 48000, 2, 16, false, -1},
        {kZMediaTypeOpus, 48000, 2, 16, true, -1},
    };
    for (const Case& c : cases) {
        ZRef<ZMutableMediaType> type = ZMutableMediaType::audioType(c.subtype);
        ASSERT_TRUE(type->setIntForKey(kZMediaTypeSampleRate, c.rate).ok());
        ASSERT_TRUE(type->setIntForKey(kZMediaTypeChannels, c.channels).ok());
        if (c.hasDepth) {
            ASSERT_TRUE(type->setIntForKey(kZMediaTypeDepthBits, c.depth).ok());
        }
        ZRef<ZOpusEncoder> encoder = ZOpusEncoder::create();
        EXPECT_EQ(encoder->setSourceType(type.get()).code(), c.expected) << c.rate << " " << c.channels << " " << c.depth;
        ZRef<ZMediaType> output = encoder->outputType();
        if (c.expected == 0) {
            ASSERT_TRUE(output);
            EXPECT_EQ(output->subtype(), kZMediaTypeOpus);
            EXPECT_EQ(output->intForKey(kZMediaTypeSampleRate), c.rate);
            EXPECT_EQ(output->intForKey(kZMediaTypeChannels), c.channels);
            EXPECT_FALSE(output->hasKey(kZMediaTypeDepthBits));
        } else {
            EXPECT_FALSE(output);
            std::vector<int16_t> pcm(1920 * 2);
            ZRef<ZMediaSample> sample = pcmSample(pcm, 48000, 2, 0.0);
            EXPECT_EQ(encoder->writeSample(sample.get(), 0).code(), -1);
        }
    }
}

TEST(ZOpusEncoderTest, OutputTypeAndEmptyReads) {
    ZRef<ZOpusEncoder> encoder = ZOpusEncoder::create();
    EXPECT_FALSE(encoder->readSample());
    ZRef<ZArray> before = encoder->outputTypes();
    ASSERT_EQ(before->count(), 1u);
    ZMediaType* placeholder = ZConformsTo<ZMediaType>(before->objectAtIndexUnretained(0));
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->subtype(), kZMediaTypeOpus);
    EXPECT_EQ(placeholder->attributes()->count(), 0u);
    EXPECT_TRUE(encoder->setOutputType(ZMediaType::audioTypeWithSubtype(kZMediaTypeOpus).get()).ok());
    EXPECT_EQ(encoder->setOutputType(ZMediaType::audioTypeWithSubtype(kZMediaTypeMP4A).get()).code(), -1);
    EXPECT_FALSE(encoder->outputType());
    EXPECT_EQ(encoder->optionalRequest().code(), kZErrNotImplemented);
    EXPECT_FALSE(encoder->codecName());
    // The parameter setters need a codec state.
    EXPECT_EQ(encoder->setBitrate(64000).code(), -1);
    EXPECT_EQ(encoder->setComplexity(5).code(), -1);
    ZRef<ZOpusEncoder> ready = configured();
    EXPECT_TRUE(ready->setBitrate(64000).ok());
    EXPECT_TRUE(ready->setComplexity(5).ok());
    int32_t bitrate = 0, complexity = 0;
    ASSERT_TRUE(ready->bitrate(&bitrate).ok());
    ASSERT_TRUE(ready->complexity(&complexity).ok());
    EXPECT_EQ(bitrate, 64000);
    EXPECT_EQ(complexity, 5);
    EXPECT_EQ(ready->setComplexity(11).code(), -1);
}

// 10 ms writes give a packet every second write, timed at the first of the
// two; one 50 ms write gives two packets 0.02 s apart and keeps 10 ms, so
// the next packet starts 0.01 s before the following write.
TEST(ZOpusEncoderTest, PacketsCarryTheTimeOfTheirFirstByte) {
    ZRef<ZOpusEncoder> encoder = configured();
    std::vector<double> times;
    for (int i = 0; i < 6; ++i) {
        ZRef<ZMediaSample> sample = pcmSample(tone(48000, 2, 1000, i * 480, 480), 48000, 2, 5.0 + i * 0.01);
        ASSERT_TRUE(encoder->writeSample(sample.get(), 0).ok());
        const std::vector<double> got = drainTimes(*encoder);
        ASSERT_EQ(got.size(), i % 2 == 1 ? 1u : 0u) << i;
        times.insert(times.end(), got.begin(), got.end());
    }
    ASSERT_EQ(times.size(), 3u);
    EXPECT_DOUBLE_EQ(times[0], 5.0);
    EXPECT_DOUBLE_EQ(times[1], 5.02);
    EXPECT_DOUBLE_EQ(times[2], 5.04);

    ZRef<ZOpusEncoder> batch = configured();
    ZRef<ZMediaSample> fifty = pcmSample(tone(48000, 2, 1000, 0, 2400), 48000, 2, 1.0);
    ASSERT_TRUE(batch->writeSample(fifty.get(), 0).ok());
    std::vector<double> first = drainTimes(*batch);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_DOUBLE_EQ(first[0], 1.0);
    EXPECT_DOUBLE_EQ(first[1], 1.02);
    EXPECT_EQ(batch->pendingByteCount(), 480u * 4);
    ZRef<ZMediaSample> next = pcmSample(tone(48000, 2, 1000, 2400, 480), 48000, 2, 1.05);
    ASSERT_TRUE(batch->writeSample(next.get(), 0).ok());
    std::vector<double> second = drainTimes(*batch);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_DOUBLE_EQ(second[0], 1.05 - 0.01);
    EXPECT_EQ(batch->pendingByteCount(), 0u);

    // Without a time the packets count from -1.0 by 0.02 s.
    ZRef<ZOpusEncoder> untimed = configured(16000, 1);
    ZRef<ZMediaType> type = ZMediaType::pcmType(1, 16000, 16);
    std::vector<int16_t> pcm = tone(16000, 1, 1000, 0, 640);
    ZRef<ZMediaSample> bare = ZMediaSample::sampleWithBytes(type.get(), pcm.data(), pcm.size() * 2, 0, -1.0, nullptr);
    ASSERT_TRUE(untimed->writeSample(bare.get(), 0).ok());
    ZRef<ZMediaSample> p0 = untimed->readSample();
    ZRef<ZMediaSample> p1 = untimed->readSample();
    ASSERT_TRUE(p0 && p1);
    EXPECT_DOUBLE_EQ(p0->storedTimestamp(), -1.0);
    EXPECT_NEAR(p1->storedTimestamp(), -0.98, 1e-12);
}

// An encoder whose codec fails on chosen frames.
class ZFailingOpusEncoder : public ZOpusEncoder {
public:
    static ZRef<ZFailingOpusEncoder> create() { return ZRef<ZFailingOpusEncoder>(new ZFailingOpusEncoder()); }
    int32_t failAtFrame = -1;  // counted over the encoder's life
    int32_t framesSeen = 0;

protected:
    int32_t encodeFrame(const int16_t* pcm, uint8_t* out, int32_t capacity) override {
        if (framesSeen++ == failAtFrame)
            return -3;  // an internal codec error
        return ZOpusEncoder::encodeFrame(pcm, out, capacity);
    }
};

// A failing frame stops the write; the frames before it are queued once and
// their PCM leaves the buffer, so the next write neither repeats them nor
// shifts the times.
TEST(ZOpusEncoderTest, EncodingErrorDropsWhatWasAlreadyEncoded) {
    ZRef<ZFailingOpusEncoder> encoder = ZFailingOpusEncoder::create();
    ASSERT_TRUE(encoder->setSourceType(ZMediaType::pcmType(2, 48000, 16).get()).ok());
    encoder->failAtFrame = 1;
    ZDebugCapture debug;
    ZRef<ZMediaSample> sixty = pcmSample(tone(48000, 2, 1000, 0, 2880), 48000, 2, 2.0);
    EXPECT_EQ(encoder->writeSample(sixty.get(), 0).code(), -1);
    EXPECT_EQ(debug.count("opus enc fail -3"), 1u);
    EXPECT_EQ(encoder->pendingByteCount(), 1920u * 4);
    ZRef<ZMediaSample> more = pcmSample(tone(48000, 2, 1000, 2880, 960), 48000, 2, 2.06);
    ASSERT_TRUE(encoder->writeSample(more.get(), 0).ok());
    const std::vector<double> times = drainTimes(*encoder);
    ASSERT_EQ(times.size(), 4u);
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_NEAR(times[i], 2.0 + 0.02 * static_cast<double>(i), 1e-12) << i;
    EXPECT_EQ(encoder->pendingByteCount(), 0u);
}

// libavcodec's own Opus decoder takes the packets back to the tone, 960
// samples each, and the packets muxed into Ogg pass opusinfo.
TEST(ZOpusEncoderTest, PacketsDecodeInAnotherDecoderAndMuxIntoOgg) {
    struct Case {
        int32_t rate, channels;
    };
    const Case cases[] = {{48000, 2}, {16000, 1}};
    for (const Case& c : cases) {
        ZRef<ZOpusEncoder> encoder = configured(c.rate, c.channels);
        ZTemporaryDirectory folder;
        ASSERT_TRUE(folder.isValid());
        const std::string packetsPath = folder.path() + "/packets";
        FILE* file = fopen(packetsPath.c_str(), "wb");
        ASSERT_TRUE(file);
        const int64_t frames10ms = c.rate / 100;
        for (int i = 0; i < 100; ++i) {
            ZRef<ZMediaSample> sample =
                pcmSample(tone(c.rate, c.channels, 1000, i * frames10ms, frames10ms), c.rate, c.channels, i * 0.01);
            ASSERT_TRUE(encoder->writeSample(sample.get(), 0).ok());
            while (ZRef<ZMediaSample> packet = encoder->readSample()) {
                const auto length = static_cast<uint32_t>(packet->buffer()->length());
                const double time = packet->timestamp();
                fwrite(&length, 4, 1, file);
                fwrite(&time, 8, 1, file);
                fwrite(packet->buffer()->bytes(), 1, length, file);
            }
        }
        fclose(file);
        const std::string source = getenv("TELVANE_SOURCE_DIR") ? getenv("TELVANE_SOURCE_DIR") : ".";
        const std::string ogg = folder.path() + "/tone.opus";
        ZPeerOutput peer = ZRunPeerCommand("/usr/bin/python3 " + source + "/tests/ArborMedia/Audio/opus_peer.py " +
                                           packetsPath + " " + std::to_string(c.rate) + " " +
                                           std::to_string(c.channels) + " 1000 " + ogg + " 2>&1");
        EXPECT_TRUE(peer.ok) << peer.text;
        EXPECT_EQ(peer.text.rfind("ok ", 0), 0u) << peer.text;
        ZPeerOutput info = ZRunPeerCommand("opusinfo " + ogg + " 2>&1");
        EXPECT_TRUE(info.ok) << info.text;
        EXPECT_EQ(info.text.find("WARNING"), std::string::npos) << info.text;
        EXPECT_NE(info.text.find("Total data length"), std::string::npos) << info.text;
    }
}

}  // namespace
