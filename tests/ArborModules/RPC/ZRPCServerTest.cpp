#include "ArborModules/RPC/ZRPCServer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborModules/RPC/ZRPCServerClient.h"
#include "ArborModules/RPC/ZRPCTestSupport.h"
#include "ArborFoundation/Data/ZData.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZSelfExec.h"
#include "Support/ZTestStrings.h"

using namespace ZRPCTest;

namespace {

// Runs the Python program with the port as its argument; its output.
ZPeerOutput runPythonPeer(const std::string& program, int32_t port) {
    const std::string path = ZWriteTemporaryFile(std::string(kPythonFraming) + program);
    if (path.empty())
        return {};
    ZPeerOutput output = ZRunPeerCommand("timeout 60 /usr/bin/python3 " + path + " " + std::to_string(port));
    unlink(path.c_str());
    return output;
}

// Answers "hello" with "ack", the same "n" and the uid the server saw.
void acknowledge(ZRPCServer* server, ZRPCServerClient* client, ZDictionary* message) {
    if (nameOf(message) != "hello")
        return;
    ZRef<ZMutableDictionary> reply = ZRPCTest::message("ack", message->intForKey(ZTestString("n").get()));
    EXPECT_TRUE(reply->setIntegerForKey(client->hasPeerUserId() ? static_cast<int64_t>(client->peerUserId()) : -1,
                                        ZTestString("uid").get()).ok());
    server->sendMessageToClient(client, reply.get());
}

// Sends every message back to its client.
void echo(ZRPCServer* server, ZRPCServerClient* client, ZDictionary* message) {
    server->sendMessageToClient(client, message);
}

// A "hello" whose encoded body is a little over padding bytes long.
ZRef<ZMutableDictionary> paddedHello(size_t padding, int32_t n = 0) {
    ZRef<ZMutableDictionary> hello = message("hello", n);
    ZRef<ZMutableData> pad = ZMutableData::dataWithLength(padding);
    (void)hello->setObjectForKey(pad.get(), ZTestString("pad").get());  // a data value under a string key always fits
    return hello;
}

// The peer sends a message and gets it back: the server still serves it.
bool isServed(RawPeer& peer, int32_t n) {
    if (!peer.sendMessage(message("hello", n).get()))
        return false;
    ZRef<ZDictionary> reply = peer.readMessage();
    return reply && nameOf(reply.get()) == "hello" && reply->intForKey(ZTestString("n").get()) == n;
}

// Waits until count of the peers have been closed by the server; the peers
// left open, or all of them when the count was not reached in time.
std::vector<RawPeer*> closeOf(const std::vector<std::unique_ptr<RawPeer>>& peers, size_t count) {
    std::vector<RawPeer*> open;
    for (const std::unique_ptr<RawPeer>& peer : peers)
        open.push_back(peer.get());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kSoonSeconds);
    size_t closed = 0;
    while (closed < count) {
        std::vector<pollfd> entries;
        for (RawPeer* peer : open)
            entries.push_back(pollfd{peer->descriptor(), POLLRDHUP, 0});
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(entries.data(), entries.size(), static_cast<int>(left.count())) <= 0)
            break;
        std::vector<RawPeer*> stillOpen;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].revents & (POLLRDHUP | POLLHUP | POLLERR))
                ++closed;
            else
                stillOpen.push_back(open[i]);
        }
        open = std::move(stillOpen);
    }
    return open;
}

// A started echo server on a free port, with the limits changed by adjust.
struct EchoServer {
    explicit EchoServer(const std::function<void(ZRPCServer::Limits&)>& adjust = nullptr) {
        server = loopbackServer(port);
        if (!server)
            return;
        ZRPCServer::Limits limits = server->limits();
        if (adjust)
            adjust(limits);
        server->setLimits(limits);
        recorder->observe(server.get());
        recorder->onServerMessage = echo;
        if (server->start().failed())
            server = nullptr;
    }
    ~EchoServer() {
        if (server)
            server->stop();
    }
    int32_t port = 0;
    ZRef<ZRPCServer> server;
    ZRef<Recorder> recorder{new Recorder};
};

}  // namespace

// A Python peer speaks the wire format: dictionaries get answers, a message
// that is not a dictionary is dropped without ending the connection, and a
// frame over the 16 MiB cap ends it.
TEST(ZRPCServerTest, ServesAPythonPeerAndEnforcesTheFrameRules) {
    int32_t port = 0;
    ZRef<ZRPCServer> server = loopbackServer(port);
    ASSERT_TRUE(server);
    ZRef<Recorder> recorder(new Recorder);
    recorder->observe(server.get());
    recorder->onServerMessage = acknowledge;
    const int32_t level = ZDebugLevel();
    ZDebugSetLevel(3);
    ZDebugCapture capture;
    ASSERT_EQ(server->start().code(), kZOK);

    const ZPeerOutput peer = runPythonPeer(R"PY(
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))
s.settimeout(20)
send(s, {'msg': 'hello', 'n': 1})
r = recv(s)
print('reply', r['msg'], r['n'], r['uid'])
send(s, ['not', 'a', 'dictionary'])
send(s, {'msg': 'hello', 'n': 2})
r = recv(s)
print('reply', r['msg'], r['n'])
s.sendall(struct.pack('<I', 16 * 1024 * 1024 + 1))
print('closed', s.recv(1) == b'')
)PY",
                                           port);
    EXPECT_TRUE(recorder->waitFor("disconnected"));
    server->stop();
    ZDebugSetLevel(level);

    ASSERT_TRUE(peer.ok) << peer.text;
    const std::vector<std::string> lines = peer.lines();
    ASSERT_EQ(lines.size(), 3u) << peer.text;
    EXPECT_EQ(lines[0], "reply ack 1 " + std::to_string(getuid()));
    EXPECT_EQ(lines[1], "reply ack 2");
    EXPECT_EQ(lines[2], "closed True");

    const std::vector<Recorder::Event> events = recorder->events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, "connected");
    EXPECT_EQ(events[1].kind, "message");
    EXPECT_EQ(events[1].n, 1);
    EXPECT_EQ(events[2].kind, "message");
    EXPECT_EQ(events[2].n, 2);
    EXPECT_EQ(events[3].kind, "disconnected");
    EXPECT_EQ(events[3].client, events[0].client);
    ASSERT_TRUE(events[0].client);
    EXPECT_TRUE(events[0].client->hasPeerUserId());
    EXPECT_EQ(events[0].client->peerUserId(), getuid());
    EXPECT_EQ(capture.count("not a dictionary"), 1u);
    EXPECT_EQ(capture.count("to read msg body from client"), 1u);
    EXPECT_EQ(server->clients()->count(), 0u);
}

// disconnectClient closes without telling the disconnected observers; a
// later send to that client finds no stream.
TEST(ZRPCServerTest, DisconnectIsQuietAndLaterSendsFindNoStream) {
    int32_t port = 0;
    ZRef<ZRPCServer> server = loopbackServer(port);
    ASSERT_TRUE(server);
    ZRef<Recorder> recorder(new Recorder);
    recorder->observe(server.get());
    recorder->onServerMessage = [](ZRPCServer* s, ZRPCServerClient* c, ZDictionary* m) {
        if (nameOf(m) == "bye")
            s->disconnectClient(c);
    };
    ASSERT_EQ(server->start().code(), kZOK);
    LogWaiter capture;

    const ZPeerOutput peer = runPythonPeer(R"PY(
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))
s.settimeout(20)
send(s, {'msg': 'bye'})
print('closed', s.recv(1) == b'')
)PY",
                                           port);
    ASSERT_TRUE(peer.ok) << peer.text;
    EXPECT_EQ(peer.text, "closed True\n");
    ASSERT_TRUE(recorder->waitFor("message"));
    ZRef<ZRPCServerClient> client = recorder->first("message").client;
    server->sendMessageToClient(client.get(), message("late").get());
    // The send is queued behind the disconnect; wait until it has run.
    EXPECT_TRUE(capture.waitFor("client stream not found"));
    server->stop();
    EXPECT_EQ(capture.count("disconnecting client"), 1u);
    EXPECT_EQ(capture.count("client stream not found"), 1u);
    EXPECT_EQ(recorder->count("disconnected"), 0u);
    EXPECT_EQ(server->clients()->count(), 0u);
}

// Sending and disconnecting on a server that never started do nothing.
TEST(ZRPCServerTest, CallsBeforeStartDoNothing) {
    int32_t port = 0;
    ZRef<ZRPCServer> server = loopbackServer(port);
    ASSERT_TRUE(server);
    ZRef<ZRPCServerClient> none;
    server->sendMessageToClient(none.get(), message("x").get());
    server->disconnectClient(none.get());
    server->stop();
    EXPECT_EQ(server->clients()->count(), 0u);
    ZRef<ZRPCServer> refused;
    EXPECT_EQ(ZRPCServer::initWithEndpoints(nullptr, refused).code(), kZErrInvalidArguments);
    EXPECT_FALSE(refused);
}

// A listener that cannot be registered with the run loop never accepts: the
// failure observers hear of it instead of nobody.
TEST(ZRPCServerTest, ReportsAnAcceptThatCannotBeRegistered) {
    class UnregistrableListener : public ZServerSocket {
    public:
        ZResult listen(int32_t) override { return kZOK; }
        ZResult startAccepting(ZRunLoop*, ZRef<ZSelector>, const char*) override { return kZErrNotImplemented; }
    };
    ZRef<ZServerSocket> listener(new UnregistrableListener);
    ZRef<ZRPCServer> server;
    ASSERT_EQ(ZRPCServer::initWithEndpoints(listener.get(), server).code(), kZOK);
    ZRef<Recorder> recorder(new Recorder);
    recorder->observe(server.get());
    LogWaiter log;
    ASSERT_EQ(server->start().code(), kZOK);
    ASSERT_TRUE(recorder->waitFor("failure"));
    server->stop();
    EXPECT_EQ(recorder->first("failure").code, kZErrNotImplemented);
    EXPECT_EQ(recorder->count("failure"), 1u);
    EXPECT_EQ(log.count("stopping accepts, this is terminal failure"), 1u);
}

// A client that sends requests and never reads the replies is dropped once
// its unread replies pass the cap; the server does not hold them without
// end, and another client keeps being served.
TEST(ZRPCServerTest, DropsAClientThatLeavesItsRepliesUnread) {
    EchoServer echoServer([](ZRPCServer::Limits& limits) { limits.maxPendingOutputBytes = 256 * 1024; });
    ASSERT_TRUE(echoServer.server);
    LogWaiter log;
    RawPeer reader(echoServer.port);
    ASSERT_TRUE(echoServer.recorder->waitFor("connected", 1));
    RawPeer sink(echoServer.port, /*owner=*/-1, /*receiveBuffer=*/4096);
    ASSERT_TRUE(echoServer.recorder->waitFor("connected", 2));
    ASSERT_TRUE(reader.isConnected() && sink.isConnected());

    // Far more than the socket buffers and the cap hold together; the sends
    // fail once the server has let the sink go.
    const std::string frame = RawPeer::frame(paddedHello(100000).get());
    for (int i = 0; i < 400 && sink.sendBytes(frame.data(), frame.size()); ++i) {
    }
    EXPECT_TRUE(sink.waitForClose());
    ASSERT_TRUE(echoServer.recorder->waitFor("disconnected"));
    EXPECT_EQ(echoServer.recorder->first("disconnected").client, echoServer.recorder->events()[1].client);
    EXPECT_EQ(log.count("bytes of replies unread"), 1u);
    EXPECT_EQ(log.count("error writing to client"), 1u);
    EXPECT_TRUE(isServed(reader, 7));
    EXPECT_EQ(echoServer.recorder->count("disconnected"), 1u);
}

// With a window of unhandled messages, the server reads a client no
// further ahead of its owner than the window: while none is reported
// handled, what the client sends waits in the kernel's buffers (its sends
// stop going through), not in the server's memory; each message reported
// handled lets one more in, and the others' messages are read meanwhile.
TEST(ZRPCServerTest, ReadsAClientNoFurtherAheadThanItsMessagesAreHandled) {
    EchoServer echoServer([](ZRPCServer::Limits& limits) { limits.maxUnhandledMessages = 3; });
    ASSERT_TRUE(echoServer.server);
    echoServer.recorder->onServerMessage = nullptr;  // nothing is answered, nothing reported handled
    RawPeer flooder(echoServer.port);
    ASSERT_TRUE(flooder.isConnected());
    ASSERT_EQ(fcntl(flooder.descriptor(), F_SETFL, O_NONBLOCK), 0);
    // Messages of 64 KiB until the socket takes no more for longer than a
    // working server pauses, or 64 MiB went.
    const std::string frame = RawPeer::frame(paddedHello(64 * 1024).get());
    uint64_t sent = 0;
    bool isStuck = false;
    while (!isStuck && sent < (uint64_t(64) << 20)) {
        const ssize_t n = send(flooder.descriptor(), frame.data() + sent % frame.size(),
                               frame.size() - sent % frame.size(), MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<uint64_t>(n);
        } else {
            ASSERT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) << errno;
            pollfd p{flooder.descriptor(), POLLOUT, 0};
            isStuck = poll(&p, 1, 2000) == 0;
        }
    }
    EXPECT_TRUE(isStuck) << sent << " bytes taken";
    EXPECT_EQ(echoServer.recorder->count("message"), 3u);

    RawPeer other(echoServer.port);
    ASSERT_TRUE(other.sendMessage(message("hello", 9).get()));
    ASSERT_TRUE(echoServer.recorder->waitFor("message", 4));
    ZRef<ZRPCServerClient> client = echoServer.recorder->first("message").client;
    echoServer.server->messageHandled(client.get());
    ASSERT_TRUE(echoServer.recorder->waitFor("message", 5));
    EXPECT_EQ(echoServer.recorder->events().back().client, client);
}

// A user at its connection limit has its newest connection refused; its
// earlier ones and everyone else's stay served.
TEST(ZRPCServerTest, RefusesTheConnectionOfAUserOverItsLimit) {
    const uint32_t someoneElse = getuid() == 12345 ? 12346 : 12345;
    EchoServer echoServer([&](ZRPCServer::Limits& limits) {
        limits.maxConnectionsPerUser = 2;
        limits.trustedUserIds = {someoneElse};  // this process's user counts like any other
    });
    ASSERT_TRUE(echoServer.server);
    LogWaiter log;
    RawPeer first(echoServer.port);
    RawPeer second(echoServer.port);
    ASSERT_TRUE(echoServer.recorder->waitFor("connected", 2));
    RawPeer third(echoServer.port);
    ASSERT_TRUE(third.isConnected());
    EXPECT_TRUE(third.waitForClose());
    EXPECT_TRUE(log.waitFor("refusing client"));
    EXPECT_TRUE(isServed(first, 1));
    EXPECT_TRUE(isServed(second, 2));
    EXPECT_EQ(echoServer.recorder->count("connected"), 2u);
    EXPECT_EQ(echoServer.recorder->count("disconnected"), 0u);
    EXPECT_EQ(echoServer.server->clients()->count(), 2u);
}

// When another user holds every place, root's agent still fits: the newest
// connection of the user holding the most is dropped for it, while that
// user's own newcomer is refused.
TEST(ZRPCServerTest, RootFitsWhenAnotherUserHoldsEveryPlace) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make sockets owned by another user";
    constexpr int64_t kNobody = 65534;
    EchoServer echoServer([](ZRPCServer::Limits& limits) { limits.maxConnections = 2; });
    ASSERT_TRUE(echoServer.server);
    LogWaiter log;
    RawPeer older(echoServer.port, kNobody);
    ASSERT_TRUE(echoServer.recorder->waitFor("connected", 1));
    RawPeer newer(echoServer.port, kNobody);
    ASSERT_TRUE(echoServer.recorder->waitFor("connected", 2));
    const std::vector<Recorder::Event> held = echoServer.recorder->events();
    ASSERT_TRUE(held[1].client && held[1].client->hasPeerUserId());
    ASSERT_EQ(held[1].client->peerUserId(), kNobody);

    RawPeer refused(echoServer.port, kNobody);
    EXPECT_TRUE(refused.waitForClose());
    EXPECT_TRUE(log.waitFor("refusing client"));
    EXPECT_EQ(echoServer.recorder->count("disconnected"), 0u);

    RawPeer agent(echoServer.port);
    ASSERT_TRUE(echoServer.recorder->waitFor("disconnected"));
    EXPECT_EQ(echoServer.recorder->first("disconnected").client, held[1].client);
    EXPECT_TRUE(newer.waitForClose());
    EXPECT_TRUE(isServed(agent, 1));
    EXPECT_TRUE(isServed(older, 2));
    EXPECT_EQ(echoServer.recorder->count("connected"), 3u);
    EXPECT_EQ(echoServer.server->clients()->count(), 2u);
}

// Connections that deliver no complete message in time (nothing at all, or
// a frame begun and left) are dropped and reported; one that has sent a
// message stays, though it was accepted before them.
TEST(ZRPCServerTest, DropsConnectionsThatSendNoCompleteMessageInTime) {
    EchoServer echoServer([](ZRPCServer::Limits& limits) { limits.firstMessageTimeout = 0.3; });
    ASSERT_TRUE(echoServer.server);
    LogWaiter log;
    RawPeer active(echoServer.port);
    ASSERT_TRUE(isServed(active, 1));
    RawPeer silent(echoServer.port);
    RawPeer partial(echoServer.port);
    ASSERT_TRUE(partial.sendBytes("\x10\x00", 2));

    ASSERT_TRUE(echoServer.recorder->waitFor("disconnected", 2));
    EXPECT_TRUE(silent.waitForClose());
    EXPECT_TRUE(partial.waitForClose());
    EXPECT_EQ(log.count("sent no complete message in 0.300 s, dropping"), 2u);
    EXPECT_TRUE(isServed(active, 2));
    EXPECT_EQ(echoServer.recorder->count("disconnected"), 2u);
    EXPECT_EQ(echoServer.server->clients()->count(), 1u);
}

// Frames announced and left half sent share one budget: those that do not
// fit end their connections, small messages still pass meanwhile, and a
// frame that completes gives its share back for the next.
TEST(ZRPCServerTest, SharesOneBudgetAmongPartiallyReceivedFrames) {
    EchoServer echoServer([](ZRPCServer::Limits& limits) { limits.partialFrameBudgetBytes = 1000000; });
    ASSERT_TRUE(echoServer.server);
    LogWaiter log;
    // Bodies of about 400 kB: two fit in the budget, not three.
    const std::string frame = RawPeer::frame(paddedHello(400000, 5).get());
    ASSERT_GT(frame.size(), 400000u);
    std::vector<std::unique_ptr<RawPeer>> holders;
    for (int i = 0; i < 8; ++i) {
        holders.push_back(std::make_unique<RawPeer>(echoServer.port));
        ASSERT_TRUE(holders.back()->sendBytes(frame.data(), 1000));
    }
    ASSERT_TRUE(echoServer.recorder->waitFor("disconnected", 6));
    EXPECT_EQ(log.count("the shared frame budget is spent"), 6u);

    // The six refused see their end; the two left are still open.
    std::vector<RawPeer*> open = closeOf(holders, 6);
    ASSERT_EQ(open.size(), 2u);
    RawPeer small(echoServer.port);
    EXPECT_TRUE(isServed(small, 1));

    // One holder completes its frame and gets it back, which frees room for
    // a whole new one.
    ASSERT_TRUE(open[0]->sendBytes(frame.data() + 1000, frame.size() - 1000));
    ZRef<ZDictionary> reply = open[0]->readMessage();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->intForKey(ZTestString("n").get()), 5);
    RawPeer whole(echoServer.port);
    ASSERT_TRUE(whole.sendBytes(frame.data(), frame.size()));
    EXPECT_TRUE(whole.readMessage());
    EXPECT_EQ(echoServer.recorder->count("disconnected"), 6u);
    EXPECT_EQ(log.count("the shared frame budget is spent"), 6u);
}

// With no descriptor left, a failing accept waits longer each time up to the
// longest pause instead of spinning, and accepting resumes once descriptors
// are back. Run in a process of its own, whose descriptor limit can be
// lowered and whose threads are only the ones it makes.
TEST(ZRPCServerTest, AcceptBacksOffWhileDescriptorsRunOut) {
    const int result = ZRunInFreshProcess([]() -> int {
        EchoServer echoServer([](ZRPCServer::Limits& limits) {
            limits.acceptRetryDelay = 0.01;
            limits.maxAcceptRetryDelay = 0.04;
        });
        if (!echoServer.server)
            return 10;
        LogWaiter log;
        // A first client served while descriptors are plenty: the server's
        // thread is running, and the sanitizers have seen its types (their
        // checks need descriptors of their own the first time). The second
        // reply comes only after the server released what the first one
        // left, so no first release falls into the starved time.
        RawPeer warmUp(echoServer.port);
        if (!isServed(warmUp, 1) || !isServed(warmUp, 2))
            return 9;
        rlimit original{};
        if (getrlimit(RLIMIT_NOFILE, &original) != 0)
            return 11;
        const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (client < 0)
            return 12;
        // The lowest free descriptor becomes the limit: none can be made now.
        const int lowest = dup(client);
        if (lowest < 0)
            return 13;
        close(lowest);
        rlimit lowered = original;
        lowered.rlim_cur = static_cast<rlim_t>(lowest);
        if (setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            return 14;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(echoServer.port));
        if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            return 15;
        const bool hasBackedOff = log.waitFor("accepting again in 0.040 s", 2);
        if (setrlimit(RLIMIT_NOFILE, &original) != 0)
            return 16;
        if (!hasBackedOff)
            return 17;
        if (!echoServer.recorder->waitFor("connected", 2))
            return 18;
        const std::string text = log.text();
        const size_t first = text.find("accepting again in 0.010 s");
        const size_t second = text.find("accepting again in 0.020 s");
        const size_t third = text.find("accepting again in 0.040 s");
        if (first == std::string::npos || second == std::string::npos || first > second || second > third)
            return 19;
        if (log.count("accepting again in 0.010 s") != 1 || log.count("accepting again in 0.080 s") != 0)
            return 20;
        close(client);
        return 0;
    }, 120);
    EXPECT_EQ(result, 0);
}
