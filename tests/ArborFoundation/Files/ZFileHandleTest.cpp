#include "ArborFoundation/Files/ZFileHandle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZForkedChild.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

std::string dataText(const ZData* data) {
    return data ? std::string(static_cast<const char*>(data->bytes()), data->length()) : "<null>";
}

// Reads what is left through the handle, in small steps.
std::string readAll(ZFileHandle* handle) {
    std::string text;
    char buffer[7];
    uint64_t got = 0;
    while (handle->read(buffer, sizeof buffer, &got) == kZOK)
        text.append(buffer, got);
    return text;
}

TEST(ZFileHandleTest, ReadingAtTheEndAnswersEOFWithNoBytes) {
    ZTemporaryDirectory dir;
    ASSERT_TRUE(ZWriteFile(dir / "f", "abc"));
    auto handle = ZFileHandle::fileHandleForReadingAtPath(ZTestString(dir / "f").get());
    ASSERT_TRUE(handle);
    EXPECT_EQ(readAll(handle.get()), "abc");
    char buffer[4];
    uint64_t got = 99;
    EXPECT_EQ(handle->read(buffer, sizeof buffer, &got), kZErrEOF);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(handle->read(buffer, sizeof buffer, nullptr), kZErrEOF);
    EXPECT_EQ(handle->waitForData(5.0), kZOK);  // never waits
    // A negative count would be a huge one to the system: refused.
    EXPECT_EQ(handle->read(buffer, -1, &got), kZErrInvalidArguments);
}

TEST(ZFileHandleTest, WritingCreatesOrTruncatesAndAppendingKeepsTheContents) {
    ZTemporaryDirectory dir;
    const std::string path = dir / "f";
    ASSERT_TRUE(ZWriteFile(path, "0123456789"));

    // Writing truncates an existing file to 0 bytes.
    ZRef<ZFileHandle> writer;
    ASSERT_EQ(ZFileHandle::openForWriting(ZTestString(path).get(), writer), kZOK);
    EXPECT_EQ(writer->offsetInFile(), 0);
    EXPECT_EQ(ZReadFile(path), "");
    uint64_t written = 0;
    EXPECT_EQ(writer->write("hello", 5, &written), kZOK);
    EXPECT_EQ(written, 5u);
    EXPECT_EQ(writer->offsetInFile(), 5);
    writer = nullptr;
    EXPECT_EQ(ZReadFile(path), "hello");

    // Appending positions at the end of an existing file.
    auto appender = ZFileHandle::fileHandleForAppendingAtPath(ZTestString(path).get());
    ASSERT_TRUE(appender);
    EXPECT_EQ(appender->offsetInFile(), 5);
    EXPECT_EQ(appender->write(" world", 6, nullptr), kZOK);
    appender = nullptr;
    EXPECT_EQ(ZReadFile(path), "hello world");

    // Appending to a missing file creates it and positions at 0.
    auto created = ZFileHandle::fileHandleForAppendingAtPath(ZTestString(dir / "new").get());
    ASSERT_TRUE(created);
    EXPECT_EQ(created->offsetInFile(), 0);
    EXPECT_TRUE(ZPathExists(dir / "new"));
}

TEST(ZFileHandleTest, FailedOpensAnswerTheMappedCodeAndLeaveTheOutParameter) {
    ZTemporaryDirectory dir;
    ASSERT_TRUE(ZWriteFile(dir / "file", "x"));
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);

    using Opener = ZResult (*)(const ZString*, ZRef<ZFileHandle>&);
    struct Case {
        const char* name;
        Opener open;
        std::string path;
        int32_t expected;
    };
    const Case cases[] = {
        {"missing file", &ZFileHandle::openForReading, dir / "missing", kZErrFileNotFound},
        {"missing folder", &ZFileHandle::openForReading, dir / "nofolder/file", kZErrFileNotFound},
        {"missing folder (write)", &ZFileHandle::openForWriting, dir / "nofolder/file", kZErrFileNotFound},
        {"missing folder (append)", &ZFileHandle::openForAppending, dir / "nofolder/file", kZErrFileNotFound},
        {"dangling link", &ZFileHandle::openForReading, dir / "dangling", kZErrFileNotFound},
        {"file as a folder", &ZFileHandle::openForReading, dir / "file/x", kZErrFail},
        {"directory (read)", &ZFileHandle::openForReading, dir / "sub", kZErrFail},
        {"directory (write)", &ZFileHandle::openForWriting, dir / "sub", kZErrFail},
        {"empty path", &ZFileHandle::openForReading, "", kZErrFileNotFound},
        // Handed to the system as they are: ".." and links resolve there.
        {"dot-dot", &ZFileHandle::openForReading, dir / "sub/../file", kZOK},
        {"link", &ZFileHandle::openForReading, dir / "link", kZOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto sentinel = ZFileHandle::fileHandleWithNativeHandle(kZInvalidNativeFileHandle, /*owns=*/false);
        ZRef<ZFileHandle> out = sentinel;
        EXPECT_EQ(c.open(ZTestString(c.path).get(), out).code(), c.expected);
        if (c.expected != kZOK)
            EXPECT_EQ(out.get(), sentinel.get());
        else
            EXPECT_NE(out.get(), sentinel.get());
    }

    // A path the system cannot be given: null, or with a zero unit (which
    // would name another file).
    ZRef<ZFileHandle> out;
    EXPECT_EQ(ZFileHandle::openForReading(nullptr, out), kZErrFail);
    const ZChar withZero[] = {'f', 'i', 'l', 'e', 0, 'x'};
    auto zeroPath =
        ZTestString(dir.path() + "/")->stringByAppendingString(ZString::stringWithCharacters(withZero, 6).get());
    EXPECT_EQ(ZFileHandle::openForWriting(zeroPath.get(), out), kZErrFail);
    EXPECT_FALSE(out);
    EXPECT_EQ(ZReadFile(dir / "file"), "x");  // not truncated
    EXPECT_FALSE(ZFileHandle::fileHandleForReadingAtPath(ZTestString(dir / "missing").get()));
}

TEST(ZFileHandleTest, UnreadableFilesAreRefusedWithAccessDenied) {
    ZTemporaryDirectory dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_TRUE(ZWriteFile(dir / "secret", "s"));
    ASSERT_EQ(chmod((dir / "secret").c_str(), 0600), 0);
    const std::string path = dir / "secret";
    // Root reads everything, so the check runs as an ordinary user.
    int code = ZRunInChild([&] {
        if (!ZDropPrivileges())
            return 10;
        ZRef<ZFileHandle> out;
        if (ZFileHandle::openForReading(ZTestString(path).get(), out) != kZErrFileAccessDenied)
            return 1;
        if (ZFileHandle::openForWriting(ZTestString(path).get(), out) != kZErrFileAccessDenied)
            return 2;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ZReadFile(path), "s");
}

TEST(ZFileHandleTest, AFileOpenForWritingElsewhereCanBeRead) {
    ZTemporaryDirectory dir;
    const std::string path = dir / "shared";
    int ready[2];
    int done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    // The child keeps the file open for writing until told to stop.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto writer = ZFileHandle::fileHandleForWritingAtPath(ZTestString(path).get());
        if (!writer || writer->write("shared", 6, nullptr) != kZOK)
            _exit(1);
        char c = 'r';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(done[0], &c, 1);
        _exit(0);
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    auto reader = ZFileHandle::fileHandleForReadingAtPath(ZTestString(path).get());
    EXPECT_TRUE(reader);
    if (reader) {
        EXPECT_EQ(readAll(reader.get()), "shared");
    }
    ASSERT_EQ(::write(done[1], "x", 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        close(fd);
}

TEST(ZFileHandleTest, SeeksMoveTheOffset) {
    ZTemporaryDirectory dir;
    ASSERT_TRUE(ZWriteFile(dir / "f", "0123456789"));
    auto handle = ZFileHandle::fileHandleForReadingAtPath(ZTestString(dir / "f").get());
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->seekToEndOfFile(), 10);
    EXPECT_EQ(handle->offsetInFile(), 10);
    EXPECT_EQ(handle->seekToFileOffset(4), kZOK);
    EXPECT_EQ(readAll(handle.get()), "456789");
    EXPECT_EQ(handle->seekToFileOffset(-1), kZErrFail);
    EXPECT_EQ(handle->offsetInFile(), 10);
    EXPECT_EQ(handle->reservedOperation(), kZErrFail);
    EXPECT_EQ(handle->synchronizeFile(), kZErrFail);
}

TEST(ZFileHandleTest, ReadDataToEndOfFileGivesWhatIsLeft) {
    ZTemporaryDirectory dir;
    std::string thirty;
    for (int i = 0; i < 30; ++i)
        thirty += static_cast<char>('a' + i % 26);
    ASSERT_TRUE(ZWriteFile(dir / "f", thirty));
    auto handle = ZFileHandle::fileHandleForReadingAtPath(ZTestString(dir / "f").get());
    ASSERT_TRUE(handle);
    char buffer[10];
    uint64_t got = 0;
    ASSERT_EQ(handle->read(buffer, 10, &got), kZOK);
    ASSERT_EQ(got, 10u);
    auto rest = handle->readDataToEndOfFile();
    EXPECT_EQ(dataText(rest.get()), thirty.substr(10));
    EXPECT_EQ(handle->offsetInFile(), 30);
    // At the end nothing is left: null, as the read there answers the end.
    EXPECT_FALSE(handle->readDataToEndOfFile());
    // Positioned past the end.
    ASSERT_EQ(handle->seekToFileOffset(100), kZOK);
    EXPECT_FALSE(handle->readDataToEndOfFile());

    // More than one signed 32-bit request can ask for: null, without
    // reading (the file is sparse, so it takes no room).
    const std::string big = dir / "big";
    int fd = open(big.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0x80000000LL), 0);
    close(fd);
    auto bigHandle = ZFileHandle::fileHandleForReadingAtPath(ZTestString(big).get());
    ASSERT_TRUE(bigHandle);
    EXPECT_FALSE(bigHandle->readDataToEndOfFile());
    EXPECT_EQ(bigHandle->offsetInFile(), 0);
    ASSERT_EQ(bigHandle->seekToFileOffset(0x80000000LL - 5), kZOK);
    EXPECT_EQ(dataText(bigHandle->readDataToEndOfFile().get()), std::string(5, '\0'));

    // Not seekable (a pipe): null.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto pipeEnd = ZFileHandle::fileHandleWithNativeHandle(fds[0], /*owns=*/true);
    EXPECT_FALSE(pipeEnd->readDataToEndOfFile());
    close(fds[1]);
}

TEST(ZFileHandleTest, AClosedHandleFailsWithoutCallingTheSystem) {
    ZTemporaryDirectory dir;
    ASSERT_TRUE(ZWriteFile(dir / "f", "abc"));
    auto handle = ZFileHandle::fileHandleForReadingAtPath(ZTestString(dir / "f").get());
    ASSERT_TRUE(handle);
    const int fd = handle->nativeHandle();
    EXPECT_EQ(handle->closeFile(), kZOK);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // really closed
    EXPECT_EQ(handle->nativeHandle(), kZInvalidNativeFileHandle);
    char buffer[4];
    uint64_t got = 77;
    EXPECT_EQ(handle->read(buffer, 4, &got), kZErrFail);
    EXPECT_EQ(got, 77u);
    EXPECT_EQ(handle->write("x", 1, nullptr), kZErrFail);
    EXPECT_EQ(handle->seekToEndOfFile(), -1);
    EXPECT_EQ(handle->offsetInFile(), -1);
    EXPECT_EQ(handle->seekToFileOffset(0), kZErrFail);
    EXPECT_FALSE(handle->readDataToEndOfFile());
    EXPECT_EQ(handle->closeFile(), kZErrFail);
}

TEST(ZFileHandleTest, OwnedHandlesCloseOnReleaseAndBorrowedOnesStayOpen) {
    for (bool owns : {true, false}) {
        SCOPED_TRACE(owns ? "owned" : "borrowed");
        int fd = dup(STDERR_FILENO);
        ASSERT_GE(fd, 0);
        auto handle = ZFileHandle::fileHandleWithNativeHandle(fd, owns);
        ASSERT_TRUE(handle);
        EXPECT_EQ(handle->nativeHandle(), fd);
        handle = nullptr;
        EXPECT_EQ(fcntl(fd, F_GETFD) != -1, !owns);
        if (!owns)
            close(fd);
    }
}

TEST(ZFileHandleTest, StandardOutputIsNotOwnedButCloseFileClosesIt) {
    // In a child: closing the test program's own standard output would end
    // its report.
    int code = ZRunInChild([] {
        auto out = ZFileHandle::fileHandleWithStandardOutput();
        if (!out || out->nativeHandle() != STDOUT_FILENO)
            return 1;
        out = nullptr;
        if (fcntl(STDOUT_FILENO, F_GETFD) == -1)
            return 2;  // closed by the release
        out = ZFileHandle::fileHandleWithStandardOutput();
        if (out->closeFile() != kZOK || fcntl(STDOUT_FILENO, F_GETFD) != -1)
            return 3;
        auto in = ZFileHandle::fileHandleWithStandardInput();
        auto err = ZFileHandle::fileHandleWithStandardError();
        if (!in || in->nativeHandle() != STDIN_FILENO || !err || err->nativeHandle() != STDERR_FILENO)
            return 4;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

}  // namespace
