// The tile codec's stream for fixed pictures, pinned by a checksum of every
// output byte: the stream is what receivers decode, so any change to the
// encoder's speed (vector code, tiles on several threads) must leave it the
// same bit for bit. The sequences cover full refreshes, refinement passes,
// the tile cache, unchanged tiles found by comparison (also where only the
// unused fourth byte of a pixel changed), edge tiles, padded rows, both byte
// orders and a factor change. Each sequence runs twice: with the AVX2
// kernels where the processor has them, and with their plain twins.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ArborMedia/Media/ZMediaSample.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "ArborMedia/ZVS/TLPZVSEncoder.h"
#include "ArborMedia/ZVS/ZVSTileRecord.h"
#include "ZVSTestFrames.h"

namespace {

// Encodes frames of one picture sequence and folds every output's length
// and bytes into one CRC-32.
class ZVSStreamRecorder {
public:
    ZVSStreamRecorder(int32_t width, int32_t height, int32_t subtype = kZMediaTypeRGBA, int64_t pitch = 0,
                      bool allowsVectorCode = true)
        : frame(width, height, subtype, pitch), encoder(TLPZVSEncoder::create()) {
        encoder->setShouldUseOpenCL(false);
        encoder->setAllowsVectorCode(allowsVectorCode);
    }

    void encode(const std::vector<ZIntRect>& rects, bool hasRects = true) {
        time += 0.04;
        ASSERT_TRUE(encoder->writeSample(frame.sample(rects, hasRects, time).get(), 0).ok());
        ZRef<ZMediaSample> output = encoder->readSample();
        ASSERT_TRUE(output && output->buffer());
        const uint32_t length = static_cast<uint32_t>(output->buffer()->length());
        const uint8_t lengthBytes[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                        static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
        crc = static_cast<uint32_t>(crc32(crc, lengthBytes, 4));
        crc = static_cast<uint32_t>(crc32(crc, output->buffer()->bytes(), length));
        ++frames;
    }
    void encodeAll() { encode({{0, 0, frame.width, frame.height}}); }
    void refine() {
        for (int32_t i = 0; i < 100 && encoder->hasPendingTiles(); ++i)
            encode({}, false);
        EXPECT_FALSE(encoder->hasPendingTiles());
    }

    ZVSTestFrame frame;
    ZRef<TLPZVSEncoder> encoder;
    uint32_t crc = 0;
    int32_t frames = 0;
    double time = 0.0;
};

}  // namespace

TEST(TLPZVSEncoderStreamTest, StreamsOfFixedPicturesKeepTheirBytes) {
    struct Case {
        const char* name;
        int32_t width, height, subtype;
        int64_t pitch;
        std::function<void(ZVSStreamRecorder&)> run;
        uint32_t crc;
        int32_t frames;
    };
    const std::vector<Case> cases = {
        {"natural full refreshes at level 9, edge tiles", 644, 362, kZMediaTypeRGBA, 0,
         [](ZVSStreamRecorder& s) {
             ASSERT_TRUE(s.encoder->setQuality(1.0).ok());
             for (int32_t i = 0; i < 4; ++i) {
                 s.frame.natural(i % 2 ? 0.5 : 0.0);  // the third frame repeats the first: cache hits
                 s.encodeAll();
             }
         },
         0x3ec0e95cu, 4},
        {"text at level 5 refined, then a changed band", 328, 200, kZMediaTypeRGBA, 0,
         [](ZVSStreamRecorder& s) {
             s.frame.text();
             s.encodeAll();
             s.refine();
             for (int32_t y = 40; y < 90; ++y)
                 for (int32_t x = 0; x < s.frame.width; ++x)
                     s.frame.set(x, y, static_cast<uint8_t>(x), static_cast<uint8_t>(y * 3), 77);
             s.encode({{0, 40, s.frame.width, 50}});
             s.refine();
         },
         0xda6a62e9u, 6},
        {"mixed, red first, padded rows, odd size", 77, 45, kZMediaTypeRGBX, 77 * 4 + 12,
         [](ZVSStreamRecorder& s) {
             s.frame.mixed();
             s.encodeAll();
             s.encodeAll();  // unchanged and comparable
             s.frame.set(76, 44, 1, 2, 3);
             s.frame.set(9, 9, 200, 100, 50);
             s.encodeAll();
             s.refine();
         },
         0x40b43283u, 8},
        {"unchanged tiles found by comparison", 256, 136, kZMediaTypeRGBA, 0,
         [](ZVSStreamRecorder& s) {
             s.frame.natural();
             s.encodeAll();
             s.encodeAll();
             s.encodeAll();
             // Only the fourth byte of some pixels: the tiles stay unchanged.
             for (size_t i = 3; i < s.frame.bytes.size(); i += 4 * 37)
                 s.frame.bytes[i] ^= 0xFF;
             s.encodeAll();
             // Single pixels at a tile's first and last place, and a block.
             s.frame.set(0, 0, 1, 1, 1);
             s.frame.set(15, 7, 9, 9, 9);
             s.frame.set(255, 135, 0, 0, 0);
             for (int32_t y = 60; y < 77; ++y)
                 for (int32_t x = 100; x < 133; ++x)
                     s.frame.set(x, y, 255, 255, 255);
             s.encodeAll();
             s.refine();
         },
         0x4499d849u, 8},
        {"factor change refreshes everything", 128, 64, kZMediaTypeRGBA, 0,
         [](ZVSStreamRecorder& s) {
             s.frame.mixed();
             s.encodeAll();
             s.encoder->setQualityMode(1);
             s.encode({}, false);
             s.encoder->setQualityMode(0);
             ASSERT_TRUE(s.encoder->setQuality(0.6).ok());
             s.frame.natural(0.3);
             s.encodeAll();
             s.refine();
         },
         0xa502b0ebu, 24},
    };
    for (const Case& c : cases) {
        for (const bool allowsVectorCode : {true, false}) {
            ZVSStreamRecorder recorder(c.width, c.height, c.subtype, c.pitch, allowsVectorCode);
            c.run(recorder);
            EXPECT_EQ(recorder.crc, c.crc) << c.name << (allowsVectorCode ? "" : ", plain") << std::hex << ": 0x"
                                           << recorder.crc;
            EXPECT_EQ(recorder.frames, c.frames) << c.name;
        }
    }
}

TEST(TLPZVSEncoderStreamTest, TilesFoundUnchangedKeepTheAdlerHashOfTheirRedBytes) {
    // The second frame compares every whole tile with the first in place
    // and finds it unchanged; the edge tiles are read into blocks.
    for (int32_t subtype : {kZMediaTypeRGBA, kZMediaTypeRGBX}) {
        ZVSStreamRecorder recorder(21, 16, subtype);
        recorder.frame.natural();
        recorder.encodeAll();
        recorder.encodeAll();
        const size_t red = subtype == kZMediaTypeRGBX ? 0 : 2;
        for (int32_t r = 0; r < 2; ++r) {
            for (int32_t c = 0; c < 3; ++c) {
                std::vector<uint8_t> reds;
                for (int32_t y = 8 * r; y < 8 * r + 8; ++y)
                    for (int32_t x = 8 * c; x < std::min(8 * c + 8, 21); ++x)
                        reds.push_back(recorder.frame.bytes[static_cast<size_t>(y * recorder.frame.pitch + 4 * x) + red]);
                EXPECT_EQ(recorder.encoder->tile(c, r)->hash, adler32(1, reds.data(), static_cast<uInt>(reds.size())))
                    << subtype << " " << c << "," << r;
            }
        }
    }
}
