#include "Service/Cloud/TLHyperP2P.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Crypto/ZAESCryptorECB.h"
#include "ArborFoundation/Crypto/ZRandomStream.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Service/Cloud/TLHyperP2PDatagram.h"
#include "Service/Cloud/TLHyperTestLoop.h"
#include "Support/ZLogCapture.h"
#include "Support/ZManualTimerRunLoop.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZHexText.h"
#include "Support/ZTestStrings.h"

namespace {

using hyper_test::LoopThread;

ZRef<ZString> S(const char* text) { return ZTestString(text); }

const uint8_t kKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const char kKeyHex[] = "000102030405060708090a0b0c0d0e0f";

// hyper_p2p.py: the outside builder and reader.
std::string python(const std::string& arguments) {
    const char* source = std::getenv("TELVANE_SOURCE_DIR");
    const std::string script = std::string(source ? source : ".") + "/tests/Service/Cloud/hyper_p2p.py";
    ZPeerOutput output = ZRunPeerCommand("/usr/bin/python3 '" + script + "' " + arguments);
    EXPECT_TRUE(output.ok) << arguments;
    return output.lines().empty() ? "" : output.lines()[0];
}

std::string keyArg(bool keyed) { return keyed ? kKeyHex : "-"; }

std::vector<uint8_t> theirDatagram(bool keyed, const char* machine, const char* token, bool ack) {
    return ZBytesOfHex(python("make " + keyArg(keyed) + " " + machine + " " + (token ? token : "-") + " " +
                             (ack ? "1" : "0")));
}

std::string theirReading(bool keyed, const void* bytes, size_t length) {
    return python("read " + keyArg(keyed) + " '" + ZHexOf(bytes, length) + "'");
}

ZRef<ZAESCryptorECB> testCryptor() { return ZAESCryptorECB::cryptorWithKey(kKey, 128); }

ZRef<ZServerSocket> loopbackUDP() {
    return ZSocket::udpSocketBoundToEndpoint(
        ZSocketEndpoint::endpointWithAddress(ZSocketAddress::loopbackIPv4Address().get(), 0).get());
}

// One datagram waiting on the socket, up to the bound; empty when none came.
std::vector<uint8_t> receive(ZServerSocket* socket, double seconds = 10) {
    std::vector<uint8_t> buffer(4096);
    if (socket->pollReadWithTimeout(seconds).failed())
        return {};
    uint64_t count = 0;
    if (socket->receiveFrom(buffer.data(), buffer.size(), count, nullptr).failed())
        return {};
    buffer.resize(static_cast<size_t>(count));
    return buffer;
}

// Takes every datagram already waiting.
void drain(ZServerSocket* socket) {
    while (!receive(socket, 0).empty()) {
    }
}

// MARK: The datagram format

TEST(TLHyperP2PDatagramTest, OursAreReadByTheOutsideReaderAndTheirsByUs) {
    ZRef<ZRandomStream> random = ZRandomStream::create();
    const struct {
        bool keyed;
        bool ack;
        const char* token;
        const char* expected;
    } cases[] = {
        {false, false, nullptr, R"({"machine_uid": "server-uid"})"},
        {false, true, "tok-1", R"({"is_ack": true, "machine_uid": "server-uid", "token": "tok-1"})"},
        {true, false, "tok-1", R"({"machine_uid": "server-uid", "token": "tok-1"})"},
        {true, true, nullptr, R"({"is_ack": true, "machine_uid": "server-uid"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.keyed ? "keyed " : "plain ") + (c.ack ? "ack " : "") + (c.token ? c.token : ""));
        ZRef<ZAESCryptorECB> cryptor = c.keyed ? testCryptor() : nullptr;
        ZRef<ZData> datagram;
        ASSERT_TRUE(TLHyperP2PDatagram::make(S("server-uid").get(), c.ack, c.token ? S(c.token).get() : nullptr,
                                             cryptor.get(), 16, random.get(), datagram)
                        .ok());
        const std::string read = theirReading(c.keyed, datagram->bytes(), datagram->length());
        EXPECT_NE(std::string::npos, read.find(std::string("\"content\": ") + c.expected)) << read;
        if (c.keyed) {
            EXPECT_EQ(0u, datagram->length() % 16);
            const int pad = std::atoi(read.substr(read.find("\"pad\": ") + 7).c_str());
            EXPECT_GE(pad, 1);
            EXPECT_LE(pad, 16);
        }

        const std::vector<uint8_t> theirs = theirDatagram(c.keyed, "viewer-uid", c.token, c.ack);
        ZRef<ZMutableDictionary> content;
        ASSERT_TRUE(TLHyperP2PDatagram::read(theirs.data(), theirs.size(), cryptor.get(), 16, content).ok());
        EXPECT_EQ("viewer-uid", ZTestText(content->stringForKey(S("machine_uid").get())));
        EXPECT_EQ(c.ack, content->boolForKey(S("is_ack").get()));
        EXPECT_EQ(c.token ? c.token : "(null)", ZTestText(content->stringForKey(S("token").get())));
    }
}

TEST(TLHyperP2PDatagramTest, PadsToTheNextWholeBlock) {
    ZRef<ZRandomStream> random = ZRandomStream::create();
    ZRef<ZAESCryptorECB> cryptor = testCryptor();
    // 4 + L = 47 takes 1 pad byte; 4 + L = 48 a whole block of 16.
    const struct {
        size_t listLength;
        size_t datagramLength;
        int pad;
    } cases[] = {{43, 48, 1}, {44, 64, 16}, {0, 16, 12}, {12, 32, 16}, {27, 32, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listLength);
        const std::vector<uint8_t> list(c.listLength, 0x41);
        ZRef<ZData> sealed;
        ASSERT_TRUE(TLHyperP2PDatagram::seal(list.data(), list.size(), cryptor.get(), 16, random.get(), sealed).ok());
        EXPECT_EQ(c.datagramLength, sealed->length());
        const std::string shown = python(std::string("unseal ") + kKeyHex + " " + ZHexOf(sealed->bytes(), sealed->length()));
        EXPECT_EQ("{\"body\": \"" + ZHexOf(list.data(), list.size()) + "\", \"length\": " + std::to_string(c.listLength) +
                      ", \"pad\": " + std::to_string(c.pad) + "}",
                  shown);
    }
    // The pad is random: the same list seals differently.
    const std::vector<uint8_t> list(40, 0x41);
    ZRef<ZData> first, second;
    ASSERT_TRUE(TLHyperP2PDatagram::seal(list.data(), list.size(), cryptor.get(), 16, random.get(), first).ok());
    ASSERT_TRUE(TLHyperP2PDatagram::seal(list.data(), list.size(), cryptor.get(), 16, random.get(), second).ok());
    EXPECT_FALSE(first->isEqual(second.get()));
}

TEST(TLHyperP2PDatagramTest, BadDatagramsAreDroppedWithAReason) {
    ZRef<ZRandomStream> random = ZRandomStream::create();
    ZRef<ZAESCryptorECB> cryptor = testCryptor();
    // Frames sealed by hand: a length word, the bytes, filler.
    auto sealedWithLength = [&](uint32_t length, const std::vector<uint8_t>& body, size_t total) {
        std::vector<uint8_t> plain(total, 0x5a);
        for (int i = 0; i < 4; ++i)
            plain[i] = static_cast<uint8_t>(length >> (8 * i));
        std::copy(body.begin(), body.end(), plain.begin() + 4);
        std::vector<uint8_t> out(total);
        EXPECT_TRUE(cryptor->encrypt(plain.data(), static_cast<int64_t>(total), out.data()).ok());
        return out;
    };
    ZRef<ZMutableData> arrayList = ZPropertyList::binaryDataWithPropertyList(ZArray::arrayWithObject(S("x").get()).get());
    const std::vector<uint8_t> arrayBytes(static_cast<const uint8_t*>(arrayList->bytes()),
                                          static_cast<const uint8_t*>(arrayList->bytes()) + arrayList->length());
    ZRef<ZData> good;
    ASSERT_TRUE(TLHyperP2PDatagram::make(S("v").get(), false, nullptr, cryptor.get(), 16, random.get(), good).ok());
    const std::vector<uint8_t> goodBytes(static_cast<const uint8_t*>(good->bytes()),
                                         static_cast<const uint8_t*>(good->bytes()) + good->length());
    const struct {
        const char* label;
        bool keyed;
        std::vector<uint8_t> bytes;
        const char* logged;
    } cases[] = {
        {"unaligned", true, std::vector<uint8_t>(goodBytes.begin(), goodBytes.end() - 1), "unaligned datagram, ignoring"},
        {"empty", true, {}, "short datagram of 0 bytes"},
        {"length past the end", true, sealedWithLength(29, {}, 32), "datagram length 29 past its end (32 bytes)"},
        {"length beyond sense", true, sealedWithLength(0xffffffffu, {}, 16), "past its end"},
        {"no property list", true, sealedWithLength(4, {1, 2, 3, 4}, 16), "datagram is no property list"},
        {"not a dictionary", true, sealedWithLength(static_cast<uint32_t>(arrayBytes.size()), arrayBytes, 64),
         "datagram is no dictionary"},
        {"plain garbage", false, {'1'}, "datagram is no property list"},
        {"plain array", false, arrayBytes, "datagram is no dictionary"},
        {"keyed read as plain", false, goodBytes, "datagram is no property list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ZLogCapture log;
        ZRef<ZMutableDictionary> content;
        EXPECT_TRUE(TLHyperP2PDatagram::read(c.bytes.data(), c.bytes.size(), c.keyed ? cryptor.get() : nullptr, 16,
                                             content)
                        .failed());
        EXPECT_FALSE(content);
        EXPECT_NE(std::string::npos, log.text().find(c.logged)) << log.text();
    }
}

// MARK: The exchange

class P2PRecorder : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<P2PRecorder> create() { return ZRef<P2PRecorder>(new P2PRecorder); }
    void* conformsTo(ZClassName name) override { return ZConformsToChain<P2PRecorder, ZObject>(this, name); }
    void acked(TLHyperP2P*, ZSocketEndpoint* endpoint) {
        std::lock_guard<std::mutex> guard(lock);
        acks.push_back(endpoint ? endpoint->port() : -1);
        changed.notify_all();
    }
    void timedOut(TLHyperP2P*) {
        std::lock_guard<std::mutex> guard(lock);
        ++timeouts;
        changed.notify_all();
    }
    bool waitForAcks(size_t count) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return acks.size() >= count; });
    }
    std::vector<int32_t> ackPorts() {
        std::lock_guard<std::mutex> guard(lock);
        return acks;
    }
    int timeoutCount() {
        std::lock_guard<std::mutex> guard(lock);
        return timeouts;
    }

private:
    P2PRecorder() = default;
    ~P2PRecorder() override = default;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int32_t> acks;
    int timeouts = 0;
};

Z_DEFINE_CLASS_NAME(P2PRecorder);

class TLHyperP2PExchangeTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        loop = ZManualTimerRunLoop::create(thread.loop());
        ours = loopbackUDP();
        peer = loopbackUDP();
        ASSERT_TRUE(ours && peer);
        p2p = TLHyperP2P::create(loop.get(), S("tok-1").get(), ours.get(), S("server-uid").get(), S("viewer-uid").get(),
                                 keyed() ? testCryptor().get() : nullptr, 16);
        ASSERT_TRUE(p2p);
        p2p->ackObservers.add(ZSelector::createWithMethod(recorder.get(), &P2PRecorder::acked));
        p2p->timeoutObservers.add(ZSelector::createWithMethod(recorder.get(), &P2PRecorder::timedOut));
    }
    void TearDown() override {
        if (p2p)
            thread.sync([&] { p2p->stop(); });
    }
    bool keyed() const { return GetParam(); }

    // Sends a datagram made by the outside builder from the socket to ours.
    void sendFrom(ZServerSocket* socket, const char* machine, const char* token, bool ack) {
        const std::vector<uint8_t> datagram = theirDatagram(keyed(), machine, token, ack);
        ASSERT_TRUE(socket->sendTo(datagram.data(), datagram.size(), 0, ours->localEndpoint().get()).ok());
    }
    // Our next datagram on the socket as the outside reader shows it.
    std::string nextOnPeer(ZServerSocket* socket) {
        const std::vector<uint8_t> datagram = receive(socket);
        return datagram.empty() ? "none" : theirReading(keyed(), datagram.data(), datagram.size());
    }
    // Sends passes (one per resend period) until the peer's socket reads
    // one that carries the text, up to a bound.
    bool passUntil(ZServerSocket* socket, const std::string& text) {
        for (int i = 0; i < 200; ++i) {
            drain(socket);
            thread.sync([&] { loop->advance(TLHyperP2P::kResendSeconds); });
            if (nextOnPeer(socket).find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    ZLogCapture log;  // before the loop's thread, which logs into it
    LoopThread thread;
    ZRef<ZManualTimerRunLoop> loop;
    ZRef<ZServerSocket> ours;
    ZRef<ZServerSocket> peer;
    ZRef<P2PRecorder> recorder = P2PRecorder::create();
    ZRef<TLHyperP2P> p2p;
};

TEST_P(TLHyperP2PExchangeTest, AcknowledgesOnlyAfterThePeerWasAccepted) {
    std::vector<ZRef<ZSocketEndpoint>> candidates = {peer->localEndpoint()};
    thread.sync([&] {
        p2p->startPartyWait();
        p2p->startConnectAttempts(&candidates);
        EXPECT_TRUE(p2p->isSending());
        EXPECT_EQ(1, loop->timersTagged("TLHyperP2P restart"));
    });
    // The first pass goes out at once, without "is_ack".
    const std::string first = nextOnPeer(peer.get());
    EXPECT_NE(std::string::npos, first.find(R"("content": {"machine_uid": "server-uid", "token": "tok-1"})")) << first;
    thread.sync([&] { loop->advance(TLHyperP2P::kResendSeconds); });
    EXPECT_EQ(std::string::npos, nextOnPeer(peer.get()).find("is_ack"));

    // Another machine, or the right one with another token: refused. The
    // right peer without a token is accepted: from then on "is_ack". The
    // socket hands them over in order, so the refusals came first.
    sendFrom(peer.get(), "other-uid", "tok-1", true);
    sendFrom(peer.get(), "viewer-uid", "tok-2", true);
    sendFrom(peer.get(), "viewer-uid", nullptr, false);
    EXPECT_TRUE(passUntil(peer.get(), R"("is_ack": true)"));
    EXPECT_TRUE(recorder->ackPorts().empty());
    const std::string text = log.text();
    const size_t refused = text.find("wrong machine uid");
    ASSERT_NE(std::string::npos, refused) << text;
    EXPECT_NE(std::string::npos, text.find("wrong machine uid", refused + 1)) << text;
    EXPECT_NE(std::string::npos, text.find("machine other-uid ack 1")) << text;

    // A datagram of the peer from an endpoint not yet known adds it and it
    // gets the passes too.
    ZRef<ZServerSocket> second = loopbackUDP();
    sendFrom(second.get(), "viewer-uid", "tok-1", false);
    EXPECT_TRUE(passUntil(second.get(), R"("is_ack": true)"));
    thread.sync([&] { EXPECT_EQ(2u, p2p->candidates().size()); });

    // An acknowledgement: reported with its sender, the time limit gone.
    sendFrom(second.get(), "viewer-uid", "tok-1", true);
    ASSERT_TRUE(recorder->waitForAcks(1));
    EXPECT_EQ(std::vector<int32_t>{second->localEndpoint()->port()}, recorder->ackPorts());
    thread.sync([&] {
        EXPECT_EQ(second->localEndpoint()->port(), p2p->ackedEndpoint()->port());
        EXPECT_EQ(0, loop->timersTagged("TLHyperP2P restart"));
        loop->advance(TLHyperP2P::kRestartSeconds + 1);
        EXPECT_FALSE(p2p->isStopped());
    });
    EXPECT_EQ(0, recorder->timeoutCount());
    // A later acknowledgement is reported again; passes go on until stop.
    sendFrom(peer.get(), "viewer-uid", "tok-1", true);
    ASSERT_TRUE(recorder->waitForAcks(2));
    EXPECT_EQ(peer->localEndpoint()->port(), recorder->ackPorts()[1]);
    EXPECT_TRUE(passUntil(peer.get(), R"("is_ack": true)"));
    thread.sync([&] {
        p2p->stop();
        EXPECT_FALSE(p2p->isSending());
        EXPECT_EQ(0, loop->timersTagged("TLHyperP2P resend"));
    });
    drain(peer.get());
    thread.sync([&] { loop->advance(1); });
    EXPECT_TRUE(receive(peer.get(), 0.2).empty());
}

TEST_P(TLHyperP2PExchangeTest, NoAcknowledgementInFiveSecondsStopsOnce) {
    EXPECT_EQ(5.0, TLHyperP2P::kRestartSeconds);
    thread.sync([&] {
        p2p->startPartyWait();
        // Without candidates the limit runs but nothing is sent.
        p2p->startConnectAttempts(nullptr);
        EXPECT_FALSE(p2p->isSending());
        loop->advance(4.99);
        EXPECT_FALSE(p2p->isStopped());
    });
    EXPECT_EQ(0, recorder->timeoutCount());
    thread.sync([&] {
        loop->advance(0.02);
        EXPECT_TRUE(p2p->isStopped());
        p2p->stop();
        p2p->stop();
    });
    EXPECT_EQ(1, recorder->timeoutCount());
    const std::string text = log.text();
    const size_t first = text.find("stopped P2P");
    ASSERT_NE(std::string::npos, first) << text;
    EXPECT_EQ(std::string::npos, text.find("stopped P2P", first + 1)) << text;
}

INSTANTIATE_TEST_SUITE_P(Keys, TLHyperP2PExchangeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "keyed" : "plain"; });

TEST(TLHyperP2PTest, WithoutASocketNothingIsReadOrSent) {
    ZLogCapture log;
    LoopThread thread;
    ZRef<TLHyperP2P> p2p =
        TLHyperP2P::create(thread.loop(), nullptr, nullptr, S("server-uid").get(), S("viewer-uid").get(), nullptr, 16);
    ASSERT_TRUE(p2p);
    std::vector<ZRef<ZSocketEndpoint>> candidates = {
        ZSocketEndpoint::endpointWithAddress(ZSocketAddress::loopbackIPv4Address().get(), 9)};
    thread.sync([&] {
        p2p->startPartyWait();
        p2p->startConnectAttempts(&candidates);
        EXPECT_FALSE(p2p->isSending());
        p2p->stop();
    });
    EXPECT_NE(std::string::npos, log.text().find("not starting party wait, no udp")) << log.text();
    EXPECT_FALSE(TLHyperP2P::create(nullptr, nullptr, nullptr, S("a").get(), nullptr, nullptr, 16));
}

TEST(TLHyperP2PTest, CandidatesOfTheOtherFamilyAreSkipped) {
    ZLogCapture log;
    LoopThread thread;
    ZRef<ZServerSocket> ours = loopbackUDP();
    ZRef<ZServerSocket> peer = loopbackUDP();
    ZRef<TLHyperP2P> p2p = TLHyperP2P::create(thread.loop(), S("t").get(), ours.get(), S("server-uid").get(),
                                              S("viewer-uid").get(), nullptr, 16);
    std::vector<ZRef<ZSocketEndpoint>> candidates = {
        ZSocketEndpoint::endpointWithAddress(ZSocketAddress::loopbackIPv6Address().get(), 9), peer->localEndpoint()};
    thread.sync([&] { p2p->startConnectAttempts(&candidates); });
    // The IPv4 candidate after the skipped one still gets the pass.
    EXPECT_FALSE(receive(peer.get()).empty());
    thread.sync([&] { p2p->stop(); });
    EXPECT_NE(std::string::npos, log.text().find("Wrong socket address family ::0001:9")) << log.text();
}

}  // namespace
