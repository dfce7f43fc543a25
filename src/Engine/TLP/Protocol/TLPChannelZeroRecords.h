// TLPChannelZeroRecords: the bodies of the channel-zero records that have a
// record type, one plain structure per message with decode (a cursor over the
// body) and encode (a message buffer).
//
// Field codings: int32 and uint16 little-endian; varint zig-zag LEB128;
// string and data a varint length n then n bytes (a reader leaves the field
// empty for n <= 0); list a varint count then that many varints.
//
// Decoders never read past the body, never reserve memory ahead of the bytes
// that back it, and answer kZErrInsufficientData (-10) for a field that does
// not fit; bytes after the last field are ignored. Bodies that need no record
// (2, 6, 11, 13, 18, 44, 53) are read in place by their handlers with the
// helpers below.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZResult.h"

class ZByteBuffer;
class ZWriteByteBuffer;

namespace TLPRecordCoding {
// data: varint n, then n bytes. A negative n leaves out empty (no bytes
// read); kZErrInsufficientData when the n bytes are not all present.
ZResult readData(ZByteBuffer& in, std::vector<uint8_t>& out);
ZResult readString(ZByteBuffer& in, std::string& out);
// list: count, then that many varints appended to out (those read before a
// short item stay appended).
ZResult readList(ZByteBuffer& in, std::vector<int64_t>& out);
ZResult readUInt16(ZByteBuffer& in, uint16_t& out);
ZResult readUInt8(ZByteBuffer& in, uint8_t& out);

ZResult writeData(ZWriteByteBuffer& out, const void* bytes, uint64_t length);
ZResult writeList(ZWriteByteBuffer& out, const std::vector<int64_t>& items);
ZResult writeInt32(ZWriteByteBuffer& out, int32_t value);
ZResult writeUInt16(ZWriteByteBuffer& out, uint16_t value);
ZResult writeUInt8(ZWriteByteBuffer& out, uint8_t value);
}  // namespace TLPRecordCoding

// 3 relayReply.
struct TLPRelayReplyRecord {
    int32_t status = 0;
    uint8_t isEncrypted = 0;
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

// 7 encryptionStatus and 19 encryptionStatusMultichannel: 0 on, -1 refused.
struct TLPEncryptionStatusRecord {
    int32_t status = 0;
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

// 9 virtualDispatcherReply.
struct TLPVirtualDispatcherReplyRecord {
    int32_t status = 0;
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

// 12 authMethods: one method number per byte, in the server's order.
struct TLPAuthMethodsRecord {
    std::vector<uint8_t> methods;
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

// 14 dhChallenge: generator, key length L, L bytes prime, L bytes public value.
struct TLPDHChallengeRecord {
    static constexpr uint16_t kKeyLength = 128;
    uint16_t generator = 2;
    std::vector<uint8_t> prime;
    std::vector<uint8_t> serverPublic;
    // kZErrInvalidArguments unless prime and public value have one length
    // that fits 16 bits.
    ZResult encode(ZWriteByteBuffer& out) const;
    ZResult decode(ZByteBuffer& in);
};

// 15 dhResponse: the first 256 bytes of the body.
struct TLPDHResponseRecord {
    static constexpr uint64_t kLength = 256;
    uint8_t credentials[128] = {};
    uint8_t clientPublic[128] = {};
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

// 16 authResult: the token only with a zero result, no message from the server.
struct TLPAuthResultRecord {
    static constexpr uint64_t kTokenLength = 64;
    int32_t result = 0;
    bool hasToken = false;
    uint8_t token[kTokenLength] = {};
    bool hasMessage = false;
    std::string message;
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

// 17 dhResponse2: a data field of at most 65535 bytes. A length above that,
// or a negative one, gives kZErrOverflow before any byte is looked at.
struct TLPDHResponse2Record {
    static constexpr int64_t kMaxLength = 65535;
    std::vector<uint8_t> response;
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

// 40 clientInfo: two strings, then optional features, label, supported commands.
struct TLPClientInfoRecord {
    std::string platform;
    std::string platformVersion;
    std::vector<int64_t> features;
    std::string label;
    std::vector<int64_t> supportedCommands;
    // Appends to the lists already held.
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

// 41 serverInfo: two strings and two lists (optional for a reader).
struct TLPServerInfoRecord {
    std::string platform;
    std::string platformVersion;
    std::vector<int64_t> features;
    std::vector<int64_t> supportedCommands;
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

// 45 selectSessionResult.
struct TLPSelectSessionResultRecord {
    int64_t result = 0;
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

// 50 openChannel: channel and service name ("VIDEO").
struct TLPOpenChannelRecord {
    int64_t channel = 0;
    std::vector<uint8_t> serviceName;
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

// 51 channelStatus.
struct TLPChannelStatusRecord {
    int64_t channel = 0;
    int64_t status = 0;
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

// 52 closeChannel.
struct TLPCloseChannelRecord {
    int64_t channel = 0;
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

// 60 networkInfo: valid flag and round-trip time.
struct TLPNetworkInfoRecord {
    int32_t isValid = 0;
    int64_t rtt = 0;
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};

// 101 error: code and text (length 0 when there is none).
struct TLPErrorRecord {
    int64_t code = 0;
    std::string text;
    ZResult decode(ZByteBuffer& in);
    ZResult encode(ZWriteByteBuffer& out) const;
};
