#include "ArborFoundation/Files/ZFileInputStream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Files/ZFileHandle.h"
#include "ArborFoundation/Files/ZPipe.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

std::string dataText(const ZData* data) {
    return data ? std::string(static_cast<const char*>(data->bytes()), data->length()) : "<null>";
}

TEST(ZFileInputStreamTest, AnswersTheStreamInterfaces) {
    ZTemporaryDirectory dir;
    ASSERT_TRUE(ZWriteFile(dir / "f", "x"));
    auto stream = ZFileInputStream::streamWithPath(ZTestString(dir / "f").get());
    ASSERT_TRUE(stream);
    for (ZClassName name : {ZFileInputStream::kClassName, ZInputStream::kClassName, ZStream::kClassName,
                            MCancellable::kClassName, MObject::kClassName, MRunLoopSourcePoll::kClassName,
                            MRunLoopSource::kClassName, MInputStreamAsyncRead::kClassName, MStreamSeeking::kClassName})
        EXPECT_TRUE(stream->conformsTo(name)) << name;
    EXPECT_FALSE(stream->conformsTo(MOutputStreamFlush::kClassName));
    // A file has no run-loop source of its own.
    EXPECT_FALSE(stream->socketInfo());
}

TEST(ZFileInputStreamTest, ReadsAFileThroughTheStreamContract) {
    ZTemporaryDirectory dir;
    ASSERT_TRUE(ZWriteFile(dir / "f", "0123456789"));
    auto stream = ZFileInputStream::streamWithPath(ZTestString(dir / "f").get());
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->waitForData(0.0), kZOK);
    char buffer[16] = {};
    uint64_t got = 0;
    EXPECT_EQ(stream->readFully(buffer, 4, &got), kZOK);
    EXPECT_EQ(std::string(buffer, got), "0123");
    EXPECT_EQ(stream->position(), 4u);
    // Asking for more than is left ends with the end and what was there.
    EXPECT_EQ(stream->readFully(buffer, 16, &got), kZErrEOF);
    EXPECT_EQ(std::string(buffer, got), "456789");
    EXPECT_EQ(stream->byteCount(), 10u);

    EXPECT_EQ(stream->seek(2), kZOK);
    EXPECT_EQ(dataText(stream->readToEnd().get()), "23456789");
    EXPECT_EQ(stream->seekToEnd(), 10u);
    EXPECT_EQ(stream->read(buffer, 4, got), kZErrEOF);
    EXPECT_EQ(got, 0u);

    EXPECT_FALSE(ZFileInputStream::streamWithPath(ZTestString(dir / "missing").get()));
    EXPECT_FALSE(ZFileInputStream::streamWithFileHandle(nullptr));
}

TEST(ZFileInputStreamTest, CancelClosesTheHandle) {
    ZTemporaryDirectory dir;
    ASSERT_TRUE(ZWriteFile(dir / "f", "abc"));
    auto handle = ZFileHandle::fileHandleForReadingAtPath(ZTestString(dir / "f").get());
    ASSERT_TRUE(handle);
    auto stream = ZFileInputStream::streamWithFileHandle(handle.get());
    ASSERT_TRUE(stream);
    const int fd = handle->nativeHandle();
    stream->cancel();
    EXPECT_TRUE(stream->isCancelled());
    EXPECT_EQ(handle->nativeHandle(), kZInvalidNativeFileHandle);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    char buffer[4];
    uint64_t got = 0;
    EXPECT_EQ(stream->read(buffer, 4, got), kZErrFail);
    EXPECT_EQ(ZData::dataWithContentsOfStream(stream.get()), nullptr);
}

TEST(ZFileInputStreamTest, WithoutAHandleEverythingFails) {
    ZTemporaryDirectory dir;
    ASSERT_TRUE(ZWriteFile(dir / "f", "abc"));
    auto stream = ZFileInputStream::streamWithPath(ZTestString(dir / "f").get());
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->setFileHandle(nullptr), kZErrFail);
    char buffer[4];
    uint64_t got = 0;
    EXPECT_EQ(stream->read(buffer, 4, got), kZErrFail);
    EXPECT_EQ(stream->waitForData(0.0), kZErrFail);
    EXPECT_EQ(stream->seek(0), kZErrFail);
    EXPECT_EQ(stream->position(), UINT64_MAX);
    // openAtPath of a missing file leaves it without one too.
    EXPECT_EQ(stream->openAtPath(ZTestString(dir / "f").get()), kZOK);
    EXPECT_EQ(stream->openAtPath(ZTestString(dir / "missing").get()), kZErrFail);
    EXPECT_EQ(stream->read(buffer, 4, got), kZErrFail);
}

TEST(ZFileInputStreamTest, ReadsAPipeUntilTheWriterCloses) {
    auto pipe = ZPipe::pipe();
    ASSERT_TRUE(pipe);
    auto stream = ZFileInputStream::streamWithFileHandle(pipe->fileHandleForReading().get());
    ASSERT_TRUE(stream);
    std::string payload;
    for (int i = 0; i < 5000; ++i)
        payload += static_cast<char>('A' + i % 26);
    std::thread writer([&] {
        auto end = pipe->fileHandleForWriting();
        // In pieces, so that the reader sees short reads.
        for (size_t at = 0; at < payload.size(); at += 700)
            EXPECT_TRUE(end->write(payload.data() + at, std::min<size_t>(700, payload.size() - at), nullptr).ok());
        EXPECT_TRUE(end->closeFile().ok());
    });
    auto data = ZData::dataWithContentsOfStream(stream.get());
    writer.join();
    EXPECT_EQ(dataText(data.get()), payload);
}

}  // namespace
