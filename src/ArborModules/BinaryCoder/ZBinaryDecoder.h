// ZBinaryDecoder: reads a record of the tagged binary format. The input is
// indexed once (keys and payload offsets); every decode then finds the n-th
// occurrence of a field by walking that index, so fields can be read in any
// order, any number of times, and unknown ones are simply never asked for.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborModules/BinaryCoder/MDataDecoder.h"

// The input bytes are borrowed, neither copied nor retained: the caller keeps
// them alive and unchanged for the decoder's whole life, nested decoders
// included. No lock: one thread at a time.
class ZBinaryDecoder : public ZObject, public MDataDecoder {
    Z_DECLARE_CLASS();

public:
    // An empty decoder, to be indexed once with indexTags.
    static ZRef<ZBinaryDecoder> create();
    // create and indexTags in one step; the decoder only on success.
    static ZResult createWithBytes(const void* bytes, uint64_t length, ZRef<ZBinaryDecoder>& out);

    // Remembers the input and indexes its keys. kZOK, or kZErrFail for a key
    // or varint cut off by the end, a negative length, a varint that does not
    // fit 64 bits, or wire type 7 (logged "unknown tag %d"); keys indexed
    // before the failure stay. A payload that runs past the end is indexed
    // and fails when decoded. kZErrInvalidArguments for a second call or null
    // bytes with a length.
    ZResult indexTags(const void* bytes, uint64_t length);

    void* conformsTo(ZClassName name) override;

    // MDataDecoder.
    ZResult decodeUInt8(uint8_t* out, int64_t field, int64_t occurrence) override;
    ZResult decodeUInt16(uint16_t* out, int64_t field, int64_t occurrence) override;
    ZResult decodeUInt32(uint32_t* out, int64_t field, int64_t occurrence) override;
    ZResult decodeUInt64(uint64_t* out, int64_t field, int64_t occurrence) override;
    ZResult decodeInt8(int8_t* out, int64_t field, int64_t occurrence) override;
    ZResult decodeInt16(int16_t* out, int64_t field, int64_t occurrence) override;
    ZResult decodeInt32(int32_t* out, int64_t field, int64_t occurrence) override;
    ZResult decodeInt64(int64_t* out, int64_t field, int64_t occurrence) override;
    ZResult decodeInteger(int64_t* out, int64_t field, int64_t occurrence) override;
    // A float payload cut off by the end answers kZErrNotFound.
    ZResult decodeFloat(float* out, int64_t field, int64_t occurrence) override;
    ZResult decodeDouble(double* out, int64_t field, int64_t occurrence) override;
    ZResult decodeBytes(void* buffer, uint64_t expectedLength, int64_t field, int64_t occurrence) override;
    ZResult decodeData(ZRef<ZData>& out, int64_t field, int64_t occurrence) override;
    // kZErrFail for bytes that are not UTF-8.
    ZResult decodeString(ZRef<ZString>& out, int64_t field, int64_t occurrence) override;
    ZResult decodeValue(ZRef<ZObject>& out, int64_t field, int64_t occurrence) override;
    uint64_t fieldCount() override { return m_keys.size(); }
    ZResult fieldNumberAtIndex(uint64_t index, int64_t* outField) override;
    uint64_t occurrenceCount(int64_t field) override;
    // The nested decoder reads within this decoder's input (not copied).
    ZResult decodeNested(ZRef<MDataDecoder>& out, int64_t field, int64_t occurrence) override;

    // The payload length of a byte-string field, checked against the input.
    ZResult dataLength(uint64_t* out, int64_t field, int64_t occurrence);
    // The payload length of a nested record field (wire type 6), checked
    // against the input but not indexed: kZErrNotFound when the field is
    // missing or of another wire type, kZErrFail when it runs past the end.
    ZResult nestedLength(uint64_t* out, int64_t field, int64_t occurrence);

protected:
    ZBinaryDecoder() = default;
    ~ZBinaryDecoder() override;

private:
    // The wire type and payload offset of the occurrence, or kZErrNotFound.
    ZResult findField(int64_t field, int64_t occurrence, int64_t* outWireType, uint64_t* outPosition) const;
    // The integer payload of a wire type 0 field.
    ZResult integerField(int64_t field, int64_t occurrence, int64_t* out) const;
    // integerField stored into a T, which keeps the low bits; out may be null.
    template <typename T>
    ZResult integerFieldAs(int64_t field, int64_t occurrence, T* out) const;
    // The bytes of a length-delimited field of the given wire type.
    ZResult lengthDelimitedField(int64_t field, int64_t occurrence, int64_t wireType, const uint8_t** outBytes,
                                 uint64_t* outLength) const;
    // A float (wire type 1) or double (2) field as a double; kZErrNotFound
    // when the payload does not fit before the end.
    ZResult floatingField(int64_t field, int64_t occurrence, int64_t* outWireType, double* out) const;
    // floatingField converted to a T (float or double); out may be null.
    template <typename T>
    ZResult floatingFieldAs(int64_t field, int64_t occurrence, T* out) const;
    // The length-delimited payload at position: kZErrFail when its length is
    // cut off, negative or runs past the end.
    ZResult payloadAt(uint64_t position, const uint8_t** outBytes, uint64_t* outLength) const;
    struct FieldOrder;
    // The run of m_byField holding the keys of one field number, in input
    // order; sorts m_byField on first use.
    std::pair<const uint64_t*, const uint64_t*> keysOfField(int64_t field) const;

    const uint8_t* m_bytes = nullptr;  // borrowed input
    uint64_t m_length = 0;
    bool m_isIndexed = false;
    // In step: each key as read (field number * 8 + wire type) and the offset
    // of its payload from the start of the input.
    std::vector<int64_t> m_keys;
    std::vector<uint64_t> m_positions;
    // Indexes into m_keys ordered by field number, then input order, so that
    // a lookup costs a binary search and reading every occurrence of every
    // field stays linear in the input. Built once, after indexing.
    mutable std::vector<uint64_t> m_byField;
};
