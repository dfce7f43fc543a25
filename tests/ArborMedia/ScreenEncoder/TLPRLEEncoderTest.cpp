#include "ArborMedia/ScreenEncoder/TLPRLEEncoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../ZVS/ZVSTestFrames.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborMedia/Media/ZMediaCodecInterfaces.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(ZMediaSample* sample) {
    if (!sample || !sample->buffer())
        return {};
    return Bytes(sample->buffer()->bytes(), sample->buffer()->bytes() + sample->buffer()->length());
}

ZRef<TLPRLEEncoder> makeEncoder(int32_t subtype) {
    ZRef<TLPRLEEncoder> encoder = TLPRLEEncoder::create();
    EXPECT_TRUE(encoder->setOutputType(ZMediaType::videoTypeWithSubtype(subtype).get()).ok());
    return encoder;
}

Bytes encode(TLPRLEEncoder& encoder, ZMediaSample* sample) {
    EXPECT_TRUE(encoder.writeSample(sample, 0).ok());
    return bytesOf(encoder.readSample().get());
}

// A one-row frame whose pixels are given as 0xXXRRGGBB values.
ZVSTestFrame rowFrame(const std::vector<uint32_t>& pixels) {
    ZVSTestFrame frame(static_cast<int32_t>(pixels.size()), 1);
    for (size_t i = 0; i < pixels.size(); ++i)
        for (int b = 0; b < 4; ++b)
            frame.bytes[4 * i + b] = static_cast<uint8_t>(pixels[i] >> (8 * b));
    return frame;
}

Bytes header(uint16_t count, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    return {uint8_t(count), uint8_t(count >> 8), uint8_t(x), uint8_t(x >> 8), uint8_t(y), uint8_t(y >> 8),
            uint8_t(w),     uint8_t(w >> 8),     uint8_t(h), uint8_t(h >> 8)};
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace

TEST(TLPRLEEncoderTest, RegisteredVideoEncoderWithItsTypes) {
    ZRef<ZObject> object = ZClassFactory::shared()->createInstance(false, TLPRLEEncoder::kClassName, 0);
    ASSERT_TRUE(object);
    EXPECT_TRUE(object->conformsTo(ZMediaTransform::VideoEncoder::kClassName));
    EXPECT_FALSE(ZConformsTo<MEncoderRateControl>(object.get()));

    ZRef<TLPRLEEncoder> encoder = TLPRLEEncoder::create();
    const struct {
        int32_t subtype;
        bool isSource, isOutput;
    } cases[] = {{kZMediaTypeRGBA, true, false}, {kZMediaTypeRGB565LE, false, false}, {412, false, true},
                 {415, false, true},             {414, false, false},                 {416, false, false}};
    for (const auto& c : cases) {
        ZRef<ZMediaType> type = ZMediaType::videoTypeWithSubtype(c.subtype);
        EXPECT_EQ(encoder->setSourceType(type.get()).ok(), c.isSource) << c.subtype;
        EXPECT_EQ(encoder->setOutputType(type.get()).ok(), c.isOutput) << c.subtype;
    }
    EXPECT_FALSE(encoder->setSourceType(nullptr).ok());
    EXPECT_FALSE(encoder->setOutputType(nullptr).ok());
    ZRef<ZArray> outputs = encoder->outputTypes();
    ASSERT_EQ(outputs->count(), 2u);
    EXPECT_EQ(ZConformsTo<ZMediaType>(outputs->objectAtIndex(0))->subtype(), 412);
    EXPECT_EQ(ZConformsTo<ZMediaType>(outputs->objectAtIndex(1))->subtype(), 415);
    EXPECT_FALSE(encoder->outputType());
    EXPECT_EQ(encoder->optionalRequest(), kZErrNotImplemented);
    EXPECT_FALSE(encoder->codecName());
}

TEST(TLPRLEEncoderTest, PacketsOfOneRow) {
    const uint32_t A = 0x00a2a1a0, B = 0x00b2b1b0, P = 0x00102030, Q = 0x00405060, R = 0x00708090;
    std::vector<uint32_t> equal300(300, A);
    std::vector<uint32_t> different130;
    for (uint32_t i = 0; i < 130; ++i)
        different130.push_back(i % 2 ? A : B);
    const auto repeat = [](uint8_t count, Bytes pixel) { return concat({{count}, pixel}); };
    const Bytes a3 = {0xa2, 0xa1, 0xa0}, b3 = {0xb2, 0xb1, 0xb0};
    Bytes literal127 = {129};
    for (int i = 0; i < 127; ++i)
        literal127.insert(literal127.end(), i % 2 ? a3.begin() : b3.begin(), i % 2 ? a3.end() : b3.end());
    const struct {
        const char* name;
        std::vector<uint32_t> pixels;
        int32_t subtype;
        Bytes packets;
    } cases[] = {
        {"A A A B", {A, A, A, B}, 415, {0x03, 0xa2, 0xa1, 0xa0, 0xFF, 0xb2, 0xb1, 0xb0}},
        {"P Q R", {P, Q, R}, 415, {254, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 255, 0x70, 0x80, 0x90}},
        {"300 equal", equal300, 415, concat({repeat(127, a3), repeat(127, a3), repeat(46, a3)})},
        {"130 different", different130, 415, concat({literal127, {254}, a3, b3, {255}, a3})},
        {"four bytes", {A, A, B}, 412, {2, 0xa0, 0xa1, 0xa2, 255, 255, 0xb0, 0xb1, 0xb2, 255}},
        {"fourth byte ignored", {0x11a2a1a0, 0x22a2a1a0, 0x33a2a1a0}, 415, {3, 0xa2, 0xa1, 0xa0}},
        {"single pixel", {B}, 415, {255, 0xb2, 0xb1, 0xb0}},
        {"equal pair after literal", {P, Q, R, R}, 415,
         {254, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 2, 0x70, 0x80, 0x90}},
    };
    for (const auto& c : cases) {
        ZRef<TLPRLEEncoder> encoder = makeEncoder(c.subtype);
        ZVSTestFrame frame = rowFrame(c.pixels);
        const uint16_t w = static_cast<uint16_t>(c.pixels.size());
        EXPECT_EQ(encode(*encoder, frame.fullSample().get()), concat({header(0, 0, 0, w, 1), c.packets})) << c.name;
    }
}

TEST(TLPRLEEncoderTest, RecordsFollowTheRectanglesCutToTheFrame) {
    ZVSTestFrame frame(8, 4);
    frame.fill(1, 2, 3);
    const Bytes px = {1, 2, 3};
    const struct {
        const char* name;
        std::vector<ZIntRect> rects;
        bool hasRects;
        int64_t bufferLength;  // -1: the whole frame
        Bytes expected;
    } cases[] = {
        {"no attachment", {}, false, -1, concat({header(0, 0, 0, 8, 4), {32}, px})},
        {"empty list", {}, true, -1, concat({header(0, 0, 0, 8, 4), {32}, px})},
        {"the whole frame", {{0, 0, 8, 4}}, true, -1, concat({header(0, 0, 0, 8, 4), {32}, px})},
        {"three in order",
         {{4, 2, 2, 1}, {0, 0, 1, 1}, {1, 1, 3, 1}},
         true,
         -1,
         concat({header(3, 4, 2, 2, 1), {2}, px, Bytes{0, 0, 0, 0, 1, 0, 1, 0}, {255}, px, Bytes{1, 0, 1, 0, 3, 0, 1, 0},
                 {3}, px})},
        {"rounded past the edge", {{0, 0, 16, 8}}, true, -1, concat({header(1, 0, 0, 8, 4), {32}, px})},
        {"empty and outside", {{3, 3, 0, 5}, {9, 0, 4, 4}, {-20, -20, 10, 10}}, true, -1,
         concat({header(3, 3, 3, 0, 1), Bytes{8, 0, 0, 0, 0, 0, 4, 0}, Bytes{0, 0, 0, 0, 0, 0, 0, 0}})},
        {"reaching in from the left", {{-2, 1, 4, 1}}, true, -1, concat({header(1, 0, 1, 2, 1), {2}, px})},
        {"huge sizes", {{6, 3, INT64_MAX, INT64_MAX}}, true, -1, concat({header(1, 6, 3, 2, 1), {2}, px})},
        // Two whole rows and part of a third.
        {"short buffer", {}, false, 3 * 32 - 1, concat({header(0, 0, 0, 8, 2), {16}, px})},
        {"shorter than a row", {{0, 0, 8, 4}}, true, 31, header(0, 0, 0, 8, 0)},
    };
    for (const auto& c : cases) {
        ZVSTestFrame cut = frame;
        if (c.bufferLength >= 0)
            cut.bytes.resize(static_cast<size_t>(c.bufferLength));
        ZRef<TLPRLEEncoder> encoder = makeEncoder(415);
        EXPECT_EQ(encode(*encoder, cut.sample(c.rects, c.hasRects).get()), c.expected) << c.name;
    }
}

TEST(TLPRLEEncoderTest, WideFrameKeepsLowSixteenBitsOfX) {
    ZVSTestFrame frame(70004, 1);
    frame.set(70000, 0, 9, 8, 7);
    ZRef<TLPRLEEncoder> encoder = makeEncoder(415);
    EXPECT_EQ(encode(*encoder, frame.sample({{70000, 0, 2, 1}}, true).get()),
              concat({header(1, 70000 & 0xFFFF, 0, 2, 1), {255, 9, 8, 7, 255, 0, 0, 0}}));
}

TEST(TLPRLEEncoderTest, EachSampleReplacesTheUnreadOutput) {
    ZVSTestFrame frame(2, 1);
    ZRef<TLPRLEEncoder> encoder = makeEncoder(415);
    EXPECT_FALSE(encoder->readSample());
    ASSERT_TRUE(encoder->writeSample(frame.fullSample(5.0).get(), 0).ok());
    ASSERT_TRUE(encoder->writeSample(frame.fullSample(7.0).get(), 0).ok());
    ZRef<ZMediaSample> output = encoder->readSample();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->timestamp(), 7.0);
    EXPECT_EQ(output->type()->subtype(), 415);
    EXPECT_EQ(output->type()->intForKey(kZMediaTypeWidth), 2);
    EXPECT_EQ(output->type()->intForKey(kZMediaTypeHeight), 1);
    EXPECT_FALSE(encoder->readSample());
    ASSERT_TRUE(encoder->writeSample(frame.fullSample(-1.0).get(), 0).ok());
    EXPECT_EQ(encoder->readSample()->flags() & 8u, 0u);
}

// Sequences of frames with changed rectangles, decoded by the Python reader
// of the format and compared with each captured frame.
TEST(TLPRLEEncoderTest, PythonDecoderRebuildsEveryFrame) {
    for (const int32_t subtype : {415, 412}) {
        for (const bool isText : {true, false}) {
            ZVSTestFrame frame(61, 37, kZMediaTypeRGBA, 61 * 4 + 12);
            if (isText)
                frame.text();
            else
                frame.natural();
            ZRef<TLPRLEEncoder> encoder = makeEncoder(subtype);
            ZTemporaryDirectory dir;
            int count = 0;
            const auto step = [&](const std::vector<ZIntRect>& rects, bool hasRects) {
                const Bytes out = encode(*encoder, frame.sample(rects, hasRects).get());
                char name[32];
                std::snprintf(name, sizeof name, "out_%03d.bin", count);
                ZWriteFile(dir / name, std::string(out.begin(), out.end()));
                std::string packed;
                for (int32_t y = 0; y < frame.height; ++y)
                    packed.append(reinterpret_cast<const char*>(&frame.bytes[y * frame.pitch]), 4 * frame.width);
                std::snprintf(name, sizeof name, "exp_%03d.raw", count++);
                ZWriteFile(dir / name, packed);
            };
            step({}, false);
            for (int32_t y = 10; y < 18; ++y)
                for (int32_t x = 5; x < 30; ++x)
                    frame.set(x, y, uint8_t(x * 9), uint8_t(y * 5), 40);
            step({{5, 10, 25, 8}}, true);
            frame.natural(isText ? 0.5 : 1.5);
            // Rounded to 8 x 8 blocks, reaching past the frame's edges.
            std::vector<ZIntRect> blocks;
            for (int64_t y = 0; y < 40; y += 8)
                for (int64_t x = 0; x < 64; x += 8)
                    blocks.push_back({x, y, 8, 8});
            step(blocks, true);
            frame.set(60, 36, 1, 2, 3);
            step({{56, 32, 8, 8}, {0, 0, 0, 0}}, true);
            ZWriteFile(dir / "meta.txt", std::to_string(frame.width) + " " + std::to_string(frame.height) + " " +
                                             std::to_string(subtype) + " " + std::to_string(count));
            ZPeerOutput peer =
                ZRunPeerCommand("/usr/bin/python3 tests/ArborMedia/ScreenEncoder/rle_check.py " + dir.path() + " 2>&1");
            EXPECT_TRUE(peer.ok) << subtype << " " << isText << ": " << peer.text;
            EXPECT_EQ(peer.text, "ok frames 4\n");
        }
    }
}
