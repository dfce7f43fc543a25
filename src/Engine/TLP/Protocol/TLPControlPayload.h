// TLPControlPayload: the payloads of the transport control packets and of
// the recorded channel open and close, decoded into fields and encoded back.
//
//   1 AckRequest       varint interval (microseconds; -1 turns acks off)
//   2 Ack              received, lastDataTime, ackTime: 32-bit LE each
//                      (bytes after the first 12 are ignored)
//   3 NetInfoRequest   varint interval
//   4 NetInfo          varint rtt, varint rate, varint pending
//   5 AuthRequest      varint method, varint n, n bytes of a binary
//                      property list of a dictionary (none when n is 0)
//   6 AuthResult       varint result
//   7 ChannelPriority  varint channel, 1 byte priority
//   8 SASRequest, 11 CurtainQuery, 131 RecordedMarker, 132 RecordedEnd: empty
//   9 CurtainMode      1 byte set flag; then, when a message is given,
//                      varint n and n bytes of UTF-8
//  10 CurtainStatus    1 byte isLocked, 1 byte lockAvailable, varint flags
//                      (may be absent)
//  12 PeerInfo         a binary property list of a dictionary
// 129 RecordedChannelOpen   varint channel, varint n, n bytes of parameters
// 130 RecordedChannelClose  varint channel
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZData;
class ZDictionary;
class ZString;
class ZWriteByteBuffer;

class TLPControlPayload {
public:
    TLPControlPayload();
    ~TLPControlPayload();

    int64_t value = 0;  // 1, 3: interval; 5: method; 6: result; 7, 129, 130: channel
    int64_t rtt = 0;    // 4
    int64_t rate = 0;
    int64_t pending = 0;
    uint32_t ackReceived = 0;  // 2
    uint32_t ackLastDataTime = 0;
    uint32_t ackTime = 0;
    uint8_t priority = 0;           // 7
    bool isSet = false;             // 9
    bool hasMessage = false;        // 9: a message length was present
    bool isLocked = false;          // 10
    bool lockAvailable = false;
    bool hasFlags = false;          // 10: the flags varint was present
    uint32_t flags = 0;
    ZRef<ZString> message;          // 9: null when absent or empty
    ZRef<ZDictionary> dictionary;   // 5, 12: null when absent or not a dictionary
    ZRef<ZData> parameters;         // 129

    // Decodes the payload of that type. kZOK; kZErrInsufficientData when the
    // payload is too short for its fields (a truncated varint, an inner length
    // beyond the payload, an ack under 12 bytes, an empty curtain mode, a
    // curtain status under 2 bytes); kZErrFail for a varint that does not fit
    // 64 bits, a peer info that is not a dictionary, or a type without a
    // payload format (0, 128 and undefined types).
    static ZResult decode(uint8_t type, const uint8_t* payload, uint64_t length, TLPControlPayload& out);
    // Appends the payload of that type from the fields. kZErrInvalidArguments
    // for a type without a payload format or a peer info without a dictionary.
    ZResult encode(uint8_t type, ZWriteByteBuffer& out) const;
};
