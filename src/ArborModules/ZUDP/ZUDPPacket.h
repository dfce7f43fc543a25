// ZUDPPacket: one datagram of the reliable UDP transport, as a plain record
// (not reference counted; the sender and the receive queue keep pools of
// them), with its writer and parser. Every multi-byte field on the wire is
// big-endian; byte 0 is the packet type.
//
// Sequence numbers and transmission ids are 16-bit and wrap; they are always
// compared with ZUDPIsAfter / ZUDPIsBefore.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZResult.h"

class ZAESCryptorCBC;

enum ZUDPPacketType : uint8_t {
    kZUDPConnectRequest = 0,
    kZUDPConnectAccepted = 1,
    kZUDPConnectRejected = 2,
    kZUDPData = 3,
    kZUDPAck = 4,
    kZUDPDisconnect = 5,
    kZUDPMessageFirst = 6,
    kZUDPMessageMiddle = 7,
    kZUDPMessageLast = 8,
    kZUDPMessageWhole = 9,
    kZUDPShiftSequence = 10,
};

// Sizes of a connection.
constexpr uint32_t kZUDPDatagramSize = 1372;
constexpr uint32_t kZUDPReadBufferSize = 2048;    // one datagram read
constexpr uint32_t kZUDPPayloadCapacity = 1500;   // payload storage of a record
constexpr uint32_t kZUDPAckHeaderSize = 17;
constexpr uint32_t kZUDPMaxRangeValues = (kZUDPDatagramSize - kZUDPAckHeaderSize) / 2;  // 677
constexpr uint32_t kZUDPReceiveCapacity = 1048576;  // a receive queue's bytes
constexpr uint32_t kZUDPStreamCapacity = 131072;    // a channel stream's ring

// Results of the transport beyond the common codes.
constexpr int32_t kZUDPErrPayloadTooLarge = -12;  // parser: payload beyond the capacity
constexpr int32_t kZUDPErrConnectionTimeout = -1501;  // the sender gave up

// "ZUDP102" and a zero byte, the magic of control packets.
extern const uint8_t kZUDPMagic[8];
// The cipher's initialisation vector, reset before every packet.
extern const uint8_t kZUDPInitVector[16];

// Circular comparison of sequence numbers and transmission ids: with
// D = a - b on the two values as ordinary integers, a follows b when
// 0 < D < 32767 or D <= -32767, and precedes it when -32767 < D < 0 or
// D >= 32767.
bool ZUDPIsAfter(uint16_t a, uint16_t b);
bool ZUDPIsBefore(uint16_t a, uint16_t b);

// The stream payload a data packet carries at most: 1366, or 1357 while
// encryption is on; the message fragment size: 1365, or 1360 encrypted.
uint32_t ZUDPMaxSegmentSize(uint32_t datagramSize, bool encrypted);
uint32_t ZUDPFragmentSize(uint32_t datagramSize, bool encrypted);

struct ZUDPPacket {
    // Sender side.
    bool acknowledged = false;
    bool inFlight = false;
    double lastTransmissionTime = 0;  // seconds
    double queueingTime = 0;          // seconds
    uint64_t lossCount = 0;
    // Receive side: the application has read it.
    bool consumed = false;

    uint8_t type = 0;
    uint16_t sequence = 0;
    uint16_t transmissionId = 0;
    uint16_t channel = 0;  // 8 bits on data packets, 16 on messages

    // Acknowledgements (as on the wire); the range values are the payload,
    // kept in wire order (big-endian pairs).
    uint32_t cumulativeSequence = 0;
    uint32_t echoedTransmissionId = 0;
    uint32_t arrivalMilliseconds = 0;
    uint32_t ackMilliseconds = 0;
    uint32_t freeSpace = 0;

    // Control packets (types 0, 1, 2, 5).
    uint8_t magic[8] = {'Z', 'U', 'D', 'P', '1', '0', '2', 0};  // kZUDPMagic; written as it stands
    uint8_t reserved = 0;
    uint32_t receiveSpace = 0;  // types 0 and 1 only

    // Shift sequence (type 10): the new sequence travels in `sequence`.

    uint32_t payloadLength = 0;
    uint8_t payload[kZUDPPayloadCapacity] = {};

    // Clears every field, the magic back to kZUDPMagic (payload bytes are
    // left as they are).
    void reset();
    // Copies header and payload (payloadLength bytes only).
    void copyFrom(const ZUDPPacket& other);

    bool isSequenced() const;  // types 3 and 6 to 9
    bool isMessage() const;    // types 6 to 9

    // Acknowledgement times: set from seconds (x 1000, truncated toward zero,
    // kept in 32 bits), read back as unsigned milliseconds / 1000.
    void setArrivalTime(double seconds);
    double arrivalTime() const;
    void setAckTime(double seconds);
    double ackTime() const;

    // The acknowledgement's range values (payloadLength / 2 of them).
    uint32_t rangeValueCount() const { return payloadLength / 2; }
    uint16_t rangeValue(uint32_t index) const;
    // Appends one value; false when the payload storage is full.
    bool appendRangeValue(uint16_t value);

    // Serialises the packet into buffer (capacity bytes); with a replacement
    // payload that is written in place of the record's own (the encrypted
    // form). kZErrFail for an unknown type (logged "unknown packet type %d"
    // under "ZUDPPacket") or a buffer too small.
    static ZResult write(const ZUDPPacket& packet, uint8_t* buffer, uint32_t capacity, uint32_t& length,
                         const uint8_t* replacement, uint32_t replacementLength);
    static ZResult writePlain(const ZUDPPacket& packet, uint8_t* buffer, uint32_t capacity, uint32_t& length);
    // Data packets with a payload and every message packet travel encrypted
    // (length, one random byte, payload, zero padding to 16, AES-128-CBC with
    // the fixed vector); other types are written plain.
    static ZResult writeEncrypted(const ZUDPPacket& packet, uint8_t* buffer, uint32_t capacity, uint32_t& length,
                                  ZAESCryptorCBC* cryptor);
    // Parses one datagram: kZOK, kZErrFail (malformed) or
    // kZUDPErrPayloadTooLarge (payload beyond payloadCapacity, which is at
    // most kZUDPPayloadCapacity). The packet is undefined after a failure.
    static ZResult parse(ZUDPPacket& packet, const uint8_t* datagram, uint32_t length, uint32_t payloadCapacity);
    // Decrypts the payload of a data or message packet in place: kZOK or
    // kZErrFail (logged).
    static ZResult decryptPayload(ZUDPPacket& packet, ZAESCryptorCBC* cryptor);
};
