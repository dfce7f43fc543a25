#include "Engine/TLP/Server/TLPServerUserProxyU2R.h"

#include <gtest/gtest.h>

#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Streams/MMultichannel.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "Engine/TLP/Protocol/TLPControlPayload.h"
#include "Engine/TLP/Protocol/TLPFraming.h"
#include "Engine/TLP/TLPTestSupport.h"
#include "Engine/TLP/TLPTransportDest.h"
#include "Engine/TLP/TLPTransportSrc.h"

using namespace TLPTest;

namespace {

// What the observers were told, as text.
class Observer : public Recorder {
public:
    static ZRef<Observer> create() { return ZRef<Observer>(new Observer); }
    void netInfo(int64_t interval) { add("ni" + std::to_string(interval)); }
    void authResult(int32_t result) { add("auth" + std::to_string(result)); }
    void sas() { add("sas"); }
    void curtain(bool isSet, ZString* message) {
        add(std::string("curtain") + (isSet ? "1" : "0") + (message ? std::string(":") + message->UTF8String() : ""));
    }
    void query() { add("query"); }
};

std::string packet(uint8_t type, int64_t channel, const std::string& payload) {
    ZRef<ZWriteByteBuffer> out = ZWriteByteBuffer::create();
    EXPECT_EQ(TLPPacket::encode(*out, type, channel, 0, payload.data(), payload.size()), kZOK);
    return std::string(reinterpret_cast<const char*>(out->bytes()), out->length());
}

std::string control(uint8_t type, const TLPControlPayload& payload) {
    ZRef<ZWriteByteBuffer> out = ZWriteByteBuffer::create();
    EXPECT_EQ(payload.encode(type, *out), kZOK);
    return packet(type, 0, std::string(reinterpret_cast<const char*>(out->bytes()), out->length()));
}

// U2R between an agent source the test feeds and a viewer destination in
// multichannel mode over a recording stream.
struct U2RFixture {
    ZRef<ChunkedInputStream> agentIn = ChunkedInputStream::create();
    ZRef<TLPTransportSrc> agentSource = TLPTransportSrc::initWithDest(nullptr);
    ZRef<ZTestOutputStream> viewerOut = ZTestOutputStream::create();
    ZRef<TLPTransportDest> viewerDest = TLPTransportDest::create();
    ZRef<TLPServerUserProxyU2R> u2r;
    ZRef<Observer> observer = Observer::create();

    U2RFixture() {
        EXPECT_EQ(viewerDest->setOutputStream(viewerOut.get(), /*createProxyRateInfo=*/false), kZOK);
        EXPECT_EQ(viewerDest->startMultichannel(), kZOK);
        u2r = TLPServerUserProxyU2R::create(agentSource.get(), viewerDest.get());
        u2r->netInfoRequestObservers.add(ZSelector::createWithMethod(observer.get(), &Observer::netInfo));
        u2r->authResultObservers.add(ZSelector::createWithMethod(observer.get(), &Observer::authResult));
        u2r->sasObservers.add(ZSelector::createWithMethod(observer.get(), &Observer::sas));
        u2r->curtainModeObservers.add(ZSelector::createWithMethod(observer.get(), &Observer::curtain));
        u2r->curtainQueryObservers.add(ZSelector::createWithMethod(observer.get(), &Observer::query));
        u2r->failureObservers.add(ZSelector::createWithMethod(observer.get(), &Observer::error));
        agentSource->replaceTransportStreams(agentIn.get());
        agentSource->useMultichannel();
        agentSource->addChannelHandler(5, u2r.get(), nullptr);
        EXPECT_EQ(agentSource->start(), kZOK);
    }
    ~U2RFixture() {
        u2r->detach();
        agentSource->cancel();
        agentSource->waitUntilReaderEnds();
        viewerDest->cancel();
    }
    // The viewer's packets once the predicate holds for them.
    bool viewerPackets(const std::function<bool(const std::vector<ParsedPacket>&)>& predicate) {
        return waitUntil([&] { return predicate(parsePackets(viewerOut->text())); });
    }
};

bool hasPacket(const std::vector<ParsedPacket>& packets, int64_t channel, const std::string& payload) {
    for (const ParsedPacket& p : packets)
        if (p.type == TLPC_Data && p.channel == channel && p.payload == payload)
            return true;
    return false;
}

}  // namespace

TEST(TLPServerUserProxyU2RTest, AgentDataAndRecordsReachTheViewer) {
    U2RFixture f;
    // A channel status record from the agent, in legacy framing on channel 0,
    // and data on the proxied channel and on one nobody opened.
    ZRef<ZWriteByteBuffer> status = ZWriteByteBuffer::create();
    ASSERT_EQ(TLPFraming::encodeRecord(*status, /*isVarint=*/false, 51, "\x0a\x00", 2), kZOK);
    f.agentIn->push(packet(TLPC_Data, 0, std::string(reinterpret_cast<const char*>(status->bytes()), status->length())));
    f.agentIn->push(packet(TLPC_Data, 5, "frame one"));
    f.agentIn->push(packet(TLPC_Data, 9, "unopened"));
    f.agentIn->push(packet(TLPC_Data, 5, "frame two"));
    ASSERT_TRUE(f.viewerPackets([](const std::vector<ParsedPacket>& p) {
        return hasPacket(p, 5, "frame oneframe two") ||
               (hasPacket(p, 5, "frame one") && hasPacket(p, 5, "frame two"));
    })) << hex(std::vector<uint8_t>(f.viewerOut->text().begin(), f.viewerOut->text().end()));
    std::vector<ParsedPacket> packets = parsePackets(f.viewerOut->text());
    // The record goes on unchanged, in the viewer link's framing.
    EXPECT_TRUE(hasPacket(packets, 0, std::string("\x33\x00\x02\x00\x0a\x00", 6)));
    for (const ParsedPacket& p : packets)
        EXPECT_NE(p.channel, 9);
    EXPECT_EQ(f.observer->count(), 0u);
}

TEST(TLPServerUserProxyU2RTest, ControlPacketsBecomeObserverCallsAndPrioritiesAreMirrored) {
    U2RFixture f;
    TLPControlPayload netInfo;
    netInfo.value = 100000;
    TLPControlPayload authResult;
    authResult.value = -5;
    TLPControlPayload curtainOn;
    curtainOn.isSet = true;
    curtainOn.hasMessage = true;
    curtainOn.message = ZString::constant("Screen is locked");
    TLPControlPayload curtainOff;
    TLPControlPayload priority;
    priority.value = 5;
    priority.priority = 9;
    f.agentIn->push(control(TLPC_NetInfoRequest, netInfo));
    f.agentIn->push(control(TLPC_AuthResult, authResult));
    f.agentIn->push(control(TLPC_SASRequest, TLPControlPayload()));
    f.agentIn->push(control(TLPC_CurtainMode, curtainOn));
    f.agentIn->push(control(TLPC_CurtainMode, curtainOff));
    f.agentIn->push(control(TLPC_CurtainQuery, TLPControlPayload()));
    f.agentIn->push(control(TLPC_ChannelPriority, priority));
    priority.value = -4;  // no such channel: ignored
    f.agentIn->push(control(TLPC_ChannelPriority, priority));
    f.agentIn->push(control(TLPC_AuthResult, authResult));  // marks the end
    ASSERT_TRUE(waitUntil([&] { return f.observer->count() >= 7; }));
    EXPECT_EQ(f.observer->events(), (std::vector<std::string>{"ni100000", "auth-5", "sas", "curtain1:Screen is locked",
                                                              "curtain0", "query", "auth-5"}));
    ZRef<ZOutputStream> stream = f.viewerDest->multichannelDest()->outputStreamForChannel(5);
    MStreamPriority* mirrored = ZConformsTo<MStreamPriority>(stream.get());
    ASSERT_TRUE(mirrored);
    EXPECT_EQ(mirrored->priority(), 9);
}

TEST(TLPServerUserProxyU2RTest, AFailedViewerWriteIsTold) {
    U2RFixture f;
    f.viewerDest->cancel();  // the viewer's channel streams refuse from now on
    f.agentIn->push(packet(TLPC_Data, 5, "lost"));
    ASSERT_TRUE(waitUntil([&] { return f.observer->count() >= 1; }));
    EXPECT_EQ(f.observer->events()[0], "e" + std::to_string(kZErrCancelled));
}
