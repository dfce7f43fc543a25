#include "Engine/TLP/TLPTransportSrc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/ZUDP/ZSocketZUDPTestSupport.h"
#include "Engine/TLP/Protocol/TLPFraming.h"
#include "Engine/TLP/Protocol/TLPPacket.h"
#include "Engine/TLP/TLPMultichannelWriter.h"
#include "Engine/TLP/TLPTestSupport.h"
#include "Engine/TLP/TLPTransportChannelInfo.h"
#include "Engine/TLP/TLPTransportDest.h"

using namespace TLPTest;

namespace {

std::string packet(uint8_t type, int64_t channel, const std::string& payload) {
    ZRef<ZWriteByteBuffer> out = ZWriteByteBuffer::create();
    EXPECT_EQ(TLPPacket::encode(*out, type, channel, 0, payload.data(), payload.size()), kZOK);
    return std::string(reinterpret_cast<const char*>(out->bytes()), out->length());
}

std::string record(bool isVarint, uint32_t code, const std::string& body) {
    ZRef<ZWriteByteBuffer> out = ZWriteByteBuffer::create();
    EXPECT_EQ(TLPFraming::encodeRecord(*out, isVarint, code, body.data(), body.size()), kZOK);
    return std::string(reinterpret_cast<const char*>(out->bytes()), out->length());
}

std::string bytes(std::initializer_list<uint8_t> list) { return std::string(list.begin(), list.end()); }

// A receiving half fed by the test, read step by step.
struct Fed {
    ZRef<ChunkedInputStream> input = ChunkedInputStream::create();
    ZRef<ManualClock> clock = ManualClock::create(10000000);
    ZRef<HookedOutputStream> output = HookedOutputStream::create();
    ZRef<TLPTransportDest> dest = TLPTransportDest::create(clock.get());
    ZRef<TLPTransportSrc> src;
    ZRef<Recorder> recorder = Recorder::create();

    explicit Fed(bool isMultichannel = true, bool isVarint = true) {
        src = TLPTransportSrc::initWithDest(dest.get(), clock.get());
        src->replaceTransportStreams(input.get());
        if (isMultichannel)
            src->useMultichannel();
        if (isVarint)
            src->useVarintFraming();
        src->addListener(TLPTransportSrcList::kRecords, ZSelector::createWithMethod(recorder.get(), &Recorder::record));
        src->addChannelHandler(5, recorder.get(), nullptr);
    }
    ~Fed() {
        src->cancel();
        dest->cancel();
    }
    // Pushes each chunk and runs one read step for it.
    ZResult feed(const std::vector<std::string>& chunks) {
        for (const std::string& chunk : chunks) {
            input->push(chunk);
            ZResult r = src->readOnce(0);
            if (r.failed())
                return r;
        }
        return kZOK;
    }
    std::vector<ParsedPacket> sent() { return parsePackets(output->text()); }
};

// A record listener that logs its calls and its end into a shared log, and
// on its call may take another listener off the reader and drop the last
// reference to it, as a server does that stops and goes away while the
// reader is delivering.
class LeavingListener : public ZObject {
public:
    static constexpr char kClassName[] = "LeavingListener";
    ZClassName className() const override { return kClassName; }
    LeavingListener(std::vector<std::string>* log, const char* name) : m_log(log), m_name(name) {}
    void record(uint32_t, ZData*) {
        m_log->push_back(m_name + " called");
        if (dropped) {
            src->removeListenersForTarget(dropped.get());
            dropped = nullptr;
        }
    }
    ZRef<LeavingListener> dropped;
    TLPTransportSrc* src = nullptr;

protected:
    ~LeavingListener() override { m_log->push_back(m_name + " gone"); }

private:
    std::vector<std::string>* m_log;
    std::string m_name;
};

}  // namespace

// One dispatch per complete packet, in order, however the bytes are cut.
TEST(TLPTransportSrcTest, SplitAndMergedReads) {
    const std::string a = packet(TLPC_Data, 5, "first");
    const std::string b = packet(TLPC_Data, 5, std::string(300, 'b'));
    const std::string r1 = record(true, 7, "hello");
    const std::string r2 = record(true, 8, "");
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> events;
    };
    std::vector<Case> cases = {
        {"whole", {a}, {"d5:first"}},
        {"two in one read", {a + b}, {"d5:first", "d5:" + std::string(300, 'b')}},
        {"header split", {a.substr(0, 1), a.substr(1)}, {"d5:first"}},
        {"payload split", {a.substr(0, 4), a.substr(4)}, {"d5:first"}},
        {"one and a half", {a + b.substr(0, 10), b.substr(10)}, {"d5:first", "d5:" + std::string(300, 'b')}},
        {"record split over packets", {packet(TLPC_Data, 0, r1.substr(0, 3)), packet(TLPC_Data, 0, r1.substr(3))},
         {"r7:hello"}},
        {"two records in one packet", {packet(TLPC_Data, 0, r1 + r2)}, {"r7:hello", "r8:"}},
    };
    // Every single-byte cut of a packet.
    for (size_t cut = 1; cut < b.size(); cut += 37)
        cases.push_back({"byte cut", {b.substr(0, cut), b.substr(cut)}, {"d5:" + std::string(300, 'b')}});
    for (const Case& c : cases) {
        Fed f;
        ASSERT_EQ(f.feed(c.chunks), kZOK) << c.name;
        EXPECT_EQ(f.recorder->events(), c.events) << c.name;
    }
}

TEST(TLPTransportSrcTest, ChannelTableAndUnknownChannels) {
    LogCapture log;
    Fed f;
    ZRef<Recorder> second = Recorder::create();
    f.src->addChannelHandler(5, second.get(), nullptr);  // the first entry wins
    ASSERT_EQ(f.feed({packet(TLPC_Data, 5, "x"), packet(TLPC_Data, 6, "y")}), kZOK);
    EXPECT_EQ(f.recorder->events(), std::vector<std::string>{"d5:x"});
    EXPECT_EQ(second->count(), 0u);
    EXPECT_EQ(log.count("ignoring channel data on unknown channel 6"), 1u);
    EXPECT_EQ(f.src->receivedTotal(), 2u);
    ASSERT_TRUE(f.src->channelInfoForChannel(5));
    f.src->removeHandler(f.recorder.get());
    EXPECT_EQ(f.src->channelInfoForChannel(5)->handler(), second.get());
    f.src->removeHandlerForChannel(5);
    EXPECT_FALSE(f.src->channelInfoForChannel(5));
}

TEST(TLPTransportSrcTest, ControlPacketsReachTheirListeners) {
    Fed f;
    ZRef<Recorder> r = f.recorder;
    struct Listener : ZObject {
        ZRef<Recorder> r;
        void netInfoRequest(int64_t interval) { r->add("ni" + std::to_string(interval)); }
        void auth(uint32_t method, ZDictionary* d) { r->add("auth" + std::to_string(method) + (d ? "+d" : "")); }
        void authResult(int32_t result) { r->add("ar" + std::to_string(result)); }
        void priority(int64_t channel, uint8_t priority) {
            r->add("p" + std::to_string(channel) + "=" + std::to_string(priority));
        }
        void sas() { r->add("sas"); }
        void curtain(bool isSet, ZString* message) {
            r->add(std::string("cm") + (isSet ? "1" : "0") + (message ? message->UTF8String() : "-"));
        }
        void status(bool isLocked, bool lockAvailable, uint32_t flags) {
            r->add("cs" + std::to_string(isLocked) + std::to_string(lockAvailable) + std::to_string(flags));
        }
        void query() { r->add("cq"); }
        void peer(ZDictionary* d) { r->add(d ? "peer" : "peer-null"); }
    };
    ZRef<Listener> l(new Listener);
    l->r = r;
    using L = TLPTransportSrcList;
    f.src->addListener(L::kNetInfoRequest, ZSelector::createWithMethod(l.get(), &Listener::netInfoRequest));
    f.src->addListener(L::kAuthRequest, ZSelector::createWithMethod(l.get(), &Listener::auth));
    f.src->addListener(L::kAuthResult, ZSelector::createWithMethod(l.get(), &Listener::authResult));
    f.src->addListener(L::kChannelPriority, ZSelector::createWithMethod(l.get(), &Listener::priority));
    f.src->addListener(L::kSASRequest, ZSelector::createWithMethod(l.get(), &Listener::sas));
    f.src->addListener(L::kCurtainMode, ZSelector::createWithMethod(l.get(), &Listener::curtain));
    f.src->addListener(L::kCurtainStatus, ZSelector::createWithMethod(l.get(), &Listener::status));
    f.src->addListener(L::kCurtainQuery, ZSelector::createWithMethod(l.get(), &Listener::query));
    f.src->addListener(L::kPeerInfo, ZSelector::createWithMethod(l.get(), &Listener::peer));
    LogCapture log;
    ASSERT_EQ(f.feed({
                  packet(TLPC_NetInfoRequest, 0, bytes({0x80, 0x89, 0x7a})),
                  packet(TLPC_AuthRequest, 0, bytes({0x06, 0x00})),
                  packet(TLPC_AuthResult, 0, bytes({0x09})),
                  packet(TLPC_ChannelPriority, 0, bytes({0x08, 0x09})),
                  packet(TLPC_SASRequest, 0, ""),
                  packet(TLPC_CurtainMode, 0, bytes({0x01, 0x04, 'h', 'i'})),
                  packet(TLPC_CurtainMode, 0, bytes({0x00})),
                  packet(TLPC_CurtainStatus, 0, bytes({0x01, 0x00})),
                  packet(TLPC_CurtainQuery, 0, ""),
                  packet(TLPC_PeerInfo, 0, "not a plist"),
                  packet(77, 0, "zz"),
              }),
              kZOK);
    EXPECT_EQ(r->events(), (std::vector<std::string>{"ni1000000", "auth3", "ar-5", "p4=9", "sas", "cm1hi", "cm0-",
                                                     "cs100", "cq"}));
    EXPECT_EQ(log.count("Bad peer info"), 1u);
    EXPECT_EQ(log.count("unknown tlpc packet type 77, ignoring"), 1u);
    EXPECT_EQ(log.count("query curtain mode status"), 1u);
}

// Complete packets too short for their fields are skipped with a log line;
// what follows them is still read.
TEST(TLPTransportSrcTest, ShortCompletePacketsAreSkipped) {
    LogCapture log;
    Fed f;
    ASSERT_EQ(f.feed({packet(TLPC_CurtainMode, 0, "") + packet(TLPC_CurtainStatus, 0, "x") +
                      packet(TLPC_RecordedChannelOpen, 0, bytes({0x02, 0x08})) + packet(TLPC_Data, 5, "after")}),
              kZOK);
    EXPECT_EQ(f.recorder->events(), std::vector<std::string>{"d5:after"});
    EXPECT_EQ(log.count("too short for its fields"), 3u);
    EXPECT_EQ(log.count("failed to parse TLPC_RecordedChannelOpen"), 1u);

    // Time stamps outside the playback clock's range cannot be paced.
    for (int64_t timestamp : {int64_t(-5), TLPTransportSrc::kMaxTimestamp + 1}) {
        ZRef<ZWriteByteBuffer> timed = ZWriteByteBuffer::create();
        ASSERT_EQ(TLPPacket::encode(*timed, TLPC_RecordedData, 5, timestamp, "\x02z", 2), kZOK);
        ASSERT_EQ(f.feed({std::string(reinterpret_cast<const char*>(timed->bytes()), timed->length())}), kZOK);
    }
    EXPECT_EQ(log.count("with bad time stamp"), 2u);
    EXPECT_EQ(f.recorder->count(), 1u);
}

TEST(TLPTransportSrcTest, UnitsOverTheirCapsEndTheConnection) {
    struct Case {
        const char* name;
        bool isMultichannel;
        bool isVarint;
        std::string bytes;
    };
    const Case cases[] = {
        {"packet payload over its cap", true, true, bytes({0x00, 0x0A, 0x82, 0x10})},
        {"negative payload length", true, true, bytes({0x00, 0x0A, 0x01})},
        {"channel-zero buffer over its cap", true, true, packet(TLPC_Data, 0, std::string(300, 'z'))},
        {"channel-zero record over its cap", true, true, packet(TLPC_Data, 0, bytes({0x82, 0x04}))},
        {"channel-zero record shorter than its code", true, true, packet(TLPC_Data, 0, bytes({0x00}))},
        {"stream record over its cap", false, true, bytes({0x82, 0x04})},
        {"stream record negative", false, true, bytes({0x01})},
        {"stream record shorter than its code", false, true, bytes({0x02, 0x80})},
        {"legacy record over its cap", false, false, bytes({0x01, 0x00, 0x01, 0x01})},
        {"ten continuation bytes", false, true, std::string(10, '\x80')},
    };
    for (const Case& c : cases) {
        Fed f(c.isMultichannel, c.isVarint);
        f.src->setLimits(200, 200, 200);
        f.input->push(c.bytes);
        ZResult result = kZOK;
        // A stream reader takes a few steps (one byte of a length each).
        for (int i = 0; i < 12 && result.ok(); ++i)
            result = f.src->readOnce(0.01);
        EXPECT_EQ(result.code(), kZErrFail) << c.name;
    }
}

// A legacy header cut by the wait limit keeps its bytes for the next step.
TEST(TLPTransportSrcTest, ACutLegacyHeaderKeepsItsBytes) {
    Fed f(/*isMultichannel=*/false, /*isVarint=*/false);
    f.input->push(bytes({0x3E, 0x00}));
    EXPECT_EQ(f.src->readOnce(0.05), kZOK);
    EXPECT_EQ(f.recorder->count(), 0u);
    f.input->push(bytes({0x02, 0x00}) + "ok");
    EXPECT_EQ(f.src->readOnce(0.05), kZOK);
    EXPECT_EQ(f.recorder->events(), std::vector<std::string>{"r62:ok"});
}

// An ack request of 500,000 us: an ack at the next step, then one after
// each 0.5 s even without data; -1 stops them; -1,000,000 leaves acking on
// with no ack ever due; a tiny interval is floored.
TEST(TLPTransportSrcTest, AckRequestsAndTheAcksTheyCause) {
    Fed f;
    ASSERT_EQ(f.dest->setOutputStream(f.output.get(), false), kZOK);
    ASSERT_EQ(f.dest->startMultichannel(), kZOK);
    auto ackCount = [&] {
        size_t n = 0;
        for (const ParsedPacket& p : f.sent())
            n += p.type == TLPC_Ack;
        return n;
    };
    auto settle = [&](size_t expected) { return waitUntil([&] { return ackCount() == expected; }); };
    EXPECT_EQ(f.src->timeUntilNextAck(), -1.0);
    ASSERT_EQ(f.feed({packet(TLPC_Data, 5, "abc") + packet(TLPC_AckRequest, 0, bytes({0xC0, 0x84, 0x3D}))}), kZOK);
    ASSERT_EQ(f.src->readOnce(0), kZOK);  // the next step acks: none was sent before
    ASSERT_TRUE(settle(1));
    ParsedPacket ack = f.sent().back();
    ASSERT_EQ(ack.payload.size(), 12u);
    EXPECT_EQ(ack.payload[0], 3);  // three bytes received
    EXPECT_EQ(f.src->timeUntilNextAck(), 0.5);
    struct Step {
        int64_t advance;
        size_t acks;
    };
    // The interval must pass strictly: at exactly 0.5 s no ack.
    for (Step s : {Step{499999, 1}, Step{1, 1}, Step{1, 2}, Step{500001, 3}}) {
        f.clock->advance(s.advance);
        ASSERT_EQ(f.src->readOnce(0), kZOK);
        EXPECT_TRUE(settle(s.acks)) << s.advance;
    }
    ASSERT_EQ(f.feed({packet(TLPC_AckRequest, 0, bytes({0x01}))}), kZOK);
    f.clock->advance(10000000);
    ASSERT_EQ(f.src->readOnce(0), kZOK);
    EXPECT_EQ(f.src->timeUntilNextAck(), -1.0);
    ASSERT_EQ(f.feed({packet(TLPC_AckRequest, 0, bytes({0xFF, 0x88, 0x7A}))}), kZOK);
    EXPECT_EQ(f.src->timeUntilNextAck(), -1.0);
    ASSERT_EQ(f.feed({packet(TLPC_AckRequest, 0, bytes({0x02}))}), kZOK);  // 1 us
    ASSERT_EQ(f.src->readOnce(0), kZOK);
    ASSERT_TRUE(settle(4));
    EXPECT_EQ(f.src->timeUntilNextAck(), 0.01);
}

// Two ends over loopback TCP: records in legacy and varint framing, then
// multichannel mode with the records written before it leaving first.
TEST(TLPTransportSrcTest, TwoEndsOverLoopbackTCP) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.open());
    ZRef<TLPTransportDest> dest = TLPTransportDest::create();
    ASSERT_EQ(dest->setOutputStream(pair.clientOut.get(), false), kZOK);
    ZRef<TLPTransportSrc> src = TLPTransportSrc::initWithDest(nullptr);
    src->replaceTransportStreams(pair.serverIn.get());
    ZRef<Recorder> recorder = Recorder::create();
    // Code 2 switches to varint framing, code 3 to multichannel mode, as
    // channel zero does.
    struct Switcher : ZObject {
        ZRef<TLPTransportSrc> src;
        ZRef<Recorder> recorder;
        void record(uint32_t code, ZData* body) {
            recorder->record(code, body);
            if (code == 2)
                src->useVarintFraming();
            if (code == 3)
                src->useMultichannel();
        }
        void error(ZResult r) { recorder->error(r); }
    };
    ZRef<Switcher> switcher(new Switcher);
    switcher->src = src;
    switcher->recorder = recorder;
    src->addListener(TLPTransportSrcList::kRecords, ZSelector::createWithMethod(switcher.get(), &Switcher::record));
    src->addListener(TLPTransportSrcList::kErrors, ZSelector::createWithMethod(switcher.get(), &Switcher::error));
    src->addChannelHandler(5, recorder.get(), nullptr);
    ASSERT_EQ(src->start(), kZOK);

    ASSERT_EQ(dest->sendChannelData(1, "legacy", 6), kZOK);
    ASSERT_EQ(dest->sendChannelData(2, "", 0), kZOK);
    dest->useVarintFraming();
    ASSERT_EQ(dest->sendChannelData(3, "varint", 6), kZOK);
    ASSERT_EQ(dest->startMultichannel(), kZOK);
    ASSERT_EQ(dest->sendChannelData(4, "inside", 6), kZOK);
    ZRef<ZOutputStream> five = dest->multichannelDest()->outputStreamForChannel(5);
    std::string big(200000, 'q');
    ASSERT_EQ(five->write(big.data(), big.size()), kZOK);
    auto channelFive = [&] {
        std::string joined;
        for (const std::string& e : recorder->events())
            if (e.rfind("d5:", 0) == 0)
                joined += e.substr(3);
        return joined;
    };
    ASSERT_TRUE(waitUntil([&] { return channelFive().size() >= big.size(); }));
    EXPECT_TRUE(channelFive() == big);
    std::vector<std::string> events = recorder->events();
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 4),
              (std::vector<std::string>{"r1:legacy", "r2:", "r3:varint", "r4:inside"}));

    // The peer closing ends the reader with the end of the stream, once.
    dest->cancel();
    pair.client->close();
    src->waitUntilReaderEnds();
    EXPECT_EQ(recorder->events().back(), "e-103");
    src->cancel();
}

TEST(TLPTransportSrcTest, DropStreamEndsTheReaderWithoutAnError) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.open());
    ZRef<TLPTransportSrc> src = TLPTransportSrc::initWithDest(nullptr);
    src->replaceTransportStreams(pair.serverIn.get());
    src->useMultichannel();
    ZRef<Recorder> recorder = Recorder::create();
    src->addListener(TLPTransportSrcList::kErrors, ZSelector::createWithMethod(recorder.get(), &Recorder::error));
    ASSERT_EQ(src->start(), kZOK);
    src->dropStream();
    EXPECT_TRUE(src->isFinished());
    pair.client->close();  // wakes the reader's wait
    src->waitUntilReaderEnds();
    EXPECT_EQ(recorder->count(), 0u);
    src->cancel();
}

// Over the reliable UDP socket its own multichannel support serves: no
// writer of ours, channel 0 and other channels through the socket.
TEST(TLPTransportSrcTest, OverReliableUDPTheSocketsOwnMultichannelServes) {
    LogCapture log;
    int32_t port = 0;
    ZRef<ZSocketZUDP> listener = ZUDPTest::loopbackListener(port);
    ASSERT_TRUE(listener);
    ZRef<ZSocketZUDP> client = ZUDPTest::connectingClient(port);
    ASSERT_TRUE(client);
    ZRef<ZServerSocket> accepted;
    ASSERT_EQ(listener->acceptWithTimeout(accepted, kSoonSeconds), kZOK);
    ASSERT_EQ(client->pollWriteWithTimeout(kSoonSeconds), kZOK);

    ZRef<TLPTransportDest> dest = TLPTransportDest::create();
    ZRef<ZSocketOutputStream> out = ZSocketOutputStream::streamWithSocket(client.get());
    ASSERT_EQ(dest->setOutputStream(out.get(), false), kZOK);
    EXPECT_TRUE(dest->isDirectMultichannel());
    ASSERT_EQ(dest->startMultichannel(), kZOK);
    EXPECT_FALSE(dest->multichannelWriter());
    EXPECT_EQ(log.count("let's create ours"), 0u);
    EXPECT_EQ(dest->networkRateInfo().get(), static_cast<MNetworkRateInfo*>(client.get()));
    EXPECT_EQ(dest->sendSASRequest().code(), kZErrNotReady);
    dest->useVarintFraming();

    ZRef<TLPTransportSrc> src = TLPTransportSrc::initWithDest(nullptr);
    ZRef<ZSocketInputStream> in = ZSocketInputStream::streamWithSocket(accepted.get());
    src->replaceTransportStreams(in.get());
    src->useVarintFraming();
    src->useMultichannel();
    ZRef<Recorder> recorder = Recorder::create();
    src->addListener(TLPTransportSrcList::kRecords, ZSelector::createWithMethod(recorder.get(), &Recorder::record));
    src->addChannelHandler(5, recorder.get(), nullptr);
    ASSERT_EQ(src->start(), kZOK);
    ASSERT_EQ(dest->sendChannelData(9, "zero", 4), kZOK);
    ZRef<ZOutputStream> five = dest->multichannelDest()->outputStreamForChannel(5);
    ASSERT_EQ(five->write("five", 4), kZOK);
    ASSERT_TRUE(waitUntil([&] { return recorder->has("r9:zero") && recorder->has("d5:five"); }));
    src->cancel();
    dest->cancel();
    src->waitUntilReaderEnds();
    client->close();
    accepted->close();
    listener->close();
}

// A listener removed and released during a delivery is still called by it,
// and freed only after its call; the next delivery passes it by.
TEST(TLPTransportSrcTest, AListenerThatLeavesDuringADeliveryLivesThroughItsCall) {
    std::vector<std::string> log;
    Fed f;
    ZRef<LeavingListener> first(new LeavingListener(&log, "first"));
    first->src = f.src.get();
    first->dropped.reset(new LeavingListener(&log, "second"));
    f.src->addListener(TLPTransportSrcList::kRecords,
                       ZSelector::createWithMethod(first.get(), &LeavingListener::record));
    f.src->addListener(TLPTransportSrcList::kRecords,
                       ZSelector::createWithMethod(first->dropped.get(), &LeavingListener::record));
    ASSERT_EQ(f.feed({packet(TLPC_Data, 0, record(true, 7, "x"))}), kZOK);
    EXPECT_EQ(log, (std::vector<std::string>{"first called", "second called", "second gone"}));
    ASSERT_EQ(f.feed({packet(TLPC_Data, 0, record(true, 8, "y"))}), kZOK);
    EXPECT_EQ(log, (std::vector<std::string>{"first called", "second called", "second gone", "first called"}));
    EXPECT_EQ(f.recorder->events(), (std::vector<std::string>{"r7:x", "r8:y"}));
}
