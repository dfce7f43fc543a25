#include "ArborMedia/ZVS/TLPZVSEncoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborMedia/ZVS/ZVSOpenCL.h"
#include "ArborMedia/ZVS/ZVSTileCache.h"
#include "ArborMedia/ZVS/ZVSTileRecord.h"
#include "Support/ZLogCapture.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZSelfExec.h"
#include "Support/ZTemporaryDirectory.h"
#include "ZVSOpenCLTestSupport.h"
#include "ZVSTestFrames.h"

namespace {

ZRef<TLPZVSEncoder> makeEncoder() {
    ZRef<TLPZVSEncoder> encoder = TLPZVSEncoder::create();
    encoder->setShouldUseOpenCL(false);
    return encoder;
}

std::vector<uint8_t> bytesOf(ZMediaSample* sample) {
    if (!sample || !sample->buffer())
        return {};
    return std::vector<uint8_t>(sample->buffer()->bytes(), sample->buffer()->bytes() + sample->buffer()->length());
}

// Feeds idle frames until nothing is pending; the number fed, or -1.
int32_t refineUntilDone(TLPZVSEncoder& encoder, const ZVSTestFrame& frame, std::vector<std::vector<uint8_t>>* out,
                        double timestamp = 0.0) {
    for (int32_t i = 0; i < 300; ++i) {
        if (!encoder.hasPendingTiles())
            return i;
        if (encoder.writeSample(frame.sample({}, false, timestamp).get(), 0).failed())
            return -1;
        ZRef<ZMediaSample> output = encoder.readSample();
        if (out)
            out->push_back(bytesOf(output.get()));
    }
    return -1;
}

}  // namespace

TEST(TLPZVSEncoderTest, RegisteredAsVideoEncoderWithItsInterfaces) {
    ZRef<ZObject> object = ZClassFactory::shared()->createInstance(false, TLPZVSEncoder::kClassName, 0);
    ASSERT_TRUE(object);
    EXPECT_TRUE(ZConformsTo<MEncoderQualityControl>(object.get()));
    EXPECT_TRUE(ZConformsTo<MTLPEncoderFrameInfo>(object.get()));
    EXPECT_TRUE(ZConformsTo<MTLPEncoderQualityMode>(object.get()));
    EXPECT_TRUE(ZConformsTo<MTLPEncoderOpenCL>(object.get()));
    EXPECT_FALSE(ZConformsTo<MTLPEncoderExtOutput>(object.get()));
    EXPECT_TRUE(object->conformsTo(ZMediaTransform::VideoEncoder::kClassName));
    bool isListed = false;
    for (int64_t i = 0; i < ZClassFactory::shared()->implementationCount(true, ZMediaTransform::VideoEncoder::kClassName); ++i) {
        ZRef<ZObject> candidate = ZClassFactory::shared()->createInstance(true, ZMediaTransform::VideoEncoder::kClassName, i);
        isListed = isListed || (candidate && candidate->className() == TLPZVSEncoder::kClassName);
    }
    EXPECT_TRUE(isListed);
}

TEST(TLPZVSEncoderTest, TypesItTakesAndGives) {
    ZRef<TLPZVSEncoder> encoder = makeEncoder();
    const struct {
        int32_t subtype;
        bool isSource;
        bool isOutput;
    } cases[] = {{kZMediaTypeRGBA, true, false}, {kZMediaTypeRGBX, true, false}, {kZMediaTypeARGB, false, false},
                 {kZMediaTypeNV12, false, false}, {kZMediaTypeFormatZVS, false, true}, {kZMediaTypeH264, false, false}};
    for (const auto& c : cases) {
        ZRef<ZMediaType> type = ZMediaType::videoTypeWithSubtype(c.subtype);
        EXPECT_EQ(encoder->setSourceType(type.get()).ok(), c.isSource) << c.subtype;
        EXPECT_EQ(encoder->setOutputType(type.get()).ok(), c.isOutput) << c.subtype;
    }
    EXPECT_EQ(encoder->preferredInputSubtype(), kZMediaTypeRGBA);
    EXPECT_STREQ(encoder->codecName()->UTF8String(), "ZVS");
    ZRef<ZArray> outputs = encoder->outputTypes();
    ASSERT_EQ(outputs->count(), 1u);
    EXPECT_FALSE(encoder->outputType());
}

TEST(TLPZVSEncoderTest, QualityLevels) {
    const struct {
        int32_t mode;
        double quality;
        double level;
    } cases[] = {{0, 0.4, 0.0}, {0, 0.5, 0.0}, {0, 0.55, 0.1}, {0, 0.95, 0.9}, {0, 1.0, 0.9},
                 {0, -1e300, 0.0}, {0, 1e300, 0.9}, {1, 0.0, 0.9}, {1, 0.5, 0.9}};
    for (const auto& c : cases) {
        ZRef<TLPZVSEncoder> encoder = makeEncoder();
        ZVSTestFrame frame(8, 8);
        ASSERT_TRUE(encoder->writeSample(frame.fullSample().get(), 0).ok());
        encoder->setQualityMode(c.mode);
        ASSERT_TRUE(encoder->setQuality(c.quality).ok());
        EXPECT_DOUBLE_EQ(encoder->quality(), c.level) << c.mode << " " << c.quality;
        EXPECT_EQ(encoder->quantFactor(), c.mode == 1 ? 1 : 8);
    }
}

TEST(TLPZVSEncoderTest, FirstFramesAndOutputs) {
    ZRef<TLPZVSEncoder> encoder = TLPZVSEncoder::create();
    ZVSTestFrame frame(16, 8);
    // The OpenCL wish fails the first frame once; then the CPU path runs.
    EXPECT_EQ(encoder->writeSample(frame.fullSample().get(), 0), kTLPZVSErrOpenCL);
    EXPECT_FALSE(encoder->shouldUseOpenCL());
    // An idle frame before the first change does nothing.
    EXPECT_TRUE(encoder->writeSample(frame.sample({}, false).get(), 0).ok());
    EXPECT_FALSE(encoder->readSample());
    EXPECT_EQ(encoder->columns(), 0);

    ASSERT_TRUE(encoder->writeSample(frame.fullSample(1.5).get(), 0).ok());
    EXPECT_EQ(encoder->columns(), 2);
    frame.fill(255, 255, 255);
    ASSERT_TRUE(encoder->writeSample(frame.fullSample(2.5).get(), 0).ok());
    ZRef<ZMediaSample> output = encoder->readSample();
    ASSERT_TRUE(output);
    EXPECT_FALSE(encoder->readSample());
    EXPECT_DOUBLE_EQ(output->timestamp(), 2.5);  // only the second output is kept
    EXPECT_EQ(output->type()->subtype(), kZMediaTypeFormatZVS);
    EXPECT_EQ(output->type()->intForKey(kZMediaTypeWidth), 16);
    // Header 000, area 00 at 0,0 of 16 x 8, n - 1 = 63, two white tiles, end.
    ZRef<ZObject> info = output->attachmentForKey(kZMediaSampleAttachmentDebugInfo);
    ASSERT_TRUE(info);
    EXPECT_STREQ(info->description()->UTF8String(),
              "QMode: 0\nQLevel: 5\nQFactor: 8\n[Cache]\nOptimizations: SSE2\n+CACHE\n+CACHE_DISABLING\n+OPENCL\n"
              "+CHECK_DIRTY");
}

TEST(TLPZVSEncoderTest, ClassifiesTiles) {
    struct Case {
        const char* name;
        std::function<void(ZVSTestFrame&)> draw;
        uint8_t kind;
        std::vector<uint8_t> colours;  // A then B, when checked
        std::vector<uint8_t> masks;
    };
    const std::vector<Case> cases = {
        {"black", [](ZVSTestFrame& f) { f.fill(0, 0, 0); }, kZVSTileBlack, {}, {}},
        {"white", [](ZVSTestFrame& f) { f.fill(255, 255, 255); }, kZVSTileWhite, {}, {}},
        {"solid", [](ZVSTestFrame& f) { f.fill(10, 20, 30); }, kZVSTileSolid, {10, 20, 30}, {}},
        {"white first, black dot",
         [](ZVSTestFrame& f) {
             f.fill(255, 255, 255);
             f.set(1, 0, 0, 0, 0);
             f.set(7, 7, 0, 0, 0);
         },
         kZVSTileBlackWhite, {}, {0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
        {"black first, white dot",
         [](ZVSTestFrame& f) {
             f.fill(0, 0, 0);
             f.set(2, 3, 255, 255, 255);
         },
         kZVSTileBlackWhite, {}, {0, 0, 0, 0x04, 0, 0, 0, 0}},
        {"two greys",
         [](ZVSTestFrame& f) {
             f.fill(0x80, 0x80, 0x80);
             f.set(0, 1, 255, 255, 255);
         },
         kZVSTileTwoColour, {0x80, 0x80, 0x80, 255, 255, 255}, {0, 1, 0, 0, 0, 0, 0, 0}},
        {"three colours",
         [](ZVSTestFrame& f) {
             f.fill(0, 0, 0);
             f.set(1, 1, 255, 255, 255);
             f.set(2, 2, 1, 2, 3);
         },
         kZVSTileDCT, {}, {}},
    };
    for (const Case& c : cases) {
        for (int32_t subtype : {kZMediaTypeRGBA, kZMediaTypeRGBX}) {
            ZRef<TLPZVSEncoder> encoder = makeEncoder();
            ZVSTestFrame frame(8, 8, subtype);
            c.draw(frame);
            ASSERT_TRUE(encoder->writeSample(frame.fullSample().get(), 0).ok());
            const ZVSTileRecord* tile = encoder->tile(0, 0);
            ASSERT_TRUE(tile);
            EXPECT_EQ(tile->kind, c.kind) << c.name << " " << subtype;
            if (!c.colours.empty()) {
                EXPECT_EQ(std::vector<uint8_t>(tile->colours, tile->colours + c.colours.size()), c.colours)
                    << c.name << " " << subtype;
            }
            if (!c.masks.empty()) {
                EXPECT_EQ(std::vector<uint8_t>(tile->masks, tile->masks + 8), c.masks) << c.name;
            }
        }
    }
}

TEST(TLPZVSEncoderTest, HashIsAdlerOfTheRedBytes) {
    ZRef<TLPZVSEncoder> encoder = makeEncoder();
    ZVSTestFrame frame(13, 11);  // edge tiles hash only their visible pixels
    frame.natural();
    ASSERT_TRUE(encoder->writeSample(frame.fullSample().get(), 0).ok());
    for (int32_t r = 0; r < 2; ++r) {
        for (int32_t c = 0; c < 2; ++c) {
            std::vector<uint8_t> red;
            for (int32_t y = 8 * r; y < std::min(8 * r + 8, 11); ++y)
                for (int32_t x = 8 * c; x < std::min(8 * c + 8, 13); ++x)
                    red.push_back(frame.bytes[static_cast<size_t>(y * frame.pitch + 4 * x + 2)]);
            EXPECT_EQ(encoder->tile(c, r)->hash, adler32(1, red.data(), static_cast<uInt>(red.size())));
        }
    }
}

TEST(TLPZVSEncoderTest, MarksChangedAndComparableTiles) {
    ZVSTestFrame frame(32, 24);
    frame.fill(10, 10, 10);
    const struct {
        ZIntRect rect;
        std::vector<std::pair<int32_t, int32_t>> reclassified;
        std::vector<std::pair<int32_t, int32_t>> comparable;
    } cases[] = {
        {{3, 5, 10, 2}, {{0, 0}, {1, 0}}, {}},
        {{0, 0, 16, 16}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {{-20, -20, 29, 29}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {{31, 23, 1000, INT64_MAX}, {{3, 2}}, {}},
        {{INT64_MIN, 0, INT64_MAX, 8}, {}, {}},
        {{40, 0, 8, 8}, {}, {}},
        {{0, 0, 0, 8}, {}, {}},
    };
    for (const auto& c : cases) {
        ZRef<TLPZVSEncoder> encoder = makeEncoder();
        ASSERT_TRUE(encoder->writeSample(frame.fullSample().get(), 0).ok());
        ASSERT_EQ(refineUntilDone(*encoder, frame, nullptr), 0);  // solid tiles finish at once
        ZVSTestFrame changed = frame;
        changed.fill(20, 20, 20);
        ASSERT_TRUE(encoder->writeSample(changed.sample({c.rect}, true).get(), 0).ok());
        for (int32_t r = 0; r < 3; ++r) {
            for (int32_t col = 0; col < 4; ++col) {
                const ZVSTileRecord* tile = encoder->tile(col, r);
                const bool isReclassified = std::count(c.reclassified.begin(), c.reclassified.end(),
                                                       std::make_pair(col, r)) > 0;
                const bool isComparable = std::count(c.comparable.begin(), c.comparable.end(),
                                                     std::make_pair(col, r)) > 0;
                EXPECT_EQ(tile->colours[0], isReclassified ? 20 : 10) << col << "," << r << " " << c.rect.x;
                EXPECT_EQ(tile->comparable, isComparable) << col << "," << r << " " << c.rect.x;
            }
        }
    }
}

TEST(TLPZVSEncoderTest, UnchangedTilesKeepTheirState) {
    // A tile equal to the previous sample is skipped only when it is
    // comparable, after the first frame, and without a forced refresh.
    ZVSTestFrame frame(8, 8);
    frame.natural();
    // One tile pending: each pass at level 5 carries 10 coefficients, and
    // all 64 at level 9 after the factor decrease.
    const struct {
        const char* name;
        bool isComparable;  // the previous sample's rects covered the tile
        bool isForced;      // a factor decrease in between
        uint8_t sentAfter;
        uint16_t nextSlot;  // first passes stored in the cache
    } cases[] = {{"comparable", true, false, 30, 1},
                 {"not comparable", false, false, 10, 1},  // found again in the cache
                 {"forced", true, true, 64, 1}};
    for (const auto& c : cases) {
        ZRef<TLPZVSEncoder> encoder = makeEncoder();
        ASSERT_TRUE(encoder->writeSample(frame.fullSample().get(), 0).ok());
        const ZIntRect previousRect = c.isComparable ? ZIntRect{0, 0, 8, 8} : ZIntRect{1, 1, 7, 7};
        ASSERT_TRUE(encoder->writeSample(frame.sample({previousRect}, true).get(), 0).ok());
        EXPECT_EQ(encoder->tile(0, 0)->sent, 20) << c.name;  // comparable from the full first frame
        if (c.isForced)
            encoder->setQualityMode(1);
        ASSERT_TRUE(encoder->writeSample(frame.sample({{0, 0, 8, 8}}, true).get(), 0).ok());
        EXPECT_EQ(encoder->tile(0, 0)->sent, c.sentAfter) << c.name;
        EXPECT_EQ(encoder->cache()->nextSlot(), c.nextSlot) << c.name;
    }
}

TEST(TLPZVSEncoderTest, FactorDecreaseRefreshesAndAnnouncesTheEmptiedCache) {
    ZRef<TLPZVSEncoder> encoder = makeEncoder();
    ZVSTestFrame frame(64, 8);
    frame.natural();
    ASSERT_TRUE(encoder->writeSample(frame.fullSample().get(), 0).ok());
    ASSERT_GT(encoder->cache()->nextSlot(), 0);
    EXPECT_EQ(bytesOf(encoder->readSample().get())[0] >> 5, 0b010);  // factor follows
    // 8 to 1: the next frame re-encodes everything and its own header says
    // the cache was emptied, since its tiles fill it again from slot 0.
    encoder->setQualityMode(1);
    EXPECT_TRUE(encoder->isForceRefreshPending());
    ASSERT_TRUE(encoder->writeSample(frame.sample({}, false).get(), 0).ok());
    EXPECT_EQ(bytesOf(encoder->readSample().get())[0] >> 5, 0b011);
    EXPECT_FALSE(encoder->isForceRefreshPending());
    EXPECT_EQ(encoder->cache()->nextSlot(), 8);
    EXPECT_FALSE(encoder->hasPendingTiles());  // level 9 sends all 64 at once
    // 1 to 8 refreshes nothing.
    encoder->setQualityMode(0);
    ASSERT_TRUE(encoder->setQuality(0.6).ok());
    EXPECT_EQ(encoder->quantFactor(), 8);
    EXPECT_FALSE(encoder->isForceRefreshPending());
}

TEST(TLPZVSEncoderTest, EdgeTilesRepeatTheirLastColumnAndRow) {
    // A 12 x 11 frame and a 16 x 16 one holding the same pixels with the last
    // column and row repeated give the edge tile the same coefficients.
    ZVSTestFrame small(12, 11), padded(16, 16);
    small.natural();
    for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
            const uint8_t* p = &small.bytes[static_cast<size_t>(std::min(y, 10) * small.pitch + 4 * std::min(x, 11))];
            padded.set(x, y, p[2], p[1], p[0]);
        }
    }
    ZRef<TLPZVSEncoder> a = makeEncoder(), b = makeEncoder();
    ASSERT_TRUE(a->writeSample(small.fullSample().get(), 0).ok());
    ASSERT_TRUE(b->writeSample(padded.fullSample().get(), 0).ok());
    ASSERT_EQ(a->tile(1, 1)->kind, kZVSTileDCT);
    EXPECT_EQ(0, std::memcmp(a->tile(1, 1)->coefficients, b->tile(1, 1)->coefficients, 384));
}

TEST(TLPZVSEncoderTest, RejectsSamplesItCannotRead) {
    ZVSTestFrame good(24, 16);
    good.natural();
    struct Case {
        const char* name;
        std::function<ZRef<ZMediaSample>()> make;
    };
    const std::vector<Case> cases = {
        {"other width", [] { return ZVSTestFrame(32, 16).fullSample(); }},
        {"other height", [] { return ZVSTestFrame(24, 8).fullSample(); }},
        {"pitch below a row", [] { return ZVSTestFrame(24, 16, kZMediaTypeRGBA, 95).fullSample(); }},
        {"buffer short by one byte",
         [&] {
             ZVSTestFrame f = good;
             f.bytes.pop_back();
             return f.fullSample();
         }},
        {"padded rows, buffer short",
         [&] {
             ZVSTestFrame f(24, 16, kZMediaTypeRGBA, 200);
             f.bytes.resize(f.bytes.size() - 200 + 95);
             return f.fullSample();
         }},
        {"other subtype",
         [&] {
             ZVSTestFrame f = good;
             f.subtype = kZMediaTypeARGB;
             return f.fullSample();
         }},
    };
    for (const Case& c : cases) {
        ZRef<TLPZVSEncoder> encoder = makeEncoder();
        ASSERT_TRUE(encoder->writeSample(good.fullSample().get(), 0).ok());
        (void)encoder->readSample();
        const ZVSTileRecord before = *encoder->tile(0, 0);
        EXPECT_TRUE(encoder->writeSample(c.make().get(), 0).failed()) << c.name;
        EXPECT_FALSE(encoder->readSample()) << c.name;
        EXPECT_EQ(encoder->tile(0, 0)->sent, before.sent) << c.name;
    }
    // Padded rows whose last row ends without its padding are whole.
    ZVSTestFrame padded(24, 16, kZMediaTypeRGBA, 200);
    padded.natural();
    padded.bytes.resize(padded.bytes.size() - 200 + 96);
    ZRef<TLPZVSEncoder> encoder = makeEncoder();
    EXPECT_TRUE(encoder->writeSample(padded.fullSample().get(), 0).ok());
    // Sizes the stream cannot carry fail the initialisation.
    for (auto size : {std::pair{0, 8}, std::pair{8, -1}, std::pair{65536, 1}}) {
        ZRef<TLPZVSEncoder> e = makeEncoder();
        ZVSTestFrame f(1, 1);
        f.width = size.first;
        f.height = size.second;
        EXPECT_TRUE(e->writeSample(f.fullSample().get(), 0).failed());
        EXPECT_EQ(e->columns(), 0);
    }
}

namespace {

// Drives one scenario, writes its stream and last frame for the Python
// decoder, and runs it; answers the decoder's line.
class ZVSScenario {
public:
    ZVSScenario(int32_t width, int32_t height, int32_t subtype = kZMediaTypeRGBA)
        : frame(width, height, subtype), encoder(makeEncoder()) {}

    void encode(const std::vector<ZIntRect>& rects, bool hasRects = true) {
        ASSERT_TRUE(encoder->writeSample(frame.sample(rects, hasRects, time).get(), 0).ok());
        ZRef<ZMediaSample> output = encoder->readSample();
        ASSERT_TRUE(output);
        outputs.push_back(bytesOf(output.get()));
    }
    void encodeAll() { encode({{0, 0, frame.width, frame.height}}); }
    void refine() { ASSERT_GE(refineUntilDone(*encoder, frame, &outputs, time), 0); }

    std::string check() {
        ZTemporaryDirectory dir;
        for (size_t i = 0; i < outputs.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame_%03zu.zvs", i);
            std::ofstream(dir.path() + name, std::ios::binary)
                .write(reinterpret_cast<const char*>(outputs[i].data()), static_cast<std::streamsize>(outputs[i].size()));
        }
        std::ofstream(dir.path() + "/last.raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(packedPixels().data()),
                   static_cast<std::streamsize>(packedPixels().size()));
        std::ofstream(dir.path() + "/meta.txt") << frame.width << " " << frame.height << " " << frame.subtype << " "
                                                << encoder->quantFactor() << " " << outputs.size();
        ZPeerOutput peer =
            ZRunPeerCommand("/usr/bin/python3 tests/ArborMedia/ZVS/zvs_check.py " + dir.path() + " 2>&1");
        EXPECT_TRUE(peer.ok) << peer.text;
        return peer.text;
    }

    std::vector<uint8_t> packedPixels() const {
        std::vector<uint8_t> packed;
        for (int32_t y = 0; y < frame.height; ++y)
            packed.insert(packed.end(), frame.bytes.begin() + y * frame.pitch,
                          frame.bytes.begin() + y * frame.pitch + 4 * frame.width);
        return packed;
    }

    ZVSTestFrame frame;
    ZRef<TLPZVSEncoder> encoder;
    std::vector<std::vector<uint8_t>> outputs;
    double time = 0.0;
    size_t marked = 0;  // an output the expectations look at
};

struct ZVSDecodeResult {
    double psnr = 0, jpeg = 0;
    long hits = 0, refines = 0, passes = 0, resets = 0, frames = 0, dct = 0;
};

ZVSDecodeResult parseResult(const std::string& line) {
    ZVSDecodeResult r;
    std::sscanf(line.c_str(), "psnr %lf jpeg %lf hits %ld refines %ld passes %ld resets %ld frames %ld dct %ld",
                &r.psnr, &r.jpeg, &r.hits, &r.refines, &r.passes, &r.resets, &r.frames, &r.dct);
    return r;
}

}  // namespace

TEST(TLPZVSEncoderTest, PythonDecoderRebuildsEveryScenario) {
    struct Scenario {
        const char* name;
        int32_t width, height;
        std::function<void(ZVSScenario&)> run;
        std::function<void(const ZVSDecodeResult&, ZVSScenario&)> expect;
    };
    const auto closeToJPEG = [](const ZVSDecodeResult& r, ZVSScenario&) {
        EXPECT_GT(r.dct, 0);
        EXPECT_GE(r.psnr, r.jpeg - 0.5);
    };
    const std::vector<Scenario> scenarios = {
        {"text", 96, 48,
         [](ZVSScenario& s) {
             s.frame.text();
             s.encodeAll();
             s.refine();
         },
         [](const ZVSDecodeResult& r, ZVSScenario&) {
             EXPECT_GT(r.hits, 0);  // repeated glyphs come from the cache
             EXPECT_GT(r.dct, 0);
         }},
        {"natural image, factor 8", 120, 96,
         [](ZVSScenario& s) {
             s.frame.natural();
             s.encodeAll();
             s.refine();
         },
         closeToJPEG},
        {"natural image, factor 1", 120, 96,
         [](ZVSScenario& s) {
             s.encoder->setQualityMode(1);
             s.frame.natural();
             s.encodeAll();
             s.refine();
         },
         [](const ZVSDecodeResult& r, ZVSScenario&) { EXPECT_GT(r.psnr, r.jpeg); }},
        {"scroll", 96, 64,
         [](ZVSScenario& s) {
             s.frame.natural();
             s.encodeAll();
             s.refine();
             ZVSTestFrame before = s.frame;
             s.frame.natural(0.9);
             std::copy(before.bytes.begin() + 8 * before.pitch, before.bytes.end(), s.frame.bytes.begin());
             s.encodeAll();
             s.refine();
         },
         closeToJPEG},
        {"cursor-sized change", 96, 64,
         [](ZVSScenario& s) {
             s.frame.text();
             s.encodeAll();
             s.refine();
             for (int32_t y = 21; y < 37; ++y)
                 for (int32_t x = 37; x < 53; ++x)
                     s.frame.set(x, y, static_cast<uint8_t>(x * 5), static_cast<uint8_t>(y * 3), 90);
             s.marked = s.outputs.size();
             s.encode({{37, 21, 16, 16}});
             s.refine();
         },
         [](const ZVSDecodeResult& r, ZVSScenario& s) {
             size_t before = 0, after = 0;
             for (size_t i = 0; i < s.outputs.size(); ++i)
                 (i < s.marked ? before : after) += s.outputs[i].size();
             EXPECT_LT(after * 4, before);
         }},
        {"changed tiles among unchanged ones, from an odd column", 96, 64,
         [](ZVSScenario& s) {
             s.frame.natural();
             s.encodeAll();
             s.refine();
             s.encodeAll();  // unchanged: every tile becomes comparable
             // Inverted pixels: the last row of tile (3, 2), the first of
             // (6, 3), the last pixel of (8, 2) and all of (9, 4); the
             // rectangle's other tiles compare equal.
             const auto invert = [&s](int32_t x, int32_t y) {
                 uint8_t* p = &s.frame.bytes[static_cast<size_t>(y * s.frame.pitch + 4 * x)];
                 p[0] = static_cast<uint8_t>(255 - p[0]);
                 p[1] = static_cast<uint8_t>(255 - p[1]);
                 p[2] = static_cast<uint8_t>(255 - p[2]);
             };
             for (int32_t x = 0; x < 8; ++x) {
                 invert(24 + x, 23);
                 invert(48 + x, 24);
                 for (int32_t y = 32; y < 40; ++y)
                     invert(72 + x, y);
             }
             invert(71, 23);
             s.encode({{24, 16, 56, 24}});
             s.refine();
         },
         closeToJPEG},
        {"size not a multiple of 8", 70, 45,
         [](ZVSScenario& s) {
             s.frame.natural();
             s.encodeAll();
             s.refine();
         },
         closeToJPEG},
        {"red, green, blue order", 40, 24,
         [](ZVSScenario& s) {
             s.frame = ZVSTestFrame(40, 24, kZMediaTypeRGBX);
             s.frame.natural();
             s.encodeAll();
             s.refine();
         },
         closeToJPEG},
        {"quality up and down", 64, 48,
         [](ZVSScenario& s) {
             s.frame.natural();
             s.encodeAll();
             s.refine();
             s.encoder->setQualityMode(1);  // factor 8 to 1: everything again
             s.encode({}, false);
             s.refine();
             s.encoder->setQualityMode(0);
             ASSERT_TRUE(s.encoder->setQuality(0.7).ok());  // back to 8, no refresh
             ZVSTestFrame changed = s.frame;
             changed.natural(0.4);
             for (int32_t y = 0; y < 48; ++y)
                 std::copy_n(changed.bytes.begin() + y * changed.pitch, 32 * 4, s.frame.bytes.begin() + y * s.frame.pitch);
             s.encode({{0, 0, 32, 48}});
             s.refine();
         },
         [](const ZVSDecodeResult& r, ZVSScenario&) { EXPECT_EQ(r.resets, 1); }},
        {"factor raised while tiles are refined", 64, 48,
         [](ZVSScenario& s) {
             s.frame.natural();
             s.encodeAll();
             // Factor 1 at level 5: the refresh sends 10 coefficients a tile.
             ASSERT_TRUE(s.encoder->setQuantFactor(1, /*isForced=*/false).ok());
             s.encode({}, false);
             ASSERT_TRUE(s.encoder->hasPendingTiles());
             // Coarser while refinement is pending: every tile again at 8.
             ASSERT_TRUE(s.encoder->setQuantFactor(8, /*isForced=*/false).ok());
             EXPECT_TRUE(s.encoder->isForceRefreshPending());
             s.encode({}, false);
             s.refine();
             // Coarser with nothing pending refreshes nothing.
             ASSERT_TRUE(s.encoder->setQuantFactor(16, /*isForced=*/false).ok());
             EXPECT_FALSE(s.encoder->isForceRefreshPending());
             ASSERT_TRUE(s.encoder->setQuantFactor(8, /*isForced=*/false).ok());
             EXPECT_TRUE(s.encoder->isForceRefreshPending());  // finer again
             s.encode({}, false);
             s.refine();
         },
         [](const ZVSDecodeResult& r, ZVSScenario&) { EXPECT_EQ(r.resets, 3); }},
        {"cache off and on", 64, 32,
         [](ZVSScenario& s) {
             // Half the tiles repeat the first tile, half are new: more than
             // one miss per two hits for over a second switches the cache off.
             for (int32_t i = 0; i < 4; ++i) {
                 s.frame.natural(i * 2.0);
                 for (int32_t y = 0; y < 32; ++y)
                     for (int32_t x = 0; x < 32; ++x) {
                         const uint8_t* p = &s.frame.bytes[static_cast<size_t>((y % 8) * s.frame.pitch + 4 * (x % 8))];
                         s.frame.set(x, y, p[2], p[1], p[0]);
                     }
                 s.time = i * 0.6;
                 s.encodeAll();
             }
             EXPECT_FALSE(s.encoder->cache()->isEnabled());
             s.frame.natural(9.0);
             s.encodeAll();
             EXPECT_EQ(s.encoder->tile(1, 1)->hash, 1u);  // no hashing while off
             s.time = 8.0;
             s.refine();
             s.frame.text();
             s.encodeAll();
             EXPECT_TRUE(s.encoder->cache()->isEnabled());
             s.frame.natural(3.0);
             s.encodeAll();
             s.refine();
         },
         [](const ZVSDecodeResult& r, ZVSScenario&) { EXPECT_GE(r.resets, 1); }},
        {"slot wrap", 320, 160,
         [](ZVSScenario& s) {
             s.encoder->setQualityMode(1);  // one pass per tile
             // Every tile differs from every other, so each first pass takes
             // a new slot: 800 tiles a frame wrap 50,000 slots in 63 frames.
             for (int32_t i = 0; i < 64; ++i) {
                 for (int32_t y = 0; y < s.frame.height; ++y)
                     for (int32_t x = 0; x < s.frame.width; ++x) {
                         const int32_t tileIndex = i * 800 + (y / 8) * 40 + x / 8;
                         const bool isMark = (x % 8) == (tileIndex % 7) && (y % 8) < 4;
                         s.frame.set(x, y, static_cast<uint8_t>(tileIndex), static_cast<uint8_t>(tileIndex >> 8),
                                     isMark ? 255 : static_cast<uint8_t>((x % 8) * 9));
                     }
                 s.encodeAll();
             }
             EXPECT_EQ(s.encoder->cache()->generation(), 1u);
         },
         [](const ZVSDecodeResult& r, ZVSScenario&) { EXPECT_EQ(r.passes, 64 * 800 - r.hits); }},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        ZVSScenario s(scenario.width, scenario.height);
        scenario.run(s);
        if (testing::Test::HasFatalFailure())
            return;
        EXPECT_FALSE(s.encoder->hasPendingTiles());
        const std::string line = s.check();
        std::printf("%s: %s", scenario.name, line.c_str());
        scenario.expect(parseResult(line), s);
    }
}

namespace {

// An encoder told of a capture source's graphics adapter, which lets it
// look for an OpenCL device.
ZRef<TLPZVSEncoder> makeEncoderWithAdapter() {
    ZRef<TLPZVSEncoder> encoder = TLPZVSEncoder::create();
    encoder->setAdapterInfo(ZString::constant("the capture source's adapter").get());
    return encoder;
}

// An encoder that classifies on the OpenCL device, as the video server sets
// it up when a device is found.
ZRef<TLPZVSEncoder> makeOpenCLEncoder() {
    ZVSPrepareOpenCL();
    ZRef<TLPZVSEncoder> encoder = makeEncoderWithAdapter();
    encoder->setShouldUseOpenCL(encoder->isOpenCLAvailable());
    return encoder;
}

// The tile's kind as classification decides it: the writer turns DCT tiles
// into cache references by their coefficients, which the two paths round
// differently.
uint8_t classOf(uint8_t kind) {
    return kind == kZVSTileCacheHit || kind == kZVSTileCacheRefine ? uint8_t{kZVSTileDCT} : kind;
}

// Kinds, colours and the mask bits of visible pixels agree tile by tile.
void expectSameTiles(const TLPZVSEncoder& cpu, const TLPZVSEncoder& device, int32_t width, int32_t height) {
    ASSERT_EQ(cpu.columns(), device.columns());
    ASSERT_EQ(cpu.rows(), device.rows());
    for (int32_t row = 0; row < cpu.rows(); ++row) {
        for (int32_t column = 0; column < cpu.columns(); ++column) {
            const ZVSTileRecord& a = *cpu.tile(column, row);
            const ZVSTileRecord& b = *device.tile(column, row);
            SCOPED_TRACE(testing::Message() << "tile " << column << "," << row);
            ASSERT_EQ(classOf(a.kind), classOf(b.kind));
            EXPECT_FALSE(b.dirty);
            if (a.kind == kZVSTileSolid || a.kind == kZVSTileTwoColour) {
                const size_t count = a.kind == kZVSTileSolid ? 3 : 6;
                EXPECT_EQ(std::vector<uint8_t>(a.colours, a.colours + count),
                          std::vector<uint8_t>(b.colours, b.colours + count));
            }
            if (a.kind == kZVSTileBlackWhite || a.kind == kZVSTileTwoColour) {
                const int32_t visibleWidth = std::min(8, width - 8 * column);
                const int32_t visibleHeight = std::min(8, height - 8 * row);
                const uint8_t visible = static_cast<uint8_t>((1u << visibleWidth) - 1);
                for (int32_t y = 0; y < visibleHeight; ++y)
                    EXPECT_EQ(a.masks[y] & visible, b.masks[y] & visible) << "row " << y;
            }
        }
    }
}

// Writes the frames and the last picture for a Python decoder and runs it
// with the arguments; answers its line.
std::string decodeInPython(const std::string& arguments, const ZVSTestFrame& frame,
                           const std::vector<std::vector<uint8_t>>& outputs, int32_t factor) {
    ZTemporaryDirectory dir;
    for (size_t i = 0; i < outputs.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame_%03zu.zvs", i);
        std::ofstream(dir.path() + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(outputs[i].data()), static_cast<std::streamsize>(outputs[i].size()));
    }
    std::ofstream raw(dir.path() + "/last.raw", std::ios::binary);
    for (int32_t y = 0; y < frame.height; ++y)
        raw.write(reinterpret_cast<const char*>(frame.bytes.data() + y * frame.pitch), 4 * frame.width);
    raw.close();
    std::ofstream(dir.path() + "/meta.txt") << frame.width << " " << frame.height << " " << frame.subtype << " "
                                            << factor << " " << outputs.size();
    ZPeerOutput peer = ZRunPeerCommand("/usr/bin/python3 " + arguments + " " + dir.path() + " 2>&1");
    EXPECT_TRUE(peer.ok) << peer.text;
    return peer.text;
}

}  // namespace

// Over a table of frame sequences the device classifies every tile as the
// CPU does, and the device's stream decodes, each DCT tile carrying the
// kernel's coefficients.
TEST(TLPZVSEncoderTest, OpenCLClassifiesAsTheCPUAndItsStreamDecodes) {
    struct Step {
        std::function<void(ZVSTestFrame&)> draw;
        std::vector<ZIntRect> rects;  // empty: the whole frame
    };
    const struct {
        const char* name;
        int32_t width, height;
        std::vector<Step> steps;
    } cases[] = {
        {"text, a first frame", 96, 48, {{[](ZVSTestFrame& f) { f.text(); }, {}}}},
        {"natural image, partial edge tiles", 61, 45, {{[](ZVSTestFrame& f) { f.natural(); }, {}}}},
        {"every kind, then unchanged tiles beside changed ones", 61, 45,
         {{[](ZVSTestFrame& f) { f.mixed(); }, {}},
          {[](ZVSTestFrame& f) {
               for (int32_t y = 24; y < 40; ++y)
                   for (int32_t x = 8; x < 30; ++x)
                       f.set(x, y, 0, 0, 0);
           },
           {}},
          {[](ZVSTestFrame& f) {
               // A change inside the rectangle only, as a capture reports it.
               for (int32_t y = 8; y < 28; ++y)
                   for (int32_t x = 16; x < 36; ++x)
                       f.set(x, y, static_cast<uint8_t>(x * 7 + y * 3), static_cast<uint8_t>(x * y),
                             static_cast<uint8_t>(x + y * 5));
           },
           {{16, 8, 20, 20}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<TLPZVSEncoder> cpu = makeEncoder();
        ZRef<TLPZVSEncoder> device = makeOpenCLEncoder();
        ASSERT_TRUE(device->shouldUseOpenCL()) << "PoCL is installed by scripts/deps";
        ZVSTestFrame frame(c.width, c.height);
        std::vector<std::vector<uint8_t>> outputs;
        double time = 0.0;
        for (const Step& step : c.steps) {
            step.draw(frame);
            const std::vector<ZIntRect> rects =
                step.rects.empty() ? std::vector<ZIntRect>{{0, 0, c.width, c.height}} : step.rects;
            time += 0.1;
            ASSERT_TRUE(cpu->writeSample(frame.sample(rects, true, time).get(), 0).ok());
            ASSERT_TRUE(device->writeSample(frame.textureSample(rects, true, time).get(), 0).ok());
            ASSERT_TRUE(device->isOpenCLActive());
            (void)cpu->readSample();  // only the device's stream is decoded here
            ZRef<ZMediaSample> output = device->readSample();
            ASSERT_TRUE(output);
            outputs.push_back(bytesOf(output.get()));
            expectSameTiles(*cpu, *device, c.width, c.height);
            if (testing::Test::HasFatalFailure())
                return;
        }
        ZRef<ZMediaSample> lastOutput = device->readSample();
        for (int32_t i = 0; i < 300 && device->hasPendingTiles(); ++i) {
            time += 0.1;
            ASSERT_TRUE(device->writeSample(frame.textureSample({}, false, time).get(), 0).ok());
            ZRef<ZMediaSample> output = device->readSample();
            ASSERT_TRUE(output);
            outputs.push_back(bytesOf(output.get()));
            lastOutput = output;
        }
        ASSERT_FALSE(device->hasPendingTiles());
        ZRef<ZObject> info = lastOutput->attachmentForKey(kZMediaSampleAttachmentDebugInfo);
        ASSERT_TRUE(ZConformsTo<ZString>(info.get()));
        EXPECT_NE(std::string(ZConformsTo<ZString>(info.get())->UTF8String()).find("[OpenCL]\nOpenCL device:"),
                  std::string::npos);
        const std::string line =
            decodeInPython("tests/ArborMedia/ZVS/zvs_opencl_check.py stream", frame, outputs, device->quantFactor());
        std::printf("%s: %s", c.name, line.c_str());
    }
}

// A failed build, a record the encoder cannot read, or a later frame that
// cannot be shared answers -10115 and turns the device off; the frames that
// follow are encoded on the CPU and the stream decodes by the CPU's rules.
TEST(TLPZVSEncoderTest, OpenCLFailuresFallBackToTheCPU) {
    const std::string unknownType =
        "#pragma OPENCL EXTENSION cl_khr_byte_addressable_store : enable\n"
        "__kernel void EncodeVectorized(uint perGroup, uint bytes, __global uchar* out, read_only image2d_t image,\n"
        "    read_only image2d_t last, uint check, uint x, uint y, uint w, uint h, __global const uint* quant) {\n"
        "  const uint tile = get_group_id(0) * perGroup + get_local_id(1);\n"
        "  if (tile < ((w + 7) / 8) * ((h + 7) / 8)) out[tile * bytes] = 99;\n"
        "}\n";
    const struct {
        const char* name;
        std::string program;  // empty: the encoder's own
        bool isFirstFrameOnDevice;
        const char* logged;
    } cases[] = {
        {"the build fails", "this is not OpenCL C", false, "OpenCL initialization failed."},
        {"a record of an unknown type", unknownType, false, "unknown OpenCL tileType: 99."},
        {"a later frame cannot be shared", "", true, "sample not supports OpenCL sharing, disabling OpenCL."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZLogCapture log;
        ZVSOpenCL::setProgramSourceForTesting(c.program);
        ZRef<TLPZVSEncoder> encoder = makeOpenCLEncoder();
        ASSERT_TRUE(encoder->shouldUseOpenCL());
        ZVSTestFrame frame(61, 45);
        frame.mixed();
        std::vector<std::vector<uint8_t>> outputs;
        const ZResult first = encoder->writeSample(frame.textureSample({{0, 0, 61, 45}}, true, 0.1).get(), 0);
        if (c.isFirstFrameOnDevice) {
            ASSERT_TRUE(first.ok());
            ASSERT_TRUE(encoder->isOpenCLActive());
            outputs.push_back(bytesOf(encoder->readSample().get()));
            // A memory sample after a texture: the device never sees it.
            EXPECT_EQ(encoder->writeSample(frame.fullSample(0.2).get(), 0), kTLPZVSErrOpenCL);
            EXPECT_FALSE(encoder->shouldUseOpenCL());
        } else {
            EXPECT_EQ(first, kTLPZVSErrOpenCL);
            EXPECT_FALSE(encoder->readSample());
        }
        EXPECT_FALSE(encoder->isOpenCLActive());
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        ZVSOpenCL::setProgramSourceForTesting("");

        // The video goes on from the CPU with the same picture.
        ASSERT_TRUE(encoder->writeSample(frame.fullSample(0.3).get(), 0).ok());
        outputs.push_back(bytesOf(encoder->readSample().get()));
        ASSERT_GE(refineUntilDone(*encoder, frame, &outputs, 0.4), 0);
        const ZVSDecodeResult r = parseResult(
            decodeInPython("tests/ArborMedia/ZVS/zvs_check.py", frame, outputs, encoder->quantFactor()));
        EXPECT_GT(r.dct, 0);
    }
}

// Told not to use OpenCL, an encoder never touches the device even where
// one is found; without any OpenCL driver (an empty vendor folder) none is
// found and the CPU encodes; without the capture source's adapter
// information no device is looked for, and no driver is loaded.
TEST(TLPZVSEncoderTest, OpenCLOffWhenToldOrWithoutADriverOrAdapterOrGPU) {
    constexpr char kNoDriverRole[] = "opencl-no-driver";
    constexpr char kNoAdapterRole[] = "opencl-no-adapter";
    constexpr char kNoGPURole[] = "opencl-no-gpu";
    const auto encodesOnTheCPU = [](TLPZVSEncoder& encoder) {
        ZVSTestFrame frame(24, 16);
        frame.mixed();
        return encoder.writeSample(frame.fullSample().get(), 0).ok() && encoder.readSample() &&
               !encoder.isOpenCLActive();
    };
    if (ZTestRole() == kNoDriverRole) {
        ZRef<TLPZVSEncoder> encoder = makeEncoderWithAdapter();
        const bool isAvailable = encoder->isOpenCLAvailable();
        encoder->setShouldUseOpenCL(isAvailable);
        _exit(!isAvailable && encodesOnTheCPU(*encoder) ? 0 : 1);
    }
    if (ZTestRole() == kNoGPURole) {
        // PoCL's device is a CPU's: there, but no offload.
        ZRef<TLPZVSEncoder> encoder = makeEncoderWithAdapter();
        const bool isAvailable = encoder->isOpenCLAvailable();
        encoder->setShouldUseOpenCL(isAvailable);
        const bool isOnTheCPU = !isAvailable && encodesOnTheCPU(*encoder);
        ZVSOpenCL::setAcceptsCPUDeviceForTesting(/*accepts=*/true);
        _exit(isOnTheCPU && ZVSOpenCL::isOpenCLAvailable() ? 0 : 1);
    }
    if (ZTestRole() == kNoAdapterRole) {
        ZRef<TLPZVSEncoder> encoder = TLPZVSEncoder::create();
        const bool isAvailable = encoder->isOpenCLAvailable();
        encoder->setShouldUseOpenCL(isAvailable);
        std::ifstream maps("/proc/self/maps");
        const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
        _exit(!isAvailable && encodesOnTheCPU(*encoder) && mapped.find("pocl") == std::string::npos ? 0 : 1);
    }

    ZRef<TLPZVSEncoder> encoder = makeOpenCLEncoder();
    ASSERT_TRUE(encoder->isOpenCLAvailable());
    encoder->setShouldUseOpenCL(false);
    EXPECT_TRUE(encodesOnTheCPU(*encoder));

    ZTemporaryDirectory noVendors;
    ZSelfChild child;
    ASSERT_TRUE(ZStartSelf("TLPZVSEncoderTest.OpenCLOffWhenToldOrWithoutADriverOrAdapterOrGPU", kNoDriverRole,
                           {{"OCL_ICD_VENDORS", noVendors.path()}}, /*pipes=*/false, child));
    EXPECT_EQ(ZWaitForChild(child.pid, 120.0), 0);
    ZSelfChild withoutAdapter;
    ASSERT_TRUE(ZStartSelf("TLPZVSEncoderTest.OpenCLOffWhenToldOrWithoutADriverOrAdapterOrGPU", kNoAdapterRole,
                           {}, /*pipes=*/false, withoutAdapter));
    EXPECT_EQ(ZWaitForChild(withoutAdapter.pid, 120.0), 0);
    ZSelfChild withoutGPU;
    ASSERT_TRUE(ZStartSelf("TLPZVSEncoderTest.OpenCLOffWhenToldOrWithoutADriverOrAdapterOrGPU", kNoGPURole, {},
                           /*pipes=*/false, withoutGPU));
    EXPECT_EQ(ZWaitForChild(withoutGPU.pid, 120.0), 0);
}

TEST(TLPZVSEncoderTest, UnchangedScanFindsEachChangedTile) {
    // 21 whole columns (two steps of eight tiles, a pair, one) and an edge
    // column, three rows. After two equal full frames every tile is
    // comparable; then every pixel's unused fourth byte changes, and the red
    // byte of one pixel of each chosen tile: at each place of a step, in the
    // pair, in the last whole column, in the edge column, on each of a
    // tile's rows. Exactly the chosen tiles are classified again, which
    // takes their hash of the red bytes anew.
    ZVSTestFrame frame(8 * 21 + 5, 24);
    frame.natural();
    const std::vector<std::pair<int32_t, int32_t>> chosen = {{0, 0}, {7, 0}, {8, 0}, {12, 0}, {15, 0}, {16, 1},
                                                             {17, 1}, {19, 1}, {20, 1}, {21, 1}, {3, 2},
                                                             {4, 2}, {18, 2}, {20, 2}};
    for (const bool allowsVectorCode : {true, false}) {
        ZRef<TLPZVSEncoder> encoder = makeEncoder();
        encoder->setAllowsVectorCode(allowsVectorCode);
        ASSERT_TRUE(encoder->setQuality(1.0).ok());
        ZVSTestFrame changed = frame;
        ASSERT_TRUE(encoder->writeSample(changed.fullSample().get(), 0).ok());
        ASSERT_TRUE(encoder->writeSample(changed.fullSample().get(), 0).ok());
        std::vector<uint32_t> hashes;
        for (int32_t r = 0; r < encoder->rows(); ++r)
            for (int32_t c = 0; c < encoder->columns(); ++c)
                hashes.push_back(encoder->tile(c, r)->hash);
        for (size_t i = 3; i < changed.bytes.size(); i += 4)
            changed.bytes[i] ^= 0x5A;
        for (size_t i = 0; i < chosen.size(); ++i) {
            const auto [c, r] = chosen[i];
            const int32_t x = std::min(8 * c + static_cast<int32_t>(i * 3) % 8, changed.width - 1);
            const int32_t y = 8 * r + static_cast<int32_t>(i) % 8;
            uint8_t* p = &changed.bytes[static_cast<size_t>(y * changed.pitch + 4 * x)];
            p[2] = static_cast<uint8_t>(p[2] ^ 0x40);  // red, in blue-first order
        }
        ASSERT_TRUE(encoder->writeSample(changed.fullSample().get(), 0).ok());
        for (int32_t r = 0; r < encoder->rows(); ++r) {
            for (int32_t c = 0; c < encoder->columns(); ++c) {
                const bool isChosen = std::find(chosen.begin(), chosen.end(), std::make_pair(c, r)) != chosen.end();
                const uint32_t before = hashes[static_cast<size_t>(r * encoder->columns() + c)];
                EXPECT_EQ(encoder->tile(c, r)->hash != before, isChosen)
                    << c << "," << r << (allowsVectorCode ? "" : ", plain");
            }
        }
    }
}

TEST(TLPZVSEncoderTest, PictureMarkedUnchangedIsNotScannedAgain) {
    // The capture hands a still screen over again as a sample over the
    // buffer it handed last, marked unchanged, with the whole frame as its
    // rectangle. Such a sample is the picture coded last: its pixels are not
    // read (a tile changed behind the encoder's back stays as coded) and its
    // frame is the one an idle sample gives, refinement only. Without the
    // mark, or over another buffer, the pixels are compared as usual.
    ZVSTestFrame frame(64, 16);
    frame.natural();
    const auto sampleOver = [&](ZMediaSampleBuffer* buffer, const std::vector<ZIntRect>* rects, bool isMarked) {
        ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(kZMediaTypeRGBA);
        (void)type->setIntForKey(kZMediaTypeWidth, frame.width);
        (void)type->setIntForKey(kZMediaTypeHeight, frame.height);
        ZRef<ZMutableMediaSample> sample = ZMutableMediaSample::sampleWithBuffer(type.get(), buffer, 0, 0.0);
        if (rects) {
            ZRef<ZSampleInfoRects> info = ZSampleInfoRects::init();
            info->rects() = *rects;
            (void)sample->setAttachment(kZMediaSampleAttachmentRects, info.get());
        }
        if (isMarked)
            (void)sample->setAttachment(kZMediaSampleAttachmentUnchanged, ZNumber::numberWithBool(true).get());
        return ZRef<ZMediaSample>(sample);
    };
    const std::vector<ZIntRect> whole = {{0, 0, frame.width, frame.height}};
    const std::vector<ZIntRect> leftHalf = {{0, 0, frame.width / 2, frame.height}};
    const struct {
        const char* name;
        bool isSameBuffer;
        bool isMarked;
        bool isScanned;
    } cases[] = {{"marked, the buffer coded last", true, true, false},
                 {"not marked", true, false, true},
                 {"marked, another buffer", false, true, true}};
    for (const auto& c : cases) {
        // The twin gets idle samples where the encoder gets the marked one.
        ZRef<TLPZVSEncoder> encoder = makeEncoder(), twin = makeEncoder();
        const auto writable = [&] {
            return ZMediaSampleBuffer::initWithBytes(frame.bytes.data(), frame.bytes.size(), /*isWritable=*/true);
        };
        ZRef<ZMediaSampleBuffer> first = writable(), last = writable();
        // The first frame, then a change reported on the left half only: the
        // tiles there are comparable with the last buffer, the others not.
        for (TLPZVSEncoder* e : {encoder.get(), twin.get()}) {
            ASSERT_TRUE(e->writeSample(sampleOver(first.get(), &whole, false).get(), 0).ok());
            ASSERT_TRUE(e->writeSample(sampleOver(last.get(), &leftHalf, false).get(), 0).ok());
            ASSERT_TRUE(e->hasPendingTiles()) << c.name;  // level 5 refines over several frames
            (void)e->readSample();
        }
        ASSERT_TRUE(encoder->tile(0, 0)->comparable && !encoder->tile(7, 0)->comparable);
        const uint32_t hashBefore = encoder->tile(5, 1)->hash;
        // A change the capture did not report, in tile 5, 1 of the last
        // buffer: not comparable, so a scan classifies it again.
        for (int32_t y = 8; y < 16; ++y)
            std::memset(last->mutableBytes() + y * frame.pitch + 4 * 40, 0x33, 32);
        ZRef<ZMediaSampleBuffer> other = ZMediaSampleBuffer::initWithBytes(last->bytes(), last->length(), false);
        ASSERT_TRUE(encoder->writeSample(
            sampleOver(c.isSameBuffer ? last.get() : other.get(), &whole, c.isMarked).get(), 0).ok());
        ASSERT_TRUE(twin->writeSample(sampleOver(last.get(), nullptr, false).get(), 0).ok());
        EXPECT_EQ(encoder->tile(5, 1)->hash != hashBefore, c.isScanned) << c.name;
        EXPECT_EQ(bytesOf(encoder->readSample().get()) != bytesOf(twin->readSample().get()), c.isScanned) << c.name;
        if (!c.isScanned) {
            // The marked sample leaves the comparable tiles as they were.
            EXPECT_TRUE(encoder->tile(0, 0)->comparable) << c.name;
            EXPECT_FALSE(encoder->tile(7, 0)->comparable) << c.name;
        }
    }
}

TEST(TLPZVSEncoderTest, TilesNeverClassifiedAreWhenABoxCoversThem) {
    // Every tile starts dirty. The first frame's change covers tile 0 only;
    // the second's covers tiles 0 and 3, so its box takes in tiles 1 and 2,
    // which are classified then although no rectangle of it covers them.
    ZVSTestFrame frame(32, 8);
    frame.natural();
    ZRef<TLPZVSEncoder> encoder = makeEncoder();
    ASSERT_TRUE(encoder->writeSample(frame.sample({{0, 0, 8, 8}}, true).get(), 0).ok());
    EXPECT_EQ(encoder->tile(1, 0)->kind, kZVSTileUnclassified);
    ASSERT_TRUE(encoder->writeSample(frame.sample({{0, 0, 8, 8}, {24, 0, 8, 8}}, true).get(), 0).ok());
    for (int32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(encoder->tile(c, 0)->kind, kZVSTileDCT) << c;
        EXPECT_FALSE(encoder->tile(c, 0)->dirty) << c;
    }
}
