// Reliable UDP connections moving data end to end on 127.0.0.1: several
// channels in both directions at once, directly and through a relay that
// drops, duplicates and reorders datagrams; best-effort messages; and the
// switch to encrypted payloads in the order the protocol uses.
#include "ArborModules/ZUDP/ZSocketZUDP.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborModules/ZUDP/ZSocketZUDPTestSupport.h"
#include "Support/ZUDPRelay.h"

using namespace ZUDPTest;

namespace {

// Upper bound of one direction's transfer; the loaded CI machine is slow.
constexpr double kTransferSeconds = 15.0;

struct Plan {
    uint32_t channel;
    size_t bytes;
};

uint32_t seedFor(uint32_t side, uint32_t channel) { return side * 1000 + channel; }

// Writes each planned channel from a thread of its own: channel 0 through the
// socket's write (with its -101 and write poll), the others through their
// channel streams.
class Writers {
public:
    ~Writers() { join(); }
    void start(ZSocketZUDP* socket, const std::vector<Plan>& plans, uint32_t side) {
        for (const Plan& plan : plans) {
            m_threads.emplace_back([this, socket, plan, side] {
                int32_t result = write(socket, plan, side);
                int32_t expected = 0;
                if (result != 0)
                    m_failure.compare_exchange_strong(expected, result);
            });
        }
    }
    // The first failure code, or 0.
    int32_t join() {
        for (std::thread& thread : m_threads)
            thread.join();
        m_threads.clear();
        return m_failure;
    }

private:
    static int32_t write(ZSocketZUDP* socket, const Plan& plan, uint32_t side) {
        std::vector<uint8_t> bytes = pattern(seedFor(side, plan.channel), plan.bytes);
        // Uneven pieces, so that packets and ring ends do not line up.
        const size_t pieces[] = {1, 4093, 16384, 777, 65536, 1366};
        size_t offset = 0;
        if (plan.channel == 0) {
            for (size_t i = 0; offset < bytes.size(); ++i) {
                size_t length = std::min(pieces[i % 6], bytes.size() - offset);
                uint64_t count = 0;
                ZResult result = socket->write(bytes.data() + offset, length, count, nullptr);
                if (result == kZErrInProgress) {
                    ZResult waited = socket->pollWriteWithTimeout(kTransferSeconds);
                    if (waited.failed())
                        return waited.code();
                    --i;
                    continue;
                }
                if (result.failed())
                    return result.code();
                if (count != length)
                    return kZErrIncomplete;
                offset += length;
            }
            return 0;
        }
        ZRef<ZOutputStream> stream = socket->outputStreamForChannel(plan.channel);
        if (!stream)
            return kZErrFail;
        for (size_t i = 0; offset < bytes.size(); ++i) {
            size_t length = std::min(pieces[i % 6], bytes.size() - offset);
            ZResult result = stream->write(bytes.data() + offset, length);
            if (result.failed())
                return result.code();
            offset += length;
        }
        return 0;
    }

    std::vector<std::thread> m_threads;
    std::atomic<int32_t> m_failure{0};
};

// Reads until every planned channel has its bytes, checking each byte and the
// channels' checksums: "" when all came in order, else what went wrong.
std::string readAll(ZSocketZUDP* socket, const std::vector<Plan>& plans, uint32_t side, uint64_t* total = nullptr) {
    std::map<uint32_t, size_t> expected;
    std::map<uint32_t, std::vector<uint8_t>> received;
    for (const Plan& plan : plans)
        expected[plan.channel] = plan.bytes;
    size_t complete = 0;
    for (const Plan& plan : plans)
        complete += plan.bytes == 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kTransferSeconds);
    uint8_t buffer[8192];
    while (complete < plans.size()) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::string state = "timed out:";
            for (const Plan& plan : plans)
                state += " " + std::to_string(plan.channel) + "=" + std::to_string(received[plan.channel].size());
            return state;
        }
        uint32_t channel = 0;
        uint64_t count = 0;
        ZResult result = socket->readPacket(channel, buffer, sizeof(buffer), count);
        if (result == kZErrEmpty) {
            ZResult polled = socket->pollReadWithTimeout(0.5);
            if (polled.failed() && polled != kZErrEmpty)
                return "poll failed " + std::to_string(polled.code());
            continue;
        }
        if (result.failed())
            return "read failed " + std::to_string(result.code());
        auto plan = expected.find(channel);
        if (plan == expected.end())
            return "bytes on unknown channel " + std::to_string(channel);
        std::vector<uint8_t>& got = received[channel];
        if (got.size() + count > plan->second)
            return "too many bytes on channel " + std::to_string(channel);
        for (uint64_t i = 0; i < count; ++i) {
            if (buffer[i] != patternByte(seedFor(side, channel), got.size() + i))
                return "channel " + std::to_string(channel) + " differs at " + std::to_string(got.size() + i);
        }
        got.insert(got.end(), buffer, buffer + count);
        if (total)
            *total += count;
        if (got.size() == plan->second)
            ++complete;
    }
    for (const Plan& plan : plans) {
        std::vector<uint8_t> sent = pattern(seedFor(side, plan.channel), plan.bytes);
        const std::vector<uint8_t>& got = received[plan.channel];
        if (checksum(got.data(), got.size()) != checksum(sent.data(), sent.size()))
            return "checksum of channel " + std::to_string(plan.channel);
    }
    return "";
}

// Reads exactly length stream bytes of one channel.
std::string readExactly(ZSocketZUDP* socket, uint32_t channel, size_t length) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kSoonSeconds);
    char buffer[4096];
    while (text.size() < length && std::chrono::steady_clock::now() < deadline) {
        uint32_t from = 0;
        uint64_t count = 0;
        ZResult result = socket->readPacket(from, buffer, std::min(sizeof(buffer), length - text.size()), count);
        if (result == kZErrEmpty) {
            EXPECT_TRUE(socket->pollReadWithTimeout(0.5).ok());
            continue;
        }
        if (result.failed() || from != channel)
            return "read " + std::to_string(result.code()) + " on channel " + std::to_string(from);
        text.append(buffer, count);
    }
    return text;
}

// A listener, a client and the child that accepted it, directly or through
// the relay.
struct Pair {
    ZRef<ZSocketZUDP> listener;
    ZRef<ZSocketZUDP> client;
    ZRef<ZSocketZUDP> server;
    std::unique_ptr<ZUDPRelay> relay;

    bool open(const ZUDPRelay::Impairment* impairment = nullptr, uint32_t seed = 1) {
        int32_t port = 0;
        listener = loopbackListener(port);
        if (!listener)
            return false;
        int32_t target = port;
        if (impairment) {
            relay = std::make_unique<ZUDPRelay>(static_cast<uint16_t>(port), seed);
            if (!relay->isRunning())
                return false;
            relay->setImpairment(ZUDPRelay::kToServer, *impairment);
            relay->setImpairment(ZUDPRelay::kToClient, *impairment);
            target = relay->frontPort();
        }
        client = connectingClient(target);
        if (!client || client->pollWriteWithTimeout(kSoonSeconds) != kZOK)
            return false;
        ZRef<ZServerSocket> accepted;
        if (listener->acceptWithTimeout(accepted, kSoonSeconds).failed())
            return false;
        server.reset(ZConformsTo<ZSocketZUDP>(accepted));
        return server && server->state() == ZSocketZUDP::kStateConnected;
    }
    void close() {
        for (ZSocketZUDP* socket : {client.get(), server.get(), listener.get()}) {
            if (socket)
                socket->close();
        }
    }
    ~Pair() { close(); }
};

// Both directions at once; on a failure the sockets are closed so that
// blocked writers return.
void transfer(Pair& pair, const std::vector<Plan>& fromClient, const std::vector<Plan>& fromServer) {
    Writers clientWriters;
    Writers serverWriters;
    clientWriters.start(pair.client.get(), fromClient, 1);
    serverWriters.start(pair.server.get(), fromServer, 2);
    auto atServer = std::async(std::launch::async, [&] { return readAll(pair.server.get(), fromClient, 1); });
    std::string atClient = readAll(pair.client.get(), fromServer, 2);
    std::string serverResult = atServer.get();
    EXPECT_EQ(atClient, "");
    EXPECT_EQ(serverResult, "");
    if (!atClient.empty() || !serverResult.empty())
        pair.close();
    EXPECT_EQ(clientWriters.join(), 0);
    EXPECT_EQ(serverWriters.join(), 0);
}

size_t total(const std::vector<Plan>& plans) {
    size_t sum = 0;
    for (const Plan& plan : plans)
        sum += plan.bytes;
    return sum;
}

}  // namespace

TEST(ZSocketZUDPTransferTest, ChannelsInBothDirectionsArriveWholeAndInOrder) {
    Pair pair;
    ASSERT_TRUE(pair.open());
    const std::vector<Plan> fromClient = {{0, 512 * 1024}, {1, 384 * 1024}, {2, 256 * 1024}, {200, 384 * 1024}};
    const std::vector<Plan> fromServer = {{0, 384 * 1024}, {5, 512 * 1024}, {77, 256 * 1024}};
    transfer(pair, fromClient, fromServer);

    // Every byte was acknowledged, and the counters saw them all.
    pair.client->waitForPendingWrites();
    pair.server->waitForPendingWrites();
    ZNetworkRateInfo info = pair.client->networkRateInfo();
    EXPECT_GT(info.rtt, 0);
    EXPECT_GT(info.rate, 0);
    EXPECT_EQ(info.pending, 0);
    EXPECT_GT(info.time, 0);
    EXPECT_EQ(pair.client->bytesWritten(), total(fromClient));
    EXPECT_EQ(pair.client->bytesRead(), total(fromServer));
    EXPECT_EQ(pair.client->pollEvents(kZRunLoopEventWrite), kZRunLoopEventWrite);
    EXPECT_EQ(pair.client->pollEvents(kZRunLoopEventRead), 0u);
}

struct LossCase {
    uint32_t seed;
    double drop;
    double duplicate;
    double reorder;
};

class ZSocketZUDPLossyTransferTest : public testing::TestWithParam<LossCase> {};

TEST_P(ZSocketZUDPLossyTransferTest, EveryByteArrivesInOrderThroughTheRelay) {
    const LossCase& loss = GetParam();
    ZUDPRelay::Impairment impairment;
    impairment.dropRate = loss.drop;
    impairment.duplicateRate = loss.duplicate;
    impairment.reorderRate = loss.reorder;
    Pair pair;
    ASSERT_TRUE(pair.open(&impairment, loss.seed));
    const std::vector<Plan> fromClient = {{0, 1024 * 1024}, {3, 512 * 1024}};
    const std::vector<Plan> fromServer = {{0, 512 * 1024}, {4, 512 * 1024}};
    transfer(pair, fromClient, fromServer);
    ZUDPRelay::Counters toServer = pair.relay->counters(ZUDPRelay::kToServer);
    ZUDPRelay::Counters toClient = pair.relay->counters(ZUDPRelay::kToClient);
    // The impairments really happened.
    if (loss.drop > 0) {
        EXPECT_GT(toServer.dropped + toClient.dropped, 0u);
    }
    if (loss.duplicate > 0) {
        EXPECT_GT(toServer.duplicated + toClient.duplicated, 0u);
    }
    if (loss.reorder > 0) {
        EXPECT_GT(toServer.reordered + toClient.reordered, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(ZSocketZUDPRelay, ZSocketZUDPLossyTransferTest,
                         testing::Values(LossCase{1, 0.02, 0.01, 0.02}, LossCase{7, 0.03, 0.0, 0.05},
                                         LossCase{42, 0.0, 0.05, 0.10}));

TEST(ZSocketZUDPTransferTest, MessagesArriveWholeBesideStreamBytes) {
    Pair pair;
    ASSERT_TRUE(pair.open());
    const size_t sizes[] = {1, 1365, 1366, 3000, 20000};
    EXPECT_EQ(pair.client->sendMessage(301, "", 0, 0).code(), kZOK);  // an empty message queues nothing
    for (size_t i = 0; i < 5; ++i) {
        std::vector<uint8_t> bytes = pattern(static_cast<uint32_t>(i), sizes[i]);
        ASSERT_EQ(pair.client->sendMessage(300 + static_cast<uint32_t>(i), bytes.data(), bytes.size(), 0).code(), kZOK);
    }
    uint64_t count = 0;
    ASSERT_EQ(pair.client->write("stream", 6, count, nullptr).code(), kZOK);

    std::vector<std::pair<uint32_t, ZRef<ZData>>> messages;
    ASSERT_TRUE(waitUntil([&] {
        uint32_t channel = 0;
        uint32_t flags = 7;
        ZRef<ZData> data;
        while (pair.server->readMessage(channel, flags, data) == kZOK) {
            EXPECT_EQ(flags, 0u);
            messages.emplace_back(channel, data);
        }
        return messages.size() >= 5;
    }));
    ASSERT_EQ(messages.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(messages[i].first, 300 + i);
        std::vector<uint8_t> bytes = pattern(static_cast<uint32_t>(i), sizes[i]);
        ASSERT_EQ(messages[i].second->length(), sizes[i]);
        EXPECT_EQ(std::memcmp(messages[i].second->bytes(), bytes.data(), sizes[i]), 0) << i;
    }
    EXPECT_EQ(readExactly(pair.server.get(), 0, 6), "stream");
    uint32_t channel = 0;
    uint32_t flags = 0;
    ZRef<ZData> none;
    EXPECT_EQ(pair.server->readMessage(channel, flags, none).code(), kZErrEmpty);
}

// Both ends switch as the protocol does: read decryption on, the answer out,
// wait until it is acknowledged, write encryption on. What crosses the relay
// afterwards carries no plaintext, and both directions still arrive intact.
TEST(ZSocketZUDPTransferTest, EncryptionSwitchedOnInProtocolOrderOnBothSides) {
    const std::string marker = "TELVANE-PLAINTEXT-MARKER.";
    std::atomic<int> markedDatagrams{0};
    std::atomic<int> unalignedData{0};
    std::atomic<bool> isEncrypting{false};
    Pair pair;
    {
        // The observer is installed before any traffic.
        int32_t port = 0;
        pair.listener = loopbackListener(port);
        ASSERT_TRUE(pair.listener);
        pair.relay = std::make_unique<ZUDPRelay>(static_cast<uint16_t>(port), 3);
        pair.relay->setObserver([&](ZUDPRelay::Direction, const uint8_t* bytes, size_t length) {
            std::string datagram(reinterpret_cast<const char*>(bytes), length);
            if (datagram.find("PLAINTEXT-MARKER") != std::string::npos)
                ++markedDatagrams;
            if (isEncrypting && length > 6 && bytes[0] == kZUDPData && (length - 6) % 16 != 0)
                ++unalignedData;
        });
        pair.client = connectingClient(pair.relay->frontPort());
        ASSERT_TRUE(pair.client);
        ASSERT_EQ(pair.client->pollWriteWithTimeout(kSoonSeconds).code(), kZOK);
        ZRef<ZServerSocket> accepted;
        ASSERT_EQ(pair.listener->acceptWithTimeout(accepted, kSoonSeconds).code(), kZOK);
        pair.server.reset(ZConformsTo<ZSocketZUDP>(accepted));
        ASSERT_TRUE(pair.server);
    }
    ZSocketZUDP* client = pair.client.get();
    ZSocketZUDP* server = pair.server.get();
    std::string text;
    while (text.size() < 8192)
        text += marker;
    auto send = [](ZSocketZUDP* socket, uint32_t channel, const std::string& bytes) {
        ZRef<ZOutputStream> stream = socket->outputStreamForChannel(channel);
        return stream ? stream->write(bytes.data(), bytes.size()).code() : kZErrFail;
    };

    // Plain in both directions first.
    ASSERT_EQ(send(client, 1, text), kZOK);
    ASSERT_EQ(send(server, 1, text), kZOK);
    EXPECT_EQ(readExactly(server, 1, text.size()), text);
    EXPECT_EQ(readExactly(client, 1, text.size()), text);
    client->waitForPendingWrites();
    server->waitForPendingWrites();
    EXPECT_GT(markedDatagrams.load(), 0);

    ZRef<ZData> key = ZData::dataWithBytes("0123456789abcdef", 16);
    ASSERT_EQ(send(client, 0, "ENC?"), kZOK);
    ASSERT_EQ(readExactly(server, 0, 4), "ENC?");
    server->enableReadEncryption(key.get());
    ASSERT_EQ(send(server, 0, "OK"), kZOK);
    server->waitForPendingWrites();
    server->enableWriteEncryption(key.get());

    ASSERT_EQ(readExactly(client, 0, 2), "OK");
    client->enableReadEncryption(key.get());
    client->waitForPendingWrites();
    client->enableWriteEncryption(key.get());
    isEncrypting = true;
    const int plainMarked = markedDatagrams.load();

    // The server answers only once it has heard the client encrypted, so
    // the client already decrypts by then.
    std::string longer;
    while (longer.size() < 96 * 1024)
        longer += marker;
    ASSERT_EQ(send(client, 2, longer), kZOK);
    EXPECT_EQ(readExactly(server, 2, longer.size()), longer);
    ASSERT_EQ(send(server, 2, longer), kZOK);
    EXPECT_EQ(readExactly(client, 2, longer.size()), longer);
    client->waitForPendingWrites();
    server->waitForPendingWrites();
    EXPECT_EQ(markedDatagrams.load(), plainMarked);
    EXPECT_EQ(unalignedData.load(), 0);
}
