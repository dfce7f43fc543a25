#include "Engine/TLP/Protocol/TLPControlPayload.h"

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/PropertyList/ZPropertyList.h"
#include "ArborFoundation/Text/ZString.h"
#include "Engine/TLP/Protocol/TLPPacket.h"

TLPControlPayload::TLPControlPayload() = default;
TLPControlPayload::~TLPControlPayload() = default;

namespace {

// A varint inside a complete payload: running out of bytes means the payload
// is too short (kZErrInsufficientData); one that does not fit 64 bits fails.
ZResult readField(ZByteBuffer& in, int64_t& value) {
    ZResult r = in.readVarint(&value);
    if (r.failed() && r.code() != kZErrInsufficientData)
        return kZErrFail;
    return r;
}

// An inner length n followed by n bytes: kZErrInsufficientData when the
// bytes end first. A length of 0 or less takes no bytes.
ZResult readLengthAndBytes(ZByteBuffer& in, int64_t& length, const uint8_t*& bytes) {
    if (ZResult r = readField(in, length); r.failed())
        return r;
    bytes = in.currentPointer();
    if (length <= 0)
        return kZOK;
    // The inner length must fit in what is left of the payload.
    if (static_cast<uint64_t>(length) > in.remaining())
        return kZErrInsufficientData;
    return in.skip(static_cast<uint64_t>(length));
}

ZRef<ZDictionary> dictionaryWithBytes(const uint8_t* bytes, uint64_t length) {
    ZRef<ZObject> root = ZPropertyList::propertyListWithBytes(bytes, length);
    return ZRef<ZDictionary>(ZConformsTo<ZDictionary>(root));
}

ZResult writeDictionary(ZWriteByteBuffer& out, const ZDictionary* dictionary, bool withLength) {
    ZRef<ZMutableData> data;
    if (dictionary)
        data = ZPropertyList::binaryDataWithPropertyList(const_cast<ZDictionary*>(dictionary));
    if (dictionary && !data)
        return ZCheckResult(kZErrInvalidArguments);
    uint64_t length = data ? data->length() : 0;
    if (withLength)
        Z_RETURN_IF_FAILED(out.writeVarint(static_cast<int64_t>(length)));
    if (length > 0)
        Z_RETURN_IF_FAILED(out.write(data->bytes(), length));
    return kZOK;
}

uint32_t readLE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void writeLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

ZResult TLPControlPayload::decode(uint8_t type, const uint8_t* payload, uint64_t length, TLPControlPayload& out) {
    ZByteBuffer in(payload, length);
    switch (type) {
    case TLPC_AckRequest:
    case TLPC_NetInfoRequest:
    case TLPC_AuthResult:
    case TLPC_RecordedChannelClose:
        return readField(in, out.value);
    case TLPC_Ack:
        // Only the first 12 bytes count; an ack under 12 bytes says nothing.
        if (length < 12)
            return kZErrInsufficientData;
        out.ackReceived = readLE32(payload);
        out.ackLastDataTime = readLE32(payload + 4);
        out.ackTime = readLE32(payload + 8);
        return kZOK;
    case TLPC_NetInfo:
        for (int64_t* field : {&out.rtt, &out.rate, &out.pending})
            if (ZResult r = readField(in, *field); r.failed())
                return r;
        return kZOK;
    case TLPC_AuthRequest: {
        if (ZResult r = readField(in, out.value); r.failed())
            return r;
        int64_t n = 0;
        const uint8_t* bytes = nullptr;
        if (ZResult r = readLengthAndBytes(in, n, bytes); r.failed())
            return r;
        // No dictionary for a length of 0 or less, or for one that is not.
        out.dictionary = n > 0 ? dictionaryWithBytes(bytes, static_cast<uint64_t>(n)) : nullptr;
        return kZOK;
    }
    case TLPC_ChannelPriority:
        if (ZResult r = readField(in, out.value); r.failed())
            return r;
        // The priority byte must follow the channel.
        return in.readBytes(&out.priority, 1).failed() ? ZResult(kZErrInsufficientData) : ZResult(kZOK);
    case TLPC_SASRequest:
    case TLPC_CurtainQuery:
    case TLPC_RecordedMarker:
    case TLPC_RecordedEnd:
        return kZOK;
    case TLPC_CurtainMode: {
        uint8_t flag = 0;
        // The set flag is required.
        if (in.readBytes(&flag, 1).failed())
            return kZErrInsufficientData;
        out.isSet = flag != 0;
        out.hasMessage = in.remaining() > 0;
        out.message = nullptr;
        if (!out.hasMessage)
            return kZOK;
        int64_t n = 0;
        const uint8_t* bytes = nullptr;
        if (ZResult r = readLengthAndBytes(in, n, bytes); r.failed())
            return r;
        if (n > 0)
            out.message = ZString::stringWithBytes(bytes, static_cast<uint64_t>(n), kZStringEncodingUTF8);
        return kZOK;
    }
    case TLPC_CurtainStatus: {
        uint8_t two[2];
        // isLocked and lockAvailable are required.
        if (in.readBytes(two, 2).failed())
            return kZErrInsufficientData;
        out.isLocked = two[0] != 0;
        out.lockAvailable = two[1] != 0;
        out.hasFlags = in.remaining() > 0;
        out.flags = 0;
        if (!out.hasFlags)
            return kZOK;
        int64_t flags = 0;
        if (ZResult r = readField(in, flags); r.failed())
            return r;
        out.flags = static_cast<uint32_t>(flags);
        return kZOK;
    }
    case TLPC_PeerInfo:
        out.dictionary = dictionaryWithBytes(payload, length);
        return out.dictionary ? ZResult(kZOK) : ZResult(kZErrFail);
    case TLPC_RecordedChannelOpen: {
        if (ZResult r = readField(in, out.value); r.failed())
            return r;
        int64_t n = 0;
        const uint8_t* bytes = nullptr;
        if (ZResult r = readLengthAndBytes(in, n, bytes); r.failed())
            return r;
        out.parameters = ZData::dataWithBytes(bytes, n > 0 ? static_cast<size_t>(n) : 0);
        return kZOK;
    }
    default:
        return kZErrFail;
    }
}

ZResult TLPControlPayload::encode(uint8_t type, ZWriteByteBuffer& out) const {
    switch (type) {
    case TLPC_AckRequest:
    case TLPC_NetInfoRequest:
    case TLPC_AuthResult:
    case TLPC_RecordedChannelClose:
        return out.writeVarint(value);
    case TLPC_Ack: {
        uint8_t bytes[12];
        writeLE32(bytes, ackReceived);
        writeLE32(bytes + 4, ackLastDataTime);
        writeLE32(bytes + 8, ackTime);
        return out.write(bytes, sizeof bytes);
    }
    case TLPC_NetInfo:
        for (int64_t field : {rtt, rate, pending})
            Z_RETURN_IF_FAILED(out.writeVarint(field));
        return kZOK;
    case TLPC_AuthRequest:
        Z_RETURN_IF_FAILED(out.writeVarint(value));
        return writeDictionary(out, dictionary.get(), /*withLength=*/true);
    case TLPC_ChannelPriority:
        Z_RETURN_IF_FAILED(out.writeVarint(value));
        return out.write(&priority, 1);
    case TLPC_SASRequest:
    case TLPC_CurtainQuery:
    case TLPC_RecordedMarker:
    case TLPC_RecordedEnd:
        return kZOK;
    case TLPC_CurtainMode: {
        const uint8_t flag = isSet ? 1 : 0;
        Z_RETURN_IF_FAILED(out.write(&flag, 1));
        if (!hasMessage && !message)
            return kZOK;
        const char* utf8 = message ? message->UTF8String() : "";
        uint64_t n = 0;
        while (utf8[n])
            ++n;
        Z_RETURN_IF_FAILED(out.writeVarint(static_cast<int64_t>(n)));
        return n > 0 ? out.write(utf8, n) : ZResult(kZOK);
    }
    case TLPC_CurtainStatus: {
        const uint8_t two[2] = {static_cast<uint8_t>(isLocked ? 1 : 0), static_cast<uint8_t>(lockAvailable ? 1 : 0)};
        Z_RETURN_IF_FAILED(out.write(two, 2));
        return hasFlags ? out.writeVarint(flags) : ZResult(kZOK);
    }
    case TLPC_PeerInfo:
        if (!dictionary)
            return ZCheckResult(kZErrInvalidArguments);
        return writeDictionary(out, dictionary.get(), /*withLength=*/false);
    case TLPC_RecordedChannelOpen: {
        Z_RETURN_IF_FAILED(out.writeVarint(value));
        uint64_t n = parameters ? parameters->length() : 0;
        Z_RETURN_IF_FAILED(out.writeVarint(static_cast<int64_t>(n)));
        return n > 0 ? out.write(parameters->bytes(), n) : ZResult(kZOK);
    }
    default:
        return ZCheckResult(kZErrInvalidArguments);
    }
}
