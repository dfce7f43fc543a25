#include "Service/Cloud/TLHyperPeerInfo.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Service/Cloud/TLHyperMessage.h"
#include "Support/ZTestStrings.h"

namespace {

ZRef<ZString> S(const char* text) { return ZTestString(text); }

std::string addressText(const ZSocketAddress* address) {
    return address ? ZTestText(address->stringValue()) : "(null)";
}

TEST(TLHyperPeerInfoTest, ReadsEachFieldAndTakesOtherKindsAsAbsent) {
    ZRef<ZMutableDictionary> good = ZMutableDictionary::dictionary();
    (void)good->setObjectForKey(S("tcp").get(), S("proto").get());
    (void)good->setObjectForKey(S("203.0.113.7").get(), S("external_ip").get());
    (void)good->setObjectForKey(S("fd00::5").get(), S("internal_ip").get());
    (void)good->setObjectForKey(S("viewer-1").get(), S("machineuid").get());
    (void)good->setObjectForKey(ZArray::arrayWithObjects({S("zudp").get(), ZNumber::numberWithInt(3).get()}).get(),
                                S("udp_protocols").get());
    (void)good->setObjectForKey(S("1.1").get(), S("hyperversion").get());
    (void)good->setObjectForKey(S("viewer 5").get(), S("clientinfo").get());
    (void)good->setObjectForKey(ZArray::array().get(), S("crypt_methods").get());
    ZRef<TLHyperPeerInfo> info = TLHyperPeerInfo::peerInfoWithDictionary(good.get());
    ASSERT_TRUE(info);
    EXPECT_EQ("tcp", ZTestText(info->proto()));
    EXPECT_EQ("203.0.113.7", addressText(info->externalAddress()));
    EXPECT_EQ("fd00::0005", addressText(info->internalAddress()));
    EXPECT_EQ("viewer-1", ZTestText(info->machineUID()));
    ASSERT_TRUE(info->udpProtocols());
    EXPECT_EQ(1u, info->udpProtocols()->count());  // only the strings
    EXPECT_TRUE(info->supportsUDPProtocol("zudp"));
    EXPECT_FALSE(info->supportsUDPProtocol("udt"));
    EXPECT_EQ(1, info->versionMajor());
    EXPECT_EQ(1, info->versionMinor());
    EXPECT_FALSE(info->isOlderThanOwnVersion());
    EXPECT_EQ("viewer 5", ZTestText(info->clientInfoText()));
    ASSERT_TRUE(info->cryptMethods());  // an empty array still advertises

    // Every value of another kind leaves its field null.
    ZRef<ZNumber> number = ZNumber::numberWithInt(1);
    ZRef<ZMutableDictionary> bad = ZMutableDictionary::dictionary();
    for (const char* key : {"proto", "external_ip", "internal_ip", "machineuid", "udp_protocols", "hyperversion",
                            "clientinfo", "crypt_methods"})
        (void)bad->setObjectForKey(number.get(), S(key).get());
    (void)bad->setObjectForKey(S("gw.example.com").get(), S("external_ip").get());  // a name, not an address
    info = TLHyperPeerInfo::peerInfoWithDictionary(bad.get());
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->proto());
    EXPECT_FALSE(info->externalAddress());
    EXPECT_FALSE(info->internalAddress());
    EXPECT_FALSE(info->machineUID());
    EXPECT_FALSE(info->udpProtocols());
    EXPECT_FALSE(info->clientInfoText());
    EXPECT_FALSE(info->cryptMethods());
    EXPECT_EQ(0, info->versionMajor());
}

TEST(TLHyperPeerInfoTest, VersionNeedsExactlyTwoPartsAndCompares) {
    const struct {
        const char* text;
        int32_t major, minor;
        bool isOlder;
    } cases[] = {
        {"1.1", 1, 1, false}, {"1.0", 1, 0, true},  {"0.9", 0, 9, true},   {"2.0", 2, 0, false},
        {"1.2", 1, 2, false}, {"1", 0, 0, true},    {"1.1.1", 0, 0, true}, {"", 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ZRef<ZDictionary> dictionary =
            ZDictionary::dictionaryWithObjectForKey(S(c.text).get(), S("hyperversion").get());
        ZRef<TLHyperPeerInfo> info = TLHyperPeerInfo::peerInfoWithDictionary(dictionary.get());
        EXPECT_EQ(c.major, info->versionMajor());
        EXPECT_EQ(c.minor, info->versionMinor());
        EXPECT_EQ(c.isOlder, info->isOlderThanOwnVersion());
    }
}

TEST(TLHyperPeerInfoTest, PeerinfoMessageChangesOnlyWhatItCarries) {
    ZRef<TLHyperPeerInfo> first = TLHyperPeerInfo::peerInfoWithDictionary(
        ZDictionary::dictionaryWithObjectForKey(S("viewer-1").get(), S("machineuid").get()).get());
    ZRef<ZSocketEndpoint> firstExternal = ZSocketEndpoint::endpointWithAddressString(S("198.51.100.1").get(), 40000);
    const struct {
        const char* label;
        const char* peerMachine;  // null: no "peerinfo" dictionary
        const char* externalIP;   // null: key absent
        bool hasPort;
        const char* expectedMachine;
        const char* expectedExternal;
    } cases[] = {
        {"both", "viewer-2", "203.0.113.9", true, "viewer-2", "203.0.113.9:5000"},
        {"own endpoint only", nullptr, "203.0.113.9", true, "viewer-1", "203.0.113.9:5000"},
        {"peer only", "viewer-2", nullptr, true, "viewer-2", "198.51.100.1:40000"},
        {"address without port", nullptr, "203.0.113.9", false, "viewer-1", "198.51.100.1:40000"},
        {"host name clears the endpoint", nullptr, "gw.example.com", true, "viewer-1", "(null)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ZRef<ZMutableDictionary> fields = ZMutableDictionary::dictionary();
        if (c.peerMachine)
            (void)fields->setObjectForKey(
                ZDictionary::dictionaryWithObjectForKey(S(c.peerMachine).get(), S("machineuid").get()).get(),
                S("peerinfo").get());
        else
            (void)fields->setObjectForKey(S("not a dictionary").get(), S("peerinfo").get());
        if (c.externalIP)
            (void)fields->setObjectForKey(S(c.externalIP).get(), S("external_ip").get());
        if (c.hasPort)
            (void)fields->setIntegerForKey(5000, S("external_port").get());
        ZRef<TLHyperMessage> message = TLHyperMessage::requestWithName(S("peerinfo").get(), fields.get());
        ZRef<TLHyperPeerInfo> peer = first;
        ZRef<ZSocketEndpoint> external = firstExternal;
        TLHyperPeerInfo::readPeerInfo(message.get(), peer, external);
        EXPECT_EQ(c.expectedMachine, ZTestText(peer->machineUID()));
        EXPECT_EQ(c.expectedExternal, external ? ZTestText(external->description()) : "(null)");
    }
    // A message without fields changes nothing.
    ZRef<TLHyperPeerInfo> peer = first;
    ZRef<ZSocketEndpoint> external = firstExternal;
    TLHyperPeerInfo::readPeerInfo(TLHyperMessage::requestWithName(S("peerinfo").get(), nullptr).get(), peer, external);
    EXPECT_EQ(first, peer);
    EXPECT_EQ(firstExternal, external);
}

TEST(TLHyperPeerInfoTest, ClientInfoCarriesTheSideAndItsAbilities) {
    ZRef<ZArray> addresses = ZArray::arrayWithObjects(
        {ZSocketAddress::addressWithString(S("192.168.1.4").get()).get(),
         ZSocketAddress::addressWithString(S("fe80::1").get()).get()});
    for (bool isClient : {false, true}) {
        for (bool isUDPAllowed : {false, true}) {
            SCOPED_TRACE(std::string(isClient ? "client" : "server") + (isUDPAllowed ? " udp" : ""));
            ZRef<ZMutableDictionary> info = TLHyperPeerInfo::clientInfo(
                S("own").get(), isClient ? S("target").get() : nullptr, S("tok").get(), addresses.get(), isUDPAllowed);
            ASSERT_TRUE(info);
            EXPECT_EQ(size_t(5 + (isClient ? 1 : 0) + (isUDPAllowed ? 1 : 0)), info->count());
            EXPECT_EQ("own", ZTestText(info->stringForKey(S("machineuid").get())));
            EXPECT_EQ(isClient ? "target" : "(null)", ZTestText(info->stringForKey(S("targetmachineuid").get())));
            EXPECT_EQ("tok", ZTestText(info->stringForKey(S("token").get())));
            EXPECT_EQ("1.1", ZTestText(info->stringForKey(S("hyperversion").get())));
            EXPECT_EQ((std::vector<std::string>{"192.168.1.4", "fe80::0001"}),
                      ZTestTexts(info->arrayForKey(S("internal_addresses").get()).get()));
            EXPECT_EQ((std::vector<std::string>{"aes128_cbc"}),
                      ZTestTexts(info->arrayForKey(S("crypt_methods").get()).get()));
            if (isUDPAllowed) {
                EXPECT_EQ((std::vector<std::string>{"zudp"}),
                          ZTestTexts(info->arrayForKey(S("udp_protocols").get()).get()));
            }
        }
    }
}

}  // namespace
