#include "ArborModules/HTTPProto/ZHTTPChunkedInputStream.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborModules/HTTPProto/ZHTTPBufferedInputStream.h"
#include "ArborModules/HTTPProto/ZHTTPTestSupport.h"

using namespace http_test;

namespace {

struct Outcome {
    std::string body;
    int32_t result;  // the read that ended decoding
};

// Decodes everything the source holds, handing the source at most perRead
// bytes per read, and reading into a buffer of readSize bytes.
Outcome decode(const std::string& wire, uint64_t perRead, uint64_t readSize, ZInputStream* sourceOverride = nullptr) {
    ZRef<ZFeedInputStream> feed = ZFeedInputStream::create();
    feed->push(wire);
    feed->end();
    feed->maxPerRead = perRead;
    ZRef<ZHTTPChunkedInputStream> chunked = ZHTTPChunkedInputStream::init();
    chunked->setSource(sourceOverride ? sourceOverride : feed.get());
    Outcome outcome;
    std::string buffer(readSize, '\0');
    for (int guard = 0; guard < 100000; ++guard) {
        uint64_t got = 0;
        const ZResult r = chunked->read(buffer.data(), buffer.size(), got);
        if (r.failed()) {
            outcome.result = r.code();
            return outcome;
        }
        outcome.body.append(buffer.data(), got);
    }
    outcome.result = 1;  // never ended
    return outcome;
}

TEST(ZHTTPChunkedInputStreamTest, DecodesOrRefusesTheCoding) {
    struct Case {
        const char* name;
        std::string wire;
        std::string body;
        int32_t result;
    };
    const Case cases[] = {
        {"four bytes", "4\r\nabcd\r\n0\r\n\r\n", "abcd", kZErrEOF},
        {"several chunks, either case of hex", "3\r\nabc\r\na\r\n0123456789\r\nB\r\nhello world\r\n0\r\n\r\n",
         "abc0123456789hello world", kZErrEOF},
        {"extension after a space", "4 ;name=value\r\nabcd\r\n0\r\n\r\n", "abcd", kZErrEOF},
        {"extension after a semicolon", "4;x\r\nabcd\r\n0;y\r\n\r\n", "abcd", kZErrEOF},
        {"sixteen digits", "0000000000000004\r\nabcd\r\n0\r\n\r\n", "abcd", kZErrEOF},
        {"seventeen digits", "00000000000000004\r\nabcd\r\n0\r\n\r\n", "", kZErrFail},
        {"size beyond 63 bits", "8000000000000000\r\nabcd\r\n", "", kZErrFail},
        {"negative size", "-4\r\nabcd\r\n0\r\n\r\n", "", kZErrFail},
        {"no digits", "\r\nabcd\r\n0\r\n\r\n", "", kZErrFail},
        {"size line without CR", "4\nabcd\r\n0\r\n\r\n", "", kZErrFail},
        {"extension line without CR", "4 x\nabcd\r\n0\r\n\r\n", "", kZErrFail},
        {"data without its CR LF", "4\r\nabcdX\r\n0\r\n\r\n", "abcd", kZErrFail},
        {"trailer field", "4\r\nabcd\r\n0\r\nX-Trailer: 1\r\n\r\n", "abcd", kZErrFail},
        {"cut inside data", "8\r\nabcd", "abcd", kZErrIncomplete},
        {"cut before the last chunk", "4\r\nabcd\r\n", "abcd", kZErrIncomplete},
        {"cut inside the last chunk's line", "4\r\nabcd\r\n0\r\n", "abcd", kZErrIncomplete},
        {"empty", "", "", kZErrIncomplete},
    };
    // Byte by byte and all at once, into small and large buffers, the
    // outcome is the same.
    const uint64_t perReads[] = {1, 3, UINT64_MAX};
    const uint64_t readSizes[] = {1, 5, 65536};
    for (const Case& c : cases) {
        for (uint64_t perRead : perReads) {
            for (uint64_t readSize : readSizes) {
                SCOPED_TRACE(std::string(c.name) + " per read " + std::to_string(perRead) + " buffer " +
                             std::to_string(readSize));
                const Outcome outcome = decode(c.wire, perRead, readSize);
                EXPECT_EQ(c.body, outcome.body);
                EXPECT_EQ(c.result, outcome.result);
            }
        }
    }
}

TEST(ZHTTPChunkedInputStreamTest, BytesAfterTheBodyGoBackToABufferedSource) {
    // The next response's bytes follow at once: the decoder may read them
    // with the body, and hands them back.
    ZRef<ZFeedInputStream> feed = ZFeedInputStream::create();
    feed->push("4\r\nabcd\r\n0\r\n\r\nNEXT");
    feed->end();
    ZRef<ZHTTPBufferedInputStream> buffered = ZHTTPBufferedInputStream::initWithStream(feed.get());
    const Outcome outcome = decode("", UINT64_MAX, 64, buffered.get());
    EXPECT_EQ("abcd", outcome.body);
    EXPECT_EQ(kZErrEOF, outcome.result);
    char rest[16] = {};
    uint64_t got = 0;
    ASSERT_TRUE(buffered->read(rest, sizeof rest, got).ok());
    EXPECT_EQ("NEXT", std::string(rest, got));

    // Over another source the extra bytes are noted.
    ZRef<ZFeedInputStream> plain = ZFeedInputStream::create();
    plain->push("0\r\n\r\nX");
    plain->end();
    ZRef<ZHTTPChunkedInputStream> chunked = ZHTTPChunkedInputStream::init();
    chunked->setSource(plain.get());
    char buffer[8];
    EXPECT_EQ(kZErrEOF, chunked->read(buffer, sizeof buffer, got).code());
    EXPECT_TRUE(chunked->hasExtraBytes());
}

TEST(ZHTTPChunkedInputStreamTest, WaitsAndNoDataYet) {
    ZRef<ZFeedInputStream> feed = ZFeedInputStream::create();
    ZRef<ZHTTPChunkedInputStream> chunked = ZHTTPChunkedInputStream::init();
    chunked->setSource(feed.get());
    char buffer[8];
    uint64_t got = 0;
    EXPECT_EQ(kZErrEmpty, chunked->read(buffer, sizeof buffer, got).code());
    EXPECT_EQ(kZErrEmpty, chunked->waitForData(0).code());
    // Framing alone decodes to nothing, without failing.
    feed->push("4\r\n");
    EXPECT_EQ(kZOK, chunked->read(buffer, sizeof buffer, got).code());
    EXPECT_EQ(0u, got);
    feed->push("ab");
    EXPECT_EQ(kZOK, chunked->waitForData(1).code());
    EXPECT_EQ(kZOK, chunked->read(buffer, sizeof buffer, got).code());
    EXPECT_EQ("ab", std::string(buffer, got));
    chunked->cancel();
    EXPECT_GE(feed->cancelCalls.load(), 1);
    EXPECT_EQ(kZErrCancelled, chunked->read(buffer, sizeof buffer, got).code());
}

}  // namespace
