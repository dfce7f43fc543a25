#include "Engine/TLP/Protocol/TLPFraming.h"

#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Common/ZWriteByteBuffer.h"

ZResult TLPFraming::encodeRecord(ZWriteByteBuffer& out, bool isVarint, uint32_t code, const void* body,
                                 uint64_t length) {
    if (!body)
        length = 0;
    if (isVarint) {
        uint8_t codeBytes[kZVarintMaxLength];
        uint64_t codeLength = ZVarintEncode(code, codeBytes);
        Z_RETURN_IF_FAILED(out.writeVarint(static_cast<int64_t>(codeLength + length)));
        Z_RETURN_IF_FAILED(out.write(codeBytes, codeLength));
    } else {
        // Both header fields are 16 bits wide.
        if (code > 0xFFFF || length > kLegacyMaxBody)
            return ZCheckResult(kZErrInvalidArguments);
        const uint8_t header[kLegacyHeaderLength] = {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8),
                                                     static_cast<uint8_t>(length),
                                                     static_cast<uint8_t>(length >> 8)};
        Z_RETURN_IF_FAILED(out.write(header, kLegacyHeaderLength));
    }
    if (length > 0)
        Z_RETURN_IF_FAILED(out.write(body, length));
    return kZOK;
}

ZResult TLPFraming::decodeRecord(const uint8_t* bytes, uint64_t length, bool isVarint, uint64_t maxRecordLength,
                                 TLPRecord& out, uint64_t& consumed) {
    if (!isVarint) {
        // The 4-byte header must be complete before the body length is known.
        if (length < kLegacyHeaderLength)
            return kZErrInsufficientData;
        uint32_t code = bytes[0] | (bytes[1] << 8);
        uint64_t bodyLength = bytes[2] | (bytes[3] << 8);
        if (bodyLength > maxRecordLength)
            return kZErrFail;
        // The body must be complete (no overflow: bodyLength <= 65535).
        if (length - kLegacyHeaderLength < bodyLength)
            return kZErrInsufficientData;
        out = TLPRecord{code, bytes + kLegacyHeaderLength, bodyLength};
        consumed = kLegacyHeaderLength + bodyLength;
        return kZOK;
    }
    ZByteBuffer in(bytes, length);
    int64_t recordLength = 0;
    ZResult r = in.readVarint(&recordLength);
    if (r.code() == kZErrInsufficientData)
        return r;
    // A length that does not fit 64 bits can never complete.
    if (r.failed())
        return kZErrFail;
    // A negative or over-limit length is refused before any byte of it is
    // awaited, so an announced length never grows a buffer.
    if (recordLength < 0 || static_cast<uint64_t>(recordLength) > maxRecordLength)
        return kZErrFail;
    // The whole record must be there before the code is read.
    if (in.remaining() < static_cast<uint64_t>(recordLength))
        return kZErrInsufficientData;
    ZByteBuffer record(in.currentPointer(), static_cast<uint64_t>(recordLength));
    int64_t code = 0;
    // A complete record whose code does not fit inside it has no meaning.
    if (record.readVarint(&code).failed())
        return kZErrFail;
    out = TLPRecord{static_cast<uint32_t>(code), record.currentPointer(), record.remaining()};
    consumed = in.position() + static_cast<uint64_t>(recordLength);
    return kZOK;
}
