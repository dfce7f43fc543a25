#include "Engine/TLP/TLPMultichannelWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Runtime/ZSelector.h"
#include "Engine/TLP/TLPMultichannelDest.h"
#include "Engine/TLP/TLPTestSupport.h"

using namespace TLPTest;

namespace {

struct Writer {
    ZRef<HookedOutputStream> stream = HookedOutputStream::create();
    ZRef<ManualClock> clock = ManualClock::create(5000000);
    ZRef<TLPMultichannelWriter> writer;

    Writer() { EXPECT_EQ(TLPMultichannelWriter::create(stream.get(), writer, clock.get()), kZOK); }
    ~Writer() {
        if (writer)
            writer->cancel();
    }
    ZRef<TLPMultichannelDest> channel(uint32_t number, int32_t priority = 5) {
        ZRef<ZOutputStream> out = writer->outputStreamForChannel(number);
        ZRef<TLPMultichannelDest> dest(ZConformsTo<TLPMultichannelDest>(out));
        dest->setPriority(priority);
        return dest;
    }
    std::vector<ParsedPacket> packets() { return parsePackets(stream->text()); }
    bool sentAtLeast(uint64_t n) {
        return waitUntil([&] { return writer->totalSent() >= n; });
    }
};

std::string controlPacket(uint8_t type) {
    return std::string{static_cast<char>(type), 0, 0};
}

}  // namespace

TEST(TLPMultichannelWriterTest, ChannelOutputsAreMadeOncePerChannel) {
    Writer w;
    ZRef<ZOutputStream> a = w.writer->outputStreamForChannel(3);
    EXPECT_EQ(a.get(), w.writer->outputStreamForChannel(3).get());
    EXPECT_NE(a.get(), w.writer->outputStreamForChannel(4).get());
    ZRef<TLPMultichannelDest> dest(ZConformsTo<TLPMultichannelDest>(a));
    ASSERT_TRUE(dest);
    EXPECT_EQ(dest->priority(), 5);
    EXPECT_EQ(dest->owner().get(), w.writer.get());
    for (ZClassName name : {MOutputStreamBufferInfo::kClassName, MStreamPriority::kClassName, ZOutputStream::kClassName,
                            MCancellable::kClassName})
        EXPECT_NE(dest->conformsTo(name), nullptr) << name;
    for (ZClassName name : {MMultichannelDest::kClassName, MNetworkRateInfo::kClassName})
        EXPECT_NE(w.writer->conformsTo(name), nullptr) << name;
    EXPECT_EQ(w.writer->sendMessage(3, "x", 1, 0).code(), kZErrFail);
    // Only whole control packets of at most 8,192 bytes are queued.
    std::string big(9000, '\0');
    for (const std::string& bad : {std::string("\x01\x00", 2), std::string("\x01\x00\x02\x00\x00", 5), big})
        EXPECT_EQ(w.writer->writeRaw(bad.data(), bad.size()).code(), kZErrInvalidArguments);
}

TEST(TLPMultichannelWriterTest, DataLeavesInChunksOfAtMost64KiB) {
    Writer w;
    ZRef<TLPMultichannelDest> video = w.channel(2);
    std::string data(131072 + 1000, 'v');
    ASSERT_EQ(w.writer->start(), kZOK);
    ASSERT_EQ(video->write(data.data(), data.size()), kZOK);
    ASSERT_TRUE(w.sentAtLeast(data.size()));
    std::string joined;
    for (const ParsedPacket& p : w.packets()) {
        EXPECT_EQ(p.type, TLPC_Data);
        EXPECT_EQ(p.channel, 2);
        EXPECT_LE(p.payload.size(), 65536u);
        joined += p.payload;
    }
    EXPECT_EQ(joined, data);
}

// Each time a priority-5 chunk is written, sound data arrives; it must leave
// before the next video chunk. Of two priority-5 channels the earlier one is
// drained first.
TEST(TLPMultichannelWriterTest, UrgentChunksGoBeforeEachOrdinaryChunk) {
    Writer w;
    ZRef<TLPMultichannelDest> video = w.channel(2);
    ZRef<TLPMultichannelDest> other = w.channel(3);
    ZRef<TLPMultichannelDest> sound = w.channel(4, 9);
    std::string chunk(1000, 's');
    // Sound arrives while each ordinary chunk is written (channel 4 is 08).
    w.stream->hook = [&](size_t, const uint8_t* bytes, uint64_t) {
        if (bytes[1] != 0x08) {
            ASSERT_EQ(sound->write(chunk.data(), chunk.size()), kZOK);
        }
    };
    std::string videoBytes(TLPMultichannelDest::kCapacity, 'v');
    std::string otherBytes(65536, 'o');
    ASSERT_EQ(other->write(otherBytes.data(), otherBytes.size()), kZOK);
    ASSERT_EQ(video->write(videoBytes.data(), videoBytes.size()), kZOK);
    ASSERT_EQ(w.writer->start(), kZOK);
    ASSERT_TRUE(w.sentAtLeast(videoBytes.size() + otherBytes.size()));
    w.stream->hook = nullptr;

    std::vector<ParsedPacket> packets = w.packets();
    ASSERT_GE(packets.size(), 5u);
    std::string order;
    for (const ParsedPacket& p : packets)
        order += p.channel == 2 ? 'v' : p.channel == 3 ? 'o' : 's';
    // Every ordinary chunk but the last is followed by a sound chunk.
    for (size_t i = 0; i + 1 < order.size(); ++i)
        if (order[i] != 's') {
            EXPECT_EQ(order[i + 1], 's') << order;
        }
    // Video (created first) is drained before the other channel starts.
    std::string ordinary;
    for (char c : order)
        if (c != 's')
            ordinary += c;
    EXPECT_EQ(ordinary, "vvo");
}

TEST(TLPMultichannelWriterTest, ControlPacketQueuedDuringAChunkFollowsIt) {
    Writer w;
    ZRef<TLPMultichannelDest> video = w.channel(2);
    std::string control = controlPacket(TLPC_SASRequest);
    w.stream->hook = [&](size_t index, const uint8_t*, uint64_t) {
        if (index == 0) {
            ASSERT_EQ(w.writer->writeRaw(control.data(), control.size()), kZOK);
        }
    };
    std::string data(2 * 65536, 'v');
    ASSERT_EQ(video->write(data.data(), data.size()), kZOK);
    ASSERT_EQ(w.writer->start(), kZOK);
    ASSERT_TRUE(w.sentAtLeast(data.size()));
    std::vector<ParsedPacket> packets = w.packets();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].type, TLPC_Data);
    EXPECT_EQ(packets[0].payload.size(), 65536u);
    EXPECT_EQ(packets[1].type, TLPC_SASRequest);
    EXPECT_EQ(packets[2].type, TLPC_Data);
}

TEST(TLPMultichannelWriterTest, ControlPacketsLeaveInBatchesOfWholePackets) {
    Writer w;
    // 300 packets of 30 bytes: batches of at most 8,192 bytes, cut between packets.
    std::string packet(30, 'c');
    packet[0] = TLPC_PeerInfo;
    packet[1] = 0;
    packet[2] = 27 * 2;
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(w.writer->writeRaw(packet.data(), packet.size()), kZOK);
    ASSERT_EQ(w.writer->start(), kZOK);
    ASSERT_TRUE(waitUntil([&] { return w.stream->text().size() == 300 * 30; }));
    for (uint64_t size : w.stream->writeSizes()) {
        EXPECT_LE(size, 8192u);
        EXPECT_EQ(size % 30, 0u);
    }
    EXPECT_EQ(w.packets().size(), 300u);
}

TEST(TLPMultichannelWriterTest, AProducerBlocksAtTheCapacityUntilDataLeavesOrCancel) {
    for (bool isCancelled : {true, false}) {
        SCOPED_TRACE(isCancelled);
        Writer w;
        ZRef<TLPMultichannelDest> video = w.channel(2);
        std::string data(300000, 'v');
        std::atomic<bool> done{false};
        std::atomic<int32_t> result{1};
        std::thread producer([&] {
            result = video->write(data.data(), data.size()).code();
            done = true;
        });
        ASSERT_TRUE(waitUntil([&] { return video->bufferedBytes() == 131072; }));
        EXPECT_FALSE(done.load());
        if (isCancelled)
            video->cancel();
        else
            ASSERT_EQ(w.writer->start(), kZOK);
        producer.join();
        EXPECT_EQ(result.load(), isCancelled ? kZErrCancelled : kZOK);
        if (!isCancelled) {
            EXPECT_TRUE(w.sentAtLeast(data.size()));
        }
    }
    // A cancelled output refuses at once, and has no owner any more.
    Writer w;
    ZRef<TLPMultichannelDest> video = w.channel(2);
    w.writer->cancel();
    EXPECT_EQ(video->write("x", 1).code(), kZErrCancelled);
    EXPECT_EQ(video->writePreFramed("x", 1).code(), kZErrCancelled);
    EXPECT_FALSE(video->owner());
}

TEST(TLPMultichannelWriterTest, PreFramedBytesLeaveAsTheyAreAheadOfData) {
    Writer w;
    ZRef<TLPMultichannelDest> video = w.channel(2);
    ASSERT_EQ(video->write("data", 4), kZOK);
    std::string framed = controlPacket(TLPC_CurtainQuery);
    ASSERT_EQ(video->writePreFramed(framed.data(), framed.size()), kZOK);
    EXPECT_EQ(video->bufferedBytes(), 7u);
    ASSERT_EQ(w.writer->start(), kZOK);
    ASSERT_TRUE(w.sentAtLeast(4));
    std::vector<ParsedPacket> packets = w.packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].type, TLPC_CurtainQuery);
    EXPECT_EQ(packets[1].payload, "data");
}

TEST(TLPMultichannelWriterTest, AWriteFailureIsReportedOnce) {
    struct Listener : ZObject {
        std::atomic<int> calls{0};
        std::atomic<int32_t> code{0};
        void failed(ZResult result) {
            code = result.code();
            ++calls;
        }
    };
    Writer w;
    ZRef<Listener> listener(new Listener);
    w.writer->addFailureListener(ZSelector::createWithMethod(listener.get(), &Listener::failed));
    w.stream->failAfter(0, kZErrResetByPeer);
    ZRef<TLPMultichannelDest> video = w.channel(2);
    ASSERT_EQ(video->write("abc", 3), kZOK);
    std::string control = controlPacket(TLPC_SASRequest);
    ASSERT_EQ(w.writer->writeRaw(control.data(), control.size()), kZOK);
    ASSERT_EQ(w.writer->start(), kZOK);
    ASSERT_TRUE(waitUntil([&] { return listener->calls.load() > 0; }));
    EXPECT_EQ(listener->code.load(), kZErrResetByPeer);
    ASSERT_EQ(w.writer->writeRaw(control.data(), control.size()), kZOK);
    EXPECT_EQ(listener->calls.load(), 1);
}

// Bytes queued before the stream changes go to the old stream, later ones
// to the new.
TEST(TLPMultichannelWriterTest, ReplacedStreamTakesOverOnceTheQueueHasLeft) {
    Writer w;
    ZRef<TLPMultichannelDest> zero = w.channel(0);
    ZRef<TLPMultichannelDest> video = w.channel(2);
    ASSERT_EQ(zero->write("old0", 4), kZOK);
    ASSERT_EQ(video->write("oldv", 4), kZOK);
    std::string control = controlPacket(TLPC_SASRequest);
    ASSERT_EQ(w.writer->writeRaw(control.data(), control.size()), kZOK);
    ZRef<ZTestOutputStream> next = ZTestOutputStream::create();
    w.writer->replaceOutputStream(next.get());
    ASSERT_EQ(zero->write("new0", 4), kZOK);
    ASSERT_EQ(w.writer->writeRaw(control.data(), control.size()), kZOK);
    ASSERT_EQ(w.writer->start(), kZOK);
    ASSERT_TRUE(w.sentAtLeast(12));
    ASSERT_TRUE(waitUntil([&] { return parsePackets(next->text()).size() == 2; }));
    std::vector<ParsedPacket> before = w.packets();
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[0].type, TLPC_SASRequest);
    EXPECT_EQ(before[1].payload, "old0");
    EXPECT_EQ(before[2].payload, "oldv");
    std::vector<ParsedPacket> after = parsePackets(next->text());
    EXPECT_EQ(after[0].type, TLPC_SASRequest);
    EXPECT_EQ(after[1].payload, "new0");
}

// The acked total is matched against the samples: rtt on an exact match,
// "misflight" between samples; rate from the receiver's own clock; the
// 32-bit counters wrap.
TEST(TLPMultichannelWriterTest, AcksGiveRttAndRateAcrossTheWrap) {
    LogCapture log;
    Writer w;
    const uint64_t seed = (uint64_t(1) << 32) - 1000;
    w.writer->seedCountersForTesting(seed);
    w.writer->setRateSamples(true);
    ZRef<TLPMultichannelDest> video = w.channel(2);
    ASSERT_EQ(w.writer->start(), kZOK);
    auto send = [&](size_t n) {
        uint64_t before = w.writer->totalSent();
        std::string data(n, 'x');
        ASSERT_EQ(video->write(data.data(), n), kZOK);
        ASSERT_TRUE(w.sentAtLeast(before + n));
    };
    send(3000);  // sample total 2^32 + 2000 at t0
    w.clock->advance(50000);
    // Received wrapped to 2000; the receiver held the data 5 ms.
    w.writer->handleAck(2000, 0xFFFFFF00u, 0xFFFFFF00u + 5000);
    EXPECT_EQ(w.writer->rtt(), 45000);
    EXPECT_EQ(w.writer->rate(), 0);  // the first ack gives no rate
    EXPECT_EQ(w.writer->sampleCount(), 0u);

    send(1000);
    send(1000);  // samples at 3000 and 4000 (low 32 bits)
    w.clock->advance(20000);
    // 500,000 us of the receiver's clock, across its wrap, for 1500 bytes:
    // between the two samples, so no rtt.
    w.writer->handleAck(3500, 0xFFFFFF00u + 500000, 0xFFFFFF00u + 500000);
    EXPECT_EQ(log.count("misflight"), 1u);
    EXPECT_EQ(w.writer->rtt(), 45000);
    EXPECT_EQ(w.writer->rate(), 3000);
    EXPECT_EQ(w.writer->sampleCount(), 1u);

    struct Case {
        const char* name;
        uint32_t received, lastDataTime, ackTime;
        int64_t rtt, rate;
    };
    const Case unchanged[] = {
        {"more than was sent", 4001, 0xFFFFFF00u + 600000, 0xFFFFFF00u + 600000, 45000, 3000},
        {"zero time step", 3800, 0xFFFFFF00u + 500000, 0xFFFFFF00u + 500000, 45000, 3000},
        {"negative rtt", 4000, 0xFFFFFF00u + 700000, 0xFFFFFF00u + 700000 + 10000000, 45000, 3000},
    };
    for (const Case& c : unchanged) {
        w.writer->handleAck(c.received, c.lastDataTime, c.ackTime);
        EXPECT_EQ(w.writer->rtt(), c.rtt) << c.name;
        EXPECT_EQ(w.writer->rate(), c.rate) << c.name;
        EXPECT_EQ(w.writer->sampleCount(), 1u) << c.name;
    }
    EXPECT_EQ(log.count("misflight"), 1u);
    // The same ack with a sane hold is taken: rtt from the exact sample.
    w.writer->handleAck(4000, 0xFFFFFF00u + 700000, 0xFFFFFF00u + 700000 + 1000);
    EXPECT_EQ(w.writer->rtt(), 20000 - 1000);
    EXPECT_EQ(w.writer->rate(), (9 * 3000 + 2500) / 10);
    EXPECT_EQ(w.writer->sampleCount(), 0u);
}

TEST(TLPMultichannelWriterTest, SamplesStayBoundedWithoutAcks) {
    Writer w;
    w.writer->setRateSamples(true);
    ZRef<TLPMultichannelDest> video = w.channel(2);
    ASSERT_EQ(w.writer->start(), kZOK);
    const size_t count = TLPMultichannelWriter::kMaxSamples + 10;
    for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(video->write("x", 1), kZOK);
        ASSERT_TRUE(w.sentAtLeast(i + 1));
    }
    EXPECT_EQ(w.writer->sampleCount(), TLPMultichannelWriter::kMaxSamples);
}

TEST(TLPMultichannelWriterTest, RateLogWithinOneSecondShowsNoWriteRate) {
    LogCapture log;
    Writer w;
    ZRef<TLPMultichannelDest> video = w.channel(2);
    ASSERT_EQ(w.writer->start(), kZOK);
    std::string data(200 * 1024, 'x');
    ASSERT_EQ(video->write(data.data(), data.size()), kZOK);
    ASSERT_TRUE(w.sentAtLeast(data.size()));
    w.clock->advance(2000000);
    w.writer->logRateStats();
    EXPECT_EQ(log.count("write 100 KB/s"), 1u) << log.text();
    w.clock->advance(500000);
    w.writer->logRateStats();
    EXPECT_EQ(log.count("write 0 KB/s"), 1u) << log.text();
    ZNetworkRateInfo info = w.writer->networkRateInfo();
    EXPECT_EQ(info.pending, 0);
    EXPECT_EQ(info.time, w.clock->nowMicroseconds());
}
