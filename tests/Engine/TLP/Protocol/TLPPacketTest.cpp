#include "Engine/TLP/Protocol/TLPPacket.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Protocol/TLPControlPayload.h"
#include "Engine/TLP/TLPTestSupport.h"
#include "Support/ZPeerCommand.h"

using namespace TLPTest;

namespace {

std::string packetHex(uint8_t type, int64_t channel, int64_t timestamp, const std::string& payload) {
    ZRef<ZWriteByteBuffer> out = ZWriteByteBuffer::create();
    EXPECT_EQ(TLPPacket::encode(*out, type, channel, timestamp, payload.data(), payload.size()), kZOK);
    return hex(out->bytes(), out->length());
}

}  // namespace

TEST(TLPPacketTest, VarintReferenceEncodings) {
    const std::pair<int64_t, const char*> table[] = {
        {0, "00"},        {-1, "01"},         {1, "02"},         {2, "04"},           {63, "7e"},          {64, "8001"},
        {-65, "8101"},    {65536, "808008"},  {100000, "c09a0c"}, {500000, "c0843d"}, {-1000000, "ff887a"},
    };
    for (const auto& [value, expected] : table) {
        uint8_t bytes[kZVarintMaxLength];
        uint64_t n = ZVarintEncode(value, bytes);
        EXPECT_EQ(hex(bytes, n), expected) << value;
        ZByteBuffer in(bytes, n);
        int64_t back = 0;
        ASSERT_EQ(in.readVarint(&back), kZOK);
        EXPECT_EQ(back, value);
    }
}

TEST(TLPPacketTest, HeaderLayoutAndTimeStampsOnlyForTimedTypes) {
    EXPECT_EQ(packetHex(TLPC_Data, 3, 0, std::string(200, 'x')).substr(0, 8), "00069003");
    EXPECT_EQ(packetHex(TLPC_RecordedData, 2, 1000, std::string("\x06" "abc")), "8004d00f0806616263");
    EXPECT_EQ(packetHex(TLPC_RecordedChannelClose, 0, 1000, std::string("\x0a")), "8200d00f020a");
    EXPECT_EQ(packetHex(TLPC_Ack, 0, 1000, ""), "020000");  // no time stamp, whatever is given
}

TEST(TLPPacketTest, AckPayloadIsThreeLittleEndianWords) {
    TLPControlPayload ack;
    ack.ackReceived = 0x04030201;
    ack.ackLastDataTime = 0x08070605;
    ack.ackTime = 0x0C0B0A09;
    ZRef<ZWriteByteBuffer> out = ZWriteByteBuffer::create();
    ASSERT_EQ(ack.encode(TLPC_Ack, *out), kZOK);
    EXPECT_EQ(hex(out->bytes(), out->length()), "0102030405060708090a0b0c");

    // A 13th byte is ignored; 11 bytes say nothing.
    std::vector<uint8_t> bytes(out->bytes(), out->bytes() + out->length());
    bytes.push_back(0xFF);
    TLPControlPayload decoded;
    ASSERT_EQ(TLPControlPayload::decode(TLPC_Ack, bytes.data(), 13, decoded), kZOK);
    EXPECT_EQ(decoded.ackTime, 0x0C0B0A09u);
    EXPECT_EQ(TLPControlPayload::decode(TLPC_Ack, bytes.data(), 11, decoded).code(), kZErrInsufficientData);
}

TEST(TLPPacketTest, SplitPacketsWaitAndImpossibleOnesFail) {
    std::vector<uint8_t> bytes = unhex(packetHex(TLPC_RecordedData, 300, 123456789, std::string(300, 'p')));
    for (size_t n = 0; n < bytes.size(); ++n) {
        TLPPacket packet;
        uint64_t consumed = 7;
        EXPECT_EQ(TLPPacket::decode(bytes.data(), n, 65536, packet, consumed).code(), kZErrInsufficientData) << n;
        EXPECT_EQ(consumed, 7u);
    }
    TLPPacket packet;
    uint64_t consumed = 0;
    ASSERT_EQ(TLPPacket::decode(bytes.data(), bytes.size(), 65536, packet, consumed), kZOK);
    EXPECT_EQ(packet.channel, 300);
    EXPECT_EQ(packet.timestamp, 123456789);
    EXPECT_EQ(packet.length, 300u);
    EXPECT_EQ(consumed, bytes.size());

    const std::vector<uint8_t> impossible[] = {
        {0x00, 0x00, 0x01},                          // negative length
        {0x00, 0x00, 0x82, 0x04},                    // 257 bytes, over a 256-byte limit
        {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F},  // channel beyond 64 bits
    };
    for (const std::vector<uint8_t>& b : impossible)
        EXPECT_EQ(TLPPacket::decode(b.data(), b.size(), 256, packet, consumed).code(), kZErrFail) << hex(b.data(), b.size());
}

TEST(TLPPacketTest, ControlPayloadsTooShortForTheirFields) {
    struct Case {
        uint8_t type;
        std::vector<uint8_t> payload;
        int32_t result;
    };
    const Case cases[] = {
        {TLPC_AckRequest, {0x80}, kZErrInsufficientData},
        {TLPC_NetInfo, {0x02, 0x02}, kZErrInsufficientData},
        {TLPC_AuthRequest, {0x02, 0x08, 0x00}, kZErrInsufficientData},  // 4 bytes announced, 1 there
        {TLPC_AuthRequest, {0x02, 0x01}, kZOK},                         // length -1: no dictionary
        {TLPC_ChannelPriority, {0x02}, kZErrInsufficientData},
        {TLPC_CurtainMode, {}, kZErrInsufficientData},
        {TLPC_CurtainMode, {0x01, 0x0A, 'a'}, kZErrInsufficientData},
        {TLPC_CurtainStatus, {0x01}, kZErrInsufficientData},
        {TLPC_PeerInfo, {'b', 'p'}, kZErrFail},
        {TLPC_RecordedChannelOpen, {0x02, 0x04, 0x00}, kZErrInsufficientData},
        {TLPC_Data, {}, kZErrFail},
        {77, {}, kZErrFail},
    };
    for (const Case& c : cases) {
        TLPControlPayload out;
        EXPECT_EQ(TLPControlPayload::decode(c.type, c.payload.data(), c.payload.size(), out).code(), c.result)
            << int(c.type) << " " << hex(c.payload.data(), c.payload.size());
    }
}

// An outside builder written from the format tables makes every packet type;
// ours reads each one and writes the same bytes back.
TEST(TLPPacketTest, PacketsOfAnIndependentBuilderRoundTrip) {
    ZPeerOutput peer = ZRunPeerCommand(peerCommand("packets"));
    ASSERT_TRUE(peer.ok);
    std::map<int, std::vector<uint8_t>> built;
    for (const std::string& line : peer.lines()) {
        size_t space = line.find(' ');
        built[std::stoi(line.substr(0, space))] = unhex(line.substr(space + 1));
    }
    std::vector<int> types;
    for (int t = 0; t <= 12; ++t)
        types.push_back(t);
    for (int t = 128; t <= 132; ++t)
        types.push_back(t);
    for (int type : types) {
        SCOPED_TRACE(type);
        ASSERT_EQ(built.count(type), 1u);
        const std::vector<uint8_t>& bytes = built[type];
        TLPPacket packet;
        uint64_t consumed = 0;
        ASSERT_EQ(TLPPacket::decode(bytes.data(), bytes.size(), 65536, packet, consumed), kZOK);
        ASSERT_EQ(packet.type, type);
        ASSERT_EQ(consumed, bytes.size());

        ZRef<ZWriteByteBuffer> payload = ZWriteByteBuffer::create();
        if (type == TLPC_Data || type == TLPC_RecordedData) {
            ASSERT_EQ(payload->write(packet.payload, packet.length), kZOK);
        } else {
            TLPControlPayload fields;
            ASSERT_EQ(TLPControlPayload::decode(packet.type, packet.payload, packet.length, fields), kZOK);
            ASSERT_EQ(fields.encode(packet.type, *payload), kZOK);
            // The decoded fields, for the types whose values the builder fixed.
            switch (type) {
            case TLPC_AckRequest: EXPECT_EQ(fields.value, 500000); break;
            case TLPC_Ack:
                EXPECT_EQ(fields.ackReceived, 0xFFFFFFF0u);
                EXPECT_EQ(fields.ackLastDataTime, 123456u);
                EXPECT_EQ(fields.ackTime, 0x80000001u);
                break;
            case TLPC_NetInfo:
                EXPECT_EQ(fields.rtt, 25000);
                EXPECT_EQ(fields.rate, 1250000);
                EXPECT_EQ(fields.pending, -1);
                break;
            case TLPC_AuthRequest: {
                EXPECT_EQ(fields.value, 3);
                ASSERT_TRUE(fields.dictionary);
                ZRef<ZObject> user = fields.dictionary->objectForKey(ZString::constant("user").get());
                ASSERT_TRUE(user);
                EXPECT_STREQ(user->description()->UTF8String(), "ann");
                break;
            }
            case TLPC_AuthResult: EXPECT_EQ(fields.value, -10138); break;
            case TLPC_ChannelPriority:
                EXPECT_EQ(fields.value, 4);
                EXPECT_EQ(fields.priority, 9);
                break;
            case TLPC_CurtainMode:
                EXPECT_TRUE(fields.isSet);
                ASSERT_TRUE(fields.message);
                EXPECT_STREQ(fields.message->UTF8String(), "H\xc3\xa9llo");
                break;
            case TLPC_CurtainStatus:
                EXPECT_TRUE(fields.isLocked);
                EXPECT_FALSE(fields.lockAvailable);
                EXPECT_EQ(fields.flags, 6u);
                break;
            case TLPC_PeerInfo:
                ASSERT_TRUE(fields.dictionary);
                EXPECT_TRUE(fields.dictionary->objectForKey(ZString::constant("targetMachineID").get()));
                break;
            case TLPC_RecordedChannelOpen:
                EXPECT_EQ(fields.value, 5);
                ASSERT_TRUE(fields.parameters);
                EXPECT_EQ(fields.parameters->length(), 3u);
                break;
            case TLPC_RecordedChannelClose: EXPECT_EQ(fields.value, 5); break;
            default: break;
            }
        }
        ZRef<ZWriteByteBuffer> again = ZWriteByteBuffer::create();
        ASSERT_EQ(TLPPacket::encode(*again, packet.type, packet.channel, packet.timestamp, payload->bytes(),
                                    payload->length()),
                  kZOK);
        EXPECT_EQ(hex(again->bytes(), again->length()), hex(bytes.data(), bytes.size()));
    }
}
