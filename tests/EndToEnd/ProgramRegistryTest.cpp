// What the shipped programs register with the class registry: every
// implementation Warden and TelvaneAgent look up by interface is linked into
// the program itself, not only into the test programs. A program run with
// --registered-classes prints each registry entry and chain node and exits.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Service/Host/TLWardenTestProcess.h"

namespace {

using warden_test::Process;

// Each entry's chain as the program printed it: "mod[i] key (p) impl (p) priority".
std::map<std::string, std::vector<std::string>> registryOf(const char* program, std::string& output) {
    Process run({program, "--registered-classes"});
    std::map<std::string, std::vector<std::string>> chains;
    if (!run.isStarted() || run.waitForExit(60.0) != 0)
        return chains;
    output = run.output();
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t at = line.find("mod[");
        if (at == std::string::npos)
            continue;
        std::istringstream fields(line.substr(at));
        std::string index, key, keyAddress, implementation;
        if (fields >> index >> key >> keyAddress >> implementation)
            chains[key].push_back(implementation);
    }
    return chains;
}

struct Expected {
    const char* interface;
    // Every one must be in the chain; with isOrdered, in this order (their
    // priorities differ).
    std::vector<std::string> implementations;
    bool isOrdered = false;
};

void expectRegistered(const char* program, const std::vector<Expected>& table) {
    std::string output;
    const auto chains = registryOf(program, output);
    ASSERT_FALSE(chains.empty()) << program << ": " << output;
    for (const Expected& expected : table) {
        SCOPED_TRACE(expected.interface);
        const auto found = chains.find(expected.interface);
        if (found == chains.end()) {
            ADD_FAILURE() << "nothing registered for " << expected.interface;
            continue;
        }
        const std::vector<std::string>& chain = found->second;
        std::vector<std::string> positions;
        for (const std::string& name : chain) {
            if (std::find(expected.implementations.begin(), expected.implementations.end(), name) !=
                expected.implementations.end())
                positions.push_back(name);
        }
        if (expected.isOrdered)
            EXPECT_EQ(positions, expected.implementations);
        else
            EXPECT_EQ(positions.size(), expected.implementations.size());
    }
}

// The agent: the clipboard bridge and its helper, every channel module,
// capture, cursor and input, audio, encoders, imaging, printing, tasks and
// the network.
TEST(ProgramRegistryTest, TheAgentHasEveryImplementationItLooksUp) {
    expectRegistered(
        TELVANE_AGENT_PATH,
        {
            {"TLClipboardHelper", {"TLClipboardHelperX11"}},
            {"TLAgentUserPBHelper", {"TLAgentUserPBHelperX11"}},
            {"TLPServerModule",
             {"TLPFileServer", "TLPClipboardServer", "TLPInputServer", "TLPPrinterServer", "TLPSoundServer",
              "TLPVideoServer"}},
            {"ZVideoIn", {"ZVideoInDD", "ZVideoInBBDF"}, /*isOrdered=*/true},
            {"ZDesktopDuplication", {"ZDesktopDuplicationX11"}},
            {"ZBitbltThread", {"ZBitbltThreadX11"}},
            {"ZScreenshotCapture", {"ZScreenshotCaptureX11"}},
            {"TLDisplayManager", {"TLDisplayManagerX11"}},
            {"MMouseEventsMonitor", {"ZSystemEventsMonitorX11"}},
            {"ZDDMouseEventsMonitor", {"ZDDMouseEventsMonitorX11"}},
            {"ZSystemEventInjection", {"ZSystemEventInjectionX11"}},
            {"ZAudioIn", {"ZAudioInPulse"}},
            {"ZAudioDevices", {"ZPulseAudioDevices"}},
            {"ZAudioEncoder", {"ZOpusEncoder"}},
            {"ZVideoEncoder", {"ZOpenH264Encoder", "TLPZVSEncoder", "ProgressiveEncoder", "TLPRLEEncoder"}},
            {"ZRawVideoConverter", {"ZRawVideoConverterYUV"}},
            {"ZBitmapPlatform", {"ZBitmapCairo"}},
            {"ZFont", {"ZFontFreeType"}},
            {"ZImageEncoder", {"ZImageEncoderJPEG", "ZImageEncoderPNG"}, /*isOrdered=*/true},
            {"ZImageDecoder", {"ZImageDecoderPNG"}},
            {"TLVirtualPrinterSystem", {"TLVirtualPrinterSystemLinux"}},
            {"TLVirtualPrinterManager", {"TLVirtualPrinterManagerLinux"}},
            {"TLATask", {"TLATaskCmd", "TLATaskProcessList", "TLATaskScreenshot", "TLATaskSystemReport"}},
            {"ZSystemReport", {"ZSystemReportLinux"}},
            {"ZFileIconExtractor", {"ZFileIconExtractorLinux"}},
            {"ZInstanceChecker", {"ZInstanceCheckerLinux"}},
            {"ZApp", {"ZAgentAppX11"}},
            {"ZSocket", {"ZSocketPosix"}},
            {"ZSocketPoll", {"ZSocketPollPosix"}},
            {"ZSSLStream", {"ZOpenSSLStream"}},
            {"ZProxySettings", {"ZProxySettingsLinux"}},
        });
}

// The service: sessions and the kickstarter, the connection server and its
// network, Bonjour, the cloud connection, printing and the host's helpers.
TEST(ProgramRegistryTest, WardenHasEveryImplementationItLooksUp) {
    expectRegistered(TELVANE_WARDEN_PATH,
                     {
                         {"ZSystemSessionsManager", {"ZSystemSessionsManagerLinux"}},
                         {"TLAgentKickstarter", {"TLAgentKickstarterPosix"}},
                         {"MTLAgentServer", {"TLAgentServer"}},
                         {"ZNetIfaceList", {"ZNetIfaceListLinux"}},
                         {"ZNetworkReachability", {"ZNetworkReachabilityLinux"}},
                         {"ZBonjourServer", {"ZBonjourServerMDNSLinux"}},
                         {"ZBonjourPublisher", {"ZBonjourPublisherMDNS"}},
                         {"ZWebSocketClient", {"ZWebSocketClientGeneric"}},
                         {"ZSSLStream", {"ZOpenSSLStream"}},
                         {"ZSSLSystemTrust", {"ZSSLSystemTrustOpenSSL"}},
                         {"ZSystemAuth", {"ZSystemAuthPAM"}},
                         {"ZTCPPeerCredentials", {"ZTCPPeerCredentialsLinux"}},
                         {"ZAppNap", {"ZAppNapLogind"}},
                         {"ZServiceUpdater", {"ZServiceUpdaterPosix"}},
                         {"TLVirtualPrinterManager", {"TLVirtualPrinterManagerLinux"}},
                         {"ZFirewallRuler", {"ZFirewallRulerRegistry"}},
                         {"ZDeviceInfo", {"ZDeviceInfoLinux"}},
                         {"ZSocket", {"ZSocketPosix"}},
                         {"ZSocketPoll", {"ZSocketPollPosix"}},
                         {"ZProxySettings", {"ZProxySettingsLinux"}},
                     });
}

}  // namespace
