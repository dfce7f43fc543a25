#include "Engine/TLP/TLPTransportDest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Streams/MMultichannel.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Protocol/TLPPacket.h"
#include "Engine/TLP/TLPMultichannelWriter.h"
#include "Engine/TLP/TLPProxyRateInfo.h"
#include "Engine/TLP/TLPTestSupport.h"

using namespace TLPTest;

namespace {

// A record type as channel zero defines them: a plain structure with encode.
struct TextBody {
    std::string text;
    ZResult encode(ZWriteByteBuffer& out) const { return out.write(text.data(), text.size()); }
};

struct FailureCounter : ZObject {
    std::atomic<int> calls{0};
    std::atomic<int32_t> code{0};
    void failed(ZResult result) {
        code = result.code();
        ++calls;
    }
};

struct Dest {
    ZRef<HookedOutputStream> stream = HookedOutputStream::create();
    ZRef<ManualClock> clock = ManualClock::create(1000000);
    ZRef<TLPTransportDest> dest = TLPTransportDest::create(clock.get());
    ZRef<FailureCounter> failures{new FailureCounter};

    Dest() {
        dest->addFailureListener(ZSelector::createWithMethod(failures.get(), &FailureCounter::failed));
        EXPECT_EQ(dest->setOutputStream(stream.get(), /*createProxyRateInfo=*/false), kZOK);
    }
    ~Dest() { dest->cancel(); }
    bool received(size_t n) {
        return waitUntil([&] { return stream->text().size() >= n; });
    }
};

}  // namespace

TEST(TLPTransportDestTest, RecordsInLegacyThenVarintFraming) {
    Dest d;
    ASSERT_EQ(d.dest->sendMessage<TextBody>(62, nullptr), kZOK);
    TextBody body{"hi"};
    ASSERT_EQ(d.dest->sendMessage(63, &body), kZOK);
    d.dest->useVarintFraming();
    ASSERT_EQ(d.dest->sendMessage<TextBody>(62, nullptr), kZOK);
    ASSERT_EQ(d.dest->sendMessage(63, &body), kZOK);
    ASSERT_TRUE(d.received(4 + 6 + 2 + 4));
    EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(d.stream->text().data()), d.stream->text().size()),
              "3e0000003f0002006869027c067e6869");
    // A legacy record body is at most 65,535 bytes.
    Dest legacy;
    std::string big(65536, 'x');
    EXPECT_EQ(legacy.dest->sendChannelData(1, big.data(), big.size()).code(), kZErrInvalidArguments);
}

// Records buffered before the switch leave before the first packet.
TEST(TLPTransportDestTest, MultichannelOverAPlainStreamStartsOurWriter) {
    LogCapture log;
    Dest d;
    d.dest->useVarintFraming();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(d.dest->sendChannelData(70 + i, "abc", 3), kZOK);
    EXPECT_FALSE(d.dest->multichannelDest());
    EXPECT_FALSE(d.dest->networkRateInfo());
    EXPECT_EQ(d.dest->sendSASRequest().code(), kZErrNotReady);  // no writer yet
    ASSERT_EQ(d.dest->startMultichannel(), kZOK);
    EXPECT_EQ(log.count("socket does not support direct multichannel, let's create ours"), 1u);
    EXPECT_TRUE(d.dest->isMultichannel());
    EXPECT_FALSE(d.dest->isDirectMultichannel());
    ZRef<TLPMultichannelWriter> writer = d.dest->multichannelWriter();
    ASSERT_TRUE(writer);
    EXPECT_EQ(d.dest->networkRateInfo().get(), static_cast<MNetworkRateInfo*>(writer.get()));
    ASSERT_EQ(d.dest->sendChannelData(73, "abc", 3), kZOK);
    ASSERT_TRUE(d.received(3 * 6 + 3 + 6));
    std::string text = d.stream->text();
    EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(text.data()), 18), "0a8c016162630a8e016162630a9001616263");
    std::vector<ParsedPacket> packets = parsePackets(text.substr(18));
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].channel, 0);
    EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(packets[0].payload.data()), packets[0].payload.size()),
              "0a9201616263");
}

TEST(TLPTransportDestTest, ControlPacketsOnTheWire) {
    Dest d;
    ASSERT_EQ(d.dest->startMultichannel(), kZOK);
    ZRef<ZString> empty = ZString::constant("");
    struct Case {
        const char* name;
        std::function<ZResult()> send;
        const char* packet;
    };
    const Case cases[] = {
        {"ack request", [&] { return d.dest->sendAckRequest(-1000000); }, "010006ff887a"},
        {"ack", [&] { return d.dest->sendAck(1, 2, 3); }, "020018010000000200000003000000"},
        {"net info request", [&] { return d.dest->requestNetInfo(1000000); }, "03000680897a"},
        {"auth result", [&] { return d.dest->sendAuthResult(-5); }, "06000209"},
        {"channel priority", [&] { return d.dest->sendChannelPriority(4, 0x109); }, "0700040809"},
        {"sas", [&] { return d.dest->sendSASRequest(); }, "080000"},
        {"curtain, no message", [&] { return d.dest->sendCurtainModeRequest(1, nullptr); }, "09000201"},
        {"curtain, empty message", [&] { return d.dest->sendCurtainModeRequest(0x100, empty.get()); }, "0900040000"},
        {"curtain query", [&] { return d.dest->sendCurtainQuery(); }, "0b0000"},
    };
    std::string expected;
    for (const Case& c : cases) {
        ASSERT_EQ(c.send(), kZOK) << c.name;
        expected += c.packet;
    }
    ASSERT_TRUE(d.received(expected.size() / 2));
    EXPECT_EQ(hex(reinterpret_cast<const uint8_t*>(d.stream->text().data()), d.stream->text().size()), expected);
}

TEST(TLPTransportDestTest, AckRequestTurnsOnSamplingEvenWhenItTurnsAcksOff) {
    Dest d;
    ASSERT_EQ(d.dest->startMultichannel(), kZOK);
    ZRef<TLPMultichannelWriter> writer = d.dest->multichannelWriter();
    ZRef<ZOutputStream> video = writer->outputStreamForChannel(2);
    ASSERT_EQ(video->write("x", 1), kZOK);
    ASSERT_TRUE(waitUntil([&] { return writer->totalSent() == 1; }));
    EXPECT_EQ(writer->sampleCount(), 0u);
    ASSERT_EQ(d.dest->sendAckRequest(-1), kZOK);
    ASSERT_EQ(video->write("x", 1), kZOK);
    ASSERT_TRUE(waitUntil([&] { return writer->totalSent() == 2; }));
    EXPECT_EQ(writer->sampleCount(), 1u);
}

TEST(TLPTransportDestTest, AgentModeReportsThePeersNetworkValues) {
    ZRef<ZTestOutputStream> stream = ZTestOutputStream::create();
    ZRef<ManualClock> clock = ManualClock::create(777);
    ZRef<TLPTransportDest> dest = TLPTransportDest::create(clock.get());
    ASSERT_EQ(dest->setOutputStream(stream.get(), /*createProxyRateInfo=*/true), kZOK);
    ZRef<MNetworkRateInfo> info = dest->networkRateInfo();
    ASSERT_TRUE(ZConformsTo<TLPProxyRateInfo>(info));
    ZNetworkRateInfo zero = info->networkRateInfo();
    EXPECT_EQ(zero.rtt + zero.rate + zero.pending + zero.time, 0);
    dest->setProxyRateInfo(25000, 1250000, 40);
    ZNetworkRateInfo values = info->networkRateInfo();
    EXPECT_EQ(values.rtt, 25000);
    EXPECT_EQ(values.rate, 1250000);
    EXPECT_EQ(values.pending, 40);
    EXPECT_EQ(values.time, 777);
    dest->cancel();

    // Without a proxy the values are ignored.
    Dest d;
    d.dest->setProxyRateInfo(1, 2, 3);
    EXPECT_FALSE(d.dest->networkRateInfo());
}

TEST(TLPTransportDestTest, WriteFailuresReachTheOwnerOnce) {
    for (bool isMultichannel : {false, true}) {
        SCOPED_TRACE(isMultichannel);
        Dest d;
        d.stream->failAfter(0, kZErrResetByPeer);
        if (isMultichannel) {
            ASSERT_EQ(d.dest->startMultichannel(), kZOK);
        }
        // The buffered stream reports the failure on a later write.
        ASSERT_TRUE(waitUntil([&] {
            (void)d.dest->sendChannelData(1, "abc", 3);  // only the failure count matters here
            return d.failures->calls.load() > 0;
        }));
        EXPECT_EQ(d.failures->code.load(), kZErrResetByPeer);
        (void)d.dest->sendChannelData(1, "abc", 3);  // a second failure is not told again
        (void)d.dest->sendSASRequest();
        EXPECT_EQ(d.failures->calls.load(), 1);
    }
}

// Encryption replaces the output stream in multichannel mode: our writer
// moves to it once all queued for the old stream has left.
TEST(TLPTransportDestTest, ReplacingTheStreamInMultichannelModeMovesTheWriter) {
    Dest d;
    ASSERT_EQ(d.dest->startMultichannel(), kZOK);
    ZRef<TLPMultichannelWriter> writer = d.dest->multichannelWriter();
    ASSERT_EQ(d.dest->sendChannelData(9, "old", 3), kZOK);
    ASSERT_TRUE(d.received(1));
    ZRef<ZTestOutputStream> next = ZTestOutputStream::create();
    ASSERT_EQ(d.dest->setOutputStream(next.get(), false), kZOK);
    EXPECT_EQ(d.dest->multichannelWriter().get(), writer.get());
    ASSERT_EQ(d.dest->sendChannelData(9, "new", 3), kZOK);
    ASSERT_TRUE(waitUntil([&] { return !next->text().empty(); }));
    std::vector<ParsedPacket> before = parsePackets(d.stream->text());
    std::vector<ParsedPacket> after = parsePackets(next->text());
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(before[0].payload.substr(4), "old");
    EXPECT_EQ(after[0].payload.substr(4), "new");
}

// The owner told of a failure may let the sending half go right there, on
// the writer's thread.
TEST(TLPTransportDestTest, AFailureListenerMayLetTheSendingHalfGo) {
    struct Owner : ZObject {
        ZRef<TLPTransportDest> dest;
        std::atomic<bool> isDone{false};
        void failed(ZResult) {
            dest = nullptr;
            isDone = true;
        }
    };
    ZRef<ZTestOutputStream> stream = ZTestOutputStream::create();
    stream->failAfter(0, kZErrResetByPeer);
    ZRef<Owner> owner(new Owner);
    owner->dest = TLPTransportDest::create();
    owner->dest->addFailureListener(ZSelector::createWithMethod(owner.get(), &Owner::failed));
    ASSERT_EQ(owner->dest->setOutputStream(stream.get(), false), kZOK);
    ASSERT_EQ(owner->dest->startMultichannel(), kZOK);
    ZRef<ZOutputStream> zero = owner->dest->writeStream();
    ASSERT_EQ(zero->write("x", 1), kZOK);
    EXPECT_TRUE(waitUntil([&] { return owner->isDone.load(); }));
}

// The owner's end takes the stream away and cancels at once (a server that
// stops): what was queued before, an answer the peer waits for, still
// leaves, even while our writer is busy with an earlier write.
TEST(TLPTransportDestTest, TakingTheStreamAwayLetsTheQueueLeaveBeforeTheCancel) {
    LogCapture log;
    Dest d;
    ASSERT_EQ(d.dest->startMultichannel(), kZOK);
    std::atomic<bool> isHeld{false};
    // The first control packet's write waits until the end has begun: the
    // end either waits for the queue, or has cancelled the stream already.
    d.stream->hook = [&](size_t, const uint8_t* bytes, uint64_t length) {
        if (length > 0 && bytes[0] == TLPC_SASRequest && !isHeld.exchange(true)) {
            EXPECT_TRUE(waitUntil(
                [&] { return log.count("waiting for the queue to leave") > 0 || d.stream->isCancelled(); }));
        }
    };
    ASSERT_EQ(d.dest->sendSASRequest(), kZOK);
    ASSERT_TRUE(waitUntil([&] { return isHeld.load(); }));
    ASSERT_EQ(d.dest->sendAuthResult(-5), kZOK);
    EXPECT_EQ(d.dest->setOutputStream(nullptr, /*createProxyRateInfo=*/false), kZOK);
    d.dest->cancel();
    std::vector<ParsedPacket> packets = parsePackets(d.stream->text());
    ASSERT_EQ(packets.size(), 2u) << log.text();
    EXPECT_EQ(packets[0].type, TLPC_SASRequest);
    EXPECT_EQ(packets[1].type, TLPC_AuthResult);
    EXPECT_EQ(d.failures->calls.load(), 0);
}

// With refusesWhenFull, a peer that takes nothing costs at most the write
// stream's buffer: records are taken until one does not fit, that one is
// refused at once and told once, and every later record is refused too,
// so the peer never sees a record with a gap before it. Before and after
// the switch to multichannel packets.
TEST(TLPTransportDestTest, RecordsThatDoNotFitAreRefusedWithoutWaiting) {
    for (bool isMultichannel : {false, true}) {
        SCOPED_TRACE(isMultichannel);
        std::atomic<bool> isReleased{false};
        Dest d;
        d.stream->hook = [&](size_t, const uint8_t*, uint64_t) {
            EXPECT_TRUE(waitUntil([&] { return isReleased.load(); }));
        };
        d.dest->useVarintFraming();
        d.dest->setRefusesWhenFull(true);
        if (isMultichannel) {
            ASSERT_EQ(d.dest->startMultichannel(), kZOK);
        }
        const std::string body(1000, 'r');
        int taken = 0;
        ZResult result = kZOK;
        while (taken < 1000 && (result = d.dest->sendChannelData(101, body.data(), body.size())).ok())
            ++taken;
        EXPECT_EQ(result.code(), kZErrBufferFull);
        // The record buffer holds 32 KiB; a channel 128 KiB, and our writer
        // holds one packet of up to 64 KiB at the stuck stream.
        EXPECT_GE(taken, isMultichannel ? 128 : 32);
        EXPECT_LE(taken, isMultichannel ? 200 : 34);
        EXPECT_EQ(d.dest->sendChannelData(102, "x", 1).code(), kZErrBufferFull);
        EXPECT_EQ(d.failures->calls.load(), 1);
        EXPECT_EQ(d.failures->code.load(), kZErrBufferFull);
        isReleased = true;
        // Whole records only: the refused ones left nothing behind.
        const size_t recordLength = 4 + body.size();  // two varints of two bytes, then the body
        ASSERT_TRUE(d.received(taken * recordLength));
        if (isMultichannel) {
            std::string payload;
            for (const ParsedPacket& packet : parsePackets(d.stream->text()))
                payload += packet.payload;
            EXPECT_EQ(payload.size(), taken * recordLength);
        } else {
            EXPECT_EQ(d.stream->text().size(), taken * recordLength);
        }
    }
}
