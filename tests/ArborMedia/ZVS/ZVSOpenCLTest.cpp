#include "ArborMedia/ZVS/ZVSOpenCL.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ArborMedia/ZVS/ZVSTileRecord.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"
#include "ZVSOpenCLTestSupport.h"
#include "ZVSTestFrames.h"

namespace {

// A grid of tile records over its own coefficient array.
struct TileGrid {
    TileGrid(int32_t columns, int32_t rows)
        : columns(columns), tiles(static_cast<size_t>(columns) * rows), coefficients(tiles.size() * 192) {
        for (size_t i = 0; i < tiles.size(); ++i)
            tiles[i].coefficients = &coefficients[192 * i];
    }
    int32_t columns;
    std::vector<ZVSTileRecord> tiles;
    std::vector<int16_t> coefficients;
};

std::vector<uint8_t> packedBGRA(const ZVSTestFrame& frame) {
    std::vector<uint8_t> packed;
    for (int32_t y = 0; y < frame.height; ++y)
        packed.insert(packed.end(), frame.bytes.begin() + y * frame.pitch,
                      frame.bytes.begin() + y * frame.pitch + 4 * frame.width);
    return packed;
}

void writeFile(const std::string& path, const void* bytes, size_t length) {
    std::ofstream(path, std::ios::binary).write(static_cast<const char*>(bytes), static_cast<std::streamsize>(length));
}

}  // namespace

TEST(ZVSOpenCLTest, ProgramIsThePackedSource) {
    std::ifstream file("src/ArborMedia/ZVS/ZVSOpenCLKernel.cl", std::ios::binary);
    ASSERT_TRUE(file) << "run from the source folder";
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // When this fails, run scripts/zvs-opencl-kernel.
    EXPECT_EQ(ZVSOpenCL::programSource(), text);
}

TEST(ZVSOpenCLTest, LaunchSizes) {
    const struct {
        int32_t width, height;
        uint32_t groups;
    } cases[] = {{1920, 1080, 169}, {128, 96, 2}, {1536, 8, 2}, {1528, 8, 1}, {8, 8, 1}, {1, 1, 1}, {1537, 8, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(ZVSOpenCL::workgroupsFor(c.width, c.height), c.groups) << c.width << " x " << c.height;
}

// Every byte of the records, over frames and rectangles, equals the kernel's
// arithmetic as rendered in Python; bytes a record does not list, and the
// records past the rectangle's tiles, are never written.
TEST(ZVSOpenCLTest, RecordsEqualThePythonRendering) {
    ZVSPrepareOpenCL();
    ASSERT_TRUE(ZVSOpenCL::isOpenCLAvailable()) << "PoCL is installed by scripts/deps";

    const auto mixed = [](ZVSTestFrame& f) { f.mixed(); };
    const auto changeSome = [](ZVSTestFrame& f) {
        for (int32_t y = 24; y < 32; ++y)
            for (int32_t x = 0; x < 24; ++x)
                f.set(x, y, 9, 99, 199);
        f.set(50, 30, 1, 2, 3);
    };
    struct Case {
        const char* name;
        int32_t width, height;
        ZIntRect rect;
        bool hasPrevious, check;
        std::function<void(ZVSTestFrame&)> draw, change;
        std::function<void(long tiles, long dct, long unchanged, long truncated)> expect;
    };
    const std::vector<Case> cases = {
        {"first frame, partial edge tiles", 61, 45, {0, 0, 61, 45}, false, false, mixed, nullptr,
         [](long tiles, long dct, long unchanged, long truncated) {
             EXPECT_EQ(tiles, 8 * 6);
             EXPECT_GT(dct, 0);
             EXPECT_EQ(unchanged, 0);
             EXPECT_GT(truncated, 0);  // negative quotients where flooring would differ
         }},
        {"previous frame compared", 61, 45, {0, 0, 61, 45}, true, true, mixed, changeSome,
         [](long, long dct, long unchanged, long) {
             EXPECT_GT(unchanged, 0);
             EXPECT_GT(dct, 0);
         }},
        {"previous frame not compared", 61, 45, {0, 0, 61, 45}, true, false, mixed, changeSome,
         [](long, long, long unchanged, long) { EXPECT_EQ(unchanged, 0); }},
        {"rectangle inside the frame", 64, 48, {8, 16, 40, 24}, false, false, mixed, nullptr,
         [](long tiles, long, long, long) { EXPECT_EQ(tiles, 5 * 3); }},
        {"192 tiles: the second group writes nothing", 256, 96, {0, 0, 128, 96}, false, false,
         [](ZVSTestFrame& f) { f.text(); }, nullptr,
         [](long tiles, long, long, long) {
             EXPECT_EQ(tiles, 192);
             EXPECT_EQ(ZVSOpenCL::workgroupsFor(128, 96), 2u);
         }},
    };
    // Mixed divisors: 1 keeps the coefficients whole, 64 and 3 truncate.
    uint16_t luminance[64], chrominance[64];
    for (int32_t p = 0; p < 64; ++p) {
        luminance[p] = p % 2 ? 64 : 1;
        chrominance[p] = p % 3 ? 3 : 64;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZVSTestFrame frame(c.width, c.height), last(c.width, c.height);
        c.draw(frame);
        c.draw(last);
        if (c.change)
            c.change(frame);
        const int32_t columns = (c.width + 7) / 8, rows = (c.height + 7) / 8;
        ZVSOpenCL openCL(nullptr);
        ASSERT_TRUE(openCL.init(columns, rows).ok());
        ASSERT_TRUE(openCL.uploadDivisors(luminance, chrominance).ok());
        const uint8_t sentinel = 0xA5;
        ASSERT_TRUE(openCL.fillRecords(sentinel).ok());
        TileGrid grid(columns, rows);
        ZRef<ZMediaSample> current = frame.textureSample({}, false);
        ZRef<ZMediaSample> previous = last.textureSample({}, false);
        ASSERT_TRUE(openCL
                        .runKernel(current.get(), c.hasPrevious ? previous.get() : nullptr, c.check, c.rect.x,
                                   c.rect.y, c.rect.width, c.rect.height, c.width, c.height, grid.tiles.data(), columns)
                        .ok());
        std::vector<uint8_t> records;
        ASSERT_TRUE(openCL.readRecords(records).ok());

        ZTemporaryDirectory dir;
        const std::vector<uint8_t> pixels = packedBGRA(frame);
        const std::vector<uint8_t> lastPixels = packedBGRA(c.hasPrevious ? last : frame);
        writeFile(dir.path() + "/frame.raw", pixels.data(), pixels.size());
        writeFile(dir.path() + "/last.raw", lastPixels.data(), lastPixels.size());
        uint32_t table[64];
        for (int32_t p = 0; p < 64; ++p)
            table[p] = (uint32_t{luminance[p]} << 16) | chrominance[p];
        writeFile(dir.path() + "/divisors.bin", table, sizeof table);
        writeFile(dir.path() + "/records.bin", records.data(), records.size());
        std::ofstream(dir.path() + "/meta.txt") << c.width << " " << c.height << " " << c.rect.x << " " << c.rect.y
                                                << " " << c.rect.width << " " << c.rect.height << " "
                                                << (c.check && c.hasPrevious ? 1 : 0) << " " << int{sentinel};
        ZPeerOutput peer = ZRunPeerCommand("/usr/bin/python3 tests/ArborMedia/ZVS/zvs_opencl_check.py records " +
                                           dir.path() + " 2>&1");
        ASSERT_TRUE(peer.ok) << peer.text;
        long tiles = -1, dct = -1, unchanged = -1, clamped = -1, truncated = -1;
        ASSERT_EQ(std::sscanf(peer.text.c_str(), "tiles %ld dct %ld unchanged %ld clamped %ld truncated %ld", &tiles,
                              &dct, &unchanged, &clamped, &truncated),
                  5)
            << peer.text;
        c.expect(tiles, dct, unchanged, truncated);

        // The records reached the grid: every tile of the rectangle is
        // classified and clean, and no other tile was touched.
        for (int32_t row = 0; row < rows; ++row) {
            for (int32_t column = 0; column < columns; ++column) {
                const ZVSTileRecord& tile = grid.tiles[static_cast<size_t>(row) * columns + column];
                const bool isInside = column >= c.rect.x / 8 && column < (c.rect.x + c.rect.width + 7) / 8 &&
                                      row >= c.rect.y / 8 && row < (c.rect.y + c.rect.height + 7) / 8;
                EXPECT_EQ(tile.dirty, !isInside) << column << "," << row;
                const size_t record = static_cast<size_t>(row - c.rect.y / 8) * ((c.rect.width + 7) / 8) +
                                      static_cast<size_t>(column - c.rect.x / 8);
                const uint8_t type = isInside ? records[record * ZVSOpenCL::kBytesPerTile] : uint8_t{kZVSTileSkip};
                EXPECT_EQ(tile.kind, type == kZVSTileSkip ? uint8_t{kZVSTileUnclassified} : type) << column << "," << row;
            }
        }
    }
}

// The rectangle is clipped to the frame; one that starts past it is -5.
TEST(ZVSOpenCLTest, RectanglesAndSamplesItRefuses) {
    ZVSPrepareOpenCL();
    ZVSOpenCL openCL(nullptr);
    ZVSTestFrame frame(16, 16);
    TileGrid grid(2, 2);
    ZRef<ZMediaSample> shared = frame.textureSample({}, false);
    // Not initialised: nothing runs.
    EXPECT_EQ(openCL.runKernel(shared.get(), nullptr, false, 0, 0, 16, 16, 16, 16, grid.tiles.data(), 2), kZErrFail);
    ASSERT_TRUE(openCL.init(2, 2).ok());
    const struct {
        int32_t x, y, width, height;
        ZResult result;
    } cases[] = {{0, 0, 16, 16, kZOK}, {8, 8, 800, 800, kZOK}, {16, 0, 8, 8, ZResult(-5)}, {0, 16, 8, 8, ZResult(-5)},
                 {-8, 0, 8, 8, kZErrFail}, {0, 0, 0, 8, kZErrFail}, {4, 0, 8, 8, kZErrFail}};
    for (const auto& c : cases) {
        EXPECT_EQ(openCL.runKernel(shared.get(), nullptr, false, c.x, c.y, c.width, c.height, 16, 16,
                                   grid.tiles.data(), 2),
                  c.result)
            << c.x << "," << c.y << " " << c.width << " x " << c.height;
    }
    // A previous frame in the very texture of this one is not compared with.
    ZVSTestFrame text(16, 16);
    text.text();
    ZRef<ZMediaSample> textSample = text.textureSample({}, false);
    TileGrid fresh(2, 2);
    ASSERT_TRUE(openCL.runKernel(textSample.get(), textSample.get(), true, 0, 0, 16, 16, 16, 16, fresh.tiles.data(), 2)
                    .ok());
    for (const ZVSTileRecord& tile : fresh.tiles)
        EXPECT_NE(tile.kind, kZVSTileUnclassified);

    ZRef<ZMediaSample> unshared = frame.textureSample({}, false, 0.0, /*isShared=*/false);
    ZRef<ZMediaSample> memory = frame.fullSample();
    EXPECT_TRUE(ZVSOpenCL::canShareSample(shared.get()));
    EXPECT_FALSE(ZVSOpenCL::canShareSample(unshared.get()));
    EXPECT_FALSE(ZVSOpenCL::canShareSample(memory.get()));
    EXPECT_FALSE(ZVSOpenCL::canShareSample(nullptr));
    EXPECT_EQ(openCL.runKernel(unshared.get(), nullptr, false, 0, 0, 16, 16, 16, 16, grid.tiles.data(), 2), kZErrFail);
}

// PoCL's compiler gives a thread that first calls it an alternate signal
// stack from its heap; the thread's own must be back when the calls return,
// since whoever set it up takes it down when the thread ends.
TEST(ZVSOpenCLTest, KeepsTheThreadsOwnSignalStack) {
    ZVSPrepareOpenCL();
    std::vector<char> ownStack(64 * 1024);
    stack_t before{}, after{};
    bool isAvailable = false, isBuilt = false;
    std::thread thread([&] {
        stack_t own{};
        own.ss_sp = ownStack.data();
        own.ss_size = ownStack.size();
        stack_t previous{};
        if (sigaltstack(&own, &previous) != 0)
            return;
        (void)sigaltstack(nullptr, &before);
        isAvailable = ZVSOpenCL::isOpenCLAvailable();
        {
            ZVSOpenCL openCL(nullptr);
            isBuilt = openCL.init(1, 1).ok();
        }
        (void)sigaltstack(nullptr, &after);
        previous.ss_flags &= SS_DISABLE;
        (void)sigaltstack(&previous, nullptr);  // the thread's first stack, for its exit
    });
    thread.join();
    EXPECT_TRUE(isAvailable);
    EXPECT_TRUE(isBuilt);
    EXPECT_EQ(before.ss_sp, static_cast<void*>(ownStack.data()));
    EXPECT_EQ(after.ss_sp, before.ss_sp);
    EXPECT_EQ(after.ss_size, before.ss_size);
}
