// The service-side server's sessions, its user proxy as the ask flow brings
// it up, the agent's requests over it, and the owner's session operations;
// the agent-side server's requests from the service.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Notifications/ZNotification.h"
#include "ArborFoundation/Notifications/ZNotificationCenter.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Engine/TLP/Protocol/TLPAuthMethod.h"
#include "Engine/TLP/Protocol/TLPChannelZeroCode.h"
#include "Engine/TLP/Server/TLPProxyTestSupport.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Platform/Input/ZSASEmitter.h"
#include "Platform/Input/ZScreenLocker.h"

using namespace TLPProxyTest;

namespace {

ZRef<ZDictionary> session(const char* id, bool isConsole) {
    ZRef<ZMutableDictionary> d = ZMutableDictionary::dictionary();
    EXPECT_EQ(d->setObjectForKey(ZString::stringWithUTF8String(id).get(), ZString::constant("sessionID").get()), kZOK);
    EXPECT_EQ(d->setBoolForKey(isConsole, ZString::constant("isConsole").get()), kZOK);
    return d;
}

ZRef<ZArray> sessions() {
    return ZArray::arrayWithObjects({session("__console__", true).get(), session("7", false).get(),
                                     session("__newSession__", false).get(), session("1", true).get()});
}

std::string dataField(const std::string& bytes) {
    ZRef<ZWriteByteBuffer> out = ZWriteByteBuffer::create();
    EXPECT_EQ(TLPRecordCoding::writeData(*out, bytes.data(), bytes.size()), kZOK);
    return bytesOf(*out);
}

// The screen locker of this program: its state is the test's to set.
class TestLocker : public ZObject, public ZScreenLocker {
public:
    static constexpr char kClassName[] = "TestLocker";
    ZClassName className() const override { return kClassName; }
    void* conformsTo(ZClassName name) override {
        return ZConformsToChain<TestLocker, ZObject, ZScreenLocker>(this, name);
    }
    static ZRef<ZObject> create() { return ZRef<ZObject>(new TestLocker); }
    static inline std::atomic<bool> s_isLocked{false};
    ZResult lock(const ZString*, uint32_t) override { return kZOK; }
    ZResult unlock() override { return kZOK; }
    bool isLocked() override { return s_isLocked; }
    bool isAvailable() override { return true; }
};

Z_REGISTER_IMPLEMENTATION(TestLocker, ZScreenLocker, &TestLocker::create, 0);

// The owner of a service-side connection: asks the local user through the
// agent at the fake endpoint, and keeps what the server told it.
class Owner : public ZObject {
public:
    static constexpr char kClassName[] = "Owner";
    ZClassName className() const override { return kClassName; }
    ZRef<ZSocketEndpoint> agentEndpoint;
    ZRef<ZArray> list = sessions();  // given with the verdict
    std::atomic<int> userAgentRequests{0};
    std::atomic<int64_t> askAnswer{1};
    std::atomic<int64_t> sessionFlag{-1};
    std::atomic<int64_t> finishResult{1};
    std::mutex lock;  // guards notices
    std::vector<std::string> notices;

    void authRequest(TLPServer* server, TLPServerAuthCredentials*) {
        server->handleUserAuthResponse(TLPServer::kAskUser, list.get(), /*needUserAgent=*/false);
    }
    void userAgent(TLPServer* server, TLPServerAuthCredentials*) {
        ++userAgentRequests;
        EXPECT_EQ(server->setProxyEndpoint(agentEndpoint.get()), kZOK);
    }
    void answer(TLPServer* server, int32_t value) {
        askAnswer = value;
        server->completeAskAuth(value);
    }
    void state(TLPServer*, int32_t flag) { sessionFlag = flag; }
    void finished(TLPServer*, ZResult result) { finishResult = result.code(); }
    void curtain(ZNotification* notification) {
        ZRef<ZDictionary> info(ZConformsTo<ZDictionary>(notification->userInfo().get()));
        ZRef<ZString> message = info ? info->stringForKey(ZString::constant("message").get()) : nullptr;
        ZRef<ZObject> server = info ? info->objectForKey(ZString::constant("tlpserver").get()) : nullptr;
        {
            std::lock_guard<std::mutex> guard(lock);
            notices.push_back(std::string(notification->name()->UTF8String()) + ":" +
                              (message ? message->UTF8String() : "-"));
        }
        // The connection server answers with the lock state.
        if (TLPServer* tlp = ZConformsTo<TLPServer>(server.get()))
            tlp->sendCurtainStatus(7, /*isLocked=*/true);
    }
    std::vector<std::string> noticesSoFar() {
        std::lock_guard<std::mutex> guard(lock);
        return notices;
    }
};

// A service-side connection that authenticates by asking the local user
// (method 2, old client) and so brings up the proxy to the fake agent.
struct AskedConnection {
    LoopThread loop;
    FakeAgent agent;
    ZRef<Owner> owner{new Owner};
    std::unique_ptr<ServiceViewer> viewer;

    // hasList: whether the owner's verdict comes with a session list.
    explicit AskedConnection(bool hasList = true) {
        if (!hasList)
            owner->list = nullptr;
        viewer = std::make_unique<ServiceViewer>(loop.loop.get(), [&](TLPServerParams& p) {
            p.authMethods = {kTLPAuthMethodAskToObserve};
            p.targetMachineID = ZString::constant("tcp://192.0.2.5:5500");
            p.authInfo = ZDictionary::dictionaryWithObjectForKey(ZString::constant("Ann").get(),
                                                                  ZString::constant("viewerName").get());
        });
        owner->agentEndpoint = agent.endpoint();
        TLPServer* server = viewer->server.get();
        server->addAuthRequestObserver(ZSelector::createWithMethod(owner.get(), &Owner::authRequest));
        server->addUserAgentObserver(ZSelector::createWithMethod(owner.get(), &Owner::userAgent));
        server->addAskAnswerObserver(ZSelector::createWithMethod(owner.get(), &Owner::answer));
        server->addSessionStateObserver(ZSelector::createWithMethod(owner.get(), &Owner::state));
        server->addFinishObserver(ZSelector::createWithMethod(owner.get(), &Owner::finished));
        viewer->launch();
    }
    ~AskedConnection() {
        viewer->server->removeObserversForTarget(owner.get());
        viewer.reset();
    }
    // Intent, methods, the ask request; the agent is asked and answers.
    void ask(int32_t consent) {
        viewer->sendRecord(kTLPChannelZeroIntent, dataField(std::string(1, char(kTLPIntentRemoteControl))));
        std::string methods;
        ASSERT_TRUE(viewer->waitForRecord(kTLPChannelZeroAuthMethods, methods));
        viewer->sendRecord(kTLPChannelZeroAuthRequest, std::string(1, char(kTLPAuthMethodAskToObserve)));
        ASSERT_TRUE(agent.accept());
        ASSERT_TRUE(agent.reader->readUntil([&](auto&) { return agent.reader->control(TLPC_AuthRequest) != nullptr; }));
        TLPControlPayload request;
        const ParsedPacket* p = agent.reader->control(TLPC_AuthRequest);
        ASSERT_EQ(TLPControlPayload::decode(TLPC_AuthRequest, reinterpret_cast<const uint8_t*>(p->payload.data()),
                                            p->payload.size(), request),
                  kZOK);
        EXPECT_EQ(request.value, 2);
        ASSERT_TRUE(request.dictionary);
        EXPECT_TRUE(request.dictionary->isEqual(viewer->params->authInfo.get()));
        TLPControlPayload answer;
        answer.value = consent;
        agent.send(control(TLPC_AuthResult, answer));
    }
    // Once the ask is answered: the agent's link ends, and the proxy with
    // it; the viewer then turns encryption on, so that its next channel
    // brings up a new link.
    void endAgentLink() {
        agent.link->close();
        std::string body;
        ASSERT_TRUE(viewer->waitForRecord(kTLPChannelZeroError, body));
        ASSERT_TRUE(waitUntil([&] { return !viewer->server->hasProxy(); }));
        ASSERT_TRUE(viewer->encrypt());
    }
};

}  // namespace

TEST(TLPServerSessionsTest, AskFlowGoesThroughTheAgentAndItsAnswerDecides) {
    for (int32_t consent : {0, -5}) {
        SCOPED_TRACE(consent);
        AskedConnection c;
        c.ask(consent);
        std::string result;
        ASSERT_TRUE(c.viewer->waitForRecord(kTLPChannelZeroAuthResult, result));
        TLPAuthResultRecord record;
        ZByteBuffer in(reinterpret_cast<const uint8_t*>(result.data()), result.size());
        ASSERT_EQ(record.decode(in), kZOK);
        EXPECT_EQ(record.result, consent);
        EXPECT_EQ(record.hasToken, consent == 0);
        EXPECT_EQ(c.owner->askAnswer.load(), consent);
        EXPECT_EQ(c.owner->userAgentRequests.load(), 1);
        EXPECT_EQ(c.viewer->server->isAuthenticated(), consent == 0);
        // The proxy opened with the service's peer facts.
        const ParsedPacket* peer = c.agent.reader->control(TLPC_PeerInfo);
        ASSERT_TRUE(peer);
        TLPControlPayload info;
        ASSERT_EQ(TLPControlPayload::decode(TLPC_PeerInfo, reinterpret_cast<const uint8_t*>(peer->payload.data()),
                                            peer->payload.size(), info),
                  kZOK);
        ZRef<ZString> target = info.dictionary->stringForKey(ZString::constant("targetMachineID").get());
        ASSERT_TRUE(target);
        EXPECT_STREQ(target->UTF8String(), "tcp://192.0.2.5:5500");
    }
}

TEST(TLPServerSessionsTest, SessionListAndSelection) {
    AskedConnection c;
    c.ask(0);
    std::string body;
    ASSERT_TRUE(c.viewer->waitForRecord(kTLPChannelZeroAuthResult, body));
    ASSERT_TRUE(c.viewer->encrypt());
    c.viewer->sendRecord(kTLPChannelZeroSessionListRequest, "");
    ASSERT_TRUE(c.viewer->waitForRecord(kTLPChannelZeroSessionList, body));
    ZByteBuffer in(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    std::vector<uint8_t> plist;
    ASSERT_EQ(TLPRecordCoding::readData(in, plist), kZOK);
    ZRef<ZObject> root = ZPropertyList::propertyListWithBytes(plist.data(), plist.size());
    ZDictionary* dictionary = ZConformsTo<ZDictionary>(root.get());
    ASSERT_TRUE(dictionary);
    ZRef<ZObject> listed = dictionary->objectForKey(ZString::constant("sessions").get());
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->isEqual(sessions().get()));

    struct Case {
        const char* id;
        int64_t result;
        const char* selected;  // null: none
        bool isVirtual;
    } cases[] = {
        {"7", 0, "7", true},  // not the console by its own account
        {"nowhere", -1, "7", true},
        {"", 0, "7", true},  // an empty id selects nothing and changes nothing
        {"__console__", 0, "__console__", false},
        {"1", 0, "1", false},
        {"__newSession__", 0, "__newSession__", true},
    };
    size_t answers = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.id);
        c.viewer->sendRecord(kTLPChannelZeroSelectSession, dataField(k.id));
        ASSERT_TRUE(c.viewer->waitForRecord(kTLPChannelZeroSelectSessionResult, body, answers++));
        TLPSelectSessionResultRecord reply;
        ZByteBuffer replyIn(reinterpret_cast<const uint8_t*>(body.data()), body.size());
        ASSERT_EQ(reply.decode(replyIn), kZOK);
        EXPECT_EQ(reply.result, k.result);
        ZRef<ZString> selected = c.viewer->server->selectedSession();
        ASSERT_TRUE(selected);
        EXPECT_STREQ(selected->UTF8String(), k.selected);
        EXPECT_EQ(c.viewer->server->isVirtualSession(), k.isVirtual);
    }
    // The virtual session's agent goes away: the session is over, not changed.
    c.agent.link->close();
    std::string error;
    ASSERT_TRUE(c.viewer->waitForRecord(kTLPChannelZeroError, error));
    TLPErrorRecord record;
    ZByteBuffer errorIn(reinterpret_cast<const uint8_t*>(error.data()), error.size());
    ASSERT_EQ(record.decode(errorIn), kZOK);
    EXPECT_EQ(record.code, TLPServer::kErrSessionFinished);
    EXPECT_EQ(record.text, "Session finished");
    EXPECT_FALSE(c.viewer->server->hasProxy());
    EXPECT_FALSE(c.viewer->server->needsUserAgent());
}

TEST(TLPServerSessionsTest, WithoutAListNothingIsSelected) {
    AskedConnection c(/*hasList=*/false);
    c.ask(0);
    std::string body;
    ASSERT_TRUE(c.viewer->waitForRecord(kTLPChannelZeroAuthResult, body));
    ASSERT_TRUE(c.viewer->encrypt());
    c.viewer->sendRecord(kTLPChannelZeroSessionListRequest, "");
    ASSERT_TRUE(c.viewer->waitForRecord(kTLPChannelZeroSessionList, body));
    ZByteBuffer in(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    std::vector<uint8_t> plist;
    ASSERT_EQ(TLPRecordCoding::readData(in, plist), kZOK);
    ZRef<ZObject> root = ZPropertyList::propertyListWithBytes(plist.data(), plist.size());
    ZDictionary* dictionary = ZConformsTo<ZDictionary>(root.get());
    ASSERT_TRUE(dictionary);
    ZRef<ZObject> listed = dictionary->objectForKey(ZString::constant("sessions").get());
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->isEqual(ZArray::array().get()));
    c.viewer->sendRecord(kTLPChannelZeroSelectSession, dataField("__console__"));
    ASSERT_TRUE(c.viewer->waitForRecord(kTLPChannelZeroSelectSessionResult, body));
    EXPECT_EQ(body, std::string(1, '\0'));
    EXPECT_FALSE(c.viewer->server->selectedSession());
}

TEST(TLPServerSessionsTest, AgentRequestsReachTheOwnerAndTheLinkEndIsASessionChange) {
    AskedConnection c;
    ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter();
    for (const char* name : {"lockScreen", "unlockScreen"})
        center->addObserver(ZSelector::createWithMethod(c.owner.get(), &Owner::curtain),
                            ZString::constant(name).get(), c.viewer->server.get());
    c.ask(0);
    std::string body;
    ASSERT_TRUE(c.viewer->waitForRecord(kTLPChannelZeroAuthResult, body));
    c.viewer->server->setSessionInfo(ZString::constant("console of ann").get(), nullptr, /*lockAvailable=*/true);

    TLPControlPayload lock;
    lock.isSet = true;
    lock.hasMessage = true;
    lock.message = ZString::constant("Back soon");
    c.agent.send(control(TLPC_CurtainMode, lock));
    c.agent.send(control(TLPC_CurtainMode, TLPControlPayload()));
    // Each notice is answered with the lock state: 1, available 1, flags 7.
    ASSERT_TRUE(c.agent.reader->readUntil([&](auto&) { return c.agent.reader->control(TLPC_CurtainStatus, 1); }));
    EXPECT_EQ(c.owner->noticesSoFar(), (std::vector<std::string>{"lockScreen:Back soon", "unlockScreen:-"}));
    EXPECT_EQ(c.agent.reader->control(TLPC_CurtainStatus)->payload, std::string("\x01\x01\x0e", 3));
    // A query answers the screen locker's state with flags 0.
    for (bool isLocked : {false, true}) {
        TestLocker::s_isLocked = isLocked;
        c.agent.send(control(TLPC_CurtainQuery, TLPControlPayload()));
        const size_t index = isLocked ? 3 : 2;
        ASSERT_TRUE(
            c.agent.reader->readUntil([&](auto&) { return c.agent.reader->control(TLPC_CurtainStatus, index); }));
        EXPECT_EQ(c.agent.reader->control(TLPC_CurtainStatus, index)->payload,
                  std::string(isLocked ? "\x01\x01\x00" : "\x00\x01\x00", 3));
    }

    const uint64_t sequences = ZSASEmitter::sentSASCount();
    c.agent.send(control(TLPC_SASRequest, TLPControlPayload()));
    ASSERT_TRUE(waitUntil([&] { return ZSASEmitter::sentSASCount() == sequences + 1; }));

    // Network values: the period has a floor, and 0 stops them.
    struct Interval {
        int64_t asked;
        int64_t served;
    } intervals[] = {{1, TLPServer::kMinProxyNetInfoInterval}, {0, 0}, {250000, 250000}};
    for (const Interval& i : intervals) {
        SCOPED_TRACE(i.asked);
        TLPControlPayload request;
        request.value = i.asked;
        c.agent.send(control(TLPC_NetInfoRequest, request));
        EXPECT_TRUE(waitUntil([&] { return c.viewer->server->proxyNetworkInfoInterval() == i.served; }));
    }
    c.viewer->server->userProxy().proxyNetworkInfoTimerFired();
    ASSERT_TRUE(c.agent.reader->readUntil([&](auto&) { return c.agent.reader->control(TLPC_NetInfo); }));
    TLPControlPayload values;
    const ParsedPacket* netInfo = c.agent.reader->control(TLPC_NetInfo);
    EXPECT_EQ(TLPControlPayload::decode(TLPC_NetInfo, reinterpret_cast<const uint8_t*>(netInfo->payload.data()),
                                        netInfo->payload.size(), values),
              kZOK);

    // The agent's link ends: the viewer stays, told the session changed.
    c.agent.link->close();
    std::string error;
    ASSERT_TRUE(c.viewer->waitForRecord(kTLPChannelZeroError, error));
    TLPErrorRecord record;
    ZByteBuffer in(reinterpret_cast<const uint8_t*>(error.data()), error.size());
    ASSERT_EQ(record.decode(in), kZOK);
    EXPECT_EQ(record.code, TLPServer::kErrSessionChange);
    EXPECT_EQ(record.text, "Session change");
    EXPECT_TRUE(waitUntil([&] { return !c.viewer->server->hasProxy(); }));
    EXPECT_TRUE(c.viewer->server->needsUserAgent());
    EXPECT_EQ(c.viewer->server->proxyNetworkInfoInterval(), 0);
    EXPECT_EQ(c.owner->finishResult.load(), 1);
    center->removeObserver(c.owner.get(), nullptr, nullptr);
}

TEST(TLPServerSessionsTest, OnlyALoopbackEndpointIsTaken) {
    LoopThread loop;
    ServiceViewer viewer(loop.loop.get());
    struct Case {
        const char* address;
        int32_t port;
        ZResult result;
    } cases[] = {
        {"127.0.0.1", 5901, kZOK},       {"::1", 5901, kZOK},
        {"10.0.0.1", 5901, kZErrInvalidArguments}, {"0.0.0.0", 5901, kZErrInvalidArguments},
        {"127.0.0.2", 5901, kZErrInvalidArguments}, {"127.0.0.1", 0, kZErrInvalidArguments},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.address) + ":" + std::to_string(k.port));
        ZRef<ZSocketEndpoint> endpoint =
            ZSocketEndpoint::endpointWithAddressString(ZString::constant(k.address).get(), k.port);
        ASSERT_TRUE(endpoint);
        EXPECT_EQ(viewer.server->setProxyEndpoint(endpoint.get()), k.result);
    }
    EXPECT_EQ(viewer.server->setProxyEndpoint(nullptr), kZErrInvalidArguments);
}

TEST(TLPServerSessionsTest, OwnerEndsTheSessionAfterFiveSeconds) {
    struct Case {
        bool isExternal;
        std::vector<int64_t> errors;
    } cases[] = {
        {false, {TLPServer::kErrUserDisconnect}},
        {true, {TLPServer::kErrNoSuitableSession, TLPServer::kErrUserDisconnect}},
    };
    LoopThread loop;
    std::vector<std::unique_ptr<ServiceViewer>> viewers;
    std::vector<ZRef<Owner>> owners;
    for (const Case& k : cases) {
        viewers.push_back(std::make_unique<ServiceViewer>(loop.loop.get()));
        owners.emplace_back(new Owner);
        viewers.back()->server->addSessionStateObserver(ZSelector::createWithMethod(owners.back().get(), &Owner::state));
        viewers.back()->server->addFinishObserver(ZSelector::createWithMethod(owners.back().get(), &Owner::finished));
        viewers.back()->launch();
        if (k.isExternal)
            viewers.back()->server->terminateByExternalRequest();
        else
            viewers.back()->server->disconnectByUser();
    }
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < viewers.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<int64_t> errors;
        for (size_t n = 0; n < cases[i].errors.size(); ++n) {
            std::string body;
            ASSERT_TRUE(viewers[i]->waitForRecord(kTLPChannelZeroError, body, n));
            TLPErrorRecord record;
            ZByteBuffer in(reinterpret_cast<const uint8_t*>(body.data()), body.size());
            ASSERT_EQ(record.decode(in), kZOK);
            errors.push_back(record.code);
        }
        EXPECT_EQ(errors, cases[i].errors);
        EXPECT_EQ(viewers[i]->server->sessionState(), 2);
        EXPECT_EQ(owners[i]->sessionFlag.load(), 1);
    }
    // Still connected before the delay is up, stopped after it.
    EXPECT_EQ(owners[0]->finishResult.load(), 1);
    for (size_t i = 0; i < viewers.size(); ++i)
        EXPECT_TRUE(waitUntil([&] { return owners[i]->finishResult.load() == 0; }, 15.0));
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::duration<double>(TLPServer::kDelayedStopSeconds - 1.0));
    for (size_t i = 0; i < viewers.size(); ++i)
        viewers[i]->server->removeObserversForTarget(owners[i].get());
}

namespace {

class AgentOwner : public ZObject {
public:
    static constexpr char kClassName[] = "AgentOwner";
    ZClassName className() const override { return kClassName; }
    std::atomic<int> method{-1};
    ZRef<ZDictionary> info;
    void authRequest(TLPServer* server, TLPServerAuthCredentials* credentials) {
        info = credentials->info;
        method = credentials->method;
        server->handleUserAuthResponse(-5, /*needUserAgent=*/false);
    }
};

}  // namespace

TEST(TLPServerSessionsTest, AgentSideServerTakesTheServiceRequests) {
    LoopThread loop;
    LoopbackPair pair;
    ASSERT_TRUE(pair.open());
    ZRef<TLPServerParams> params = TLPServerParams::create();
    params->immediateMultichannel = true;
    ZRef<TLPServer> server;
    ASSERT_EQ(TLPServer::create(loop.loop.get(), pair.serverIn.get(), pair.serverOut.get(), params.get(),
                                TLPServer::kAgentLocal, nullptr, server),
              kZOK);
    ZRef<AgentOwner> owner(new AgentOwner);
    server->addAuthRequestObserver(ZSelector::createWithMethod(owner.get(), &AgentOwner::authRequest));
    ASSERT_EQ(server->launch(), kZOK);
    PacketReader service(pair.clientIn.get());

    // The ask request with its facts comes back answered.
    TLPControlPayload ask;
    ask.value = 3;
    ask.dictionary = ZDictionary::dictionaryWithObjectForKey(ZString::constant("Ann").get(),
                                                             ZString::constant("viewerName").get());
    TLPControlPayload peer;
    peer.dictionary = ZDictionary::dictionaryWithObjectForKey(ZString::constant("zudp://192.0.2.9:1").get(),
                                                              ZString::constant("targetMachineID").get());
    const std::string bytes = control(TLPC_PeerInfo, peer) + control(TLPC_AuthRequest, ask);
    ASSERT_EQ(pair.clientOut->write(bytes.data(), bytes.size()), kZOK);
    ASSERT_TRUE(service.readUntil([&](auto&) { return service.control(TLPC_AuthResult) != nullptr; }));
    EXPECT_EQ(service.control(TLPC_AuthResult)->payload, std::string(1, '\x09'));  // -5
    EXPECT_EQ(owner->method.load(), kTLPAuthMethodAskToShare);
    ASSERT_TRUE(owner->info);
    EXPECT_TRUE(owner->info->isEqual(ask.dictionary.get()));
    ASSERT_TRUE(params->targetMachineID);
    EXPECT_STREQ(params->targetMachineID->UTF8String(), "zudp://192.0.2.9:1");

    // A part of the agent asks for the secure attention sequence.
    ZNotificationCenter::defaultCenter()->postNotificationName(
        ZString::constant("kMSystemEventInjectionNotificationInjectSAS").get(), nullptr, nullptr);
    ASSERT_TRUE(service.readUntil([&](auto&) { return service.control(TLPC_SASRequest) != nullptr; }));

    server->removeObserversForTarget(owner.get());
    server->stop();
    pair.close();
    server->transportSource()->waitUntilReaderEnds();
}

namespace {

// Tells when the run loop has served everything posted before it.
class LoopMarker : public ZObject {
public:
    static constexpr char kClassName[] = "LoopMarker";
    ZClassName className() const override { return kClassName; }
    std::atomic<bool> hasRun{false};
    void ran() { hasRun = true; }
};

bool loopServedWhatCameBefore(ZRunLoop* loop) {
    ZRef<LoopMarker> marker(new LoopMarker);
    if (ZPerformSelector(ZSelector::createWithMethod(marker.get(), &LoopMarker::ran), loop,
                         /*runNowIfOnMainThread=*/false)
            .failed())
        return false;
    return waitUntil([&] { return marker->hasRun.load(); });
}

}  // namespace

// An agent link's failure that arrives once a newer link replaced it is
// dropped: the newer proxy keeps running. The current link's failure still
// ends its proxy.
TEST(TLPServerSessionsTest, ALateFailureOfAReplacedAgentLinkLeavesTheProxyRunning) {
    AskedConnection c;
    c.ask(0);
    std::string body;
    ASSERT_TRUE(c.viewer->waitForRecord(kTLPChannelZeroAuthResult, body));
    TLPServer* server = c.viewer->server.get();
    const int64_t first = server->proxyLink();
    ASSERT_GT(first, 0);
    ASSERT_NO_FATAL_FAILURE(c.endAgentLink());
    c.viewer->sendRecord(kTLPChannelZeroOpenChannel, std::string(1, '\x0a') + dataField("VIDEO"));
    ASSERT_TRUE(waitUntil([&] { return c.owner->userAgentRequests.load() == 2; }));
    server->completeAskAuth(kZOK);
    ASSERT_TRUE(c.agent.accept());
    ASSERT_TRUE(waitUntil([&] { return server->hasProxy(); }));
    const int64_t second = server->proxyLink();
    ASSERT_NE(second, first);

    server->userProxy().agentLinkFailedForTesting(first, ZResult(-1));
    ASSERT_TRUE(loopServedWhatCameBefore(c.loop.loop.get()));
    EXPECT_TRUE(server->hasProxy());
    EXPECT_EQ(server->proxyLink(), second);
    EXPECT_FALSE(server->needsUserAgent());

    server->userProxy().agentLinkFailedForTesting(second, ZResult(-1));
    EXPECT_TRUE(waitUntil([&] { return !server->hasProxy(); }));
    EXPECT_TRUE(server->needsUserAgent());
}

// A viewer may send on a channel as soon as it has asked for it. When the
// open waits for the user agent, what the viewer sent meanwhile reaches the
// agent once the proxy is up, after the open.
TEST(TLPServerSessionsTest, WhatTheViewerSendsWhileTheAgentStartsReachesTheAgent) {
    AskedConnection c;
    c.ask(0);
    std::string body;
    ASSERT_TRUE(c.viewer->waitForRecord(kTLPChannelZeroAuthResult, body));
    TLPServer* server = c.viewer->server.get();
    ASSERT_NO_FATAL_FAILURE(c.endAgentLink());
    // Channel 5 (zigzag 0x0a) for "VIDEO", then data on it at once.
    c.viewer->sendRecord(kTLPChannelZeroOpenChannel, std::string(1, '\x0a') + dataField("VIDEO"));
    c.viewer->send(packet(TLPC_Data, 5, "viewer caps"));
    ASSERT_TRUE(waitUntil([&] { return c.owner->userAgentRequests.load() == 2; }));
    server->completeAskAuth(kZOK);
    ASSERT_TRUE(c.agent.accept());
    ASSERT_TRUE(
        c.agent.reader->readUntil([&](auto&) { return c.agent.reader->channelData(5) == "viewer caps"; }));
    ASSERT_TRUE(hasRecord(*c.agent.reader, kTLPChannelZeroOpenChannel));
    const std::vector<ParsedPacket>& packets = c.agent.reader->packets;
    const auto firstOf = [&](int64_t channel) {
        return std::find_if(packets.begin(), packets.end(),
                            [&](const ParsedPacket& p) { return p.type == TLPC_Data && p.channel == channel; });
    };
    EXPECT_LT(firstOf(0), firstOf(5));
}
