#include "ArborFoundation/Files/ZFileOutputStream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <new>
#include <string>

#include "ArborFoundation/Files/ZFileHandle.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZForkedChild.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

// A handle that takes at most a few bytes per write and says it succeeded,
// as a device that is full may.
class ShortWriteHandle : public ZFileHandle {
public:
    static ZRef<ShortWriteHandle> make() { return ZRef<ShortWriteHandle>(new ShortWriteHandle); }
    ZResult read(void*, int32_t, uint64_t*) override { return kZErrFail; }
    ZResult write(const void*, uint64_t length, uint64_t* written) override {
        if (written)
            *written = length < 3 ? length : 3;
        return kZOK;
    }
    int64_t seekToEndOfFile() override { return -1; }
    ZResult seekToFileOffset(int64_t) override { return kZErrFail; }
    int64_t offsetInFile() override { return -1; }
    ZResult closeFile() override { return kZErrFail; }
    ZNativeFileHandle nativeHandle() const override { return kZInvalidNativeFileHandle; }

protected:
    ZResult openAtPath(const char*, OpenMode) override { return kZErrFail; }
    void attachNativeHandle(ZNativeFileHandle, bool) override {}
};

TEST(ZFileOutputStreamTest, WritesCreateOrTruncateTheFile) {
    ZTemporaryDirectory dir;
    const std::string path = dir / "f";
    ASSERT_TRUE(ZWriteFile(path, "old contents"));
    auto stream = ZFileOutputStream::streamWithPath(ZTestString(path).get());
    ASSERT_TRUE(stream);
    EXPECT_EQ(ZReadFile(path), "");
    EXPECT_EQ(stream->write("hello", 5), kZOK);
    EXPECT_EQ(stream->write("", 0), kZOK);
    EXPECT_EQ(stream->offset(), 5);
    EXPECT_EQ(stream->byteCount(), 5u);
    EXPECT_EQ(ZReadFile(path), "hello");  // nothing held back

    EXPECT_EQ(stream->seekToOffset(1), kZOK);
    EXPECT_EQ(stream->write("EL", 2), kZOK);
    EXPECT_EQ(ZReadFile(path), "hELlo");
    // A negative offset is refused without moving.
    EXPECT_EQ(stream->seekToOffset(-1), kZErrFail);
    EXPECT_EQ(stream->offset(), 3);
    EXPECT_EQ(stream->seekToEnd(), 5);

    // Cancel only marks the stream; the file stays open.
    stream->cancel();
    EXPECT_TRUE(stream->isCancelled());
    EXPECT_EQ(stream->write("!", 1), kZOK);
    EXPECT_EQ(ZReadFile(path), "hELlo!");

    EXPECT_FALSE(ZFileOutputStream::streamWithPath(ZTestString(dir / "nofolder/f").get()));
    EXPECT_FALSE(ZFileOutputStream::streamWithFileHandle(nullptr));
}

TEST(ZFileOutputStreamTest, AnswersItsInterfacesAndFlushFlushesNothing) {
    ZTemporaryDirectory dir;
    auto stream = ZFileOutputStream::streamWithPath(ZTestString(dir / "f").get());
    ASSERT_TRUE(stream);
    for (ZClassName name : {ZFileOutputStream::kClassName, ZOutputStream::kClassName, ZStream::kClassName,
                            MCancellable::kClassName, MObject::kClassName, MOutputStreamFlush::kClassName})
        EXPECT_TRUE(stream->conformsTo(name)) << name;
    EXPECT_FALSE(stream->conformsTo(MStreamSeeking::kClassName));
    auto flush = ZConformsTo<MOutputStreamFlush>(stream);
    ASSERT_TRUE(flush);
    EXPECT_EQ(flush->flush(), kZErrFail);
}

TEST(ZFileOutputStreamTest, AShortWriteAnswersTheEnd) {
    auto handle = ShortWriteHandle::make();
    auto stream = ZFileOutputStream::streamWithFileHandle(handle.get());
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->write("abc", 3), kZOK);
    EXPECT_EQ(stream->write("abcdef", 6), kZErrEOF);
    EXPECT_EQ(stream->byteCount(), 6u);  // the bytes written stay counted
}

TEST(ZFileOutputStreamTest, WithoutAHandleWritesFail) {
    ZTemporaryDirectory dir;
    auto stream = ZFileOutputStream::streamWithPath(ZTestString(dir / "f").get());
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->setFileHandle(nullptr), kZErrFail);
    EXPECT_EQ(stream->write("x", 1), kZErrFail);
    EXPECT_EQ(stream->offset(), -1);
    EXPECT_EQ(stream->seekToEnd(), -1);
    EXPECT_EQ(stream->seekToOffset(0), kZErrFail);
}

TEST(ZFileOutputStreamTest, StandardOutputIsWrittenAndLeftOpen) {
    ZTemporaryDirectory dir;
    const std::string path = dir / "out";
    int code = ZRunInChild([&] {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0)
            return 1;
        close(fd);
        auto stream = ZFileOutputStream::streamWithStandardOutput();
        if (!stream || stream->write("to stdout", 9) != kZOK)
            return 2;
        stream = nullptr;
        return ::write(STDOUT_FILENO, "!", 1) == 1 ? 0 : 3;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ZReadFile(path), "to stdout!");
}

}  // namespace
