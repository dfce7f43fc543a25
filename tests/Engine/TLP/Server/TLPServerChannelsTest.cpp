#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Crypto/ZCryptInputStream.h"
#include "ArborFoundation/Crypto/ZCryptOutputStream.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Streams/MMultichannel.h"
#include "ArborModules/Sockets/ZSocketDispatcherVirtual.h"
#include "ArborModules/Sockets/ZSocketVirtual.h"
#include "ArborModules/ZUDP/ZSocketZUDPTestSupport.h"
#include "Engine/TLP/Protocol/TLPChannelZeroCode.h"
#include "Engine/TLP/Protocol/TLPChannelZeroRecords.h"
#include "Engine/TLP/Protocol/TLPControlPayload.h"
#include "Engine/TLP/Protocol/TLPFraming.h"
#include "Engine/TLP/Protocol/TLPPacket.h"
#include "Engine/TLP/Server/TLPChannelParams.h"
#include "Engine/TLP/Server/TLPLocalServices.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerModule.h"
#include "Engine/TLP/Server/TLPServerParams.h"
#include "Engine/TLP/TLPPrereadInputStream.h"
#include "Engine/TLP/TLPTestSupport.h"
#include "Engine/TLP/TLPTransportChannelInfo.h"
#include "Engine/TLP/TLPTransportDest.h"
#include "Support/ZTestOutputStream.h"
#include "Engine/TLP/TLPTransportSrc.h"

using namespace TLPTest;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr char kKey[] = "0123456789abcdef";

std::atomic<int> s_moduleStarts{0};
std::atomic<int> s_moduleStops{0};

// A channel module of the tests: echoes each message on its channel. A
// message "F..." fails with -10 and "E..." with the end of file.
template <bool kIsRemoteControl>
class TestModule : public TLPServerModule {
public:
    bool acceptsChannel(int64_t, const uint8_t* name, uint64_t length) override {
        const std::string service(reinterpret_cast<const char*>(name), length);
        return service == (kIsRemoteControl ? "ECHO" : "PLAIN");
    }
    bool requiresAuthentication() override { return kIsRemoteControl; }
    void start(TLPChannelParams* params) override {
        ++s_moduleStarts;
        ZRef<MMultichannelDest> destination = params->transportDestination()->multichannelDest();
        Lock lock(this->lock());
        if (destination)
            setOutputLocked(destination->outputStreamForChannel(static_cast<uint32_t>(params->channel())).get());
    }
    void stop() override { ++s_moduleStops; }
    ZResult handleMessage(Lock& lock, const uint8_t* bytes, uint64_t length) override {
        if (length > 0 && bytes[0] == 'F')
            return kZErrInsufficientData;
        if (length > 0 && bytes[0] == 'E')
            return kZErrEOF;
        sendMessage(lock, bytes, length);
        return kZOK;
    }
};

class TestEchoModule : public TestModule<true> {
public:
    static constexpr char kClassName[] = "TestEchoModule";
    ZClassName className() const override { return kClassName; }
    static ZRef<ZObject> create() { return ZRef<ZObject>(new TestEchoModule); }
};

class TestPlainModule : public TestModule<false> {
public:
    static constexpr char kClassName[] = "TestPlainModule";
    ZClassName className() const override { return kClassName; }
    static ZRef<ZObject> create() { return ZRef<ZObject>(new TestPlainModule); }
};

Z_REGISTER_IMPLEMENTATION(TestEchoModule, TLPServerModule, &TestEchoModule::create, 0);
Z_REGISTER_IMPLEMENTATION(TestPlainModule, TLPServerModule, &TestPlainModule::create, 0);

class Observer : public ZObject {
public:
    static constexpr char kClassName[] = "ChannelObserver";
    ZClassName className() const override { return kClassName; }
    std::atomic<int> sessionStarts{0};
    std::atomic<int> sessionFlag{-1};
    std::atomic<int64_t> finishResult{1};
    void sessionState(TLPServer*, int32_t flag) {
        ++sessionStarts;
        sessionFlag = flag;
    }
    void finished(TLPServer*, ZResult result) { finishResult = result.code(); }
};

struct Packet {
    uint8_t type = 0;
    int64_t channel = 0;
    Bytes payload;
};

Bytes varints(std::initializer_list<int64_t> values) {
    ZRef<ZWriteByteBuffer> out = ZWriteByteBuffer::create();
    for (int64_t value : values)
        EXPECT_EQ(out->writeVarint(value), kZOK);
    return Bytes(out->bytes(), out->bytes() + out->length());
}

// A module message: its varint length, then the bytes.
Bytes framed(const std::string& text) {
    Bytes out = varints({static_cast<int64_t>(text.size())});
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// The viewer's end of a multichannel connection to a server that runs on a
// run loop of its own thread.
struct Viewer {
    TLPLocalServices::LoopThread looper;
    ZRef<ZRunLoop> loop = looper.loop;
    LoopbackPair pair;
    ZRef<TLPServer> server;
    ZRef<Observer> observer{new Observer};
    ZRef<ManualClock> clock = ManualClock::create(1000000000);
    ZRef<ZInputStream> in;
    ZRef<ZOutputStream> out;
    bool isVarint = false;
    bool isMultichannel = true;
    Bytes received;     // stream bytes not yet cut into packets
    Bytes channelZero;  // channel-0 bytes not yet cut into records
    std::vector<Packet> others;

    Viewer(TLPServer::Mode mode, const std::function<void(TLPServerParams&)>& configure = nullptr) {
        EXPECT_TRUE(pair.open());
        in = pair.clientIn;
        out = pair.clientOut;
        ZRef<TLPServerParams> params = TLPServerParams::create();
        params->immediateMultichannel = true;
        params->presetSessionKey = ZData::dataWithBytes(kKey, 16);
        if (configure)
            configure(*params);
        isMultichannel = params->immediateMultichannel;
        EXPECT_EQ(TLPServer::create(loop.get(), pair.serverIn.get(), pair.serverOut.get(), params.get(), mode,
                                    clock.get(), server),
                  kZOK);
        server->addSessionStateObserver(ZSelector::createWithMethod(observer.get(), &Observer::sessionState));
        server->addFinishObserver(ZSelector::createWithMethod(observer.get(), &Observer::finished));
        EXPECT_EQ(server->launch(), kZOK);
    }
    ~Viewer() {
        server->stop();
        server->removeObserversForTarget(observer.get());
        pair.close();
        server->transportSource()->waitUntilReaderEnds();
    }
    void sendPacket(uint8_t type, int64_t channel, const Bytes& payload) {
        ZRef<ZWriteByteBuffer> buffer = ZWriteByteBuffer::create();
        ASSERT_EQ(TLPPacket::encode(*buffer, type, channel, 0, payload.data(), payload.size()), kZOK);
        ASSERT_EQ(out->write(buffer->bytes(), buffer->length()), kZOK);
    }
    void send(uint32_t code, const Bytes& body) {
        ZRef<ZWriteByteBuffer> record = ZWriteByteBuffer::create();
        ASSERT_EQ(TLPFraming::encodeRecord(*record, isVarint, code, body.data(), body.size()), kZOK);
        if (isMultichannel)
            sendPacket(TLPC_Data, 0, Bytes(record->bytes(), record->bytes() + record->length()));
        else
            ASSERT_EQ(out->write(record->bytes(), record->length()), kZOK);
    }
    // Hello as a 1.4 viewer on a link of records.
    void hello() {
        const std::string version("TLP001.004.000", 15);
        send(kTLPChannelZeroClientHello, Bytes(version.begin(), version.end()));
        uint32_t code = 0;
        Bytes body;
        ASSERT_TRUE(nextRecord(code, body));
        ASSERT_EQ(code, kTLPChannelZeroServerHello);
        isVarint = true;
    }
    // More bytes from the server; false when the link ends.
    bool fill() {
        ZResult waited = in->waitForData(0.05);
        if (waited.failed() && waited.code() != kZErrTimeout && waited.code() != kZErrEmpty)
            return false;
        uint8_t buffer[4096];
        uint64_t n = 0;
        ZResult result = in->read(buffer, sizeof buffer, n);
        if (result.failed() && result.code() != kZErrEmpty)
            return false;
        received.insert(received.end(), buffer, buffer + n);
        return true;
    }
    // The next packet from the server, or false when the link ends or time
    // runs out. On a link of records, the bytes as they come.
    bool nextPacket(Packet& packet) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            TLPPacket decoded;
            uint64_t consumed = 0;
            if (!isMultichannel && !received.empty()) {
                packet = Packet{TLPC_Data, 0, received};
                received.clear();
                return true;
            }
            if (isMultichannel &&
                TLPPacket::decode(received.data(), received.size(), 1 << 20, decoded, consumed).ok()) {
                packet.type = decoded.type;
                packet.channel = decoded.channel;
                packet.payload.assign(decoded.payload, decoded.payload + decoded.length);
                received.erase(received.begin(), received.begin() + static_cast<ptrdiff_t>(consumed));
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline || !fill())
                return false;
        }
    }
    // Reads a packet: channel-zero bytes go to their buffer, other packets
    // to others.
    bool sortNextPacket() {
        Packet packet;
        if (!nextPacket(packet))
            return false;
        if (packet.type == TLPC_Data && packet.channel == 0)
            channelZero.insert(channelZero.end(), packet.payload.begin(), packet.payload.end());
        else
            others.push_back(std::move(packet));
        return true;
    }
    // The next channel-zero record; other packets are kept in others.
    bool nextRecord(uint32_t& code, Bytes& body) {
        for (;;) {
            TLPRecord record;
            uint64_t consumed = 0;
            if (TLPFraming::decodeRecord(channelZero.data(), channelZero.size(), isVarint, 1 << 20, record, consumed)
                    .ok()) {
                code = record.code;
                body.assign(record.body, record.body + record.length);
                channelZero.erase(channelZero.begin(), channelZero.begin() + static_cast<ptrdiff_t>(consumed));
                return true;
            }
            if (!sortNextPacket())
                return false;
        }
    }
    // The next packet that is not channel zero.
    bool nextOther(Packet& packet) {
        while (others.empty())
            if (!sortNextPacket())
                return false;
        packet = others.front();
        others.erase(others.begin());
        return true;
    }
    // The status that the open of the channel gets.
    int64_t open(int64_t channel, const std::string& service) {
        Bytes body = varints({channel});
        Bytes name = varints({static_cast<int64_t>(service.size())});
        body.insert(body.end(), name.begin(), name.end());
        body.insert(body.end(), service.begin(), service.end());
        send(kTLPChannelZeroOpenChannel, body);
        uint32_t code = 0;
        Bytes reply;
        if (!nextRecord(code, reply) || code != kTLPChannelZeroChannelStatus)
            return INT64_MIN;
        TLPChannelStatusRecord status;
        ZByteBuffer cursor(reply.data(), reply.size());
        EXPECT_EQ(status.decode(cursor), kZOK);
        EXPECT_EQ(status.channel, channel);
        return status.status;
    }
    // The data that comes back on the channel.
    std::string echo(int64_t channel, const std::string& text) {
        sendPacket(TLPC_Data, channel, framed(text));
        std::string got;
        const Bytes expected = framed(text);
        while (got.size() < expected.size()) {
            Packet packet;
            if (!nextOther(packet))
                break;
            if (packet.type == TLPC_Data && packet.channel == channel)
                got.append(packet.payload.begin(), packet.payload.end());
        }
        return got.substr(got.empty() ? 0 : 1);
    }
    // Past the encryption gate of the service modes: both sides switch to
    // the preset key after the plain status.
    // With eagerPing, an encrypted ping follows the request in the same
    // write, before the status has come back.
    bool encrypt(bool eagerPing = false) {
        ZRef<ZData> key = ZData::dataWithBytes(kKey, 16);
        ZRef<ZTestOutputStream> eager = ZTestOutputStream::create();
        ZRef<ZCryptOutputStream> encrypting =
            ZCryptOutputStream::streamWithStream(eagerPing ? static_cast<ZOutputStream*>(eager.get()) : pair.clientOut.get());
        if (encrypting->setKey(key.get()).failed())
            return false;
        if (eagerPing) {
            out = encrypting;
            send(kTLPChannelZeroPing, {});
            out = pair.clientOut;
            const std::string pingBytes = eager->text();
            ZRef<ZWriteByteBuffer> request = ZWriteByteBuffer::create();
            const uint8_t type = 1;
            EXPECT_EQ(TLPFraming::encodeRecord(*request, isVarint, kTLPChannelZeroStartEncryptionMultichannel, &type, 1), kZOK);
            ZRef<ZWriteByteBuffer> both = ZWriteByteBuffer::create();
            EXPECT_EQ(TLPPacket::encode(*both, TLPC_Data, 0, 0, request->bytes(), request->length()), kZOK);
            EXPECT_EQ(both->write(pingBytes.data(), pingBytes.size()), kZOK);
            if (out->write(both->bytes(), both->length()).failed())
                return false;
        } else {
            send(isMultichannel ? kTLPChannelZeroStartEncryptionMultichannel : kTLPChannelZeroStartEncryption, {1});
        }
        uint32_t code = 0;
        Bytes status;
        if (!nextRecord(code, status) || code != (isMultichannel ? kTLPChannelZeroEncryptionStatusMultichannel : kTLPChannelZeroEncryptionStatus) || status != Bytes{0, 0, 0, 0, 0})
            return false;
        // Whatever came after the status is already encrypted.
        ZRef<ZInputStream> raw = pair.clientIn;
        if (!received.empty())
            raw = TLPPrereadInputStream::create(std::move(received), pair.clientIn.get());
        received.clear();
        ZRef<ZCryptInputStream> decrypting = ZCryptInputStream::streamWithStream(raw.get());
        if (decrypting->setKey(key.get()).failed())
            return false;
        in = decrypting;
        if (!eagerPing)
            out = encrypting;
        return channelZero.empty();
    }
    void sendClientInfo(const std::vector<int64_t>& commands) {
        TLPClientInfoRecord info;
        info.platform = "viewer";
        info.platformVersion = "9";
        info.supportedCommands = commands;
        ZRef<ZWriteByteBuffer> body = ZWriteByteBuffer::create();
        ASSERT_EQ(info.encode(*body), kZOK);
        send(kTLPChannelZeroClientInfo, Bytes(body->bytes(), body->bytes() + body->length()));
    }
    void expectError(int64_t code, const std::string& text) {
        uint32_t recordCode = 0;
        Bytes body;
        ASSERT_TRUE(nextRecord(recordCode, body));
        ASSERT_EQ(recordCode, kTLPChannelZeroError);
        TLPErrorRecord error;
        ZByteBuffer cursor(body.data(), body.size());
        ASSERT_EQ(error.decode(cursor), kZOK);
        EXPECT_EQ(error.code, code);
        EXPECT_EQ(error.text, text);
    }
};

}  // namespace

TEST(TLPServerChannelsTest, ClientInfoIsAnsweredWithServerInfo) {
    Viewer viewer(TLPServer::kAgentLocal, [](TLPServerParams& p) {
        p.osNameOverride = ZString::stringWithUTF8String("testos");
        p.osVersionOverride = ZString::stringWithUTF8String("1.2.3");
    });
    viewer.sendClientInfo({kTLPChannelZeroPing});
    uint32_t code = 0;
    Bytes reply;
    ASSERT_TRUE(viewer.nextRecord(code, reply));
    ASSERT_EQ(code, kTLPChannelZeroServerInfo);
    TLPServerInfoRecord server;
    ZByteBuffer cursor(reply.data(), reply.size());
    ASSERT_EQ(server.decode(cursor), kZOK);
    EXPECT_EQ(server.platform, "testos");
    EXPECT_EQ(server.platformVersion, "1.2.3");
    EXPECT_TRUE(server.features.empty());
    EXPECT_EQ(server.supportedCommands, (std::vector<int64_t>{kTLPChannelZeroOpenChannel, kTLPChannelZeroCloseChannel,
                                                           kTLPChannelZeroSessionListRequest, kTLPChannelZeroSelectSession,
                                                           kTLPChannelZeroBye, kTLPChannelZeroPing}));
}

TEST(TLPServerChannelsTest, AgentOpensModuleChannelsEchoesAndCloses) {
    s_moduleStarts = 0;
    s_moduleStops = 0;
    Viewer viewer(TLPServer::kAgentLocal);
    EXPECT_EQ(viewer.open(5, "ECHO"), 0);
    // The channel's priority is mirrored to the service, and an RC channel
    // asks it for network values.
    bool sawPriority = false, sawNetInfoRequest = false;
    while (!sawPriority || !sawNetInfoRequest) {
        Packet packet;
        ASSERT_TRUE(viewer.nextOther(packet));
        TLPControlPayload payload;
        if (packet.type == TLPC_ChannelPriority) {
            ASSERT_EQ(TLPControlPayload::decode(packet.type, packet.payload.data(), packet.payload.size(), payload),
                      kZOK);
            EXPECT_EQ(payload.value, 5);
            sawPriority = true;
        } else if (packet.type == TLPC_NetInfoRequest) {
            ASSERT_EQ(TLPControlPayload::decode(packet.type, packet.payload.data(), packet.payload.size(), payload),
                      kZOK);
            EXPECT_EQ(payload.value, TLPServer::kAgentNetInfoInterval);
            sawNetInfoRequest = true;
        }
    }
    EXPECT_EQ(viewer.echo(5, "hello"), "hello");
    EXPECT_TRUE(waitUntil([&] { return viewer.observer->sessionStarts.load() == 1; }));
    EXPECT_EQ(viewer.observer->sessionFlag.load(), 1);
    // A second channel of the same service is served by the running module,
    // which is not started again.
    EXPECT_EQ(viewer.open(6, "ECHO"), 0);
    EXPECT_EQ(s_moduleStarts.load(), 1);
    EXPECT_EQ(viewer.observer->sessionStarts.load(), 1);

    struct Refusal {
        int64_t channel;
        const char* service;
        int64_t status;
    } refusals[] = {
        {0, "ECHO", -1},                            // channel zero itself
        {-3, "ECHO", -1},                           // negative
        {5, "PLAIN", -1},                           // already open
        {7, "NOBODY", TLPServer::kErrProxyFailed},  // nothing here: the proxy, which cannot reach an agent
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.service);
        EXPECT_EQ(viewer.open(r.channel, r.service), r.status);
    }

    // A close stops the module; the channel's data then goes nowhere and a
    // close of a channel never opened is ignored.
    viewer.send(kTLPChannelZeroCloseChannel, varints({5}));
    viewer.send(kTLPChannelZeroCloseChannel, varints({99}));
    EXPECT_TRUE(waitUntil([] { return s_moduleStops.load() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return !viewer.server->transportSource()->channelInfoForChannel(5); }));
    EXPECT_EQ(viewer.open(8, "PLAIN"), 0);
    EXPECT_EQ(viewer.echo(8, "plain"), "plain");
    EXPECT_EQ(s_moduleStarts.load(), 2);
}

TEST(TLPServerChannelsTest, ModuleFailuresAreReportedOrRemoveTheModule) {
    struct Case {
        const char* name;
        TLPServer::Mode mode;
        std::string message;
        int64_t code;     // of the error message; 0: none
        bool isRemoved;  // the channel's handler is gone
    } cases[] = {
        {"failure, agent", TLPServer::kAgentLocal, "Fx", kZErrInsufficientData, false},
        {"end of file, agent", TLPServer::kAgentLocal, "Ex", kZErrEOF, false},
        {"end of file, service", TLPServer::kServiceAgentless, "Ex", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Viewer viewer(c.mode, [](TLPServerParams& p) { p.setAgentless(true); });
        if (c.mode != TLPServer::kAgentLocal) {
            ASSERT_TRUE(viewer.encrypt());
        }
        EXPECT_EQ(viewer.open(3, "PLAIN"), 0);
        viewer.sendPacket(TLPC_Data, 3, framed(c.message));
        if (c.code)
            viewer.expectError(c.code, "Module TestPlainModule failure");
        if (c.isRemoved) {
            EXPECT_TRUE(waitUntil([&] { return !viewer.server->transportSource()->channelInfoForChannel(3); }));
        }
        // The connection stays: a ping is answered.
        viewer.send(kTLPChannelZeroPing, {});
        uint32_t code = 0;
        Bytes body;
        ASSERT_TRUE(viewer.nextRecord(code, body));
        EXPECT_EQ(code, kTLPChannelZeroPong);
        if (!c.isRemoved) {
            EXPECT_TRUE(viewer.server->transportSource()->channelInfoForChannel(3));
        }
    }
}

TEST(TLPServerChannelsTest, ServiceModesServeRefuseOrPassChannels) {
    struct Case {
        const char* name;
        TLPServer::Mode mode;
        bool isAgentless;
        const char* service;
        int64_t status;
    } cases[] = {
        {"RC channel in the service goes to the agent", TLPServer::kService, false, "ECHO",
         TLPServer::kErrProxyFailed},
        {"unserved channel, agentless", TLPServer::kServiceAgentless, true, "NOBODY", -1},
        {"RC channel, agentless service", TLPServer::kServiceAgentless, true, "ECHO", 0},
        {"plain channel in the service", TLPServer::kService, false, "PLAIN", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Viewer viewer(c.mode, [&](TLPServerParams& p) { p.setAgentless(c.isAgentless); });
        ASSERT_TRUE(viewer.encrypt());
        EXPECT_EQ(viewer.open(4, c.service), c.status);
    }
}

TEST(TLPServerChannelsTest, TimersOfTheServiceSide) {
    // The ping timer runs only for a viewer that said it answers pings.
    for (bool answersPings : {false, true}) {
        SCOPED_TRACE(answersPings ? "answers pings" : "no pings");
        Viewer viewer(TLPServer::kService);
        ASSERT_TRUE(viewer.encrypt());
        viewer.sendClientInfo(answersPings ? std::vector<int64_t>{kTLPChannelZeroPong, kTLPChannelZeroPing}
                                           : std::vector<int64_t>{kTLPChannelZeroPong});
        uint32_t code = 0;
        Bytes body;
        ASSERT_TRUE(viewer.nextRecord(code, body));
        EXPECT_EQ(code, kTLPChannelZeroServerInfo);
        EXPECT_EQ(viewer.open(4, "PLAIN"), 0);
        EXPECT_EQ(viewer.loop->timerCount(), answersPings ? 1 : 0);
    }
    // A remote-control channel starts the "ni" timer; each tick sends the
    // round-trip time of the link's rate source.
    Viewer viewer(TLPServer::kServiceAgentless, [](TLPServerParams& p) { p.setAgentless(true); });
    ASSERT_TRUE(viewer.encrypt());
    EXPECT_EQ(viewer.open(4, "ECHO"), 0);
    // The timer starts after the status has gone out.
    EXPECT_TRUE(waitUntil([&] { return viewer.loop->timerCount() == 1; }));
    viewer.server->channels().networkInfoTimerFired();
    uint32_t code = 0;
    Bytes body;
    ASSERT_TRUE(viewer.nextRecord(code, body));
    ASSERT_EQ(code, kTLPChannelZeroNetworkInfo);
    TLPNetworkInfoRecord info;
    ZByteBuffer cursor(body.data(), body.size());
    ASSERT_EQ(info.decode(cursor), kZOK);
    EXPECT_EQ(info.isValid, 1);
    viewer.server->stop();
    EXPECT_EQ(viewer.loop->timerCount(), 0);
}

namespace {

Bytes relayRequest(int32_t encryption, bool isInPlace, int port) {
    return Bytes{static_cast<uint8_t>(encryption), static_cast<uint8_t>(isInPlace ? 1 : 0),
                 static_cast<uint8_t>(port & 0xFF), static_cast<uint8_t>(port >> 8)};
}

// A listening socket for relays on a second connection.
ZRef<ZServerSocket> relayListener() {
    ZRef<ZSocketEndpoint> any = ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(), 0);
    ZRef<ZServerSocket> listener = ZSocket::tcpSocketBoundToEndpoint(any.get(), /*reuseAddress=*/false);
    if (!listener || listener->listen(4).failed())
        return nullptr;
    return listener;
}

// A second connection of the viewer to the listener.
ZRef<ZServerSocket> connectTo(ZServerSocket* listener) {
    ZRef<ZSocketEndpoint> at = ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(),
                                                                         listener->localEndpoint()->port());
    ZRef<ZServerSocket> socket = ZSocket::tcpSocketForFamily(1);
    if (!socket || socket->connectWithTimeout(at.get(), kSoonSeconds).failed())
        return nullptr;
    return socket;
}

}  // namespace

TEST(TLPServerChannelsTest, RelayRequestsFollowThePolicy) {
    TLPLocalServices::EchoService echo;
    ASSERT_TRUE(echo.isListening());
    const int closedPort = ZProxyTest::freePort();
    struct Case {
        const char* name;
        int port;
        int32_t encryption;
        bool hasKey;
        bool isReserved;
        bool requireAuthForRC;
        bool hasListener;
        Bytes reply;
    } cases[] = {
        {"configured service", echo.port, 0, true, false, false, true, {0, 0, 0, 0, 0}},
        {"configured service, encrypted", echo.port, 1, true, false, false, true, {0, 0, 0, 0, 1}},
        {"encryption asked without a key", echo.port, 1, false, false, false, true, {0, 0, 0, 0, 0}},
        {"a port no service is configured on", closedPort, 0, true, false, false, true, {0xF8, 0xFF, 0xFF, 0xFF, 0}},
        {"port 0", 0, 0, true, false, false, true, {0xF8, 0xFF, 0xFF, 0xFF, 0}},
        {"a reserved port, even configured", echo.port, 0, true, true, false, true, {0xF8, 0xFF, 0xFF, 0xFF, 0}},
        {"no authentication where remote control needs it", echo.port, 0, true, false, true, true,
         {0x8A, 0xD8, 0xFF, 0xFF, 0}},
        {"a second connection without a listener", echo.port, 0, true, false, false, false,
         {0xFF, 0xFF, 0xFF, 0xFF, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Viewer viewer(TLPServer::kServiceAgentless, [&](TLPServerParams& p) {
            p.setAgentless(true);
            p.immediateMultichannel = false;
            p.requireAuthForRC = c.requireAuthForRC;
            if (!c.hasKey)
                p.presetSessionKey = nullptr;
            p.relayPorts = {static_cast<uint16_t>(echo.port)};
            if (c.isReserved)
                p.reservedPorts = {static_cast<uint16_t>(echo.port)};
        });
        ZRef<ZServerSocket> listener = c.hasListener ? relayListener() : nullptr;
        viewer.server->setRelayListener(listener.get());
        viewer.hello();
        viewer.send(kTLPChannelZeroStartRelay, relayRequest(c.encryption, /*isInPlace=*/false, c.port));
        uint32_t code = 0;
        Bytes reply;
        ASSERT_TRUE(viewer.nextRecord(code, reply));
        EXPECT_EQ(code, kTLPChannelZeroRelayReply);
        EXPECT_EQ(reply, c.reply);
        if (reply[0] == 0) {
            // The second connection carries the service's bytes, encrypted
            // with the preset key when the reply says so.
            ZRef<ZServerSocket> second = connectTo(listener.get());
            ASSERT_TRUE(second);
            ZRef<ZData> key = ZData::dataWithBytes(kKey, 16);
            TLPLocalServices::ViewerStreams streams(second.get(), reply[4] ? key.get() : nullptr);
            const std::string bytes = ZLoopback::pattern(1 << 20, 3);
            EXPECT_TRUE(streams.echo(bytes) == bytes);
            EXPECT_EQ(viewer.server->relayPort(), echo.port);
            EXPECT_EQ(viewer.observer->sessionFlag.load(), 0);
            second->close();
        } else {
            EXPECT_EQ(viewer.server->relayPort(), 0);
        }
        // Channel zero goes on either way.
        viewer.send(kTLPChannelZeroStartEncryption, {1});
        ASSERT_TRUE(viewer.nextRecord(code, reply));
        EXPECT_EQ(code, kTLPChannelZeroEncryptionStatus);
        EXPECT_EQ(reply[0], c.hasKey ? 0 : 0xFF);
        EXPECT_EQ(viewer.observer->finishResult.load(), 1);
    }
}

TEST(TLPServerChannelsTest, AnInPlaceRelayCarriesAnHTTPGetAndItsEndStopsTheServer) {
    TLPLocalServices::WebService web;
    ASSERT_TRUE(web.isListening());
    Viewer viewer(TLPServer::kServiceAgentless, [&](TLPServerParams& p) {
        p.setAgentless(true);
        p.immediateMultichannel = false;
        p.relayPorts = {static_cast<uint16_t>(web.port)};
    });
    viewer.hello();
    viewer.send(kTLPChannelZeroStartRelay, relayRequest(0, /*isInPlace=*/true, web.port));
    uint32_t code = 0;
    Bytes reply;
    ASSERT_TRUE(viewer.nextRecord(code, reply));
    EXPECT_EQ(code, kTLPChannelZeroRelayReply);
    EXPECT_EQ(reply, (Bytes{0, 0, 0, 0, 0}));
    const std::string get = "GET /hello.txt HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(viewer.out->write(get.data(), get.size()), kZOK);
    while (viewer.fill()) {
    }
    const std::string response(viewer.received.begin(), viewer.received.end());
    EXPECT_EQ(response.rfind("HTTP/1.0 200", 0), 0u) << response;
    EXPECT_NE(response.find(TLPLocalServices::WebService::kBody), std::string::npos) << response;
    EXPECT_EQ(viewer.observer->sessionFlag.load(), 0);
    // The service closed its side: an in-place relay ends the connection.
    EXPECT_TRUE(waitUntil([&] { return viewer.observer->finishResult.load() == kZErrEOF; }))
        << viewer.observer->finishResult.load();
}

TEST(TLPServerChannelsTest, MultichannelEncryptionOverTCPTakesBytesSentRightAfterTheRequest) {
    // The status leaves in plain, the pong encrypted; the ping that followed
    // the request in the same write was decrypted, not parsed as packets.
    Viewer viewer(TLPServer::kService);
    ASSERT_TRUE(viewer.encrypt(/*eagerPing=*/true));
    uint32_t code = 0;
    Bytes body;
    ASSERT_TRUE(viewer.nextRecord(code, body));
    EXPECT_EQ(code, kTLPChannelZeroPong);
    EXPECT_TRUE(viewer.server->isEncrypted());
    EXPECT_EQ(viewer.observer->finishResult.load(), 1);
}

TEST(TLPServerChannelsTest, MultichannelEncryptionOverReliableUDP) {
    int32_t port = 0;
    ZRef<ZSocketZUDP> listener = ZUDPTest::loopbackListener(port);
    ASSERT_TRUE(listener);
    ZRef<ZSocketZUDP> client = ZUDPTest::connectingClient(port);
    ASSERT_TRUE(client);
    ZRef<ZServerSocket> accepted;
    ASSERT_EQ(listener->acceptWithTimeout(accepted, kSoonSeconds), kZOK);
    ASSERT_EQ(client->pollWriteWithTimeout(kSoonSeconds), kZOK);
    TLPLocalServices::LoopThread looper;
    ZRef<TLPServerParams> params = TLPServerParams::create();
    params->immediateMultichannel = true;
    params->presetSessionKey = ZData::dataWithBytes(kKey, 16);
    ZRef<ZSocketInputStream> serverIn = ZSocketInputStream::streamWithSocket(accepted.get());
    ZRef<ZSocketOutputStream> serverOut = ZSocketOutputStream::streamWithSocket(accepted.get());
    ZRef<TLPServer> server;
    ASSERT_EQ(TLPServer::create(looper.loop.get(), serverIn.get(), serverOut.get(), params.get(), TLPServer::kService,
                                nullptr, server),
              kZOK);
    ASSERT_EQ(server->launch(), kZOK);
    ZRef<ZOutputStream> channelZero = client->outputStreamForChannel(0);
    ASSERT_TRUE(channelZero);
    auto sendRecord = [&](uint32_t code, const Bytes& body) {
        ZRef<ZWriteByteBuffer> record = ZWriteByteBuffer::create();
        ASSERT_EQ(TLPFraming::encodeRecord(*record, /*isVarint=*/false, code, body.data(), body.size()), kZOK);
        ASSERT_EQ(channelZero->write(record->bytes(), record->length()), kZOK);
    };
    Bytes pending;
    auto nextRecord = [&](uint32_t& code) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            TLPRecord record;
            uint64_t consumed = 0;
            if (TLPFraming::decodeRecord(pending.data(), pending.size(), false, 1 << 20, record, consumed).ok()) {
                code = record.code;
                pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(consumed));
                return true;
            }
            if (client->pollReadWithTimeout(0.05).failed())
                continue;
            uint8_t buffer[8192];
            uint32_t channel = 0;
            uint64_t length = 0;
            if (client->readPacket(channel, buffer, sizeof buffer, length).ok() && channel == 0)
                pending.insert(pending.end(), buffer, buffer + length);
        }
        return false;
    };
    ZRef<ZData> key = ZData::dataWithBytes(kKey, 16);
    sendRecord(kTLPChannelZeroStartEncryptionMultichannel, {1});
    client->waitForPendingWrites();
    client->enableWriteEncryption(key.get());
    uint32_t code = 0;
    ASSERT_TRUE(nextRecord(code));
    EXPECT_EQ(code, kTLPChannelZeroEncryptionStatusMultichannel);  // read in plain
    client->enableReadEncryption(key.get());
    sendRecord(kTLPChannelZeroPing, {});
    ASSERT_TRUE(nextRecord(code));
    EXPECT_EQ(code, kTLPChannelZeroPong);  // read decrypted
    EXPECT_TRUE(server->isEncrypted());
    server->stop();
    server->transportSource()->waitUntilReaderEnds();
    client->close();
    accepted->close();
    listener->close();
}

TEST(TLPServerChannelsTest, AVirtualDispatcherCarriesChannelZeroAndRelays) {
    TLPLocalServices::EchoService echo;
    ASSERT_TRUE(echo.isListening());
    Viewer viewer(TLPServer::kAgentLocal, [&](TLPServerParams& p) {
        p.immediateMultichannel = false;
        p.relayPorts = {static_cast<uint16_t>(echo.port)};
    });
    viewer.hello();
    viewer.send(kTLPChannelZeroVirtualDispatcher, {});
    uint32_t code = 0;
    Bytes reply;
    ASSERT_TRUE(viewer.nextRecord(code, reply));
    EXPECT_EQ(code, kTLPChannelZeroVirtualDispatcherReply);
    EXPECT_EQ(reply, (Bytes{0, 0, 0, 0}));
    ASSERT_TRUE(viewer.received.empty());
    ZRef<ZSocketDispatcherVirtual> dispatcher =
        ZSocketDispatcherVirtual::dispatcherWithStream(viewer.pair.clientIn.get(), viewer.pair.clientOut.get());
    ASSERT_TRUE(dispatcher);
    ASSERT_EQ(dispatcher->startReader(), kZOK);
    auto connectVirtual = [&](int32_t id) {
        ZRef<ZSocketVirtual> socket = dispatcher->socketWithoutID();
        EXPECT_EQ(socket->connect(ZSocketEndpoint::endpointWithIPv4(0, id).get()).code(), kZErrInProgress);
        EXPECT_EQ(socket->pollConnectWithTimeout(kSoonSeconds), kZOK);
        return socket;
    };
    // Channel zero goes on over virtual socket 0, in the framing it had.
    ZRef<ZSocketVirtual> channelZero = connectVirtual(0);
    viewer.in = ZSocketInputStream::streamWithSocket(channelZero.get());
    viewer.out = ZSocketOutputStream::streamWithSocket(channelZero.get());
    viewer.send(kTLPChannelZeroPing, {});
    ASSERT_TRUE(viewer.nextRecord(code, reply));
    EXPECT_EQ(code, kTLPChannelZeroPong);
    // Virtual socket 1 is the listener of relays on a second connection.
    viewer.send(kTLPChannelZeroStartRelay, relayRequest(0, /*isInPlace=*/false, echo.port));
    ASSERT_TRUE(viewer.nextRecord(code, reply));
    EXPECT_EQ(code, kTLPChannelZeroRelayReply);
    EXPECT_EQ(reply, (Bytes{0, 0, 0, 0, 0}));
    ZRef<ZSocketVirtual> relayed = connectVirtual(1);
    TLPLocalServices::ViewerStreams streams(relayed.get(), nullptr);
    const std::string bytes = ZLoopback::pattern(256 << 10, 5);
    EXPECT_TRUE(streams.echo(bytes) == bytes);
    viewer.server->stop();
    dispatcher->cancel();
}

TEST(TLPServerChannelsTest, AnInPlaceRelayTakesBytesSentRightAfterTheRequest) {
    // In multichannel mode the reader may hold the first relayed bytes
    // already: they go to the service, not to the packet parser.
    TLPLocalServices::EchoService echo;
    ASSERT_TRUE(echo.isListening());
    Viewer viewer(TLPServer::kAgentLocal, [&](TLPServerParams& p) { p.relayPorts = {static_cast<uint16_t>(echo.port)}; });
    ZRef<ZWriteByteBuffer> request = ZWriteByteBuffer::create();
    const Bytes body = relayRequest(0, /*isInPlace=*/true, echo.port);
    ASSERT_EQ(TLPFraming::encodeRecord(*request, /*isVarint=*/false, 2, body.data(), body.size()), kZOK);
    ZRef<ZWriteByteBuffer> both = ZWriteByteBuffer::create();
    ASSERT_EQ(TLPPacket::encode(*both, TLPC_Data, 0, 0, request->bytes(), request->length()), kZOK);
    ASSERT_EQ(both->write("early bytes", 11), kZOK);
    ASSERT_EQ(viewer.out->write(both->bytes(), both->length()), kZOK);
    uint32_t code = 0;
    Bytes reply;
    ASSERT_TRUE(viewer.nextRecord(code, reply));
    EXPECT_EQ(code, kTLPChannelZeroRelayReply);
    EXPECT_EQ(reply, (Bytes{0, 0, 0, 0, 0}));
    while (viewer.received.size() < 11 && viewer.fill()) {
    }
    EXPECT_EQ(std::string(viewer.received.begin(), viewer.received.end()), "early bytes");
}
