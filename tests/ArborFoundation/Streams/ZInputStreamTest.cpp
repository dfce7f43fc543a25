#include "ArborFoundation/Streams/ZInputStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Streams/ZDataInputStream.h"
#include "ZTestStreams.h"

namespace {

using namespace ZStreamTest;

constexpr uint64_t kUnwritten = 0xDEADBEEF;

std::string toString(const ZMutableData* data) {
    return std::string(static_cast<const char*>(data->bytes()), data->length());
}

// ---- readFully

TEST(ZInputStreamTest, ReadFullyOfNothingAnswersZeroWithoutReading) {
    auto stream = ZPipeInputStream::create();
    uint64_t got = kUnwritten;
    EXPECT_EQ(stream->readFully(nullptr, 0, &got), kZOK);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(stream->readCalls, 0);
}

TEST(ZInputStreamTest, ReadFullyCollectsPiecesAndReportsWhatArrivedBeforeTheEnd) {
    struct Case {
        const char* name;
        std::string pushed;
        bool ends;
        uint64_t asked;
        int32_t result;
        uint64_t got;
    };
    const Case cases[] = {
        {"whole length in small reads", "abcdefghij", false, 10, kZOK, 10},
        {"less than the stream holds", "abcdefghij", false, 4, kZOK, 4},
        {"stream ends after k bytes", "abc", true, 10, kZErrEOF, 3},
        {"stream ends at once", "", true, 10, kZErrEOF, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = ZPipeInputStream::create();
        stream->maxPerRead = 3;
        stream->push(c.pushed);
        if (c.ends)
            stream->end();
        std::string buffer(c.asked, '\0');
        uint64_t got = kUnwritten;
        EXPECT_EQ(stream->readFully(buffer.data(), c.asked, &got), c.result);
        EXPECT_EQ(got, c.got);
        EXPECT_EQ(buffer.substr(0, got), c.pushed.substr(0, got));
    }
}

TEST(ZInputStreamTest, ReadFullyPassesFailuresOfReadAndWaitThrough) {
    struct Case {
        const char* name;
        ZResult waitAnswer;
        ZResult readAnswer;
    };
    const Case cases[] = {
        {"read fails", kZOK, kZErrFail},
        {"read reports a reset", kZOK, kZErrResetByPeer},
        {"wait fails", kZErrResetByPeer, kZErrEmpty},
        {"wait reports the end", kZErrEOF, kZErrEmpty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = ZFixedInputStream::create(c.waitAnswer, c.readAnswer);
        char buffer[4];
        uint64_t got = kUnwritten;
        ZResult expected = c.readAnswer == kZErrEmpty ? c.waitAnswer : c.readAnswer;
        EXPECT_EQ(stream->readFully(buffer, sizeof buffer, &got), expected);
        EXPECT_EQ(got, 0u);
    }
}

TEST(ZInputStreamTest, ReadFullyTimesOutOnlyAfterAWaitRunsOutPastTheTimeout) {
    auto silent = ZPipeInputStream::create();
    silent->setTimeout(0.05);
    char buffer[4];
    uint64_t got = kUnwritten;
    EXPECT_EQ(silent->readFully(buffer, sizeof buffer, &got), kZErrTimeout);
    EXPECT_EQ(got, 0u);

    // One byte arrives before each wait runs out: the whole read takes longer
    // than the timeout, yet never times out.
    auto trickle = ZPipeInputStream::create();
    trickle->setTimeout(0.4);
    std::thread feeder([&] {
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(150ms);
            trickle->push(std::string(1, static_cast<char>('a' + i)));
        }
    });
    char five[5];
    got = kUnwritten;
    EXPECT_EQ(trickle->readFully(five, sizeof five, &got), kZOK);
    feeder.join();
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(std::string(five, 5), "abcde");
}

TEST(ZInputStreamTest, CancellingABlockedReadFullyAnswersCancelledAndLeavesTheCountAlone) {
    auto stream = ZPipeInputStream::create();
    stream->push("ab");
    std::thread canceller([&] {
        // Once the two bytes are taken, the reader is waiting for more.
        while (stream->readCalls < 2)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(20ms);
        stream->cancel();
    });
    char buffer[8] = {};
    uint64_t got = kUnwritten;
    EXPECT_EQ(stream->readFully(buffer, sizeof buffer, &got), kZErrCancelled);
    canceller.join();
    EXPECT_EQ(got, kUnwritten);
    EXPECT_EQ(std::string(buffer, 2), "ab");  // the bytes copied stay
    EXPECT_TRUE(stream->isCancelled());
}

// Streams whose read and wait disagree must not make readFully spin: it
// waits between attempts, and still ends at the time-out.
TEST(ZInputStreamTest, ReadFullyWaitsInsteadOfSpinningOnReadsThatDeliverNothing) {
    // Success without bytes counts as "nothing yet": readFully waits for data.
    auto emptySuccess = ZPipeInputStream::create();
    emptySuccess->emptyReadIsSuccess = true;
    std::thread feeder([&] {
        std::this_thread::sleep_for(100ms);
        emptySuccess->push("xyz");
    });
    char buffer[3];
    uint64_t got = 0;
    EXPECT_EQ(emptySuccess->readFully(buffer, sizeof buffer, &got), kZOK);
    feeder.join();
    EXPECT_EQ(got, 3u);
    EXPECT_LT(emptySuccess->readCalls, 10);

    struct Case {
        const char* name;
        bool waitAlwaysReady;
        bool waitNeverWaits;
        bool emptyReadIsSuccess;
    };
    const Case cases[] = {
        {"wait promises data, read answers nothing yet", true, false, false},
        {"wait promises data, read delivers no bytes", true, false, true},
        {"wait gives up at once", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = ZPipeInputStream::create();
        stream->waitAlwaysReady = c.waitAlwaysReady;
        stream->waitNeverWaits = c.waitNeverWaits;
        stream->emptyReadIsSuccess = c.emptyReadIsSuccess;
        stream->setTimeout(0.1);
        char four[4];
        EXPECT_EQ(stream->readFully(four, sizeof four, nullptr), kZErrTimeout);
        // About one attempt a millisecond; a spinning loop makes millions.
        EXPECT_LT(stream->readCalls, 2000);
    }
}

// ---- readToEnd

TEST(ZInputStreamTest, ReadToEndCollectsEverythingUpToTheEnd) {
    const std::string payload = patternBytes(10000);
    auto data = ZData::dataWithBytes(payload.data(), payload.size());
    auto memory = ZDataInputStream::streamWithData(data.get());
    ZRef<ZMutableData> all = memory->readToEnd();
    ASSERT_TRUE(all);
    EXPECT_EQ(toString(all.get()), payload);

    auto pipe = ZPipeInputStream::create();
    pipe->maxPerRead = 700;
    std::thread feeder([&] {
        for (size_t i = 0; i < payload.size(); i += 1000) {
            pipe->push(payload.substr(i, 1000));
            std::this_thread::sleep_for(2ms);
        }
        pipe->end();
    });
    all = pipe->readToEnd();
    feeder.join();
    ASSERT_TRUE(all);
    EXPECT_EQ(toString(all.get()), payload);

    auto empty = ZDataInputStream::streamWithBytes("", 0);
    all = empty->readToEnd();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->length(), 0u);
}

TEST(ZInputStreamTest, ReadToEndFailsOnSilenceFailureOrCancellation) {
    auto silent = ZPipeInputStream::create();
    silent->push("partial");
    silent->setTimeout(0.05);
    EXPECT_FALSE(silent->readToEnd());

    auto failing = ZPipeInputStream::create();
    failing->push("partial");
    failing->end(kZErrResetByPeer);
    EXPECT_FALSE(failing->readToEnd());

    auto cancelled = ZPipeInputStream::create();
    std::thread canceller([&] {
        std::this_thread::sleep_for(50ms);
        cancelled->cancel();
    });
    EXPECT_FALSE(cancelled->readToEnd());
    canceller.join();

    auto disagreeing = ZPipeInputStream::create();
    disagreeing->waitAlwaysReady = true;
    disagreeing->setTimeout(0.1);
    EXPECT_FALSE(disagreeing->readToEnd());
    EXPECT_LT(disagreeing->readCalls, 2000);
}

// ---- interfaces, poll source, scheduling

TEST(ZInputStreamTest, ConformsToTheStreamNamesAndInterfaces) {
    auto stream = ZPipeInputStream::create();
    ZInputStream* base = stream.get();
    EXPECT_EQ(stream->conformsTo(ZInputStream::kClassName), base);
    EXPECT_EQ(stream->conformsTo(ZStream::kClassName), static_cast<ZStream*>(base));
    EXPECT_EQ(stream->conformsTo(ZObject::kClassName), static_cast<ZObject*>(base));
    EXPECT_EQ(ZConformsTo<MCancellable>(stream), static_cast<MCancellable*>(base));
    EXPECT_EQ(ZConformsTo<MInputStreamAsyncRead>(stream), static_cast<MInputStreamAsyncRead*>(base));
    MRunLoopSourcePoll* poll = ZConformsTo<MRunLoopSourcePoll>(stream);
    ASSERT_EQ(poll, static_cast<MRunLoopSourcePoll*>(base));
    // One view for both names.
    EXPECT_EQ(ZConformsTo<MRunLoopSource>(stream), static_cast<MRunLoopSource*>(poll));
    EXPECT_EQ(ZConformsTo<MRunLoopSourceNative>(stream), nullptr);
    EXPECT_EQ(ZConformsTo<MStreamSeeking>(stream), nullptr);
    EXPECT_EQ(stream->conformsTo(ZOutputStream::kClassName), nullptr);
}

TEST(ZInputStreamTest, PollEventsMapsTheWaitOntoEventMasks) {
    struct Case {
        ZResult waitAnswer;
        uint32_t asked;
        uint32_t expected;
    };
    const Case cases[] = {
        {kZOK, kZRunLoopEventRead, kZRunLoopEventRead},
        {kZErrEmpty, kZRunLoopEventRead, 0},
        {kZErrEOF, kZRunLoopEventRead, kZRunLoopEventHangUp},
        {kZErrFail, kZRunLoopEventRead, kZRunLoopEventError},
        {kZErrResetByPeer, kZRunLoopEventRead | kZRunLoopEventWrite, kZRunLoopEventError},
        {kZOK, kZRunLoopEventWrite, kZRunLoopEventError},
        {kZOK, 0, kZRunLoopEventError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "wait " << c.waitAnswer.code() << " asked " << c.asked);
        auto stream = ZFixedInputStream::create(c.waitAnswer, kZErrEmpty);
        EXPECT_EQ(stream->pollEvents(c.asked), c.expected);
    }
}

TEST(ZInputStreamTest, AStreamWithoutSocketIsScheduledAsItsOwnPollSource) {
    auto loop = ZManualRunLoop::create();
    auto other = ZManualRunLoop::create();
    auto stream = ZPipeInputStream::create();
    auto recorder = ZCompletionRecorder::create();
    EXPECT_EQ(stream->scheduleInRunLoop(nullptr, recorder->completion(), "tag"), kZErrInvalidArguments);

    ASSERT_EQ(stream->scheduleInRunLoop(loop.get(), recorder->completion(1), "first"), kZOK);
    auto registrations = loop->registrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].source.get(), ZConformsTo<MRunLoopSource>(stream));
    EXPECT_EQ(registrations[0].event, kZRunLoopEventRead);
    EXPECT_STREQ(registrations[0].tag, "first");

    // Scheduling again replaces the registration, also on another loop.
    ASSERT_EQ(stream->scheduleInRunLoop(other.get(), recorder->completion(2), "second"), kZOK);
    EXPECT_EQ(loop->sourceCount(), 0);
    ASSERT_EQ(other->sourceCount(), 1);

    // The loop asks the stream itself whether it is readable.
    other->runOnce();
    EXPECT_TRUE(recorder->results().empty());
    stream->push("x");
    other->runOnce();
    ASSERT_EQ(recorder->results().size(), 1u);
    EXPECT_EQ(recorder->results()[0].label, 2);

    // Cancelling asynchronous reads leaves a registration made this way alone.
    stream->cancelAsyncRead();
    EXPECT_EQ(other->sourceCount(), 1);

    EXPECT_EQ(stream->unscheduleFromRunLoop(other.get()), kZOK);
    EXPECT_EQ(other->sourceCount(), 0);
    EXPECT_EQ(stream->unscheduleFromRunLoop(other.get()), kZOK);  // nothing left: still fine
}

TEST(ZInputStreamTest, DestroyingAScheduledStreamRemovesItsRegistration) {
    // A stream with a socket of its own: the loop holds the socket, not the
    // stream, so the stream can go while registered.
    class ZSocketBackedStream : public ZPipeInputStream {
    public:
        explicit ZSocketBackedStream(MRunLoopSource* socket) : m_socket(socket) {}
        ZRef<MRunLoopSource> socketInfo() override { return m_socket; }

    private:
        ZRef<MRunLoopSource> m_socket;
    };
    auto loop = ZManualRunLoop::create();
    auto socket = ZPipeInputStream::create();  // stands in for a socket source
    auto recorder = ZCompletionRecorder::create();
    {
        ZRef<ZSocketBackedStream> stream(new ZSocketBackedStream(ZConformsTo<MRunLoopSource>(socket)));
        ASSERT_EQ(stream->scheduleInRunLoop(loop.get(), recorder->completion(), "t"), kZOK);
        auto registrations = loop->registrations();
        ASSERT_EQ(registrations.size(), 1u);
        EXPECT_EQ(registrations[0].source.get(), ZConformsTo<MRunLoopSource>(socket));
    }
    EXPECT_EQ(loop->sourceCount(), 0);
}

// ---- asynchronous reads, on a loop that runs only when told

struct AsyncFixture : testing::Test {
    ZRef<ZManualRunLoop> loop = ZManualRunLoop::create();
    ZRef<ZCompletionRecorder> recorder = ZCompletionRecorder::create();
    using Entry = ZCompletionRecorder::Entry;
};

TEST_F(AsyncFixture, AMemoryStreamCompletesOnTheNextPassWithoutScheduling) {
    auto stream = ZDataInputStream::streamWithBytes("hello", 5);
    char buffer[8] = {};
    uint64_t got = kUnwritten;
    ASSERT_EQ(stream->readSomeAsyncWithCallback(loop.get(), buffer, sizeof buffer, &got, recorder->completion(1)),
              kZOK);
    EXPECT_TRUE(recorder->results().empty());  // never performed on the calling thread
    EXPECT_EQ(loop->addSourceCalls, 0);
    loop->runOnce();
    EXPECT_EQ(recorder->results(), (std::vector<Entry>{{1, kZOK}}));
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    // At the end the completion gets the end.
    ASSERT_EQ(stream->readSomeAsyncWithCallback(loop.get(), buffer, sizeof buffer, &got, recorder->completion(2)),
              kZOK);
    loop->runOnce();
    EXPECT_EQ(recorder->results().back(), (Entry{2, kZErrEOF}));
    EXPECT_EQ(got, 0u);
}

TEST_F(AsyncFixture, CancellingOrReplacingAPendingReadDropsItsCompletion) {
    auto stream = ZDataInputStream::streamWithBytes("hello", 5);
    char buffer[8];
    ASSERT_EQ(stream->readSomeAsyncWithCallback(loop.get(), buffer, sizeof buffer, nullptr, recorder->completion(1)),
              kZOK);
    stream->cancelAsyncRead();
    loop->runOnce();
    EXPECT_TRUE(recorder->results().empty());

    ASSERT_EQ(stream->readSomeAsyncWithCallback(loop.get(), buffer, 2, nullptr, recorder->completion(2)), kZOK);
    ASSERT_EQ(stream->readSomeAsyncWithCallback(loop.get(), buffer, 2, nullptr, recorder->completion(3)), kZOK);
    loop->runOnce();
    loop->runOnce();
    EXPECT_EQ(recorder->results(), (std::vector<Entry>{{3, kZOK}}));
}

TEST_F(AsyncFixture, AReadWithNothingThereWaitsForTheStreamToBecomeReadable) {
    auto stream = ZPipeInputStream::create();
    char buffer[8] = {};
    uint64_t got = kUnwritten;
    ASSERT_EQ(stream->readSomeAsyncWithCallback(loop.get(), buffer, sizeof buffer, &got, recorder->completion(1)),
              kZOK);
    auto registrations = loop->registrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_STREQ(registrations[0].tag, ZPipeInputStream::kClassName);
    loop->runOnce();
    EXPECT_TRUE(recorder->results().empty());

    stream->push("abc");
    loop->runOnce();
    EXPECT_EQ(recorder->results(), (std::vector<Entry>{{1, kZOK}}));
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(loop->sourceCount(), 0);  // unscheduled once complete

    // Cancelling a scheduled read removes the registration.
    ASSERT_EQ(stream->readSomeAsyncWithCallback(loop.get(), buffer, sizeof buffer, &got, recorder->completion(2)),
              kZOK);
    EXPECT_EQ(loop->sourceCount(), 1);
    stream->cancelAsyncRead();
    EXPECT_EQ(loop->sourceCount(), 0);
    stream->push("z");
    loop->runOnce();
    EXPECT_EQ(recorder->results().size(), 1u);
}

TEST_F(AsyncFixture, EventsOfErrorAndHangUpCompleteTheRead) {
    struct Case {
        uint32_t events;
        int32_t result;
    };
    const Case cases[] = {
        {kZRunLoopEventError, kZErrFail},
        {kZRunLoopEventHangUp, kZErrEOF},
        {kZRunLoopEventError | kZRunLoopEventHangUp, kZErrFail},
    };
    int label = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.events);
        auto stream = ZPipeInputStream::create();
        char buffer[4];
        ASSERT_EQ(stream->readSomeAsyncWithCallback(loop.get(), buffer, sizeof buffer, nullptr,
                                                    recorder->completion(++label)),
                  kZOK);
        auto registrations = loop->registrations();
        ASSERT_EQ(registrations.size(), 1u);
        loop->deliver(registrations[0], c.events);
        EXPECT_EQ(recorder->results().back(), (Entry{label, c.result}));
        EXPECT_EQ(loop->sourceCount(), 0);
    }
}

TEST_F(AsyncFixture, ReadAsyncCollectsTheWholeLength) {
    auto stream = ZPipeInputStream::create();
    stream->maxPerRead = 4;
    char buffer[10] = {};
    ASSERT_EQ(stream->readAsyncWithCallback(loop.get(), buffer, sizeof buffer, recorder->completion(7)), kZOK);
    stream->push("0123");
    loop->runOnce();
    stream->push("456789");
    for (int i = 0; i < 10 && recorder->results().empty(); ++i)
        loop->runOnce();
    EXPECT_EQ(recorder->results(), (std::vector<Entry>{{7, kZOK}}));
    EXPECT_EQ(std::string(buffer, 10), "0123456789");

    // Ending early completes it with the end.
    auto shortStream = ZPipeInputStream::create();
    shortStream->push("ab");
    shortStream->end();
    ASSERT_EQ(shortStream->readAsyncWithCallback(loop.get(), buffer, sizeof buffer, recorder->completion(8)), kZOK);
    for (int i = 0; i < 10 && recorder->results().size() < 2; ++i)
        loop->runOnce();
    EXPECT_EQ(recorder->results().back(), (Entry{8, kZErrEOF}));

    // A read of nothing completes at once with success.
    ASSERT_EQ(stream->readAsyncWithCallback(loop.get(), buffer, 0, recorder->completion(9)), kZOK);
    loop->runOnce();
    loop->runOnce();
    EXPECT_EQ(recorder->results().back(), (Entry{9, kZOK}));

    // Cancelled halfway: nothing is performed.
    ASSERT_EQ(stream->readAsyncWithCallback(loop.get(), buffer, sizeof buffer, recorder->completion(10)), kZOK);
    stream->push("01");
    loop->runOnce();
    stream->cancelAsyncRead();
    stream->push("23456789");
    loop->runOnce();
    loop->runOnce();
    EXPECT_EQ(recorder->results().size(), 3u);
}

TEST_F(AsyncFixture, AReadTheLoopRefusesIsReportedAndNeverCompletes) {
    loop->refusesWork = true;
    auto stream = ZDataInputStream::streamWithBytes("x", 1);
    char buffer[1];
    EXPECT_EQ(stream->readSomeAsyncWithCallback(loop.get(), buffer, 1, nullptr, recorder->completion()),
              kZErrCancelled);
    EXPECT_EQ(stream->readAsyncWithCallback(loop.get(), buffer, 1, recorder->completion()), kZErrCancelled);
    EXPECT_EQ(stream->readSomeAsyncWithCallback(nullptr, buffer, 1, nullptr, recorder->completion()),
              kZErrInvalidArguments);
    loop->refusesWork = false;
    loop->runOnce();
    EXPECT_TRUE(recorder->results().empty());
}

// ---- the same on the library's run loop, running on a thread of its own

TEST(ZInputStreamLoopTest, AsynchronousReadsCompleteOnTheLoopsThread) {
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    ASSERT_TRUE(loop);
    auto recorder = ZCompletionRecorder::create();
    auto stream = ZPipeInputStream::create();
    std::atomic<bool> isRunning{true};
    std::thread::id loopThread;
    std::thread runner([&] {
        loopThread = std::this_thread::get_id();
        while (isRunning)
            EXPECT_TRUE(loop->runUntil(0.05).ok());
    });
    char buffer[6] = {};
    ASSERT_EQ(stream->readAsyncWithCallback(loop.get(), buffer, sizeof buffer, recorder->completion(1)), kZOK);
    stream->push("abc");
    std::this_thread::sleep_for(20ms);
    stream->push("def");
    EXPECT_TRUE(recorder->waitForCount(1));
    EXPECT_EQ(recorder->results()[0].result, kZOK);
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
    for (std::thread::id id : stream->readThreads())
        EXPECT_EQ(id, loopThread);

    // The memory stream's completion comes from the loop too.
    auto memory = ZDataInputStream::streamWithBytes("xyz", 3);
    ASSERT_EQ(memory->readAsyncWithCallback(loop.get(), buffer, 3, recorder->completion(2)), kZOK);
    EXPECT_TRUE(recorder->waitForCount(2));
    EXPECT_EQ(recorder->results()[1].result, kZOK);
    EXPECT_EQ(std::string(buffer, 3), "xyz");

    isRunning = false;
    loop->stop();
    runner.join();
    EXPECT_EQ(loop->sourceCount(), 0);
}

}  // namespace
