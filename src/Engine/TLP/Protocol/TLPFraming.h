// TLPFraming: the two framings of a channel-zero record (a message code and
// a body).
//
// Legacy:  code (16-bit LE), body length n (16-bit LE), n bytes of body.
// Varint:  varint L, varint code, L minus the code varint's size bytes of
//          body; L counts the code varint and the body.
// Code 62 with no body is 3E 00 00 00 in legacy framing and 02 7C in varint
// framing.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZResult.h"

class ZWriteByteBuffer;

// One decoded record; the body points into the bytes it was decoded from.
struct TLPRecord {
    uint32_t code = 0;
    const uint8_t* body = nullptr;
    uint64_t length = 0;
};

class TLPFraming {
public:
    static constexpr uint64_t kLegacyHeaderLength = 4;
    static constexpr uint64_t kLegacyMaxBody = 65535;

    // Appends one record. kZErrInvalidArguments in legacy framing for a code
    // above 65535 or a body above 65535 bytes; else the buffer's result.
    static ZResult encodeRecord(ZWriteByteBuffer& out, bool isVarint, uint32_t code, const void* body,
                                uint64_t length);

    // Decodes the record at the start of bytes. kZOK with the record and
    // the bytes it took; kZErrInsufficientData when the bytes end before it
    // does (nothing consumed: wait for more); kZErrFail for a record that can
    // never be read: a negative length, a length above maxRecordLength, a
    // length shorter than its code varint, or a varint that does not fit 64
    // bits.
    static ZResult decodeRecord(const uint8_t* bytes, uint64_t length, bool isVarint, uint64_t maxRecordLength,
                                TLPRecord& out, uint64_t& consumed);
};
