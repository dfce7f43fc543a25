#include "Engine/TLP/Server/TLPServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Streams/ZDestStreamingBuffer.h"
#include "Engine/TLP/Protocol/TLPAuthMethod.h"
#include "Engine/TLP/Protocol/TLPChannelZeroCode.h"
#include "Engine/TLP/Protocol/TLPChannelZeroRecords.h"
#include "Engine/TLP/Protocol/TLPFraming.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/TLPTestSupport.h"
#include "Engine/TLP/TLPTransportDest.h"
#include "Engine/TLP/TLPTransportSrc.h"

using namespace TLPTest;

namespace {

using Bytes = std::vector<uint8_t>;

// The scripted owner: offers the methods at once and accepts the access
// code "123456" only.
class Owner : public ZObject {
public:
    static constexpr char kClassName[] = "Owner";
    ZClassName className() const override { return kClassName; }
    std::atomic<int> handOvers{0};
    std::atomic<int64_t> finishResult{1};
    void intent(TLPServer* server) { server->sendAuthMethods(kZOK, nullptr); }
    void authRequest(TLPServer* server, TLPServerAuthCredentials* credentials) {
        ++handOvers;
        server->handleUserAuthResponse(credentials->password == "123456" ? ZResult(kZOK) : ZResult(kZErrFail),
                                       /*needUserAgent=*/false);
    }
    void finished(TLPServer*, ZResult result) { finishResult = result.code(); }
};

struct Reply {
    uint32_t code = 0;
    Bytes body;
};

// The viewer's end of a loopback connection to a server.
struct Viewer {
    LoopbackPair pair;
    ZRef<TLPServer> server;
    ZRef<Owner> owner{new Owner};
    ZRef<ManualClock> clock = ManualClock::create(1000000000);
    bool isVarint = false;
    Bytes pending;

    explicit Viewer(const std::function<void(TLPServerParams&)>& configure = nullptr,
                    TLPServer::Mode mode = TLPServer::kService) {
        EXPECT_TRUE(pair.open());
        ZRef<TLPServerParams> params = TLPServerParams::create();
        params->authMethods = {kTLPAuthMethodAccessCode};
        if (configure)
            configure(*params);
        EXPECT_EQ(TLPServer::create(nullptr, pair.serverIn.get(), pair.serverOut.get(), params.get(), mode, clock.get(),
                                    server),
                  kZOK);
        server->addIntentObserver(ZSelector::createWithMethod(owner.get(), &Owner::intent));
        server->addAuthRequestObserver(ZSelector::createWithMethod(owner.get(), &Owner::authRequest));
        server->addFinishObserver(ZSelector::createWithMethod(owner.get(), &Owner::finished));
        EXPECT_EQ(server->launch(), kZOK);
    }
    ~Viewer() {
        server->stop();
        server->removeObserversForTarget(owner.get());
        pair.close();
        server->transportSource()->waitUntilReaderEnds();
    }
    void send(uint32_t code, const Bytes& body) {
        ZRef<ZWriteByteBuffer> out = ZWriteByteBuffer::create();
        ASSERT_EQ(TLPFraming::encodeRecord(*out, isVarint, code, body.data(), body.size()), kZOK);
        ASSERT_EQ(pair.clientOut->write(out->bytes(), out->length()), kZOK);
    }
    void sendRaw(uint32_t code, const std::string& body) { send(code, Bytes(body.begin(), body.end())); }
    // The next record, or false when the connection ends or time runs out.
    bool receive(Reply& reply) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            TLPRecord record;
            uint64_t consumed = 0;
            if (TLPFraming::decodeRecord(pending.data(), pending.size(), isVarint, 1 << 20, record, consumed).ok()) {
                reply.code = record.code;
                reply.body.assign(record.body, record.body + record.length);
                pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(consumed));
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            if (pair.clientIn->waitForData(0.05).failed() && pair.clientIn->waitForData(0).code() == kZErrEOF)
                return false;
            uint8_t buffer[4096];
            uint64_t n = 0;
            ZResult result = pair.clientIn->read(buffer, sizeof buffer, n);
            if (result.code() == kZErrEOF || (result.failed() && result.code() != kZErrEmpty))
                return false;
            pending.insert(pending.end(), buffer, buffer + n);
        }
    }
    // Hello as a 1.4 viewer; the server's hello comes back in legacy framing.
    void hello() {
        sendRaw(kTLPChannelZeroClientHello, std::string("TLP001.004.000", 14) + '\0');
        Reply reply;
        ASSERT_TRUE(receive(reply));
        ASSERT_EQ(reply.code, kTLPChannelZeroServerHello);
        isVarint = true;
    }
    // The error message that must come next.
    void expectError(int64_t code, const std::string& text) {
        Reply reply;
        ASSERT_TRUE(receive(reply));
        ASSERT_EQ(reply.code, kTLPChannelZeroError);
        TLPErrorRecord error;
        ZByteBuffer in(reply.body.data(), reply.body.size());
        ASSERT_EQ(error.decode(in), kZOK);
        EXPECT_EQ(error.code, code);
        EXPECT_EQ(error.text, text);
    }
    // The connection ends with the result, after no further record.
    void expectClosed(int64_t result) {
        Reply reply;
        EXPECT_FALSE(receive(reply)) << "unexpected record " << reply.code;
        EXPECT_TRUE(waitUntil([&] { return owner->finishResult.load() == result; })) << owner->finishResult.load();
    }
};

}  // namespace

TEST(TLPServerTest, HelloAndWhatComesBeforeIt) {
    struct Case {
        const char* name;
        uint32_t code;
        std::string body;
        int64_t result;
    } cases[] = {
        {"ping before hello", kTLPChannelZeroPing, "", kZErrFail},
        {"hello of 14 bytes", kTLPChannelZeroClientHello, std::string("TLP001.004.000", 14), kZErrInsufficientData},
        {"hello of 16 bytes", kTLPChannelZeroClientHello, std::string("TLP001.004.000", 14) + std::string(2, '\0'), kZErrFail},
        {"hello without TLP", kTLPChannelZeroClientHello, std::string("XYZ001.004.000", 14) + '\0', kZErrFail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Viewer viewer;
        viewer.sendRaw(c.code, c.body);
        viewer.expectClosed(c.result);
    }
}

TEST(TLPServerTest, GatesAnswerInOrder) {
    {
        SCOPED_TRACE("unencrypted");
        Viewer viewer;
        viewer.hello();
        viewer.send(kTLPChannelZeroSessionListRequest, {});
        viewer.expectError(TLPServer::kErrNoPermission, "Encryption required");
        viewer.send(kTLPChannelZeroPing, {});
        viewer.expectError(TLPServer::kErrNoPermission, "Encryption required");
    }
    {
        SCOPED_TRACE("unauthenticated");
        Viewer viewer([](TLPServerParams& p) { p.requireAuth = true; });
        viewer.hello();
        for (uint32_t code : {kTLPChannelZeroSessionListRequest, kTLPChannelZeroStartEncryption, kTLPChannelZeroBye}) {
            viewer.send(code, {1});
            viewer.expectError(TLPServer::kErrNoPermission, "Authentication required");
        }
    }
    {
        SCOPED_TRACE("request after a response");
        Viewer viewer;
        viewer.hello();
        viewer.send(kTLPChannelZeroIntent, {1, kTLPIntentRemoteControl});
        Reply methods;
        ASSERT_TRUE(viewer.receive(methods));
        EXPECT_EQ(methods.code, kTLPChannelZeroAuthMethods);
        EXPECT_EQ(methods.body, (Bytes{1 * 2, kTLPAuthMethodAccessCode}));
        viewer.send(kTLPChannelZeroAuthRequest, {kTLPAuthMethodAccessCode});
        Reply challenge;
        ASSERT_TRUE(viewer.receive(challenge));
        EXPECT_EQ(challenge.code, kTLPChannelZeroDHChallenge);
        viewer.send(kTLPChannelZeroDHResponse2, {0});  // an empty response: a failed attempt
        Reply result;
        ASSERT_TRUE(viewer.receive(result));
        EXPECT_EQ(result.code, kTLPChannelZeroAuthResult);
        EXPECT_EQ(result.body, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0}));
        for (uint32_t code : {kTLPChannelZeroAuthRequest, kTLPChannelZeroIntent, kTLPChannelZeroDHResponse2}) {
            viewer.send(code, {5});
            viewer.expectError(TLPServer::kErrNoPermission, "Authentication already failed");
        }
        EXPECT_EQ(viewer.owner->handOvers.load(), 1);
        EXPECT_FALSE(viewer.server->isAuthenticated());
        // No key came of it: encryption is refused and nothing changes.
        viewer.send(kTLPChannelZeroStartEncryption, {1});
        Reply status;
        ASSERT_TRUE(viewer.receive(status));
        EXPECT_EQ(status.code, kTLPChannelZeroEncryptionStatus);
        EXPECT_EQ(status.body, (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0}));
        EXPECT_FALSE(viewer.server->isEncrypted());
    }
    struct Refusal {
        const char* name;
        bool sendIntent;
        uint8_t method;
        uint32_t code;
    } refusals[] = {
        {"unoffered method", true, kTLPAuthMethodSystemLogin, kTLPChannelZeroAuthRequest},
        {"request before methods", false, kTLPAuthMethodAccessCode, kTLPChannelZeroAuthRequest},
        {"response without challenge", true, 0, kTLPChannelZeroDHResponse2},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        Viewer viewer;
        viewer.hello();
        if (r.sendIntent) {
            viewer.send(kTLPChannelZeroIntent, {1, kTLPIntentRemoteControl});
            Reply methods;
            ASSERT_TRUE(viewer.receive(methods));
        }
        viewer.send(r.code, {r.method});
        viewer.expectError(TLPServer::kErrWrongAuthMethod, "Wrong auth method");
        viewer.expectClosed(kZErrFail);
    }
}

TEST(TLPServerTest, SilenceBringsAPingAndAnUnansweredPingEndsTheConnection) {
    for (bool answers : {false, true}) {
        SCOPED_TRACE(answers ? "pong" : "silence");
        // A pong is served only past the encryption gate, which mode 0 has not.
        Viewer viewer(nullptr, answers ? TLPServer::kAgentLocal : TLPServer::kService);
        viewer.hello();
        const int64_t last = viewer.server->transportSource()->lastDataTime();
        viewer.clock->set(last + TLPServer::kPingSilence);
        viewer.server->pingTimerFired();  // exactly 30 s: not yet
        viewer.clock->advance(1);
        viewer.server->pingTimerFired();
        Reply ping;
        ASSERT_TRUE(viewer.receive(ping));
        EXPECT_EQ(ping.code, kTLPChannelZeroPing);
        if (answers) {
            viewer.send(kTLPChannelZeroPong, {});
            viewer.send(kTLPChannelZeroPing, {});  // its pong shows the first was handled
            Reply pong;
            ASSERT_TRUE(viewer.receive(pong));
            EXPECT_EQ(pong.code, kTLPChannelZeroPong);
        }
        viewer.clock->advance(TLPServer::kPingSilence);
        viewer.server->pingTimerFired();  // exactly 30 s after the ping: not yet
        viewer.clock->advance(1);
        viewer.server->pingTimerFired();
        if (answers) {
            // The pong cleared the ping; the silence since then brings a new one.
            Reply again;
            ASSERT_TRUE(viewer.receive(again));
            EXPECT_EQ(again.code, kTLPChannelZeroPing);
            EXPECT_EQ(viewer.owner->finishResult.load(), 1);
        } else {
            viewer.expectClosed(kZErrTimeout);
        }
    }
}

TEST(TLPServerTest, ByeEndsTheConnection) {
    Viewer viewer;
    viewer.hello();
    viewer.send(kTLPChannelZeroBye, {0});
    viewer.expectClosed(TLPServer::kErrBye);
}

namespace {

// Runs the independent Python viewer against a mode-1 server that requires
// authentication and offers the access code; answers its printed lines.
std::string runPythonViewer(const std::string& code, ZRef<Owner>& owner) {
    ZRef<ZSocketEndpoint> any = ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(), 0);
    ZRef<ZServerSocket> listener = ZSocket::tcpSocketBoundToEndpoint(any.get(), /*reuseAddress=*/false);
    if (!listener || listener->listen(1).failed())
        return "no listener";
    const std::string command = "/usr/bin/python3 " + sourceDir() + "/tests/Engine/TLP/Server/tlp_viewer.py " +
                                std::to_string(listener->localEndpoint()->port()) + " " + code + " 2>&1";
    FILE* viewer = popen(command.c_str(), "r");
    if (!viewer)
        return "no viewer";
    ZRef<ZServerSocket> accepted;
    ZRef<TLPServer> server;
    if (listener->acceptWithTimeout(accepted, kSoonSeconds).ok()) {
        ZRef<TLPServerParams> params = TLPServerParams::create();
        params->requireAuth = true;
        params->authMethods = {kTLPAuthMethodAccessCode};
        ZRef<ZSocketInputStream> in = ZSocketInputStream::streamWithSocket(accepted.get());
        ZRef<ZSocketOutputStream> out = ZSocketOutputStream::streamWithSocket(accepted.get());
        EXPECT_EQ(TLPServer::create(nullptr, in.get(), out.get(), params.get(), TLPServer::kService, nullptr, server),
                  kZOK);
        server->addIntentObserver(ZSelector::createWithMethod(owner.get(), &Owner::intent));
        server->addAuthRequestObserver(ZSelector::createWithMethod(owner.get(), &Owner::authRequest));
        server->addFinishObserver(ZSelector::createWithMethod(owner.get(), &Owner::finished));
        EXPECT_EQ(server->launch(), kZOK);
    }
    std::string output;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, viewer))
        output.append(buffer, n);
    const int status = pclose(viewer);
    if (server) {
        server->stop();
        server->removeObserversForTarget(owner.get());
        server->transportSource()->waitUntilReaderEnds();
    }
    if (accepted)
        accepted->close();
    listener->close();
    return status == 0 ? output : output + "exit " + std::to_string(status);
}

}  // namespace

TEST(TLPServerTest, PythonViewerAuthenticatesEncryptsAndSaysBye) {
    ZRef<Owner> owner(new Owner);
    EXPECT_EQ(runPythonViewer("123456", owner),
              "hello TLP001.004.000\nmethods 5\nresult 0 token 64\nstatus 0\npong\nclosed\n");
    EXPECT_TRUE(waitUntil([&] { return owner->finishResult.load() == TLPServer::kErrBye; }));
    EXPECT_EQ(owner->handOvers.load(), 1);

    ZRef<Owner> refusing(new Owner);
    EXPECT_EQ(runPythonViewer("654321", refusing), "hello TLP001.004.000\nmethods 5\nresult -1 token 0\n");
}

// What the owner reads of a connection while holding its own lock (state,
// intent, authentication, start time, relay port, selected session, token)
// never waits for that connection's I/O. Here an agent-side server, whose
// records wait for room, is stuck answering pings to an output that takes
// nothing, with its lock held.
TEST(TLPServerTest, StateIsReadWhileTheConnectionIsStuckWriting) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.open());
    std::atomic<bool> isReleased{false};
    ZRef<HookedOutputStream> output = HookedOutputStream::create();
    output->hook = [&](size_t, const uint8_t*, uint64_t) {
        EXPECT_TRUE(waitUntil([&] { return isReleased.load(); }));
    };
    ZRef<TLPServer> server;
    ASSERT_EQ(TLPServer::create(nullptr, pair.serverIn.get(), output.get(), TLPServerParams::create().get(),
                                TLPServer::kAgentLocal, nullptr, server),
              kZOK);
    ASSERT_EQ(server->launch(), kZOK);
    ZRef<TLPTransportDest> dest = server->transportDestination();
    // A 1.4 hello, then more pings than the record buffer has room for
    // pongs (two bytes each).
    std::string flood = std::string("\x00\x00\x0f\x00", 4) + std::string("TLP001.004.000", 14) + '\0';
    for (int i = 0; i < 20000; ++i)
        flood += std::string("\x02\x7c", 2);
    ASSERT_EQ(pair.clientOut->write(flood.data(), flood.size()), kZOK);
    // A full buffer with pings left: the reader waits for room.
    MDestStreamBuffer* buffer = ZConformsTo<MDestStreamBuffer>(dest->writeStream());
    ASSERT_TRUE(buffer);
    ASSERT_TRUE(waitUntil([&] { return buffer->freeSpace() < 2; }));
    std::atomic<bool> isRead{false};
    std::thread owner([&] {
        uint8_t token[TLPServer::kTokenLength];
        server->sessionToken(token);
        EXPECT_EQ(server->sessionState(), 0);
        EXPECT_EQ(server->intent(), kTLPIntentNone);
        EXPECT_FALSE(server->isAuthenticated());
        EXPECT_EQ(server->sessionStartTime(), 0);
        EXPECT_EQ(server->relayPort(), 0);
        EXPECT_FALSE(server->selectedSession());
        isRead = true;
    });
    EXPECT_TRUE(waitUntil([&] { return isRead.load(); }, 5.0));
    isReleased = true;
    owner.join();
    server->stop();
    pair.close();
    server->transportSource()->waitUntilReaderEnds();
}
