#include "ArborFoundation/Common/ZWriteByteBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ArborFoundation/Common/ZByteBuffer.h"
#include "Support/ZDebugCapture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes contents(const ZWriteByteBuffer& buffer) {
    return buffer.bytes() ? Bytes(buffer.bytes(), buffer.bytes() + buffer.length()) : Bytes();
}

// Keeps each write; refuses every write from number failAt on.
class RecordingStream : public ZOutputStream {
    Z_DECLARE_CLASS();

public:
    static ZRef<RecordingStream> create() { return ZRef<RecordingStream>(new RecordingStream); }
    ZResult write(const void* bytes, uint64_t length) override {
        if (m_writes.size() >= m_failAt)
            return kZErrEOF;
        const auto* p = static_cast<const uint8_t*>(bytes);
        m_writes.emplace_back(p, p + length);
        return kZOK;
    }
    std::vector<Bytes> m_writes;
    size_t m_failAt = SIZE_MAX;

protected:
    ~RecordingStream() override = default;
};
Z_DEFINE_CLASS_NAME(RecordingStream);

TEST(ZWriteByteBuffer, VarintsAndBytesInline) {
    struct Case {
        int64_t value;
        Bytes bytes;
    };
    const Case cases[] = {{0, {0x00}},
                          {-1, {0x01}},
                          {5, {0x0A}},
                          {-65, {0x81, 0x01}},
                          {300, {0xD8, 0x04}},
                          {INT64_MIN, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}}};
    ZRef<ZWriteByteBuffer> buffer = ZWriteByteBuffer::create();
    Bytes expected;
    for (const Case& c : cases) {
        ASSERT_EQ(buffer->writeVarint(c.value), kZOK);
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    }
    const uint8_t raw[] = {0xAA, 0xBB};
    ASSERT_EQ(buffer->write(raw, 2), kZOK);
    ASSERT_EQ(buffer->write(nullptr, 3), kZOK);  // three zero bytes
    ASSERT_EQ(buffer->write(raw, 0), kZOK);
    expected.insert(expected.end(), {0xAA, 0xBB, 0, 0, 0});
    EXPECT_TRUE(buffer->isInline());
    EXPECT_EQ(contents(*buffer), expected);

    // What the writer wrote, the reader reads.
    ZByteBuffer reader(buffer->bytes(), buffer->length());
    for (const Case& c : cases) {
        int64_t v = 0;
        ASSERT_EQ(reader.readVarint(&v), kZOK);
        EXPECT_EQ(v, c.value);
    }
}

TEST(ZWriteByteBuffer, StaysInlineForExactly2048BytesThenSpills) {
    ZRef<ZWriteByteBuffer> buffer = ZWriteByteBuffer::create();
    Bytes expected(2048);
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(buffer->write(expected.data(), 2000), kZOK);
    ASSERT_EQ(buffer->write(expected.data() + 2000, 48), kZOK);
    EXPECT_TRUE(buffer->isInline());
    EXPECT_EQ(buffer->length(), 2048u);
    const uint8_t* inlineArea = buffer->bytes();

    const uint8_t one = 0x5C;
    ASSERT_EQ(buffer->write(&one, 1), kZOK);
    expected.push_back(one);
    EXPECT_FALSE(buffer->isInline());
    EXPECT_NE(buffer->bytes(), inlineArea);
    EXPECT_EQ(buffer->length(), 2049u);
    EXPECT_EQ(contents(*buffer), expected);

    ASSERT_EQ(buffer->write(nullptr, 2), kZOK);
    ASSERT_EQ(buffer->writeVarint(300), kZOK);
    expected.insert(expected.end(), {0, 0, 0xD8, 0x04});
    EXPECT_EQ(contents(*buffer), expected);

    // A varint that crosses the boundary moves whole to the heap.
    ZRef<ZWriteByteBuffer> edge = ZWriteByteBuffer::create();
    ASSERT_EQ(edge->write(nullptr, 2047), kZOK);
    ASSERT_EQ(edge->writeVarint(300), kZOK);
    EXPECT_FALSE(edge->isInline());
    ASSERT_EQ(edge->length(), 2049u);
    EXPECT_EQ(edge->bytes()[2047], 0xD8);
    EXPECT_EQ(edge->bytes()[2048], 0x04);

    // One write larger than the inline area goes straight to the heap.
    ZRef<ZWriteByteBuffer> large = ZWriteByteBuffer::create();
    Bytes big(5000, 0x42);
    ASSERT_EQ(large->write(big.data(), big.size()), kZOK);
    EXPECT_FALSE(large->isInline());
    EXPECT_EQ(contents(*large), big);
}

TEST(ZWriteByteBuffer, DirectModeWritesEachVarintByteAndReportsFailures) {
    ZRef<RecordingStream> stream = RecordingStream::create();
    ZRef<ZWriteByteBuffer> buffer = ZWriteByteBuffer::createWithStream(stream.get());
    ASSERT_NE(buffer, nullptr);
    EXPECT_FALSE(buffer->isInline());
    ASSERT_EQ(buffer->writeVarint(300), kZOK);
    ASSERT_EQ(buffer->write(nullptr, 2), kZOK);
    const uint8_t raw[] = {1, 2, 3};
    ASSERT_EQ(buffer->write(raw, 3), kZOK);
    EXPECT_EQ(stream->m_writes, (std::vector<Bytes>{{0xD8}, {0x04}, {0}, {0}, {1, 2, 3}}));
    EXPECT_EQ(buffer->bytes(), nullptr);
    EXPECT_EQ(buffer->length(), 0u);

    // The stream closes after one more byte: the varint stops there.
    stream->m_failAt = stream->m_writes.size() + 1;
    {
        ZDebugCapture capture;
        EXPECT_EQ(buffer->writeVarint(300), kZErrEOF);
        EXPECT_EQ(capture.count("ZWriteByteBuffer.cpp:"), 1u) << capture.text();
        EXPECT_EQ(capture.count("with -103 (EOF)"), 1u) << capture.text();
    }
    EXPECT_EQ(stream->m_writes.back(), Bytes{0xD8});
    EXPECT_EQ(buffer->write(nullptr, 4), kZErrEOF);
    EXPECT_EQ(buffer->write(raw, 3), kZErrEOF);
    EXPECT_EQ(ZWriteByteBuffer::createWithStream(nullptr), nullptr);
}

TEST(ZWriteByteBuffer, IsAnOutputStream) {
    ZRef<ZWriteByteBuffer> buffer = ZWriteByteBuffer::create();
    EXPECT_EQ(ZConformsTo<ZWriteByteBuffer>(buffer), buffer.get());
    EXPECT_EQ(ZConformsTo<ZOutputStream>(buffer), static_cast<ZOutputStream*>(buffer.get()));
    EXPECT_EQ(ZConformsTo<ZStream>(buffer), static_cast<ZStream*>(buffer.get()));
    EXPECT_EQ(ZConformsTo<MCancellable>(buffer), static_cast<MCancellable*>(buffer.get()));
    EXPECT_STREQ(buffer->className(), "ZWriteByteBuffer");

    // Written through the stream interface like any other stream.
    ZOutputStream* stream = buffer.get();
    ASSERT_EQ(stream->write("ab", 2), kZOK);
    EXPECT_EQ(contents(*buffer), (Bytes{'a', 'b'}));
}

}  // namespace
