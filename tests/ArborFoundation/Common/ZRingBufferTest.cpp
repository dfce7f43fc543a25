#include "ArborFoundation/Common/ZRingBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "Support/ZDebugCapture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes sequence(uint8_t first, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(first + i);
    return b;
}

Bytes drain(ZRingBuffer& ring) {
    Bytes out(ring.count());
    EXPECT_EQ(ring.read(out.data(), out.size()), out.size());
    return out;
}

TEST(ZRingBuffer, CapacityForSize) {
    struct Case {
        uint64_t size;
        uint64_t capacity;
    };
    const Case cases[] = {{0, 8},      {1, 8},       {8, 8},       {9, 16}, {1000, 1024}, {1024, 1024},
                          {1025, 2048}, {uint64_t{1} << 63, uint64_t{1} << 63}, {(uint64_t{1} << 63) + 1, 0},
                          {UINT64_MAX, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(ZRingBuffer::capacityForSize(c.size), c.capacity) << c.size;
}

TEST(ZRingBuffer, FirstWriteSizesStorageAndWrapsAroundTheEnd) {
    ZRingBuffer ring;
    EXPECT_FALSE(ring.hasStorage());
    EXPECT_EQ(ring.contiguousReadable(), 0u);
    EXPECT_EQ(ring.contiguousWritable(), 0u);

    ASSERT_EQ(ring.write(sequence(0, 10).data(), 10), kZOK);
    EXPECT_TRUE(ring.hasStorage());
    EXPECT_EQ(ring.capacity(), 16u);
    ASSERT_EQ(ring.write(sequence(10, 2).data(), 2), kZOK);

    Bytes first(10);
    EXPECT_EQ(ring.read(first.data(), 10), 10u);
    EXPECT_EQ(first, sequence(0, 10));

    // 4 bytes fit at the end, 6 go to the start; no growth.
    uint8_t* storage = ring.readPointer() - 10;
    ASSERT_EQ(ring.write(sequence(12, 10).data(), 10), kZOK);
    EXPECT_EQ(ring.capacity(), 16u);
    EXPECT_EQ(ring.count(), 12u);
    EXPECT_EQ(ring.contiguousReadable(), 6u);  // from index 10 to 16
    EXPECT_EQ(ring.writePointer(), storage + 6);
    EXPECT_EQ(ring.contiguousWritable(), 4u);  // from index 6 up to the content at 10
    EXPECT_EQ(Bytes(storage, storage + 6), sequence(16, 6));
    EXPECT_EQ(drain(ring), sequence(10, 12));
}

TEST(ZRingBuffer, ResizeRepacksAndRefusesToShrinkBelowTheContent) {
    ZRingBuffer ring;
    ASSERT_EQ(ring.resize(16), kZOK);
    ASSERT_EQ(ring.write(sequence(0, 14).data(), 14), kZOK);
    ring.skip(8);
    ASSERT_EQ(ring.write(sequence(14, 6).data(), 6), kZOK);  // wraps: 2 at the end, 4 at the start
    ASSERT_EQ(ring.count(), 12u);
    ASSERT_EQ(ring.contiguousReadable(), 8u);

    {
        ZDebugCapture capture;
        EXPECT_EQ(ring.resize(4), kZErrInvalidArguments);
        EXPECT_EQ(capture.count("trying to resize lower, ignoring"), 1u);
    }
    EXPECT_EQ(ring.capacity(), 16u);
    EXPECT_EQ(ring.count(), 12u);

    // Same capacity: the content moves to offset 0, the write index to count.
    ASSERT_EQ(ring.resize(16), kZOK);
    EXPECT_EQ(ring.capacity(), 16u);
    EXPECT_EQ(ring.contiguousReadable(), 12u);
    EXPECT_EQ(ring.writePointer(), ring.readPointer() + 12);
    EXPECT_EQ(ring.contiguousWritable(), 4u);

    // Growing keeps the order too.
    ASSERT_EQ(ring.resize(100), kZOK);
    EXPECT_EQ(ring.capacity(), 128u);
    EXPECT_EQ(drain(ring), sequence(8, 12));

    // Exactly full after a re-pack: the write index wraps to 0.
    ZRingBuffer full;
    ASSERT_EQ(full.write(sequence(0, 8).data(), 8), kZOK);
    ASSERT_EQ(full.resize(8), kZOK);
    EXPECT_EQ(full.freeSpace(), 0u);
    EXPECT_EQ(full.contiguousWritable(), 0u);
    EXPECT_EQ(full.writePointer(), full.readPointer());
    EXPECT_EQ(drain(full), sequence(0, 8));

    EXPECT_EQ(ring.resize(UINT64_MAX), kZErrOverflow);
    EXPECT_EQ(ring.write(nullptr, UINT64_MAX), kZErrOverflow);
}

TEST(ZRingBuffer, OversizedRequestsAreClamped) {
    ZRingBuffer ring;
    ASSERT_EQ(ring.initWithCapacity(5), kZOK);  // exact, not rounded
    EXPECT_EQ(ring.capacity(), 5u);
    ASSERT_EQ(ring.write(sequence(1, 3).data(), 3), kZOK);

    Bytes out(10, 0);
    EXPECT_EQ(ring.read(out.data(), 10), 3u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), sequence(1, 3));
    EXPECT_EQ(ring.count(), 0u);

    ring.commitWrite(1000);  // only the free space can be committed
    EXPECT_EQ(ring.count(), 5u);
    ring.skip(1000);
    EXPECT_EQ(ring.count(), 0u);
    ring.skip(-3);
    ring.commitWrite(-3);
    EXPECT_EQ(ring.count(), 0u);

    ASSERT_EQ(ring.write(nullptr, 2), kZOK);  // zero bytes
    EXPECT_EQ(drain(ring), Bytes(2, 0));
    EXPECT_EQ(ring.reset(), kZOK);
    EXPECT_TRUE(ring.hasStorage());
    ring.free();
    EXPECT_FALSE(ring.hasStorage());
    EXPECT_EQ(ring.capacity(), 0u);
}

TEST(ZRingBuffer, ZeroCopyProducerAndConsumer) {
    ZRingBuffer ring;
    ASSERT_EQ(ring.resize(8), kZOK);
    uint8_t next = 0;
    uint8_t expected = 0;
    for (int round = 0; round < 50; ++round) {
        // Fill what is contiguous, then take what is contiguous.
        uint64_t room = ring.contiguousWritable();
        for (uint64_t i = 0; i < room; ++i)
            ring.writePointer()[i] = next++;
        ring.commitWrite(static_cast<int64_t>(room));
        uint64_t take = ring.contiguousReadable() > 3 ? 3 : ring.contiguousReadable();
        for (uint64_t i = 0; i < take; ++i)
            ASSERT_EQ(ring.readPointer()[i], expected++);
        ring.skip(static_cast<int64_t>(take));
    }
    EXPECT_EQ(ring.capacity(), 8u);
    Bytes rest = drain(ring);
    for (uint8_t b : rest)
        ASSERT_EQ(b, expected++);
    EXPECT_EQ(expected, next);
}

TEST(ZRingBuffer, BehavesAsAQueueUnderRandomTraffic) {
    std::mt19937 random(20240601);
    ZRingBuffer ring;
    std::deque<uint8_t> model;
    uint8_t next = 0;
    for (int step = 0; step < 5000; ++step) {
        if (random() % 2 == 0) {
            Bytes in(random() % 40);
            for (uint8_t& b : in)
                b = next++;
            ASSERT_EQ(ring.write(in.data(), in.size()), kZOK);
            model.insert(model.end(), in.begin(), in.end());
        } else {
            Bytes out(random() % 50);
            uint64_t got = ring.read(out.data(), out.size());
            ASSERT_EQ(got, std::min<uint64_t>(out.size(), model.size()));
            for (uint64_t i = 0; i < got; ++i) {
                ASSERT_EQ(out[i], model.front());
                model.pop_front();
            }
        }
        ASSERT_EQ(ring.count(), model.size());
        ASSERT_LE(ring.count(), ring.capacity());
        uint64_t c = ring.capacity();
        ASSERT_TRUE(!ring.hasStorage() || (c >= 8 && (c & (c - 1)) == 0)) << c;
    }
}

}  // namespace
