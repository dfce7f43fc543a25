#include "ArborModules/HTTPProto/ZHTTPConnectionGeneric.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Errors/ZError.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/MHTTPRedirectHandler.h"
#include "ArborModules/HTTPProto/ZHTTPCredential.h"
#include "ArborModules/HTTPProto/ZHTTPCredentialStorage.h"
#include "ArborModules/HTTPProto/ZHTTPDigestAuthChallenge.h"
#include "ArborModules/HTTPProto/ZHTTPHeader.h"
#include "ArborModules/HTTPProto/ZHTTPProtectionSpace.h"
#include "ArborModules/HTTPProto/ZHTTPRequest.h"
#include "ArborModules/HTTPProto/ZHTTPResponse.h"
#include "ArborModules/HTTPProto/ZHTTPTestServers.h"
#include "ArborModules/HTTPProto/ZHTTPTestSupport.h"

using namespace http_test;

namespace {

ZRef<ZMutableHTTPRequest> requestFor(const std::string& url, const char* method = "GET",
                                     const std::string& body = "") {
    ZRef<ZURL> u = ZURL::URLWithString(Z(url).get());
    ZRef<ZMutableHTTPRequest> request = ZHTTPRequest::requestWithURL(u.get());
    request->setMethod(Z(method).get());
    if (!body.empty())
        request->setBodyData(dataOf(body).get());
    return request;
}

TEST(ZHTTPConnectionGenericTest, RedirectRequestForLocation) {
    struct Case {
        const char* current;
        const char* location;
        int32_t status;
        const char* expected;  // the new URL, or "" when refused
    };
    const Case cases[] = {
        {"http://h:81/a/b", "next", 302, "http://h:81/a/next"},
        {"http://h:81/a/", "next", 302, "http://h:81/a/next"},
        {"http://h:81/a/b", "/x?y=1", 302, "http://h:81/x?y=1"},
        {"http://h/a", "https://other.example/p", 301, "https://other.example:443/p"},
        {"https://h/a", "//other.example/p", 302, "https://other.example:443/p"},
        {"https://h/a", "http://h/a", 302, ""},          // never down to plain http
        {"http://h/a", "ftp://h/file", 302, ""},         // other schemes
        {"http://h/a", "javascript:alert(1)", 302, ""},
        {"http://h/a", "/x\ry", 302, ""},                // control characters
        {"http://h/a", "", 302, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " + " + c.location);
        ZRef<ZHTTPRequest> next = ZHTTPConnectionGeneric::redirectRequestForLocation(
            requestFor(c.current).get(), Z(c.location).get(), c.status);
        if (!*c.expected) {
            EXPECT_FALSE(next);
            continue;
        }
        ASSERT_TRUE(next);
        ZRef<ZURL> url = next->URL();
        EXPECT_EQ(c.expected, str(url->scheme()) + "://" + str(url->host()) + ":" +
                                  std::to_string(url->port()->intValue()) + str(url->requestTarget()));
    }
}

TEST(ZHTTPConnectionGenericTest, RedirectDropsWhatBelongsToTheOldOrigin) {
    struct Case {
        const char* location;
        int32_t status;
        const char* method;
        bool keepsBody;
        bool keepsCredentials;
    };
    const Case cases[] = {
        {"/same", 307, "POST", true, true},
        {"/same", 303, "GET", false, true},
        {"http://other.example/", 307, "POST", false, false},
        {"https://h/", 302, "POST", false, false},  // another scheme is another origin
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.location) + " " + std::to_string(c.status));
        ZRef<ZMutableHTTPRequest> current = requestFor("http://h/form", "POST", "a=1");
        current->header()->setValue("Authorization", Z("Digest x").get());
        current->header()->setValue("Cookie", Z("s=1").get());
        current->header()->setValue("Content-Type", Z("application/x-www-form-urlencoded").get());
        ZRef<ZHTTPRequest> next =
            ZHTTPConnectionGeneric::redirectRequestForLocation(current.get(), Z(c.location).get(), c.status);
        ASSERT_TRUE(next);
        EXPECT_EQ(c.method, str(next->method()));
        EXPECT_EQ(c.keepsBody, next->body() && next->body()->length() == 3);
        EXPECT_EQ(c.keepsCredentials, next->header()->valueForName("Authorization").get() != nullptr);
        EXPECT_EQ(c.keepsCredentials, next->header()->valueForName("Cookie").get() != nullptr);
        EXPECT_EQ(str(ZHTTPRequest::hostFieldForURL(next->URL().get())), str(next->header()->valueForName("Host")));
    }
}

// Records a connection's events on the main thread and answers redirects
// and challenges as told.
class Observer : public ZObject, public MHTTPRedirectHandler {
    Z_DECLARE_CLASS();

public:
    static ZRef<Observer> create() { return ZRef<Observer>(new Observer); }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<Observer, ZObject, MHTTPRedirectHandler>(this, name);
    }
    void attach(ZHTTPConnection* c, bool observesChallenges) {
        c->responseObservers.add(ZSelector::createWithMethod(this, &Observer::onResponse));
        c->dataObservers.add(ZSelector::createWithMethod(this, &Observer::onData));
        c->finishObservers.add(ZSelector::createWithMethod(this, &Observer::onFinish));
        c->errorObservers.add(ZSelector::createWithMethod(this, &Observer::onError));
        if (observesChallenges)
            c->challengeObservers.add(ZSelector::createWithMethod(this, &Observer::onChallenge));
    }
    void onResponse(ZHTTPConnection*, ZHTTPResponse* r) { events.push_back("response:" + std::to_string(r->statusCode())); }
    void onData(ZHTTPConnection*, ZData* d) { body += bytesOf(d); }
    void onFinish(ZHTTPConnection*) { events.push_back("finish"); }
    void onError(ZHTTPConnection*, ZError* e) { events.push_back("error:" + std::to_string(e->code().code())); }
    void onChallenge(ZHTTPConnection* c, ZHTTPAuthChallenge* challenge) {
        events.push_back("challenge");
        if (answer)
            c->useCredential(answer.get(), challenge);
    }
    ZRef<ZHTTPRequest> connectionWillRedirect(ZHTTPConnection*, ZHTTPRequest* proposed, ZHTTPResponse* r) override {
        events.push_back("redirect:" + std::to_string(r->statusCode()));
        return ZRef<ZHTTPRequest>(proposed);
    }
    bool hasEnded() const {
        return !events.empty() && (events.back() == "finish" || events.back().rfind("error:", 0) == 0);
    }
    std::string joined() const {
        std::string s;
        for (const std::string& e : events)
            s += (s.empty() ? "" : " ") + e;
        return s;
    }

    std::vector<std::string> events;
    std::string body;
    ZRef<ZHTTPCredential> answer;  // given to each challenge, when set

private:
    Observer() = default;
    ~Observer() override = default;
};
Z_DEFINE_CLASS_NAME(Observer);

// Runs the connection on the main run loop until it has ended, and answers
// what its observer saw.
std::string run(ZHTTPConnection* c, Observer* o) {
    c->start();
    EXPECT_TRUE(runUntil(ZRunLoop::mainRunLoop().get(), [&] { return o->hasEnded(); }, std::chrono::seconds(30)));
    // A second end would show here.
    EXPECT_TRUE(ZRunLoop::mainRunLoop()->runUntil(0.05).ok());
    return o->joined();
}

class ZHTTPConnectionNginxTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_server = new NginxServer; }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        if (!s_server->isRunning)
            GTEST_SKIP() << "nginx did not start";
        s_server->writeFile("files/small.txt", "small");
    }
    static NginxServer* s_server;
};
NginxServer* ZHTTPConnectionNginxTest::s_server = nullptr;

TEST_F(ZHTTPConnectionNginxTest, Redirects) {
    struct Case {
        std::string url;
        bool hasHandler;
        std::string events;
        std::string body;
    };
    const Case cases[] = {
        {s_server->https("/redirect"), true, "redirect:302 response:200 finish", "small"},
        {s_server->http("/a/b"), true, "redirect:302 response:200 finish", "next"},
        {s_server->http("/redirect"), false, "response:302 finish", ""},  // body is nginx's page
        {s_server->https("/to-http"), true, "redirect:302 error:-603", ""},
        {s_server->http("/loop"), true,
         "redirect:302 redirect:302 redirect:302 redirect:302 redirect:302 redirect:302 redirect:302 "
         "redirect:302 redirect:302 redirect:302 redirect:302 error:-603",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ZRef<ZHTTPConnection> connection = ZHTTPConnection::connectionWithRequest(requestFor(c.url).get(), 0);
        ASSERT_TRUE(connection);
        ZRef<Observer> o = Observer::create();
        o->attach(connection.get(), false);
        if (c.hasHandler)
            connection->setRedirectHandler(o.get());
        EXPECT_EQ(c.events, run(connection.get(), o.get()));
        if (!c.body.empty()) {
            EXPECT_EQ(c.body, o->body);
        }
    }
}

TEST_F(ZHTTPConnectionNginxTest, SynchronousRequest) {
    ZRef<ZHTTPResponse> response;
    ZRef<ZError> error;
    ZRef<ZData> body = ZHTTPConnection::sendSynchronousRequest(requestFor(s_server->https("/files/small.txt")).get(),
                                                               response, error);
    ASSERT_TRUE(response);
    EXPECT_EQ(200, response->statusCode());
    EXPECT_FALSE(error);
    EXPECT_EQ("small", bytesOf(body.get()));

    body = ZHTTPConnection::sendSynchronousRequest(
        requestFor("http://127.0.0.1:" + std::to_string(freePort()) + "/").get(), response, error);
    EXPECT_FALSE(response);
    ASSERT_TRUE(error);
    EXPECT_EQ(kZErrConnectionRefused, error->code().code());
    EXPECT_EQ(0u, body->length());
}

TEST_F(ZHTTPConnectionNginxTest, ReleasingARunningConnectionSilencesIt) {
    ZRef<Observer> o = Observer::create();
    {
        ZRef<ZHTTPConnection> connection =
            ZHTTPConnection::connectionWithRequest(requestFor(s_server->https("/files/small.txt")).get(), 0);
        o->attach(connection.get(), false);
        connection->start();
    }
    // Whatever the wire thread still posts is dropped.
    EXPECT_TRUE(ZRunLoop::mainRunLoop()->runUntil(0.5).ok());
    EXPECT_EQ("", o->joined());
}

// A Digest server (qop auth) for the user Mufasa with the password
// "Circle Of Life"; it answers 200 "welcome" to a right Authorization and
// 401 with a fresh challenge otherwise. It prints each Authorization it sees
// to its standard error.
const char kDigestServer[] = R"PY(
import hashlib, http.server, re, sys
USER, PASSWORD, REALM, NONCE = "Mufasa", "Circle Of Life", "testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093"
md5 = lambda s: hashlib.md5(s.encode()).hexdigest()
class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def do_GET(self):
        auth = self.headers.get("Authorization", "")
        params = dict(re.findall(r'(\w+)=(?:"([^"]*)"|([^\s,]+))', auth) and
                      [(k, a or b) for k, a, b in re.findall(r'(\w+)=(?:"([^"]*)"|([^\s,]+))', auth)])
        ok = False
        if auth.startswith("Digest ") and params.get("username") == USER and params.get("nc") == "00000001":
            ha1 = md5(f"{USER}:{REALM}:{PASSWORD}")
            ha2 = md5(f"GET:{params.get('uri')}")
            expected = md5(f"{ha1}:{NONCE}:{params.get('nc')}:{params.get('cnonce')}:auth:{ha2}")
            ok = params.get("response") == expected and params.get("uri") == self.path
        body = b"welcome" if ok else b"denied"
        self.send_response(200 if ok else 401)
        if not ok:
            self.send_header("WWW-Authenticate", f'Digest realm="{REALM}", qop="auth,auth-int", nonce="{NONCE}", opaque="op"')
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

TEST(ZHTTPConnectionDigestTest, ChallengesAreAnsweredOnceOrDelivered) {
    PythonServer server(kDigestServer);
    ASSERT_GT(server.port, 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/dir/index.html";
    ZRef<ZHTTPCredential> right = ZHTTPCredential::credentialWithUser(Z("Mufasa").get(), Z("Circle Of Life").get());
    ZRef<ZHTTPCredential> wrong = ZHTTPCredential::credentialWithUser(Z("Mufasa").get(), Z("guess").get());
    struct Case {
        const char* name;
        bool observesChallenges;
        ZHTTPCredential* stored;
        ZHTTPCredential* answer;
        const char* events;
        const char* body;
        bool keepsStored;
    };
    const Case cases[] = {
        {"stored credential answers at once", true, right.get(), nullptr, "response:200 finish", "welcome", true},
        {"observer answers", true, nullptr, right.get(), "challenge response:200 finish", "welcome", true},
        {"wrong stored credential is forgotten, then the 401 arrives", true, wrong.get(), nullptr,
         "challenge response:401 finish", "denied", false},
        {"nobody answers", true, nullptr, nullptr, "challenge response:401 finish", "denied", false},
        {"no challenge observers", false, right.get(), nullptr, "response:401 finish", "denied", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<ZHTTPConnection> connection = ZHTTPConnection::connectionWithRequest(requestFor(url).get(), 0);
        ZRef<ZHTTPCredentialStorage> storage = ZHTTPCredentialStorage::init();
        connection->setCredentialStorage(storage.get());
        ZRef<ZURL> u = ZURL::URLWithString(Z(url).get());
        ZRef<ZHTTPProtectionSpace> space = ZHTTPProtectionSpace::init(
            u->host().get(), u->port()->intValue(), u->scheme().get(), u->resourceString().get(), Z("httpdigest").get());
        if (c.stored)
            storage->setCredential(c.stored, space.get());
        ZRef<Observer> o = Observer::create();
        o->answer.reset(c.answer);
        o->attach(connection.get(), c.observesChallenges);
        EXPECT_EQ(c.events, run(connection.get(), o.get()));
        EXPECT_EQ(c.body, o->body);
        EXPECT_EQ(c.keepsStored, storage->credentialsForProtectionSpace(space.get()) &&
                                     storage->credentialsForProtectionSpace(space.get())->count() > 0);
    }
}

}  // namespace
