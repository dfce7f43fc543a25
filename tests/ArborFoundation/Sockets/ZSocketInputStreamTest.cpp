#include "ArborFoundation/Sockets/ZSocketInputStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ArborFoundation/Sockets/ZLoopbackSockets.h"
#include "ArborFoundation/Sockets/ZSocket.h"

namespace {

using namespace ZLoopback;

TEST(ZSocketInputStreamTest, AnswersItsSocketAsInfoAndAsNativeSource) {
    TCPPair pair = makeTCPPair();
    ASSERT_TRUE(pair.isValid());
    ZRef<ZSocketInputStream> stream = ZSocketInputStream::streamWithSocket(pair.mine.get());
    ASSERT_TRUE(stream);
    EXPECT_EQ(ZSocketInputStream::streamWithSocket(nullptr), nullptr);

    MStreamSocketInfo* info = ZConformsTo<MStreamSocketInfo>(stream);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->socket().get(), pair.mine.get());
    // A run loop waits on the socket itself, not on the stream as a poll source.
    ZRef<MRunLoopSource> source = stream->socketInfo();
    ASSERT_TRUE(source);
    EXPECT_EQ(ZConformsTo<MRunLoopSourceNative>(source.get()), static_cast<MRunLoopSourceNative*>(pair.mine.get()));
    for (ZClassName name : {ZSocketInputStream::kClassName, ZInputStream::kClassName, ZStream::kClassName,
                            MCancellable::kClassName, MRunLoopSourcePoll::kClassName, MRunLoopSource::kClassName,
                            MInputStreamAsyncRead::kClassName, MStreamSocketInfo::kClassName, MObject::kClassName})
        EXPECT_NE(stream->conformsTo(name), nullptr) << name;
}

TEST(ZSocketInputStreamTest, ReadsWhatArrivedAndCountsIt) {
    TCPPair pair = makeTCPPair();
    ASSERT_TRUE(pair.isValid());
    ZRef<ZSocketInputStream> stream = ZSocketInputStream::streamWithSocket(pair.mine.get());
    char buffer[64];
    uint64_t count = 99;

    // Nothing there yet: neither the wait nor the read blocks.
    EXPECT_EQ(stream->waitForData(0.0), kZErrEmpty);
    EXPECT_EQ(stream->read(buffer, sizeof buffer, count), kZErrEmpty);
    EXPECT_EQ(count, 0u);

    ASSERT_TRUE(sendAll(pair.peerFd(), "hello world"));
    EXPECT_EQ(stream->waitForData(kSoonSeconds), kZOK);
    std::string got;
    while (got.size() < 11) {
        ASSERT_EQ(stream->waitForData(kSoonSeconds), kZOK);
        ZResult r = stream->read(buffer, 5, count);
        ASSERT_TRUE(r.ok() || r == kZErrEmpty);
        ASSERT_LE(count, 5u);
        got.append(buffer, count);
    }
    EXPECT_EQ(got, "hello world");
    EXPECT_EQ(stream->byteCount(), 11u);
    EXPECT_EQ(stream->read(buffer, 0, count), kZOK);
    EXPECT_EQ(count, 0u);
}

TEST(ZSocketInputStreamTest, PeerCloseReadsAsEndAfterTheLastBytes) {
    TCPPair pair = makeTCPPair();
    ASSERT_TRUE(pair.isValid());
    ZRef<ZSocketInputStream> stream = ZSocketInputStream::streamWithSocket(pair.mine.get());
    ASSERT_TRUE(sendAll(pair.peerFd(), "xy"));
    pair.peer->close();
    char buffer[8];
    uint64_t count = 0;
    std::string got;
    ZResult r = kZOK;
    for (int i = 0; i < 100 && r != kZErrEOF; ++i) {
        ASSERT_EQ(stream->waitForData(kSoonSeconds), kZOK);
        r = stream->read(buffer, sizeof buffer, count);
        if (r.ok())
            got.append(buffer, count);
    }
    EXPECT_EQ(got, "xy");
    EXPECT_EQ(r, kZErrEOF);
}

TEST(ZSocketInputStreamTest, CancelDropsTheSocketAndWakesAWait) {
    TCPPair pair = makeTCPPair();
    ASSERT_TRUE(pair.isValid());
    ZRef<ZSocketInputStream> stream = ZSocketInputStream::streamWithSocket(pair.mine.get());
    ZResult waited = kZOK;
    const auto start = std::chrono::steady_clock::now();
    std::thread waiter([&] { waited = stream->waitForData(60.0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stream->cancel();
    waiter.join();
    // Woken long before its minute; what it answered depends on the race.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    (void)waited;

    EXPECT_TRUE(stream->isCancelled());
    EXPECT_EQ(stream->socket(), nullptr);
    EXPECT_EQ(pair.mine->nativeHandle(), kZNoNativeHandle);
    char buffer[4];
    uint64_t count = 0;
    EXPECT_EQ(stream->read(buffer, sizeof buffer, count), kZErrFail);
    EXPECT_EQ(stream->waitForData(0.0), kZErrFail);
    // The peer sees the end.
    EXPECT_EQ(receiveExactly(pair.peerFd(), 1, 5.0), "");
}

}  // namespace
