// The video channel's control messages (lock screen and its status, state
// change, reconnect token, logon error): their bodies against bytes made by
// the independent Python coder, and their readers back.
#include "Engine/TLP/Protocol/Video/TLPVideoLockScreen.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/BinaryCoder/ZBinaryDecoder.h"
#include "ArborModules/BinaryCoder/ZBinaryEncoder.h"
#include "Engine/TLP/Protocol/Video/TLPVideoLockScreenStatus.h"
#include "Engine/TLP/Protocol/Video/TLPVideoRDPLogonError.h"
#include "Engine/TLP/Protocol/Video/TLPVideoRDPReconnectToken.h"
#include "Engine/TLP/Protocol/Video/TLPVideoStateChange.h"

namespace {

std::string hexOf(MDataCoding& message) {
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    EXPECT_EQ(message.encodeWithCoder(*encoder), kZOK);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const auto* bytes = static_cast<const uint8_t*>(encoder->data()->bytes());
    for (size_t i = 0; i < encoder->data()->length(); ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

ZRef<ZBinaryDecoder> decoderOf(const std::string& hex) {
    static std::vector<std::vector<uint8_t>> kept;  // the decoder borrows its bytes
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    kept.push_back(bytes);
    ZRef<ZBinaryDecoder> decoder;
    EXPECT_EQ(ZBinaryDecoder::createWithBytes(kept.back().data(), kept.back().size(), decoder), kZOK);
    return decoder;
}

}  // namespace

TEST(TLPVideoLockScreenTest, ControlMessagesMatchThePeersBytesAndReadBack) {
    const uint8_t token[] = {1, 2, 3};
    const struct {
        const char* name;
        std::function<ZRef<MDataCoding>()> make;
        const char* hex;  // from tlp_channel_peer.py
        // Decodes the hex into a new message and describes it.
        std::function<std::string(MDataDecoder&)> readBack;
        const char* description;
    } cases[] = {
        {"lock with text", [] { return ZRef<MDataCoding>(TLPVideoLockScreen::messageWith(1, ZString::constant("away"))); },
         "00181002280861776179",
         [](MDataDecoder& d) {
             ZRef<TLPVideoLockScreen> m = TLPVideoLockScreen::init();
             EXPECT_EQ(m->decodeWithCoder(d), kZOK);
             return std::to_string(m->isLockRequest()) + " " + (m->text() ? m->text()->UTF8String() : "null");
         },
         "1 away"},
        {"unlock", [] { return ZRef<MDataCoding>(TLPVideoLockScreen::messageWith(0, nullptr)); }, "00181000",
         [](MDataDecoder& d) {
             ZRef<TLPVideoLockScreen> m = TLPVideoLockScreen::init();
             EXPECT_EQ(m->decodeWithCoder(d), kZOK);
             return std::to_string(m->isLockRequest()) + " " + (m->text() ? m->text()->UTF8String() : "null");
         },
         "0 null"},
        {"status", [] { return ZRef<MDataCoding>(TLPVideoLockScreenStatus::messageWith(true, false)); },
         "001a10022000",
         [](MDataDecoder& d) {
             ZRef<TLPVideoLockScreenStatus> m = TLPVideoLockScreenStatus::init();
             EXPECT_EQ(m->decodeWithCoder(d), kZOK);
             return std::to_string(m->isLocked()) + " " + std::to_string(m->isAvailable());
         },
         "1 0"},
        {"state change", [] { return ZRef<MDataCoding>(TLPVideoStateChange::messageWith(1)); }, "00281002",
         [](MDataDecoder& d) {
             ZRef<TLPVideoStateChange> m = TLPVideoStateChange::init();
             EXPECT_EQ(m->decodeWithCoder(d), kZOK);
             return std::to_string(m->state());
         },
         "1"},
        {"reconnect token",
         [&] { return ZRef<MDataCoding>(TLPVideoRDPReconnectToken::messageWith(ZData::dataWithBytes(token, 3))); },
         "002c1606010203",
         [](MDataDecoder& d) {
             ZRef<TLPVideoRDPReconnectToken> m = TLPVideoRDPReconnectToken::init();
             EXPECT_EQ(m->decodeWithCoder(d), kZOK);
             return m->token() ? std::to_string(m->token()->length()) : std::string("null");
         },
         "3"},
        {"logon error", [] { return ZRef<MDataCoding>(TLPVideoRDPLogonError::messageWith(0xfffffffeu)); },
         "002e10fcffffff1f",
         [](MDataDecoder& d) {
             ZRef<TLPVideoRDPLogonError> m = TLPVideoRDPLogonError::init();
             EXPECT_EQ(m->decodeWithCoder(d), kZOK);
             return std::to_string(static_cast<int32_t>(m->errorCode()));
         },
         "-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<MDataCoding> message = c.make();
        EXPECT_EQ(hexOf(*message), c.hex);
        EXPECT_EQ(c.readBack(*decoderOf(c.hex)), c.description);
    }
}

TEST(TLPVideoLockScreenTest, AMissingFieldFailsTheReader) {
    // Each body holds only its code.
    const struct {
        const char* name;
        std::function<ZResult(MDataDecoder&)> read;
    } cases[] = {
        {"lock screen", [](MDataDecoder& d) { return TLPVideoLockScreen::init()->decodeWithCoder(d); }},
        {"status", [](MDataDecoder& d) { return TLPVideoLockScreenStatus::init()->decodeWithCoder(d); }},
        {"state change", [](MDataDecoder& d) { return TLPVideoStateChange::init()->decodeWithCoder(d); }},
        {"token", [](MDataDecoder& d) { return TLPVideoRDPReconnectToken::init()->decodeWithCoder(d); }},
        {"logon error", [](MDataDecoder& d) { return TLPVideoRDPLogonError::init()->decodeWithCoder(d); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.read(*decoderOf("0018")).failed());
    }
    // A token field of another wire type is no token.
    EXPECT_TRUE(TLPVideoRDPReconnectToken::init()->decodeWithCoder(*decoderOf("002c1002")).failed());
}
