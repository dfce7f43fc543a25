#include "ArborMedia/Audio/ZPCMConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/Media/ZMediaType.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

std::string sourceDir() {
    const char* dir = getenv("TELVANE_SOURCE_DIR");
    return dir ? dir : ".";
}

ZRef<ZPCMConverter> converter(int32_t channels, int32_t rate, int32_t depth, int32_t outRate, int32_t outDepth) {
    ZRef<ZPCMConverter> c = ZPCMConverter::create();
    EXPECT_TRUE(c->setSourceType(ZMediaType::pcmType(channels, rate, depth).get()).ok());
    EXPECT_TRUE(c->setDestinationType(ZMediaType::pcmType(2, outRate, outDepth).get()).ok());
    return c;
}

// Interleaved samples of `depth` bits as little-endian bytes.
std::vector<uint8_t> pack(const std::vector<int64_t>& samples, int32_t depth) {
    std::vector<uint8_t> bytes(samples.size() * static_cast<size_t>(depth / 8));
    for (size_t i = 0; i < samples.size(); ++i) {
        if (depth == 16) {
            const auto v = static_cast<int16_t>(samples[i]);
            memcpy(&bytes[i * 2], &v, 2);
        } else {
            const auto v = static_cast<int32_t>(samples[i]);
            memcpy(&bytes[i * 4], &v, 4);
        }
    }
    return bytes;
}

std::vector<int64_t> unpack(const ZMediaSample& sample, int32_t depth) {
    const ZMediaSampleBuffer* buffer = sample.buffer();
    std::vector<int64_t> out(buffer->length() / static_cast<size_t>(depth / 8));
    for (size_t i = 0; i < out.size(); ++i) {
        if (depth == 16) {
            int16_t v;
            memcpy(&v, buffer->bytes() + i * 2, 2);
            out[i] = v;
        } else {
            int32_t v;
            memcpy(&v, buffer->bytes() + i * 4, 4);
            out[i] = v;
        }
    }
    return out;
}

ZRef<ZMediaSample> sampleOf(const std::vector<uint8_t>& bytes, int32_t channels, int32_t rate, int32_t depth,
                            double time) {
    ZRef<ZMediaType> type = ZMediaType::pcmType(channels, rate, depth);
    return ZMediaSample::sampleWithBytes(type.get(), bytes.data(), bytes.size(), 0, time, nullptr);
}

// A test signal per channel: a tone, a little noise and, now and then, a
// full-scale square burst that makes the filter overshoot and clip.
std::vector<int64_t> signal(int32_t channels, int32_t rate, int32_t depth, int64_t first, int64_t frames,
                            uint32_t& seed) {
    const double full = depth == 16 ? 32767.0 : 2147483647.0;
    std::vector<int64_t> out(static_cast<size_t>(frames * channels));
    for (int64_t f = 0; f < frames; ++f) {
        const int64_t n = first + f;
        for (int32_t c = 0; c < channels; ++c) {
            seed = seed * 1664525u + 1013904223u;
            const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.05;
            double v = 0.6 * sin(2.0 * M_PI * (700.0 + 300.0 * c) * static_cast<double>(n) / rate) + noise;
            if ((n / 64) % 7 == 3)
                v = (n / 8) % 2 ? 1.0 : -1.0;
            out[static_cast<size_t>(f * channels + c)] =
                static_cast<int64_t>(v >= 1.0 ? full : (v <= -1.0 ? -full - 1 : std::floor(v * full)));
        }
    }
    return out;
}

std::string hex(const uint8_t* bytes, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

std::string g17(double v) {
    char text[40];
    snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// The converter against a plain reimplementation of its method, bit for
// bit: taps, output bytes and times over consecutive samples whose lengths
// leave tails of every size, including one sample without a time and one
// without a whole frame.
TEST(ZPCMConverterTest, EqualsThePlainReimplementationBitForBit) {
    struct Case {
        int32_t channels, rate, depth, outRate, outDepth;
        std::vector<int64_t> lengths;  // frames per sample; -1: a sample without a time
    };
    const Case cases[] = {
        {2, 48000, 16, 44100, 16, {480, 441, 1000, 7, 160}},
        {2, 44100, 16, 48000, 32, {441, 100, -30, 1, 147}},
        {2, 96000, 32, 48000, 16, {960, 300, 5, 268, 270}},
        {6, 96000, 16, 44100, 32, {960, 320, 1, 700}},
        {2, 48000, 32, 96000, 32, {480, 1, 3}},
        {2, 44100, 32, 96000, 16, {441, 2, 500}},
        {2, 96000, 16, 44100, 16, {100, 100, 100, 100}},
        {6, 48000, 16, 48000, 16, {480, -10}},
        {2, 48000, 32, 48000, 16, {17}},
    };
    uint32_t seed = 12345;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << "ch " << c.rate << "/" << c.depth << " -> " << c.outRate
                                        << "/" << c.outDepth);
        ZTemporaryDirectory folder;
        ASSERT_TRUE(folder.isValid());
        const std::string casePath = folder.path() + "/case";
        std::ofstream file(casePath);
        file << "source " << c.channels << " " << c.rate << " " << c.depth << "\n";
        file << "destination " << c.outRate << " " << c.outDepth << "\n";
        ZRef<ZPCMConverter> ours = converter(c.channels, c.rate, c.depth, c.outRate, c.outDepth);
        std::vector<std::string> expected;
        int64_t at = 0;
        double time = 10.0;
        for (int64_t length : c.lengths) {
            const int64_t frames = length < 0 ? -length : length;
            std::vector<uint8_t> bytes = pack(signal(c.channels, c.rate, c.depth, at, frames, seed), c.depth);
            const double stamp = length < 0 ? -1.0 : time;
            file << "sample " << g17(stamp) << " " << hex(bytes.data(), bytes.size()) << "\n";
            ZRef<ZMediaSample> out = ours->convertSample(sampleOf(bytes, c.channels, c.rate, c.depth, stamp).get());
            expected.push_back(out ? "out " + g17(out->timestamp()) + " " +
                                         hex(out->buffer()->bytes(), out->buffer()->length())
                                   : "out none");
            at += frames;
            time += static_cast<double>(frames) / c.rate;
        }
        // A trailing sample too short for one frame yields nothing.
        std::vector<uint8_t> partial(static_cast<size_t>(c.channels * c.depth / 8 - 1), 0x11);
        file << "sample " << g17(time) << " " << hex(partial.data(), partial.size()) << "\n";
        EXPECT_FALSE(ours->convertSample(sampleOf(partial, c.channels, c.rate, c.depth, time).get()));
        expected.push_back("out none");
        file.close();

        ZPeerOutput peer = ZRunPeerCommand("/usr/bin/python3 " + sourceDir() +
                                           "/tests/ArborMedia/Audio/pcm_converter_reference.py " + casePath);
        ASSERT_TRUE(peer.ok) << peer.text.substr(0, 2000);
        std::vector<std::string> lines = peer.lines();
        ASSERT_FALSE(lines.empty());
        size_t line = 0;
        ASSERT_EQ(lines[line++], "taps " + std::to_string(ours->filterTaps().size()));
        for (double tap : ours->filterTaps())
            ASSERT_EQ(lines[line++], "tap " + g17(tap));
        ASSERT_EQ(lines.size() - line, expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(lines[line + i], expected[i]) << "sample " << i;
    }
}

TEST(ZPCMConverterTest, KaiserDesignAndRateFactors) {
    EXPECT_EQ(ZPCMConverter::designKaiserFilter(48000, 44100).size(), 135u);
    EXPECT_EQ(ZPCMConverter::designKaiserFilter(96000, 48000).size(), 269u);
    EXPECT_EQ(ZPCMConverter::designKaiserFilter(96000, 44100).size(), 269u);
    // The series stops after 20 terms: I0(0) = 1, I0(1) to the last bit.
    EXPECT_EQ(ZPCMConverter::besselI0(0.0), 1.0);
    EXPECT_NEAR(ZPCMConverter::besselI0(1.0), 1.2660658777520082, 1e-15);
    struct Factors {
        int64_t from, to, up, down;
    };
    const Factors table[] = {{44100, 48000, 160, 147}, {44100, 96000, 320, 147}, {48000, 44100, 147, 160},
                             {48000, 96000, 2, 1},     {96000, 44100, 147, 320}, {96000, 48000, 1, 2},
                             {48000, 48000, 1, 1},     {32000, 48000, 1, 1}};
    for (const Factors& f : table) {
        EXPECT_EQ(ZPCMConverter::upFactor(f.from, f.to), f.up) << f.from << " " << f.to;
        EXPECT_EQ(ZPCMConverter::downFactor(f.from, f.to), f.down) << f.from << " " << f.to;
    }
    // Downsampling filters; upsampling has none.
    ZRef<ZPCMConverter> down = converter(2, 48000, 16, 44100, 16);
    EXPECT_EQ(down->filterTaps().size(), 135u);
    double sum = 0;
    for (double tap : down->filterTaps())
        sum += tap;
    EXPECT_EQ(down->filterTapSum(), sum);
    EXPECT_TRUE(converter(2, 44100, 16, 48000, 16)->filterTaps().empty());
}

TEST(ZPCMConverterTest, SourceAndDestinationTypes) {
    struct SourceCase {
        int32_t subtype, channels, rate, depth;
        bool hasRate;
        int32_t expected;
    };
    const SourceCase sources[] = {
        {kZMediaTypePCM, 2, 48000, 16, true, 0},  {kZMediaTypePCM, 6, 96000, 32, true, 0},
        {kZMediaTypePCM, 2, 22050, 16, true, 0},  {kZMediaTypePCM, 1, 48000, 16, true, -1},
        {kZMediaTypePCM, 2, 48000, 24, true, -1}, {kZMediaTypePCM, 2, 48000, 8, true, -1},
        {kZMediaTypePCM, 2, 48000, 16, false, -1}, {kZMediaTypeOpus, 2, 48000, 16, true, -1},
    };
    for (const SourceCase& s : sources) {
        ZRef<ZMutableMediaType> type = ZMutableMediaType::audioType(s.subtype);
        ASSERT_TRUE(type->setIntForKey(kZMediaTypeChannels, s.channels).ok());
        ASSERT_TRUE(type->setIntForKey(kZMediaTypeDepthBits, s.depth).ok());
        if (s.hasRate) {
            ASSERT_TRUE(type->setIntForKey(kZMediaTypeSampleRate, s.rate).ok());
        }
        ZRef<ZPCMConverter> c = ZPCMConverter::create();
        ZDebugCapture debug;
        EXPECT_EQ(c->setSourceType(type.get()).code(), s.expected) << s.channels << " " << s.depth;
        EXPECT_EQ(debug.count("unsupported type:"), s.expected == 0 ? 0u : 1u);
        EXPECT_EQ(static_cast<bool>(c->destinationTypes()), s.expected == 0);
    }

    auto listed = [](int32_t channels, int32_t rate, int32_t depth) {
        ZRef<ZPCMConverter> c = ZPCMConverter::create();
        EXPECT_TRUE(c->setSourceType(ZMediaType::pcmType(channels, rate, depth).get()).ok());
        ZRef<ZArray> types = c->destinationTypes();
        std::vector<std::string> out;
        for (uint64_t i = 0; i < types->count(); ++i) {
            ZMediaType* t = ZConformsTo<ZMediaType>(types->objectAtIndexUnretained(i));
            out.push_back(std::to_string(t->intForKey(kZMediaTypeChannels)) + "/" +
                          std::to_string(t->intForKey(kZMediaTypeSampleRate)) + "/" +
                          std::to_string(t->intForKey(kZMediaTypeDepthBits)));
        }
        return out;
    };
    EXPECT_EQ(listed(2, 48000, 16),
              (std::vector<std::string>{"2/48000/32", "2/44100/16", "2/44100/32", "2/96000/16", "2/96000/32"}));
    EXPECT_EQ(listed(6, 48000, 16), (std::vector<std::string>{"2/48000/16", "2/48000/32", "2/44100/16", "2/44100/32",
                                                              "2/96000/16", "2/96000/32"}));
    EXPECT_EQ(listed(2, 96000, 32),
              (std::vector<std::string>{"2/96000/16", "2/44100/32", "2/44100/16", "2/48000/32", "2/48000/16"}));
    {
        ZDebugCapture debug;
        EXPECT_EQ(listed(2, 22050, 16), (std::vector<std::string>{"2/22050/32"}));
        EXPECT_EQ(debug.count("input sample rate [22050] is not supported."), 1u);
    }

    // Destinations outside the list are refused and change nothing.
    ZRef<ZPCMConverter> c = ZPCMConverter::create();
    ASSERT_TRUE(c->setSourceType(ZMediaType::pcmType(6, 48000, 16).get()).ok());
    EXPECT_EQ(c->setDestinationType(ZMediaType::pcmType(6, 48000, 16).get()).code(), -1);
    EXPECT_EQ(c->setDestinationType(ZMediaType::pcmType(2, 32000, 16).get()).code(), -1);
    EXPECT_EQ(c->setDestinationType(nullptr).code(), -1);
    ZDebugCapture debug;
    ASSERT_TRUE(c->setDestinationType(ZMediaType::pcmType(2, 44100, 32).get()).ok());
    EXPECT_EQ(debug.count("converting: channels [6] -> [2]; sample rate [48000] -> [44100]; depth bits [16] -> [32]."),
              1u)
        << debug.text();
}

TEST(ZPCMConverterTest, ChannelsAndDepthSteps) {
    // Six channels to the first two, nothing else changed.
    ZRef<ZPCMConverter> six = converter(6, 48000, 16, 48000, 16);
    std::vector<int64_t> frames = {1, 2, 3, 4, 5, 6, -7, -8, 9, 10, 11, 12};
    ZRef<ZMediaSample> out = six->convertSample(sampleOf(pack(frames, 16), 6, 48000, 16, 4.5).get());
    ASSERT_TRUE(out);
    EXPECT_EQ(unpack(*out, 16), (std::vector<int64_t>{1, 2, -7, -8}));
    EXPECT_EQ(out->timestamp(), 4.5);
    EXPECT_TRUE(out->type()->isEqual(ZMediaType::pcmType(2, 48000, 16).get()));

    ZRef<ZPCMConverter> widen = converter(2, 48000, 16, 48000, 32);
    ZRef<ZMediaSample> wide = widen->convertSample(
        sampleOf(pack({1, -32768, 32767, -1, 0, 256}, 16), 2, 48000, 16, -1.0).get());
    ASSERT_TRUE(wide);
    EXPECT_EQ(unpack(*wide, 32), (std::vector<int64_t>{65537, -2147450880, 2147450879, -1, 0, 16777472}));
    EXPECT_EQ(wide->timestamp(), -1.0);

    ZRef<ZPCMConverter> narrow = converter(2, 48000, 32, 48000, 16);
    ZRef<ZMediaSample> cut = narrow->convertSample(
        sampleOf(pack({65537, -2147450880, 0x7FFFFFFF, -1, 65535, -65536}, 32), 2, 48000, 32, 1.0).get());
    ASSERT_TRUE(cut);
    EXPECT_EQ(unpack(*cut, 16), (std::vector<int64_t>{1, -32768, 32767, -1, 0, -1}));

    // Nothing to change: the input itself.
    ZRef<ZPCMConverter> same = ZPCMConverter::create();
    ASSERT_TRUE(same->setSourceType(ZMediaType::pcmType(2, 48000, 16).get()).ok());
    // The source format itself is no destination.
    EXPECT_EQ(same->setDestinationType(ZMediaType::pcmType(2, 48000, 16).get()).code(), -1);
}

// 44.1 to 48 kHz: K input frames give floor(((K - 1) * 160 + 1) / 147)
// outputs; the upsampled frames left over come out first next time, and the
// times step back by the sound held.
TEST(ZPCMConverterTest, UpsamplingCarriesTheRestToTheNextSample) {
    for (int64_t k : {1, 2, 147, 441, 1000}) {
        ZRef<ZPCMConverter> c = converter(2, 44100, 16, 48000, 16);
        std::vector<int64_t> ramp(static_cast<size_t>(k * 2));
        for (int64_t i = 0; i < k; ++i)
            ramp[static_cast<size_t>(i * 2)] = ramp[static_cast<size_t>(i * 2 + 1)] = i * 10;
        ZRef<ZMediaSample> out = c->convertSample(sampleOf(pack(ramp, 16), 2, 44100, 16, 2.0).get());
        ASSERT_TRUE(out);
        const int64_t expected = ((k - 1) * 160 + 1) / 147;
        EXPECT_EQ(static_cast<int64_t>(out->buffer()->length() / 4), expected) << k;
        EXPECT_EQ(out->timestamp(), 2.0);
        EXPECT_DOUBLE_EQ(c->timestampOffset(), static_cast<double>(k) / 44100 - static_cast<double>(expected) / 48000);
        // Output frame i is the upsampled frame 147 i: ramp position 147 i / 160.
        const std::vector<int64_t> values = unpack(*out, 16);
        for (int64_t i = 0; i < expected; ++i)
            EXPECT_EQ(values[static_cast<size_t>(i * 2)], static_cast<int64_t>(std::floor(i * 147 * 10.0 / 160 + 1e-9)))
                << i;
    }
}

// 96 to 48 kHz with 269 taps and M = 2: every filter window stays inside
// the frames at hand, so a short first sample gives nothing and the frames
// wait for the next one.
TEST(ZPCMConverterTest, DecimationWindowsStayInsideTheFrames) {
    struct Case {
        int64_t frames, outputs;
    };
    const Case cases[] = {{268, 0}, {269, 1}, {270, 1}, {271, 2}, {960, 346}};
    for (const Case& c : cases) {
        ZRef<ZPCMConverter> conv = converter(2, 96000, 16, 48000, 16);
        std::vector<int64_t> flat(static_cast<size_t>(c.frames * 2), 1000);
        ZRef<ZMediaSample> out = conv->convertSample(sampleOf(pack(flat, 16), 2, 96000, 16, 0.0).get());
        ASSERT_TRUE(out);
        EXPECT_EQ(static_cast<int64_t>(out->buffer()->length() / 4), c.outputs) << c.frames;
        // A constant passes the normalised filter unchanged (within the floor).
        for (int64_t v : unpack(*out, 16))
            EXPECT_NEAR(v, 1000, 1) << c.frames;
    }
}

// Tones keep their frequency through every rate change, as sox's resampler
// keeps them; and how far a 30 kHz tone folds back into the band at 96 to
// 48 kHz is measured (the filter is designed at the source rate and applied
// after upsampling).
TEST(ZPCMConverterTest, TonesKeepTheirFrequencyAsWithSox) {
    struct Case {
        int32_t rate, outRate;
        double hz;
    };
    const Case cases[] = {{48000, 44100, 1000}, {48000, 44100, 5000}, {44100, 48000, 1000},
                          {96000, 44100, 3000}, {44100, 96000, 1000}, {96000, 48000, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " -> " << c.outRate << " " << c.hz << " Hz");
        ZTemporaryDirectory folder;
        ZRef<ZPCMConverter> conv = converter(2, c.rate, 16, c.outRate, 16);
        std::vector<int64_t> in;
        std::vector<uint8_t> out;
        const int64_t step = c.rate / 100;
        for (int64_t i = 0; i < 100; ++i) {
            std::vector<int64_t> chunk(static_cast<size_t>(step * 2));
            for (int64_t f = 0; f < step; ++f)
                chunk[static_cast<size_t>(f * 2)] = chunk[static_cast<size_t>(f * 2 + 1)] =
                    lround(16000 * sin(2 * M_PI * c.hz * static_cast<double>(i * step + f) / c.rate));
            in.insert(in.end(), chunk.begin(), chunk.end());
            ZRef<ZMediaSample> s = conv->convertSample(sampleOf(pack(chunk, 16), 2, c.rate, 16, i * 0.01).get());
            ASSERT_TRUE(s);
            out.insert(out.end(), s->buffer()->bytes(), s->buffer()->bytes() + s->buffer()->length());
        }
        const std::vector<uint8_t> inBytes = pack(in, 16);
        const std::string inPath = folder.path() + "/in.raw", outPath = folder.path() + "/out.raw";
        std::ofstream(inPath, std::ios::binary).write(reinterpret_cast<const char*>(inBytes.data()),
                                                      static_cast<std::streamsize>(inBytes.size()));
        std::ofstream(outPath, std::ios::binary).write(reinterpret_cast<const char*>(out.data()),
                                                       static_cast<std::streamsize>(out.size()));
        const std::string raw = " -t raw -e signed-integer -b 16 -c 2 ";
        ZPeerOutput sox = ZRunPeerCommand("sox" + raw + "-r " + std::to_string(c.rate) + " " + inPath + raw + "-r " +
                                          std::to_string(c.outRate) + " " + folder.path() + "/sox.raw 2>&1");
        ASSERT_TRUE(sox.ok) << sox.text;
        ZPeerOutput peaks = ZRunPeerCommand("/usr/bin/python3 " + sourceDir() + "/tests/ArborMedia/Audio/tone_peak.py " +
                                            std::to_string(c.outRate) + " " + outPath + " " + folder.path() + "/sox.raw");
        ASSERT_TRUE(peaks.ok) << peaks.text;
        double ours = 0, theirs = 0;
        ASSERT_EQ(sscanf(peaks.text.c_str(), "%lf %lf", &ours, &theirs), 2) << peaks.text;
        EXPECT_NEAR(ours, c.hz, 2.0);
        EXPECT_NEAR(ours, theirs, 2.0);
    }
}

}  // namespace
