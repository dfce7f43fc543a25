#include "ArborFoundation/Streams/ZSourceStreamBuffer.h"

#include <gtest/gtest.h>

#include <string>

#include "ZTestStreams.h"

namespace {

using namespace ZStreamTest;

TEST(ZSourceStreamBufferTest, ServesReadsOnlyOnceTheMinimumIsBuffered) {
    auto pipe = ZPipeInputStream::create();
    auto buffer = ZSourceStreamBuffer::initWithStream(pipe.get(), 256);
    ASSERT_TRUE(buffer);
    buffer->setMinimumFill(100);
    char bytes[300];
    uint64_t got = 0;
    pipe->push(std::string(60, 'a'));
    EXPECT_EQ(buffer->read(bytes, sizeof bytes, got), kZErrEmpty);
    EXPECT_EQ(buffer->waitForData(0.0), kZErrEmpty);
    pipe->push(std::string(50, 'b'));
    EXPECT_EQ(buffer->waitForData(0.0), kZOK);
    EXPECT_EQ(buffer->read(bytes, sizeof bytes, got), kZOK);
    EXPECT_EQ(got, 110u);
    EXPECT_EQ(std::string(bytes, got), std::string(60, 'a') + std::string(50, 'b'));
    EXPECT_EQ(buffer->read(bytes, sizeof bytes, got), kZErrEmpty);
}

TEST(ZSourceStreamBufferTest, AtTheSourcesEndTheRestIsServedThenTheEnd) {
    auto pipe = ZPipeInputStream::create();
    auto buffer = ZSourceStreamBuffer::initWithStream(pipe.get(), 256);
    buffer->setMinimumFill(100);
    pipe->push("short");
    pipe->end();
    char bytes[16];
    uint64_t got = 0;
    EXPECT_EQ(buffer->read(bytes, 3, got), kZOK);
    EXPECT_EQ(std::string(bytes, got), "sho");
    EXPECT_EQ(buffer->readFully(bytes, 2, &got), kZOK);
    EXPECT_EQ(std::string(bytes, got), "rt");
    EXPECT_EQ(buffer->read(bytes, 3, got), kZErrEOF);
    EXPECT_EQ(buffer->waitForData(1.0), kZErrEOF);
}

TEST(ZSourceStreamBufferTest, ASourceThatDeliversNothingDoesNotHoldTheFillForever) {
    auto pipe = ZPipeInputStream::create();
    pipe->emptyReadIsSuccess = true;
    auto buffer = ZSourceStreamBuffer::initWithStream(pipe.get(), 64);
    char bytes[4];
    uint64_t got = 0;
    EXPECT_EQ(buffer->read(bytes, sizeof bytes, got), kZErrEmpty);
    EXPECT_LT(pipe->readCalls, 3);
}

TEST(ZSourceStreamBufferTest, AMinimumBeyondTheCapacityIsCappedSoReadsCanBeServed) {
    auto pipe = ZPipeInputStream::create();
    auto buffer = ZSourceStreamBuffer::initWithStream(pipe.get(), 16);
    buffer->setMinimumFill(1000);
    pipe->push(std::string(40, 'q'));
    char bytes[64];
    uint64_t got = 0;
    EXPECT_EQ(buffer->read(bytes, sizeof bytes, got), kZOK);
    EXPECT_EQ(got, 16u);
}

TEST(ZSourceStreamBufferTest, WaitsOnTheSourceUntilCancelled) {
    auto pipe = ZPipeInputStream::create();
    auto buffer = ZSourceStreamBuffer::initWithStream(pipe.get(), 16);
    EXPECT_EQ(buffer->waitForData(0.02), kZErrEmpty);
    buffer->cancel();
    EXPECT_EQ(buffer->waitForData(0.02), kZErrCancelled);
    EXPECT_FALSE(ZSourceStreamBuffer::initWithStream(nullptr, 16));
}

}  // namespace
