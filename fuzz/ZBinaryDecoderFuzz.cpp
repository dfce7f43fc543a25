// Feeds arbitrary bytes, as a peer could send them, to the varint reader, the
// tagged binary decoder and the bit reader. Nothing may crash, hang, leak or
// read past the bytes; values that decode must survive being written again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ArborFoundation/Common/ZByteBuffer.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/BinaryCoder/ZBinaryDecoder.h"
#include "ArborModules/BinaryCoder/ZBinaryEncoder.h"
#include "ArborModules/BinaryCoder/ZBitStreamReader.h"

namespace {

void discard(void*, const char*, size_t) {}

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// Every varint in turn; ZVarintLength must agree with the reader, and each
// value must come back from its own encoding.
void fuzzVarints(const uint8_t* data, size_t size) {
    ZByteBuffer buffer(data, size);
    while (buffer.remaining() > 0) {
        uint64_t before = buffer.position();
        int64_t length = ZVarintLength(buffer.currentPointer(), buffer.remaining());
        int64_t value = 0;
        ZResult r = buffer.readVarint(&value);
        if (r.failed()) {
            check(buffer.position() == before);
            check(r == kZErrInsufficientData ? length == -1 : (length == kZErrOverflow || length == 10));
            check(buffer.skip(1).ok());  // something remains
            continue;
        }
        check(length == static_cast<int64_t>(buffer.position() - before));
        uint8_t encoded[kZVarintMaxLength];
        uint64_t n = ZVarintEncode(value, encoded);
        ZByteBuffer again(encoded, n);
        int64_t back = 0;
        check(again.readVarint(&back).ok() && back == value && again.remaining() == 0);
    }
}

// A decoded value written again at field 0 decodes to an equal value.
void checkRoundTrip(ZObject* value) {
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    if (encoder->encodeObject(value, 0).failed())
        return;
    const ZMutableData* bytes = encoder->data();
    ZRef<ZBinaryDecoder> decoder;
    check(ZBinaryDecoder::createWithBytes(bytes->bytes(), bytes->length(), decoder).ok());
    ZRef<ZObject> back;
    check(decoder->decodeValue(back, 0, 0).ok());
    if (ZNumber* n = ZConformsTo<ZNumber>(value); n && n->isFloat() && std::isnan(n->doubleValue()))
        return;  // NaN equals nothing
    check(value->isEqual(back.get()));
}

void fuzzDecoder(MDataDecoder& decoder, int depth) {
    uint64_t count = decoder.fieldCount();
    for (uint64_t i = 0; i < count && i < 64; ++i) {
        int64_t field = 0;
        check(decoder.fieldNumberAtIndex(i, &field).ok());
        uint64_t occurrences = decoder.occurrenceCount(field);
        check(occurrences >= 1);
        for (int64_t o = 0; o <= static_cast<int64_t>(occurrences) && o < 8; ++o) {
            uint8_t u8;
            uint16_t u16;
            uint32_t u32;
            uint64_t u64;
            int8_t i8;
            int16_t i16;
            int32_t i32;
            int64_t i64;
            float f;
            double d;
            // Arbitrary input: any answer will do, as long as nothing crashes.
            (void)decoder.decodeUInt8(&u8, field, o);
            (void)decoder.decodeUInt16(&u16, field, o);
            (void)decoder.decodeUInt32(&u32, field, o);
            (void)decoder.decodeUInt64(&u64, field, o);
            (void)decoder.decodeInt8(&i8, field, o);
            (void)decoder.decodeInt16(&i16, field, o);
            (void)decoder.decodeInt32(&i32, field, o);
            (void)decoder.decodeInt64(&i64, field, o);
            (void)decoder.decodeInteger(&i64, field, o);
            (void)decoder.decodeFloat(&f, field, o);
            (void)decoder.decodeDouble(&d, field, o);
            uint8_t small[16];
            for (uint64_t n : {0, 1, 4, 16})
                (void)decoder.decodeBytes(small, n, field, o);
            ZRef<ZData> data;
            (void)decoder.decodeData(data, field, o);
            ZRef<ZString> text;
            (void)decoder.decodeString(text, field, o);
            ZRef<ZObject> value;
            if (decoder.decodeValue(value, field, o).ok())
                checkRoundTrip(value.get());
            ZRef<MDataDecoder> nested;
            if (depth < 8 && decoder.decodeNested(nested, field, o).ok())
                fuzzDecoder(*nested, depth + 1);
        }
    }
}

void fuzzBits(const uint8_t* data, size_t size) {
    if (size == 0)
        return;
    // The first byte drives the widths read from the rest.
    uint8_t seed = data[0];
    ZBitStreamReader reader(data + 1, static_cast<int64_t>(size - 1));
    for (int step = 0; step < 256; ++step) {
        int32_t n = 1 + (seed + step * 37) % 64;
        uint64_t v = 0;
        if (reader.readBits64(n, &v).failed())
            break;
        check(n == 64 || v < (uint64_t{1} << n));
        uint8_t b = 0;
        // Past the end these answer a code; only a crash would be a fault.
        (void)reader.peekBits8(1 + step % 8, &b);
        if (step % 5 == 0)
            (void)reader.skipBits(step % 13);
    }
    check(reader.remainingBytes() >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (ZDebugSetWriter(&discard, nullptr), true);
    (void)quiet;
    fuzzVarints(data, size);
    ZRef<ZBinaryDecoder> decoder = ZBinaryDecoder::create();
    (void)decoder->indexTags(data, size);  // a malformed input is decoded all the same
    fuzzDecoder(*decoder, 0);
    fuzzBits(data, size);
    return 0;
}
