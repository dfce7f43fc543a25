#include "ArborModules/BinaryCoder/ZBinaryEncoder.h"

#include <cstring>

#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Core/ZMem.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZUnicode.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/BinaryCoder/MDataCoding.h"
#include "ArborModules/BinaryCoder/ZBinaryCoder.h"

Z_DEFINE_CLASS_NAME(ZBinaryEncoder);

namespace {

void storeLittleEndian32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// UTF-8 of strings up to this many units is built on the stack.
constexpr uint64_t kInlineUnits = 128;

}  // namespace

ZBinaryEncoder::ZBinaryEncoder() = default;
ZBinaryEncoder::~ZBinaryEncoder() = default;

ZRef<ZBinaryEncoder> ZBinaryEncoder::create() {
    ZRef<ZMutableData> data = ZMutableData::data();
    if (!data)
        return nullptr;
    ZRef<ZBinaryEncoder> encoder(new ZBinaryEncoder);
    encoder->m_data = std::move(data);
    return encoder;
}

ZRef<ZBinaryEncoder> ZBinaryEncoder::createWithOutput(ZOutputStream* stream) {
    if (!stream)
        return nullptr;
    ZRef<ZBinaryEncoder> encoder(new ZBinaryEncoder);
    encoder->m_stream.reset(stream);
    return encoder;
}

void* ZBinaryEncoder::conformsTo(ZClassName name) {
    return ZConformsToChain<ZBinaryEncoder, ZObject, MDataEncoder>(this, name);
}

ZResult ZBinaryEncoder::writeVarint(int64_t value) {
    uint8_t bytes[kZVarintMaxLength];
    uint64_t n = ZVarintEncode(value, bytes);
    if (m_data)
        return ZCheckResult(m_data->appendBytes(bytes, static_cast<size_t>(n)));
    // A stream sees one write per byte; the first failure ends the varint.
    for (uint64_t i = 0; i < n; ++i) {
        ZResult r = ZCheckResult(m_stream->write(&bytes[i], 1));
        if (r.failed())
            return r;
    }
    return kZOK;
}

ZResult ZBinaryEncoder::writeBytes(const void* bytes, uint64_t length) {
    if (m_data) {
        // The data's length is a size_t.
        if (length > SIZE_MAX)
            return ZCheckResult(kZErrOverflow);
        return ZCheckResult(m_data->appendBytes(bytes, static_cast<size_t>(length)));
    }
    return ZCheckResult(m_stream->write(bytes, length));
}

ZResult ZBinaryEncoder::writeLengthDelimited(int64_t field, int64_t wireType, const void* bytes, uint64_t length) {
    // The length travels as a signed varint.
    if (length > static_cast<uint64_t>(INT64_MAX))
        return ZCheckResult(kZErrOverflow);
    // Bytes must be given for a payload.
    if (length > 0 && !bytes)
        return ZCheckResult(kZErrInvalidArguments);
    ZResult r = writeVarint(ZBinaryKey(field, wireType));
    if (r.failed())
        return r;
    r = writeVarint(static_cast<int64_t>(length));
    if (r.failed() || length == 0)
        return r;
    return writeBytes(bytes, length);
}

ZResult ZBinaryEncoder::encodeUInt8(uint8_t value, int64_t field) { return encodeUInt64(value, field); }
ZResult ZBinaryEncoder::encodeUInt16(uint16_t value, int64_t field) { return encodeUInt64(value, field); }
ZResult ZBinaryEncoder::encodeUInt32(uint32_t value, int64_t field) { return encodeUInt64(value, field); }
ZResult ZBinaryEncoder::encodeUInt64(uint64_t value, int64_t field) {
    // Unsigned values travel as their 64-bit pattern.
    return encodeInt64(static_cast<int64_t>(value), field);
}
ZResult ZBinaryEncoder::encodeInt8(int8_t value, int64_t field) { return encodeInt64(value, field); }
ZResult ZBinaryEncoder::encodeInt16(int16_t value, int64_t field) { return encodeInt64(value, field); }
ZResult ZBinaryEncoder::encodeInt32(int32_t value, int64_t field) { return encodeInt64(value, field); }
ZResult ZBinaryEncoder::encodeInt64(int64_t value, int64_t field) {
    ZResult r = writeVarint(ZBinaryKey(field, kZBinaryWireInteger));
    if (r.failed())
        return r;
    return writeVarint(value);
}
ZResult ZBinaryEncoder::encodeInteger(int64_t value, int64_t field) { return encodeInt64(value, field); }

ZResult ZBinaryEncoder::encodeFloat(float value, int64_t field) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    uint8_t payload[4];
    storeLittleEndian32(payload, bits);
    ZResult r = writeVarint(ZBinaryKey(field, kZBinaryWireFloat));
    if (r.failed())
        return r;
    return writeBytes(payload, sizeof payload);
}

ZResult ZBinaryEncoder::encodeDouble(double value, int64_t field) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    uint8_t payload[8];
    storeLittleEndian32(payload, static_cast<uint32_t>(bits));
    storeLittleEndian32(payload + 4, static_cast<uint32_t>(bits >> 32));
    ZResult r = writeVarint(ZBinaryKey(field, kZBinaryWireDouble));
    if (r.failed())
        return r;
    return writeBytes(payload, sizeof payload);
}

ZResult ZBinaryEncoder::encodeBytes(const void* bytes, uint64_t length, int64_t field) {
    return writeLengthDelimited(field, kZBinaryWireBytes, bytes, length);
}

ZResult ZBinaryEncoder::encodeNumber(const ZNumber* number, int64_t field) {
    if (!number)
        return ZCheckResult(kZErrFail);
    switch (number->numberType()) {
        case ZNumberTypeBool:
        case ZNumberTypeInt32:
        case ZNumberTypeInt64:
            return encodeInt64(number->longLongValue(), field);
        case ZNumberTypeUInt32:
        case ZNumberTypeUInt64:
            return encodeUInt64(number->unsignedLongLongValue(), field);
        case ZNumberTypeFloat:
            return encodeFloat(number->floatValue(), field);
        case ZNumberTypeDouble:
            return encodeDouble(number->doubleValue(), field);
    }
    return ZCheckResult(kZErrFail);
}

ZResult ZBinaryEncoder::encodeString(const ZString* string, int64_t field) {
    if (!string)
        return ZCheckResult(kZErrFail);
    uint64_t units = string->length();
    // Three bytes per unit always suffice, and must be addressable.
    if (units > SIZE_MAX / 3)
        return ZCheckResult(kZErrOverflow);
    char inlineBuffer[kInlineUnits * 3];
    char* utf8 = inlineBuffer;
    if (units > kInlineUnits) {
        utf8 = static_cast<char*>(ZMemAlloc(static_cast<size_t>(units) * 3));
        if (!utf8)
            return ZCheckResult(kZErrFail);
    }
    uint64_t length = 0;
    ZResult r = kZOK;
    // Text without a UTF-8 form (a lone surrogate) writes nothing.
    if (!ZUTF16ToUTF8(utf8, string->characters(), units, nullptr, &length, /*isUTF8=*/true))
        r = ZCheckResult(kZErrFail);
    else
        r = writeLengthDelimited(field, kZBinaryWireText, utf8, length);
    if (utf8 != inlineBuffer)
        ZMemFree(utf8);
    return r;
}

ZResult ZBinaryEncoder::encodeObject(MObject* object, int64_t field) {
    if (!object)
        return writeVarint(ZBinaryKey(field, kZBinaryWireNull));
    if (ZString* string = ZConformsTo<ZString>(object))
        return encodeString(string, field);
    if (ZNumber* number = ZConformsTo<ZNumber>(object))
        return encodeNumber(number, field);
    if (ZData* data = ZConformsTo<ZData>(object))
        return writeLengthDelimited(field, kZBinaryWireBytes, data->bytes(), data->length());
    if (MDataCoding* record = ZConformsTo<MDataCoding>(object)) {
        ZRef<MDataEncoder> nested;
        ZResult r = ZCheckResult(nestedEncoder(nested));
        if (r.failed())
            return r;
        r = ZCheckResult(record->encodeWithCoder(*nested));
        if (r.failed())
            return r;
        return encodeNested(nested.get(), field);
    }
    // Arrays, dictionaries and other objects have no form in this format.
    return ZCheckResult(kZErrFail);
}

ZResult ZBinaryEncoder::nestedEncoder(ZRef<MDataEncoder>& out) {
    ZRef<ZBinaryEncoder> encoder = create();
    if (!encoder)
        return ZCheckResult(kZErrFail);
    out = ZRef<MDataEncoder>(encoder.get());
    return kZOK;
}

ZResult ZBinaryEncoder::encodeNested(MDataEncoder* nested, int64_t field) {
    ZBinaryEncoder* encoder = ZConformsTo<ZBinaryEncoder>(nested);
    // Only an encoder that collected its bytes in memory can be nested, and
    // never into itself.
    if (!encoder || !encoder->m_data || encoder == this)
        return ZCheckResult(kZErrInvalidArguments);
    const ZMutableData& data = *encoder->m_data;
    return writeLengthDelimited(field, kZBinaryWireNested, data.bytes(), data.length());
}
