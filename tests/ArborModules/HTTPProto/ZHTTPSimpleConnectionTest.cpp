#include "ArborModules/HTTPProto/ZHTTPSimpleConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <poll.h>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Errors/ZError.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/ZHTTPConnectionEntry.h"
#include "ArborModules/HTTPProto/ZHTTPConnectionManager.h"
#include "ArborModules/HTTPProto/ZHTTPHeader.h"
#include "ArborModules/HTTPProto/ZHTTPRequest.h"
#include "ArborModules/HTTPProto/ZHTTPResponse.h"
#include "ArborModules/HTTPProto/ZHTTPTestServers.h"
#include "ArborModules/HTTPProto/ZHTTPTestSupport.h"
#include "ArborModules/SSLStream/ZSSLStream.h"

using namespace http_test;

namespace {

// Records what a wire connection reports, from whichever thread it runs on.
class WireRecorder : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<WireRecorder> create() { return ZRef<WireRecorder>(new WireRecorder); }
    void* conformsTo(ZClassName name) override { return ZConformsToChain<WireRecorder, ZObject>(this, name); }

    void attach(ZHTTPSimpleConnection* c) {
        c->socketObservers.add(ZSelector::createWithMethod(this, &WireRecorder::onSocket));
        c->responseObservers.add(ZSelector::createWithMethod(this, &WireRecorder::onResponse));
        c->dataObservers.add(ZSelector::createWithMethod(this, &WireRecorder::onData));
        c->finishObservers.add(ZSelector::createWithMethod(this, &WireRecorder::onFinish));
        c->errorObservers.add(ZSelector::createWithMethod(this, &WireRecorder::onError));
    }
    void onSocket(ZObject*, MObject*) { add("socket"); }
    void onResponse(ZObject*, ZHTTPResponse* r) {
        std::lock_guard<std::mutex> g(m_lock);
        m_response.reset(r);
        m_events.push_back("response:" + std::to_string(r->statusCode()));
    }
    void onData(ZObject*, ZData* d) {
        std::lock_guard<std::mutex> g(m_lock);
        m_pieces.push_back(d->length());
        m_body.append(static_cast<const char*>(d->bytes()), d->length());
    }
    void onFinish(ZObject*) { add("finish"); }
    void onError(ZObject*, ZError* e) { add("error:" + std::to_string(e->code().code())); }

    bool waitForEnd() {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, std::chrono::seconds(30), [&] { return m_hasEnded; });
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_events;
    }
    std::string body() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_body;
    }
    std::vector<size_t> pieces() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_pieces;
    }
    ZRef<ZHTTPResponse> response() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_response;
    }

private:
    WireRecorder() = default;
    ~WireRecorder() override = default;
    void add(const std::string& e) {
        std::lock_guard<std::mutex> g(m_lock);
        m_events.push_back(e);
        if (e == "finish" || e.rfind("error:", 0) == 0) {
            m_hasEnded = true;
            m_changed.notify_all();
        }
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::vector<size_t> m_pieces;
    std::string m_body;
    ZRef<ZHTTPResponse> m_response;
    bool m_hasEnded = false;
};
Z_DEFINE_CLASS_NAME(WireRecorder);

ZRef<ZHTTPRequest> requestFor(const std::string& url, const char* method = "GET", const std::string& body = "") {
    ZRef<ZURL> u = ZURL::URLWithString(Z(url).get());
    ZRef<ZMutableHTTPRequest> request = ZHTTPRequest::requestWithURL(u.get());
    request->setMethod(Z(method).get());
    if (!body.empty())
        request->setBodyData(dataOf(body).get());
    return request;
}

// Runs one exchange on the calling thread and answers its recorder.
ZRef<WireRecorder> perform(ZHTTPRequest* request, bool keepAlive = false) {
    ZRef<WireRecorder> recorder = WireRecorder::create();
    ZRef<ZHTTPSimpleConnection> c = ZHTTPSimpleConnection::connectionWithRequest(request, keepAlive);
    recorder->attach(c.get());
    EXPECT_TRUE(c->performSynchronously().ok());
    return recorder;
}

std::string randomText(size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(n, ' ');
    for (char& c : s)
        c = static_cast<char>('a' + random() % 26);
    return s;
}

class ZHTTPSimpleConnectionNginxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new NginxServer; }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        if (!s_server->isRunning)
            GTEST_SKIP() << "nginx did not start";
    }
    static NginxServer* s_server;
};
NginxServer* ZHTTPSimpleConnectionNginxTest::s_server = nullptr;

TEST_F(ZHTTPSimpleConnectionNginxTest, LengthBodyArrivesInPiecesOverBothSchemes) {
    const std::string content = randomText(20000, 1);
    s_server->writeFile("files/len20000.bin", content);
    for (bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "https" : "http");
        const std::string url = secure ? s_server->https("/files/len20000.bin") : s_server->http("/files/len20000.bin");
        ZRef<WireRecorder> r = perform(requestFor(url).get());
        EXPECT_EQ((std::vector<std::string>{"socket", "response:200", "finish"}), r->events());
        EXPECT_EQ((std::vector<size_t>{8192, 8192, 3616}), r->pieces());
        EXPECT_EQ(content, r->body());
    }
}

TEST_F(ZHTTPSimpleConnectionNginxTest, ChunkedGzipBodyIsDecoded) {
    const std::string content = randomText(300000, 2) + std::string(100000, 'x');
    s_server->writeFile("gz/big.txt", content);
    for (bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "https" : "http");
        ZRef<WireRecorder> r =
            perform(requestFor(secure ? s_server->https("/gz/big.txt") : s_server->http("/gz/big.txt")).get());
        ASSERT_EQ("finish", r->events().back());
        ZRef<ZHTTPResponse> response = r->response();
        ASSERT_TRUE(response);
        EXPECT_EQ("gzip", str(response->header()->valueForName("content-encoding")));
        EXPECT_EQ("chunked", str(response->header()->valueForName("transfer-encoding")));
        EXPECT_EQ(content.size(), r->body().size());
        EXPECT_TRUE(content == r->body());
        for (size_t piece : r->pieces())
            EXPECT_LE(piece, ZHTTPSimpleConnection::kBodyPieceSize);
    }
}

TEST_F(ZHTTPSimpleConnectionNginxTest, KeptConnectionIsReused) {
    s_server->writeFile("files/small.txt", "small");
    s_server->writeFile("gz/reuse.txt", randomText(5000, 3));
    // The second request to the same origin runs on the first one's
    // connection: nginx logs one connection number for both. A chunked
    // gzip body ends exactly at its last chunk, so it is kept too.
    for (const char* path : {"/files/small.txt", "/gz/reuse.txt"}) {
        SCOPED_TRACE(path);
        const std::string url = s_server->https(path);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ("finish", perform(requestFor(url).get(), /*keepAlive=*/true)->events().back());
        // nginx logs a request after answering it: wait for both lines.
        std::vector<std::string> connections;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            connections.clear();
            for (const std::string& line : ZPeerOutput{true, s_server->accessLog()}.lines())
                if (line.find(std::string(" ") + path + " ") != std::string::npos)
                    connections.push_back(line.substr(0, line.find(' ')));
            if (connections.size() >= 2 || std::chrono::steady_clock::now() >= deadline)
                break;
            ::poll(nullptr, 0, 10);  // nothing to wait on but the file itself
        }
        ASSERT_GE(connections.size(), 2u);
        EXPECT_EQ(connections[connections.size() - 2], connections.back());
    }
}

TEST_F(ZHTTPSimpleConnectionNginxTest, BodylessResponsesEndAtTheirHead) {
    s_server->writeFile("files/head.txt", randomText(1000, 4));
    struct Case {
        const char* method;
        const char* path;
        const char* status;
    } cases[] = {
        {"HEAD", "/files/head.txt", "response:200"},  // Content-Length 1000, no body
        {"GET", "/nocontent", "response:204"},
        {"GET", "/empty", "response:200"},             // Content-Length 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        ZRef<WireRecorder> r = perform(requestFor(s_server->http(c.path), c.method).get(), /*keepAlive=*/true);
        EXPECT_EQ((std::vector<std::string>{"socket", c.status, "finish"}), r->events());
        EXPECT_TRUE(r->pieces().empty());
    }
}

TEST_F(ZHTTPSimpleConnectionNginxTest, PostAndThreadedExchange) {
    ZRef<WireRecorder> recorder = WireRecorder::create();
    ZRef<ZHTTPSimpleConnection> c = ZHTTPSimpleConnection::connectionWithRequest(
        requestFor(s_server->http("/post"), "POST", "field=value").get(), true);
    recorder->attach(c.get());
    ASSERT_TRUE(c->start().ok());
    ASSERT_TRUE(recorder->waitForEnd());
    EXPECT_EQ((std::vector<std::string>{"socket", "response:200", "finish"}), recorder->events());
    EXPECT_EQ("posted", recorder->body());
}

TEST_F(ZHTTPSimpleConnectionNginxTest, UntrustedCertificateGivesItsCheckCode) {
    ZSSLSystemTrustOpenSSL::removeAddedTrustAnchors();
    ZRef<WireRecorder> r = perform(requestFor(s_server->https("/files/small.txt")).get());
    ZRef<ZOpenSSLCertificate> ca = ZOpenSSLCertificate::certificateWithPEMData(
        ZOpenSSLTest::dataOfFile(s_server->certificates.path("ca.pem")).get());
    ASSERT_TRUE(ZSSLSystemTrustOpenSSL::addTrustAnchor(ca.get()).ok());
    ASSERT_EQ(1u, r->events().size());
    const std::string event = r->events()[0];
    ASSERT_EQ(0u, event.rfind("error:", 0)) << event;
    const int code = std::stoi(event.substr(6));
    EXPECT_LE(code, kZSSLErrChain);
    EXPECT_GE(code, kZSSLErrSelfSigned);
}

// Python servers that misbehave in exact ways.

// Answers one request per connection with the body "one" and then closes the
// connection although it said keep-alive; counts the requests it saw.
const char kClosingServer[] = R"PY(
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0)); s.listen(8)
print(s.getsockname()[1], flush=True)
while True:
    c, _ = s.accept()
    data = b""
    while b"\r\n\r\n" not in data:
        part = c.recv(4096)
        if not part: break
        data += part
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        k, _, v = line.partition(b":")
        if k.strip().lower() == b"content-length": length = int(v)
    while len(rest) < length:
        rest += c.recv(4096)
    c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: keep-alive\r\n\r\none")
    c.close()
)PY";

TEST(ZHTTPSimpleConnectionTest, ClosedKeptConnectionResendsOnlySafeRequests) {
    PythonServer server(kClosingServer);
    ASSERT_GT(server.port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/x";
    struct Case {
        const char* method;
        const char* secondOutcome;
    } cases[] = {{"GET", "finish"}, {"POST", "error"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        // The first exchange leaves a connection the server has closed.
        EXPECT_EQ("finish", perform(requestFor(url, c.method, "b").get(), true)->events().back());
        ZRef<WireRecorder> second = perform(requestFor(url, c.method, "b").get(), true);
        EXPECT_EQ(0u, second->events().back().rfind(c.secondOutcome, 0)) << second->events().back();
        // Nothing is left in the pool for the next case.
        (void)ZHTTPConnectionManager::sharedManager()->takeConnectionForKey(
            ZString::stringWithFormat("http://127.0.0.1:%d 11 direct", server.port).get());
    }
}

// Sends the head given on its command line, the bytes, and closes.
const char kRawServer[] = R"PY(
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0)); s.listen(8)
print(s.getsockname()[1], flush=True)
responses = {
  b"/short": b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
  b"/chunkcut": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n5\r\nab",
  b"/chunkcase": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\nConnection: close\r\n\r\n4\r\nwxyz\r\n0\r\n\r\n",
  b"/gzipcut": b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x2b\x49\x2d",
  b"/toend": b"HTTP/1.0 200 OK\r\n\r\nuntil the end",
  b"/interim": b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
}
while True:
    c, _ = s.accept()
    data = b""
    while b"\r\n\r\n" not in data:
        part = c.recv(4096)
        if not part: break
        data += part
    path = data.split(b" ")[1] if b" " in data else b""
    c.sendall(responses.get(path, b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"))
    c.shutdown(socket.SHUT_WR)
    c.close()
)PY";

TEST(ZHTTPSimpleConnectionTest, BodiesAreWholeOrFail) {
    PythonServer server(kRawServer);
    ASSERT_GT(server.port, 0);
    struct Case {
        const char* path;
        const char* outcome;
        const char* body;
    } cases[] = {
        {"/short", "error:-6", ""},            // Content-Length not reached: nothing passes for the body
        {"/chunkcut", "error:-6", "abcdeab"},  // chunked body cut inside a chunk
        {"/chunkcase", "finish", "wxyz"},      // the coding's name is case-insensitive
        {"/gzipcut", "error:-1", "te"},        // truncated gzip data: what was decoded, then the failure
        {"/toend", "finish", "until the end"},
        {"/interim", "finish", "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ZRef<WireRecorder> r = perform(requestFor("http://127.0.0.1:" + std::to_string(server.port) + c.path).get());
        EXPECT_EQ(c.outcome, r->events().back());
        EXPECT_EQ(c.body, r->body());
    }
}

TEST(ZHTTPSimpleConnectionTest, RefusedPortFailsAndCancelSilences) {
    const int port = freePort();
    ZRef<WireRecorder> r = perform(requestFor("http://127.0.0.1:" + std::to_string(port) + "/").get());
    EXPECT_EQ((std::vector<std::string>{"error:-104"}), r->events());

    ZRef<WireRecorder> cancelled = WireRecorder::create();
    ZRef<ZHTTPSimpleConnection> c =
        ZHTTPSimpleConnection::connectionWithRequest(requestFor("http://127.0.0.1:" + std::to_string(port)).get(), false);
    cancelled->attach(c.get());
    c->cancel();
    EXPECT_TRUE(c->performSynchronously().ok());
    EXPECT_TRUE(cancelled->events().empty());
}

TEST(ZHTTPSimpleConnectionTest, SafeMethods) {
    for (const char* m : {"GET", "HEAD", "PUT", "DELETE", "OPTIONS"})
        EXPECT_TRUE(ZHTTPSimpleConnection::isSafeToResend(Z(m).get())) << m;
    for (const char* m : {"POST", "PATCH", "CONNECT"})
        EXPECT_FALSE(ZHTTPSimpleConnection::isSafeToResend(Z(m).get())) << m;
}

}  // namespace
