#include "ArborModules/SSLStream/OpenSSL/ZOpenSSLStream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/SSL/ZOpenSSLCertificate.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/SSLStream/OpenSSL/ZSSL.h"
#include "ArborModules/SSLStream/OpenSSL/ZSSLSystemTrustOpenSSL.h"
#include "ZOpenSSLTestSupport.h"
#include "Support/ZTestStrings.h"

using namespace ZOpenSSLTest;

namespace {


// A TLS stream over the socket streams of one descriptor.
struct TLSEnd {
    ZRef<ZSocket> socket;
    ZRef<ZSocketInputStream> input;
    ZRef<ZSocketOutputStream> output;
    ZRef<ZSSLStream> tls;

    explicit TLSEnd(int fd) {
        socket = ZSocket::socketWithDescriptor(fd);
        if (!socket)
            return;
        input = ZSocketInputStream::streamWithSocket(socket.get());
        output = ZSocketOutputStream::streamWithSocket(socket.get());
        input->setTimeout(ZLoopback::kSoonSeconds);
        output->setTimeout(ZLoopback::kSoonSeconds);
        tls = ZCreateInstance<ZSSLStream>();
    }
    ~TLSEnd() {
        if (input)
            input->cancel();
    }
    ZOpenSSLStream* openSSL() { return ZConformsTo<ZOpenSSLStream>(tls); }
};

// Records the results a completion is performed with.
class Recorder : public ZObject {
public:
    std::vector<int32_t> codes;
    void record(ZResult result) { codes.push_back(result.code()); }
    ZRef<ZSelector> completion() { return ZSelector::createCompletionCallback(this, &Recorder::record); }
    ZClassName className() const override { return "Recorder"; }
};

class ZOpenSSLStreamTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_certificates = new Certificates(); }
    static void TearDownTestSuite() {
        delete s_certificates;
        s_certificates = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_certificates->isValid);
        ZSSLSystemTrustOpenSSL::removeAddedTrustAnchors();
    }
    void TearDown() override { ZSSLSystemTrustOpenSSL::removeAddedTrustAnchors(); }
    void trustTestCA() {
        ZRef<ZOpenSSLCertificate> ca = ZOpenSSLCertificate::certificateWithPEMData(dataOfFile(path("ca.pem")).get());
        ASSERT_TRUE(ca);
        ASSERT_TRUE(ZSSLSystemTrustOpenSSL::addTrustAnchor(ca.get()).ok());
    }
    static std::string path(const char* name) { return s_certificates->path(name); }
    static Certificates* s_certificates;
};

Certificates* ZOpenSSLStreamTest::s_certificates = nullptr;

}  // namespace

TEST_F(ZOpenSSLStreamTest, ClientPeerCheckAgainstRealServers) {
    struct Case {
        const char* name;
        const char* certificate;  // none: anonymous server
        const char* host;
        bool trustsCA;
        uint64_t options;
        int32_t expected;
        int32_t internal;  // the connection's own check, or 1 to skip
    };
    const Case cases[] = {
        {"CA-signed, trusted CA", "server", "localhost", true, 0, kZOK, kZSSLErrChain},
        {"CA-signed, host in upper case", "server", "LOCALHOST", true, 0, kZOK, 1},
        {"CA-signed, IP address entry", "server", "127.0.0.1", true, 0, kZOK, 1},
        {"CA not trusted", "server", "localhost", false, 0, kZSSLErrChain, kZSSLErrChain},
        {"self-signed", "self", "localhost", true, 0, kZSSLErrSelfSigned, kZSSLErrSelfSigned},
        // A chain the system trusts, for another name: the names' verdict.
        {"wrong host name", "other", "localhost", true, 0, kZSSLErrAltNames, kZSSLErrChain},
        {"wrong common name", "othercn", "localhost", true, 0, kZSSLErrCommonName, kZSSLErrChain},
        {"suffix is no match", "server", "evil-localhost", true, 0, kZSSLErrAltNames, 1},
        {"wrong name, CA not trusted", "other", "localhost", false, 0, kZSSLErrChain, 1},
        {"no host given", "server", nullptr, true, 0, kZSSLErrChain, 1},
        {"no check asked", "self", "localhost", false, kZSSLOptionNoPeerCheck, kZOK, 1},
        {"anonymous, not allowed", nullptr, "localhost", true, 0, kZSSLErrHandshake, 1},
        {"anonymous, allowed", nullptr, "localhost", true, kZSSLOptionAnonymous, kZOK, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZSSLSystemTrustOpenSSL::removeAddedTrustAnchors();
        if (c.trustsCA)
            trustTestCA();
        std::vector<std::string> extra;
        if (c.certificate) {
            extra = {"-cert", path((std::string(c.certificate) + ".pem").c_str()), "-key",
                     path((std::string(c.certificate) + ".key").c_str())};
        } else {
            extra = {"-nocert", "-cipher", "ADH:@SECLEVEL=0", "-no_tls1_3"};
        }
        Server server(extra);
        TLSEnd client(server.connect());
        ASSERT_TRUE(client.tls);
        ASSERT_EQ(client.tls->startClient(client.input.get(), client.output.get(),
                                          c.host ? ZTestString(c.host).get() : nullptr, c.options)
                      .code(),
                  kZOK);
        EXPECT_EQ(client.tls->handshake().code(), c.expected);
        if (c.internal != 1) {
            EXPECT_EQ(client.openSSL()->connection()->checkPeerCertificate(ZTestString(c.host).get()).code(), c.internal);
        }
        if (c.expected == kZOK) {
            // The server answers each line reversed.
            ZRef<ZOutputStream> out = client.tls->outputStream();
            ASSERT_EQ(out->write("hello\n", 6).code(), kZOK);
            char buffer[6] = {};
            uint64_t count = 0;
            ASSERT_EQ(client.tls->inputStream()->readFully(buffer, 6, &count).code(), kZOK);
            EXPECT_EQ(std::string(buffer, 6), "olleh\n");
        }
    }
}

TEST_F(ZOpenSSLStreamTest, PeerCertificateFingerprintMatchesTheTool) {
    trustTestCA();
    Server server({"-cert", path("server.pem"), "-key", path("server.key")});
    TLSEnd client(server.connect());
    ASSERT_TRUE(client.tls);
    ASSERT_EQ(client.tls->startClient(client.input.get(), client.output.get(), ZTestString("localhost").get(), 0).code(),
              kZOK);
    ASSERT_EQ(client.tls->handshake().code(), kZOK);
    ZRef<ZSSLCertificate> peer = client.tls->peerCertificate();
    ZOpenSSLCertificate* certificate = ZConformsTo<ZOpenSSLCertificate>(peer);
    ASSERT_TRUE(certificate);
    const ZPeerOutput tool = ZRunPeerCommand("openssl x509 -noout -fingerprint -sha1 -in " + path("server.pem"));
    ASSERT_TRUE(tool.ok);
    const std::string expected = lowercase(tool.text.substr(tool.text.find('=') + 1, 59));
    EXPECT_STREQ(certificate->fingerprint()->UTF8String(), expected.c_str());
    EXPECT_STREQ(certificate->subjectCommonName()->UTF8String(), "localhost");
    EXPECT_STREQ(certificate->issuerCommonName()->UTF8String(), "Telvane Test CA");
}

TEST_F(ZOpenSSLStreamTest, HostNamesMatchByTheStandardRules) {
    struct Case {
        const char* name;
        const char* host;
        bool matches;
    };
    const Case cases[] = {
        {"*.b.c", "a.b.c", true},       {"*.b.c", "A.B.C", true},      {"*.b.c", "x.a.b.c", false},
        {"*.b.c", "b.c", false},        {"b.c", "b.c", true},          {"b.c", "a.b.c", false},
        {"B.c", "b.c", true},           {"b.c.", "b.c", true},         {"*.c", "b.c", false},
        {"a*.b.c", "ab.b.c", false},    {"a.*.c", "a.b.c", false},     {"", "b.c", false},
        {"10.0.0.5", "10.0.0.5", false}, {"localhost", "evil-localhost", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.host);
        EXPECT_EQ(ZSSL::hostMatchesName(ZTestString(c.name).get(), ZTestString(c.host).get()), c.matches);
    }
}

TEST_F(ZOpenSSLStreamTest, ServerStartRefusesAnUnusableChainOrKey) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    TLSEnd end(pair[0]);
    ::close(pair[1]);
    ZRef<ZData> garbage = ZData::dataWithBytes("not a certificate", 17);
    EXPECT_EQ(end.tls->startServer(end.input.get(), end.output.get(), garbage.get(),
                                   dataOfFile(path("server.key")).get())
                  .code(),
              kZErrFail);
    ZRef<ZSSLStream> other = ZCreateInstance<ZSSLStream>();
    EXPECT_EQ(other->startServer(end.input.get(), end.output.get(), dataOfFile(path("server.pem")).get(),
                                 dataOfFile(path("other.key")).get())
                  .code(),
              kZErrFail);
}

// Our server and our client over one loopback connection: asynchronous
// writes made before the handshake are all sent, in order, each completed
// once.
TEST_F(ZOpenSSLStreamTest, AsynchronousWritesBeforeTheHandshakeAreAllSentOnce) {
    trustTestCA();
    int port = 0;
    const int listener = ZLoopback::listenTCP(&port);
    ASSERT_GE(listener, 0);
    TLSEnd client(ZLoopback::connectTCP(port));
    TLSEnd server(::accept(listener, nullptr, nullptr));
    ::close(listener);
    ASSERT_EQ(server.tls->startServer(server.input.get(), server.output.get(), dataOfFile(path("chain.pem")).get(),
                                      dataOfFile(path("server.key")).get())
                  .code(),
              kZOK);
    ASSERT_EQ(client.tls->startClient(client.input.get(), client.output.get(), ZTestString("localhost").get(), 0).code(),
              kZOK);

    std::string received;
    std::thread serverThread([&] {
        if (server.tls->handshake().failed())
            return;
        char buffer[8];
        uint64_t count = 0;
        if (server.tls->inputStream()->readFully(buffer, 8, &count).ok())
            received.assign(buffer, count);
    });

    ZRef<ZRunLoop> loop = ZRunLoop::create();
    ZRef<Recorder> recorder(new Recorder);
    ZRef<ZOutputStream> out = client.tls->outputStream();
    MOutputStreamAsyncWrite* async = ZConformsTo<MOutputStreamAsyncWrite>(out);
    ASSERT_TRUE(async);
    EXPECT_EQ(async->writeAsync(loop.get(), "abcd", 4, recorder->completion()).code(), kZOK);
    EXPECT_EQ(async->writeAsync(loop.get(), "efgh", 4, recorder->completion()).code(), kZOK);
    EXPECT_TRUE(ZLoopback::runUntil(loop.get(), [&] { return recorder->codes.size() >= 2; }));
    serverThread.join();
    ZLoopback::runFor(loop.get(), 0.05);
    EXPECT_EQ(recorder->codes, (std::vector<int32_t>{kZOK, kZOK}));
    EXPECT_EQ(received, "abcdefgh");
    loop->stop();
}

// The end of a connection: an orderly TLS close reads as the end (-103), a
// TCP close without it as a premature close (-106).
TEST_F(ZOpenSSLStreamTest, PeerCloseReadsAsEndOrPrematureClose) {
    struct Case {
        const char* name;
        bool isOrderly;
        int32_t expected;
    };
    const Case cases[] = {
        {"orderly TLS close", true, kZErrEOF},
        {"TCP close only", false, kZErrResetByPeer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int port = 0;
        const int listener = ZLoopback::listenTCP(&port);
        ASSERT_GE(listener, 0);
        std::unique_ptr<TLSEnd> client;
        if (c.isOrderly) {
            // The tool's client closes with a TLS close at the end of its input.
            ASSERT_TRUE(ZRunPeerCommand("(printf 'Q\\n' | timeout 20 openssl s_client -connect 127.0.0.1:" +
                                        std::to_string(port) + " >/dev/null 2>&1 &)")
                            .ok);
        } else {
            client = std::make_unique<TLSEnd>(ZLoopback::connectTCP(port));
            ASSERT_EQ(client->tls->startClient(client->input.get(), client->output.get(), nullptr,
                                               kZSSLOptionNoPeerCheck)
                          .code(),
                      kZOK);
        }
        TLSEnd server(::accept(listener, nullptr, nullptr));
        ::close(listener);
        ASSERT_TRUE(server.tls);
        ASSERT_EQ(server.tls->startServer(server.input.get(), server.output.get(),
                                          dataOfFile(path("server.pem")).get(), dataOfFile(path("server.key")).get())
                      .code(),
                  kZOK);
        std::thread clientThread;
        if (client)
            clientThread = std::thread([&] {
                if (client->tls->handshake().ok())
                    client->socket->close();  // no TLS close
            });
        EXPECT_EQ(server.tls->handshake().code(), kZOK);
        if (clientThread.joinable())
            clientThread.join();
        char buffer[16];
        uint64_t count = 1;
        EXPECT_EQ(server.tls->inputStream()->readFully(buffer, sizeof buffer, &count).code(), c.expected);
        EXPECT_EQ(count, 0u);
    }
}

// The handshake driven by a run loop: its completion is performed once with
// the peer check's verdict, and asynchronous writes waiting for a handshake
// that fails are each completed once with the failure.
TEST_F(ZOpenSSLStreamTest, AsynchronousHandshakeReportsOnceAndFailsWaitingWrites) {
    trustTestCA();
    struct Case {
        const char* name;
        const char* certificate;
        bool writesFirst;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {"trusted, handshake asked", "server", false, {kZOK}},
        {"self-signed, handshake asked", "self", false, {kZSSLErrSelfSigned}},
        {"self-signed, writes waiting", "self", true, {kZSSLErrSelfSigned, kZSSLErrSelfSigned}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server server({"-cert", path((std::string(c.certificate) + ".pem").c_str()), "-key",
                       path((std::string(c.certificate) + ".key").c_str())});
        TLSEnd client(server.connect());
        ASSERT_TRUE(client.tls);
        ASSERT_EQ(client.tls->startClient(client.input.get(), client.output.get(), ZTestString("localhost").get(), 0).code(),
                  kZOK);
        ZRef<ZRunLoop> loop = ZRunLoop::create();
        ZRef<Recorder> recorder(new Recorder);
        if (c.writesFirst) {
            MOutputStreamAsyncWrite* async = ZConformsTo<MOutputStreamAsyncWrite>(client.tls->outputStream());
            ASSERT_TRUE(async);
            EXPECT_TRUE(async->writeAsync(loop.get(), "one\n", 4, recorder->completion()).ok());
            EXPECT_TRUE(async->writeAsync(loop.get(), "two\n", 4, recorder->completion()).ok());
        } else {
            client.tls->startHandshake(loop.get(), recorder->completion());
        }
        EXPECT_TRUE(ZLoopback::runUntil(loop.get(), [&] { return recorder->codes.size() >= c.expected.size(); }));
        ZLoopback::runFor(loop.get(), 0.05);
        EXPECT_EQ(recorder->codes, c.expected);
        client.tls->cancelAsync();
        loop->stop();
    }
}
