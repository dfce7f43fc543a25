#include "ArborMedia/Audio/ZOpusDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Audio/ZOpusEncoder.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "Support/ZDebugCapture.h"

namespace {

ZRef<ZMediaType> opusType(int32_t rate, int32_t channels) {
    ZRef<ZMutableMediaType> type = ZMutableMediaType::audioType(kZMediaTypeOpus);
    EXPECT_TRUE(type->setIntForKey(kZMediaTypeSampleRate, rate).ok());
    EXPECT_TRUE(type->setIntForKey(kZMediaTypeChannels, channels).ok());
    return type;
}

// Opus packets of a 1 kHz tone from our encoder, timed from 3.0 s.
std::vector<ZRef<ZMediaSample>> tonePackets(int32_t rate, int32_t channels, int count) {
    ZRef<ZOpusEncoder> encoder = ZOpusEncoder::create();
    EXPECT_TRUE(encoder->setSourceType(ZMediaType::pcmType(channels, rate, 16).get()).ok());
    const int64_t frames = static_cast<int64_t>(rate) / 50 * count;
    std::vector<int16_t> pcm(static_cast<size_t>(frames * channels));
    for (int64_t f = 0; f < frames; ++f)
        for (int32_t c = 0; c < channels; ++c)
            pcm[static_cast<size_t>(f * channels + c)] =
                static_cast<int16_t>(lround(10000.0 * sin(2.0 * M_PI * 1000.0 * static_cast<double>(f) / rate)));
    ZRef<ZMediaType> type = ZMediaType::pcmType(channels, rate, 16);
    ZRef<ZMediaSample> sample = ZMediaSample::sampleWithBytes(type.get(), pcm.data(), pcm.size() * 2, 0, 3.0, nullptr);
    EXPECT_TRUE(encoder->writeSample(sample.get(), 0).ok());
    std::vector<ZRef<ZMediaSample>> packets;
    while (ZRef<ZMediaSample> packet = encoder->readSample())
        packets.push_back(packet);
    return packets;
}

// The strength of one frequency in the first channel (a single DFT bin).
double strengthAt(const int16_t* pcm, size_t frames, int32_t channels, int32_t rate, double hz) {
    double re = 0, im = 0;
    for (size_t f = 0; f < frames; ++f) {
        const double phase = 2.0 * M_PI * hz * static_cast<double>(f) / rate;
        re += pcm[f * static_cast<size_t>(channels)] * cos(phase);
        im += pcm[f * static_cast<size_t>(channels)] * sin(phase);
    }
    return sqrt(re * re + im * im) / static_cast<double>(frames);
}

TEST(ZOpusDecoderTest, AcceptsOpusOfTheCodecsRatesAndChannels) {
    struct Case {
        int32_t subtype, rate, channels;
        int32_t expected;
    };
    const Case cases[] = {{kZMediaTypeOpus, 48000, 2, 0},  {kZMediaTypeOpus, 8000, 1, 0},
                          {kZMediaTypeOpus, 44100, 2, -1}, {kZMediaTypeOpus, 48000, 3, -1},
                          {kZMediaTypePCM, 48000, 2, -1}};
    for (const Case& c : cases) {
        ZRef<ZMutableMediaType> type = ZMutableMediaType::audioType(c.subtype);
        ASSERT_TRUE(type->setIntForKey(kZMediaTypeSampleRate, c.rate).ok());
        ASSERT_TRUE(type->setIntForKey(kZMediaTypeChannels, c.channels).ok());
        ZRef<ZOpusDecoder> decoder = ZOpusDecoder::create();
        EXPECT_EQ(decoder->setSourceType(type.get()).code(), c.expected) << c.rate << " " << c.channels;
        ZRef<ZMediaType> output = decoder->outputType();
        EXPECT_EQ(static_cast<bool>(output), c.expected == 0);
        if (output) {
            EXPECT_TRUE(output->isEqual(ZMediaType::pcmType(c.channels, c.rate, 16).get()));
        }
    }
    ZRef<ZOpusDecoder> fresh = ZOpusDecoder::create();
    EXPECT_FALSE(fresh->readSample());
    EXPECT_EQ(fresh->codecName()->UTF8String(), std::string("opus"));
    EXPECT_EQ(fresh->setOutputType(ZMediaType::audioTypeWithSubtype(kZMediaTypePCM).get()).code(), kZErrNotImplemented);
    ZRef<ZArray> types = fresh->outputTypes();
    ASSERT_EQ(types->count(), 1u);
    ZMediaType* placeholder = ZConformsTo<ZMediaType>(types->objectAtIndexUnretained(0));
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->subtype(), kZMediaTypePCM);
    EXPECT_EQ(placeholder->attributes()->count(), 0u);
    // Nothing decodes before a source type.
    std::vector<ZRef<ZMediaSample>> packets = tonePackets(48000, 2, 1);
    EXPECT_EQ(fresh->writeSample(packets[0].get(), 0).code(), -1);
}

TEST(ZOpusDecoderTest, DecodesPacketsBackToTheToneWithTheirTimes) {
    struct Case {
        int32_t rate, channels;
    };
    for (const Case& c : {Case{48000, 2}, Case{16000, 1}}) {
        std::vector<ZRef<ZMediaSample>> packets = tonePackets(c.rate, c.channels, 10);
        ASSERT_EQ(packets.size(), 10u);
        ZRef<ZOpusDecoder> decoder = ZOpusDecoder::create();
        ASSERT_TRUE(decoder->setSourceType(opusType(c.rate, c.channels).get()).ok());
        std::vector<int16_t> pcm;
        for (size_t i = 0; i < packets.size(); ++i) {
            ASSERT_TRUE(decoder->writeSample(packets[i].get(), 0).ok());
            ZRef<ZMediaSample> out = decoder->readSample();
            ASSERT_TRUE(out);
            EXPECT_FALSE(decoder->readSample());  // handed over once
            EXPECT_NEAR(out->timestamp(), 3.0 + 0.02 * static_cast<double>(i), 1e-9);
            EXPECT_EQ(out->buffer()->length(), static_cast<uint64_t>(c.rate / 50 * c.channels * 2));
            const auto* samples = reinterpret_cast<const int16_t*>(out->buffer()->bytes());
            pcm.insert(pcm.end(), samples, samples + out->buffer()->length() / 2);
        }
        // Past the codec's start-up, the tone dominates its neighbours.
        const size_t skip = static_cast<size_t>(c.rate / 50 * 2);
        const size_t frames = pcm.size() / static_cast<size_t>(c.channels) - skip;
        const int16_t* steady = pcm.data() + skip * static_cast<size_t>(c.channels);
        const double atTone = strengthAt(steady, frames, c.channels, c.rate, 1000);
        EXPECT_GT(atTone, 3000.0);
        EXPECT_GT(atTone, 20 * strengthAt(steady, frames, c.channels, c.rate, 1500));
        EXPECT_GT(atTone, 20 * strengthAt(steady, frames, c.channels, c.rate, 700));
    }
}

TEST(ZOpusDecoderTest, KeepsOnlyTheLastUnreadOutputAndSurvivesBadPackets) {
    std::vector<ZRef<ZMediaSample>> packets = tonePackets(48000, 2, 2);
    ZRef<ZOpusDecoder> decoder = ZOpusDecoder::create();
    ASSERT_TRUE(decoder->setSourceType(opusType(48000, 2).get()).ok());
    ASSERT_TRUE(decoder->writeSample(packets[0].get(), 0).ok());
    ASSERT_TRUE(decoder->writeSample(packets[1].get(), 0).ok());
    ZDebugCapture debug;
    // A packet whose table-of-contents byte announces code 3 with a frame
    // count of 0 is invalid; the empty packet too.
    const uint8_t broken[] = {0x03, 0x00};
    ZRef<ZMediaType> type = opusType(48000, 2);
    ZRef<ZMediaSample> bad = ZMediaSample::sampleWithBytes(type.get(), broken, sizeof broken, 0, 9.0, nullptr);
    EXPECT_EQ(decoder->writeSample(bad.get(), 0).code(), -1);
    EXPECT_EQ(debug.count("opus decode failed"), 1u);
    ZRef<ZMediaSample> last = decoder->readSample();
    ASSERT_TRUE(last);
    EXPECT_NEAR(last->timestamp(), 3.02, 1e-9);
    EXPECT_FALSE(decoder->readSample());
    // A packet without a time gives output without one.
    ZRef<ZMediaSample> untimed = ZMediaSample::sampleWithBytes(type.get(), packets[0]->buffer()->bytes(),
                                                               packets[0]->buffer()->length(), 0, -1.0, nullptr);
    ASSERT_TRUE(decoder->writeSample(untimed.get(), 0).ok());
    ZRef<ZMediaSample> out = decoder->readSample();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->timestamp(), -1.0);
}

}  // namespace
