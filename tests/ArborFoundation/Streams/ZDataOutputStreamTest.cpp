#include "ArborFoundation/Streams/ZDataOutputStream.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Streams/ZInputStream.h"

namespace {

TEST(ZDataOutputStreamTest, AppendsEveryWriteToTheData) {
    auto data = ZMutableData::dataWithBytes("head:", 5);
    auto stream = ZDataOutputStream::streamWithData(data.get());
    EXPECT_EQ(stream->write("abc", 3), kZOK);
    EXPECT_EQ(stream->write(nullptr, 0), kZOK);
    EXPECT_EQ(stream->write("defg", 4), kZOK);
    EXPECT_EQ(std::string(static_cast<const char*>(data->bytes()), data->length()), "head:abcdefg");
    EXPECT_EQ(stream->byteCount(), 7u);

    auto other = ZMutableData::data();
    stream->initWithData(other.get());
    EXPECT_EQ(stream->write("x", 1), kZOK);
    EXPECT_EQ(other->length(), 1u);
    EXPECT_EQ(data->length(), 12u);
}

TEST(ZDataOutputStreamTest, WithoutDataWritesFail) {
    auto stream = ZDataOutputStream::streamWithData(nullptr);
    EXPECT_EQ(stream->write("x", 1), kZErrFail);
    EXPECT_EQ(stream->byteCount(), 0u);
}

TEST(ZDataOutputStreamTest, IsAnOutputStreamThatCanBeCancelled) {
    auto stream = ZDataOutputStream::streamWithData(nullptr);
    EXPECT_EQ(stream->conformsTo(ZOutputStream::kClassName), static_cast<ZOutputStream*>(stream.get()));
    EXPECT_EQ(stream->conformsTo(ZStream::kClassName), static_cast<ZStream*>(stream.get()));
    EXPECT_EQ(stream->conformsTo(ZInputStream::kClassName), nullptr);
    EXPECT_EQ(ZConformsTo<MInputStreamAsyncRead>(stream), nullptr);
    MCancellable* cancellable = ZConformsTo<MCancellable>(stream);
    ASSERT_NE(cancellable, nullptr);
    EXPECT_FALSE(stream->isCancelled());
    cancellable->cancel();
    EXPECT_TRUE(stream->isCancelled());
    EXPECT_DOUBLE_EQ(stream->timeout(), 60.0);
    stream->setTimeout(2.5);
    EXPECT_DOUBLE_EQ(stream->timeout(), 2.5);
}

}  // namespace
