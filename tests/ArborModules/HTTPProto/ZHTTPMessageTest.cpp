#include "ArborModules/HTTPProto/ZHTTPMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Streams/ZDataInputStream.h"
#include "ArborModules/HTTPProto/ZHTTPHeader.h"
#include "ArborModules/HTTPProto/ZHTTPTestSupport.h"

using namespace http_test;

namespace {

const std::string kResponseHead = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n";  // 38 bytes

struct Feed {
    ZResult result;
    uint64_t consumed;
};

Feed feed(ZHTTPMessage* parser, const std::string& bytes, bool headOnly = false) {
    uint64_t consumed = 12345;
    ZResult r = parser->appendBytes(bytes.data(), bytes.size(), &consumed, headOnly);
    return {r, consumed};
}

// A comparable picture of a parsed message.
std::string summary(const ZHTTPMessage* m) {
    std::string s = "kind=" + std::to_string(m->kind()) + " state=" + std::to_string(m->parseState());
    s += " method=" + str(m->method()) + " url=" + str(m->url()) + " protocol=" + str(m->protocol());
    s += " status=" + std::to_string(m->statusCode()) + " reason=" + str(m->reasonPhrase());
    ZRef<ZMutableDictionary> fields = m->header()->dictionary();
    s += " fields=" + std::to_string(fields->count());
    ZRef<ZMutableArray> keys = fields->allKeys();
    for (uint64_t i = 0; i < keys->count(); ++i) {
        ZString* key = ZConformsTo<ZString>(keys->objectAtIndexUnretained(i));
        s += " [" + str(key) + "=" + str(fields->stringForKey(key)) + "]";
    }
    s += " body=" + bytesOf(m->body().get());
    return s;
}

}  // namespace

TEST(ZHTTPMessage, ResponseHeadAndBodyInOneFeed) {
    ASSERT_EQ(kResponseHead.size(), 38u);
    const std::string input = kResponseHead + "abcdef";

    ZRef<ZHTTPMessage> whole = ZHTTPMessage::responseParser();
    Feed f = feed(whole.get(), input);
    EXPECT_EQ(f.result, kZOK);
    EXPECT_EQ(f.consumed, 41u);
    EXPECT_TRUE(whole->isComplete());
    EXPECT_EQ(whole->kind(), ZHTTPMessage::kResponse);
    EXPECT_EQ(whole->statusCode(), 200);
    EXPECT_EQ(str(whole->reasonPhrase()), "OK");
    EXPECT_EQ(bytesOf(whole->body().get()), "abc");

    ZRef<ZHTTPMessage> headOnly = ZHTTPMessage::responseParser();
    f = feed(headOnly.get(), input, /*headOnly=*/true);
    EXPECT_EQ(f.result, kZOK);
    EXPECT_EQ(f.consumed, 38u);
    EXPECT_EQ(headOnly->parseState(), ZHTTPMessage::kParseBody);
    EXPECT_TRUE(headOnly->isHeadComplete());
    EXPECT_FALSE(headOnly->isComplete());
    EXPECT_EQ(bytesOf(headOnly->body().get()), "");

    // A completed parser refuses more bytes and takes none.
    f = feed(whole.get(), "x");
    EXPECT_EQ(f.result, kZErrFail);
    EXPECT_EQ(f.consumed, 0u);
}

TEST(ZHTTPMessage, EverySplitPointParsesAsOneFeed) {
    const std::string request =
        "POST /upload?x=1 HTTP/1.1\r\nHost: example.com:8080\r\nX-A: a=1\r\nX-A: b=2\r\n"
        "Content-Length: 5\r\nx-a: other\r\n\r\nhello";
    ZRef<ZHTTPMessage> reference = ZHTTPMessage::requestParser();
    ASSERT_EQ(feed(reference.get(), request).result, kZOK);
    ASSERT_TRUE(reference->isComplete());
    const std::string expected = summary(reference.get());
    const size_t headLength = request.find("\r\n\r\n") + 4;

    for (size_t a = 0; a <= request.size(); ++a) {
        for (size_t b = a; b <= request.size(); b += 7) {
            ZRef<ZHTTPMessage> parser = ZHTTPMessage::requestParser();
            const std::string pieces[] = {request.substr(0, a), request.substr(a, b - a), request.substr(b)};
            uint64_t total = 0;
            for (const std::string& piece : pieces) {
                if (piece.empty())
                    continue;  // a completed parser refuses even an empty feed
                Feed f = feed(parser.get(), piece);
                ASSERT_EQ(f.result, kZOK) << a << "," << b;
                // Before the end of the head every byte is taken.
                if (total + piece.size() <= headLength) {
                    EXPECT_EQ(f.consumed, piece.size());
                }
                total += f.consumed;
            }
            EXPECT_EQ(total, request.size());
            ASSERT_EQ(summary(parser.get()), expected) << a << "," << b;
        }
    }
    EXPECT_NE(expected.find("[X-A=a=1, b=2]"), std::string::npos) << expected;
    EXPECT_NE(expected.find("[x-a=other]"), std::string::npos) << expected;
}

TEST(ZHTTPMessage, StartLinesAndHeaderLines) {
    struct Case {
        const char* name;
        bool isRequest;
        std::string input;
        ZResult result;
        const char* expect;  // a piece of the summary, or null
    };
    const Case cases[] = {
        {"status without reason", false, "HTTP/1.1 200\r\n\r\n", kZErrFail, nullptr},
        {"status with empty reason", false, "HTTP/1.1 204 \r\n\r\n", kZOK, "status=204 reason= "},
        {"status not a number", false, "HTTP/1.1 abc Weird\r\n\r\n", kZOK, "status=0 reason=Weird"},
        {"status beyond 32 bits", false, "HTTP/1.1 99999999999 Big\r\n\r\n", kZOK, "status=0"},
        {"reason with spaces", false, "HTTP/1.0 404 Not Found Here\r\n\r\n", kZOK, "reason=Not Found Here"},
        {"fourth word in protocol", true, "GET / HTTP/1.1 extra\r\n\r\n", kZOK, "protocol=HTTP/1.1 extra"},
        {"request line with one space", true, "GET /\r\n\r\n", kZErrFail, nullptr},
        {"bare line feeds", true, "GET /a HTTP/1.1\nHost: h\n\n", kZOK, "[Host=h]"},
        {"value trimmed of space and CRs", true, "GET / HTTP/1.1\r\nX: v \r\r\n\r\n", kZOK, "[X=v]"},
        {"value keeps inner spaces", true, "GET / HTTP/1.1\r\nX:\t a  b \r\n\r\n", kZOK, "[X=a  b]"},
        {"header without colon", true, "GET / HTTP/1.1\r\nNoColon\r\n\r\n", kZErrFail, nullptr},
        {"folded line refused", true, "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", kZErrFail, nullptr},
        {"space before colon refused", true, "GET / HTTP/1.1\r\nContent-Length : 5\r\n\r\n", kZErrFail, nullptr},
        {"empty name refused", true, "GET / HTTP/1.1\r\n: v\r\n\r\n", kZErrFail, nullptr},
        {"stray CR refused", true, "GET / HTTP/1.1\r\nX: a\rInjected: 1\r\n\r\n", kZErrFail, nullptr},
        {"NUL refused", true, std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 26), kZErrFail, nullptr},
        {"not UTF-8", true, "GET / HTTP/1.1\r\nX: \xff\xfe\r\n\r\n", kZErrFail, nullptr},
        {"UTF-8 value", true, "GET / HTTP/1.1\r\nX: caf\xc3\xa9\r\n\r\n", kZOK, "[X=caf\xc3\xa9]"},
    };
    for (const Case& c : cases) {
        ZRef<ZHTTPMessage> parser = c.isRequest ? ZHTTPMessage::requestParser() : ZHTTPMessage::responseParser();
        EXPECT_EQ(feed(parser.get(), c.input).result, c.result) << c.name;
        if (c.expect) {
            EXPECT_NE(summary(parser.get()).find(c.expect), std::string::npos) << c.name << ": " << summary(parser.get());
        }
    }
}

TEST(ZHTTPMessage, ContentLengthRules) {
    struct Case {
        const char* fields;
        ZResult result;
        int64_t remaining;  // after the head, with headOnly
    };
    const Case cases[] = {
        {"Content-Length: 4294967295\r\n", kZOK, 4294967295},
        {"Content-Length: 4294967296\r\n", kZErrHTTPBodyTooLong, 0},
        {"Content-Length: -1\r\n", kZErrHTTPBodyTooLong, 0},
        {"Content-Length: 18446744073709551617\r\n", kZErrHTTPBodyTooLong, 0},  // would wrap to 1
        {"Content-Length: -18446744073709551615\r\n", kZErrHTTPBodyTooLong, 0},
        {"Content-Length: 12abc\r\n", kZErrFail, 0},
        {"Content-Length: \r\n", kZErrFail, 0},
        {"Content-Length: +7\r\n", kZOK, 7},
        {"content-length: 9\r\n", kZOK, 9},
        {"Content-Length: 5\r\ncontent-length: 5\r\n", kZOK, 5},
        {"Content-Length: 5\r\ncontent-length: 6\r\n", kZErrFail, 0},  // two framings
        {"Content-Length: 5\r\nContent-Length: 5\r\n", kZErrFail, 0},  // joined "5, 5"
    };
    for (const Case& c : cases) {
        ZRef<ZHTTPMessage> parser = ZHTTPMessage::requestParser();
        Feed f = feed(parser.get(), std::string("PUT /x HTTP/1.1\r\n") + c.fields + "\r\n", /*headOnly=*/true);
        EXPECT_EQ(f.result, c.result) << c.fields;
        if (c.result.ok()) {
            EXPECT_EQ(parser->remainingBodyLength(), c.remaining) << c.fields;
        }
    }

    // The parser honours any spelling; contentLength reads only "Content-Length".
    ZRef<ZHTTPMessage> lower = ZHTTPMessage::requestParser();
    ASSERT_EQ(feed(lower.get(), "PUT / HTTP/1.1\r\ncontent-length: 2\r\n\r\nokREST").result, kZOK);
    EXPECT_EQ(bytesOf(lower->body().get()), "ok");
    EXPECT_EQ(lower->header()->contentLength(), -1);

    // No Content-Length: complete at the blank line, whatever follows.
    ZRef<ZHTTPMessage> none = ZHTTPMessage::responseParser();
    Feed f = feed(none.get(), "HTTP/1.1 200 OK\r\n\r\ntrailing bytes");
    EXPECT_EQ(f.result, kZOK);
    EXPECT_EQ(f.consumed, 19u);
    EXPECT_TRUE(none->isComplete());
    EXPECT_EQ(bytesOf(none->body().get()), "");

    // Content-Length 0 completes in the same feed unless headOnly is set, and
    // a later feed of no bytes completes it.
    ZRef<ZHTTPMessage> zero = ZHTTPMessage::responseParser();
    ASSERT_EQ(feed(zero.get(), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true).result, kZOK);
    EXPECT_EQ(zero->parseState(), ZHTTPMessage::kParseBody);
    EXPECT_EQ(zero->appendBytes(nullptr, 0, nullptr, false), kZOK);
    EXPECT_TRUE(zero->isComplete());
}

TEST(ZHTTPMessage, HeadLimits) {
    // A line of 16384 bytes is accepted; 16385 fails, in one feed or byte
    // by byte, as soon as the 16385th byte arrives.
    const std::string prefix = "GET / HTTP/1.1\r\nX: ";
    auto lineOf = [&](size_t total) { return prefix + std::string(total - 3 - 1, 'v') + "\r"; };  // "X: " ... CR
    {
        ZRef<ZHTTPMessage> parser = ZHTTPMessage::requestParser();
        EXPECT_EQ(feed(parser.get(), lineOf(16384) + "\n\r\n").result, kZOK);
        EXPECT_TRUE(parser->isComplete());
    }
    {
        ZRef<ZHTTPMessage> parser = ZHTTPMessage::requestParser();
        EXPECT_EQ(feed(parser.get(), lineOf(16385) + "\n\r\n").result, kZErrHTTPHeadTooLong);
    }
    {
        ZRef<ZHTTPMessage> parser = ZHTTPMessage::requestParser();
        const std::string input = lineOf(16385);
        size_t failedAt = 0;
        for (size_t i = 0; i < input.size() && failedAt == 0; ++i)
            if (feed(parser.get(), input.substr(i, 1)).result == kZErrHTTPHeadTooLong)
                failedAt = i;
        EXPECT_EQ(failedAt, prefix.size() - 3 + 16384);  // the 16385th byte of the line
    }
    // The whole head is bounded, and so is the number of lines.
    {
        ZRef<ZHTTPMessage> parser = ZHTTPMessage::requestParser();
        std::string head = "GET / HTTP/1.1\r\n";
        for (int i = 0; i < 10; ++i)
            head += "X-" + std::to_string(i) + ": " + std::string(8000, 'a') + "\r\n";
        EXPECT_EQ(feed(parser.get(), head).result, kZErrHTTPHeadTooLong);
    }
    {
        ZRef<ZHTTPMessage> parser = ZHTTPMessage::requestParser();
        std::string head = "GET / HTTP/1.1\r\n";
        for (int i = 0; i < 300; ++i)
            head += "A: b\r\n";
        EXPECT_EQ(feed(parser.get(), head).result, kZErrHTTPHeadTooLong);
    }
}

// Each head limit at its boundary: a head exactly at the limit parses, one
// unit over is refused.
TEST(ZHTTPMessage, HeadLimitsHoldAtTheirBoundary) {
    const std::string startLine = "GET / HTTP/1.1\r\n";
    // A head of exactly the bytes given (through the blank line), in
    // header lines of at most 10000 bytes.
    auto headOfLength = [&](uint64_t total) {
        std::string head = startLine;
        uint64_t remaining = total - startLine.size() - 2;
        while (remaining > 0) {
            const uint64_t line = remaining > 10006 ? 10000 : remaining;  // never leaves less than a line
            head += "X: " + std::string(line - 5, 'a') + "\r\n";
            remaining -= line;
        }
        return head + "\r\n";
    };
    // A head of exactly the lines given, the start and blank lines included.
    auto headOfLines = [&](uint64_t lines) {
        std::string head = startLine;
        for (uint64_t i = 2; i < lines; ++i)
            head += "A: b\r\n";
        return head + "\r\n";
    };
    // A head whose one header line is exactly the bytes given, before its
    // line feed.
    auto headWithLineOf = [&](uint64_t length) {
        return startLine + "X: " + std::string(length - 4, 'v') + "\r\n\r\n";
    };
    struct Case {
        const char* name;
        std::string head;
        bool isAccepted;
    };
    const Case cases[] = {
        {"line at the cap", headWithLineOf(kZHTTPMaxHeadLineLength), true},
        {"line one over", headWithLineOf(kZHTTPMaxHeadLineLength + 1), false},
        {"head at the cap", headOfLength(kZHTTPMaxHeadLength), true},
        {"head one over", headOfLength(kZHTTPMaxHeadLength + 1), false},
        {"lines at the cap", headOfLines(kZHTTPMaxHeadLines), true},
        {"lines one over", headOfLines(kZHTTPMaxHeadLines + 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<ZHTTPMessage> parser = ZHTTPMessage::requestParser();
        const Feed result = feed(parser.get(), c.head);
        EXPECT_EQ(result.result, c.isAccepted ? ZResult(kZOK) : ZResult(kZErrHTTPHeadTooLong));
        EXPECT_EQ(parser->isComplete(), c.isAccepted);
    }
    // The builders make what they say.
    EXPECT_EQ(headOfLength(kZHTTPMaxHeadLength).size(), kZHTTPMaxHeadLength);
    const std::string fullLines = headOfLines(kZHTTPMaxHeadLines);
    EXPECT_EQ(std::count(fullLines.begin(), fullLines.end(), '\n'), static_cast<std::ptrdiff_t>(kZHTTPMaxHeadLines));
}

TEST(ZHTTPMessage, BuiltMessagesSerialise) {
    ZRef<ZHTTPMessage> request = ZHTTPMessage::requestMessageWithMethod(Z("GET").get(), Z("/a?b=c").get(),
                                                                       Z("HTTP/1.1").get());
    request->header()->setValue("Host", Z("example.com").get());
    EXPECT_EQ(bytesOf(request->serializedData().get()), "GET /a?b=c HTTP/1.1\r\nHost: example.com\r\n\r\n");
    // Setting the body of a built message keeps a copy; the body follows the head.
    request->setBody(dataOf("xyz").get());
    EXPECT_EQ(bytesOf(request->serializedData().get()), "GET /a?b=c HTTP/1.1\r\nHost: example.com\r\n\r\nxyz");

    // A response without reason keeps the space after the status.
    ZRef<ZHTTPMessage> response = ZHTTPMessage::responseMessageWithStatusCode(204, nullptr, Z("HTTP/1.1").get());
    EXPECT_EQ(str(response->headData()), "HTTP/1.1 204 \r\n\r\n");

    // No text can add a line of its own.
    ZRef<ZHTTPMessage> evil = ZHTTPMessage::requestMessageWithMethod(Z("GET").get(), Z("/\r\nX: 1").get(),
                                                                    Z("HTTP/1.1").get());
    evil->header()->setValue("A", Z("1\r\nInjected: yes").get());
    evil->header()->setValue("Bad\r\nName", Z("v").get());
    EXPECT_EQ(str(evil->headData()), "GET /  X: 1 HTTP/1.1\r\nA: 1  Injected: yes\r\n\r\n");

    // A parser's head exists only once complete; its description is the head.
    ZRef<ZHTTPMessage> parser = ZHTTPMessage::responseParser();
    ASSERT_EQ(feed(parser.get(), "HTTP/1.1 200 OK\r\nA: b\r\n").result, kZOK);
    EXPECT_TRUE(parser->headData().isNull());
    EXPECT_EQ(str(parser->description()), "ZHTTPMessage");
    ASSERT_EQ(feed(parser.get(), "Authorization: Basic c2VjcmV0\r\n\r\n").result, kZOK);
    EXPECT_NE(str(parser->headData()).find("Basic c2VjcmV0"), std::string::npos);
    EXPECT_EQ(str(parser->description()).find("c2VjcmV0"), std::string::npos);
}

TEST(ZHTTPMessage, BlockingReadsTakeNothingBeyondTheMessage) {
    const std::string input = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\nFRAME";
    ZRef<ZDataInputStream> stream = ZDataInputStream::streamWithBytes(input.data(), input.size());
    ZRef<ZHTTPMessage> head = ZHTTPMessage::responseParser();
    ASSERT_EQ(head->readFromStream(stream.get()), kZOK);
    EXPECT_EQ(head->statusCode(), 101);
    char rest[16] = {};
    uint64_t n = 0;
    ASSERT_EQ(stream->read(rest, sizeof rest, n), kZOK);
    EXPECT_EQ(std::string(rest, n), "FRAME");

    const std::string body = "HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + std::string(10000, 'b') + "NEXT";
    stream = ZDataInputStream::streamWithBytes(body.data(), body.size());
    ZRef<ZHTTPMessage> whole = ZHTTPMessage::responseParser();
    ASSERT_EQ(whole->readWholeFromStream(stream.get()), kZOK);
    EXPECT_EQ(whole->body()->length(), 10000u);
    ASSERT_EQ(stream->read(rest, sizeof rest, n), kZOK);
    EXPECT_EQ(std::string(rest, n), "NEXT");

    // The stream ending first is the stream's failure; a parse failure is
    // the parser's.
    const std::string cut = "HTTP/1.1 200 OK\r\nContent-Le";
    stream = ZDataInputStream::streamWithBytes(cut.data(), cut.size());
    EXPECT_EQ(ZHTTPMessage::responseParser()->readFromStream(stream.get()), kZErrEOF);
    const std::string bad = "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n";
    stream = ZDataInputStream::streamWithBytes(bad.data(), bad.size());
    EXPECT_EQ(ZHTTPMessage::responseParser()->readFromStream(stream.get()), kZErrFail);
}
