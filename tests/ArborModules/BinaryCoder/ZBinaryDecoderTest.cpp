#include "ArborModules/BinaryCoder/ZBinaryDecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNull.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/BinaryCoder/ZBinaryCoderTestSupport.h"
#include "ArborModules/BinaryCoder/ZBinaryEncoder.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZTestStrings.h"

namespace {

using coder_test::Bytes;
using coder_test::bytesOf;
using coder_test::TestRecord;

// The input and its decoder: the decoder borrows the bytes, so they live
// together.
struct Indexed {
    explicit Indexed(Bytes input, ZResult expected = kZOK)
        : bytes(std::move(input)), decoder(ZBinaryDecoder::create()) {
        EXPECT_EQ(decoder->indexTags(bytes.data(), bytes.size()), expected);
    }
    Bytes bytes;
    ZRef<ZBinaryDecoder> decoder;
};

TEST(ZBinaryDecoder, ReadsTheExampleRecord) {
    const Bytes bytes = {0x10, 0xD8, 0x04, 0x28, 0x06, 0x61, 0x62, 0x63};
    Indexed input(std::move(bytes));
    ZRef<ZBinaryDecoder>& decoder = input.decoder;
    EXPECT_EQ(decoder->fieldCount(), 2u);
    int64_t field = -1;
    ASSERT_EQ(decoder->fieldNumberAtIndex(1, &field), kZOK);
    EXPECT_EQ(field, 2);
    EXPECT_EQ(decoder->fieldNumberAtIndex(2, &field), kZErrNotFound);

    int64_t number = 0;
    ZRef<ZString> text;
    // Any order, any number of times, the same answer.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(decoder->decodeString(text, 2, 0), kZOK);
        EXPECT_EQ(ZTestText(text), "abc");
        ASSERT_EQ(decoder->decodeInteger(&number, 1, 0), kZOK);
        EXPECT_EQ(number, 300);
    }
    uint8_t low = 0;
    ASSERT_EQ(decoder->decodeUInt8(&low, 1, 0), kZOK);
    EXPECT_EQ(low, 44);  // 300 keeps its low 8 bits

    // A field of the wrong wire type is not found and leaves the output alone.
    int32_t untouched = 99;
    EXPECT_EQ(decoder->decodeInt32(&untouched, 2, 0), kZErrNotFound);
    EXPECT_EQ(untouched, 99);
    EXPECT_EQ(decoder->decodeString(text, 1, 0), kZErrNotFound);
    EXPECT_EQ(decoder->decodeInteger(&number, 5, 0), kZErrNotFound);
    EXPECT_EQ(decoder->decodeInteger(&number, 1, -1), kZErrNotFound);
    EXPECT_EQ(ZTestText(text), "abc");
}

TEST(ZBinaryDecoder, IntegerWidthsKeepTheLowBits) {
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    EXPECT_TRUE(encoder->encodeInt64(-2, 1).ok());
    EXPECT_TRUE(encoder->encodeUInt64(0x1234567890ABCDEFull, 2).ok());
    Indexed input(bytesOf(*encoder));
    ZRef<ZBinaryDecoder>& decoder = input.decoder;
    struct Out {
        uint8_t u8;
        uint16_t u16;
        uint32_t u32;
        uint64_t u64;
        int8_t i8;
        int16_t i16;
        int32_t i32;
        int64_t i64;
    } a{}, b{};
    for (auto [out, field] : {std::pair{&a, 1}, std::pair{&b, 2}}) {
        ASSERT_EQ(decoder->decodeUInt8(&out->u8, field, 0), kZOK);
        ASSERT_EQ(decoder->decodeUInt16(&out->u16, field, 0), kZOK);
        ASSERT_EQ(decoder->decodeUInt32(&out->u32, field, 0), kZOK);
        ASSERT_EQ(decoder->decodeUInt64(&out->u64, field, 0), kZOK);
        ASSERT_EQ(decoder->decodeInt8(&out->i8, field, 0), kZOK);
        ASSERT_EQ(decoder->decodeInt16(&out->i16, field, 0), kZOK);
        ASSERT_EQ(decoder->decodeInt32(&out->i32, field, 0), kZOK);
        ASSERT_EQ(decoder->decodeInt64(&out->i64, field, 0), kZOK);
    }
    EXPECT_EQ(a.u8, 0xFE);
    EXPECT_EQ(a.u16, 0xFFFE);
    EXPECT_EQ(a.u32, 0xFFFFFFFEu);
    EXPECT_EQ(a.u64, 0xFFFFFFFFFFFFFFFEull);
    EXPECT_EQ(a.i8, -2);
    EXPECT_EQ(a.i16, -2);
    EXPECT_EQ(a.i32, -2);
    EXPECT_EQ(a.i64, -2);
    EXPECT_EQ(b.u8, 0xEF);
    EXPECT_EQ(b.u16, 0xCDEF);
    EXPECT_EQ(b.u32, 0x90ABCDEFu);
    EXPECT_EQ(b.u64, 0x1234567890ABCDEFull);
    EXPECT_EQ(b.i8, static_cast<int8_t>(0xEF));
    EXPECT_EQ(b.i32, static_cast<int32_t>(0x90ABCDEF));
}

TEST(ZBinaryDecoder, RepeatedFieldsAreOccurrences) {
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    EXPECT_TRUE(encoder->encodeInteger(10, 4).ok());
    EXPECT_TRUE(encoder->encodeString(ZString::constant("x").get(), 9).ok());
    EXPECT_TRUE(encoder->encodeInteger(20, 4).ok());
    EXPECT_TRUE(encoder->encodeDouble(2.5, 4).ok());  // occurrences count over all wire types
    EXPECT_TRUE(encoder->encodeInteger(30, 4).ok());
    Indexed input(bytesOf(*encoder));
    ZRef<ZBinaryDecoder>& decoder = input.decoder;
    EXPECT_EQ(decoder->occurrenceCount(4), 4u);
    EXPECT_EQ(decoder->occurrenceCount(9), 1u);
    EXPECT_EQ(decoder->occurrenceCount(5), 0u);
    const int64_t expected[] = {10, 20, 0, 30};
    for (int64_t i : {0, 1, 3}) {
        int64_t v = 0;
        ASSERT_EQ(decoder->decodeInteger(&v, 4, i), kZOK);
        EXPECT_EQ(v, expected[i]);
    }
    int64_t v = 0;
    EXPECT_EQ(decoder->decodeInteger(&v, 4, 2), kZErrNotFound);  // the double
    EXPECT_EQ(decoder->decodeInteger(&v, 4, 4), kZErrNotFound);
    double d = 0;
    ASSERT_EQ(decoder->decodeDouble(&d, 4, 2), kZOK);
    EXPECT_EQ(d, 2.5);
}

// Reading every occurrence of many fields costs one pass over the keys, not a
// walk from the first key per lookup: with the walk, the 400,000 lookups
// below take hundreds of billions of steps and the test never ends.
TEST(ZBinaryDecoder, ReadingEveryOccurrenceIsLinear) {
    constexpr int64_t kCount = 200000;
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    for (int64_t i = 0; i < kCount; ++i) {
        ASSERT_TRUE(encoder->encodeInteger(i, 1).ok());
        ASSERT_TRUE(encoder->encodeInteger(-i, 1000 + i).ok());  // a distinct field each time
    }
    Indexed input(bytesOf(*encoder));
    ZRef<ZBinaryDecoder>& decoder = input.decoder;
    ASSERT_EQ(decoder->occurrenceCount(1), static_cast<uint64_t>(kCount));
    for (int64_t i = 0; i < kCount; ++i) {
        int64_t a = 0;
        int64_t b = 0;
        ASSERT_EQ(decoder->decodeInteger(&a, 1, i), kZOK);
        ASSERT_EQ(decoder->decodeInteger(&b, 1000 + i, 0), kZOK);
        ASSERT_EQ(a, i);
        ASSERT_EQ(b, -i);
    }
    int64_t v = 0;
    EXPECT_EQ(decoder->decodeInteger(&v, 1, kCount), kZErrNotFound);
    EXPECT_EQ(decoder->occurrenceCount(1000 + kCount), 0u);
}

TEST(ZBinaryDecoder, FloatsConvertBetweenWidths) {
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    EXPECT_TRUE(encoder->encodeDouble(0.1, 1).ok());
    EXPECT_TRUE(encoder->encodeFloat(0.1f, 2).ok());
    EXPECT_TRUE(encoder->encodeFloat(-INFINITY, 3).ok());
    Indexed input(bytesOf(*encoder));
    ZRef<ZBinaryDecoder>& decoder = input.decoder;
    float f = 0;
    double d = 0;
    ASSERT_EQ(decoder->decodeFloat(&f, 1, 0), kZOK);
    EXPECT_EQ(f, 0.1f);
    ASSERT_EQ(decoder->decodeDouble(&d, 2, 0), kZOK);
    EXPECT_EQ(d, static_cast<double>(0.1f));
    ASSERT_EQ(decoder->decodeDouble(&d, 3, 0), kZOK);
    EXPECT_EQ(d, -INFINITY);

    ZRef<ZObject> value;
    ASSERT_EQ(decoder->decodeValue(value, 1, 0), kZOK);
    ZNumber* number = ZConformsTo<ZNumber>(value);
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->numberType(), ZNumberTypeDouble);
    EXPECT_EQ(number->doubleValue(), 0.1);
    ASSERT_EQ(decoder->decodeValue(value, 2, 0), kZOK);
    number = ZConformsTo<ZNumber>(value);
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->numberType(), ZNumberTypeFloat);
    EXPECT_EQ(number->floatValue(), 0.1f);
    int64_t i = 0;
    EXPECT_EQ(decoder->decodeInteger(&i, 1, 0), kZErrNotFound);
}

TEST(ZBinaryDecoder, ValuesByWireType) {
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    const uint8_t raw[] = {0, 1, 2, 3, 4};
    EXPECT_TRUE(encoder->encodeInteger(-7, 0).ok());
    EXPECT_TRUE(encoder->encodeBytes(raw, 5, 1).ok());
    EXPECT_TRUE(encoder->encodeString(ZString::constant("h\xC3\xA9").get(), 2).ok());
    EXPECT_TRUE(encoder->encodeObject(nullptr, 3).ok());
    ZRef<ZBinaryEncoder> inner = ZBinaryEncoder::create();
    EXPECT_TRUE(inner->encodeInteger(1, 1).ok());
    EXPECT_TRUE(encoder->encodeNested(inner.get(), 4).ok());
    Indexed input(bytesOf(*encoder));
    ZRef<ZBinaryDecoder>& decoder = input.decoder;

    ZRef<ZObject> value;
    ASSERT_EQ(decoder->decodeValue(value, 0, 0), kZOK);
    ASSERT_NE(ZConformsTo<ZNumber>(value), nullptr);
    EXPECT_EQ(ZConformsTo<ZNumber>(value)->longLongValue(), -7);

    ASSERT_EQ(decoder->decodeValue(value, 1, 0), kZOK);
    ZData* data = ZConformsTo<ZData>(value);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Bytes(static_cast<const uint8_t*>(data->bytes()), static_cast<const uint8_t*>(data->bytes()) + 5),
              Bytes(raw, raw + 5));

    ASSERT_EQ(decoder->decodeValue(value, 2, 0), kZOK);
    ASSERT_NE(ZConformsTo<ZString>(value), nullptr);
    EXPECT_STREQ(ZConformsTo<ZString>(value)->UTF8String(), "h\xC3\xA9");

    ASSERT_EQ(decoder->decodeValue(value, 3, 0), kZOK);
    EXPECT_EQ(value.get(), static_cast<ZObject*>(ZNull::null().get()));

    // Nested records need their class: refused, output kept.
    EXPECT_EQ(decoder->decodeValue(value, 4, 0), kZErrFail);
    EXPECT_EQ(value.get(), static_cast<ZObject*>(ZNull::null().get()));

    uint8_t exact[5] = {};
    uint8_t small[4] = {9, 9, 9, 9};
    ASSERT_EQ(decoder->decodeBytes(exact, 5, 1, 0), kZOK);
    EXPECT_EQ(std::memcmp(exact, raw, 5), 0);
    EXPECT_EQ(decoder->decodeBytes(small, 4, 1, 0), kZErrFail);
    EXPECT_EQ(small[0], 9);
    uint64_t length = 0;
    ASSERT_EQ(decoder->dataLength(&length, 1, 0), kZOK);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(decoder->dataLength(&length, 2, 0), kZErrNotFound);
}

TEST(ZBinaryDecoder, NestedRecordsRoundTrip) {
    ZRef<TestRecord> record = TestRecord::create();
    record->m_number = -42;
    record->m_name = ZString::constant("name");
    record->m_list = {1, INT64_MIN, 3};
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    ASSERT_EQ(encoder->encodeInteger(5, 1), kZOK);
    ASSERT_EQ(encoder->encodeObject(record.get(), 2), kZOK);
    ASSERT_EQ(encoder->encodeObject(record.get(), 2), kZOK);

    Bytes bytes = bytesOf(*encoder);
    Indexed input(std::move(bytes));
    ZRef<ZBinaryDecoder>& decoder = input.decoder;
    EXPECT_EQ(decoder->fieldCount(), 3u);  // a nested record is one field
    ZRef<MDataDecoder> nested;
    ASSERT_EQ(decoder->decodeNested(nested, 2, 1), kZOK);
    EXPECT_EQ(ZRetainCount(nested.get()), 1);
    ZRef<TestRecord> copy = TestRecord::create();
    ASSERT_EQ(copy->decodeWithCoder(*nested), kZOK);
    EXPECT_EQ(copy->m_number, -42);
    EXPECT_EQ(ZTestText(copy->m_name), "name");
    EXPECT_EQ(copy->m_list, record->m_list);
    EXPECT_EQ(nested->fieldCount(), 5u);

    ZRef<MDataDecoder> kept = nested;
    EXPECT_EQ(decoder->decodeNested(nested, 1, 0), kZErrNotFound);
    EXPECT_EQ(nested, kept);
}

struct MalformedCase {
    const char* name;
    Bytes bytes;
    ZResult indexResult;
    uint64_t fieldCount;
};

// Peer input that is cut off or malformed: indexing fails or the decode of
// the bad field does, and nothing is read past the end.
const MalformedCase kMalformed[] = {
    {"empty", {}, kZOK, 0},
    {"key cut off", {0x80}, kZErrFail, 0},
    {"integer cut off", {0x10, 0xD8}, kZErrFail, 1},
    {"second field cut off", {0x20, 0x02, 0x10, 0x80}, kZErrFail, 2},
    {"length cut off", {0x16, 0x80}, kZErrFail, 1},
    {"negative length", {0x16, 0x01, 0xAA}, kZErrFail, 1},
    {"wire type 7", {0x20, 0x02, 0x1E}, kZErrFail, 2},
    {"eleven-byte key", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, kZErrFail, 0},
    {"eleven-byte integer", {0x10, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, kZErrFail, 1},
    {"bytes past the end", {0x16, 0x0A, 0x01, 0x02}, kZOK, 1},
    {"huge length", {0x16, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00}, kZOK, 1},
    {"float cut off", {0x12, 0x00, 0x00}, kZOK, 1},
    {"double cut off", {0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, kZOK, 1},
    {"text not UTF-8", {0x18, 0x04, 0xC3, 0x28}, kZOK, 1},
    {"nested record with a bad key", {0x1C, 0x02, 0x0E}, kZOK, 1},
    {"nested record past the end", {0x1C, 0x08, 0x10, 0x02}, kZOK, 1},
};

TEST(ZBinaryDecoder, MalformedInputFailsWithoutReadingPastTheEnd) {
    for (const MalformedCase& c : kMalformed) {
        SCOPED_TRACE(c.name);
        // A heap copy of exactly the bytes, so that the sanitizer sees any
        // read beyond them.
        auto* exact = new uint8_t[c.bytes.size()];
        if (!c.bytes.empty())
            std::memcpy(exact, c.bytes.data(), c.bytes.size());
        ZRef<ZBinaryDecoder> decoder = ZBinaryDecoder::create();
        {
            ZDebugCapture quiet;
            EXPECT_EQ(decoder->indexTags(exact, c.bytes.size()), c.indexResult);
        }
        EXPECT_EQ(decoder->fieldCount(), c.fieldCount);

        // Field 1 decoded every way: each answers a code; outputs untouched
        // on failure.
        ZRef<ZData> data = ZData::dataWithBytes("k", 1);
        ZRef<ZString> text = ZString::constant("kept");
        ZRef<ZObject> value = data;
        ZRef<MDataDecoder> nested;
        int64_t i = 77;
        float f = 7;
        double d = 7;
        uint8_t buffer[16] = {};
        {
            ZDebugCapture quiet;
            // Any code will do for these; they must only not crash.
            (void)decoder->decodeInteger(&i, 1, 0);
            (void)decoder->decodeFloat(&f, 1, 0);
            (void)decoder->decodeDouble(&d, 1, 0);
            for (uint64_t n : {0, 1, 2, 10})
                (void)decoder->decodeBytes(buffer, n, 1, 0);
            EXPECT_NE(decoder->decodeData(data, 1, 0), kZOK);
            EXPECT_NE(decoder->decodeString(text, 1, 0), kZOK);
            EXPECT_NE(decoder->decodeValue(value, 1, 0), kZOK);
            EXPECT_NE(decoder->decodeNested(nested, 1, 0), kZOK);
        }
        EXPECT_EQ(data->length(), 1u);
        EXPECT_EQ(ZTestText(text), "kept");
        EXPECT_EQ(value.get(), static_cast<ZObject*>(data.get()));
        EXPECT_EQ(nested, nullptr);
        decoder = nullptr;
        delete[] exact;
    }
}

TEST(ZBinaryDecoder, CutOffPayloadsAnswerTheirCodes) {
    // A byte string longer than the input: indexed, its decode fails.
    Indexed input(Bytes{0x10, 0x02, 0x36, 0x0A, 0x01});
    ZRef<ZBinaryDecoder>& decoder = input.decoder;
    EXPECT_EQ(decoder->fieldCount(), 2u);
    ZRef<ZData> data;
    EXPECT_EQ(decoder->decodeData(data, 3, 0), kZErrFail);
    EXPECT_EQ(data, nullptr);
    int64_t v = 0;
    ASSERT_EQ(decoder->decodeInteger(&v, 1, 0), kZOK);
    EXPECT_EQ(v, 1);

    // A float cut off: decodeFloat answers not found, decodeValue a failure.
    Indexed floatInput(Bytes{0x12, 0x00, 0x00, 0x80});
    decoder = floatInput.decoder;
    float f = 5;
    ZRef<ZObject> value;
    EXPECT_EQ(decoder->decodeFloat(&f, 1, 0), kZErrNotFound);
    EXPECT_EQ(f, 5);
    EXPECT_EQ(decoder->decodeValue(value, 1, 0), kZErrFail);
}

TEST(ZBinaryDecoder, IndexingFailuresKeepEarlierKeysAndLogUnknownTags) {
    ZDebugCapture capture;
    Indexed input(Bytes{0x10, 0x02, 0x1E, 0x10, 0x04}, kZErrFail);
    ZRef<ZBinaryDecoder>& decoder = input.decoder;
    EXPECT_NE(capture.text().find("unknown tag 7"), std::string::npos) << capture.text();
    EXPECT_EQ(decoder->fieldCount(), 2u);
    int64_t v = 0;
    ASSERT_EQ(decoder->decodeInteger(&v, 1, 0), kZOK);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(decoder->occurrenceCount(1), 2u);  // the wire type 7 key counts

    // Once indexed, a decoder keeps its input.
    const uint8_t other[] = {0x10, 0x06};
    EXPECT_EQ(decoder->indexTags(other, 2), kZErrInvalidArguments);
    EXPECT_EQ(decoder->fieldCount(), 2u);
    EXPECT_EQ(ZBinaryDecoder::create()->indexTags(nullptr, 3), kZErrInvalidArguments);
    EXPECT_EQ(ZBinaryDecoder::create()->indexTags(nullptr, 0), kZOK);
}

TEST(ZBinaryDecoder, UnknownFieldsAreSkipped) {
    // A newer peer's record: known fields 1 and 2 among fields of every wire
    // type this reader has never heard of.
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    const uint8_t blob[] = {0x10, 0x02, 0x80};  // looks like fields, is a payload
    ZRef<ZBinaryEncoder> inner = ZBinaryEncoder::create();
    EXPECT_TRUE(inner->encodeString(ZString::constant("deep").get(), 1).ok());
    EXPECT_TRUE(encoder->encodeBytes(blob, 3, 100).ok());
    EXPECT_TRUE(encoder->encodeInteger(11, 1).ok());
    EXPECT_TRUE(encoder->encodeFloat(1.5f, 101).ok());
    EXPECT_TRUE(encoder->encodeNested(inner.get(), 102).ok());
    EXPECT_TRUE(encoder->encodeObject(nullptr, 103).ok());
    EXPECT_TRUE(encoder->encodeDouble(3.0, 104).ok());
    EXPECT_TRUE(encoder->encodeString(ZString::constant("two").get(), 2).ok());
    EXPECT_TRUE(encoder->encodeInteger(INT64_MAX, 105).ok());

    Indexed input(bytesOf(*encoder));
    ZRef<ZBinaryDecoder>& decoder = input.decoder;
    EXPECT_EQ(decoder->fieldCount(), 8u);
    int64_t one = 0;
    ZRef<ZString> two;
    ASSERT_EQ(decoder->decodeInteger(&one, 1, 0), kZOK);
    ASSERT_EQ(decoder->decodeString(two, 2, 0), kZOK);
    EXPECT_EQ(one, 11);
    EXPECT_EQ(ZTestText(two), "two");
    EXPECT_EQ(decoder->occurrenceCount(1), 1u);
}

TEST(ZBinaryDecoder, AnswersItsNamesAndInterface) {
    ZRef<ZBinaryDecoder> decoder = ZBinaryDecoder::create();
    EXPECT_EQ(ZConformsTo<ZBinaryDecoder>(decoder), decoder.get());
    EXPECT_EQ(ZConformsTo<MDataDecoder>(decoder), static_cast<MDataDecoder*>(decoder.get()));
    EXPECT_EQ(ZConformsTo<MDataEncoder>(decoder), nullptr);
    EXPECT_STREQ(decoder->className(), "ZBinaryDecoder");
    int64_t v = 0;
    EXPECT_EQ(decoder->decodeInteger(&v, 0, 0), kZErrNotFound);
}

}  // namespace
