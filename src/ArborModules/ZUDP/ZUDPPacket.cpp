#include "ArborModules/ZUDP/ZUDPPacket.h"

#include <cstring>

#include "ArborFoundation/Crypto/ZAESCryptorCBC.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/System/ZRandom.h"

namespace {

const char kTag[] = "ZUDPPacket";

constexpr uint32_t kControlShortSize = 12;  // types 2, 5
constexpr uint32_t kControlLongSize = 16;   // types 0, 1
constexpr uint32_t kDataHeaderSize = 6;
constexpr uint32_t kMessageHeaderSize = 7;
constexpr uint32_t kShiftSize = 5;
constexpr uint32_t kBlockSize = 16;
constexpr uint32_t kEncryptionOverhead = 3;  // length (2) and the random byte

inline void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

inline void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

inline uint32_t get32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

bool isMessageType(uint8_t type) { return type >= kZUDPMessageFirst && type <= kZUDPMessageWhole; }

// Seconds to the wire's 32-bit milliseconds: truncated toward zero, then the
// low 32 bits kept (negative and huge values wrap rather than overflow).
uint32_t millisecondsFromSeconds(double seconds) {
    double ms = seconds * 1000.0;
    if (!(ms == ms))
        return 0;  // NaN
    if (ms >= 9.2e18 || ms <= -9.2e18)
        return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(ms)));
}

}  // namespace

const uint8_t kZUDPMagic[8] = {'Z', 'U', 'D', 'P', '1', '0', '2', 0};
const uint8_t kZUDPInitVector[16] = {0x5a, 0xd1, 0x7b, 0xe2, 0xc9, 0x4f, 0x30, 0x68,
                                     0xe1, 0xa7, 0xd2, 0x5b, 0xc3, 0xf9, 0x84, 0x6e};

bool ZUDPIsAfter(uint16_t a, uint16_t b) {
    int32_t d = static_cast<int32_t>(a) - static_cast<int32_t>(b);
    return (d > 0 && d < 32767) || d <= -32767;
}

bool ZUDPIsBefore(uint16_t a, uint16_t b) {
    int32_t d = static_cast<int32_t>(a) - static_cast<int32_t>(b);
    return (d < 0 && d > -32767) || d >= 32767;
}

uint32_t ZUDPMaxSegmentSize(uint32_t datagramSize, bool encrypted) {
    if (datagramSize < kDataHeaderSize)
        return 0;
    uint32_t room = datagramSize - kDataHeaderSize;
    if (!encrypted)
        return room;
    room -= room % kBlockSize;
    return room >= kEncryptionOverhead ? room - kEncryptionOverhead : 0;
}

uint32_t ZUDPFragmentSize(uint32_t datagramSize, bool encrypted) {
    if (!encrypted)
        return datagramSize >= kMessageHeaderSize ? datagramSize - kMessageHeaderSize : 0;
    // The header (7) and the encryption's length and random byte (3).
    if (datagramSize < kMessageHeaderSize + kEncryptionOverhead)
        return 0;
    uint32_t room = datagramSize - kMessageHeaderSize - kEncryptionOverhead;
    return room - room % kBlockSize;
}

// MARK: The record

void ZUDPPacket::reset() {
    acknowledged = false;
    inFlight = false;
    lastTransmissionTime = 0;
    queueingTime = 0;
    lossCount = 0;
    consumed = false;
    type = 0;
    sequence = 0;
    transmissionId = 0;
    channel = 0;
    cumulativeSequence = 0;
    echoedTransmissionId = 0;
    arrivalMilliseconds = 0;
    ackMilliseconds = 0;
    freeSpace = 0;
    std::memcpy(magic, kZUDPMagic, sizeof magic);
    reserved = 0;
    receiveSpace = 0;
    payloadLength = 0;
}

void ZUDPPacket::copyFrom(const ZUDPPacket& other) {
    if (&other == this)
        return;
    acknowledged = other.acknowledged;
    inFlight = other.inFlight;
    lastTransmissionTime = other.lastTransmissionTime;
    queueingTime = other.queueingTime;
    lossCount = other.lossCount;
    consumed = other.consumed;
    type = other.type;
    sequence = other.sequence;
    transmissionId = other.transmissionId;
    channel = other.channel;
    cumulativeSequence = other.cumulativeSequence;
    echoedTransmissionId = other.echoedTransmissionId;
    arrivalMilliseconds = other.arrivalMilliseconds;
    ackMilliseconds = other.ackMilliseconds;
    freeSpace = other.freeSpace;
    std::memcpy(magic, other.magic, sizeof magic);
    reserved = other.reserved;
    receiveSpace = other.receiveSpace;
    payloadLength = other.payloadLength > kZUDPPayloadCapacity ? kZUDPPayloadCapacity : other.payloadLength;
    std::memcpy(payload, other.payload, payloadLength);
}

bool ZUDPPacket::isSequenced() const { return type == kZUDPData || isMessageType(type); }

bool ZUDPPacket::isMessage() const { return isMessageType(type); }

void ZUDPPacket::setArrivalTime(double seconds) { arrivalMilliseconds = millisecondsFromSeconds(seconds); }

double ZUDPPacket::arrivalTime() const { return arrivalMilliseconds / 1000.0; }

void ZUDPPacket::setAckTime(double seconds) { ackMilliseconds = millisecondsFromSeconds(seconds); }

double ZUDPPacket::ackTime() const { return ackMilliseconds / 1000.0; }

uint16_t ZUDPPacket::rangeValue(uint32_t index) const {
    if (index >= rangeValueCount() || 2 * index + 1 >= kZUDPPayloadCapacity)
        return 0;
    return get16(payload + 2 * index);
}

bool ZUDPPacket::appendRangeValue(uint16_t value) {
    if (payloadLength > kZUDPPayloadCapacity || kZUDPPayloadCapacity - payloadLength < 2)
        return false;
    put16(payload + payloadLength, value);
    payloadLength += 2;
    return true;
}

// MARK: Writing

ZResult ZUDPPacket::write(const ZUDPPacket& packet, uint8_t* buffer, uint32_t capacity, uint32_t& length,
                          const uint8_t* replacement, uint32_t replacementLength) {
    length = 0;
    const uint8_t* body = replacement ? replacement : packet.payload;
    uint32_t bodyLength = replacement ? replacementLength : packet.payloadLength;
    if (!replacement && bodyLength > kZUDPPayloadCapacity)
        return kZErrFail;

    uint32_t header;
    bool hasBody = false;
    switch (packet.type) {
        case kZUDPConnectRequest:
        case kZUDPConnectAccepted:
            header = kControlLongSize;
            break;
        case kZUDPConnectRejected:
        case kZUDPDisconnect:
            header = kControlShortSize;
            break;
        case kZUDPData:
            header = kDataHeaderSize;
            hasBody = true;
            break;
        case kZUDPAck:
            header = kZUDPAckHeaderSize;
            hasBody = true;
            break;
        case kZUDPMessageFirst:
        case kZUDPMessageMiddle:
        case kZUDPMessageLast:
        case kZUDPMessageWhole:
            header = kMessageHeaderSize;
            hasBody = true;
            break;
        case kZUDPShiftSequence:
            header = kShiftSize;
            break;
        default:
            ZLog(kTag, nullptr, kZLogWarn, "unknown packet type %d", static_cast<int32_t>(packet.type));
            return kZErrFail;
    }
    if (!hasBody)
        bodyLength = 0;
    if (!buffer || capacity < header || capacity - header < bodyLength)
        return kZErrFail;

    buffer[0] = packet.type;
    switch (packet.type) {
        case kZUDPConnectRequest:
        case kZUDPConnectAccepted:
        case kZUDPConnectRejected:
        case kZUDPDisconnect:
            std::memcpy(buffer + 1, packet.magic, 8);
            put16(buffer + 9, packet.transmissionId);
            buffer[11] = packet.reserved;
            if (header == kControlLongSize)
                put32(buffer + 12, packet.receiveSpace);
            break;
        case kZUDPData:
            put16(buffer + 1, packet.sequence);
            put16(buffer + 3, packet.transmissionId);
            buffer[5] = static_cast<uint8_t>(packet.channel);
            break;
        case kZUDPAck:
            put16(buffer + 1, packet.cumulativeSequence);
            put16(buffer + 3, packet.echoedTransmissionId);
            put32(buffer + 5, packet.arrivalMilliseconds);
            put32(buffer + 9, packet.ackMilliseconds);
            put32(buffer + 13, packet.freeSpace);
            break;
        case kZUDPShiftSequence:
            put16(buffer + 1, packet.sequence);
            put16(buffer + 3, packet.transmissionId);
            break;
        default:  // messages
            put16(buffer + 1, packet.sequence);
            put16(buffer + 3, packet.transmissionId);
            put16(buffer + 5, packet.channel);
            break;
    }
    if (bodyLength > 0)
        std::memmove(buffer + header, body, bodyLength);
    length = header + bodyLength;
    return kZOK;
}

ZResult ZUDPPacket::writePlain(const ZUDPPacket& packet, uint8_t* buffer, uint32_t capacity, uint32_t& length) {
    return write(packet, buffer, capacity, length, nullptr, 0);
}

ZResult ZUDPPacket::writeEncrypted(const ZUDPPacket& packet, uint8_t* buffer, uint32_t capacity, uint32_t& length,
                                   ZAESCryptorCBC* cryptor) {
    bool encrypt = (packet.type == kZUDPData && packet.payloadLength > 0) || isMessageType(packet.type);
    if (!encrypt || !cryptor)
        return write(packet, buffer, capacity, length, nullptr, 0);
    length = 0;
    if (packet.payloadLength > kZUDPPayloadCapacity || packet.payloadLength > 0xffff)
        return kZErrFail;

    // length, random byte, payload, zero padding to a whole number of blocks.
    uint8_t block[kZUDPPayloadCapacity + kEncryptionOverhead + kBlockSize];
    uint32_t plain = packet.payloadLength + kEncryptionOverhead;
    uint32_t padded = (plain + kBlockSize - 1) / kBlockSize * kBlockSize;
    put16(block, packet.payloadLength);
    block[2] = static_cast<uint8_t>(ZRandom32());
    std::memcpy(block + kEncryptionOverhead, packet.payload, packet.payloadLength);
    std::memset(block + plain, 0, padded - plain);

    if (cryptor->setIV(kZUDPInitVector).failed() || cryptor->encrypt(block, padded, nullptr).failed()) {
        ZLog(kTag, nullptr, kZLogWarn, "encryption failed");
        return kZErrFail;
    }
    return write(packet, buffer, capacity, length, block, padded);
}

// MARK: Parsing

ZResult ZUDPPacket::parse(ZUDPPacket& packet, const uint8_t* datagram, uint32_t length, uint32_t payloadCapacity) {
    if (!datagram || length < 3)
        return kZErrFail;
    if (payloadCapacity > kZUDPPayloadCapacity)
        payloadCapacity = kZUDPPayloadCapacity;

    uint8_t type = datagram[0];
    packet.type = type;
    switch (type) {
        case kZUDPConnectRequest:
        case kZUDPConnectAccepted:
        case kZUDPConnectRejected:
        case kZUDPDisconnect: {
            if (length - 1 < 8)
                return kZErrFail;
            if (std::memcmp(datagram + 1, "ZUDP", 4) != 0)
                return kZErrFail;
            uint32_t expected = (type == kZUDPConnectRequest || type == kZUDPConnectAccepted) ? kControlLongSize
                                                                                               : kControlShortSize;
            if (length != expected)
                return kZErrFail;
            std::memcpy(packet.magic, datagram + 1, 8);
            packet.transmissionId = get16(datagram + 9);
            packet.reserved = datagram[11];
            packet.receiveSpace = expected == kControlLongSize ? get32(datagram + 12) : 0;
            packet.payloadLength = 0;
            return kZOK;
        }
        case kZUDPData: {
            if (length < kDataHeaderSize || length - kDataHeaderSize > payloadCapacity)
                return kZUDPErrPayloadTooLarge;
            packet.sequence = get16(datagram + 1);
            packet.transmissionId = get16(datagram + 3);
            packet.channel = datagram[5];
            packet.payloadLength = length - kDataHeaderSize;
            std::memcpy(packet.payload, datagram + kDataHeaderSize, packet.payloadLength);
            return kZOK;
        }
        case kZUDPAck: {
            if (length < kZUDPAckHeaderSize || length - kZUDPAckHeaderSize > payloadCapacity)
                return kZUDPErrPayloadTooLarge;
            packet.cumulativeSequence = get16(datagram + 1);
            packet.echoedTransmissionId = get16(datagram + 3);
            packet.arrivalMilliseconds = get32(datagram + 5);
            packet.ackMilliseconds = get32(datagram + 9);
            packet.freeSpace = get32(datagram + 13);
            packet.payloadLength = length - kZUDPAckHeaderSize;
            std::memcpy(packet.payload, datagram + kZUDPAckHeaderSize, packet.payloadLength);
            return kZOK;
        }
        case kZUDPMessageFirst:
        case kZUDPMessageMiddle:
        case kZUDPMessageLast:
        case kZUDPMessageWhole: {
            if (length < kMessageHeaderSize || length - kMessageHeaderSize > payloadCapacity)
                return kZUDPErrPayloadTooLarge;
            packet.sequence = get16(datagram + 1);
            packet.transmissionId = get16(datagram + 3);
            packet.channel = get16(datagram + 5);
            packet.payloadLength = length - kMessageHeaderSize;
            std::memcpy(packet.payload, datagram + kMessageHeaderSize, packet.payloadLength);
            return kZOK;
        }
        case kZUDPShiftSequence: {
            if (length != kShiftSize)
                return kZErrFail;
            packet.sequence = get16(datagram + 1);
            packet.transmissionId = get16(datagram + 3);
            packet.payloadLength = 0;
            return kZOK;
        }
        default:
            // Anyone can send a datagram: the caller logs it under its source.
            return kZErrFail;
    }
}

// MARK: Decryption

ZResult ZUDPPacket::decryptPayload(ZUDPPacket& packet, ZAESCryptorCBC* cryptor) {
    if (!cryptor || packet.payloadLength > kZUDPPayloadCapacity)
        return kZErrFail;
    uint32_t blockLength = packet.payloadLength;
    if (blockLength % kBlockSize != 0) {
        if (packet.type == kZUDPData)
            ZLog(kTag, nullptr, kZLogWarn, "wrong data packet size %d for decrypt, failing", static_cast<int32_t>(blockLength));
        else
            ZLog(kTag, nullptr, kZLogWarn, "wrong msg packet size for decrypt, failing");
        return kZErrFail;
    }
    if (blockLength < kBlockSize) {
        // No block at all: there is no length field to read.
        ZLog(kTag, nullptr, kZLogWarn, "empty packet for decrypt, failing");
        return kZErrFail;
    }
    if (cryptor->setIV(kZUDPInitVector).failed() || cryptor->decrypt(packet.payload, blockLength, nullptr).failed()) {
        ZLog(kTag, nullptr, kZLogWarn, "decryption failed");
        return kZErrFail;
    }
    uint32_t realLength = get16(packet.payload);
    if (realLength > blockLength - kEncryptionOverhead) {
        ZLog(kTag, nullptr, kZLogWarn, "bad decrypted length %d, failing", static_cast<int32_t>(realLength));
        return kZErrFail;
    }
    std::memmove(packet.payload, packet.payload + kEncryptionOverhead, realLength);
    packet.payloadLength = realLength;
    return kZOK;
}
