#include "Engine/TLP/Server/TLPServerUserProxyR2U.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "Engine/TLP/Protocol/TLPAuthMethod.h"
#include "Engine/TLP/Protocol/TLPControlPayload.h"
#include "Engine/TLP/Server/TLPServerUserProxyU2R.h"
#include "Engine/TLP/TLPTestSupport.h"
#include "Engine/TLP/TLPTransportChannelInfo.h"
#include "Engine/TLP/TLPTransportDest.h"
#include "Engine/TLP/TLPTransportSrc.h"

using namespace TLPTest;

namespace {

// R2U over a recording agent stream, with a real agent source for the
// channel registrations.
struct R2UFixture {
    ZRef<HookedOutputStream> agentOut = HookedOutputStream::create();
    ZRef<ChunkedInputStream> agentIn = ChunkedInputStream::create();
    ZRef<TLPTransportSrc> agentSource = TLPTransportSrc::initWithDest(nullptr);
    ZRef<TLPTransportSrc> viewerSource = TLPTransportSrc::initWithDest(nullptr);
    ZRef<TLPTransportDest> viewerDest = TLPTransportDest::create();
    ZRef<TLPServerUserProxyU2R> u2r = TLPServerUserProxyU2R::create(agentSource.get(), viewerDest.get());
    ZRef<TLPServerUserProxyR2U> r2u =
        TLPServerUserProxyR2U::create(viewerSource.get(), agentSource.get(), agentIn.get(), agentOut.get(), u2r.get());
    ZRef<Recorder> failures = Recorder::create();

    R2UFixture() { r2u->failureObservers.add(ZSelector::createWithMethod(failures.get(), &Recorder::error)); }
    ~R2UFixture() {
        u2r->detach();
        agentSource->cancel();
        viewerSource->cancel();  // lets the handlers go, as the server does when the proxy goes
    }
    static std::string hexOf(const std::string& text) {
        return hex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
};

}  // namespace

TEST(TLPServerUserProxyR2UTest, OpenAndCloseGoToTheAgentAsChannelZeroRecords) {
    R2UFixture f;
    const std::string video = "VIDEO";
    ASSERT_EQ(f.r2u->requestOpenChannel(5, reinterpret_cast<const uint8_t*>(video.data()), video.size()), kZOK);
    EXPECT_EQ(R2UFixture::hexOf(f.agentOut->text()), "000016320007000a0a564944454f");
    ZRef<TLPTransportChannelInfo> info = f.agentSource->channelInfoForChannel(5);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->handler(), static_cast<MTLPTransportCallback*>(f.u2r.get()));

    ASSERT_EQ(f.r2u->requestCloseChannel(5), kZOK);
    EXPECT_EQ(R2UFixture::hexOf(f.agentOut->text()).substr(28), "00000a34000100" "0a");
    EXPECT_FALSE(f.agentSource->channelInfoForChannel(5));
    // One write per packet, so that packets of several threads never mix.
    EXPECT_EQ(f.agentOut->writeSizes().size(), 2u);
    EXPECT_EQ(f.failures->count(), 0u);
}

// The agent may answer an open at once, and the viewer then sends on the
// channel straight away: both links route the channel before the record
// leaves, the viewer's with the service name. A failed write takes both
// routes back and leaves the other channels' alone.
TEST(TLPServerUserProxyR2UTest, BothLinksRouteAChannelBeforeTheAgentIsAskedToOpenIt) {
    R2UFixture f;
    bool isViewerRouted = false, isAgentRouted = false;
    f.agentOut->hook = [&](size_t, const uint8_t*, uint64_t) {
        ZRef<TLPTransportChannelInfo> viewer = f.viewerSource->channelInfoForChannel(5);
        ZRef<TLPTransportChannelInfo> agent = f.agentSource->channelInfoForChannel(5);
        isViewerRouted = viewer && viewer->handler() == static_cast<MTLPTransportCallback*>(f.r2u.get());
        isAgentRouted = agent && agent->handler() == static_cast<MTLPTransportCallback*>(f.u2r.get());
    };
    const std::string printer = "PRINTER";
    const auto* name = reinterpret_cast<const uint8_t*>(printer.data());
    ASSERT_EQ(f.r2u->requestOpenChannel(5, name, printer.size()), kZOK);
    EXPECT_TRUE(isViewerRouted);
    EXPECT_TRUE(isAgentRouted);
    ZRef<TLPTransportChannelInfo> viewer = f.viewerSource->channelInfoForChannel(5);
    ASSERT_TRUE(viewer);
    ZData* service = ZConformsTo<ZData>(viewer->parameters());
    ASSERT_TRUE(service);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(service->bytes()), service->length()), printer);

    f.agentOut->hook = nullptr;
    f.agentOut->failAfter(1, ZResult(kZErrFail));
    EXPECT_EQ(f.r2u->requestOpenChannel(6, name, printer.size()), kZErrFail);
    EXPECT_FALSE(f.viewerSource->channelInfoForChannel(6));
    EXPECT_FALSE(f.agentSource->channelInfoForChannel(6));
    EXPECT_TRUE(f.viewerSource->channelInfoForChannel(5));
    EXPECT_TRUE(f.agentSource->channelInfoForChannel(5));
}

TEST(TLPServerUserProxyR2UTest, ControlPacketsCarryTheirFields) {
    ZRef<ZDictionary> peer = ZDictionary::dictionaryWithObjectForKey(
        ZString::constant("tcp://10.0.0.1:5500").get(), ZString::constant("targetMachineID").get());
    struct Case {
        const char* name;
        std::function<void(TLPServerUserProxyR2U&)> send;
        std::string packet;  // hex; empty: decoded below instead
    } cases[] = {
        {"net info", [](TLPServerUserProxyR2U& h) { h.sendNetInfo(1, 2, 3); }, "040006020406"},
        {"ask without facts", [](TLPServerUserProxyR2U& h) { h.sendAuthRequest(kTLPAuthMethodAskToObserve, nullptr); }, "0500040400"},
        {"curtain status", [](TLPServerUserProxyR2U& h) { h.sendCurtainStatus(true, false, 0); }, "0a0006010000"},
        {"peer info", [&](TLPServerUserProxyR2U& h) { h.sendPeerInfo(peer.get()); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        R2UFixture f;
        c.send(*f.r2u);
        const std::string text = f.agentOut->text();
        if (!c.packet.empty()) {
            EXPECT_EQ(R2UFixture::hexOf(text), c.packet);
            continue;
        }
        std::vector<ParsedPacket> packets = parsePackets(text);
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_EQ(packets[0].type, TLPC_PeerInfo);
        TLPControlPayload payload;
        ASSERT_EQ(TLPControlPayload::decode(TLPC_PeerInfo,
                                            reinterpret_cast<const uint8_t*>(packets[0].payload.data()),
                                            packets[0].payload.size(), payload),
                  kZOK);
        ASSERT_TRUE(payload.dictionary);
        EXPECT_TRUE(payload.dictionary->isEqual(peer.get()));
    }
}

TEST(TLPServerUserProxyR2UTest, ViewerDataLeavesInBoundedPacketsAndFailuresAreTold) {
    R2UFixture f;
    f.r2u->receiveData(7, "abc", 3);
    EXPECT_EQ(R2UFixture::hexOf(f.agentOut->text()), "000e06616263");
    // A long chunk leaves as packets the agent's reader takes.
    std::string big(TLPPacket::kMaxDataPayload + 10, 'x');
    f.r2u->receiveData(7, big.data(), big.size());
    std::vector<ParsedPacket> packets = parsePackets(f.agentOut->text());
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[1].payload.size(), TLPPacket::kMaxDataPayload);
    EXPECT_EQ(packets[1].payload + packets[2].payload, big);
    EXPECT_EQ(f.failures->count(), 0u);

    struct Case {
        int32_t failure;
        bool isData;
        std::vector<std::string> told;
    } cases[] = {
        {kZErrCancelled, true, {}},  // a cancelled link is being torn down already
        {kZErrResetByPeer, true, {"e-106"}},
        {kZErrCancelled, false, {"e-3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.failure) + (c.isData ? " data" : " control"));
        R2UFixture failing;
        failing.agentOut->failAfter(0, c.failure);
        if (c.isData)
            failing.r2u->receiveData(3, "z", 1);
        else
            failing.r2u->sendNetInfo(0, 0, 0);
        EXPECT_EQ(failing.failures->events(), c.told);
    }
}
