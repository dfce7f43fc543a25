#include "ArborModules/HTTPProto/ZHTTPResponse.h"

#include <gtest/gtest.h>

#include "ArborModules/HTTPProto/ZHTTPHeader.h"
#include "ArborModules/HTTPProto/ZHTTPMessage.h"
#include "ArborModules/HTTPProto/ZHTTPTestSupport.h"

using namespace http_test;

namespace {

std::string wire(const ZHTTPResponse* response) { return bytesOf(response->serializedData().get()); }

ZRef<ZHTTPMessage> parsedResponse(const std::string& bytes) {
    ZRef<ZHTTPMessage> parser = ZHTTPMessage::responseParser();
    EXPECT_EQ(parser->appendBytes(bytes.data(), bytes.size(), nullptr, false), kZOK) << bytes;
    return parser;
}

}  // namespace

TEST(ZHTTPResponse, StatusLineUsesTheStandardText) {
    struct Case {
        int32_t code;
        const char* text;
    };
    const Case cases[] = {{101, "Switching Protocols"}, {200, "OK"}, {206, "Partial Content"},
                          {301, "Moved Permanently"}, {302, "Found"}, {307, "Temporary Redirect"},
                          {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"},
                          {404, "Not Found"}, {408, "Request Timeout"}, {411, "Length Required"},
                          {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
                          {503, "Service Unavailable"}, {504, "Gateway Timeout"},
                          {505, "HTTP Version Not Supported"}, {418, "Unknown"}, {0, "Unknown"}};
    for (const Case& c : cases)
        EXPECT_EQ(str(ZHTTPResponse::statusTextForCode(c.code)), c.text) << c.code;

    ZRef<ZHTTPResponse> gone = ZHTTPResponse::responseWithStatusCode(404, Z("Gone").get(), nullptr, nullptr);
    EXPECT_EQ(str(gone->reasonPhrase()), "Gone");
    EXPECT_EQ(wire(gone.get()), "HTTP/1.1 404 Not Found\r\n\r\n");
}

TEST(ZHTTPResponse, BodiesAndContentLength) {
    struct Case {
        const char* name;
        ZRef<ZHTTPResponse> response;
        const char* field;     // a header field the caller set, or null
        const char* length;    // the Content-Length written, or null for none
        const char* body;
    };
    auto withField = [](ZRef<ZHTTPResponse> r, const char* name, const char* value) {
        r->header()->setValue(Z(name).get(), Z(value).get());
        return r;
    };
    const Case cases[] = {
        {"101 without body", ZHTTPResponse::responseWithStatusCode(101, nullptr, nullptr, nullptr), nullptr, nullptr, ""},
        {"text body", ZHTTPResponse::responseWithText(Z("hello").get()), nullptr, "5", "hello"},
        {"text body, header says 3",
         withField(ZHTTPResponse::responseWithText(Z("hello").get()), "Content-Length", "3"), nullptr, "5", "hello"},
        {"text body, lower-case field",
         withField(ZHTTPResponse::responseWithText(Z("hello").get()), "content-length", "3"), nullptr, "5", "hello"},
        {"empty text body", ZHTTPResponse::responseWithText(Z("").get()), nullptr, nullptr, ""},
        {"empty data body", ZHTTPResponse::responseWithData(dataOf("").get(), Z("a/b").get(), 200), nullptr, "0", ""},
        {"data body", ZHTTPResponse::responseWithData(dataOf("\x01\x02").get(), Z("a/b").get(), 201), nullptr, "2",
         "\x01\x02"},
        {"no body, caller length", withField(ZHTTPResponse::response(), "Content-Length", "12"), nullptr, "0", ""},
        {"204, caller length", withField(ZHTTPResponse::responseWithStatusCode(204, nullptr, nullptr, nullptr),
                                         "Content-Length", "12"),
         nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        const std::string bytes = wire(c.response.get());
        ZRef<ZHTTPMessage> parsed = parsedResponse(bytes);
        ASSERT_TRUE(parsed->isComplete()) << c.name << ": " << bytes;
        EXPECT_EQ(parsed->header()->countOfValuesForName("Content-Length"), c.length ? 1u : 0u) << c.name;
        if (c.length) {
            EXPECT_EQ(str(parsed->header()->valueForName("Content-Length")), c.length) << c.name;
        }
        EXPECT_EQ(bytesOf(parsed->body().get()), c.body) << c.name;
    }
}

TEST(ZHTTPResponse, BodiesReplaceEachOtherAndFieldsAreCopied) {
    ZRef<ZHTTPResponse> response = ZHTTPResponse::responseWithStatusCodeAndText(Z("a").get(), 500);
    response->appendText(Z("b").get());
    EXPECT_EQ(str(response->textBody()), "ab");
    response->setBodyData(dataOf("data").get());
    EXPECT_TRUE(response->textBody().isNull());
    response->appendText(Z("text").get());
    EXPECT_TRUE(response->dataBody().isNull());
    response->header()->setValue("Upgrade", Z("websocket").get());
    response->header()->setValue("Set-Cookie", Z("sid=secret").get());
    const std::string bytes = wire(response.get());
    EXPECT_EQ(bytes.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u);
    EXPECT_NE(bytes.find("Upgrade: websocket\r\n"), std::string::npos);
    EXPECT_EQ(bytes.substr(bytes.size() - 8), "\r\n\r\ntext");
    EXPECT_EQ(str(response->description()).find("secret"), std::string::npos);
}

TEST(ZHTTPResponse, FromMessages) {
    ZRef<ZHTTPMessage> message = parsedResponse("HTTP/1.0 302 Moved\r\nLocation: /x\r\nContent-Length: 2\r\n\r\nhi");
    ZRef<ZHTTPResponse> response = ZHTTPResponse::responseWithMessage(message.get());
    ASSERT_TRUE(response);
    EXPECT_EQ(response->statusCode(), 302);
    EXPECT_EQ(str(response->reasonPhrase()), "Moved");
    EXPECT_EQ(str(response->protocol()), "HTTP/1.0");
    EXPECT_EQ(str(response->header()->valueForName("location")), "/x");
    EXPECT_EQ(bytesOf(response->dataBody().get()), "hi");
    EXPECT_TRUE(ZHTTPResponse::responseWithMessage(nullptr).isNull());
    EXPECT_TRUE(ZHTTPResponse::responseWithMessage(ZHTTPMessage::requestParser().get()).isNull());
}
