#include "ArborFoundation/Streams/ZDestStreamingBuffer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>

#include "ZTestStreams.h"

namespace {

using namespace ZStreamTest;

ZRef<ZDestStreamingBuffer> makeBuffer(ZOutputStream* destination, uint64_t capacity) {
    ZRef<ZDestStreamingBuffer> buffer;
    EXPECT_EQ(ZDestStreamingBuffer::initWithStream(destination, capacity, buffer), kZOK);
    return buffer;
}

// Fills the ring while the writer thread is held at the sink's gate with the
// first piece it took: the ring then holds exactly its capacity.
void fillWhileBlocked(ZDestStreamingBuffer& buffer, ZSinkOutputStream& sink) {
    sink.closeGate();
    ASSERT_EQ(buffer.write("x", 1), kZOK);
    ASSERT_TRUE(sink.waitForBlockedWrite());
    const std::string rest(buffer.capacity() - 1, 'y');
    ASSERT_EQ(buffer.write(rest.data(), rest.size()), kZOK);
    ASSERT_EQ(buffer.freeSpace(), 0u);
}

TEST(ZDestStreamingBufferTest, DeliversEveryByteInOrderOnItsWriterThread) {
    auto sink = ZSinkOutputStream::create();
    sink->delayMicroseconds = 200;  // a slow destination
    auto buffer = makeBuffer(sink.get(), 50);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->capacity(), 64u);  // rounded up to a power of two

    // Pieces of every size, some far larger than the ring.
    const std::string payload = patternBytes(20000);
    std::mt19937 random(7);
    size_t at = 0;
    while (at < payload.size()) {
        size_t n = std::min<size_t>(payload.size() - at, random() % 300);
        ASSERT_EQ(buffer->write(payload.data() + at, n), kZOK);
        at += n;
    }
    EXPECT_EQ(buffer->flush(), kZOK);
    EXPECT_EQ(sink->bytes(), payload);
    EXPECT_EQ(buffer->byteCount(), payload.size());
    EXPECT_EQ(buffer->fillPercentage(), 0);
    for (std::thread::id id : sink->writeThreads())
        EXPECT_NE(id, std::this_thread::get_id());
}

TEST(ZDestStreamingBufferTest, AWriteLargerThanTheRingReturnsOnceItsLastByteIsIn) {
    auto sink = ZSinkOutputStream::create();
    auto buffer = makeBuffer(sink.get(), 8);
    sink->closeGate();
    const std::string payload = patternBytes(100);
    std::atomic<bool> isDone{false};
    std::thread writer([&] {
        EXPECT_EQ(buffer->write(payload.data(), payload.size()), kZOK);
        isDone = true;
    });
    ASSERT_TRUE(sink->waitForBlockedWrite());
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(isDone);  // the ring is full and the sink holds on
    sink->openGate();
    writer.join();
    EXPECT_TRUE(isDone);
    EXPECT_EQ(buffer->flush(), kZOK);
    EXPECT_EQ(sink->bytes(), payload);
}

TEST(ZDestStreamingBufferTest, TheFirstFailureOfTheDestinationIsAnsweredFromThenOn) {
    auto sink = ZSinkOutputStream::create();
    sink->failAfterWrites = 1;
    sink->failCode = kZErrResetByPeer;
    auto buffer = makeBuffer(sink.get(), 16);
    ASSERT_EQ(buffer->write("first", 5), kZOK);
    ASSERT_TRUE(sink->waitForBytes(5));
    // The next piece fails on the writer thread; the write that carried it
    // may still have answered success.
    (void)buffer->write("second", 6);
    EXPECT_EQ(buffer->flush(), kZErrResetByPeer);  // bytes were dropped
    EXPECT_EQ(buffer->write("third", 5), kZErrResetByPeer);
    EXPECT_EQ(buffer->waitForSpace(1.0), kZErrResetByPeer);
    buffer->cancel();  // a failure stays the answer after cancel
    EXPECT_EQ(buffer->write("x", 1), kZErrResetByPeer);
    EXPECT_EQ(sink->bytes(), "first");
}

TEST(ZDestStreamingBufferTest, ADestinationThatCannotTakeBytesNowIsOfferedThemAgain) {
    auto sink = ZSinkOutputStream::create();
    sink->wouldBlockWrites = 3;
    auto buffer = makeBuffer(sink.get(), 16);
    ASSERT_EQ(buffer->write("patience", 8), kZOK);
    EXPECT_EQ(buffer->flush(), kZOK);
    EXPECT_EQ(sink->bytes(), "patience");
}

TEST(ZDestStreamingBufferTest, WaitForSpaceAnswersAtOnceOrAfterItsTimeout) {
    auto sink = ZSinkOutputStream::create();
    auto buffer = makeBuffer(sink.get(), 16);
    EXPECT_EQ(buffer->waitForSpace(0), kZOK);  // empty
    fillWhileBlocked(*buffer, *sink);
    EXPECT_EQ(buffer->fillPercentage(), 100);
    EXPECT_EQ(buffer->waitForSpace(0), kZErrInProgress);
    EXPECT_EQ(buffer->waitForSpace(0.05), kZErrInProgress);

    // Space comes as the sink takes bytes again.
    buffer->setMinimumFree(16);
    std::thread opener([&] {
        std::this_thread::sleep_for(20ms);
        sink->openGate();
    });
    EXPECT_EQ(buffer->waitForSpace(kSoon.count()), kZOK);
    opener.join();
    EXPECT_EQ(buffer->freeSpace(), 16u);

    // A minimum above the capacity is never reached.
    buffer->setMinimumFree(17);
    EXPECT_EQ(buffer->waitForSpace(0.02), kZErrInProgress);
}

// A producer that must not wait: a write is taken whole while it fits the
// free space, refused whole at once when it does not, and the ring stays
// usable; a flush gives up after its time with the bytes still held.
TEST(ZDestStreamingBufferTest, WriteIfRoomAndFlushWithinNeverWaitLongerThanAsked) {
    auto sink = ZSinkOutputStream::create();
    auto buffer = makeBuffer(sink.get(), 16);
    sink->closeGate();
    ASSERT_EQ(buffer->writeIfRoom("a", 1), kZOK);
    ASSERT_TRUE(sink->waitForBlockedWrite());  // the thread holds "a" at the gate
    EXPECT_EQ(buffer->writeIfRoom("bcdefghijklmnop", 15), kZOK);
    EXPECT_EQ(buffer->freeSpace(), 0u);
    EXPECT_EQ(buffer->writeIfRoom("q", 1), kZErrBufferFull);
    EXPECT_EQ(buffer->writeIfRoom("", 0), kZOK);
    EXPECT_EQ(buffer->byteCount(), 16u);
    EXPECT_EQ(buffer->flushWithin(0), kZErrTimeout);
    EXPECT_EQ(buffer->flushWithin(0.05), kZErrTimeout);
    sink->openGate();
    EXPECT_EQ(buffer->flushWithin(kSoon.count()), kZOK);
    EXPECT_EQ(sink->bytes(), "abcdefghijklmnop");
    ASSERT_EQ(buffer->writeIfRoom("q", 1), kZOK);
    EXPECT_EQ(buffer->flushWithin(kSoon.count()), kZOK);
    EXPECT_EQ(sink->bytes(), "abcdefghijklmnopq");
    EXPECT_EQ(ZConformsTo<MOutputStreamWriteIfRoom>(buffer), static_cast<MOutputStreamWriteIfRoom*>(buffer.get()));
    buffer->cancel();
    EXPECT_EQ(buffer->writeIfRoom("r", 1), kZErrCancelled);
    EXPECT_EQ(buffer->flushWithin(kSoon.count()), kZErrCancelled);
}

TEST(ZDestStreamingBufferTest, CancelEndsWaitsAndCancelsTheDestination) {
    auto sink = ZSinkOutputStream::create();
    auto buffer = makeBuffer(sink.get(), 16);
    fillWhileBlocked(*buffer, *sink);
    std::thread canceller([&] {
        std::this_thread::sleep_for(30ms);
        buffer->cancel();
    });
    EXPECT_EQ(buffer->waitForSpace(kSoon.count()), kZErrCancelled);
    canceller.join();
    EXPECT_EQ(sink->cancelCalls, 1);  // which released the blocked write
    EXPECT_TRUE(buffer->isCancelled());
    EXPECT_EQ(buffer->write("x", 1), kZErrCancelled);
    EXPECT_EQ(buffer->flush(), kZErrCancelled);
    buffer->cancel();  // once only
    EXPECT_EQ(sink->cancelCalls, 1);
}

TEST(ZDestStreamingBufferTest, AWriterBlockedOnAFullRingIsReleasedByCancel) {
    auto sink = ZSinkOutputStream::create();
    auto buffer = makeBuffer(sink.get(), 8);
    fillWhileBlocked(*buffer, *sink);
    std::thread canceller([&] {
        std::this_thread::sleep_for(30ms);
        ZConformsTo<MCancellable>(buffer)->cancel();
    });
    EXPECT_EQ(buffer->write("more", 4), kZErrCancelled);
    canceller.join();
}

TEST(ZDestStreamingBufferTest, FlushOfAnEmptyBufferReturnsAtOnce) {
    auto sink = ZSinkOutputStream::create();
    sink->closeGate();  // a flush that touched the sink would hang
    auto buffer = makeBuffer(sink.get(), 16);
    EXPECT_EQ(buffer->flush(), kZOK);
    sink->openGate();
}

TEST(ZDestStreamingBufferTest, DestroyingABufferStopsItsThreadEvenWhileTheSinkHoldsOn) {
    auto sink = ZSinkOutputStream::create();
    {
        auto buffer = makeBuffer(sink.get(), 16);
        fillWhileBlocked(*buffer, *sink);
    }
    EXPECT_EQ(sink->cancelCalls, 1);
    EXPECT_EQ(sink->retainCount(), 1);  // the buffer let go of it
}

TEST(ZDestStreamingBufferTest, ANewDestinationTakesTheBytesWrittenAfterIt) {
    auto first = ZSinkOutputStream::create();
    auto second = ZSinkOutputStream::create();
    auto buffer = makeBuffer(first.get(), 16);
    ASSERT_EQ(buffer->write("one", 3), kZOK);
    ASSERT_EQ(buffer->flush(), kZOK);
    buffer->setDestination(second.get());
    ASSERT_EQ(buffer->write("two", 3), kZOK);
    ASSERT_EQ(buffer->flush(), kZOK);
    EXPECT_EQ(first->bytes(), "one");
    EXPECT_EQ(second->bytes(), "two");
}

TEST(ZDestStreamingBufferTest, RefusesANullDestinationAndAnswersItsInterfaces) {
    ZRef<ZDestStreamingBuffer> buffer;
    EXPECT_EQ(ZDestStreamingBuffer::initWithStream(nullptr, 16, buffer), kZErrInvalidArguments);
    EXPECT_FALSE(buffer);

    auto sink = ZSinkOutputStream::create();
    buffer = makeBuffer(sink.get(), 0);
    EXPECT_EQ(buffer->capacity(), 8u);
    EXPECT_EQ(buffer->conformsTo(ZOutputStream::kClassName), static_cast<ZOutputStream*>(buffer.get()));
    EXPECT_EQ(ZConformsTo<MDestStreamBuffer>(buffer), static_cast<MDestStreamBuffer*>(buffer.get()));
    EXPECT_EQ(ZConformsTo<MOutputStreamFlush>(buffer), static_cast<MOutputStreamFlush*>(buffer.get()));
    EXPECT_EQ(ZConformsTo<MCancellable>(buffer), static_cast<MCancellable*>(buffer.get()));
}

}  // namespace
