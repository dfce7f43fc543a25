#include "ArborMedia/Media/ZRectComputer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ArborFoundation/Geometry/ZRegion.h"
#include "ArborMedia/Media/ZMediaSampleBuffer.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

// A frame of exactly bytesPerRow x height bytes, so that the sanitizer sees
// any read past it.
ZRef<ZMediaSampleBuffer> frameOf(int64_t bytesPerRow, int64_t height, uint8_t fill = 0) {
    std::vector<uint8_t> bytes(static_cast<size_t>(bytesPerRow * height), fill);
    return ZMediaSampleBuffer::initWithBytes(bytes.data(), bytes.size(), /*isWritable=*/true);
}

ZRef<ZMediaSampleBuffer> copyOf(const ZMediaSampleBuffer* frame) {
    return ZMediaSampleBuffer::initWithBytes(frame->bytes(), frame->length(), /*isWritable=*/true);
}

std::vector<ZIntRect> rectsOf(const ZRegion* region) {
    std::vector<ZIntRect> rects;
    for (uint64_t i = 0; region && i < region->rectCount(); ++i)
        rects.push_back(region->rectAtIndex(i));
    return rects;
}

struct Change {
    int64_t x, y;
    int byteIndex;  // which byte of the pixel changes
};

TEST(ZRectComputerTest, ChangedBlocksBecomeRectangles) {
    struct Case {
        const char* what;
        int64_t width, height;
        std::vector<Change> changes;
        std::vector<ZIntRect> rects;
    };
    const Case cases[] = {
        {"nothing", 64, 32, {}, {}},
        {"one pixel", 64, 32, {{13, 21, 0}}, {{8, 16, 8, 8}}},
        {"blocks 2, 3 and 5 of a row", 64, 32, {{16, 9, 1}, {31, 15, 2}, {47, 8, 0}},
         {{16, 8, 16, 8}, {40, 8, 8, 8}}},
        {"same columns in two block rows", 64, 32, {{16, 3, 0}, {24, 7, 0}, {17, 12, 0}, {31, 15, 0}},
         {{16, 0, 16, 16}}},
        {"the fourth byte", 64, 32, {{63, 31, 3}}, {{56, 24, 8, 8}}},
        {"the last column of 1366", 1366, 16, {{1365, 0, 0}}, {{1360, 0, 8, 8}}},
        {"partial last row", 20, 13, {{19, 12, 2}}, {{16, 8, 8, 8}}},
    };
    for (const Case& c : cases) {
        ZRef<ZRectComputer> computer = ZRectComputer::init();
        ZRef<ZMediaSampleBuffer> first = frameOf(c.width * 4, c.height, 0x40);
        ASSERT_EQ(computer->setCurrentFrame(first.get(), c.width, c.height, c.width * 4), kZOK);
        EXPECT_EQ(rectsOf(computer->changedRegion().get()),
                  std::vector<ZIntRect>({{0, 0, c.width, c.height}})) << c.what;
        ZRef<ZMediaSampleBuffer> second = copyOf(first.get());
        for (const Change& change : c.changes)
            second->mutableBytes()[(change.y * c.width + change.x) * 4 + change.byteIndex] ^= 0x01;
        ASSERT_EQ(computer->setCurrentFrame(second.get(), c.width, c.height, c.width * 4), kZOK);
        EXPECT_EQ(rectsOf(computer->changedRegion().get()), c.rects) << c.what;
        // The frame just compared is the previous one now.
        ASSERT_EQ(computer->setCurrentFrame(copyOf(second.get()).get(), c.width, c.height, c.width * 4), kZOK);
        EXPECT_EQ(rectsOf(computer->changedRegion().get()), std::vector<ZIntRect>()) << c.what;
    }
}

TEST(ZRectComputerTest, ANewSizeOrRowLengthStartsFromTheWholeFrame) {
    ZRef<ZRectComputer> computer = ZRectComputer::init();
    EXPECT_EQ(rectsOf(computer->changedRegion().get()), std::vector<ZIntRect>());  // nothing set yet
    struct Step {
        int64_t width, height, bytesPerRow;
        std::vector<ZIntRect> rects;
    };
    const Step steps[] = {
        {16, 16, 64, {{0, 0, 16, 16}}},
        {16, 16, 64, {}},
        {24, 16, 96, {{0, 0, 24, 16}}},
        {24, 16, 128, {{0, 0, 24, 16}}},  // padded rows
        {24, 16, 128, {}},
        {16, 16, 64, {{0, 0, 16, 16}}},
    };
    for (const Step& s : steps) {
        ASSERT_EQ(computer->setCurrentFrame(frameOf(s.bytesPerRow, s.height).get(), s.width, s.height, s.bytesPerRow),
                  kZOK);
        EXPECT_EQ(rectsOf(computer->changedRegion().get()), s.rects) << s.width << " " << s.bytesPerRow;
    }
}

TEST(ZRectComputerTest, RefusesFramesTooSmallForTheirGeometry) {
    ZRef<ZRectComputer> computer = ZRectComputer::init();
    ZRef<ZMediaSampleBuffer> frame = frameOf(40, 10);  // 400 bytes
    struct Case {
        int64_t width, height, bytesPerRow;
        ZResult result;
    };
    const Case cases[] = {
        {10, 10, 40, kZOK},
        {10, 10, 39, kZErrInvalidArguments},   // rows shorter than the pixels
        {10, 11, 40, kZErrInvalidArguments},   // one row more than the buffer
        {9, 10, 40, kZOK},
        {-1, 10, 40, kZErrInvalidArguments},
        {10, -1, 40, kZErrInvalidArguments},
        {INT64_MAX / 2, 1, INT64_MAX, kZErrInvalidArguments},  // width x 4 overflows
        {1, INT64_MAX / 2, 4, kZErrInvalidArguments},
    };
    for (const Case& c : cases)
        EXPECT_EQ(computer->setCurrentFrame(frame.get(), c.width, c.height, c.bytesPerRow), c.result)
            << c.width << "x" << c.height << " / " << c.bytesPerRow;
    EXPECT_EQ(computer->setCurrentFrame(nullptr, 1, 1, 4), kZErrInvalidArguments);
}

// Random frames and changes of sizes that are not multiples of 8, against a
// numpy rendering of the 8 x 8 block compare: the blocks the region covers are
// exactly the blocks with a differing pixel.
TEST(ZRectComputerTest, CoversExactlyTheBlocksNumpyFindsChanged) {
    struct Geometry {
        int64_t width, height, bytesPerRow;
    };
    const Geometry geometries[] = {{37, 29, 37 * 4}, {64, 17, 64 * 4 + 12}, {9, 70, 9 * 4}, {101, 41, 101 * 4}};
    std::mt19937 random(20261214);
    ZTemporaryDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    std::vector<std::string> expected;
    std::string list;
    for (size_t g = 0; g < std::size(geometries); ++g) {
        const Geometry& geometry = geometries[g];
        ZRef<ZMediaSampleBuffer> a = frameOf(geometry.bytesPerRow, geometry.height);
        for (uint64_t i = 0; i < a->length(); ++i)
            a->mutableBytes()[i] = static_cast<uint8_t>(random());
        ZRef<ZMediaSampleBuffer> b = copyOf(a.get());
        const int changes = static_cast<int>(random() % 12);
        for (int i = 0; i < changes; ++i) {
            const int64_t x = random() % geometry.width, y = random() % geometry.height;
            b->mutableBytes()[y * geometry.bytesPerRow + x * 4 + random() % 4] ^= 0x80;
        }
        // Bytes in the row padding differ too, and must not count.
        if (geometry.bytesPerRow > geometry.width * 4)
            b->mutableBytes()[geometry.bytesPerRow - 1] ^= 0xFF;
        for (auto [frame, name] : {std::pair{a.get(), "a"}, std::pair{b.get(), "b"}}) {
            std::ofstream out(dir.path() + "/" + std::to_string(g) + name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(frame->bytes()), static_cast<std::streamsize>(frame->length()));
        }
        list += std::to_string(g) + " " + std::to_string(geometry.width) + " " + std::to_string(geometry.height) +
                " " + std::to_string(geometry.bytesPerRow) + "\n";

        ZRef<ZRectComputer> computer = ZRectComputer::init();
        ASSERT_EQ(computer->setCurrentFrame(a.get(), geometry.width, geometry.height, geometry.bytesPerRow), kZOK);
        (void)computer->changedRegion();  // the first frame is all new
        ASSERT_EQ(computer->setCurrentFrame(b.get(), geometry.width, geometry.height, geometry.bytesPerRow), kZOK);
        ZRef<ZRegion> region = computer->changedRegion();
        ASSERT_TRUE(region);
        // The covered blocks, as a row-major string of 0 and 1.
        const int64_t columns = (geometry.width + 7) / 8, rows = (geometry.height + 7) / 8;
        std::string covered(static_cast<size_t>(columns * rows), '0');
        for (const ZIntRect& r : rectsOf(region.get())) {
            EXPECT_EQ(r.x % 8, 0);
            EXPECT_EQ(r.y % 8, 0);
            EXPECT_EQ(r.width % 8, 0);
            EXPECT_EQ(r.height % 8, 0);
            for (int64_t y = r.y / 8; y < (r.y + r.height) / 8; ++y)
                for (int64_t x = r.x / 8; x < (r.x + r.width) / 8; ++x)
                    covered[static_cast<size_t>(y * columns + x)] = '1';
        }
        expected.push_back(covered);
    }
    std::ofstream(dir.path() + "/list") << list;

    const std::string script = ZWriteTemporaryFile(R"(
import numpy as np, sys
d = sys.argv[1]
for line in open(d + '/list'):
    g, w, h, pitch = line.split(); w, h, pitch = int(w), int(h), int(pitch)
    def frame(name):
        rows = np.fromfile(d + '/' + g + name, dtype=np.uint8).reshape(h, pitch)
        return rows[:, :w * 4].view(np.uint32)
    diff = frame('a') != frame('b')
    cols, rows = (w + 7) // 8, (h + 7) // 8
    padded = np.zeros((rows * 8, cols * 8), dtype=bool)
    padded[:h, :w] = diff
    blocks = padded.reshape(rows, 8, cols, 8).any(axis=(1, 3))
    print(''.join('1' if b else '0' for b in blocks.ravel()))
)");
    ASSERT_FALSE(script.empty());
    ZPeerOutput peer = ZRunPeerCommand("/usr/bin/python3 " + script + " " + dir.path() + " 2>&1");
    std::remove(script.c_str());
    ASSERT_TRUE(peer.ok) << peer.text;
    EXPECT_EQ(peer.lines(), expected);
}

}  // namespace
