// TLPPacket: the multichannel packet, and the table of packet types.
//
//   type      1 byte
//   channel   varint (0 for every control packet and for types 129 to 132)
//   timestamp varint, microseconds of the recording clock, only for types
//             with bit 7 set (128 and above)
//   length n  varint
//   payload   n bytes
//
// 200 bytes of data on channel 3 start with 00 06 90 03.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZResult.h"

class ZWriteByteBuffer;

enum TLPPacketType : uint8_t {
    TLPC_Data = 0,
    TLPC_AckRequest = 1,
    TLPC_Ack = 2,
    TLPC_NetInfoRequest = 3,
    TLPC_NetInfo = 4,
    TLPC_AuthRequest = 5,
    TLPC_AuthResult = 6,
    TLPC_ChannelPriority = 7,
    TLPC_SASRequest = 8,
    TLPC_CurtainMode = 9,
    TLPC_CurtainStatus = 10,
    TLPC_CurtainQuery = 11,
    TLPC_PeerInfo = 12,
    TLPC_RecordedData = 128,
    TLPC_RecordedChannelOpen = 129,
    TLPC_RecordedChannelClose = 130,
    TLPC_RecordedMarker = 131,
    TLPC_RecordedEnd = 132,
};

struct TLPPacket {
    // Data leaves in packets of at most this much payload.
    static constexpr uint64_t kMaxDataPayload = 65536;
    // A control packet, header included, never exceeds this.
    static constexpr uint64_t kMaxControlPacket = 8192;
    // The longest header: type, channel, time stamp and length.
    static constexpr uint64_t kMaxHeaderLength = 1 + 3 * 10;

    uint8_t type = 0;
    int64_t channel = 0;
    int64_t timestamp = 0;  // 0 for untimed types
    const uint8_t* payload = nullptr;  // points into the decoded bytes
    uint64_t length = 0;

    static bool isTimed(uint8_t type) { return (type & 0x80) != 0; }

    // Writes the header of a packet with that payload length into header
    // (kMaxHeaderLength bytes) and answers its byte count.
    static uint64_t encodeHeader(uint8_t* header, uint8_t type, int64_t channel, int64_t timestamp,
                                 uint64_t length);
    // Appends a whole packet; the buffer's result.
    static ZResult encode(ZWriteByteBuffer& out, uint8_t type, int64_t channel, int64_t timestamp,
                          const void* payload, uint64_t length);
    // Decodes the packet at the start of bytes. kZOK with the packet and the
    // bytes it took; kZErrInsufficientData when it is not complete yet
    // (nothing consumed); kZErrFail when it can never be: a negative payload
    // length or one above maxPayload, or a varint that does not fit 64 bits.
    static ZResult decode(const uint8_t* bytes, uint64_t length, uint64_t maxPayload, TLPPacket& out,
                          uint64_t& consumed);
};
