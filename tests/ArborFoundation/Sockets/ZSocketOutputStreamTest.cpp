#include "ArborFoundation/Sockets/ZSocketOutputStream.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>

#include <thread>
#include <vector>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZLoopbackSockets.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Text/ZString.h"

namespace {

using namespace ZLoopback;

// Records the completions it is given by label, in order.
class ZWriteRecorder : public ZObject {
public:
    struct Call {
        int label;
        int32_t result;
    };
    ZRef<ZSelector> completion(int label) {
        ZRef<ZSelector> s = ZSelector::create(this, +[](ZWriteRecorder* self, int64_t label, ZResult result) {
            self->calls.push_back({static_cast<int>(label), result.code()});
        });
        return s->bind(label);
    }
    std::vector<Call> calls;
};

struct Fixture {
    TCPPair pair = makeTCPPair();
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    ZRef<ZSocketOutputStream> stream;
    ZRef<ZWriteRecorder> recorder{new ZWriteRecorder};
    Fixture() {
        if (pair.isValid())
            stream = ZSocketOutputStream::streamWithSocket(pair.mine.get());
    }
    ~Fixture() {
        if (stream)
            stream->cancelAsyncWrite();
        if (loop)
            loop->stop();
    }
    bool isValid() const { return stream && loop; }
};

TEST(ZSocketOutputStreamTest, OnlyTheLatestCompletionRunsOnceEverythingIsSent) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    // More than the socket buffers hold, so the writes take many events.
    const std::string a = pattern(3 << 20, 1), b = pattern(100, 2), c = pattern(1 << 20, 3);
    std::string received;
    std::thread reader([&] { received = receiveExactly(f.pair.peerFd(), a.size() + b.size() + c.size()); });
    ASSERT_EQ(f.stream->writeAsync(f.loop.get(), a.data(), a.size(), f.recorder->completion(1)), kZOK);
    ASSERT_EQ(f.stream->writeAsync(f.loop.get(), b.data(), b.size(), f.recorder->completion(2)), kZOK);
    // The bytes were copied: the caller's buffer may change at once.
    std::string cCopy = c;
    ASSERT_EQ(f.stream->writeAsync(f.loop.get(), cCopy.data(), cCopy.size(), f.recorder->completion(3)), kZOK);
    cCopy.assign(cCopy.size(), 'z');
    // Registered for write events exactly while bytes wait (the reader may
    // have let the socket take them all at once).
    EXPECT_EQ(f.loop->sourceCount(), f.stream->pendingByteCount() > 0 ? 1 : 0);

    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return !f.recorder->calls.empty(); }));
    reader.join();
    ASSERT_EQ(f.recorder->calls.size(), 1u);
    EXPECT_EQ(f.recorder->calls[0].label, 3);
    EXPECT_EQ(f.recorder->calls[0].result, kZOK);
    EXPECT_TRUE(received == a + b + c);
    EXPECT_EQ(f.stream->byteCount(), a.size() + b.size() + c.size());
    EXPECT_EQ(f.stream->pendingByteCount(), 0u);
    // The write registration is gone once the data is.
    EXPECT_EQ(f.loop->sourceCount(), 0);
    runFor(f.loop.get(), 0.1);
    EXPECT_EQ(f.recorder->calls.size(), 1u);
}

// A write the socket takes at once goes out inside writeAsync, with no
// write registration; its completion still comes from the loop, once, and
// only the latest one.
TEST(ZSocketOutputStreamTest, AWriteTheSocketTakesIsSentAtOnceAndCompletesFromTheLoop) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    ASSERT_EQ(f.stream->writeAsync(f.loop.get(), "hello", 5, f.recorder->completion(1)), kZOK);
    ASSERT_EQ(f.stream->writeAsync(f.loop.get(), " world", 6, f.recorder->completion(2)), kZOK);
    EXPECT_EQ(receiveExactly(f.pair.peerFd(), 11), "hello world");  // the loop has not run
    EXPECT_EQ(f.stream->pendingByteCount(), 0u);
    EXPECT_EQ(f.stream->byteCount(), 11u);
    EXPECT_EQ(f.loop->sourceCount(), 0);
    EXPECT_TRUE(f.recorder->calls.empty());
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return !f.recorder->calls.empty(); }));
    runFor(f.loop.get(), 0.05);
    ASSERT_EQ(f.recorder->calls.size(), 1u);
    EXPECT_EQ(f.recorder->calls[0].label, 2);
    EXPECT_EQ(f.recorder->calls[0].result, kZOK);

    // Cancelled before the loop came to it, the completion never runs.
    ASSERT_EQ(f.stream->writeAsync(f.loop.get(), "!", 1, f.recorder->completion(3)), kZOK);
    f.stream->cancelAsyncWrite();
    runFor(f.loop.get(), 0.05);
    EXPECT_EQ(f.recorder->calls.size(), 1u);
    EXPECT_EQ(receiveExactly(f.pair.peerFd(), 1), "!");
}

// What the socket does not take at once waits, and a later write goes behind
// it instead of straight to the socket.
TEST(ZSocketOutputStreamTest, APartialSendQueuesTheRestInOrder) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    const std::string big = pattern(8 << 20, 11);
    ASSERT_EQ(f.stream->writeAsync(f.loop.get(), big.data(), big.size(), f.recorder->completion(1)), kZOK);
    const uint64_t sentAtOnce = f.stream->byteCount();
    EXPECT_GT(sentAtOnce, 0u);
    ASSERT_LT(sentAtOnce, big.size());  // the peer reads nothing yet
    EXPECT_EQ(f.stream->pendingByteCount(), big.size() - sentAtOnce);
    EXPECT_EQ(f.loop->sourceCount(), 1);
    ASSERT_EQ(f.stream->writeAsync(f.loop.get(), "tail", 4, f.recorder->completion(2)), kZOK);
    EXPECT_EQ(f.stream->byteCount(), sentAtOnce);
    EXPECT_EQ(f.stream->pendingByteCount(), big.size() - sentAtOnce + 4);

    std::string received;
    std::thread reader([&] { received = receiveExactly(f.pair.peerFd(), big.size() + 4); });
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return !f.recorder->calls.empty(); }));
    reader.join();
    ASSERT_EQ(f.recorder->calls.size(), 1u);
    EXPECT_EQ(f.recorder->calls[0].label, 2);
    EXPECT_TRUE(received == big + "tail");
    EXPECT_EQ(f.loop->sourceCount(), 0);
}

// writeNowOrAsync: a write the socket takes whole goes out inside the call
// and leaves nothing for the loop; while an earlier write's bytes or its
// completion are still to come it takes nothing; the rest of a write the
// socket takes in part waits and completes from the loop, under the cap.
TEST(ZSocketOutputStreamTest, WriteNowOrAsyncSendsAtOnceOrStepsBehindEarlierWrites) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    bool willComplete = true;
    ASSERT_EQ(f.stream->writeNowOrAsync(f.loop.get(), "hello", 5, f.recorder->completion(1), &willComplete), kZOK);
    EXPECT_FALSE(willComplete);
    EXPECT_EQ(receiveExactly(f.pair.peerFd(), 5), "hello");
    EXPECT_EQ(f.stream->byteCount(), 5u);
    EXPECT_EQ(f.loop->sourceCount(), 0);
    runFor(f.loop.get(), 0.05);
    EXPECT_TRUE(f.recorder->calls.empty());

    // An earlier write's completion is still to come: nothing is taken.
    ASSERT_EQ(f.stream->writeAsync(f.loop.get(), "a", 1, f.recorder->completion(2)), kZOK);
    EXPECT_EQ(f.stream->writeNowOrAsync(f.loop.get(), "b", 1, f.recorder->completion(3), &willComplete),
              kZErrInProgress);
    EXPECT_FALSE(willComplete);
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return !f.recorder->calls.empty(); }));
    ASSERT_EQ(f.recorder->calls.size(), 1u);
    EXPECT_EQ(f.recorder->calls[0].label, 2);
    EXPECT_EQ(receiveExactly(f.pair.peerFd(), 1), "a");

    // Taken in part: the rest waits, later writes step behind it, and its
    // completion comes once it is sent.
    const std::string big = pattern(8 << 20, 12);
    ASSERT_EQ(f.stream->writeNowOrAsync(f.loop.get(), big.data(), big.size(), f.recorder->completion(4), &willComplete),
              kZOK);
    EXPECT_TRUE(willComplete);
    EXPECT_GT(f.stream->pendingByteCount(), 0u);
    EXPECT_EQ(f.stream->writeNowOrAsync(f.loop.get(), "c", 1, f.recorder->completion(5), &willComplete),
              kZErrInProgress);
    std::string received;
    std::thread reader([&] { received = receiveExactly(f.pair.peerFd(), big.size()); });
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return f.recorder->calls.size() == 2; }));
    reader.join();
    ASSERT_EQ(f.recorder->calls.size(), 2u);
    EXPECT_EQ(f.recorder->calls[1].label, 4);
    EXPECT_EQ(f.recorder->calls[1].result, kZOK);
    EXPECT_TRUE(received == big);

    // A rest past the cap is refused whole, and nothing of it waits.
    f.stream->setMaxPendingByteCount(64 * 1024);
    EXPECT_EQ(f.stream->writeNowOrAsync(f.loop.get(), big.data(), big.size(), f.recorder->completion(6), &willComplete),
              kZErrBufferFull);
    EXPECT_FALSE(willComplete);
    EXPECT_EQ(f.stream->pendingByteCount(), 0u);
    runFor(f.loop.get(), 0.05);
    EXPECT_EQ(f.recorder->calls.size(), 2u);
}

TEST(ZSocketOutputStreamTest, EmptyWriteCompletesOnTheNextWriteEvent) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    ASSERT_EQ(f.stream->writeAsync(f.loop.get(), nullptr, 0, f.recorder->completion(1)), kZOK);
    EXPECT_TRUE(f.recorder->calls.empty());  // never inside writeAsync
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return !f.recorder->calls.empty(); }));
    EXPECT_EQ(f.recorder->calls[0].result, kZOK);
}

TEST(ZSocketOutputStreamTest, CancelledWriteKeepsItsBytesForTheNextOne) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    const std::string big = pattern(8 << 20, 4);
    ASSERT_EQ(f.stream->writeAsync(f.loop.get(), big.data(), big.size(), f.recorder->completion(1)), kZOK);
    runFor(f.loop.get(), 0.2);  // the peer reads nothing, so most stays pending
    const uint64_t pending = f.stream->pendingByteCount();
    ASSERT_GT(pending, 0u);
    f.stream->cancelAsyncWrite();
    EXPECT_EQ(f.loop->sourceCount(), 0);

    std::string received;
    std::thread reader([&] { received = receiveExactly(f.pair.peerFd(), big.size() + 4); });
    runFor(f.loop.get(), 0.2);
    EXPECT_EQ(f.stream->pendingByteCount(), pending);  // nothing moves while cancelled
    ASSERT_EQ(f.stream->writeAsync(f.loop.get(), "tail", 4, f.recorder->completion(2)), kZOK);
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return !f.recorder->calls.empty(); }));
    reader.join();
    ASSERT_EQ(f.recorder->calls.size(), 1u);
    EXPECT_EQ(f.recorder->calls[0].label, 2);
    EXPECT_TRUE(received == big + "tail");
}

TEST(ZSocketOutputStreamTest, PeerResetFailsThePendingWrite) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    const std::string big = pattern(8 << 20, 5);
    ASSERT_EQ(f.stream->writeAsync(f.loop.get(), big.data(), big.size(), f.recorder->completion(1)), kZOK);
    runFor(f.loop.get(), 0.1);
    // Closing with unread data makes the peer send a reset.
    f.pair.peer->close();
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return !f.recorder->calls.empty(); }));
    ASSERT_EQ(f.recorder->calls.size(), 1u);
    EXPECT_LT(f.recorder->calls[0].result, 0);
    EXPECT_EQ(f.loop->sourceCount(), 0);
    EXPECT_EQ(f.stream->pendingByteCount(), 0u);
}

TEST(ZSocketOutputStreamTest, BlockingWriteSendsAllAndIsRefusedWhileAsyncBytesWait) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    const std::string data = pattern(2 << 20, 6);
    std::string received;
    std::thread reader([&] { received = receiveExactly(f.pair.peerFd(), data.size()); });
    EXPECT_EQ(f.stream->write(data.data(), data.size()), kZOK);
    reader.join();
    EXPECT_TRUE(received == data);
    EXPECT_EQ(f.stream->byteCount(), data.size());

    const std::string big = pattern(8 << 20, 7);
    ASSERT_EQ(f.stream->writeAsync(f.loop.get(), big.data(), big.size(), f.recorder->completion(1)), kZOK);
    EXPECT_EQ(f.stream->write("x", 1), kZErrInProgress);
}

TEST(ZSocketOutputStreamTest, RefusesBadArgumentsAndWorkAfterCancel) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    EXPECT_EQ(f.stream->writeAsync(nullptr, "a", 1, f.recorder->completion(1)), kZErrInvalidArguments);
    EXPECT_EQ(f.stream->writeAsync(f.loop.get(), nullptr, 1, f.recorder->completion(1)), kZErrInvalidArguments);
    EXPECT_EQ(ZSocketOutputStream::streamWithSocket(nullptr), nullptr);
    for (ZClassName name : {ZSocketOutputStream::kClassName, ZOutputStream::kClassName, ZStream::kClassName,
                            MCancellable::kClassName, MOutputStreamAsyncWrite::kClassName,
                            MStreamSocketInfo::kClassName, MObject::kClassName})
        EXPECT_NE(f.stream->conformsTo(name), nullptr) << name;
    ASSERT_NE(ZConformsTo<MStreamSocketInfo>(f.stream), nullptr);
    EXPECT_EQ(ZConformsTo<MStreamSocketInfo>(f.stream)->socket().get(), f.pair.mine.get());
    EXPECT_STREQ(f.stream->description()->UTF8String(), f.pair.mine->description()->UTF8String());

    // Cancelled: the socket is closed but kept, and nothing more is taken.
    f.stream->cancel();
    EXPECT_TRUE(f.stream->isCancelled());
    EXPECT_EQ(f.stream->socket().get(), f.pair.mine.get());
    EXPECT_EQ(f.pair.mine->nativeHandle(), kZNoNativeHandle);
    EXPECT_EQ(f.stream->writeAsync(f.loop.get(), "a", 1, f.recorder->completion(1)), kZErrCancelled);
    EXPECT_EQ(f.stream->write("a", 1), kZErrCancelled);
    EXPECT_EQ(f.loop->sourceCount(), 0);
    runFor(f.loop.get(), 0.05);
    EXPECT_TRUE(f.recorder->calls.empty());
}

// A reader that takes small pieces with pauses: the blocking write waits
// for room again and again and still delivers everything in order.
TEST(ZSocketOutputStreamTest, BlockingWriteKeepsUpWithASlowReader) {
    TCPPair pair = makeTCPPair();
    ASSERT_TRUE(pair.isValid());
    ZRef<ZSocketOutputStream> stream = ZSocketOutputStream::streamWithSocket(pair.mine.get());
    const std::string data = pattern(1 << 20, 8);
    std::string received;
    std::thread reader([&] {
        char buffer[16384];
        while (received.size() < data.size()) {
            pollfd entry{pair.peerFd(), POLLIN, 0};
            if (::poll(&entry, 1, 20000) <= 0)
                break;
            const ssize_t n = ::recv(pair.peerFd(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0)
                break;
            if (n > 0)
                received.append(buffer, static_cast<size_t>(n));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(stream->write(data.data(), data.size()), kZOK);
    reader.join();
    EXPECT_TRUE(received == data);
    EXPECT_EQ(stream->byteCount(), data.size());
}

TEST(ZSocketOutputStreamTest, BlockingWriteToAPeerThatNeverReads) {
    // Times out once the socket has taken nothing for the stream's time-out.
    {
        TCPPair pair = makeTCPPair();
        ASSERT_TRUE(pair.isValid());
        ZRef<ZSocketOutputStream> stream = ZSocketOutputStream::streamWithSocket(pair.mine.get());
        stream->setTimeout(0.5);
        const std::string data = pattern(64 << 20, 9);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(stream->write(data.data(), data.size()), kZErrTimeout);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(450));
        EXPECT_GT(stream->byteCount(), 0u);  // what went out stays out
        EXPECT_LT(stream->byteCount(), data.size());
    }
    // Cancelled from another thread, the waiting writer answers -3.
    {
        TCPPair pair = makeTCPPair();
        ASSERT_TRUE(pair.isValid());
        ZRef<ZSocketOutputStream> stream = ZSocketOutputStream::streamWithSocket(pair.mine.get());
        const std::string data = pattern(64 << 20, 10);
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stream->cancel();
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(stream->write(data.data(), data.size()), kZErrCancelled);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        canceller.join();
    }
}

}  // namespace

// Past the owner's cap a write is refused whole with kZErrBufferFull and
// nothing of it is kept; up to the cap exactly it is taken; no cap, no bound.
TEST(ZSocketOutputStreamTest, PendingBytesStopAtTheCap) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    constexpr uint64_t kCap = 64 * 1024;
    f.stream->setMaxPendingByteCount(kCap);
    // The peer never reads: write until bytes stay pending, whatever the
    // socket's own buffer took.
    const std::vector<uint8_t> chunk(4096, 0x5A);
    for (int i = 0; i < 16384 && f.stream->pendingByteCount() == 0; ++i)
        ASSERT_EQ(f.stream->writeAsync(f.loop.get(), chunk.data(), chunk.size(), nullptr).code(), kZOK);
    const uint64_t pending = f.stream->pendingByteCount();
    ASSERT_GT(pending, 0u);
    ASSERT_LE(pending, kCap);

    const std::vector<uint8_t> fill(kCap - pending, 0x33);
    EXPECT_EQ(f.stream->writeAsync(f.loop.get(), fill.data(), fill.size(), f.recorder->completion(1)).code(), kZOK);
    EXPECT_EQ(f.stream->pendingByteCount(), kCap);
    EXPECT_EQ(f.stream->writeAsync(f.loop.get(), chunk.data(), 1, f.recorder->completion(2)).code(), kZErrBufferFull);
    EXPECT_EQ(f.stream->pendingByteCount(), kCap);

    f.stream->setMaxPendingByteCount(0);
    EXPECT_EQ(f.stream->writeAsync(f.loop.get(), chunk.data(), 1, f.recorder->completion(3)).code(), kZOK);
    EXPECT_EQ(f.stream->pendingByteCount(), kCap + 1);
    EXPECT_TRUE(f.recorder->calls.empty());
}

namespace {

// Slices go out end to end as one write of their concatenation would: the
// socket takes what it can straight from them (more slices than one system
// call gathers included), only the rest is copied to wait, later writes go
// behind it, and the pending cap and argument checks hold as for one run.
TEST(ZSocketOutputStreamTest, SlicesGoOutEndToEndAndOnlyTheRestWaits) {
    Fixture f;
    ASSERT_TRUE(f.isValid());
    std::vector<std::string> pieces;
    for (unsigned i = 0; i < 150; ++i)
        pieces.push_back(i % 7 == 3 ? std::string() : pattern(1 + i % 5, i));
    std::vector<ZByteSlice> slices;
    std::string joined;
    for (const std::string& piece : pieces) {
        slices.push_back(ZByteSlice{piece.empty() ? nullptr : piece.data(), piece.size()});
        joined += piece;
    }
    bool willComplete = true;
    ASSERT_EQ(f.stream->writeSlicesNowOrAsync(f.loop.get(), slices.data(), slices.size(), f.recorder->completion(1),
                                              &willComplete),
              kZOK);
    EXPECT_FALSE(willComplete);
    EXPECT_EQ(f.stream->byteCount(), joined.size());
    EXPECT_EQ(receiveExactly(f.pair.peerFd(), joined.size()), joined);

    // The peer reads nothing yet: the socket stops inside the large slice.
    const std::string head = pattern(100, 21), big = pattern(8 << 20, 22), tail = pattern(3000, 23);
    const ZByteSlice parts[] = {{head.data(), head.size()}, {nullptr, 0}, {big.data(), big.size()},
                                {tail.data(), tail.size()}};
    const uint64_t before = f.stream->byteCount();
    ASSERT_EQ(f.stream->writeSlicesAsync(f.loop.get(), parts, 4, f.recorder->completion(2)), kZOK);
    const uint64_t sentAtOnce = f.stream->byteCount() - before;
    EXPECT_GT(sentAtOnce, head.size());
    ASSERT_LT(sentAtOnce, head.size() + big.size());
    EXPECT_EQ(f.stream->pendingByteCount(), head.size() + big.size() + tail.size() - sentAtOnce);
    EXPECT_EQ(f.stream->writeSlicesNowOrAsync(f.loop.get(), parts, 1, f.recorder->completion(3), &willComplete),
              kZErrInProgress);
    ASSERT_EQ(f.stream->writeSlicesAsync(f.loop.get(), parts + 3, 1, f.recorder->completion(4)), kZOK);
    std::string received;
    const size_t expectedSize = head.size() + big.size() + 2 * tail.size();
    std::thread reader([&] { received = receiveExactly(f.pair.peerFd(), expectedSize); });
    EXPECT_TRUE(runUntil(f.loop.get(), [&] { return !f.recorder->calls.empty(); }));
    reader.join();
    ASSERT_EQ(f.recorder->calls.size(), 1u);
    EXPECT_EQ(f.recorder->calls[0].label, 4);
    EXPECT_TRUE(received == head + big + tail + tail);

    // A rest past the cap is refused whole; bad slices are refused unsent.
    f.stream->setMaxPendingByteCount(64 * 1024);
    EXPECT_EQ(f.stream->writeSlicesNowOrAsync(f.loop.get(), parts, 4, f.recorder->completion(5), &willComplete),
              kZErrBufferFull);
    EXPECT_FALSE(willComplete);
    EXPECT_EQ(f.stream->pendingByteCount(), 0u);
    const ZByteSlice bad[] = {{head.data(), head.size()}, {nullptr, 5}};
    const uint64_t sentBefore = f.stream->byteCount();
    EXPECT_EQ(f.stream->writeSlicesAsync(f.loop.get(), bad, 2, f.recorder->completion(6)), kZErrInvalidArguments);
    EXPECT_EQ(f.stream->writeSlicesNowOrAsync(f.loop.get(), bad, 2, nullptr, &willComplete), kZErrInvalidArguments);
    EXPECT_EQ(f.stream->writeSlicesAsync(nullptr, parts, 1, nullptr), kZErrInvalidArguments);
    EXPECT_EQ(f.stream->byteCount(), sentBefore);
    runFor(f.loop.get(), 0.05);
    EXPECT_EQ(f.recorder->calls.size(), 1u);
}

}  // namespace
