#include "Service/Cloud/TLHyperCandidates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZTestStrings.h"

namespace {

ZRef<ZString> S(const char* text) { return ZTestString(text); }

TEST(TLHyperCandidatesTest, WritesNumericAddresses) {
    ZRef<ZSocketAddress> v4 = ZSocketAddress::addressWithString(S("10.0.0.2").get());
    ZRef<ZSocketAddress> v6 = ZSocketAddress::addressWithString(S("fd00::2").get());
    EXPECT_EQ("tcp://10.0.0.2:9997", ZTestText(TLHyperCandidates::tcpCandidate(v4.get(), 9997)));
    EXPECT_EQ("udp://fd00::0002:10001", ZTestText(TLHyperCandidates::udpCandidate(v6.get(), 10001)));
    EXPECT_EQ("udp://10.0.0.2:5?type=local", ZTestText(TLHyperCandidates::localUDPCandidate(v4.get(), 5)));
    EXPECT_FALSE(TLHyperCandidates::tcpCandidate(nullptr, 1));
}

TEST(TLHyperCandidatesTest, ReadsTheSchemesEndpointsAndSkipsTheRest) {
    ZRef<ZArray> candidates = ZArray::arrayWithObjects({
        S("tcp://10.0.0.2:9997").get(),
        S("udp://10.0.0.2:10001?type=local").get(),
        S("udp://203.0.113.4:40000").get(),
        S("tcp://fd00::2:9998").get(),
        S("tcp://[fd00::3]:9999").get(),
        S("tcp://peer.example.com:9997").get(),  // names are not looked up
        S("tcp://10.0.0.2").get(),                // no port
        S("tcp://10.0.0.2:0").get(),
        S("tcp://10.0.0.2:65536").get(),
        S("tcp://10.0.0.2:-1").get(),
        S("tcp://10.0.0.2:99999999999999").get(),
        S("tcpx://10.0.0.2:1").get(),
        S("TCP://10.0.0.2:1").get(),
        S("").get(),
        ZNumber::numberWithInt(4).get(),
    });
    auto texts = [](const std::vector<ZRef<ZSocketEndpoint>>& endpoints) {
        std::vector<std::string> result;
        for (const auto& endpoint : endpoints)
            result.push_back(ZTestText(endpoint->description()));
        return result;
    };
    const std::vector<std::string> tcp = texts(TLHyperCandidates::endpoints(candidates.get(), "tcp"));
    const std::vector<std::string> udp = texts(TLHyperCandidates::endpoints(candidates.get(), "udp"));
    ASSERT_EQ(3u, tcp.size());
    EXPECT_EQ("10.0.0.2:9997", tcp[0]);
    EXPECT_NE(std::string::npos, tcp[1].find("fd00::0002")) << tcp[1];
    EXPECT_NE(std::string::npos, tcp[2].find("fd00::0003")) << tcp[2];
    EXPECT_EQ((std::vector<std::string>{"10.0.0.2:10001", "203.0.113.4:40000"}), udp);
    EXPECT_TRUE(TLHyperCandidates::endpoints(nullptr, "tcp").empty());
}

}  // namespace
