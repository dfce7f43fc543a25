#include "ArborModules/BinaryCoder/ZBinaryDecoder.h"

#include <algorithm>
#include <cstring>

#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNull.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/BinaryCoder/ZBinaryCoder.h"

Z_DEFINE_CLASS_NAME(ZBinaryDecoder);

namespace {

uint32_t loadLittleEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint64_t loadLittleEndian64(const uint8_t* p) {
    return static_cast<uint64_t>(loadLittleEndian32(p)) | static_cast<uint64_t>(loadLittleEndian32(p + 4)) << 32;
}

}  // namespace

// Compares a key index of m_byField with a field number, both ways, for the
// binary searches over m_byField.
struct ZBinaryDecoder::FieldOrder {
    const ZBinaryDecoder* decoder;
    bool operator()(uint64_t index, int64_t field) const { return ZBinaryKeyField(decoder->m_keys[index]) < field; }
    bool operator()(int64_t field, uint64_t index) const { return field < ZBinaryKeyField(decoder->m_keys[index]); }
};

ZRef<ZBinaryDecoder> ZBinaryDecoder::create() { return ZRef<ZBinaryDecoder>(new ZBinaryDecoder); }

ZResult ZBinaryDecoder::createWithBytes(const void* bytes, uint64_t length, ZRef<ZBinaryDecoder>& out) {
    ZRef<ZBinaryDecoder> decoder = create();
    ZResult r = decoder->indexTags(bytes, length);
    if (r.failed())
        return r;
    out = std::move(decoder);
    return kZOK;
}

ZBinaryDecoder::~ZBinaryDecoder() = default;

void* ZBinaryDecoder::conformsTo(ZClassName name) {
    return ZConformsToChain<ZBinaryDecoder, ZObject, MDataDecoder>(this, name);
}

ZResult ZBinaryDecoder::indexTags(const void* bytes, uint64_t length) {
    // A decoder is indexed once; nested decoders may already read its input.
    if (m_isIndexed)
        return kZErrInvalidArguments;
    // A length needs bytes to go with it.
    if (!bytes && length > 0)
        return kZErrInvalidArguments;
    m_isIndexed = true;
    m_bytes = static_cast<const uint8_t*>(bytes);
    m_length = length;

    ZByteBuffer input(m_bytes, m_length);
    while (input.remaining() > 0) {
        int64_t key = 0;
        // The key must end before the input does and fit 64 bits.
        if (input.readVarint(&key).failed())
            return kZErrFail;
        m_keys.push_back(key);
        m_positions.push_back(input.position());

        int64_t wireType = ZBinaryKeyWireType(key);
        switch (wireType) {
            case kZBinaryWireInteger: {
                // The integer must end before the input does.
                if (input.readVarint(nullptr).failed())
                    return kZErrFail;
                break;
            }
            case kZBinaryWireFloat:
            case kZBinaryWireDouble: {
                // A fixed-width payload cut off by the end ends the indexing
                // here; decoding it fails later.
                uint64_t width = wireType == kZBinaryWireFloat ? 4 : 8;
                if (input.skip(width).failed())
                    (void)input.skip(input.remaining());  // skipping what remains cannot fail
                break;
            }
            case kZBinaryWireBytes:
            case kZBinaryWireText:
            case kZBinaryWireNested: {
                int64_t payloadLength = 0;
                // The length must end before the input does.
                if (input.readVarint(&payloadLength).failed())
                    return kZErrFail;
                // A negative length would move the reader backwards.
                if (payloadLength < 0)
                    return kZErrFail;
                // A payload that runs past the end ends the indexing here;
                // decoding it fails later.
                if (input.skip(static_cast<uint64_t>(payloadLength)).failed())
                    (void)input.skip(input.remaining());  // skipping what remains cannot fail
                break;
            }
            case kZBinaryWireNull:
                break;
            default:
                ZLog(kZBinaryCodingLogTag, nullptr, kZLogDebug, "unknown tag %d", static_cast<int32_t>(wireType));
                return kZErrFail;
        }
    }
    return kZOK;
}

std::pair<const uint64_t*, const uint64_t*> ZBinaryDecoder::keysOfField(int64_t field) const {
    if (m_byField.size() != m_keys.size()) {
        m_byField.resize(m_keys.size());
        for (size_t i = 0; i < m_byField.size(); ++i)
            m_byField[i] = i;
        std::stable_sort(m_byField.begin(), m_byField.end(), [this](uint64_t a, uint64_t b) {
            return ZBinaryKeyField(m_keys[a]) < ZBinaryKeyField(m_keys[b]);
        });
    }
    auto range = std::equal_range(m_byField.begin(), m_byField.end(), field, FieldOrder{this});
    return {m_byField.data() + (range.first - m_byField.begin()),
            m_byField.data() + (range.second - m_byField.begin())};
}

ZResult ZBinaryDecoder::findField(int64_t field, int64_t occurrence, int64_t* outWireType,
                                  uint64_t* outPosition) const {
    if (occurrence < 0)
        return kZErrNotFound;
    auto [first, last] = keysOfField(field);
    if (static_cast<uint64_t>(occurrence) >= static_cast<uint64_t>(last - first))
        return kZErrNotFound;
    uint64_t i = first[occurrence];
    *outWireType = ZBinaryKeyWireType(m_keys[i]);
    *outPosition = m_positions[i];
    return kZOK;
}

ZResult ZBinaryDecoder::integerField(int64_t field, int64_t occurrence, int64_t* out) const {
    int64_t wireType = 0;
    uint64_t position = 0;
    ZResult r = findField(field, occurrence, &wireType, &position);
    if (r.failed())
        return r;
    if (wireType != kZBinaryWireInteger)
        return kZErrNotFound;
    // Indexing stops at a cut-off integer, so this read only fails for an
    // input that ended there; it is checked all the same.
    ZByteBuffer input(m_bytes + position, m_length - position);
    if (input.readVarint(out).failed())
        return kZErrFail;
    return kZOK;
}

ZResult ZBinaryDecoder::payloadAt(uint64_t position, const uint8_t** outBytes, uint64_t* outLength) const {
    ZByteBuffer input(m_bytes + position, m_length - position);
    int64_t length = 0;
    // The length must end before the input does.
    if (input.readVarint(&length).failed())
        return kZErrFail;
    // A negative length is never written.
    if (length < 0)
        return kZErrFail;
    // The payload must end before the input does.
    if (static_cast<uint64_t>(length) > input.remaining())
        return kZErrFail;
    *outBytes = input.currentPointer();
    *outLength = static_cast<uint64_t>(length);
    return kZOK;
}

ZResult ZBinaryDecoder::lengthDelimitedField(int64_t field, int64_t occurrence, int64_t wireType,
                                             const uint8_t** outBytes, uint64_t* outLength) const {
    int64_t foundType = 0;
    uint64_t position = 0;
    ZResult r = findField(field, occurrence, &foundType, &position);
    if (r.failed())
        return r;
    if (foundType != wireType)
        return kZErrNotFound;
    return payloadAt(position, outBytes, outLength);
}

ZResult ZBinaryDecoder::floatingField(int64_t field, int64_t occurrence, int64_t* outWireType, double* out) const {
    int64_t wireType = 0;
    uint64_t position = 0;
    ZResult r = findField(field, occurrence, &wireType, &position);
    if (r.failed())
        return r;
    if (wireType != kZBinaryWireFloat && wireType != kZBinaryWireDouble)
        return kZErrNotFound;
    uint64_t width = wireType == kZBinaryWireFloat ? 4 : 8;
    // The fixed-width payload must end before the input does.
    if (width > m_length - position)
        return kZErrNotFound;
    if (wireType == kZBinaryWireFloat) {
        uint32_t bits = loadLittleEndian32(m_bytes + position);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        *out = f;
    } else {
        uint64_t bits = loadLittleEndian64(m_bytes + position);
        std::memcpy(out, &bits, sizeof *out);
    }
    *outWireType = wireType;
    return kZOK;
}

// Integers: the narrower forms keep the low bits. out may be null.
template <typename T>
ZResult ZBinaryDecoder::integerFieldAs(int64_t field, int64_t occurrence, T* out) const {
    int64_t v = 0;
    ZResult r = integerField(field, occurrence, &v);
    if (r.ok() && out)
        *out = static_cast<T>(static_cast<uint64_t>(v));
    return r;
}

// A float or double payload, converted to T. out may be null.
template <typename T>
ZResult ZBinaryDecoder::floatingFieldAs(int64_t field, int64_t occurrence, T* out) const {
    int64_t wireType = 0;
    double value = 0;
    ZResult r = floatingField(field, occurrence, &wireType, &value);
    if (r.ok() && out)
        *out = static_cast<T>(value);
    return r;
}

ZResult ZBinaryDecoder::decodeUInt8(uint8_t* out, int64_t field, int64_t occurrence) {
    return integerFieldAs(field, occurrence, out);
}
ZResult ZBinaryDecoder::decodeUInt16(uint16_t* out, int64_t field, int64_t occurrence) {
    return integerFieldAs(field, occurrence, out);
}
ZResult ZBinaryDecoder::decodeUInt32(uint32_t* out, int64_t field, int64_t occurrence) {
    return integerFieldAs(field, occurrence, out);
}
ZResult ZBinaryDecoder::decodeUInt64(uint64_t* out, int64_t field, int64_t occurrence) {
    return integerFieldAs(field, occurrence, out);
}
ZResult ZBinaryDecoder::decodeInt8(int8_t* out, int64_t field, int64_t occurrence) {
    return integerFieldAs(field, occurrence, out);
}
ZResult ZBinaryDecoder::decodeInt16(int16_t* out, int64_t field, int64_t occurrence) {
    return integerFieldAs(field, occurrence, out);
}
ZResult ZBinaryDecoder::decodeInt32(int32_t* out, int64_t field, int64_t occurrence) {
    return integerFieldAs(field, occurrence, out);
}
ZResult ZBinaryDecoder::decodeInt64(int64_t* out, int64_t field, int64_t occurrence) {
    return integerFieldAs(field, occurrence, out);
}
ZResult ZBinaryDecoder::decodeInteger(int64_t* out, int64_t field, int64_t occurrence) {
    return decodeInt64(out, field, occurrence);
}

ZResult ZBinaryDecoder::decodeFloat(float* out, int64_t field, int64_t occurrence) {
    return floatingFieldAs(field, occurrence, out);
}

ZResult ZBinaryDecoder::decodeDouble(double* out, int64_t field, int64_t occurrence) {
    return floatingFieldAs(field, occurrence, out);
}

ZResult ZBinaryDecoder::decodeBytes(void* buffer, uint64_t expectedLength, int64_t field, int64_t occurrence) {
    const uint8_t* payload = nullptr;
    uint64_t length = 0;
    ZResult r = lengthDelimitedField(field, occurrence, kZBinaryWireBytes, &payload, &length);
    if (r.failed())
        return r;
    // The caller's buffer holds exactly the expected length.
    if (length != expectedLength)
        return kZErrFail;
    if (length > 0) {
        // A buffer must be given for a payload to land in.
        if (!buffer)
            return kZErrInvalidArguments;
        std::memcpy(buffer, payload, static_cast<size_t>(length));
    }
    return kZOK;
}

ZResult ZBinaryDecoder::dataLength(uint64_t* out, int64_t field, int64_t occurrence) {
    const uint8_t* payload = nullptr;
    uint64_t length = 0;
    ZResult r = lengthDelimitedField(field, occurrence, kZBinaryWireBytes, &payload, &length);
    if (r.ok() && out)
        *out = length;
    return r;
}

ZResult ZBinaryDecoder::nestedLength(uint64_t* out, int64_t field, int64_t occurrence) {
    const uint8_t* payload = nullptr;
    uint64_t length = 0;
    ZResult r = lengthDelimitedField(field, occurrence, kZBinaryWireNested, &payload, &length);
    if (r.ok() && out)
        *out = length;
    return r;
}

ZResult ZBinaryDecoder::decodeData(ZRef<ZData>& out, int64_t field, int64_t occurrence) {
    const uint8_t* payload = nullptr;
    uint64_t length = 0;
    ZResult r = lengthDelimitedField(field, occurrence, kZBinaryWireBytes, &payload, &length);
    if (r.failed())
        return r;
    ZRef<ZData> data = ZData::dataWithBytes(payload, static_cast<size_t>(length));
    if (!data)
        return kZErrFail;
    out = std::move(data);
    return kZOK;
}

ZResult ZBinaryDecoder::decodeString(ZRef<ZString>& out, int64_t field, int64_t occurrence) {
    const uint8_t* payload = nullptr;
    uint64_t length = 0;
    ZResult r = lengthDelimitedField(field, occurrence, kZBinaryWireText, &payload, &length);
    if (r.failed())
        return r;
    ZRef<ZString> text = ZString::stringWithBytes(payload, length, kZStringEncodingUTF8);
    // Malformed UTF-8 gives no string.
    if (!text)
        return kZErrFail;
    out = std::move(text);
    return kZOK;
}

ZResult ZBinaryDecoder::decodeValue(ZRef<ZObject>& out, int64_t field, int64_t occurrence) {
    int64_t wireType = 0;
    uint64_t position = 0;
    ZResult r = findField(field, occurrence, &wireType, &position);
    if (r.failed())
        return r;
    ZRef<ZObject> value;
    switch (wireType) {
        case kZBinaryWireInteger: {
            int64_t v = 0;
            ZResult ir = integerField(field, occurrence, &v);
            if (ir.failed())
                return ir;
            value = ZNumber::numberWithLongLong(v);
            break;
        }
        case kZBinaryWireFloat:
        case kZBinaryWireDouble: {
            int64_t foundType = 0;
            double v = 0;
            // A cut-off payload fails here with kZErrFail, unlike decodeFloat.
            if (floatingField(field, occurrence, &foundType, &v).failed())
                return kZErrFail;
            value = foundType == kZBinaryWireFloat ? ZNumber::numberWithFloat(static_cast<float>(v))
                                                   : ZNumber::numberWithDouble(v);
            break;
        }
        case kZBinaryWireBytes: {
            ZRef<ZData> data;
            ZResult dr = decodeData(data, field, occurrence);
            if (dr.failed())
                return dr;
            value = std::move(data);
            break;
        }
        case kZBinaryWireText: {
            ZRef<ZString> text;
            ZResult sr = decodeString(text, field, occurrence);
            if (sr.failed())
                return sr;
            value = std::move(text);
            break;
        }
        case kZBinaryWireNull:
            value = ZNull::null();
            break;
        default:
            // Nested records need their class; they are read with decodeNested.
            return kZErrFail;
    }
    if (!value)
        return kZErrFail;
    out = std::move(value);
    return kZOK;
}

ZResult ZBinaryDecoder::fieldNumberAtIndex(uint64_t index, int64_t* outField) {
    if (index >= m_keys.size())
        return kZErrNotFound;
    if (outField)
        *outField = ZBinaryKeyField(m_keys[static_cast<size_t>(index)]);
    return kZOK;
}

uint64_t ZBinaryDecoder::occurrenceCount(int64_t field) {
    auto [first, last] = keysOfField(field);
    return static_cast<uint64_t>(last - first);
}

ZResult ZBinaryDecoder::decodeNested(ZRef<MDataDecoder>& out, int64_t field, int64_t occurrence) {
    const uint8_t* payload = nullptr;
    uint64_t length = 0;
    ZResult r = lengthDelimitedField(field, occurrence, kZBinaryWireNested, &payload, &length);
    if (r.failed())
        return r;
    ZRef<ZBinaryDecoder> nested;
    r = createWithBytes(payload, length, nested);
    if (r.failed())
        return r;
    out = ZRef<MDataDecoder>(nested.get());
    return kZOK;
}
