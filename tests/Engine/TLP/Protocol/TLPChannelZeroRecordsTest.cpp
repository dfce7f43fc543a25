#include "Engine/TLP/Protocol/TLPChannelZeroRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "Engine/TLP/Protocol/TLPAuthMethod.h"

namespace {

using Bytes = std::vector<uint8_t>;

template <typename Record>
Bytes encoded(const Record& record) {
    ZRef<ZWriteByteBuffer> out = ZWriteByteBuffer::create();
    EXPECT_EQ(record.encode(*out), kZOK);
    return Bytes(out->bytes(), out->bytes() + out->length());
}

template <typename Record>
int32_t decoded(const Bytes& body, Record& record) {
    ZByteBuffer in(body.data(), body.size());
    return record.decode(in).code();
}

// Every proper prefix of a complete body is short.
template <typename Record>
void expectPrefixesShort(const Bytes& body) {
    for (size_t n = 0; n < body.size(); ++n) {
        Record record;
        EXPECT_EQ(decoded(Bytes(body.begin(), body.begin() + n), record), kZErrInsufficientData) << n;
    }
}

}  // namespace

TEST(TLPChannelZeroRecordsTest, EncodingsAsOnTheWire) {
    TLPAuthResultRecord failed;
    failed.result = -1;
    TLPAuthResultRecord accepted;
    accepted.hasToken = true;
    accepted.token[0] = 0xAB;
    Bytes acceptedBytes = {0, 0, 0, 0, 1, 0xAB};
    acceptedBytes.resize(5 + 64);
    acceptedBytes.push_back(0);
    TLPServerInfoRecord info;
    info.platform = "linux";
    info.platformVersion = "6.1.0";
    info.supportedCommands = {50, 52, 42, 44, 53, 62};
    TLPErrorRecord error;
    error.code = -10102;
    error.text = "Encryption required";
    Bytes errorBytes = {0xEB, 0x9D, 0x01, 0x26};
    errorBytes.insert(errorBytes.end(), error.text.begin(), error.text.end());
    TLPEncryptionStatusRecord refused;
    refused.status = -1;
    TLPChannelStatusRecord status;
    status.channel = 3;
    status.status = -10136;
    TLPNetworkInfoRecord network;
    network.isValid = 1;
    network.rtt = 64;

    struct Case {
        const char* name;
        Bytes actual;
        Bytes expected;
    } cases[] = {
        {"auth failed", encoded(failed), {0xFF, 0xFF, 0xFF, 0xFF, 0, 0}},
        {"auth accepted", encoded(accepted), acceptedBytes},
        {"server info", encoded(info),
         {10, 'l', 'i', 'n', 'u', 'x', 10, '6', '.', '1', '.', '0', 0, 12, 100, 104, 84, 88, 106, 124}},
        {"error", encoded(error), errorBytes},
        {"error without text", encoded(TLPErrorRecord{-1, ""}), {0x01, 0x00}},
        {"encryption refused", encoded(refused), {0xFF, 0xFF, 0xFF, 0xFF, 0}},
        {"channel status", encoded(status), {6, 0xAF, 0x9E, 0x01}},
        {"network info", encoded(network), {1, 0, 0, 0, 0x80, 0x01}},
        {"methods",
         encoded(TLPAuthMethodsRecord{
             {kTLPAuthMethodSystemLogin, kTLPAuthMethodAccessCode, kTLPAuthMethodSessionToken}}),
         {6, kTLPAuthMethodSystemLogin, kTLPAuthMethodAccessCode, kTLPAuthMethodSessionToken}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(TLPChannelZeroRecordsTest, RoundTripsAndEveryShortPrefixFails) {
    TLPClientInfoRecord client;
    client.platform = "mac";
    client.platformVersion = "14";
    client.features = {1, -2};
    client.label = "x";
    client.supportedCommands = {62};
    const Bytes clientBytes = encoded(client);
    TLPClientInfoRecord back;
    ASSERT_EQ(decoded(clientBytes, back), kZOK);
    EXPECT_EQ(back.features, client.features);
    EXPECT_EQ(back.label, "x");
    EXPECT_EQ(back.supportedCommands, client.supportedCommands);

    TLPDHChallengeRecord challenge;
    challenge.prime.assign(128, 0xFF);
    challenge.serverPublic.assign(128, 0x01);
    const Bytes challengeBytes = encoded(challenge);
    ASSERT_EQ(challengeBytes.size(), 4u + 256u);
    EXPECT_EQ(Bytes(challengeBytes.begin(), challengeBytes.begin() + 4), (Bytes{0x02, 0x00, 0x80, 0x00}));
    TLPDHChallengeRecord challengeBack;
    ASSERT_EQ(decoded(challengeBytes, challengeBack), kZOK);
    EXPECT_EQ(challengeBack.serverPublic, challenge.serverPublic);
    expectPrefixesShort<TLPDHChallengeRecord>(challengeBytes);

    TLPOpenChannelRecord open;
    open.channel = 5;
    open.serviceName = {'V', 'I', 'D', 'E', 'O'};
    TLPOpenChannelRecord openBack;
    ASSERT_EQ(decoded(encoded(open), openBack), kZOK);
    EXPECT_EQ(openBack.serviceName, open.serviceName);
    EXPECT_EQ(openBack.channel, 5);
    expectPrefixesShort<TLPOpenChannelRecord>(encoded(open));

    TLPAuthResultRecord accepted;
    accepted.hasToken = true;
    accepted.token[63] = 7;
    accepted.hasMessage = true;
    accepted.message = "ok";
    TLPAuthResultRecord resultBack;
    ASSERT_EQ(decoded(encoded(accepted), resultBack), kZOK);
    EXPECT_EQ(resultBack.token[63], 7);
    EXPECT_EQ(resultBack.message, "ok");

    expectPrefixesShort<TLPDHResponseRecord>(Bytes(256, 1));
    expectPrefixesShort<TLPErrorRecord>(encoded(TLPErrorRecord{-5, "text"}));
}

TEST(TLPChannelZeroRecordsTest, OptionalTailsAndLengthLimits) {
    // An authResult of five bytes with no token: a failure, no token, no message.
    TLPAuthResultRecord result;
    EXPECT_EQ(decoded(Bytes{0xFB, 0xFF, 0xFF, 0xFF, 0}, result), kZOK);
    EXPECT_EQ(result.result, -5);
    EXPECT_FALSE(result.hasToken);
    EXPECT_FALSE(result.hasMessage);
    // ... but the flag byte itself is required.
    EXPECT_EQ(decoded(Bytes{0, 0, 0, 0}, result), kZErrInsufficientData);

    // A clientInfo of only the two strings has empty lists and label.
    TLPClientInfoRecord client;
    EXPECT_EQ(decoded(Bytes{2, 'a', 0}, client), kZOK);
    EXPECT_EQ(client.platform, "a");
    EXPECT_TRUE(client.features.empty() && client.label.empty() && client.supportedCommands.empty());
    // A list whose count runs past the body keeps the items read so far.
    TLPServerInfoRecord server;
    EXPECT_EQ(decoded(Bytes{0, 0, 6, 2, 4}, server), kZErrInsufficientData);
    EXPECT_EQ(server.features, (std::vector<int64_t>{1, 2}));

    // dhResponse2: lengths outside 0..65535 are refused before the bytes are
    // looked at; a huge count or length reserves nothing.
    struct LengthCase {
        int64_t length;
        size_t bytesFollowing;
        int32_t expected;
    } lengths[] = {
        {65535, 65535, kZOK}, {65536, 65536, kZErrOverflow},          {-1, 0, kZErrOverflow},
        {0, 0, kZOK},         {200, 199, kZErrInsufficientData}, {INT64_MAX, 4, kZErrOverflow},
    };
    for (const LengthCase& c : lengths) {
        uint8_t prefix[kZVarintMaxLength];
        const uint64_t n = ZVarintEncode(c.length, prefix);
        Bytes body(prefix, prefix + n);
        body.resize(n + c.bytesFollowing, 0x5A);
        TLPDHResponse2Record response;
        EXPECT_EQ(decoded(body, response), c.expected) << c.length;
        if (c.expected == kZOK) {
            EXPECT_EQ(response.response.size(), static_cast<size_t>(c.length));
        }
    }
    TLPErrorRecord error;
    EXPECT_EQ(decoded(Bytes{0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0x0F}, error), kZErrInsufficientData);
    EXPECT_EQ(decoded(Bytes{0x01, 0x03}, error), kZOK);  // a negative length leaves the text empty
    EXPECT_TRUE(error.text.empty());
}
