#include "ArborFoundation/Streams/ZDataInputStream.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborFoundation/Data/ZData.h"

namespace {

constexpr uint64_t kUnwritten = 0xDEADBEEF;

TEST(ZDataInputStreamTest, ReadsToTheEndThenAnswersTheEndWithoutTouchingTheCount) {
    const char bytes[] = "0123456789";
    auto stream = ZDataInputStream::streamWithBytes(bytes, 10);
    char buffer[16] = {};
    uint64_t got = kUnwritten;
    EXPECT_EQ(stream->read(buffer, 10, got), kZOK);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    got = kUnwritten;
    EXPECT_EQ(stream->read(buffer, 10, got), kZErrEOF);  // the first read at the end
    EXPECT_EQ(got, 0u);
    got = kUnwritten;
    EXPECT_EQ(stream->read(buffer, 10, got), kZErrEOF);  // once ended
    EXPECT_EQ(got, kUnwritten);
    EXPECT_EQ(stream->waitForData(0.0), kZOK);  // always "there"
    EXPECT_EQ(stream->byteCount(), 10u);
}

TEST(ZDataInputStreamTest, ShortReadsAdvanceThePosition) {
    auto data = ZData::dataWithBytes("abcdefg", 7);
    auto stream = ZDataInputStream::streamWithData(data.get());
    std::string out;
    char buffer[3];
    uint64_t got = 0;
    while (stream->read(buffer, sizeof buffer, got) == kZOK)
        out.append(buffer, got);
    EXPECT_EQ(out, "abcdefg");
    EXPECT_EQ(stream->position(), 7u);
}

TEST(ZDataInputStreamTest, WithoutBytesReadsFailButTheWaitSucceeds) {
    auto stream = ZDataInputStream::streamWithData(nullptr);
    char buffer[1];
    uint64_t got = kUnwritten;
    EXPECT_EQ(stream->read(buffer, 1, got), kZErrFail);
    EXPECT_EQ(got, kUnwritten);
    EXPECT_EQ(stream->waitForData(1.0), kZOK);
    EXPECT_EQ(stream->readFully(buffer, 1, nullptr), kZErrFail);
    EXPECT_FALSE(stream->readToEnd());

    // An empty data object is attached data: an empty stream.
    auto empty = ZData::dataWithBytes(nullptr, 0);
    stream->setData(empty.get());
    EXPECT_EQ(stream->read(buffer, 1, got), kZErrEOF);
}

TEST(ZDataInputStreamTest, SeeksWithinTheBytes) {
    const char bytes[] = "0123456789";
    auto stream = ZDataInputStream::streamWithBytes(bytes, 10);
    MStreamSeeking* seeking = ZConformsTo<MStreamSeeking>(stream);
    ASSERT_EQ(seeking, static_cast<MStreamSeeking*>(stream.get()));
    EXPECT_EQ(seeking->seek(10), kZOK);
    EXPECT_EQ(seeking->seek(11), kZErrInvalidArguments);
    EXPECT_EQ(seeking->position(), 10u);
    EXPECT_EQ(seeking->seekToEnd(), 10u);
    EXPECT_EQ(seeking->seek(4), kZOK);
    char buffer[3];
    uint64_t got = 0;
    EXPECT_EQ(stream->read(buffer, 3, got), kZOK);
    EXPECT_EQ(std::string(buffer, got), "456");

    // After the end, a seek back makes the bytes readable again.
    seeking->seekToEnd();
    EXPECT_EQ(stream->read(buffer, 3, got), kZErrEOF);
    EXPECT_EQ(seeking->seek(8), kZOK);
    EXPECT_EQ(stream->read(buffer, 3, got), kZOK);
    EXPECT_EQ(std::string(buffer, got), "89");
}

TEST(ZDataInputStreamTest, NewBytesStartOverAndReleaseTheOldData) {
    auto first = ZData::dataWithBytes("first", 5);
    auto stream = ZDataInputStream::streamWithData(first.get());
    EXPECT_EQ(first->retainCount(), 2);
    char buffer[8];
    uint64_t got = 0;
    EXPECT_EQ(stream->read(buffer, 8, got), kZOK);
    EXPECT_EQ(stream->read(buffer, 8, got), kZErrEOF);

    stream->setBytes("second", 6);
    EXPECT_EQ(first->retainCount(), 1);
    EXPECT_EQ(stream->read(buffer, 8, got), kZOK);
    EXPECT_EQ(std::string(buffer, got), "second");

    auto third = ZData::dataWithBytes("3", 1);
    stream->setData(third.get());
    EXPECT_EQ(stream->position(), 0u);
    EXPECT_EQ(stream->read(buffer, 8, got), kZOK);
    EXPECT_EQ(std::string(buffer, got), "3");
}

TEST(ZDataInputStreamTest, ConformsToItsNamesAndTheInputStreamInterfaces) {
    auto stream = ZDataInputStream::streamWithBytes("", 0);
    EXPECT_EQ(stream->conformsTo(ZDataInputStream::kClassName), stream.get());
    EXPECT_EQ(stream->conformsTo(ZInputStream::kClassName), static_cast<ZInputStream*>(stream.get()));
    EXPECT_NE(ZConformsTo<MCancellable>(stream), nullptr);
    EXPECT_NE(ZConformsTo<MRunLoopSourcePoll>(stream), nullptr);
    EXPECT_NE(ZConformsTo<MInputStreamAsyncRead>(stream), nullptr);
    EXPECT_EQ(stream->socketInfo(), nullptr);
    EXPECT_STREQ(stream->className(), "ZDataInputStream");
}

}  // namespace
