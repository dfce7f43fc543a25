#include "ArborMedia/ScreenEncoder/ProgressiveEncoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../ZVS/ZVSTestFrames.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Record {
    ZIntRect rect;
    int layer = 0;
    Bytes payload;
    Bytes pixels;  // inflated
    size_t size = 0;
};

// The receiver's side of one encoder's stream: one inflater for all payloads.
class StreamReader {
public:
    StreamReader() { m_isReady = inflateInit(&m_zlib) == Z_OK; }
    ~StreamReader() { inflateEnd(&m_zlib); }

    std::vector<Record> read(ZMediaSample* sample) {
        std::vector<Record> records;
        if (!sample || !sample->buffer())
            return records;
        const uint8_t* p = sample->buffer()->bytes();
        const size_t n = sample->buffer()->length();
        size_t pos = 0;
        while (pos + 13 <= n) {
            Record r;
            const auto u16 = [&](size_t at) { return int64_t(p[at] | p[at + 1] << 8); };
            r.rect = {u16(pos), u16(pos + 2), u16(pos + 4), u16(pos + 6)};
            r.layer = p[pos + 8];
            uint32_t length;
            std::memcpy(&length, p + pos + 9, 4);
            EXPECT_LE(pos + 13 + length, n);
            if (pos + 13 + length > n)
                break;
            r.payload.assign(p + pos + 13, p + pos + 13 + length);
            r.size = 13 + length;
            r.pixels = inflateAll(r.payload);
            pos += r.size;
            records.push_back(std::move(r));
        }
        EXPECT_EQ(pos, n);
        return records;
    }

private:
    Bytes inflateAll(const Bytes& in) {
        Bytes out;
        if (!m_isReady)
            return out;
        m_zlib.next_in = const_cast<Bytef*>(in.data());
        m_zlib.avail_in = static_cast<uInt>(in.size());
        uint8_t chunk[4096];
        do {
            m_zlib.next_out = chunk;
            m_zlib.avail_out = sizeof chunk;
            const int status = inflate(&m_zlib, Z_SYNC_FLUSH);
            EXPECT_TRUE(status == Z_OK || status == Z_BUF_ERROR) << status;
            out.insert(out.end(), chunk, chunk + (sizeof chunk - m_zlib.avail_out));
            if (status != Z_OK)
                break;
        } while (m_zlib.avail_in > 0 || m_zlib.avail_out == 0);
        return out;
    }

    z_stream m_zlib{};
    bool m_isReady = false;
};

// The 16-bit form of a frame, RGB565 LE, rows packed.
Bytes to565(const ZVSTestFrame& frame) {
    Bytes out;
    for (int32_t y = 0; y < frame.height; ++y) {
        for (int32_t x = 0; x < frame.width; ++x) {
            const uint8_t* p = &frame.bytes[static_cast<size_t>(y * frame.pitch + 4 * x)];
            const uint16_t v = static_cast<uint16_t>(((p[2] & 0xF8) << 8) | ((p[1] & 0xFC) << 3) | (p[0] >> 3));
            out.push_back(uint8_t(v));
            out.push_back(uint8_t(v >> 8));
        }
    }
    return out;
}

ZRef<ZMediaSample> sample16(const ZVSTestFrame& frame, const std::vector<ZIntRect>& rects, bool hasRects) {
    const Bytes pixels = to565(frame);
    ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(kZMediaTypeRGB565LE);
    (void)type->setIntForKey(kZMediaTypeWidth, frame.width);
    (void)type->setIntForKey(kZMediaTypeHeight, frame.height);
    (void)type->setInt64ForKey(kZMediaTypePitch, int64_t{frame.width} * 2);
    ZRef<ZMediaSampleBuffer> buffer = ZMediaSampleBuffer::initWithBytes(pixels.data(), pixels.size(), false);
    ZRef<ZMutableMediaSample> s = ZMutableMediaSample::sampleWithBuffer(type.get(), buffer.get(), 0, 0.0);
    if (hasRects) {
        ZRef<ZSampleInfoRects> list = ZSampleInfoRects::init();
        list->rects() = rects;
        (void)s->setAttachment(kZMediaSampleAttachmentRects, list.get());
    }
    return s;
}

ZRef<ProgressiveEncoder> makeEncoder(int64_t rate, int32_t subtype = kZMediaTypeRGBA) {
    ZRef<ProgressiveEncoder> encoder = ProgressiveEncoder::create();
    EXPECT_TRUE(encoder->setSourceType(ZMediaType::videoTypeWithSubtype(subtype).get()).ok());
    EXPECT_TRUE(encoder->setBitrate(rate).ok());
    return encoder;
}

std::vector<ZIntRect> rectsOf(const std::vector<Record>& records, int layer) {
    std::vector<ZIntRect> rects;
    for (const Record& r : records)
        if (r.layer == layer)
            rects.push_back(r.rect);
    return rects;
}

constexpr int64_t kLargeRate = int64_t{60} << 30;

}  // namespace

TEST(ProgressiveEncoderTest, RegisteredVideoEncoderWithItsTypes) {
    ZRef<ZObject> object = ZClassFactory::shared()->createInstance(false, ProgressiveEncoder::kClassName, 0);
    ASSERT_TRUE(object);
    EXPECT_TRUE(object->conformsTo(ZMediaTransform::VideoEncoder::kClassName));
    EXPECT_TRUE(ZConformsTo<MEncoderRateControl>(object.get()));
    EXPECT_TRUE(ZConformsTo<MTLPEncoderFrameInfo>(object.get()));
    EXPECT_FALSE(ZConformsTo<MEncoderQualityControl>(object.get()));

    ZRef<ProgressiveEncoder> encoder = ProgressiveEncoder::create();
    const struct {
        int32_t subtype;
        bool isSource, isOutput;
    } cases[] = {{kZMediaTypeRGBA, true, false},  {kZMediaTypeRGB565LE, true, false},
                 {kZMediaTypeRGBX, false, false}, {kZMediaTypeFormatTLPProgressive, false, true},
                 {412, false, false},             {kZMediaTypeFormatZVS, false, false}};
    for (const auto& c : cases) {
        ZRef<ZMediaType> type = ZMediaType::videoTypeWithSubtype(c.subtype);
        EXPECT_EQ(encoder->setSourceType(type.get()).ok(), c.isSource) << c.subtype;
        EXPECT_EQ(encoder->setOutputType(type.get()).ok(), c.isOutput) << c.subtype;
    }
    ZRef<ZArray> outputs = encoder->outputTypes();
    ASSERT_EQ(outputs->count(), 1u);
    EXPECT_EQ(ZConformsTo<ZMediaType>(outputs->objectAtIndex(0))->subtype(), kZMediaTypeFormatTLPProgressive);
    EXPECT_EQ(encoder->outputType()->subtype(), kZMediaTypeFormatTLPProgressive);
    EXPECT_EQ(encoder->optionalRequest(), kZErrNotImplemented);
    EXPECT_FALSE(encoder->codecName());
    EXPECT_EQ(encoder->bitrate(), 0);
    ASSERT_TRUE(encoder->setBitrate(12345).ok());
    EXPECT_EQ(encoder->bitrate(), 12345);
}

TEST(ProgressiveEncoderTest, FirstFrameSendsBothLayers) {
    ZVSTestFrame frame(16, 8);
    frame.natural();
    ZRef<ProgressiveEncoder> encoder = makeEncoder(kLargeRate);
    ASSERT_TRUE(encoder->writeSample(frame.fullSample(3.0).get(), 0).ok());
    EXPECT_FALSE(encoder->hasPendingTiles());
    bool isSweep = false;
    ZRef<ZMediaSample> output = encoder->readSampleWithSweepFlag(&isSweep);
    ASSERT_TRUE(output);
    EXPECT_TRUE(isSweep);
    EXPECT_EQ(output->type()->subtype(), kZMediaTypeFormatTLPProgressive);
    EXPECT_EQ(output->type()->intForKey(kZMediaTypeWidth), 16);
    EXPECT_EQ(output->type()->intForKey(kZMediaTypeHeight), 8);
    EXPECT_EQ(output->timestamp(), 3.0);
    StreamReader reader;
    const std::vector<Record> records = reader.read(output.get());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].rect, (ZIntRect{0, 0, 16, 8}));
    EXPECT_EQ(records[0].layer, 3);
    EXPECT_EQ(records[0].pixels.size(), 256u);
    EXPECT_EQ(records[0].payload.at(0), 0x78);  // the stream's zlib header
    EXPECT_EQ(records[1].rect, (ZIntRect{0, 0, 16, 8}));
    EXPECT_EQ(records[1].layer, 7);
    EXPECT_EQ(records[1].pixels.size(), 128u);
    EXPECT_FALSE(encoder->readSample());
}

TEST(ProgressiveEncoderTest, OnePixelInBothLayers) {
    ZVSTestFrame frame(1, 1);
    frame.bytes = {0x12, 0x34, 0x56, 0x00};
    ZRef<ProgressiveEncoder> encoder = makeEncoder(kLargeRate);
    ASSERT_TRUE(encoder->writeSample(frame.fullSample().get(), 0).ok());
    StreamReader reader;
    const std::vector<Record> records = reader.read(encoder->readSample().get());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].pixels, (Bytes{0xA2, 0x51}));
    EXPECT_EQ(records[1].pixels, (Bytes{0xC2}));
}

TEST(ProgressiveEncoderTest, RecordsCoverTheBlocksThatWait) {
    ZVSTestFrame frame(24, 24);
    frame.natural();
    const struct {
        const char* name;
        int32_t width, height;
        std::vector<ZIntRect> changes;  // after the first frame is done
        std::vector<ZIntRect> expected;
    } cases[] = {
        {"first frame with partial blocks", 20, 10, {}, {{0, 0, 20, 8}, {0, 8, 20, 2}}},
        {"one pixel", 24, 24, {{10, 10, 1, 1}}, {{8, 8, 8, 8}}},
        {"over four blocks", 24, 24, {{6, 6, 4, 4}}, {{0, 0, 16, 8}, {0, 8, 16, 8}}},
        {"rounded past the frame", 20, 10, {{16, 8, 8, 8}}, {{16, 8, 4, 2}}},
        {"around the frame", 20, 10, {{-8, -8, 100, 100}}, {{0, 0, 20, 8}, {0, 8, 20, 2}}},
        {"outside and empty", 24, 24, {{24, 0, 8, 8}, {0, -9, 8, 8}, {8, 8, 0, 4}, {30, 30, 5, 5}}, {}},
        {"huge", 24, 24, {{20, 20, INT64_MAX, INT64_MAX}}, {{16, 16, 8, 8}}},
    };
    for (const auto& c : cases) {
        ZVSTestFrame sized(c.width, c.height);
        sized.natural();
        ZRef<ProgressiveEncoder> encoder = makeEncoder(kLargeRate);
        StreamReader reader;
        ASSERT_TRUE(encoder->writeSample(sized.sample({}, false).get(), 0).ok());
        std::vector<Record> records = reader.read(encoder->readSample().get());
        if (!c.changes.empty()) {
            ASSERT_FALSE(encoder->hasPendingTiles());
            ASSERT_TRUE(encoder->writeSample(sized.sample(c.changes, true).get(), 0).ok());
            records = reader.read(encoder->readSample().get());
        }
        EXPECT_EQ(rectsOf(records, 3), c.expected) << c.name;
        EXPECT_EQ(rectsOf(records, 7), c.expected) << c.name;
    }
}

TEST(ProgressiveEncoderTest, RateZeroSendsOneBaseRunPerSample) {
    ZVSTestFrame frame(16, 16);
    frame.text();
    ZRef<ProgressiveEncoder> encoder = makeEncoder(0);
    StreamReader reader;
    const std::vector<std::vector<ZIntRect>> expected = {{{0, 0, 16, 8}}, {{0, 8, 16, 8}}, {}};
    for (const auto& rects : expected) {
        ASSERT_TRUE(encoder->writeSample(frame.sample({}, false).get(), 0).ok());
        const std::vector<Record> records = reader.read(encoder->readSample().get());
        EXPECT_EQ(rectsOf(records, 3), rects);
        EXPECT_TRUE(rectsOf(records, 7).empty());
    }
    // Blocks wait for refinement, which this budget never reaches; a change
    // sends its block back to the base layer.
    EXPECT_TRUE(encoder->hasPendingTiles());
    EXPECT_EQ(encoder->blockState(1, 1), ProgressiveEncoder::kBlockNeedsRefinement);
    ASSERT_TRUE(encoder->writeSample(frame.sample({{9, 9, 1, 1}}, true).get(), 0).ok());
    EXPECT_EQ(rectsOf(reader.read(encoder->readSample().get()), 3), (std::vector<ZIntRect>{{8, 8, 8, 8}}));
}

TEST(ProgressiveEncoderTest, BudgetFollowsTheBitrate) {
    ZVSTestFrame frame(64, 64);
    frame.natural();
    for (const int64_t budget : {1, 200, 1000}) {
        ZRef<ProgressiveEncoder> encoder = makeEncoder(budget * 60 + 59);
        StreamReader reader;
        ZRef<ZMediaSample> input = frame.fullSample();
        for (int i = 0; i < 200 && encoder->hasPendingTiles(); ++i) {
            ASSERT_TRUE(encoder->writeSample(input.get(), 0).ok());
            input = frame.sample({}, false);
            ZRef<ZMediaSample> output = encoder->readSample();
            ASSERT_TRUE(output);
            const std::vector<Record> records = reader.read(output.get());
            ASSERT_FALSE(records.empty());
            const int64_t length = static_cast<int64_t>(output->buffer()->length());
            // Over the budget by one record at most, and only short of it
            // when the work ran out.
            EXPECT_LE(length - static_cast<int64_t>(records.back().size), budget) << budget;
            if (encoder->hasPendingTiles()) {
                EXPECT_GT(length, budget) << budget;
            }
        }
        EXPECT_FALSE(encoder->hasPendingTiles()) << budget;
    }
}

TEST(ProgressiveEncoderTest, SamplesCollectUntilRead) {
    ZVSTestFrame frame(16, 16);
    frame.natural();
    ZRef<ProgressiveEncoder> encoder = makeEncoder(0);
    ASSERT_TRUE(encoder->writeSample(frame.fullSample(1.0).get(), 0).ok());
    ASSERT_TRUE(encoder->writeSample(frame.sample({}, false, 2.0).get(), 0).ok());
    ZRef<ZMediaSample> output = encoder->readSample();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->timestamp(), 1.0);  // the sample that started it
    StreamReader reader;
    EXPECT_EQ(rectsOf(reader.read(output.get()), 3), (std::vector<ZIntRect>{{0, 0, 16, 8}, {0, 8, 16, 8}}));
}

TEST(ProgressiveEncoderTest, EachEncoderStartsItsOwnStream) {
    ZVSTestFrame frame(8, 8);
    frame.text();
    for (int i = 0; i < 2; ++i) {
        ZRef<ProgressiveEncoder> encoder = makeEncoder(kLargeRate);
        ASSERT_TRUE(encoder->writeSample(frame.fullSample().get(), 0).ok());
        StreamReader reader;  // a fresh inflater reads it from the start
        const std::vector<Record> records = reader.read(encoder->readSample().get());
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].payload.at(0), 0x78);
        EXPECT_EQ(records[0].pixels.size(), 128u);
    }
}

TEST(ProgressiveEncoderTest, SizeChangesAndBrokenFrames) {
    ZVSTestFrame large(40, 40);
    large.natural();
    ZRef<ProgressiveEncoder> encoder = makeEncoder(300 * 60);
    StreamReader reader;
    // Leave both cursors deep inside the large grid.
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(encoder->writeSample(large.fullSample().get(), 0).ok());
        (void)reader.read(encoder->readSample().get());
    }
    ZVSTestFrame small(8, 8);
    small.text();
    ASSERT_TRUE(encoder->writeSample(small.fullSample().get(), 0).ok());
    EXPECT_EQ(encoder->columns(), 1);
    std::vector<Record> records = reader.read(encoder->readSample().get());
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].rect, (ZIntRect{0, 0, 8, 8}));

    // A frame of no size writes nothing and leaves nothing pending.
    for (const auto& [w, h] : {std::pair{0, 0}, std::pair{16, 0}, std::pair{0, 16}}) {
        ZVSTestFrame empty(w, h);
        ASSERT_TRUE(encoder->writeSample(empty.fullSample().get(), 0).ok());
        EXPECT_FALSE(encoder->readSample()) << w << "x" << h;
        EXPECT_FALSE(encoder->hasPendingTiles());
    }

    // A buffer shorter than the frame: rows it does not hold come as 0.
    ZVSTestFrame cut(16, 16);
    cut.fill(255, 255, 255);
    cut.bytes.resize(cut.bytes.size() / 2 + 5);
    ASSERT_TRUE(encoder->writeSample(cut.fullSample().get(), 0).ok());
    records = reader.read(encoder->readSample().get());
    ASSERT_EQ(rectsOf(records, 3).size(), 2u);
    EXPECT_EQ(records[0].pixels, Bytes(256, 0xFF));
    EXPECT_EQ(records[1].pixels, Bytes(256, 0x00));

    // A frame too large for the record's 16-bit fields is not coded.
    ZRef<ZMutableMediaType> type = ZMutableMediaType::videoType(kZMediaTypeRGBA);
    ASSERT_TRUE(type->setIntForKey(kZMediaTypeWidth, 1 << 30).ok());
    ASSERT_TRUE(type->setIntForKey(kZMediaTypeHeight, 1 << 30).ok());
    ZRef<ZMediaSample> huge = ZMediaSample::sampleWithBytes(type.get(), "abcd", 4, 0, 0.0, nullptr);
    ASSERT_TRUE(encoder->writeSample(huge.get(), 0).ok());
    EXPECT_FALSE(encoder->readSample());
    EXPECT_FALSE(encoder->hasPendingTiles());
}

// Sequences of frames with changes, sent under a small budget until nothing
// waits, then decoded by the Python reader of the format and compared.
TEST(ProgressiveEncoderTest, PythonDecoderRebuildsEveryFrame) {
    for (const int32_t subtype : {kZMediaTypeRGBA, kZMediaTypeRGB565LE}) {
        for (const bool isText : {true, false}) {
            ZVSTestFrame frame(61, 37, kZMediaTypeRGBA, subtype == kZMediaTypeRGBA ? 61 * 4 + 12 : 0);
            if (isText)
                frame.text();
            else
                frame.natural();
            ZRef<ProgressiveEncoder> encoder = makeEncoder(900 * 60, subtype);
            ZTemporaryDirectory dir;
            int count = 0;
            int checkpoints = 0;
            const auto send = [&](const std::vector<ZIntRect>& rects, bool hasRects) {
                ZRef<ZMediaSample> input =
                    subtype == kZMediaTypeRGBA ? frame.sample(rects, hasRects) : sample16(frame, rects, hasRects);
                ASSERT_TRUE(encoder->writeSample(input.get(), 0).ok());
                ZRef<ZMediaSample> output = encoder->readSample();
                const Bytes out = output ? Bytes(output->buffer()->bytes(),
                                                 output->buffer()->bytes() + output->buffer()->length())
                                         : Bytes();
                char name[32];
                std::snprintf(name, sizeof name, "out_%03d.bin", count);
                ZWriteFile(dir / name, std::string(out.begin(), out.end()));
                if (!encoder->hasPendingTiles()) {
                    std::string packed;
                    if (subtype == kZMediaTypeRGBA) {
                        for (int32_t y = 0; y < frame.height; ++y)
                            packed.append(reinterpret_cast<const char*>(&frame.bytes[y * frame.pitch]),
                                          4 * frame.width);
                    } else {
                        const Bytes pixels = to565(frame);
                        packed.assign(pixels.begin(), pixels.end());
                    }
                    std::snprintf(name, sizeof name, "exp_%03d.raw", count);
                    ZWriteFile(dir / name, packed);
                    ++checkpoints;
                }
                ++count;
            };
            const auto drain = [&] {
                for (int i = 0; i < 100 && encoder->hasPendingTiles(); ++i)
                    send({}, false);
            };
            send({}, false);
            drain();
            for (int32_t y = 10; y < 18; ++y)
                for (int32_t x = 5; x < 30; ++x)
                    frame.set(x, y, uint8_t(x * 9), uint8_t(y * 5), 40);
            send({{5, 10, 25, 8}}, true);
            drain();
            frame.natural(isText ? 0.5 : 1.5);
            std::vector<ZIntRect> blocks;
            for (int64_t y = 0; y < 40; y += 8)
                for (int64_t x = 0; x < 64; x += 8)
                    blocks.push_back({x, y, 8, 8});
            send(blocks, true);
            // A change while earlier work is still pending.
            frame.set(60, 36, 1, 2, 3);
            send({{56, 32, 8, 8}}, true);
            drain();
            ASSERT_FALSE(encoder->hasPendingTiles());
            ZWriteFile(dir / "meta.txt", std::to_string(frame.width) + " " + std::to_string(frame.height) + " " +
                                             std::to_string(subtype) + " " + std::to_string(count));
            ZPeerOutput peer = ZRunPeerCommand("/usr/bin/python3 tests/ArborMedia/ScreenEncoder/progressive_check.py " +
                                               dir.path() + " 2>&1");
            EXPECT_TRUE(peer.ok) << subtype << " " << isText << ": " << peer.text;
            EXPECT_NE(peer.text.find("checked " + std::to_string(checkpoints) + "\n"), std::string::npos)
                << peer.text;
            EXPECT_GE(checkpoints, 3);
            if (subtype == kZMediaTypeRGB565LE) {
                EXPECT_NE(peer.text.find("refine 0 "), std::string::npos) << peer.text;
            }
        }
    }
}
