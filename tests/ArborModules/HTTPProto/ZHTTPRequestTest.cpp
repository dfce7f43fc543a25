#include "ArborModules/HTTPProto/ZHTTPRequest.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNull.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/ZHTTPHeader.h"
#include "ArborModules/HTTPProto/ZHTTPMessage.h"
#include "ArborModules/HTTPProto/ZMIMENode.h"
#include "ArborModules/HTTPProto/ZHTTPTestSupport.h"
#include "Support/ZDebugCapture.h"

using namespace http_test;

namespace {

ZRef<ZURL> url(const char* text) { return ZURL::URLWithString(Z(text).get()); }

std::string wire(const ZHTTPRequest* request, bool viaProxy = false) {
    return bytesOf(request->serializedData(viaProxy).get());
}

ZRef<ZHTTPMessage> parsedRequest(const std::string& bytes) {
    ZRef<ZHTTPMessage> parser = ZHTTPMessage::requestParser();
    EXPECT_EQ(parser->appendBytes(bytes.data(), bytes.size(), nullptr, false), kZOK);
    return parser;
}

}  // namespace

TEST(ZHTTPRequest, HostFieldFromTheURL) {
    struct Case {
        ZRef<ZURL> url;
        const char* host;
    };
    ZRef<ZNumber> noPort;
    const Case cases[] = {
        {url("http://example.com:8080/a"), "example.com:8080"},
        {url("https://example.com/a"), "example.com:443"},  // a parsed URL carries its default port
        {ZURL::URLWithComponents(Z("http").get(), Z("bare.example").get(), nullptr, Z("/").get(), nullptr, nullptr,
                                 nullptr),
         "bare.example"},
        {url("http://[::1]:9000/"), "[::1]:9000"},
    };
    for (const Case& c : cases) {
        ZRef<ZHTTPRequest> request = ZHTTPRequest::requestWithURLMethod(c.url.get(), nullptr);
        EXPECT_EQ(str(request->header()->valueForName("Host")), c.host);
        EXPECT_EQ(str(request->method()), "GET");
        EXPECT_EQ(str(request->protocol()), "HTTP/1.1");
    }

    // A given header without Host gets none; the mutable form always
    // derives it, replacing any spelling of a given one.
    ZRef<ZHTTPHeader> given = ZHTTPHeader::emptyHeader();
    given->setValue("X", Z("1").get());
    ZRef<ZHTTPRequest> plain = ZHTTPRequest::initWithURL(url("http://a.example/").get(), Z("GET").get(),
                                                         Z("HTTP/1.1").get(), given.get(), nullptr, nullptr);
    EXPECT_TRUE(plain->header()->valueForName("Host").isNull());
    given->setValue("host", Z("elsewhere").get());
    ZRef<ZMutableHTTPRequest> derived = ZMutableHTTPRequest::init(url("http://a.example/").get(), Z("GET").get(),
                                                                  Z("HTTP/1.1").get(), given.get(), nullptr, nullptr);
    EXPECT_EQ(derived->header()->countOfValuesForName("Host"), 1u);
    EXPECT_EQ(str(derived->header()->valueForName("Host")), "a.example:80");
    // The header given was copied, not kept.
    EXPECT_EQ(str(given->valueForName("host")), "elsewhere");
}

TEST(ZHTTPRequest, RequestTargets) {
    struct Case {
        const char* url;
        const char* method;
        bool viaProxy;
        const char* line;
    };
    const Case cases[] = {
        {"http://h.example/a%20b/c?q=1#frag", "GET", false, "GET /a%20b/c?q=1 HTTP/1.1\r\n"},
        {"http://h.example", "GET", false, "GET / HTTP/1.1\r\n"},
        {"http://user:pw@h.example:8080/p?q", "GET", true, "GET http://h.example:8080/p?q HTTP/1.1\r\n"},
        {"https://h.example/p#f", "GET", true, "GET https://h.example/p HTTP/1.1\r\n"},
        {"https://h.example:8443/", "CONNECT", false, "CONNECT h.example:8443 HTTP/1.1\r\n"},
        {"https://h.example/", "connect", true, "connect h.example:443 HTTP/1.1\r\n"},
    };
    for (const Case& c : cases) {
        ZRef<ZHTTPRequest> request = ZHTTPRequest::requestWithURLMethod(url(c.url).get(), Z(c.method).get());
        const std::string bytes = wire(request.get(), c.viaProxy);
        EXPECT_EQ(bytes.substr(0, bytes.find("\r\n") + 2), c.line) << c.url;
        EXPECT_EQ(bytes.find("pw"), std::string::npos);
    }
}

TEST(ZHTTPRequest, ContentLengthIsAlwaysTheBodyLength) {
    ZDebugCapture capture;
    struct Case {
        const char* method;
        const char* field;  // name: value set by the caller, or null
        const char* body;   // or null
        const char* expected;
    };
    const Case cases[] = {
        {"GET", nullptr, nullptr, nullptr},
        {"POST", nullptr, "0123456789", "10"},
        {"POST", "Content-Length: 5", "0123456789", "10"},
        {"POST", "Content-Length: 0", "0123456789", "10"},
        {"POST", "content-length: 99", "0123456789", "10"},
        {"POST", "Content-Length: 4294967296", "0123456789", "10"},
        {"GET", "Content-Length: 5", nullptr, "0"},
        {"POST", nullptr, "", "0"},
    };
    for (const Case& c : cases) {
        ZRef<ZHTTPHeader> header = ZHTTPHeader::emptyHeader();
        header->setValue("Host", Z("h").get());
        if (c.field) {
            std::string f = c.field;
            header->setValue(Z(f.substr(0, f.find(':'))).get(), Z(f.substr(f.find(':') + 2)).get());
        }
        ZRef<ZData> body = c.body ? dataOf(c.body) : nullptr;
        ZRef<ZHTTPRequest> request = ZHTTPRequest::initWithURL(url("http://h/x").get(), Z(c.method).get(),
                                                               Z("HTTP/1.1").get(), header.get(), body.get(), nullptr);
        const std::string bytes = wire(request.get());
        ZRef<ZHTTPMessage> parsed = parsedRequest(bytes);
        ASSERT_TRUE(parsed->isComplete()) << bytes;
        EXPECT_EQ(parsed->header()->countOfValuesForName("Content-Length"), c.expected ? 1u : 0u) << bytes;
        if (c.expected) {
            EXPECT_EQ(str(parsed->header()->valueForName("Content-Length")), c.expected) << bytes;
        }
        EXPECT_EQ(bytesOf(parsed->body().get()), c.body ? c.body : "");
        // Serialising never changes the request's own header.
        if (c.field) {
            EXPECT_EQ(request->header()->countOfValuesForName("Content-Length"), 1u);
        }
    }
}

TEST(ZHTTPRequest, MultipartPartsBecomeTheBody) {
    ZRef<ZMutableHTTPRequest> request = ZHTTPRequest::requestWithURL(url("http://h.example/epic").get());
    request->setMethod(Z("POST").get());
    request->setBodyData(dataOf("replaced by the parts").get());
    request->header()->setValue("content-type", Z("text/plain").get());
    request->addMIMEPart(ZMIMENode::nodeWithString(Z("report").get(), Z("crash text").get()).get());
    ZRef<ZMIMENode> file = ZMIMENode::nodeWithString(Z("log").get(), Z("log text").get());
    file->setFilename(Z("agent.log").get());
    request->addMIMEPart(file.get());

    const std::string bytes = wire(request.get());
    ZRef<ZHTTPMessage> parsed = parsedRequest(bytes);
    ASSERT_TRUE(parsed->isComplete());
    EXPECT_EQ(parsed->header()->countOfValuesForName("Content-Type"), 1u);
    const std::string type = str(parsed->header()->valueForName("Content-Type"));
    ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u) << type;

    // The receiving side reads the parts back from the parsed message.
    ZRef<ZHTTPRequest> received = ZHTTPRequest::requestWithMessage(parsed.get());
    ASSERT_TRUE(received);
    ZRef<ZObject> mutableObject = received->mutableCopy();
    ZMutableHTTPRequest* receiving = ZConformsTo<ZMutableHTTPRequest>(mutableObject);
    ASSERT_NE(receiving, nullptr);
    receiving->setBodyData(received->body().get());
    ASSERT_TRUE(receiving->parts());
    ASSERT_EQ(receiving->parts()->count(), 2u);
    ZRef<ZMutableDictionary> parameters = receiving->parameters();
    EXPECT_EQ(str(parameters->stringForKey(Z("report").get())), "crash text");
    ZRef<ZMIMENode> logPart = parameters->objectForKeyOfClass<ZMIMENode>(Z("log").get());
    ASSERT_TRUE(logPart);
    EXPECT_EQ(str(logPart->filename()), "agent.log");
    EXPECT_EQ(bytesOf(logPart->data().get()), "log text");
}

TEST(ZHTTPRequest, FromParsedMessages) {
    struct Case {
        const char* head;
        const char* url;  // absolute string, or null for no request
    };
    const Case cases[] = {
        {"GET /a/b?c=d HTTP/1.1\r\nHost: h.example:8080\r\n\r\n", "http://h.example:8080/a/b?c=d"},
        {"GET http://other.example/x HTTP/1.1\r\nHost: h.example\r\n\r\n", "http://other.example/x"},
        {"GET https://secure.example/x HTTP/1.1\r\n\r\n", "https://secure.example/x"},
        {"GET HTTP://caps.example/x HTTP/1.1\r\nHost: h.example\r\n\r\n", "http://h.exampleHTTP://caps.example/x"},
        {"GET /a HTTP/1.1\r\n\r\n", nullptr},
    };
    for (const Case& c : cases) {
        ZRef<ZHTTPMessage> message = parsedRequest(c.head);
        ZRef<ZHTTPRequest> request = ZHTTPRequest::requestWithMessage(message.get());
        if (!c.url) {
            EXPECT_TRUE(request.isNull()) << c.head;
            continue;
        }
        if (std::string(c.head).find("HTTP://") != std::string::npos) {
            // A capitalised scheme is not an absolute target: the Host field
            // is used, so the request never goes to the target's host.
            EXPECT_TRUE(!request || str(request->URL()->host()) != "caps.example") << c.head;
            continue;
        }
        ASSERT_TRUE(request) << c.head;
        EXPECT_EQ(str(request->URL()->absoluteString()), c.url) << c.head;
    }
    ZRef<ZHTTPMessage> response = ZHTTPMessage::responseParser();
    EXPECT_TRUE(ZHTTPRequest::requestWithMessage(response.get()).isNull());

    // The request shares the message's body object.
    ZRef<ZHTTPMessage> message = parsedRequest("POST /f HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc");
    ZRef<ZHTTPRequest> request = ZHTTPRequest::requestWithMessage(message.get());
    ASSERT_TRUE(request);
    EXPECT_EQ(request->body().get(), static_cast<ZData*>(message->body().get()));
    EXPECT_EQ(str(request->header()->valueForName("Host")), "h");
}

TEST(ZHTTPRequest, ParametersFromQueryAndFormBody) {
    ZRef<ZHTTPHeader> header = ZHTTPHeader::emptyHeader();
    ZRef<ZHTTPRequest> post = ZHTTPRequest::initWithURL(
        url("http://h/p?a=1&flag&name=x+y").get(), Z("POST").get(), Z("HTTP/1.1").get(), header.get(),
        dataOf("b=%C3%A9t%c3%a9&a=2").get(), nullptr);
    ZRef<ZMutableDictionary> parameters = post->parameters();
    EXPECT_EQ(str(parameters->stringForKey(Z("a").get())), "2");  // the later one wins
    EXPECT_EQ(str(parameters->stringForKey(Z("name").get())), "x y");
    EXPECT_EQ(str(parameters->stringForKey(Z("b").get())), "\xc3\xa9t\xc3\xa9");
    ZRef<ZObject> flag = parameters->objectForKey(Z("flag").get());
    EXPECT_EQ(flag.get(), static_cast<ZObject*>(ZNull::null().get()));

    // A GET body is not a form.
    ZRef<ZHTTPRequest> get = ZHTTPRequest::initWithURL(url("http://h/p").get(), Z("GET").get(),
                                                       Z("HTTP/1.1").get(), header.get(), dataOf("c=3").get(), nullptr);
    EXPECT_EQ(get->parameters()->count(), 0u);
}

TEST(ZHTTPRequest, DescriptionAndCopies) {
    ZRef<ZMutableHTTPRequest> request = ZHTTPRequest::requestWithURL(url("http://h.example/a").get());
    request->header()->setValue("Authorization", Z("Basic dXNlcjpwYXNzd29yZA==").get());
    const std::string text = str(request->description());
    EXPECT_EQ(text.rfind("GET /a HTTP/1.1\r\n", 0), 0u) << text;
    EXPECT_EQ(text.find("dXNlcjpwYXNzd29yZA=="), std::string::npos) << text;
    // The wire bytes carry the real value.
    EXPECT_NE(wire(request.get()).find("dXNlcjpwYXNzd29yZA=="), std::string::npos);

    ZRef<ZObject> copy = request->copy();
    ZHTTPRequest* immutable = ZConformsTo<ZHTTPRequest>(copy);
    ASSERT_NE(immutable, nullptr);
    EXPECT_EQ(ZConformsTo<ZMutableHTTPRequest>(copy), nullptr);
    EXPECT_EQ(wire(immutable), wire(request.get()));
}
