#include "ArborModules/RPC/ZRPCClient.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Sockets/ZLoopbackSockets.h"
#include "ArborModules/RPC/ZRPCServer.h"
#include "ArborModules/RPC/ZRPCServerClient.h"
#include "ArborModules/RPC/ZRPCTestSupport.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZForkedChild.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZSelfExec.h"
#include "Support/ZTestStrings.h"

using namespace ZRPCTest;

namespace {

// Answers every "hello" with "ack", its "n" and the uid the server saw.
void acknowledge(ZRPCServer* server, ZRPCServerClient* client, ZDictionary* message) {
    if (nameOf(message) != "hello")
        return;
    ZRef<ZMutableDictionary> reply = ZRPCTest::message("ack", message->intForKey(ZTestString("n").get()));
    EXPECT_TRUE(reply->setIntegerForKey(client->hasPeerUserId() ? static_cast<int64_t>(client->peerUserId()) : -1,
                                        ZTestString("uid").get()).ok());
    server->sendMessageToClient(client, reply.get());
}

// A started server on 127.0.0.1 that acknowledges, with its recorder.
struct ServerFixture {
    int32_t port = 0;
    ZRef<ZRPCServer> server;
    ZRef<Recorder> recorder{new Recorder};
    ServerFixture() {
        server = loopbackServer(port);
        if (!server)
            return;
        recorder->observe(server.get());
        recorder->onServerMessage = acknowledge;
        EXPECT_TRUE(server->start().ok());
    }
    ~ServerFixture() {
        if (server)
            server->stop();
    }
};

// A Python program that prints one line with the port it listens on, run
// beside the test; its output is read after it ends.
class PythonServerPeer {
public:
    explicit PythonServerPeer(const std::string& program) {
        m_path = ZWriteTemporaryFile(std::string(kPythonFraming) + R"PY(
l = socket.socket()
l.bind(('127.0.0.1', 0))
l.listen(1)
print(l.getsockname()[1], flush=True)
l.settimeout(30)
c, _ = l.accept()
c.settimeout(30)
)PY" + program);
        m_pipe = popen(("timeout 60 /usr/bin/python3 " + m_path).c_str(), "r");
        char line[64] = {};
        if (m_pipe && fgets(line, sizeof line, m_pipe))
            m_port = std::atoi(line);
    }
    ~PythonServerPeer() {
        finish();
        if (!m_path.empty())
            unlink(m_path.c_str());
    }
    int port() const { return m_port; }
    // Waits for the program's end: what it printed after the port.
    std::string finish() {
        if (m_pipe) {
            char chunk[512];
            size_t n;
            while ((n = fread(chunk, 1, sizeof chunk, m_pipe)) > 0)
                m_rest.append(chunk, n);
            m_status = pclose(m_pipe);
            m_pipe = nullptr;
        }
        return m_rest;
    }
    int status() const { return m_status; }

private:
    std::string m_path;
    FILE* m_pipe = nullptr;
    int m_port = 0;
    std::string m_rest;
    int m_status = -1;
};

ZRef<ZRPCClient> startedClient(int32_t port, Recorder* recorder, double connectTimeout = 10) {
    ZRef<ZRPCClient> client = ZRPCClient::clientWithEndpoint(loopback(port).get(), connectTimeout);
    recorder->observe(client.get());
    EXPECT_EQ(client->start().code(), kZOK);
    return client;
}

}  // namespace

// Client and server of this process: the message goes out, the answer comes
// back, and the server knows the client's user.
TEST(ZRPCClientTest, ExchangesMessagesWithTheServer) {
    ServerFixture fixture;
    ASSERT_TRUE(fixture.server);
    ZRef<Recorder> recorder(new Recorder);
    ZRef<ZRPCClient> client = startedClient(fixture.port, recorder.get());
    ASSERT_TRUE(recorder->waitFor("connected"));
    EXPECT_EQ(recorder->first("connected").code, kZOK);
    EXPECT_TRUE(client->isConnected());
    ASSERT_EQ(client->sendMessage(message("hello", 41).get(), 10).code(), kZOK);
    ASSERT_TRUE(recorder->waitFor("message"));
    EXPECT_EQ(recorder->first("message").name, "ack");
    EXPECT_EQ(recorder->first("message").n, 41);
    ASSERT_TRUE(fixture.recorder->waitFor("connected"));
    ZRef<ZRPCServerClient> seen = fixture.recorder->first("connected").client;
    ASSERT_TRUE(seen && seen->hasPeerUserId());
    EXPECT_EQ(seen->peerUserId(), getuid());
    ASSERT_TRUE(seen->remoteEndpoint());
    client->stop();
    EXPECT_FALSE(client->isStarted());
    // The server hears the end and drops the client once.
    EXPECT_TRUE(fixture.recorder->waitFor("disconnected"));
    EXPECT_EQ(recorder->count("failure"), 0u);
}

// Against a Python server: a reply, a reply that never comes (time-out), and
// a message that is not a dictionary (failure, reading stops).
TEST(ZRPCClientTest, TalksToAPythonServerAndReportsItsFaults) {
    PythonServerPeer peer(R"PY(
m = recv(c)
send(c, {'msg': 'pong', 'n': m['n']})
m = recv(c)
print('unanswered', m['msg'], flush=True)
m = recv(c)
send(c, [1, 2, 3])
print('after array', recv(c), flush=True)
)PY");
    ASSERT_GT(peer.port(), 0);
    ZRef<Recorder> recorder(new Recorder);
    const int32_t level = ZDebugLevel();
    ZDebugSetLevel(3);
    ZDebugCapture capture;
    ZRef<ZRPCClient> client = startedClient(peer.port(), recorder.get());
    ASSERT_TRUE(recorder->waitFor("connected"));
    ASSERT_EQ(client->sendMessage(message("ping", 7).get(), 10).code(), kZOK);
    ASSERT_TRUE(recorder->waitFor("message"));
    EXPECT_EQ(recorder->first("message").name, "pong");
    EXPECT_EQ(recorder->first("message").n, 7);

    ASSERT_EQ(client->sendMessage(message("silent").get(), 0.3).code(), kZOK);
    ASSERT_TRUE(recorder->waitFor("failure"));
    EXPECT_EQ(recorder->first("failure").code, kZErrTimeout);

    ASSERT_EQ(client->sendMessage(message("array please").get(), -1).code(), kZOK);
    ASSERT_TRUE(recorder->waitFor("failure", 2));
    EXPECT_EQ(recorder->events().back().code, kZErrFail);
    client->stop();
    ZDebugSetLevel(level);
    EXPECT_EQ(peer.finish(), "unanswered silent\nafter array None\n");
    EXPECT_EQ(capture.count("mailformed message"), 1u);
    EXPECT_EQ(recorder->count("message"), 1u);
}

// What the server sends that ends the conversation reaches the failure
// observers once, and nothing more is read.
TEST(ZRPCClientTest, ReadFailuresFailTheClient) {
    struct Case {
        const char* name;
        const char* program;
        int32_t expected;
    };
    const Case cases[] = {
        {"the server closes", "c.close()\n", kZErrEOF},
        {"a frame over 16 MiB", "c.sendall(struct.pack('<I', 16 * 1024 * 1024 + 1))\nc.recv(1)\n", kZErrFail},
        {"a body that is no property list",
         "c.sendall(struct.pack('<I', 3) + b'abc')\nsend(c, {'msg': 'x'})\nc.recv(1)\n", kZErrFail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PythonServerPeer peer(c.program);
        ASSERT_GT(peer.port(), 0);
        ZRef<Recorder> recorder(new Recorder);
        ZRef<ZRPCClient> client = startedClient(peer.port(), recorder.get());
        ASSERT_TRUE(recorder->waitFor("failure"));
        EXPECT_EQ(recorder->first("failure").code, c.expected);
        EXPECT_FALSE(recorder->waitFor("failure", 2, 0.3));
        EXPECT_EQ(recorder->count("message"), 0u);
        client->stop();
        peer.finish();
    }
}

TEST(ZRPCClientTest, ConnectFailures) {
    const int32_t level = ZDebugLevel();
    ZDebugSetLevel(3);
    ZDebugCapture capture;
    {
        // Nobody listens: the connection observers hear why.
        int refusedPort = 0;
        ::close(ZLoopback::listenTCP(&refusedPort));
        ZRef<Recorder> recorder(new Recorder);
        ZRef<ZRPCClient> client = startedClient(refusedPort, recorder.get());
        ASSERT_TRUE(recorder->waitFor("connected"));
        EXPECT_EQ(recorder->first("connected").code, kZErrConnectionRefused);
        EXPECT_FALSE(client->isConnected());
        // Sending still queues; the client's thread finds no stream.
        EXPECT_EQ(client->sendMessage(message("x").get(), 10).code(), kZOK);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (capture.count("cannot send message, stream is NULL") == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(capture.count("cannot send message, stream is NULL"), 1u);
        client->stop();
        EXPECT_EQ(recorder->count("failure"), 0u);
    }
    {
        // A listener that never completes the handshake: the connect
        // time-out fails the client, and no late success follows.
        int port = 0;
        const int listener = ZLoopback::listenTCP(&port);
        ::listen(listener, 0);
        const int filler = ZLoopback::connectTCP(port);
        ZRef<Recorder> recorder(new Recorder);
        ZRef<ZRPCClient> client = startedClient(port, recorder.get(), 0.3);
        ASSERT_TRUE(recorder->waitFor("failure"));
        EXPECT_EQ(recorder->first("failure").code, kZErrTimeout);
        ::close(filler);
        ::close(listener);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        client->stop();
        EXPECT_EQ(recorder->count("connected"), 0u);
    }
    ZDebugSetLevel(level);
    // Not started: nothing is queued.
    ZRef<ZRPCClient> idle = ZRPCClient::clientWithEndpoint(loopback(1).get(), 1);
    EXPECT_EQ(idle->sendMessage(message("x").get(), 1).code(), kZErrFail);
    EXPECT_FALSE(ZRPCClient::clientWithEndpoint(nullptr, 1));
}

// One reply timer at a time: the first reply stops it, and no timer guards
// the second request; a negative time-out arms none.
TEST(ZRPCClientTest, OneReplyTimerAtATime) {
    ServerFixture fixture;
    ASSERT_TRUE(fixture.server);
    // The one reply goes when the second request has arrived, so that both
    // requests were sent while the first one's timer ran.
    fixture.recorder->onServerMessage = [](ZRPCServer* server, ZRPCServerClient* client, ZDictionary* m) {
        if (nameOf(m) == "hello" && m->intForKey(ZTestString("n").get()) == 2)
            acknowledge(server, client, m);
    };
    ZRef<Recorder> recorder(new Recorder);
    ZRef<ZRPCClient> client = startedClient(fixture.port, recorder.get());
    ASSERT_TRUE(recorder->waitFor("connected"));
    // The time-out leaves the first reply room under the load of a parallel
    // test run; the quiet wait outlasts a timer the second request would arm.
    ASSERT_EQ(client->sendMessage(message("hello", 1).get(), 2.0).code(), kZOK);
    ASSERT_EQ(client->sendMessage(message("hello", 2).get(), 2.0).code(), kZOK);
    ASSERT_TRUE(recorder->waitFor("message"));
    ASSERT_EQ(client->sendMessage(message("hello", 3).get(), -1).code(), kZOK);
    EXPECT_FALSE(recorder->waitFor("failure", 1, 3.0));
    EXPECT_TRUE(fixture.recorder->waitFor("message", 3));
    // Now a lone unanswered request times out, once.
    ASSERT_EQ(client->sendMessage(message("hello", 4).get(), 0.3).code(), kZOK);
    ASSERT_TRUE(recorder->waitFor("failure"));
    EXPECT_EQ(recorder->first("failure").code, kZErrTimeout);
    EXPECT_FALSE(recorder->waitFor("failure", 2, 0.6));
    client->stop();
}

// An observer may stop the client on its own thread; start then makes a
// fresh connection.
TEST(ZRPCClientTest, StopsFromAnObserverAndStartsAgain) {
    ServerFixture fixture;
    ASSERT_TRUE(fixture.server);
    ZRef<Recorder> recorder(new Recorder);
    recorder->onClientMessage = [](ZRPCClient* client, ZDictionary*) { client->stop(); };
    ZRef<ZRPCClient> client = startedClient(fixture.port, recorder.get());
    ASSERT_TRUE(recorder->waitFor("connected"));
    ASSERT_EQ(client->sendMessage(message("hello", 1).get(), 10).code(), kZOK);
    ASSERT_TRUE(recorder->waitFor("message"));
    ASSERT_TRUE(fixture.recorder->waitFor("disconnected"));
    EXPECT_FALSE(client->isStarted());
    EXPECT_EQ(client->sendMessage(message("hello", 2).get(), 10).code(), kZErrFail);

    ASSERT_EQ(client->start().code(), kZOK);
    ASSERT_TRUE(recorder->waitFor("connected", 2));
    ASSERT_EQ(client->sendMessage(message("hello", 3).get(), 10).code(), kZOK);
    ASSERT_TRUE(recorder->waitFor("message", 2));
    EXPECT_EQ(recorder->events().back().n, 3);
    EXPECT_TRUE(fixture.recorder->waitFor("connected", 2));
    client->stop();
}

// Messages leave in the order of the calls, whichever thread makes them:
// those sent while a large one still waits for the socket go behind it, and
// those that find nothing waiting are written by their caller at once. Both
// ways, on both ends: the client's sends from two threads, the server's from
// its own thread and from another.
TEST(ZRPCClientTest, MessagesKeepTheOrderOfTheCallsAcrossThreads) {
    static constexpr int32_t kCount = 20;
    // Larger than both sockets' buffers together: it leaves bytes waiting.
    static constexpr size_t kLarge = 6 << 20;
    auto padded = [](const char* name, size_t padding) {
        ZRef<ZMutableDictionary> m = message(name);
        ZRef<ZMutableData> pad = ZMutableData::dataWithLength(padding);
        EXPECT_TRUE(m->setObjectForKey(pad.get(), ZTestString("pad").get()).ok());
        return m;
    };
    ServerFixture fixture;
    ASSERT_TRUE(fixture.server);
    std::thread serverHelper;
    fixture.recorder->onServerMessage = [&](ZRPCServer* server, ZRPCServerClient* client, ZDictionary* m) {
        if (nameOf(m) != "large")
            return;
        server->sendMessageToClient(client, padded("largeReply", kLarge).get());
        ZRef<ZRPCServer> held(server);
        ZRef<ZRPCServerClient> to(client);
        serverHelper = std::thread([held, to] {
            for (int32_t n = 0; n < kCount; ++n)
                held->sendMessageToClient(to.get(), message("t", n).get());
        });
        for (int32_t n = 0; n < kCount; ++n)
            server->sendMessageToClient(client, message("s", n).get());
    };
    ZRef<Recorder> recorder(new Recorder);
    ZRef<ZRPCClient> client = startedClient(fixture.port, recorder.get());
    ASSERT_TRUE(recorder->waitFor("connected"));
    ASSERT_EQ(client->sendMessage(padded("large", kLarge).get(), -1).code(), kZOK);
    std::thread clientHelper([&] {
        for (int32_t n = 0; n < kCount; ++n)
            EXPECT_EQ(client->sendMessage(message("b", n).get(), -1).code(), kZOK);
    });
    for (int32_t n = 0; n < kCount; ++n)
        ASSERT_EQ(client->sendMessage(message("a", n).get(), -1).code(), kZOK);
    clientHelper.join();

    // Each sender's messages in its own order, all behind the large one.
    auto expectOrder = [](Recorder* seen, const char* large, std::initializer_list<const char*> senders) {
        std::vector<Recorder::Event> messages;
        for (const Recorder::Event& e : seen->events()) {
            if (e.kind == "message")
                messages.push_back(e);
        }
        ASSERT_EQ(messages.size(), 1 + senders.size() * kCount);
        EXPECT_EQ(messages.front().name, large);
        for (const char* sender : senders) {
            int32_t next = 0;
            for (const Recorder::Event& e : messages) {
                if (e.name == sender) {
                    EXPECT_EQ(e.n, next++) << sender;
                }
            }
            EXPECT_EQ(next, kCount) << sender;
        }
    };
    ASSERT_TRUE(fixture.recorder->waitFor("message", 1 + 2 * kCount));
    ASSERT_TRUE(recorder->waitFor("message", 1 + 2 * kCount));
    if (serverHelper.joinable())
        serverHelper.join();
    expectOrder(fixture.recorder.get(), "large", {"a", "b"});
    expectOrder(recorder.get(), "largeReply", {"s", "t"});
    EXPECT_EQ(recorder->count("failure"), 0u);
    client->stop();
}

// MARK: Two processes

namespace {

constexpr const char kAgentRole[] = "rpc-agent";
constexpr const char kNobodyAgentRole[] = "rpc-agent-nobody";
constexpr const char kPortVariable[] = "TELVANE_TEST_RPC_PORT";

// The child's part: say hello, check that the answer names this process's
// user, and end without saying goodbye. 0 on success.
int runAgent(bool asNobody) {
    if (asNobody && !ZDropPrivileges())
        return 2;
    const char* portText = std::getenv(kPortVariable);
    if (!portText)
        return 3;
    ZRef<Recorder> recorder(new Recorder);
    ZRef<ZRPCClient> client = ZRPCClient::clientWithEndpoint(loopback(std::atoi(portText)).get(), 10);
    recorder->observe(client.get());
    if (client->start().failed() || !recorder->waitFor("connected") || recorder->first("connected").code != kZOK)
        return 4;
    ZRef<ZMutableDictionary> hello = message("hello", static_cast<int32_t>(getpid()));
    EXPECT_TRUE(hello->setIntegerForKey(getuid(), ZTestString("uid").get()).ok());
    if (client->sendMessage(hello.get(), 10).failed() || !recorder->waitFor("message"))
        return 5;
    const Recorder::Event reply = recorder->first("message");
    return reply.name == "ack" && reply.n == static_cast<int32_t>(getpid()) ? 0 : 6;
}

}  // namespace

// Two of our processes exchange dictionaries; the server sees each client's
// user (as root, also a client that became "nobody"), and drops a client
// whose process ends.
TEST(ZRPCProcessTest, TwoProcessesExchangeDictionaries) {
    if (ZTestRole() == kAgentRole || ZTestRole() == kNobodyAgentRole) {
        alarm(60);
        const int code = runAgent(ZTestRole() == kNobodyAgentRole);
        std::fflush(nullptr);
        _exit(code);
    }
    struct Case {
        const char* role;
        uid_t expectedUid;
    };
    std::vector<Case> cases = {{kAgentRole, getuid()}};
    if (geteuid() == 0)
        cases.push_back({kNobodyAgentRole, 65534});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        ServerFixture fixture;
        ASSERT_TRUE(fixture.server);
        ZSelfChild child;
        ASSERT_TRUE(ZStartSelf("ZRPCProcessTest.TwoProcessesExchangeDictionaries", c.role,
                               {{kPortVariable, std::to_string(fixture.port)}}, /*pipes=*/false, child));
        EXPECT_EQ(ZWaitForChild(child.pid, 90), 0);
        ASSERT_TRUE(fixture.recorder->waitFor("disconnected"));
        const std::vector<Recorder::Event> events = fixture.recorder->events();
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[0].kind, "connected");
        EXPECT_EQ(events[1].kind, "message");
        EXPECT_EQ(events[1].name, "hello");
        EXPECT_EQ(events[1].n, child.pid);
        EXPECT_EQ(events[2].kind, "disconnected");
        ASSERT_TRUE(events[0].client);
        ASSERT_TRUE(events[0].client->hasPeerUserId());
        EXPECT_EQ(events[0].client->peerUserId(), c.expectedUid);
    }
}
