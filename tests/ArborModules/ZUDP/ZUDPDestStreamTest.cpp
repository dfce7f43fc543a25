#include "ArborModules/ZUDP/ZUDPDestStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Threads/ZCondition.h"
#include "ArborModules/ZUDP/ZUDPWake.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSoon = std::chrono::seconds(20);

std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

template <typename F>
bool waitUntil(F done) {
    auto deadline = Clock::now() + kSoon;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Takes everything the stream holds until `total` bytes came out.
std::string takeAll(ZUDPDestStream* stream, size_t total) {
    std::string out;
    std::vector<char> buffer(1366);
    auto deadline = Clock::now() + kSoon;
    while (out.size() < total && Clock::now() < deadline) {
        uint64_t n = stream->take(buffer.data(), buffer.size());
        if (n == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        out.append(buffer.data(), n);
    }
    return out;
}

struct Parts {
    ZRef<ZUDPWake> wake = ZUDPWake::create(nullptr);
    ZRef<ZCondition> condition = ZCondition::create();
    ZRef<ZUDPDestStream> stream;
    explicit Parts(uint64_t capacity, uint32_t channel = 3) {
        stream = ZUDPDestStream::create(channel, wake.get(), condition.get(), capacity);
    }
};

}  // namespace

TEST(ZUDPDestStream, CreationAndInterfaces) {
    Parts parts(4096);
    ZUDPDestStream* stream = parts.stream.get();
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->channel(), 3u);
    EXPECT_EQ(stream->capacity(), 4096u);
    EXPECT_EQ(stream->priority(), 5);
    stream->setPriority(9);
    EXPECT_EQ(stream->priority(), 9);
    EXPECT_EQ(std::string(stream->className()), "ZUDPDestStream");
    for (ZClassName name : {ZUDPDestStream::kClassName, ZOutputStream::kClassName, ZStream::kClassName,
                            MCancellable::kClassName, MOutputStreamBufferInfo::kClassName,
                            MOutputStreamFlush::kClassName, MStreamPriority::kClassName, MObject::kClassName})
        EXPECT_NE(stream->conformsTo(name), nullptr) << name;
    EXPECT_EQ(ZConformsTo<MStreamPriority>(stream)->priority(), 9);

    // Channels are 8-bit on the wire; a stream without room is useless.
    EXPECT_FALSE(ZUDPDestStream::create(256, nullptr, nullptr, 4096));
    EXPECT_FALSE(ZUDPDestStream::create(0, nullptr, nullptr, 0));
    // Without a condition of its own the stream makes one.
    EXPECT_TRUE(ZUDPDestStream::create(255, nullptr, nullptr, 16));
}

TEST(ZUDPDestStream, WriteFillsRingWakesSenderAndTakeEmptiesIt) {
    Parts parts(4096);
    ZUDPDestStream* stream = parts.stream.get();
    EXPECT_FALSE(parts.wake->isSignalled());
    const std::string data = pattern(1000);
    ASSERT_EQ(stream->write(data.data(), data.size()), kZOK);
    EXPECT_TRUE(parts.wake->isSignalled());
    EXPECT_EQ(stream->bufferedBytes(), 1000u);
    EXPECT_EQ(stream->byteCount(), 1000u);
    EXPECT_EQ(stream->hasRoom(), kZOK);

    char buffer[600];
    EXPECT_EQ(stream->take(buffer, sizeof buffer), 600u);
    EXPECT_EQ(std::string(buffer, 600), data.substr(0, 600));
    EXPECT_EQ(stream->take(buffer, sizeof buffer), 400u);
    EXPECT_EQ(std::string(buffer, 400), data.substr(600));
    EXPECT_EQ(stream->take(buffer, sizeof buffer), 0u);
    EXPECT_EQ(stream->flush(), kZOK);  // nothing buffered: at once
}

TEST(ZUDPDestStream, FullRingBlocksWriterUntilBytesAreTaken) {
    Parts parts(4096);
    ZUDPDestStream* stream = parts.stream.get();
    const std::string data = pattern(10000);
    std::atomic<int32_t> result{1};
    std::thread writer([&] { result = stream->write(data.data(), data.size()).code(); });

    ASSERT_TRUE(waitUntil([&] { return stream->bufferedBytes() == 4096; }));
    EXPECT_EQ(stream->hasRoom(), kZErrInProgress);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(result.load(), 1) << "the writer returned with the ring full";

    EXPECT_EQ(takeAll(stream, data.size()), data);
    writer.join();
    EXPECT_EQ(result.load(), kZOK);
    EXPECT_EQ(stream->bufferedBytes(), 0u);
}

// A producer that must not wait: a write is taken whole while it fits,
// refused whole at once when it does not, and nothing after cancel.
TEST(ZUDPDestStream, WriteIfRoomTakesAWriteWholeOrRefusesItAtOnce) {
    Parts parts(16);
    ZUDPDestStream* stream = parts.stream.get();
    EXPECT_NE(stream->conformsTo(MOutputStreamWriteIfRoom::kClassName), nullptr);
    ASSERT_EQ(stream->writeIfRoom("abcdefghijkl", 12), kZOK);
    EXPECT_TRUE(parts.wake->isSignalled());
    EXPECT_EQ(stream->writeIfRoom("mnopq", 5), kZErrBufferFull);
    EXPECT_EQ(stream->bufferedBytes(), 12u);
    ASSERT_EQ(stream->writeIfRoom("mnop", 4), kZOK);
    EXPECT_EQ(stream->writeIfRoom("q", 1), kZErrBufferFull);
    EXPECT_EQ(takeAll(stream, 16), "abcdefghijklmnop");
    ASSERT_EQ(stream->writeIfRoom("q", 1), kZOK);
    EXPECT_EQ(takeAll(stream, 1), "q");
    EXPECT_EQ(stream->byteCount(), 17u);
    stream->cancel();
    EXPECT_EQ(stream->writeIfRoom("r", 1), kZErrCancelled);
}

TEST(ZUDPDestStream, CancelReleasesBlockedWriterAndFailsFlush) {
    Parts parts(1024);
    ZUDPDestStream* stream = parts.stream.get();
    const std::string data = pattern(5000);
    std::atomic<int32_t> result{1};
    std::thread writer([&] { result = stream->write(data.data(), data.size()).code(); });
    ASSERT_TRUE(waitUntil([&] { return stream->bufferedBytes() == 1024; }));

    std::atomic<int32_t> flushed{1};
    std::thread flusher([&] { flushed = stream->flush().code(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(flushed.load(), 1) << "flush returned with bytes left";

    auto before = Clock::now();
    stream->cancel();
    writer.join();
    flusher.join();
    // Well within the writer's 1 s wait slice: the cancel signals it.
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(10));
    EXPECT_EQ(result.load(), kZErrCancelled);
    EXPECT_EQ(flushed.load(), kZErrCancelled);
    EXPECT_TRUE(stream->isCancelled());
    // Later writes are refused and no longer wake the sender.
    parts.wake->reset();
    EXPECT_EQ(stream->write("x", 1), kZErrCancelled);
    EXPECT_FALSE(parts.wake->isSignalled());
    // The sender may still take what was buffered.
    char buffer[2048];
    EXPECT_EQ(stream->take(buffer, sizeof buffer), 1024u);
    EXPECT_EQ(stream->flush(), kZOK);
}

TEST(ZUDPDestStream, FlushWaitsUntilSenderTookEverything) {
    Parts parts(4096);
    ZUDPDestStream* stream = parts.stream.get();
    const std::string data = pattern(3000);
    ASSERT_EQ(stream->write(data.data(), data.size()), kZOK);
    std::atomic<bool> done{false};
    std::thread flusher([&] {
        EXPECT_EQ(stream->flush(), kZOK);
        done = true;
    });
    char buffer[1000];
    EXPECT_EQ(stream->take(buffer, sizeof buffer), 1000u);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(done.load());
    EXPECT_EQ(takeAll(stream, 2000), data.substr(1000));
    flusher.join();
    EXPECT_TRUE(done.load());
}

// A blocked writer is told when the free space reaches a quarter of the ring
// from below, once per crossing, not for every packet's worth taken.
TEST(ZUDPDestStream, TakeSignalsTheWriterAtTheLowWaterMark) {
    Parts parts(4096);
    ZUDPDestStream* stream = parts.stream.get();
    ASSERT_EQ(stream->lowWaterMark(), 1024u);
    std::recursive_mutex lock;
    auto wasSignalled = [&] {
        std::lock_guard<std::recursive_mutex> guard(lock);
        return parts.condition->wait(lock, 0).ok();
    };
    const std::string data = pattern(4096);
    struct Step {
        uint64_t refill;  // bytes written first
        uint64_t take;    // then taken
        bool isSignalled;
    };
    const Step steps[] = {
        {4096, 1023, false},  // free 1023: one byte short of the mark
        {0, 1, true},         // free 1024: reaches it
        {0, 1, false},        // already above: nothing more
        {1025, 1024, true},   // full again, one take across the mark
        {1024, 2048, true},   // from full to half empty in one take
        {0, 2048, false},     // emptied from above the mark
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "refill " << step.refill << " take " << step.take);
        ASSERT_EQ(stream->write(data.data(), step.refill), kZOK);
        std::vector<char> buffer(step.take);
        ASSERT_EQ(stream->take(buffer.data(), buffer.size()), step.take);
        EXPECT_EQ(wasSignalled(), step.isSignalled);
    }
}
