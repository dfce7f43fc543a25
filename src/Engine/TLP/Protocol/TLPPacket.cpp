#include "Engine/TLP/Protocol/TLPPacket.h"

#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"

uint64_t TLPPacket::encodeHeader(uint8_t* header, uint8_t type, int64_t channel, int64_t timestamp,
                                 uint64_t length) {
    uint64_t n = 0;
    header[n++] = type;
    n += ZVarintEncode(channel, header + n);
    if (isTimed(type))
        n += ZVarintEncode(timestamp, header + n);
    n += ZVarintEncode(static_cast<int64_t>(length), header + n);
    return n;
}

ZResult TLPPacket::encode(ZWriteByteBuffer& out, uint8_t type, int64_t channel, int64_t timestamp,
                          const void* payload, uint64_t length) {
    if (!payload)
        length = 0;
    uint8_t header[kMaxHeaderLength];
    uint64_t headerLength = encodeHeader(header, type, channel, timestamp, length);
    Z_RETURN_IF_FAILED(out.write(header, headerLength));
    if (length > 0)
        Z_RETURN_IF_FAILED(out.write(payload, length));
    return kZOK;
}

// A varint of the header: kZOK, kZErrInsufficientData (wait for more) or
// kZErrFail (it does not fit 64 bits and never will).
static ZResult readHeaderVarint(ZByteBuffer& in, int64_t& value) {
    ZResult r = in.readVarint(&value);
    if (r.failed() && r.code() != kZErrInsufficientData)
        return kZErrFail;
    return r;
}

ZResult TLPPacket::decode(const uint8_t* bytes, uint64_t length, uint64_t maxPayload, TLPPacket& out,
                          uint64_t& consumed) {
    ZByteBuffer in(bytes, length);
    uint8_t type = 0;
    // The type byte comes first.
    if (in.readBytes(&type, 1).failed())
        return kZErrInsufficientData;
    // Incomplete is an ordinary outcome here: answered, not traced.
    int64_t channel = 0;
    if (ZResult r = readHeaderVarint(in, channel); r.failed())
        return r;
    int64_t timestamp = 0;
    // Only timed types carry a time stamp.
    if (isTimed(type))
        if (ZResult r = readHeaderVarint(in, timestamp); r.failed())
            return r;
    int64_t payloadLength = 0;
    if (ZResult r = readHeaderVarint(in, payloadLength); r.failed())
        return r;
    // A negative or over-limit length could only make the packet wait for
    // ever; refuse it before a byte of it is awaited.
    if (payloadLength < 0 || static_cast<uint64_t>(payloadLength) > maxPayload)
        return kZErrFail;
    // The payload must be complete.
    if (in.remaining() < static_cast<uint64_t>(payloadLength))
        return kZErrInsufficientData;
    out.type = type;
    out.channel = channel;
    out.timestamp = timestamp;
    out.payload = in.currentPointer();
    out.length = static_cast<uint64_t>(payloadLength);
    consumed = in.position() + out.length;
    return kZOK;
}
