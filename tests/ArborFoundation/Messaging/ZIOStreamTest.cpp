#include "ArborFoundation/Messaging/ZIOStream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZLoopbackSockets.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Streams/ZDataInputStream.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZDataOutputStream.h"

namespace {

using namespace ZLoopback;

// Records what a ZIOStream hands its callbacks.
class ZReadRecorder : public ZObject {
public:
    struct Call {
        int label;
        std::string data;
        bool hadData;
        int32_t result;
    };
    ZRef<ZSelector> callback(int label) {
        ZRef<ZSelector> s = ZSelector::create(
            this, +[](ZReadRecorder* self, int64_t label, ZIOStream* stream, ZData* data, ZResult result) {
                self->calls.push_back({static_cast<int>(label),
                                       data ? std::string(static_cast<const char*>(data->bytes()), data->length())
                                            : std::string(),
                                       data != nullptr, result.code()});
                self->lastStream = stream;
                if (self->onCall)
                    self->onCall(self->calls.back());
            });
        return s->bind(label);
    }
    std::vector<Call> calls;
    ZIOStream* lastStream = nullptr;
    std::function<void(const Call&)> onCall;
};

struct Fixture {
    TCPPair pair = makeTCPPair();
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    ZRef<ZIOStream> stream;
    ZRef<ZReadRecorder> recorder{new ZReadRecorder};
    Fixture() {
        if (pair.isValid() && loop)
            stream = ZIOStream::streamWithSocket(loop.get(), pair.mine.get(), "test");
    }
    ~Fixture() {
        if (stream)
            stream->close();
        if (loop)
            loop->stop();
    }
    bool isValid() const { return stream.get() != nullptr; }
    size_t callCount() const { return recorder->calls.size(); }
};

TEST(ZIOStreamTest, ReadCollectsExactlyTheBytesAskedForAcrossSegments) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    const std::string data = pattern(100000, 1);
    std::thread writer([&] {
        // Uneven pieces with pauses, so the read spans many events.
        size_t at = 0;
        for (size_t piece : {1u, 7u, 1000u, 30000u, 50000u}) {
            sendAll(f.pair.peerFd(), data.data() + at, piece);
            at += piece;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        sendAll(f.pair.peerFd(), data.data() + at, data.size() - at);
    });
    f.stream->readBytes(60000, f.recorder->callback(1), nullptr);
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return f.callCount() == 1; }));
    ASSERT_EQ(f.callCount(), 1u);
    EXPECT_EQ(f.recorder->calls[0].result, kZOK);
    EXPECT_TRUE(f.recorder->calls[0].data == data.substr(0, 60000));
    EXPECT_EQ(f.recorder->lastStream, f.stream.get());
    EXPECT_EQ(f.stream->pendingReadCount(), 0u);

    // The rest comes with the next request; nothing beyond it is consumed.
    f.stream->readBytes(40000, f.recorder->callback(2), nullptr);
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return f.callCount() == 2; }));
    writer.join();
    EXPECT_TRUE(f.recorder->calls[1].data == data.substr(60000));
    EXPECT_EQ(f.stream->bytesRead(), data.size());
    EXPECT_EQ(f.stream->socketInfo().get(), f.pair.mine.get());
}

TEST(ZIOStreamTest, DataAlreadyThereStillCompletesThroughTheLoop) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    ASSERT_TRUE(sendAll(f.pair.peerFd(), "abcdef"));
    ASSERT_EQ(ZSocketInputStream::streamWithSocket(f.pair.mine.get())->waitForData(kSoonSeconds), kZOK);
    f.stream->readBytes(3, f.recorder->callback(1), nullptr);
    EXPECT_EQ(f.callCount(), 0u);  // never inside readBytes
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return f.callCount() == 1; }));
    EXPECT_EQ(f.recorder->calls[0].data, "abc");

    // Zero bytes complete at once through the loop, with an empty buffer.
    f.stream->readBytes(0, f.recorder->callback(2), nullptr);
    EXPECT_EQ(f.callCount(), 1u);
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return f.callCount() == 2; }));
    EXPECT_TRUE(f.recorder->calls[1].hadData);
    EXPECT_EQ(f.recorder->calls[1].data, "");
    EXPECT_EQ(f.recorder->calls[1].result, kZOK);
}

TEST(ZIOStreamTest, ProgressGetsEachChunkAndTheCompletionOnlyTheEnd) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    const std::string data = pattern(200000, 2);
    std::thread writer([&] { sendAll(f.pair.peerFd(), data); });
    std::string streamed;
    ZRef<ZReadRecorder> progress(new ZReadRecorder);
    progress->onCall = [&](const ZReadRecorder::Call& call) {
        EXPECT_EQ(call.result, kZOK);
        EXPECT_LE(call.data.size(), ZIOStream::kReadChunk);
        streamed += call.data;
    };
    f.stream->readBytes(data.size(), f.recorder->callback(1), progress->callback(2));
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return f.callCount() == 1; }));
    writer.join();
    ASSERT_EQ(f.callCount(), 1u);
    EXPECT_FALSE(f.recorder->calls[0].hadData);
    EXPECT_EQ(f.recorder->calls[0].result, kZOK);
    EXPECT_TRUE(streamed == data);
    EXPECT_GE(progress->calls.size(), data.size() / ZIOStream::kReadChunk);
}

TEST(ZIOStreamTest, ASecondRequestMergesAndOnlyItsCompletionRuns) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    f.stream->readBytes(4, f.recorder->callback(1), nullptr);
    f.stream->readBytes(6, f.recorder->callback(2), nullptr);
    EXPECT_EQ(f.stream->pendingReadCount(), 10u);
    ASSERT_TRUE(sendAll(f.pair.peerFd(), "0123456789"));
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return f.callCount() == 1; }));
    runFor(f.loop.get(), 0.05);
    ASSERT_EQ(f.callCount(), 1u);
    EXPECT_EQ(f.recorder->calls[0].label, 2);
    EXPECT_EQ(f.recorder->calls[0].data, "0123456789");
}

// Bytes already there are taken inside readBytes; a request merged before
// the first one's completion ran keeps them in front of its own.
TEST(ZIOStreamTest, AMergedRequestKeepsTheBytesTheFirstOneGathered) {
    struct Case {
        const char* name;
        const char* before;  // there before the two requests
        const char* after;   // sent once both are made
        bool isSecondChunked;  // the second request has a progress callback
    } cases[] = {
        {"first served at once", "0123", "456789", false},
        {"first partly served", "01", "23456789", false},
        {"nothing there yet", "", "0123456789", false},
        {"first partly served, second chunked", "01", "23456789", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        ASSERT_TRUE(f.isValid());
        if (*c.before) {
            ASSERT_TRUE(sendAll(f.pair.peerFd(), c.before));
            ASSERT_EQ(ZSocketInputStream::streamWithSocket(f.pair.mine.get())->waitForData(kSoonSeconds), kZOK);
        }
        std::string streamed;
        ZRef<ZReadRecorder> progress(new ZReadRecorder);
        progress->onCall = [&](const ZReadRecorder::Call& call) { streamed += call.data; };
        f.stream->readBytes(4, f.recorder->callback(1), nullptr);
        f.stream->readBytes(6, f.recorder->callback(2), c.isSecondChunked ? progress->callback(3) : nullptr);
        EXPECT_EQ(f.callCount(), 0u);
        ASSERT_TRUE(sendAll(f.pair.peerFd(), c.after));
        EXPECT_TRUE(runUntil(f.loop.get(), [&] { return f.callCount() == 1; }));
        runFor(f.loop.get(), 0.05);
        ASSERT_EQ(f.callCount(), 1u);
        EXPECT_EQ(f.recorder->calls[0].label, 2);
        EXPECT_EQ(f.recorder->calls[0].result, kZOK);
        EXPECT_EQ(c.isSecondChunked ? streamed : f.recorder->calls[0].data, "0123456789");
    }
}

// With read-ahead one read takes more than the request; what it took beyond
// comes first for the next requests, whole or chunked, also once read-ahead
// is off again.
TEST(ZIOStreamTest, BytesReadAheadComeFirstForTheNextRequests) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    f.stream->setReadsAhead(true);
    ASSERT_TRUE(sendAll(f.pair.peerFd(), "abcdefghij"));
    ASSERT_EQ(ZSocketInputStream::streamWithSocket(f.pair.mine.get())->waitForData(kSoonSeconds), kZOK);
    f.stream->readBytes(2, f.recorder->callback(1), nullptr);
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return f.callCount() == 1; }));
    EXPECT_EQ(f.recorder->calls[0].data, "ab");
    // Held ahead, not yet handed out: not counted as read.
    EXPECT_EQ(f.stream->bytesRead(), 2u);

    f.stream->readBytes(3, f.recorder->callback(2), nullptr);
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return f.callCount() == 2; }));
    EXPECT_EQ(f.recorder->calls[1].data, "cde");

    f.stream->setReadsAhead(false);
    std::string streamed;
    ZRef<ZReadRecorder> progress(new ZReadRecorder);
    // The rest is sent only once the held bytes came: they need no event.
    progress->onCall = [&](const ZReadRecorder::Call& call) {
        streamed += call.data;
        if (streamed == "fghij") {
            EXPECT_TRUE(sendAll(f.pair.peerFd(), "klmno"));
        }
    };
    f.stream->readBytes(10, f.recorder->callback(3), progress->callback(4));
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return f.callCount() == 3; }));
    EXPECT_EQ(f.recorder->calls[2].result, kZOK);
    EXPECT_EQ(streamed, "fghijklmno");
    EXPECT_EQ(f.stream->bytesRead(), 15u);
}

// Read-ahead with requests that alternate short and long, as a framed
// reader makes them: what one read took beyond a request, up to a whole
// chunk and past it, comes out in order and counted once.
TEST(ZIOStreamTest, ReadAheadKeepsOrderAcrossChunks) {
    constexpr size_t kChunk = ZIOStream::kReadChunk;
    const std::vector<size_t> bodies = {10, kChunk - 4, kChunk - 3, kChunk, 2 * kChunk + 5, 1};
    Fixture f;
    ASSERT_TRUE(f.isValid());
    f.stream->setReadsAhead(true);
    std::string all;
    for (size_t i = 0; i < bodies.size(); ++i)
        all += pattern(4, static_cast<unsigned>(2 * i + 1)) + pattern(bodies[i], static_cast<unsigned>(2 * i + 2));
    std::thread writer([&] { sendAll(f.pair.peerFd(), all.data(), all.size()); });
    size_t at = 0;
    for (size_t i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE(bodies[i]);
        for (size_t count : {size_t{4}, bodies[i]}) {
            const size_t before = f.callCount();
            f.stream->readBytes(count, f.recorder->callback(static_cast<int>(i)), nullptr);
            ASSERT_TRUE(runUntil(f.loop.get(), [&] { return f.callCount() == before + 1; }));
            ASSERT_EQ(f.recorder->calls.back().result, kZOK);
            EXPECT_TRUE(f.recorder->calls.back().data == all.substr(at, count));
            at += count;
            EXPECT_EQ(f.stream->bytesRead(), at);
        }
    }
    writer.join();
}

TEST(ZIOStreamTest, EndOfStreamBeforeTheCountFailsTheRead) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    ASSERT_TRUE(sendAll(f.pair.peerFd(), "abc"));
    f.pair.peer->close();
    f.stream->readBytes(10, f.recorder->callback(1), nullptr);
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return f.callCount() == 1; }));
    EXPECT_EQ(f.recorder->calls[0].result, kZErrEOF);
    EXPECT_FALSE(f.recorder->calls[0].hadData);
    EXPECT_EQ(f.stream->pendingReadCount(), 0u);
}

// A local socket pair reports a hang-up together with the last bytes; those
// bytes are still delivered before the end is.
TEST(ZIOStreamTest, BytesBeforeAHangUpAreDelivered) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    ZRef<ZSocket> mine = ZSocket::socketWithDescriptor(fds[0]);
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    ZRef<ZIOStream> stream = ZIOStream::streamWithSocket(loop.get(), mine.get(), nullptr);
    ZRef<ZReadRecorder> recorder(new ZReadRecorder);
    stream->readBytes(4, recorder->callback(1), nullptr);
    runFor(loop.get(), 0.05);  // registered and waiting
    ASSERT_EQ(::write(fds[1], "wxyz", 4), 4);
    ::close(fds[1]);
    EXPECT_TRUE(runUntil(loop.get(), [&] { return recorder->calls.size() == 1; }));
    EXPECT_EQ(recorder->calls[0].result, kZOK);
    EXPECT_EQ(recorder->calls[0].data, "wxyz");
    stream->readBytes(1, recorder->callback(2), nullptr);
    EXPECT_TRUE(runUntil(loop.get(), [&] { return recorder->calls.size() == 2; }));
    EXPECT_EQ(recorder->calls[1].result, kZErrEOF);
    stream->close();
    loop->stop();
}

TEST(ZIOStreamTest, CloseDropsTheReadAndTheStreamCanBeUsedAgain) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    f.stream->readBytes(5, f.recorder->callback(1), nullptr);
    runFor(f.loop.get(), 0.05);
    f.stream->close();
    EXPECT_EQ(f.loop->sourceCount(), 0);
    ASSERT_TRUE(sendAll(f.pair.peerFd(), "12345"));
    runFor(f.loop.get(), 0.1);
    EXPECT_EQ(f.callCount(), 0u);
    f.stream->readBytes(5, f.recorder->callback(2), nullptr);
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return f.callCount() == 1; }));
    EXPECT_EQ(f.recorder->calls[0].label, 2);
    EXPECT_EQ(f.recorder->calls[0].data, "12345");
}

TEST(ZIOStreamTest, ReleasingTheStreamWithAReadPendingUnregistersIt) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    f.stream->readBytes(5, f.recorder->callback(1), nullptr);
    runFor(f.loop.get(), 0.05);
    EXPECT_EQ(f.loop->sourceCount(), 1);
    f.stream = nullptr;
    EXPECT_EQ(f.loop->sourceCount(), 0);
    ASSERT_TRUE(sendAll(f.pair.peerFd(), "12345"));
    runFor(f.loop.get(), 0.1);
    EXPECT_EQ(f.callCount(), 0u);
}

TEST(ZIOStreamTest, ReadsFromAStreamInMemory) {
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    const std::string bytes = "framed bytes";
    ZRef<ZDataInputStream> input = ZDataInputStream::streamWithBytes(bytes.data(), bytes.size());
    ZRef<ZIOStream> stream = ZIOStream::create(loop.get(), input.get(), nullptr, nullptr);
    ASSERT_TRUE(stream);
    ZRef<ZReadRecorder> recorder(new ZReadRecorder);
    stream->readBytes(6, recorder->callback(1), nullptr);
    EXPECT_TRUE(runUntil(loop.get(), [&] { return recorder->calls.size() == 1; }));
    EXPECT_EQ(recorder->calls[0].data, "framed");
    stream->readBytes(100, recorder->callback(2), nullptr);
    EXPECT_TRUE(runUntil(loop.get(), [&] { return recorder->calls.size() == 2; }));
    EXPECT_EQ(recorder->calls[1].result, kZErrEOF);
    // Writing needs an output with an asynchronous write.
    EXPECT_EQ(stream->writeBytes("x", 1, nullptr), kZErrNotImplemented);
    ZRef<ZDataOutputStream> plain = ZDataOutputStream::streamWithData(ZMutableData::data().get());
    EXPECT_EQ(ZIOStream::create(loop.get(), nullptr, plain.get(), nullptr)->writeBytes("x", 1, nullptr),
              kZErrNotImplemented);
    EXPECT_EQ(ZIOStream::create(nullptr, input.get(), nullptr, nullptr), nullptr);
    stream->close();
    loop->stop();
}

TEST(ZIOStreamTest, WriteCompletesWithTheStreamAndResult) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    const std::string data = pattern(1 << 20, 3);
    std::string received;
    std::thread reader([&] { received = receiveExactly(f.pair.peerFd(), data.size()); });
    struct Done : ZObject {
        std::vector<int32_t> results;
        ZIOStream* stream = nullptr;
        void done(ZIOStream* s, ZResult r) {
            stream = s;
            results.push_back(r.code());
        }
    };
    ZRef<Done> done(new Done);
    ASSERT_EQ(f.stream->writeBytes(data.data(), data.size(), ZSelector::createWithMethod(done.get(), &Done::done)),
              kZOK);
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return !done->results.empty(); }));
    reader.join();
    ASSERT_EQ(done->results.size(), 1u);
    EXPECT_EQ(done->results[0], kZOK);
    EXPECT_EQ(done->stream, f.stream.get());
    EXPECT_TRUE(received == data);
    EXPECT_EQ(f.stream->bytesWritten(), data.size());
}

}  // namespace

namespace {

// An output with an asynchronous write that is no socket: it keeps each
// write's bytes and performs its completion from the loop.
class ZRecordingAsyncOutput : public ZOutputStream, public MOutputStreamAsyncWrite {
public:
    static ZRef<ZRecordingAsyncOutput> make() { return ZRef<ZRecordingAsyncOutput>(new ZRecordingAsyncOutput); }
    void* conformsTo(ZClassName name) override {
        if (name == MOutputStreamAsyncWrite::kClassName)
            return static_cast<MOutputStreamAsyncWrite*>(this);
        return ZOutputStream::conformsTo(name);
    }
    ZResult write(const void* bytes, uint64_t length) override {
        writes.emplace_back(static_cast<const char*>(bytes), length);
        return kZOK;
    }
    ZResult writeAsync(ZRunLoop* runLoop, const void* bytes, uint64_t length, ZRef<ZSelector> completion) override {
        writes.emplace_back(static_cast<const char*>(bytes), length);
        m_completion = std::move(completion);
        return runLoop->performSelector(ZSelector::createWithMethod(this, &ZRecordingAsyncOutput::finish), false);
    }
    void cancelAsyncWrite() override { m_completion = nullptr; }
    std::vector<std::string> writes;

private:
    void finish() {
        if (ZRef<ZSelector> completion = std::move(m_completion))
            completion->perform(kZOK);
    }
    ZRef<ZSelector> m_completion;
};

// Slices reach the peer end to end, each one's bytes where its place is:
// through a socket (in part at once, the rest from the loop), and joined
// into one write for an output that is no socket.
TEST(ZIOStreamTest, SlicesArriveEndToEndOverASocketOrJoinedElsewhere) {
    struct Done : ZObject {
        std::vector<int32_t> results;
        void done(ZIOStream*, ZResult r) { results.push_back(r.code()); }
    };
    const std::string a = pattern(10, 31), b = pattern(3 << 20, 32), c = pattern(5000, 33);
    const ZByteSlice slices[] = {{a.data(), a.size()}, {nullptr, 0}, {b.data(), b.size()}, {c.data(), c.size()}};
    const std::string joined = a + b + c;
    {
        Fixture f;
        ASSERT_TRUE(f.isValid());
        ZRef<Done> done(new Done);
        std::string received;
        ASSERT_EQ(f.stream->writeSlices(slices, 4, ZSelector::createWithMethod(done.get(), &Done::done)), kZOK);
        std::thread reader([&] { received = receiveExactly(f.pair.peerFd(), joined.size() + c.size()); });
        // Without a completion, behind the write still in progress.
        ASSERT_EQ(f.stream->writeSlices(slices + 3, 1, nullptr), kZOK);
        EXPECT_TRUE(runUntil(f.loop.get(), [&] { return f.stream->bytesWritten() == joined.size() + c.size(); }));
        reader.join();
        EXPECT_TRUE(received == joined + c);
        EXPECT_TRUE(done->results.empty());  // the later write took its place
    }
    {
        ZRef<ZRunLoop> loop = ZRunLoop::create();
        ZRef<ZRecordingAsyncOutput> output = ZRecordingAsyncOutput::make();
        ZRef<ZIOStream> stream = ZIOStream::create(loop.get(), nullptr, output.get(), "test");
        ASSERT_TRUE(stream);
        ZRef<Done> done(new Done);
        ASSERT_EQ(stream->writeSlices(slices, 4, ZSelector::createWithMethod(done.get(), &Done::done)), kZOK);
        ASSERT_EQ(output->writes.size(), 1u);
        EXPECT_TRUE(output->writes[0] == joined);
        EXPECT_TRUE(runUntil(loop.get(), [&] { return !done->results.empty(); }));
        EXPECT_EQ(done->results, std::vector<int32_t>{kZOK});
        const ZByteSlice bad[] = {{a.data(), a.size()}, {nullptr, 3}};
        EXPECT_EQ(stream->writeSlices(bad, 2, nullptr), kZErrInvalidArguments);
        EXPECT_EQ(output->writes.size(), 1u);
        stream->close();
        loop->stop();
    }
}

}  // namespace

namespace {

// Bytes taken in place with their keeper stay as they were for as long as
// the keeper is held: the next reads ahead go to another buffer. Once nobody
// holds it, the stream reads into the same buffer again.
TEST(ZIOStreamTest, HeldBytesStayWhileTheirKeeperIsHeld) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    f.stream->setReadsAhead(true);
    auto readAhead = [&](const std::string& bytes, int label) {
        EXPECT_TRUE(sendAll(f.pair.peerFd(), bytes));
        EXPECT_EQ(ZSocketInputStream::streamWithSocket(f.pair.mine.get())->waitForData(kSoonSeconds), kZOK);
        f.stream->readBytes(1, f.recorder->callback(label), nullptr);
        EXPECT_TRUE(runUntil(f.loop.get(), [&] { return f.callCount() == static_cast<size_t>(label); }));
        EXPECT_EQ(f.recorder->calls.back().data, bytes.substr(0, 1));
    };
    readAhead("0123456789", 1);
    ZRef<ZObject> keeper;
    const uint8_t* kept = f.stream->takeHeldBytes(9, &keeper);
    ASSERT_NE(kept, nullptr);
    ASSERT_TRUE(keeper);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept), 9), "123456789");
    // More than is held: nothing is taken.
    EXPECT_EQ(f.stream->takeHeldBytes(1, &keeper), nullptr);

    readAhead("abcdefghij", 2);
    ZRef<ZObject> second;
    const uint8_t* next = f.stream->takeHeldBytes(9, &second);
    ASSERT_NE(next, nullptr);
    EXPECT_NE(second.get(), keeper.get());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(next), 9), "bcdefghij");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(kept), 9), "123456789");
    EXPECT_EQ(f.stream->bytesRead(), 20u);

    // Nobody else holds the buffer now: it is read into again.
    ZObject* const reused = second.get();
    second = nullptr;
    keeper = nullptr;
    readAhead("ABCDEFGHIJ", 3);
    EXPECT_NE(f.stream->takeHeldBytes(9, &second), nullptr);
    EXPECT_EQ(second.get(), reused);
}

}  // namespace
