#include "Engine/TLP/Protocol/TLPFraming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/Common/ZWriteByteBuffer.h"

namespace {

std::vector<uint8_t> encoded(bool isVarint, uint32_t code, const std::string& body) {
    ZRef<ZWriteByteBuffer> out = ZWriteByteBuffer::create();
    EXPECT_EQ(TLPFraming::encodeRecord(*out, isVarint, code, body.data(), body.size()), kZOK);
    return std::vector<uint8_t>(out->bytes(), out->bytes() + out->length());
}

}  // namespace

TEST(TLPFramingTest, BothFramingsOfOneRecord) {
    EXPECT_EQ(encoded(true, 62, ""), (std::vector<uint8_t>{0x02, 0x7C}));
    EXPECT_EQ(encoded(false, 62, ""), (std::vector<uint8_t>{0x3E, 0x00, 0x00, 0x00}));
    EXPECT_EQ(encoded(true, 64, "ab"), (std::vector<uint8_t>{0x08, 0x80, 0x01, 'a', 'b'}));
    EXPECT_EQ(encoded(false, 0x1234, "ab"), (std::vector<uint8_t>{0x34, 0x12, 0x02, 0x00, 'a', 'b'}));

    ZRef<ZWriteByteBuffer> out = ZWriteByteBuffer::create();
    std::string big(65536, 'x');
    EXPECT_EQ(TLPFraming::encodeRecord(*out, false, 1, big.data(), big.size()).code(), kZErrInvalidArguments);
    EXPECT_EQ(TLPFraming::encodeRecord(*out, false, 0x10000, nullptr, 0).code(), kZErrInvalidArguments);
    EXPECT_EQ(out->length(), 0u);
}

TEST(TLPFramingTest, EveryPrefixOfARecordIsIncompleteAndTheWholeDecodes) {
    for (bool isVarint : {false, true}) {
        std::vector<uint8_t> bytes = encoded(isVarint, 300, "hello");
        for (size_t n = 0; n < bytes.size(); ++n) {
            TLPRecord record;
            uint64_t consumed = 99;
            EXPECT_EQ(TLPFraming::decodeRecord(bytes.data(), n, isVarint, 1000, record, consumed).code(),
                      kZErrInsufficientData)
                << isVarint << " " << n;
            EXPECT_EQ(consumed, 99u);
        }
        bytes.push_back(0xEE);  // the next record's first byte
        TLPRecord record;
        uint64_t consumed = 0;
        ASSERT_EQ(TLPFraming::decodeRecord(bytes.data(), bytes.size(), isVarint, 1000, record, consumed), kZOK);
        EXPECT_EQ(record.code, 300u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.body), record.length), "hello");
        EXPECT_EQ(consumed, bytes.size() - 1);
    }
}

TEST(TLPFramingTest, RecordsThatCanNeverCompleteFail) {
    struct Case {
        const char* name;
        bool isVarint;
        std::vector<uint8_t> bytes;
        uint64_t limit;
    };
    const Case cases[] = {
        {"negative length", true, {0x01}, 1000},
        {"length shorter than its code", true, {0x00}, 1000},
        {"length 1, two-byte code", true, {0x02, 0x80, 0x01}, 1000},
        {"length over the limit", true, {0x80, 0x80, 0x08}, 65535},
        {"varint beyond 64 bits", true, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, 1000},
        {"legacy body over the limit", false, {0x01, 0x00, 0x00, 0x01}, 255},
    };
    for (const Case& c : cases) {
        TLPRecord record;
        uint64_t consumed = 0;
        EXPECT_EQ(TLPFraming::decodeRecord(c.bytes.data(), c.bytes.size(), c.isVarint, c.limit, record, consumed)
                      .code(),
                  kZErrFail)
            << c.name;
    }
}
