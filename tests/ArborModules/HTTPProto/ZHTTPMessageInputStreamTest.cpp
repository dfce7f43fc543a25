#include "ArborModules/HTTPProto/ZHTTPMessageInputStream.h"

#include <gtest/gtest.h>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/ZHTTPErrors.h"
#include "ArborModules/HTTPProto/ZHTTPHeader.h"
#include "ArborModules/HTTPProto/ZHTTPRequest.h"
#include "ArborModules/HTTPProto/ZHTTPResponse.h"
#include "ArborModules/HTTPProto/ZHTTPTestSupport.h"

using namespace http_test;

namespace {

// A stream over a fed source, with a recorder on both callback lists and a
// run loop of its own, run on the test's thread.
struct Fixture {
    explicit Fixture(bool parseRequests)
        : source(ZFeedInputStream::create()),
          stream(ZHTTPMessageInputStream::initWithStream(source.get(), parseRequests)),
          recorder(ZCallbackRecorder::create()), loop(ZRunLoop::create()) {
        stream->headCallbacks().add(ZSelector::createWithMethod(recorder.get(), &ZCallbackRecorder::onHead));
        stream->messageCallbacks().add(ZSelector::createWithMethod(recorder.get(), &ZCallbackRecorder::onMessage));
    }
    bool runUntilEvents(size_t n) {
        return runUntil(loop.get(), [&] { return recorder->count() >= n; });
    }
    std::string readAvailable() {
        std::string out;
        char buffer[256];
        for (;;) {
            uint64_t n = 0;
            ZResult r = stream->read(buffer, sizeof buffer, n);
            if (r.failed() || n == 0)
                return out;
            out.append(buffer, n);
        }
    }
    ZRef<ZFeedInputStream> source;
    ZRef<ZHTTPMessageInputStream> stream;
    ZRef<ZCallbackRecorder> recorder;
    ZRef<ZRunLoop> loop;
};

using Events = std::vector<std::string>;

}  // namespace

TEST(ZHTTPMessageInputStream, ProxyReplyThenTunnelBytes) {
    Fixture f(/*parseRequests=*/false);
    f.source->push("HTTP/1.1 200 Connection established\r\nProxy-Agent: test\r\n\r\n\x16\x03\x01TLS hello");
    f.stream->readMessage(f.loop.get());
    ASSERT_TRUE(f.runUntilEvents(1));
    EXPECT_EQ(f.recorder->events(), Events{"head:0"});
    ZRef<ZHTTPResponse> response = f.stream->response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode(), 200);
    EXPECT_EQ(str(response->header()->valueForName("proxy-agent")), "test");
    // The tunnel bytes that came with the head come out first.
    f.source->push(" and more");
    char buffer[64];
    uint64_t n = 0;
    ASSERT_EQ(f.stream->read(buffer, sizeof buffer, n), kZOK);
    EXPECT_EQ(std::string(buffer, n), "\x16\x03\x01TLS hello");
    EXPECT_EQ(f.readAvailable(), " and more");
}

TEST(ZHTTPMessageInputStream, HeadSplitOverManyReads) {
    Fixture f(/*parseRequests=*/false);
    f.source->maxPerRead = 3;
    const std::string head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
    f.stream->readMessage(f.loop.get());
    for (size_t i = 0; i < head.size(); i += 5) {
        f.source->push(head.substr(i, 5));
        EXPECT_TRUE(f.loop->runUntil(0.01).ok());
    }
    ASSERT_TRUE(f.runUntilEvents(1));
    EXPECT_EQ(f.recorder->events(), Events{"head:0"});
    EXPECT_EQ(f.stream->bufferedByteCount(), 0u);
    EXPECT_EQ(f.stream->response()->statusCode(), 101);
}

TEST(ZHTTPMessageInputStream, RequestBodiesAndPipelining) {
    Fixture f(/*parseRequests=*/true);
    // The head and part of the body arrive together.
    f.source->push("POST /submit HTTP/1.1\r\nHost: 127.0.0.1:5850\r\nContent-Length: 10\r\n\r\n0123");
    f.recorder->reaction = [&](const std::string& event) {
        // On the head, ask for the body, as the HTTP server does.
        if (event == "head:0" && f.recorder->count() == 1)
            f.stream->readMessage(f.loop.get());
    };
    f.stream->readMessage(f.loop.get());
    ASSERT_TRUE(f.runUntilEvents(1));
    ZRef<ZHTTPRequest> headRequest = f.stream->request();
    ASSERT_TRUE(headRequest);
    EXPECT_EQ(str(headRequest->URL()->absoluteString()), "http://127.0.0.1:5850/submit");

    // The rest of the body and a pipelined request in one read.
    f.source->push("456789GET /next HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_TRUE(f.runUntilEvents(2));
    EXPECT_EQ(f.recorder->events(), (Events{"head:0", "message:0"}));
    EXPECT_EQ(bytesOf(f.stream->request()->body().get()), "0123456789");
    EXPECT_EQ(f.stream->bufferedByteCount(), std::string("GET /next HTTP/1.1\r\nHost: h\r\n\r\n").size());

    // The next request starts from the buffered bytes, inside readMessage.
    f.recorder->reaction = nullptr;
    f.stream->readMessage(f.loop.get());
    EXPECT_EQ(f.recorder->events(), (Events{"head:0", "message:0", "head:0"}));
    EXPECT_EQ(str(f.stream->request()->URL()->path()), "/next");
    EXPECT_EQ(f.stream->bufferedByteCount(), 0u);

    // That request had no body: the following readMessage reads a new head.
    f.source->push("GET /third HTTP/1.1\r\nHost: h\r\n\r\n");
    f.stream->readMessage(f.loop.get());
    ASSERT_TRUE(f.runUntilEvents(4));
    EXPECT_EQ(f.recorder->events().back(), "head:0");
    EXPECT_EQ(str(f.stream->request()->URL()->path()), "/third");
}

TEST(ZHTTPMessageInputStream, EmptyBodyCompletesWithoutWaiting) {
    Fixture f(/*parseRequests=*/true);
    f.source->push("POST /e HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n");
    f.stream->readMessage(f.loop.get());
    ASSERT_TRUE(f.runUntilEvents(1));
    // No byte will come: the client waits for our answer.
    f.stream->readMessage(f.loop.get());
    EXPECT_EQ(f.recorder->events(), (Events{"head:0", "message:0"}));
}

TEST(ZHTTPMessageInputStream, WholeResponse) {
    Fixture f(/*parseRequests=*/false);
    f.source->push("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody");
    f.recorder->reaction = [&](const std::string& event) {
        if (event == "head:0")
            f.stream->readMessage(f.loop.get());
    };
    f.stream->readMessage(f.loop.get());
    ASSERT_TRUE(f.runUntilEvents(2));
    EXPECT_EQ(f.recorder->events(), (Events{"head:0", "message:0"}));
    EXPECT_EQ(bytesOf(f.stream->response()->dataBody().get()), "body");
}

TEST(ZHTTPMessageInputStream, FailuresReachTheHeadCallbacks) {
    struct Case {
        const char* name;
        std::string input;
        bool ends;
        int32_t expected;
    };
    const Case cases[] = {
        {"peer closes before the head", "HTTP/1.1 200 OK\r\nA: b\r\n", true, kZErrEOF},
        {"header without colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", false, kZErrFail},
        {"length too large", "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n", false, kZErrHTTPBodyTooLong},
        {"endless line", "HTTP/1.1 200 OK\r\nX: " + std::string(20000, 'x'), false, kZErrHTTPHeadTooLong},
    };
    for (const Case& c : cases) {
        Fixture f(/*parseRequests=*/false);
        f.source->push(c.input);
        if (c.ends)
            f.source->end();
        f.stream->readMessage(f.loop.get());
        ASSERT_TRUE(f.runUntilEvents(1)) << c.name;
        EXPECT_EQ(f.recorder->events(), Events{"head:" + std::to_string(c.expected)}) << c.name;
        // A failed stream keeps answering with its failure.
        f.stream->readMessage(f.loop.get());
        EXPECT_EQ(f.recorder->events().back(), "head:" + std::to_string(c.expected)) << c.name;
    }

    // The end of the stream while a body is read also goes to the head
    // callbacks; the message callbacks hear nothing.
    Fixture f(/*parseRequests=*/false);
    f.source->push("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    f.recorder->reaction = [&](const std::string& event) {
        if (event == "head:0")
            f.stream->readMessage(f.loop.get());
    };
    f.stream->readMessage(f.loop.get());
    ASSERT_TRUE(f.runUntilEvents(1));
    f.source->end();
    ASSERT_TRUE(f.runUntilEvents(2));
    EXPECT_EQ(f.recorder->events(), (Events{"head:0", "head:-103"}));
}

TEST(ZHTTPMessageInputStream, CancelReachesTheWrappedStream) {
    Fixture f(/*parseRequests=*/false);
    f.stream->readMessage(f.loop.get());
    EXPECT_TRUE(f.loop->runUntil(0.02).ok());
    f.stream->cancel();
    EXPECT_EQ(f.source->cancelCalls, 1);
    ASSERT_TRUE(f.runUntilEvents(1));
    const std::string event = f.recorder->events().front();
    EXPECT_EQ(event.rfind("head:-", 0), 0u) << event;
    char byte;
    uint64_t n = 0;
    EXPECT_EQ(f.stream->read(&byte, 1, n), kZErrCancelled);
}

TEST(ZHTTPMessageInputStream, BlockingReadsSeeBufferedBytesFirst) {
    Fixture f(/*parseRequests=*/false);
    f.source->push("HTTP/1.1 200 OK\r\n\r\nABCDEF");
    f.stream->readMessage(f.loop.get());
    ASSERT_TRUE(f.runUntilEvents(1));
    f.source->push("GHIJ");
    char buffer[10];
    uint64_t n = 0;
    ASSERT_EQ(f.stream->readFully(buffer, sizeof buffer, &n), kZOK);
    EXPECT_EQ(std::string(buffer, n), "ABCDEFGHIJ");
}
