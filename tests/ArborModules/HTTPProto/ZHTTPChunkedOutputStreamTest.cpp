#include "ArborModules/HTTPProto/ZHTTPChunkedOutputStream.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "ArborFoundation/Runtime/ZSelector.h"

#include "ArborModules/HTTPProto/ZHTTPTestSupport.h"

using namespace http_test;

TEST(ZHTTPChunkedOutputStream, WritesChunksAndTheLastChunk) {
    ZRef<ZCollectOutputStream> sink = ZCollectOutputStream::create();
    ZRef<ZHTTPChunkedOutputStream> chunked = ZHTTPChunkedOutputStream::initWithStream(sink.get());
    ASSERT_EQ(chunked->write("hello", 5), kZOK);
    ASSERT_EQ(chunked->write("", 0), kZOK);  // nothing: an empty chunk would end the body
    const std::string big(300, 'x');
    ASSERT_EQ(chunked->write(big.data(), big.size()), kZOK);
    ASSERT_EQ(chunked->finish(), kZOK);
    ASSERT_EQ(chunked->finish(), kZOK);
    EXPECT_EQ(sink->bytes(), "5\r\nhello\r\n12C\r\n" + big + "\r\n0\r\n\r\n");
    EXPECT_EQ(chunked->byteCount(), 305u);
    EXPECT_EQ(chunked->write("late", 4), kZErrEOF);
    EXPECT_TRUE(ZHTTPChunkedOutputStream::initWithStream(nullptr).isNull());
}

TEST(ZHTTPChunkedOutputStream, RefusedWritesLeaveTheCodingIntact) {
    ZRef<ZCollectOutputStream> sink = ZCollectOutputStream::create();
    ZRef<ZHTTPChunkedOutputStream> chunked = ZHTTPChunkedOutputStream::initWithStream(sink.get());
    sink->refusedWrites = 1;
    EXPECT_EQ(chunked->write("abc", 3), kZErrEmpty);
    EXPECT_EQ(chunked->write("abc", 3), kZOK);  // the retry
    EXPECT_EQ(sink->bytes(), "3\r\nabc\r\n");

    // Without an asynchronous write below, none here.
    EXPECT_EQ(ZConformsTo<MOutputStreamAsyncWrite>(chunked), nullptr);
    EXPECT_EQ(chunked->writeAsync(nullptr, "x", 1, nullptr), kZErrNotImplemented);

    chunked->cancel();
    EXPECT_EQ(sink->cancelCalls, 1);
    EXPECT_EQ(chunked->write("abc", 3), kZErrCancelled);
}

TEST(ZHTTPChunkedOutputStream, PythonHTTPClientReadsTheBody) {
    ZRef<ZCollectOutputStream> sink = ZCollectOutputStream::create();
    ZRef<ZHTTPChunkedOutputStream> chunked = ZHTTPChunkedOutputStream::initWithStream(sink.get());
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        std::string piece(static_cast<size_t>(i * 97 % 5000 + 1), static_cast<char>('a' + i % 26));
        piece[0] = static_cast<char>(i);  // binary bytes too
        expected += piece;
        ASSERT_EQ(chunked->write(piece.data(), piece.size()), kZOK);
    }
    ASSERT_EQ(chunked->finish(), kZOK);
    const std::string path = writeTemporary("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + sink->bytes() +
                                            "HTTP/1.1 204 No Content\r\n\r\n");
    const char* script = R"PY(
import http.client, io, sys
class Wire:
    def __init__(self, data): self.data = data
    def makefile(self, mode, *args, **kwargs): return io.BytesIO(self.data)
response = http.client.HTTPResponse(Wire(open(sys.argv[1], 'rb').read()))
response.begin()
body = response.read()
assert response.isclosed()
sys.stdout.write('%d %s' % (len(body), body.hex()))
)PY";
    PythonResult result = runPython(script, {path});
    std::remove(path.c_str());
    ASSERT_TRUE(result.ok) << result.output;
    std::string hex;
    static const char* digits = "0123456789abcdef";
    for (unsigned char c : expected) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    EXPECT_EQ(result.output, std::to_string(expected.size()) + " " + hex);
}
