#include "ArborModules/HTTPServer/ZHTTPAsyncServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/HTTPProto/ZHTTPHeader.h"
#include "ArborModules/HTTPProto/ZHTTPRequest.h"
#include "ArborModules/HTTPProto/ZHTTPTestSupport.h"
#include "ArborModules/WebSocket/ZWebSocketInputStream.h"
#include "ArborModules/WebSocket/ZWebSocketOutputStream.h"
#include "Support/ZPeerCommand.h"

namespace {

using http_test::runUntil;

ZRef<ZSocketEndpoint> endpoint(const char* address, int32_t port) {
    return ZSocketEndpoint::endpointWithAddressString(ZString::stringWithUTF8String(address).get(), port);
}

// Echoes the binary bytes of one websocket connection back as they come;
// answers a close frame with a close frame and ends. Runs on the loop.
class Echo : public ZObject {
public:
    static ZRef<Echo> start(ZRunLoop* loop, ZWebSocketInputStream* input, ZWebSocketOutputStream* output) {
        ZRef<Echo> echo(new Echo);
        echo->m_loop.reset(loop);
        echo->m_input.reset(input);
        echo->m_output.reset(output);
        echo->readNext();
        return echo;
    }
    void end() {
        if (m_isEnded)
            return;
        m_isEnded = true;
        m_input->cancelAsyncRead();
        m_output->cancelAsyncWrite();
        m_input->cancel();
        m_output->cancel();
    }
    bool isEnded() const { return m_isEnded; }

protected:
    ~Echo() override = default;

private:
    void readNext() {
        if (m_input->readSomeAsyncWithCallback(m_loop.get(), m_buffer, sizeof m_buffer, &m_count,
                                               ZSelector::createWithMethod(this, &Echo::readDone))
                .failed())
            end();
    }
    void readDone(ZResult result) {
        if (m_isEnded)
            return;
        if (result == ZResult(kZWebSocketFrameReady)) {
            uint8_t opcode = 0;
            std::vector<uint8_t> payload;
            (void)m_input->takeFrame(opcode, payload);  // the frame was just completed
            if (opcode == ZWebSocketInputStream::kOpcodeClose) {
                if (m_output->sendClose(m_loop.get(), ZSelector::createWithMethod(this, &Echo::closeSent)).failed())
                    end();
                return;
            }
            readNext();
            return;
        }
        if (result.failed() || m_count == 0) {
            end();
            return;
        }
        if (m_output->writeAsync(m_loop.get(), m_buffer, m_count, ZSelector::createWithMethod(this, &Echo::written)).failed())
            end();
    }
    void written(ZResult result) {
        if (result.failed())
            end();
        else if (!m_isEnded)
            readNext();
    }
    void closeSent(ZResult) { end(); }

    ZRef<ZRunLoop> m_loop;
    ZRef<ZWebSocketInputStream> m_input;
    ZRef<ZWebSocketOutputStream> m_output;
    uint8_t m_buffer[16384];
    uint64_t m_count = 0;
    bool m_isEnded = false;
};

// The websocket handler of the tests: records each upgrade's request and
// either echoes or closes the connection at once.
class Handler : public ZObject {
public:
    static ZRef<Handler> create(ZRunLoop* loop, bool isEchoing) {
        ZRef<Handler> handler(new Handler);
        handler->m_loop.reset(loop);
        handler->m_isEchoing = isEchoing;
        return handler;
    }
    void upgraded(ZHTTPAsyncServer* server, ZHTTPRequest* request, ZWebSocketInputStream* input,
                  ZWebSocketOutputStream* output) {
        ZRef<ZString> origin = request->header()->valueForName("origin");
        origins.push_back(origin ? origin->UTF8String() : "");
        if (m_isEchoing) {
            echoes.push_back(Echo::start(m_loop.get(), input, output));
        } else {
            input->cancel();
            output->cancel();
        }
    }
    void endAll() {
        for (const ZRef<Echo>& echo : echoes)
            echo->end();
        echoes.clear();
    }
    std::vector<std::string> origins;
    std::vector<ZRef<Echo>> echoes;

protected:
    ~Handler() override = default;

private:
    ZRef<ZRunLoop> m_loop;
    bool m_isEchoing = true;
};

// The time the server reads, moved by the tests.
std::atomic<int64_t> s_now{0};
int64_t testClock() { return s_now.load(); }

class ZHTTPAsyncServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_loop = ZRunLoop::create();
        ASSERT_TRUE(m_loop);
        m_listener = ZSocket::tcpSocketBoundToEndpoint(endpoint("127.0.0.1", 0).get(), /*reuseAddress=*/false);
        ASSERT_TRUE(m_listener);
        ASSERT_EQ(m_listener->listen(100), kZOK);
        m_port = m_listener->localEndpoint()->port();
    }
    void startServer(bool isEchoing, bool hasClock = false) {
        m_server = ZHTTPAsyncServer::initWithListeners(ZArray::arrayWithObject(m_listener.get()).get());
        ASSERT_TRUE(m_server);
        m_handler = Handler::create(m_loop.get(), isEchoing);
        m_server->addWebSocketHandler(ZSelector::createWithMethod(m_handler.get(), &Handler::upgraded));
        if (hasClock)
            m_server->setClock(&testClock);
        EXPECT_GE(m_server->start(m_loop.get()), 0);
    }
    void TearDown() override {
        if (m_handler)
            m_handler->endAll();
        if (m_server)
            m_server->stop();
        m_server = nullptr;
        if (m_loop)
            (void)m_loop->runUntil(0.01);  // lets cancelled work drain before the loop goes
    }
    // Runs a peer command on another thread while this thread runs the loop
    // until the peer has ended (or the bound passes).
    ZPeerOutput runPeer(const std::string& command) {
        std::atomic<bool> isDone{false};
        ZPeerOutput output;
        std::thread peer([&] {
            output = ZRunPeerCommand(command);
            isDone = true;
        });
        EXPECT_TRUE(runUntil(m_loop.get(), [&] { return isDone.load(); }, std::chrono::seconds(120)));
        peer.join();
        return output;
    }
    ZPeerOutput runPython(const char* script, const std::string& arguments) {
        const std::string path = ZWriteTemporaryFile(script);
        ZPeerOutput output = runPeer("/usr/bin/python3 " + path + " " + arguments);
        remove(path.c_str());
        return output;
    }

    ZRef<ZRunLoop> m_loop;
    ZRef<ZServerSocket> m_listener;
    int32_t m_port = 0;
    ZRef<ZHTTPAsyncServer> m_server;
    ZRef<Handler> m_handler;
};

// Python's websockets client sends binary messages of each length form and
// reads the echo back; the connection then closes cleanly.
constexpr char kWebSocketsClient[] = R"PY(
import asyncio, sys, websockets
async def main(port):
    sizes = [0, 125, 126, 65535, 65536]
    async with websockets.connect('ws://127.0.0.1:%s/viewer' % port, max_size=None, ping_interval=None,
                                  close_timeout=5, origin='http://viewer.test') as ws:
        sent = b''
        for n in sizes:
            data = bytes((i * 13 + n) % 256 for i in range(n))
            await ws.send(data)
            sent += data
        got = b''
        while len(got) < len(sent):
            got += await asyncio.wait_for(ws.recv(), 10)
        print('echo', len(got), got == sent)
asyncio.run(main(sys.argv[1]))
)PY";

// Raw requests, each on its own connection: prints the status line the
// server answered with, or CLOSED when it closed without a byte. The last
// case sends a masked frame in the same packet as its upgrade request and
// prints the payload echoed back.
constexpr char kRawRequests[] = R"PY(
import socket, sys
port = int(sys.argv[1])
def upgrade(extra='', version='13', key=True, upgrade='websocket'):
    head = 'GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: %s\r\n' % upgrade
    if key: head += 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n'
    if version is not None: head += 'Sec-WebSocket-Version: %s\r\n' % version
    return (head + extra + '\r\n').encode()
def exchange(data, want=None):
    s = socket.create_connection(('127.0.0.1', port), timeout=10)
    s.sendall(data)
    got = b''
    while True:
        chunk = s.recv(65536)
        if not chunk: break
        got += chunk
        if want is not None and want(got): break
    s.close()
    return got
def status(got): return got.split(b'\r\n')[0].decode() if got else 'CLOSED'
has_head = lambda got: b'\r\n\r\n' in got
cases = [
    ('connection', upgrade('Connection: Upgrade\r\n')),
    ('no-connection', upgrade()),
    ('any-case', upgrade(upgrade='WebSocket')),
    ('version-12', upgrade(version='12')),
    ('no-version', upgrade(version=None)),
    ('text-version', upgrade(version='thirteen')),
    ('no-key', upgrade(key=False)),
    ('plain-get', b'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'),
    ('body-524288', upgrade('Content-Length: 524288\r\n') + b'b' * 524288),
    ('body-524289', upgrade('Content-Length: 524289\r\n')),
]
for name, data in cases:
    print(name, status(exchange(data, has_head)))
frame = bytes([0x82, 0x85, 1, 2, 3, 4]) + bytes(c ^ [1, 2, 3, 4][i % 4] for i, c in enumerate(b'hello'))
got = exchange(upgrade() + frame, lambda g: has_head(g) and len(g.split(b'\r\n\r\n', 1)[1]) >= 7)
head, rest = got.split(b'\r\n\r\n', 1)
print('same-packet', status(got), rest[:2].hex(), rest[2:7].decode())
)PY";


// A page served by Python's http.server on its own loopback port opens a
// websocket to the server under test from headless Chromium, sends four
// bytes and posts what comes back (or "error", or the close code) to the
// page's server. Prints the first result, or "no result" after 90 s.
constexpr char kBrowserPage[] = R"PY(
import http.server, os, shutil, subprocess, sys, tempfile, threading
ws_port = sys.argv[1]
page = """<!doctype html><script>
const ws = new WebSocket('ws://127.0.0.1:%s/viewer');
ws.binaryType = 'arraybuffer';
const report = (text) => fetch('/result?' + text, {method: 'POST'});
ws.onopen = () => ws.send(new Uint8Array([1, 2, 3, 250]));
ws.onmessage = (e) => report('echo=' + Array.from(new Uint8Array(e.data)).join('.'));
ws.onerror = () => report('error');
ws.onclose = (e) => report('close=' + e.code);
</script>""" % ws_port
done = threading.Event()
result = []
class Page(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def do_GET(self):
        body = page.encode()
        self.send_response(200)
        self.send_header('Content-Type', 'text/html')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def do_POST(self):
        result.append(self.path.split('?', 1)[1])
        self.send_response(204)
        self.end_headers()
        done.set()
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Page)
threading.Thread(target=server.serve_forever, daemon=True).start()
profile = tempfile.mkdtemp()
browser = subprocess.Popen(['chromium', '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
                            '--user-data-dir=' + profile, 'http://127.0.0.1:%d/' % server.server_address[1]],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
done.wait(90)
browser.kill()
browser.wait()
shutil.rmtree(profile, ignore_errors=True)
print(result[0] if result else 'no result', 'page', server.server_address[1])
)PY";

}  // namespace

TEST(ZHTTPAsyncServerAcceptTest, AcceptValueIsTheRFCValue) {
    ZRef<ZString> accept = ZHTTPAsyncServer::acceptValueForKey(ZString::stringWithUTF8String("dGhlIHNhbXBsZSBub25jZQ==").get());
    ASSERT_TRUE(accept);
    EXPECT_STREQ(accept->UTF8String(), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// curl's upgrade request gets 101 with the three fields and nothing else.
TEST_F(ZHTTPAsyncServerTest, CurlGetsTheSwitchingProtocolsAnswer) {
    startServer(/*isEchoing=*/false);
    ZPeerOutput curl = runPeer("curl -s -i -N --max-time 20 -H 'Connection: Upgrade' -H 'Upgrade: websocket' "
                               "-H 'Sec-WebSocket-Version: 13' -H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' "
                               "http://127.0.0.1:" + std::to_string(m_port) + "/");
    // The status line, the three fields in any order, and nothing else.
    std::vector<std::string> lines = curl.lines();
    ASSERT_EQ(lines.size(), 5u) << curl.text;
    EXPECT_EQ(lines[0], "HTTP/1.1 101 Switching Protocols\r");
    std::sort(lines.begin() + 1, lines.begin() + 4);
    EXPECT_EQ(lines[1], "Connection: Upgrade\r");
    EXPECT_EQ(lines[2], "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r");
    EXPECT_EQ(lines[3], "Upgrade: websocket\r");
    EXPECT_EQ(lines[4], "\r");
    EXPECT_EQ(m_handler->origins.size(), 1u);
    EXPECT_EQ(m_server->connectionCount(), 0u);
}

TEST_F(ZHTTPAsyncServerTest, EchoesPythonWebSocketsFramesOfEveryLengthForm) {
    startServer(/*isEchoing=*/true);
    ZPeerOutput python = runPython(kWebSocketsClient, std::to_string(m_port));
    EXPECT_TRUE(python.ok);
    EXPECT_EQ(python.text, "echo 131322 True\n");
    ASSERT_EQ(m_handler->origins.size(), 1u);
    EXPECT_EQ(m_handler->origins[0], "http://viewer.test");  // any origin is accepted
}

// What is upgraded and what is closed unanswered, request by request.
TEST_F(ZHTTPAsyncServerTest, UpgradesOnlyValidRequests) {
    startServer(/*isEchoing=*/true);
    ZPeerOutput python = runPython(kRawRequests, std::to_string(m_port));
    EXPECT_TRUE(python.ok);
    EXPECT_EQ(python.text,
              "connection HTTP/1.1 101 Switching Protocols\n"
              "no-connection HTTP/1.1 101 Switching Protocols\n"
              "any-case HTTP/1.1 101 Switching Protocols\n"
              "version-12 CLOSED\n"
              "no-version CLOSED\n"
              "text-version CLOSED\n"
              "no-key CLOSED\n"
              "plain-get CLOSED\n"
              "body-524288 HTTP/1.1 101 Switching Protocols\n"
              "body-524289 CLOSED\n"
              "same-packet HTTP/1.1 101 Switching Protocols 8205 hello\n");
}

// A client that has sent nothing is kept until the sweep finds it idle for
// more than 60 s, counted from accept: at exactly 60 s it stays, one
// microsecond later it goes.
TEST_F(ZHTTPAsyncServerTest, SweepDropsConnectionsIdleSinceAccept) {
    s_now = 1'000'000'000'000;
    startServer(/*isEchoing=*/true, /*hasClock=*/true);
    ZRef<ZServerSocket> client = ZSocket::tcpSocketForFamily(ZSocketAddress::kFamilyIPv4);
    ASSERT_TRUE(client);
    const ZResult connected = client->connect(endpoint("127.0.0.1", m_port).get());
    ASSERT_TRUE(connected.ok() || connected == ZResult(kZErrInProgress));
    ASSERT_TRUE(runUntil(m_loop.get(), [&] { return m_server->connectionCount() == 1; }));
    // A sweep right after accept keeps the connection.
    m_server->sweepIdleConnections();
    EXPECT_EQ(m_server->connectionCount(), 1u);
    s_now += ZHTTPAsyncServer::kIdleLimitMicroseconds;
    m_server->sweepIdleConnections();
    EXPECT_EQ(m_server->connectionCount(), 1u);
    s_now += 1;
    m_server->sweepIdleConnections();
    EXPECT_EQ(m_server->connectionCount(), 0u);
    // The client sees its connection closed.
    uint8_t byte = 0;
    uint64_t count = 0;
    EXPECT_TRUE(runUntil(m_loop.get(), [&] {
        const ZResult r = client->read(&byte, 1, count, nullptr);
        return r != ZResult(kZErrEmpty);
    }));
}

// Hundreds of idle clients from 20 addresses: the server keeps at most
// kMaximumPendingPerAddress from one address and kMaximumPendingConnections
// in all, and closes the rest at once.
TEST_F(ZHTTPAsyncServerTest, PendingConnectionsAreBounded) {
    // A backlog for all 400 at once, so that no SYN waits for a retry.
    ASSERT_EQ(m_listener->listen(1024), kZOK);
    startServer(/*isEchoing=*/true);
    std::vector<ZRef<ZServerSocket>> clients;
    for (int address = 1; address <= 20; ++address) {
        const std::string local = "127.0.0." + std::to_string(address);
        for (int k = 0; k < 20; ++k) {
            ZRef<ZServerSocket> client = ZSocket::tcpSocketForFamily(ZSocketAddress::kFamilyIPv4);
            ASSERT_TRUE(client);
            ASSERT_EQ(client->bind(endpoint(local.c_str(), 0).get()), kZOK);
            const ZResult r = client->connect(endpoint("127.0.0.1", m_port).get());
            ASSERT_TRUE(r.ok() || r == ZResult(kZErrInProgress));
            clients.push_back(client);
        }
    }
    // Every client either holds a connection or has seen it closed.
    std::vector<bool> isClosed(clients.size(), false);
    auto closedCount = [&] {
        size_t closed = 0;
        for (size_t i = 0; i < clients.size(); ++i) {
            uint8_t byte = 0;
            uint64_t count = 0;
            if (!isClosed[i]) {
                const ZResult r = clients[i]->read(&byte, 1, count, nullptr);
                isClosed[i] = r != ZResult(kZErrEmpty) && r != ZResult(kZErrInProgress);
            }
            closed += isClosed[i] ? 1 : 0;
        }
        return closed;
    };
    const size_t kept = ZHTTPAsyncServer::kMaximumPendingConnections;
    ASSERT_TRUE(runUntil(m_loop.get(), [&] { return closedCount() == clients.size() - kept; }, std::chrono::seconds(30)))
        << "closed " << closedCount();
    EXPECT_EQ(m_server->connectionCount(), kept);
    // No address holds more than its share.
    for (size_t address = 0; address < 20; ++address) {
        size_t open = 0;
        for (size_t k = 0; k < 20; ++k)
            open += isClosed[address * 20 + k] ? 0 : 1;
        EXPECT_LE(open, ZHTTPAsyncServer::kMaximumPendingPerAddress) << "address " << address + 1;
    }
}

// Headless Chromium, on a page from another loopback origin, exchanges a
// frame with the echo handler; with a handler that closes the connection at
// once, the page sees the failure (the check is real).
TEST_F(ZHTTPAsyncServerTest, BrowserExchangesAFrameFromAnotherOrigin) {
    if (access("/usr/bin/chromium", X_OK) != 0) {
        const char* ci = getenv("CI");
        if (ci && strcmp(ci, "true") == 0)
            FAIL() << "chromium is not installed";
        GTEST_SKIP() << "chromium is not installed";
    }
    for (bool isEchoing : {true, false}) {
        SCOPED_TRACE(isEchoing ? "echo" : "closing handler");
        startServer(isEchoing);
        ZPeerOutput browser = runPython(kBrowserPage, std::to_string(m_port));
        ASSERT_TRUE(browser.ok);
        const std::string pagePort = browser.text.substr(browser.text.rfind(' ') + 1);
        if (isEchoing) {
            EXPECT_EQ(browser.text.substr(0, browser.text.find(' ')), "echo=1.2.3.250") << browser.text;
            ASSERT_EQ(m_handler->origins.size(), 1u);
            EXPECT_EQ(m_handler->origins[0] + "\n", "http://127.0.0.1:" + pagePort);
        } else {
            const std::string result = browser.text.substr(0, browser.text.find(' '));
            EXPECT_TRUE(result == "error" || result.rfind("close=", 0) == 0) << browser.text;
        }
        TearDown();
        SetUp();
    }
}
