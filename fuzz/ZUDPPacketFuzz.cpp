// Arbitrary bytes as one ZUDP datagram: the parser must refuse or accept them
// without reading beyond them. An accepted datagram writes back to exactly
// the same bytes and parses again to the same record; a data or message
// payload is then decrypted with a fixed key, which must fail cleanly or give
// a payload inside the block, and that payload must survive an encrypted
// round trip. Nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Crypto/ZAESCryptorCBC.h"
#include "ArborModules/ZUDP/ZUDPPacket.h"

namespace {

void discard(void*, const char*, size_t) {}

// The key of the seeds' encrypted packets (tests/ArborModules/ZUDP/zudp_packets.py).
const uint8_t kKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

bool sameRecord(const ZUDPPacket& a, const ZUDPPacket& b) {
    return a.type == b.type && a.sequence == b.sequence && a.transmissionId == b.transmissionId &&
           a.channel == b.channel && a.cumulativeSequence == b.cumulativeSequence &&
           a.echoedTransmissionId == b.echoedTransmissionId && a.arrivalMilliseconds == b.arrivalMilliseconds &&
           a.ackMilliseconds == b.ackMilliseconds && a.freeSpace == b.freeSpace && a.reserved == b.reserved &&
           a.receiveSpace == b.receiveSpace && a.payloadLength == b.payloadLength &&
           std::memcmp(a.payload, b.payload, a.payloadLength) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), ZDebugSetLevel(0), true);
    (void)quiet;
    static ZAESCryptorCBC* const cryptor = [] {
        ZRef<ZAESCryptorCBC> c = ZAESCryptorCBC::cryptorWithKey(kKey, 128, kZUDPInitVector);
        check(c.get() != nullptr);
        return c.leakRef();  // lives as long as the process
    }();
    if (size > 0xffffffffu)
        return 0;
    // An exact copy, so that a read beyond the datagram is caught.
    std::vector<uint8_t> datagram(data, data + size);
    const uint32_t length = static_cast<uint32_t>(size);

    // A smaller capacity, taken from the input, must only ever refuse more.
    static ZUDPPacket small;
    uint32_t smallCapacity = size > 1 ? data[size - 1] * 6u : 0;
    ZResult smallResult = ZUDPPacket::parse(small, datagram.data(), length, smallCapacity);
    if (smallResult.ok())
        check(small.payloadLength <= smallCapacity);

    static ZUDPPacket packet;
    packet.reset();
    ZResult result = ZUDPPacket::parse(packet, datagram.data(), length, kZUDPPayloadCapacity);
    check(result == kZOK || result == kZErrFail || result == kZUDPErrPayloadTooLarge);
    if (smallResult.ok())
        check(result.ok());
    if (result.failed())
        return 0;
    check(packet.payloadLength <= kZUDPPayloadCapacity);
    for (uint32_t i = 0; i < packet.rangeValueCount(); ++i)
        (void)packet.rangeValue(i);

    // Writing gives back exactly the bytes.
    static uint8_t buffer[kZUDPReadBufferSize];
    uint32_t written = 0;
    check(ZUDPPacket::writePlain(packet, buffer, sizeof buffer, written).ok());
    check(written == length && std::memcmp(buffer, datagram.data(), length) == 0);
    uint32_t ignored = 0;
    check(ZUDPPacket::writePlain(packet, buffer, length - 1, ignored).failed());

    // And parses again to the same record.
    static ZUDPPacket again;
    again.reset();
    check(ZUDPPacket::parse(again, buffer, written, kZUDPPayloadCapacity).ok());
    check(sameRecord(packet, again));

    if (!packet.isSequenced() || packet.payloadLength == 0)
        return 0;

    // Decryption fails cleanly or leaves a payload inside the block.
    uint32_t blockLength = packet.payloadLength;
    if (ZUDPPacket::decryptPayload(packet, cryptor).failed())
        return 0;
    check(blockLength % 16 == 0 && packet.payloadLength + 3 <= blockLength);

    // The plain payload survives an encrypted round trip.
    check(ZUDPPacket::writeEncrypted(packet, buffer, sizeof buffer, written, cryptor).ok());
    again.reset();
    ZResult reparsed = ZUDPPacket::parse(again, buffer, written, kZUDPPayloadCapacity);
    if (packet.type == kZUDPData && packet.payloadLength == 0) {
        check(reparsed.ok() && again.payloadLength == 0);  // a keep-alive travels plain
        return 0;
    }
    check(reparsed.ok());  // at most 1497 + 3 bytes: one capacity's worth of blocks
    check(ZUDPPacket::decryptPayload(again, cryptor).ok());
    check(sameRecord(packet, again));
    return 0;
}
