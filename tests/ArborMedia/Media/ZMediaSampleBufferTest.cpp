#include "ArborMedia/Media/ZMediaSampleBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ZMediaSampleBufferTest, StoreGrowsInPowersOfTwo) {
    struct Case {
        uint64_t length;
        uint64_t capacity;
    };
    const Case cases[] = {{0, 0}, {1, 8}, {8, 8}, {9, 16}, {1000, 1024}, {1025, 2048}};
    for (const Case& c : cases) {
        ZRef<ZMediaSampleBuffer> buffer = ZMediaSampleBuffer::initWithBytes(nullptr, c.length, /*isWritable=*/true);
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->length(), c.length);
        EXPECT_EQ(buffer->capacity(), c.capacity) << c.length;
    }
    ZRef<ZMediaSampleBuffer> buffer = ZMediaSampleBuffer::initWithBytes("abc", 3, /*isWritable=*/false);
    ASSERT_TRUE(buffer->appendByte('d').ok());
    ASSERT_TRUE(buffer->appendBytes("ef", 2).ok());
    ASSERT_TRUE(buffer->appendZeroBytes(3).ok());
    ASSERT_EQ(buffer->length(), 9u);
    EXPECT_EQ(memcmp(buffer->bytes(), "abcdef\0\0\0", 9), 0);
    EXPECT_EQ(buffer->capacity(), 16u);
    // A plain buffer gives memory back once its target falls under half the
    // capacity: 16 -> 8 is not under half, 128 -> 8 is.
    ASSERT_TRUE(buffer->setLength(3).ok());
    EXPECT_EQ(buffer->capacity(), 16u);
    ASSERT_TRUE(buffer->setLength(100).ok());
    EXPECT_EQ(buffer->capacity(), 128u);
    ASSERT_TRUE(buffer->setLength(3).ok());
    EXPECT_EQ(buffer->capacity(), 8u);
    EXPECT_EQ(memcmp(buffer->bytes(), "abc", 3), 0);
}

}  // namespace
