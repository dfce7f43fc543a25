// The RPC server's one thread decodes and encodes every message. A message
// whose lists share their parts (arrays that each hold the next one twice)
// must cost it time in proportion to its bytes, and so must echoing it back,
// so that other clients are still answered promptly.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "ArborModules/RPC/ZRPCServer.h"
#include "ArborModules/RPC/ZRPCServerClient.h"
#include "ArborModules/RPC/ZRPCTestSupport.h"
#include "Support/ZNestedListPython.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTestStrings.h"

using namespace ZRPCTest;

namespace {

// Two clients. "heavy" sends about 2 MiB of arrays that each hold the next
// one twice (2^500 paths per chain) to be echoed; meanwhile "quick" asks
// again and again, every 10 ms, until the echo is back, and each answer must
// come within the deadline (seconds, argv[2]). Prints the outcome of each
// side.
const char kPeer[] = R"PY(
import threading
sys.setrecursionlimit(10000)
port, deadline = int(sys.argv[1]), float(sys.argv[2])
CHAINS, LEVELS = 320, 500
quick = socket.create_connection(('127.0.0.1', port))
quick.settimeout(deadline)
heavy = socket.create_connection(('127.0.0.1', port))
heavy.settimeout(240)
send(quick, {'msg': 'hello', 'n': 0})
r = recv(quick)
print('reply', r['msg'], r['n'])
body = plistlib.dumps({'msg': 'echo', 'payload': nested(CHAINS, LEVELS)}, fmt=plistlib.FMT_BINARY)
print('large', len(body) > 2000000)
done = threading.Event()
echo = []
def exchange():
    try:
        heavy.sendall(struct.pack('<I', len(body)) + body)
        echo.append(recv(heavy))
    except Exception as e:
        echo.append(repr(e))
    done.set()
worker = threading.Thread(target=exchange)
worker.start()
late = False
while not done.is_set():
    send(quick, {'msg': 'hello', 'n': 1})
    try:
        r = recv(quick)
    except socket.timeout:
        late = True
        break
    done.wait(0.01)
print('quick answered', not late)
worker.join()
r = echo[0]
print('echo', isinstance(r, dict) and r['msg'] == 'echo' and is_nested(r['payload'], CHAINS, LEVELS))
)PY";

}  // namespace

TEST(ZRPCServerSharedGraphTest, AnotherClientIsAnsweredWhileASharedGraphIsEchoed) {
    int32_t port = 0;
    ZRef<ZRPCServer> server = loopbackServer(port);
    ASSERT_TRUE(server);
    ZRef<Recorder> recorder(new Recorder);
    recorder->observe(server.get());
    recorder->onServerMessage = [](ZRPCServer* s, ZRPCServerClient* client, ZDictionary* m) {
        if (nameOf(m) == "echo")
            s->sendMessageToClient(client, m);
        else if (nameOf(m) == "hello")
            s->sendMessageToClient(client, message("ack", m->intForKey(ZTestString("n").get())).get());
    };
    ASSERT_EQ(server->start().code(), kZOK);

    const std::string path = ZWriteTemporaryFile(std::string(kPythonFraming) + kZNestedListPython + kPeer);
    ASSERT_FALSE(path.empty());
    // Decoding and echoing the list takes seconds under the sanitizers on a
    // loaded machine; a server that followed every path would take minutes.
    const int deadlineSeconds = static_cast<int>(2 * kSoonSeconds);
    const ZPeerOutput peer = ZRunPeerCommand("timeout 300 /usr/bin/python3 " + path + " " + std::to_string(port) + " " +
                                             std::to_string(deadlineSeconds));
    unlink(path.c_str());
    EXPECT_TRUE(recorder->waitFor("disconnected", 2));
    server->stop();

    ASSERT_TRUE(peer.ok) << peer.text;
    EXPECT_EQ(peer.text, "reply ack 0\nlarge True\nquick answered True\necho True\n");
    EXPECT_GE(recorder->count("message"), 3u);
}
