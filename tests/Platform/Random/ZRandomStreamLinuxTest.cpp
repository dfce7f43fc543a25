#include "Platform/Random/ZRandomStreamLinux.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/System/ZRandom.h"

namespace {

bool failingSource(void*, uint32_t) { return false; }

TEST(ZRandomStreamLinuxTest, RegisteredAsTheRandomStream) {
    EXPECT_EQ(ZClassFactory::shared()->implementationCount(true, ZRandomStream::kClassName), 1);
    ZRef<ZRandomStream> stream = ZRandomStream::create();
    ASSERT_TRUE(stream);
    EXPECT_STREQ(stream->className(), "ZRandomStreamLinux");
    for (ZClassName name : {ZRandomStreamLinux::kClassName, ZRandomStream::kClassName, ZInputStream::kClassName,
                            ZStream::kClassName, ZObject::kClassName, MCancellable::kClassName,
                            MRunLoopSourcePoll::kClassName, MRunLoopSource::kClassName,
                            MInputStreamAsyncRead::kClassName})
        EXPECT_TRUE(stream->conformsTo(name)) << name;
}

TEST(ZRandomStreamLinuxTest, ReadsFillTheBufferAndDiffer) {
    ZRef<ZRandomStream> stream = ZRandomStream::create();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->waitForData(10.0), kZOK);
    uint8_t a[16] = {}, b[16] = {};
    uint64_t n = 0;
    ASSERT_EQ(stream->read(a, sizeof a, n), kZOK);
    EXPECT_EQ(n, 16u);
    ASSERT_EQ(stream->read(b, sizeof b, n), kZOK);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    n = 99;
    EXPECT_EQ(stream->read(a, 0, n), kZOK);
    EXPECT_EQ(n, 0u);
    // readFully, the base's loop, works through the same read.
    uint8_t large[5000] = {};
    EXPECT_EQ(stream->readFully(large, sizeof large, &n), kZOK);
    EXPECT_EQ(n, sizeof large);
}

TEST(ZRandomStreamLinuxTest, GeneratorFailureLeavesTheCountAlone) {
    ZRef<ZRandomStream> stream = ZRandomStream::create();
    ASSERT_TRUE(stream);
    ZSetSecureRandomSourceForTesting(&failingSource);
    uint8_t buffer[8] = {};
    uint64_t n = 7;
    EXPECT_EQ(stream->read(buffer, sizeof buffer, n), kZErrFail);
    EXPECT_EQ(n, 7u);
    ZSetSecureRandomSourceForTesting(nullptr);
    EXPECT_EQ(stream->read(buffer, sizeof buffer, n), kZOK);
}

}  // namespace
