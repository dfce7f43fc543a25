// A cloud viewer through Warden: Warden in console mode in a test folder,
// registered with the Python test gateway, gets "tunnelconnect" from its
// long poll; the viewer's side of the connection (hyper_viewer.py) settles
// on the tunnel or on a direct TCP stream, and the Python protocol viewer
// authenticates with the access code through it. With the gateway's UDP
// targets, our own client role meets Warden through the relay over ZUDP on
// the punched socket, and the protocol viewer goes through that.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "Service/Cloud/TLGSTestGateway.h"
#include "Service/Cloud/TLHyperConnection.h"
#include "Service/Cloud/TLHyperSettings.h"
#include "Service/Cloud/TLHyperTestLoop.h"
#include "Service/Cloud/TLHyperTestViewer.h"
#include "Service/Host/TLWardenTestProcess.h"

namespace {

using warden_test::Folder;
using warden_test::Process;

constexpr double kSeconds = 60.0;
constexpr char kAccessCode[] = "Qz4821";
// The session key as the gateway sends it (base64 of 00 01 .. 0f), and in hex.
constexpr char kKeyBase64[] = "AAECAwQFBgcICQoLDA0ODw==";
constexpr char kKeyHex[] = "000102030405060708090a0b0c0d0e0f";

std::string sourceDir() {
    const char* source = std::getenv("TELVANE_SOURCE_DIR");
    return source ? source : ".";
}

struct Case {
    const char* label;
    const char* path;       // the viewer's path
    const char* mode;       // what Warden logs as established
    bool isKeyed;           // the viewer advertises crypt methods
};

class TLHyperWardenTest : public ::testing::TestWithParam<Case> {};

TEST_P(TLHyperWardenTest, AViewerAuthenticatesThroughTheCloudConnection) {
    const Case& c = GetParam();
    Folder folder;
    ASSERT_TRUE(folder.isValid());
    gs_test::TestGateway gateway;
    ASSERT_TRUE(gateway.isRunning());
    std::vector<std::string> args = {"--gateway-listen", "--token", "tok-e2e", "--machine", "viewer-uid", "--path",
                                     c.path};
    if (c.isKeyed) {
        args.push_back("--key");
        args.push_back(kKeyHex);
    }
    hyper_test::HyperViewer hyper(args);
    const std::string listening = hyper.lineStartingWith("listening ");
    ASSERT_FALSE(listening.empty());
    // The first long poll brings the request; later ones wait.
    gateway.script(std::string(R"({"agentaction": [{"plist": {"status": 0, "msgtype": "tunnelconnect", )") +
                   R"("token": "tok-e2e", "tunnels": [{"entries": ["tcp://127.0.0.1:)" + listening.substr(10) +
                   R"("]}], "crypt": "aes128_cbc", "cryptkey": {"data": ")" + kKeyBase64 +
                   R"("}, "machineuid": "viewer-uid", "userinfo": {"email": "v@example.com"}}}, {"hold": true}]})");
    ASSERT_TRUE(ZWriteFile(folder / "settings.tlasettings",
                           "enable_cloud_connections=true\ngs_url=" + gateway.url("/gs") +
                               "\nenable_tlp=true\nenable_direct_connections=false\nshould_connect_after_start=true\n"
                               "access_code_type=custom\naccess_code_value=" + kAccessCode + "\n"));
    Process warden(folder, {}, {{"HOME", folder.path()}});
    ASSERT_TRUE(warden.isStarted());

    const std::string bridge = hyper.lineStartingWith("bridge ", std::chrono::seconds(90));
    ASSERT_FALSE(bridge.empty()) << hyper.transcript << warden.output();
    EXPECT_NE(std::string::npos, hyper.transcript.find(std::string("established ") + c.path)) << hyper.transcript;
    // The broker's "clientinfo" names the machine the gateway registered.
    EXPECT_NE(std::string::npos, hyper.transcript.find("\"machineuid\": \"M-1234\"")) << hyper.transcript;
    EXPECT_EQ(c.isKeyed, hyper.transcript.find("tcp://") != std::string::npos) << hyper.transcript;

    Process viewer({"/usr/bin/python3", sourceDir() + "/tests/Service/Connection/connection_viewer.py"});
    ASSERT_TRUE(viewer.isStarted());
    ASSERT_TRUE(viewer.writeLine("auth " + bridge.substr(7) + " 5 " + kAccessCode));
    // The code is taken (a wrong one answers -1); this headless test has no
    // user session to offer afterwards (-6).
    EXPECT_TRUE(viewer.waitFor("methods 5 9 result -6 ", kSeconds)) << viewer.output() << warden.output();
    EXPECT_TRUE(warden.waitFor(std::string("hyper established ") + c.mode, kSeconds)) << warden.output();
    ASSERT_TRUE(viewer.writeLine("quit"));
    (void)viewer.waitForExit(kSeconds);
    warden.signal(SIGINT);
    (void)warden.waitForExit(kSeconds);
    // The session key never reaches the output.
    EXPECT_EQ(std::string::npos, warden.output().find(kKeyBase64));
}

INSTANTIATE_TEST_SUITE_P(Paths, TLHyperWardenTest,
                         ::testing::Values(Case{"tunnel", "tunnel", "Tunnel", true},
                                           Case{"tcp", "tcp", "TCP", true},
                                           Case{"unkeyed", "tunnel", "Tunnel", false}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

// Our client role's outcome, and the streams it was handed.
class ClientOutcome : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ClientOutcome> create() { return ZRef<ClientOutcome>(new ClientOutcome); }
    void* conformsTo(ZClassName name) override { return ZConformsToChain<ClientOutcome, ZObject>(this, name); }
    void established(TLHyperConnection* connection, ZInputStream* in, ZOutputStream* out) {
        std::lock_guard<std::mutex> guard(lock);
        event = std::string("established ") + connection->modeName();
        input.reset(in);
        output.reset(out);
        changed.notify_all();
    }
    void failed(TLHyperConnection*, int32_t code) {
        std::lock_guard<std::mutex> guard(lock);
        event = "failed " + std::to_string(code);
        changed.notify_all();
    }
    std::string wait() {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_for(guard, std::chrono::seconds(90), [this] { return !event.empty(); });
        return event;
    }
    std::mutex lock;
    std::condition_variable changed;
    std::string event;
    ZRef<ZInputStream> input;
    ZRef<ZOutputStream> output;

private:
    ClientOutcome() = default;
    ~ClientOutcome() override = default;
};

Z_DEFINE_CLASS_NAME(ClientOutcome);

// Relays one local TCP connection on a free loopback port to the streams,
// both ways, until either side ends.
class StreamBridge {
public:
    StreamBridge(ZInputStream* input, ZOutputStream* output) : m_input(input), m_output(output) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        m_toStreams = std::thread([this] {
            pollfd p{m_listener, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0)
                return;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_local = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                m_accepted = true;
            }
            m_acceptance.notify_all();
            char buffer[16384];
            while (!m_stop && m_local >= 0) {
                pollfd q{m_local, POLLIN, 0};
                if (::poll(&q, 1, 200) <= 0)
                    continue;
                const ssize_t n = ::read(m_local, buffer, sizeof buffer);
                if (n <= 0 || m_output->write(buffer, static_cast<uint64_t>(n)).failed())
                    break;
            }
            m_stop = true;
            m_acceptance.notify_all();
        });
        m_fromStreams = std::thread([this] {
            {
                // Nothing is taken from the streams before the local side is there.
                std::unique_lock<std::mutex> guard(m_lock);
                m_acceptance.wait_for(guard, std::chrono::seconds(60), [this] { return m_accepted || m_stop; });
            }
            char buffer[16384];
            while (!m_stop && m_local >= 0) {
                uint64_t n = 0;
                if (m_input->waitForData(0.2).failed())
                    continue;
                if (m_input->read(buffer, sizeof buffer, n).failed() || n == 0 ||
                    ::write(m_local, buffer, n) != static_cast<ssize_t>(n))
                    break;
            }
            m_stop = true;
        });
    }
    ~StreamBridge() {
        m_stop = true;
        if (m_toStreams.joinable())
            m_toStreams.join();
        if (m_fromStreams.joinable())
            m_fromStreams.join();
        if (m_local >= 0)
            ::close(m_local);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    int port = 0;

private:
    ZRef<ZInputStream> m_input;
    ZRef<ZOutputStream> m_output;
    int m_listener = -1;
    int m_local = -1;
    std::mutex m_lock;  // guards m_local and m_accepted while the local side is accepted
    std::condition_variable m_acceptance;
    bool m_accepted = false;
    std::atomic<bool> m_stop{false};
    std::thread m_toStreams;
    std::thread m_fromStreams;
};

TEST(TLHyperWardenZUDPTest, OurClientReachesTheProtocolServerOverZUDP) {
    Folder folder;
    ASSERT_TRUE(folder.isValid());
    gs_test::TestGateway gateway("", "", {"--udp", "127.0.0.1:0,127.0.0.1:0"});
    ASSERT_TRUE(gateway.isRunning());
    hyper_test::HyperViewer relay({"--relay"});
    const std::string listening = relay.lineStartingWith("listening ");
    ASSERT_FALSE(listening.empty());
    std::string entries = "\"tcp://127.0.0.1:" + listening.substr(10) + "\"";
    for (const auto& [host, port] : gateway.udpTargets())
        entries += ", \"udp://" + host + ":" + std::to_string(port) + "\"";
    gateway.script(std::string(R"({"agentaction": [{"plist": {"status": 0, "msgtype": "tunnelconnect", )") +
                   R"("token": "tok-e2e", "tunnels": [{"entries": [)" + entries +
                   R"(]}], "crypt": "aes128_cbc", "cryptkey": {"data": ")" + kKeyBase64 +
                   R"("}, "machineuid": "viewer-uid", "userinfo": {"email": "v@example.com"}}}, {"hold": true}]})");
    ASSERT_TRUE(ZWriteFile(folder / "settings.tlasettings",
                           "enable_cloud_connections=true\ngs_url=" + gateway.url("/gs") +
                               "\nenable_tlp=true\nenable_direct_connections=false\nshould_connect_after_start=true\n"
                               "access_code_type=custom\naccess_code_value=" + kAccessCode + "\n"));
    Process warden(folder, {}, {{"HOME", folder.path()}});
    ASSERT_TRUE(warden.isStarted());

    // Our client role, with the key the gateway gives the viewer's side.
    hyper_test::LoopThread thread;
    ZRef<ClientOutcome> outcome = ClientOutcome::create();
    ZRef<TLHyperSettings> settings = TLHyperSettings::create();
    static const uint8_t kKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    settings->sessionKey = ZData::dataWithBytes(kKey, sizeof kKey);
    settings->tcpPorts = {};
    ZRef<ZMutableArray> urls = ZMutableArray::array();
    ASSERT_TRUE(urls->addObject(gs_test::Z("tcp://127.0.0.1:" + listening.substr(10)).get()).ok());
    for (const auto& [host, port] : gateway.udpTargets())
        ASSERT_TRUE(urls->addObject(gs_test::Z("udp://" + host + ":" + std::to_string(port)).get()).ok());
    ZRef<ZArray> tunnels =
        ZArray::arrayWithObject(ZDictionary::dictionaryWithObjectForKey(urls.get(), gs_test::Z("entries").get()).get());
    ZRef<TLHyperConnection> client =
        TLHyperConnection::create(gs_test::Z("tok-e2e").get(), tunnels.get(), gs_test::Z("gs-viewer").get(),
                                  gs_test::Z("viewer-uid").get(), gs_test::Z("M-1234").get(), settings.get(), nullptr);
    ASSERT_TRUE(client);
    client->establishedObservers.add(ZSelector::createWithMethod(outcome.get(), &ClientOutcome::established));
    client->failureObservers.add(ZSelector::createWithMethod(outcome.get(), &ClientOutcome::failed));
    thread.sync([&] { EXPECT_TRUE(client->start(thread.loop()).ok()); });
    ASSERT_EQ("established ZUDP", outcome->wait()) << relay.transcript << warden.output();
    EXPECT_TRUE(warden.waitFor("hyper established ZUDP", kSeconds)) << warden.output();

    StreamBridge bridge(outcome->input.get(), outcome->output.get());
    ASSERT_NE(0, bridge.port);
    Process viewer({"/usr/bin/python3", sourceDir() + "/tests/Service/Connection/connection_viewer.py"});
    ASSERT_TRUE(viewer.isStarted());
    ASSERT_TRUE(viewer.writeLine("auth " + std::to_string(bridge.port) + " 5 " + kAccessCode));
    // The code is taken over ZUDP; this headless test has no user session
    // to offer afterwards (-6).
    EXPECT_TRUE(viewer.waitFor("methods 5 9 result -6 ", kSeconds)) << viewer.output() << warden.output();
    ASSERT_TRUE(viewer.writeLine("quit"));
    (void)viewer.waitForExit(kSeconds);
    thread.sync([&] { client->stop(); });
    outcome->input->cancel();
    outcome->output->cancel();
    warden.signal(SIGINT);
    (void)warden.waitForExit(kSeconds);
    EXPECT_EQ(std::string::npos, warden.output().find(kKeyBase64));
}

}  // namespace
