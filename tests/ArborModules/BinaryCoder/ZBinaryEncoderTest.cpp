#include "ArborModules/BinaryCoder/ZBinaryEncoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/BinaryCoder/ZBinaryCoderTestSupport.h"
#include "ArborModules/BinaryCoder/ZBinaryDecoder.h"
#include "Support/ZDebugCapture.h"

namespace {

using coder_test::Bytes;
using coder_test::bytesOf;
using coder_test::RecordingStream;
using coder_test::TestRecord;

struct EncodeCase {
    const char* name;
    std::function<ZResult(MDataEncoder&)> encode;
    Bytes bytes;
};

// The exact bytes of each field kind.
const EncodeCase kEncodeCases[] = {
    {"int 300 at 1", [](MDataEncoder& e) { return e.encodeInteger(300, 1); }, {0x10, 0xD8, 0x04}},
    {"text abc at 2", [](MDataEncoder& e) { return e.encodeString(ZString::constant("abc").get(), 2); },
     {0x28, 0x06, 0x61, 0x62, 0x63}},
    {"null at 3", [](MDataEncoder& e) { return e.encodeObject(nullptr, 3); }, {0x3A}},
    {"float 1.0 at 4", [](MDataEncoder& e) { return e.encodeFloat(1.0f, 4); }, {0x42, 0x00, 0x00, 0x80, 0x3F}},
    {"double 1.0 at 5", [](MDataEncoder& e) { return e.encodeDouble(1.0, 5); },
     {0x54, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}},
    {"int32 -1 at 1", [](MDataEncoder& e) { return e.encodeInt32(-1, 1); }, {0x10, 0x01}},
    {"uint8 255 at 0", [](MDataEncoder& e) { return e.encodeUInt8(255, 0); }, {0x00, 0xFE, 0x03}},
    {"int8 -128 at 1", [](MDataEncoder& e) { return e.encodeInt8(-128, 1); }, {0x10, 0xFF, 0x01}},
    {"uint16 65535 at 1", [](MDataEncoder& e) { return e.encodeUInt16(65535, 1); }, {0x10, 0xFE, 0xFF, 0x07}},
    {"int16 -2 at 1", [](MDataEncoder& e) { return e.encodeInt16(-2, 1); }, {0x10, 0x03}},
    {"uint32 max at 0", [](MDataEncoder& e) { return e.encodeUInt32(0xFFFFFFFFu, 0); },
     {0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0x1F}},
    {"uint64 max at 0 (the pattern of -1)", [](MDataEncoder& e) { return e.encodeUInt64(UINT64_MAX, 0); },
     {0x00, 0x01}},
    {"int64 min at 1", [](MDataEncoder& e) { return e.encodeInt64(INT64_MIN, 1); },
     {0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
    {"empty text at 7", [](MDataEncoder& e) { return e.encodeString(ZString::string().get(), 7); }, {0x78, 0x00}},
    {"two-byte key: field 16", [](MDataEncoder& e) { return e.encodeInteger(0, 16); }, {0x80, 0x02, 0x00}},
    {"field 1023", [](MDataEncoder& e) { return e.encodeInteger(0, 1023); }, {0xF0, 0x7F, 0x00}},
    {"negative field -1", [](MDataEncoder& e) { return e.encodeInteger(0, -1); }, {0x0F, 0x00}},
    {"bytes 01 02 at 3",
     [](MDataEncoder& e) {
         const uint8_t b[] = {1, 2};
         return e.encodeBytes(b, 2, 3);
     },
     {0x36, 0x04, 0x01, 0x02}},
    {"no bytes at 3", [](MDataEncoder& e) { return e.encodeBytes(nullptr, 0, 3); }, {0x36, 0x00}},
    {"text with a surrogate pair",
     [](MDataEncoder& e) {
         const ZChar units[] = {0x00E9, 0xD83D, 0xDE00};
         return e.encodeString(ZString::stringWithCharacters(units, 3).get(), 1);
     },
     {0x18, 0x0C, 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80}},
    {"number: true", [](MDataEncoder& e) { return e.encodeNumber(ZNumber::numberWithBool(true).get(), 1); },
     {0x10, 0x02}},
    {"number: int32 -3", [](MDataEncoder& e) { return e.encodeNumber(ZNumber::numberWithInt(-3).get(), 1); },
     {0x10, 0x05}},
    {"number: uint64 max",
     [](MDataEncoder& e) { return e.encodeNumber(ZNumber::numberWithUnsignedLongLong(UINT64_MAX).get(), 1); },
     {0x10, 0x01}},
    {"number: float", [](MDataEncoder& e) { return e.encodeNumber(ZNumber::numberWithFloat(1.0f).get(), 4); },
     {0x42, 0x00, 0x00, 0x80, 0x3F}},
    {"number: double", [](MDataEncoder& e) { return e.encodeNumber(ZNumber::numberWithDouble(-2.0).get(), 5); },
     {0x54, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0}},
    {"object: text", [](MDataEncoder& e) { return e.encodeObject(ZString::constant("a").get(), 2); },
     {0x28, 0x02, 0x61}},
    {"object: number", [](MDataEncoder& e) { return e.encodeObject(ZNumber::numberWithInt(300).get(), 1); },
     {0x10, 0xD8, 0x04}},
    {"object: data",
     [](MDataEncoder& e) {
         const uint8_t b[] = {0xFF};
         return e.encodeObject(ZData::dataWithBytes(b, 1).get(), 3);
     },
     {0x36, 0x02, 0xFF}},
    {"object: empty data", [](MDataEncoder& e) { return e.encodeObject(ZData::dataWithBytes(nullptr, 0).get(), 3); },
     {0x36, 0x00}},
    {"nested field 1 = 1 at 6",
     [](MDataEncoder& e) {
         ZRef<MDataEncoder> nested;
         ZResult r = e.nestedEncoder(nested);
         if (r.ok())
             r = nested->encodeInteger(1, 1);
         return r.ok() ? e.encodeNested(nested.get(), 6) : r;
     },
     {0x6C, 0x04, 0x10, 0x02}},
    {"record object at 6",
     [](MDataEncoder& e) {
         ZRef<TestRecord> record = TestRecord::create();
         record->m_number = 1;
         record->m_list = {-1, 2};
         return e.encodeObject(record.get(), 6);
     },
     {0x6C, 0x0C, 0x10, 0x02, 0x30, 0x01, 0x30, 0x04}},
    {"empty nested record at 1",
     [](MDataEncoder& e) {
         ZRef<MDataEncoder> nested;
         ZResult r = e.nestedEncoder(nested);
         return r.ok() ? e.encodeNested(nested.get(), 1) : r;
     },
     {0x1C, 0x00}},
};

TEST(ZBinaryEncoder, WritesTheExactBytesOfEachField) {
    for (const EncodeCase& c : kEncodeCases) {
        SCOPED_TRACE(c.name);
        ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
        ASSERT_EQ(c.encode(*encoder), kZOK);
        EXPECT_EQ(bytesOf(*encoder), c.bytes);

        // A stream encoder writes the same bytes.
        ZRef<RecordingStream> stream = RecordingStream::create();
        ZRef<ZBinaryEncoder> streaming = ZBinaryEncoder::createWithOutput(stream.get());
        ASSERT_EQ(c.encode(*streaming), kZOK);
        EXPECT_EQ(stream->all(), c.bytes);
    }
}

TEST(ZBinaryEncoder, RecordOfTwoFields) {
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    ASSERT_EQ(encoder->encodeInteger(300, 1), kZOK);
    ASSERT_EQ(encoder->encodeString(ZString::constant("abc").get(), 2), kZOK);
    EXPECT_EQ(bytesOf(*encoder), (Bytes{0x10, 0xD8, 0x04, 0x28, 0x06, 0x61, 0x62, 0x63}));
}

TEST(ZBinaryEncoder, UnsupportedValuesWriteNothing) {
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    const ZChar loneSurrogate[] = {0x0041, 0xD800};
    ZRef<ZArray> array = ZArray::array();
    ZRef<RecordingStream> notAnEncoderWithData = RecordingStream::create();
    ZRef<ZBinaryEncoder> streaming = ZBinaryEncoder::createWithOutput(notAnEncoderWithData.get());

    EXPECT_EQ(encoder->encodeObject(array.get(), 1), kZErrFail);
    EXPECT_EQ(encoder->encodeObject(notAnEncoderWithData.get(), 1), kZErrFail);
    EXPECT_EQ(encoder->encodeString(ZString::stringWithCharacters(loneSurrogate, 2).get(), 1), kZErrFail);
    EXPECT_EQ(encoder->encodeString(nullptr, 1), kZErrFail);
    EXPECT_EQ(encoder->encodeNumber(nullptr, 1), kZErrFail);
    EXPECT_EQ(encoder->encodeBytes(nullptr, 3, 1), kZErrInvalidArguments);
    EXPECT_EQ(encoder->encodeNested(streaming.get(), 1), kZErrInvalidArguments);
    EXPECT_EQ(encoder->encodeNested(encoder.get(), 1), kZErrInvalidArguments);
    EXPECT_EQ(encoder->encodeNested(nullptr, 1), kZErrInvalidArguments);
    EXPECT_EQ(encoder->data()->length(), 0u);
    EXPECT_EQ(ZBinaryEncoder::createWithOutput(nullptr), nullptr);
}

TEST(ZBinaryEncoder, StreamGetsOneWritePerVarintByteAndStopsAtTheFirstFailure) {
    ZRef<RecordingStream> stream = RecordingStream::create();
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::createWithOutput(stream.get());
    const uint8_t payload[] = {7, 8, 9};
    ASSERT_EQ(encoder->encodeInteger(300, 1), kZOK);
    ASSERT_EQ(encoder->encodeBytes(payload, 3, 16), kZOK);
    EXPECT_EQ(stream->m_writes,
              (std::vector<Bytes>{{0x10}, {0xD8}, {0x04}, {0x86}, {0x02}, {0x06}, {7, 8, 9}}));

    // The third write fails: the key's two bytes stay, the rest is not tried.
    ZRef<RecordingStream> failing = RecordingStream::create();
    failing->m_failAt = 2;
    failing->m_failCode = kZErrEmpty;
    ZRef<ZBinaryEncoder> blocked = ZBinaryEncoder::createWithOutput(failing.get());
    {
        ZDebugCapture capture;
        EXPECT_EQ(blocked->encodeBytes(payload, 3, 16), kZErrEmpty);
        EXPECT_EQ(capture.count("ZBinaryEncoder.cpp:"), 1u) << capture.text();
        EXPECT_EQ(capture.count(" with -102 (Socket: Empty)"), 1u) << capture.text();
    }
    EXPECT_EQ(failing->all(), (Bytes{0x86, 0x02}));
    EXPECT_EQ(blocked->data(), nullptr);
}

TEST(ZBinaryEncoder, AnswersItsNamesAndInterface) {
    ZRef<ZBinaryEncoder> encoder = ZBinaryEncoder::create();
    EXPECT_EQ(ZConformsTo<ZBinaryEncoder>(encoder), encoder.get());
    EXPECT_EQ(ZConformsTo<ZObject>(encoder), encoder.get());
    EXPECT_EQ(ZConformsTo<MDataEncoder>(encoder), static_cast<MDataEncoder*>(encoder.get()));
    EXPECT_EQ(ZConformsTo<MDataDecoder>(encoder), nullptr);
    EXPECT_STREQ(encoder->className(), "ZBinaryEncoder");

    ZRef<MDataEncoder> nested;
    ASSERT_EQ(encoder->nestedEncoder(nested), kZOK);
    EXPECT_EQ(ZRetainCount(nested.get()), 1);
    EXPECT_NE(ZConformsTo<ZBinaryEncoder>(nested.get()), encoder.get());
}

}  // namespace
