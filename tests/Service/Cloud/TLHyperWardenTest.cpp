// A cloud viewer through Warden: Warden in console mode in a test folder,
// registered with the Python test gateway, gets "tunnelconnect" from its
// long poll; the viewer's side of the connection (hyper_viewer.py) settles
// on the tunnel or on a direct TCP stream, and the Python protocol viewer
// authenticates with the access code through it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Service/Cloud/TLGSTestGateway.h"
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

}  // namespace
