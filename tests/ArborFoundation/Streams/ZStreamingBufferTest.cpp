#include "ArborFoundation/Streams/ZStreamingBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Streams/ZDataInputStream.h"
#include "ZTestStreams.h"

namespace {

using namespace ZStreamTest;

ZRef<ZStreamingBuffer> makeBuffer(ZInputStream* source, uint64_t capacity) {
    ZRef<ZStreamingBuffer> buffer;
    EXPECT_EQ(ZStreamingBuffer::initWithStream(source, capacity, buffer), kZOK);
    return buffer;
}

TEST(ZStreamingBufferTest, ServesReadsFromItsOwnReaderThread) {
    const std::string payload = patternBytes(100000);
    auto pipe = ZPipeInputStream::create();
    auto buffer = makeBuffer(pipe.get(), 1000);  // far smaller than the payload
    std::thread feeder([&] {
        for (size_t i = 0; i < payload.size(); i += 3000) {
            pipe->push(payload.substr(i, 3000));
            std::this_thread::sleep_for(1ms);
        }
        pipe->end();
    });
    ZRef<ZMutableData> all = buffer->readToEnd();
    feeder.join();
    ASSERT_TRUE(all);
    EXPECT_EQ(std::string(static_cast<const char*>(all->bytes()), all->length()), payload);
    EXPECT_EQ(buffer->byteCount(), payload.size());
    for (std::thread::id id : pipe->readThreads())
        EXPECT_NE(id, std::this_thread::get_id());
}

TEST(ZStreamingBufferTest, AfterTheSourceEndsReadsDrainTheRingThenAnswerTheEnd) {
    struct Case {
        const char* name;
        ZResult sourceEnd;
    };
    const Case cases[] = {{"end", kZErrEOF}, {"failure", kZErrResetByPeer}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pipe = ZPipeInputStream::create();
        pipe->push("tail");
        pipe->end(c.sourceEnd);
        auto buffer = makeBuffer(pipe.get(), 64);
        char bytes[8] = {};
        uint64_t got = 0;
        EXPECT_EQ(buffer->readFully(bytes, 4, &got), kZOK);
        EXPECT_EQ(std::string(bytes, got), "tail");
        // Stopped and empty: the source's answer, at once and every time.
        EXPECT_EQ(buffer->waitForData(kSoon.count()), c.sourceEnd);
        EXPECT_EQ(buffer->read(bytes, sizeof bytes, got), c.sourceEnd);
        EXPECT_EQ(buffer->read(bytes, sizeof bytes, got), c.sourceEnd);
        EXPECT_EQ(buffer->readFully(bytes, 1, &got), c.sourceEnd);
    }

    // A source whose wait already reports the end stops the buffer too.
    auto ended = ZFixedInputStream::create(kZErrEOF, kZErrEOF);
    auto buffer = makeBuffer(ended.get(), 64);
    EXPECT_EQ(buffer->waitForData(kSoon.count()), kZErrEOF);
    EXPECT_EQ(ended->readCalls, 0);
}

TEST(ZStreamingBufferTest, AnEmptyRingAnswersNothingYetAndTheWaitHonoursItsTimeout) {
    auto pipe = ZPipeInputStream::create();
    auto buffer = makeBuffer(pipe.get(), 64);
    char bytes[4];
    uint64_t got = 99;
    EXPECT_EQ(buffer->read(bytes, sizeof bytes, got), kZErrEmpty);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(buffer->waitForData(0.0), kZErrEmpty);
    const auto start = Clock::now();
    EXPECT_EQ(buffer->waitForData(0.05), kZErrEmpty);
    EXPECT_GE(Clock::now() - start, 40ms);

    // Data that arrives ends a wait early.
    std::thread feeder([&] {
        std::this_thread::sleep_for(20ms);
        pipe->push("go");
    });
    EXPECT_EQ(buffer->waitForData(kSoon.count()), kZOK);
    feeder.join();
    EXPECT_EQ(buffer->read(bytes, sizeof bytes, got), kZOK);
    EXPECT_EQ(std::string(bytes, got), "go");
}

TEST(ZStreamingBufferTest, CancelEndsAWaitAndCancelsTheSource) {
    auto pipe = ZPipeInputStream::create();
    auto buffer = makeBuffer(pipe.get(), 64);
    std::thread canceller([&] {
        std::this_thread::sleep_for(30ms);
        ZConformsTo<MCancellable>(buffer)->cancel();
    });
    char bytes[4];
    uint64_t got = 0;
    EXPECT_EQ(buffer->readFully(bytes, sizeof bytes, &got), kZErrCancelled);
    canceller.join();
    EXPECT_EQ(pipe->cancelCalls, 1);
    EXPECT_EQ(buffer->waitForData(0.0), kZErrCancelled);
}

TEST(ZStreamingBufferTest, DestroyingTheBufferStopsItsThreadWithoutCancellingTheSource) {
    auto pipe = ZPipeInputStream::create();
    pipe->push(patternBytes(1000));  // more than the ring holds: the thread waits for room
    {
        auto buffer = makeBuffer(pipe.get(), 16);
        char bytes[4];
        ASSERT_EQ(buffer->readFully(bytes, sizeof bytes, nullptr), kZOK);
    }
    EXPECT_EQ(pipe->cancelCalls, 0);
    EXPECT_EQ(pipe->retainCount(), 1);
}

TEST(ZStreamingBufferTest, SeeksThroughTheSourceAndDropsWhatWasReadAhead) {
    const std::string payload = patternBytes(5000);
    auto data = ZData::dataWithBytes(payload.data(), payload.size());
    auto source = ZDataInputStream::streamWithData(data.get());
    auto buffer = makeBuffer(source.get(), 256);
    MStreamSeeking* seeking = ZConformsTo<MStreamSeeking>(buffer);
    ASSERT_NE(seeking, nullptr);

    char bytes[100];
    ASSERT_EQ(buffer->readFully(bytes, 100, nullptr), kZOK);
    EXPECT_EQ(std::string(bytes, 100), payload.substr(0, 100));
    EXPECT_EQ(seeking->position(), 100u);

    ASSERT_EQ(seeking->seek(3000), kZOK);
    ASSERT_EQ(buffer->readFully(bytes, 100, nullptr), kZOK);
    EXPECT_EQ(std::string(bytes, 100), payload.substr(3000, 100));
    EXPECT_EQ(seeking->position(), 3100u);
    EXPECT_EQ(seeking->seek(6000), kZErrInvalidArguments);

    EXPECT_EQ(seeking->seekToEnd(), 5000u);
    uint64_t got = 0;
    EXPECT_EQ(buffer->readFully(bytes, 1, &got), kZErrEOF);

    auto pipe = ZPipeInputStream::create();  // cannot seek
    auto unseekable = makeBuffer(pipe.get(), 16);
    EXPECT_EQ(ZConformsTo<MStreamSeeking>(unseekable)->seek(0), kZErrFail);
}

TEST(ZStreamingBufferTest, ReportsItsFreeSpaceAndRefusesANullSource) {
    ZRef<ZStreamingBuffer> buffer;
    EXPECT_EQ(ZStreamingBuffer::initWithStream(nullptr, 16, buffer), kZErrInvalidArguments);
    EXPECT_FALSE(buffer);

    auto pipe = ZPipeInputStream::create();
    pipe->push(std::string(12, 'z'));
    buffer = makeBuffer(pipe.get(), 16);
    ASSERT_EQ(buffer->waitForData(kSoon.count()), kZOK);
    // The thread may take the bytes in more than one piece.
    for (int i = 0; i < 1000 && buffer->freePercentage() != 25.0; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_DOUBLE_EQ(buffer->freePercentage(), 25.0);
}

}  // namespace
