// The round-trip latency of framed property-list messages on loopback TCP
// against its natural peer, a raw TCP ping-pong of the same number of bytes.
//
// Framed: a client loop thread sends one message with ZIOPlistStream; an echo
// loop thread receives it and sends it back; the client sends the next when
// the echo is delivered. A batch of round trips runs inside the client's loop,
// so the bench thread only starts it and waits for its end (one hop per
// batch). Raw: the bench thread writes the same bytes and reads them back from
// an echo thread, both blocking. The ratio counter is framed time over raw.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Messaging/ZIOPlistStream.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZBenchLoopback.h"
#include "Support/ZBenchRequire.h"

namespace {

using ZBench::loopbackPair;

// The message of every round trip: a small request with a payload of the
// given size.
ZRef<ZDictionary> makeMessage(size_t payload) {
    std::string bytes(payload, 'p');
    return ZMutableDictionary::dictionaryWithObjectsAndKeys(
        {ZString::stringWithUTF8String("ping").get(), ZString::stringWithUTF8String("method").get(),
         ZNumber::numberWithInt(42).get(), ZString::stringWithUTF8String("seq").get(),
         ZData::dataWithBytes(bytes.data(), bytes.size()).get(), ZString::stringWithUTF8String("payload").get(),
         nullptr});
}

// Both framed ends, each on a loop thread of its own.
class FramedSide : public ZObject {
public:
    explicit FramedSide(size_t payload) : m_message(makeMessage(payload)), m_doneFd(eventfd(0, EFD_CLOEXEC)) {
        auto [client, server] = loopbackPair();
        m_clientSocket = ZSocket::socketWithDescriptor(client);
        m_serverSocket = ZSocket::socketWithDescriptor(server);
        m_clientLoop = ZRunLoop::create();
        m_serverLoop = ZRunLoop::create();
        if (!isValid())
            return;
        m_client = ZIOPlistStream::streamWithSocket(m_clientLoop.get(), m_clientSocket.get(), "ZRPCClient");
        m_server = ZIOPlistStream::streamWithSocket(m_serverLoop.get(), m_serverSocket.get(), "ZRPCServerClient");
        m_server->setDelegate(ZSelector::createWithMethod(this, &FramedSide::serverReceived));
        m_clientThread = std::thread([this] { ZBenchRequire(m_clientLoop->runUntil(0), "runUntil"); });
        m_serverThread = std::thread([this] { ZBenchRequire(m_serverLoop->runUntil(0), "runUntil"); });
    }
    bool isValid() const { return m_clientSocket && m_serverSocket && m_clientLoop && m_serverLoop && m_doneFd >= 0; }
    // Stops both loops; the streams are closed once no loop runs them.
    void shutdown() {
        if (m_clientThread.joinable()) {
            m_clientLoop->stop();
            m_serverLoop->stop();
            m_clientThread.join();
            m_serverThread.join();
        }
        if (m_client)
            m_client->close();
        if (m_server)
            m_server->close();
        if (m_doneFd >= 0)
            ::close(m_doneFd);
        m_doneFd = -1;
    }
    // Runs rounds round trips inside the client's loop and waits for them.
    bool runBatch(int rounds) {
        m_remaining = rounds;
        ZBenchRequire(m_clientLoop->performSelector(ZSelector::createWithMethod(this, &FramedSide::sendNext), false),
                      "performSelector");
        uint64_t value = 0;
        return ::read(m_doneFd, &value, sizeof(value)) == sizeof(value) && !m_hasFailed;
    }
    // The bytes of one frame, for the raw peer.
    size_t frameSize() const {
        ZRef<ZMutableData> body = ZPropertyList::binaryDataWithPropertyList(m_message.get());
        return 4 + (body ? body->length() : 0);
    }

protected:
    ~FramedSide() override { shutdown(); }

private:
    // Client loop thread.
    void sendNext() {
        m_client->setDelegate(ZSelector::createWithMethod(this, &FramedSide::clientReceived));
        m_client->sendMessage(m_message.get(), nullptr);
    }
    void clientReceived(ZIOPlistStream*, ZObject* message, ZResult result) {
        if (result.failed() || !message)
            m_hasFailed = true;
        if (--m_remaining > 0 && !m_hasFailed) {
            sendNext();
            return;
        }
        uint64_t one = 1;
        ssize_t written = ::write(m_doneFd, &one, sizeof(one));
        (void)written;
    }
    // Server loop thread.
    void serverReceived(ZIOPlistStream* stream, ZObject* message, ZResult result) {
        if (result.failed())
            return;
        stream->setDelegate(ZSelector::createWithMethod(this, &FramedSide::serverReceived));
        stream->sendMessage(message, nullptr);
    }

    ZRef<ZDictionary> m_message;
    int m_doneFd;
    ZRef<ZSocket> m_clientSocket, m_serverSocket;
    ZRef<ZRunLoop> m_clientLoop, m_serverLoop;
    ZRef<ZIOPlistStream> m_client, m_server;
    std::thread m_clientThread, m_serverThread;
    int m_remaining = 0;               // client loop thread
    std::atomic<bool> m_hasFailed{false};
};

constexpr int kRounds = 200;

void BM_FramedMessageRoundTrip(benchmark::State& state) {
    ZRef<FramedSide> framed(new FramedSide(static_cast<size_t>(state.range(0))));
    if (!framed->isValid()) {
        state.SkipWithError("no loopback pair");
        return;
    }
    for (auto _ : state) {
        if (!framed->runBatch(kRounds)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRounds);
    framed->shutdown();
}
BENCHMARK(BM_FramedMessageRoundTrip)->Arg(16)->Arg(16384)->UseRealTime();

void BM_RawTCPPingPong(benchmark::State& state) {
    ZRef<FramedSide> sizing(new FramedSide(static_cast<size_t>(state.range(0))));
    const size_t frameSize = sizing->frameSize();
    sizing->shutdown();
    ZBench::RawEcho raw(frameSize);
    if (!raw.isValid()) {
        state.SkipWithError("no loopback pair");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < kRounds; ++i)
            raw.roundTrip();
    }
    state.SetItemsProcessed(state.iterations() * kRounds);
}
BENCHMARK(BM_RawTCPPingPong)->Arg(16)->Arg(16384)->UseRealTime();

// Both in the same run, in alternating batches so that machine noise falls on
// both alike. ratio_to_raw_tcp: framed round-trip time over raw (1 would mean
// the framing, the property lists and the loops add nothing). Beside them the
// design's floor, the same chained round trips between two ppoll loops (one
// ppoll, one recv and one send a message): floor_* counters, and
// ratio_to_floor, framed over it.
void BM_FramedMessageRatio(benchmark::State& state) {
    ZRef<FramedSide> framed(new FramedSide(static_cast<size_t>(state.range(0))));
    if (!framed->isValid()) {
        state.SkipWithError("no loopback pair");
        return;
    }
    ZBench::RawEcho raw(framed->frameSize());
    if (!raw.isValid()) {
        framed->shutdown();
        state.SkipWithError("no loopback pair");
        return;
    }
    ZBench::PollPingPong floorLoops(framed->frameSize());
    if (!floorLoops.isValid()) {
        framed->shutdown();
        state.SkipWithError("no ppoll floor");
        return;
    }
    double ours = 0, theirs = 0, floor = 0;
    for (auto _ : state) {
        if (!ZBench::timeAgainstRaw([&](int rounds) { return framed->runBatch(rounds); }, raw, kRounds, ours,
                                    theirs)) {
            state.SkipWithError("round trip failed");
            break;
        }
        const double floorSeconds = ZBench::timeFloor(floorLoops, kRounds);
        if (floorSeconds < 0) {
            state.SkipWithError("floor round trip failed");
            break;
        }
        floor += floorSeconds;
    }
    framed->shutdown();
    const double rounds = static_cast<double>(state.iterations()) * kRounds;
    state.counters["framed_us_per_round_trip"] = rounds > 0 ? ours / rounds * 1e6 : 0;
    state.counters["raw_tcp_us_per_round_trip"] = rounds > 0 ? theirs / rounds * 1e6 : 0;
    state.counters["ratio_to_raw_tcp"] = theirs > 0 ? ours / theirs : 0;
    state.counters["floor_us_per_round_trip"] = rounds > 0 ? floor / rounds * 1e6 : 0;
    state.counters["floor_ratio_to_raw_tcp"] = theirs > 0 ? floor / theirs : 0;
    state.counters["ratio_to_floor"] = floor > 0 ? ours / floor : 0;
}
BENCHMARK(BM_FramedMessageRatio)->Arg(16)->Arg(16384)->UseRealTime()->Iterations(50);

// The user-space work of one message without the sockets: its frame made
// (the property list encoded behind the length field) and its body decoded,
// as each end does for every message it sends and receives.
void BM_FramedMessageCodec(benchmark::State& state) {
    ZRef<ZDictionary> message = makeMessage(static_cast<size_t>(state.range(0)));
    ZRef<ZMutableData> frame = ZMutableData::dataWithCapacity(4096);
    for (auto _ : state) {
        ZBenchRequire(frame->setLength(4).ok(), "setLength");
        ZBenchRequire(ZPropertyList::appendToData(message.get(), frame.get()).ok(), "appendToData");
        ZRef<ZObject> decoded =
            ZPropertyList::propertyListWithBytes(static_cast<const uint8_t*>(frame->bytes()) + 4, frame->length() - 4);
        ZBenchRequire(decoded.get() != nullptr, "propertyListWithBytes");
        benchmark::DoNotOptimize(decoded.get());
    }
}
BENCHMARK(BM_FramedMessageCodec)->Arg(16)->Arg(16384);

}  // namespace
