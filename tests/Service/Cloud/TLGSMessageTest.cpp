#include "Service/Cloud/TLGSMessage.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Service/Cloud/TLGSConnection.h"
#include "Service/Cloud/TLGSTestGateway.h"
#include "Service/Cloud/TLGSTestRecorder.h"

using namespace gs_test;

Z_DEFINE_CLASS_NAME(gs_test::Recorder);

namespace {

// A started connection registered with the gateway.
ZRef<TLGSConnection> registered(const TestGateway& gateway, const std::string& path = "/gs") {
    ZRef<TLGSConnection> connection = TLGSConnection::create();
    EXPECT_TRUE(connection
                    ->setURL(U(gateway.url(path)).get(), Z("tla").get(), Z("tla-w").get(), Z("1.5.2.12569/D").get(), 1,
                             nullptr)
                    .ok());
    connection->connectIfIdle();
    EXPECT_TRUE(runUntil([&] { return connection->state() != kTLGSConnecting; }));
    EXPECT_EQ(kTLGSConnected, connection->state());
    return connection;
}

TEST(TLGSMessageTest, RequestPathAppendsTheNameOnce) {
    const struct {
        const char* gateway;
        const char* expected;
    } cases[] = {
        {"https://gs.example.com", "https://gs.example.com/register"},
        {"https://gs.example.com/", "https://gs.example.com/register"},
        {"https://gs.example.com/api", "https://gs.example.com/api/register"},
        {"https://gs.example.com/api/", "https://gs.example.com/api/register"},
        {"http://u:p@gs.example.com:8080/a/b?x=1#f", "http://gs.example.com:8080/a/b/register"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gateway);
        ZRef<ZURL> url = TLGSMessage::requestURL(U(c.gateway).get(), Z("register").get());
        ASSERT_TRUE(url);
        EXPECT_EQ(c.expected, ZStringToUTF8(url->absoluteString().get(), "(null)"));
    }
}

TEST(TLGSMessageTest, LogsHideCredentialsAtAnyDepth) {
    ZRef<ZMutableDictionary> inner = ZMutableDictionary::dictionary();
    (void)inner->setObjectForKey(Z("refresh-secret").get(), Z("refresh_token").get());
    (void)inner->setObjectForKey(Z("key-secret").get(), Z("cryptkey").get());
    ZRef<ZMutableDictionary> body = ZMutableDictionary::dictionary();
    (void)body->setObjectForKey(Z("pw-secret").get(), Z("password").get());
    (void)body->setObjectForKey(Z("at-secret").get(), Z("access_token").get());
    (void)body->setObjectForKey(ZArray::arrayWithObject(inner.get()).get(), Z("list").get());
    (void)body->setObjectForKey(Z("visible").get(), Z("login").get());
    const std::string text = ZStringToUTF8(TLGSMessage::redactedDescription(body.get()).get(), "(null)");
    EXPECT_EQ(std::string::npos, text.find("secret")) << text;
    EXPECT_NE(std::string::npos, text.find("visible")) << text;
    EXPECT_NE(std::string::npos, text.find("***")) << text;
}

// Each bad or refusing reply reaches the message's own failure observers
// with its code and leaves the connection alone; status 0 finishes; a
// positive status tells nobody.
TEST(TLGSMessageTest, RepliesReachTheRightObservers) {
    TestGateway gateway;
    ASSERT_TRUE(gateway.isRunning());
    ZRef<TLGSConnection> connection = registered(gateway);
    const struct {
        const char* reply;
        const char* event;
    } cases[] = {
        {R"({"plist": {"status": 0, "x": 1}})", "finish"},
        {R"({"raw": ""})", "failure:-601"},
        {R"({"raw": "not a property list"})", "failure:-601"},
        {R"({"plist": [1, 2]})", "failure:-601"},
        {R"({"plist": {"nostatus": 1}})", "failure:-601"},
        {R"({"plist": {"status": "0"}})", "failure:-601"},
        {R"({"http": 500, "plist": {"status": 0}})", "failure:-601"},
        {R"({"plist": {"status": -5}})", "failure:-5"},
        {R"({"plist": {"status": 1}})", ""},
        {R"({"stream": 17825792})", "failure:-601"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        gateway.script(std::string(R"({"report": [)") + c.reply + "]}");
        ZRef<Recorder> recorder = Recorder::create();
        ZRef<TLGSMessage> message = connection->messageWithName(Z("report").get(), nullptr, /*longPoll=*/false);
        recorder->observe(message.get(), /*withFailures=*/true);
        const size_t before = gateway.requests().size();
        message->send();
        if (*c.event) {
            ASSERT_TRUE(runUntil([&] { return !recorder->events.empty(); }));
            EXPECT_EQ(c.event, recorder->events[0]);
        } else {
            EXPECT_TRUE(runUntil([&] { return gateway.requests().size() > before && message->status() == 1; }));
        }
        EXPECT_TRUE(ZRunLoop::mainRunLoop()->runUntil(0.05).ok());
        EXPECT_EQ(*c.event ? 1u : 0u, recorder->events.size());
        EXPECT_EQ(kTLGSConnected, connection->state());
    }
}

// Without failure observers the failure goes to the connection by its kind;
// -10009 puts it into UpgradeRequired, which connectIfIdle leaves alone.
TEST(TLGSMessageTest, FailuresWithoutObserversMoveTheConnection) {
    TestGateway gateway;
    ASSERT_TRUE(gateway.isRunning());
    const struct {
        const char* reply;
        TLGSConnectionState state;
    } cases[] = {
        {R"({"http": 404})", kTLGSServerError},
        {R"({"plist": {"status": -7}})", kTLGSNoConnection},
        {R"({"plist": {"status": -10009}})", kTLGSUpgradeRequired},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        ZRef<TLGSConnection> connection = registered(gateway);
        connection->setTimerSchedulerForTesting([](ZRef<ZSelector>, double) {});
        gateway.script(std::string(R"({"report": [)") + c.reply + "]}");
        ZRef<TLGSMessage> message = connection->messageWithName(Z("report").get(), nullptr, false);
        message->send();
        EXPECT_TRUE(runUntil([&] { return connection->state() != kTLGSConnected; }));
        EXPECT_EQ(c.state, connection->state());
        const size_t sent = gateway.requests().size();
        connection->connectIfIdle();
        if (c.state == kTLGSUpgradeRequired) {
            EXPECT_EQ(kTLGSUpgradeRequired, connection->state());
            EXPECT_EQ(sent, gateway.requests().size());
        }
        gateway.script("{}");
    }
}

// A long poll's time-out goes to its time-out observers; the same time-out
// on an ordinary request makes the connection reconnect.
TEST(TLGSMessageTest, LongPollTimeOutGoesToItsObservers) {
    TestGateway gateway;
    ASSERT_TRUE(gateway.isRunning());
    ZRef<TLGSConnection> connection = registered(gateway);
    connection->setTimerSchedulerForTesting([](ZRef<ZSelector>, double) {});
    gateway.script(R"({"agentaction": [{"hold": true}]})");
    for (const bool longPoll : {true, false}) {
        SCOPED_TRACE(longPoll);
        ZRef<Recorder> recorder = Recorder::create();
        ZRef<TLGSMessage> message = connection->messageWithName(Z("agentaction").get(), nullptr, longPoll);
        message->setTimeout(0.3);
        recorder->observe(message.get(), /*withFailures=*/false);
        message->send();
        if (longPoll) {
            ASSERT_TRUE(runUntil([&] { return !recorder->events.empty(); }));
            EXPECT_EQ("timeout", recorder->events[0]);
            EXPECT_EQ(kTLGSConnected, connection->state());
        } else {
            ASSERT_TRUE(runUntil([&] { return connection->isReconnectPending(); }));
            EXPECT_TRUE(recorder->events.empty());
            EXPECT_EQ(kTLGSNoConnection, connection->state());
        }
    }
}

// A lapsed session inside 30 s of the last success resends at once, once; a
// second lapse waits for the connection to register again. Past 30 s the
// first lapse already waits.
TEST(TLGSMessageTest, LapsedSessionResendsOnceThenWaitsForTheReconnect) {
    TestGateway gateway;
    ASSERT_TRUE(gateway.isRunning());
    const struct {
        double secondsSinceSuccess;
        const char* replies;
        const char* sequence;
    } cases[] = {
        {29.9, R"([{"plist": {"status": -10005}}, {"plist": {"status": -10005}}, {"plist": {"status": 0}}])",
         "report report register report "},
        {30.0, R"([{"plist": {"status": -10005}}, {"plist": {"status": 0}}])", "report register report "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secondsSinceSuccess);
        double clock = 1000.0;
        ZRef<TLGSConnection> connection = TLGSConnection::create();
        connection->setClockForTesting([&] { return clock; });
        ASSERT_TRUE(connection->setURL(U(gateway.url("/gs")).get(), Z("tla").get(), Z("tla-w").get(), Z("1").get(), 1,
                                       nullptr)
                        .ok());
        connection->connectIfIdle();
        ASSERT_TRUE(runUntil([&] { return connection->state() == kTLGSConnected; }));
        gateway.script(std::string(R"({"report": )") + c.replies + "}");
        const size_t before = gateway.requests().size();
        clock += c.secondsSinceSuccess;
        ZRef<Recorder> recorder = Recorder::create();
        ZRef<TLGSMessage> message = connection->messageWithName(Z("report").get(), nullptr, false);
        recorder->observe(message.get(), /*withFailures=*/true);
        message->send();
        ASSERT_TRUE(runUntil([&] { return !recorder->events.empty(); }));
        EXPECT_EQ("finish", recorder->events[0]);
        std::string sequence;
        const std::vector<std::string> requests = gateway.requests();
        for (size_t i = before; i < requests.size(); ++i)
            sequence += requests[i].find("/gs/register") != std::string::npos ? "register " : "report ";
        EXPECT_EQ(c.sequence, sequence);
        gateway.script("{}");
    }
}

}  // namespace
