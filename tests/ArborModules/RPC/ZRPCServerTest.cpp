#include "ArborModules/RPC/ZRPCServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborModules/RPC/ZRPCServerClient.h"
#include "ArborModules/RPC/ZRPCTestSupport.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZPeerCommand.h"

using namespace ZRPCTest;

namespace {

// Runs the Python program with the port as its argument; its output.
ZPeerOutput runPythonPeer(const std::string& program, int32_t port) {
    const std::string path = ZWriteTemporaryFile(std::string(kPythonFraming) + program);
    if (path.empty())
        return {};
    ZPeerOutput output = ZRunPeerCommand("timeout 60 python3 " + path + " " + std::to_string(port));
    unlink(path.c_str());
    return output;
}

// Answers "hello" with "ack", the same "n" and the uid the server saw.
void acknowledge(ZRPCServer* server, ZRPCServerClient* client, ZDictionary* message) {
    if (nameOf(message) != "hello")
        return;
    ZRef<ZMutableDictionary> reply = ZRPCTest::message("ack", message->intForKey(str("n").get()));
    EXPECT_TRUE(reply->setIntegerForKey(client->hasPeerUserId() ? static_cast<int64_t>(client->peerUserId()) : -1,
                                        str("uid").get()).ok());
    server->sendMessageToClient(client, reply.get());
}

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
    const int32_t level = ZDebugLevel();
    ZDebugSetLevel(3);
    ZDebugCapture capture;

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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (capture.count("client stream not found") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    server->stop();
    ZDebugSetLevel(level);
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
