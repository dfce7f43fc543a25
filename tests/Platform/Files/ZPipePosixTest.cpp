#include "Platform/Files/ZPipePosix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "ArborFoundation/Files/ZFileHandle.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"

namespace {

std::string readAll(ZFileHandle* handle) {
    std::string text;
    char buffer[5];
    uint64_t got = 0;
    while (handle->read(buffer, sizeof buffer, &got) == kZOK)
        text.append(buffer, got);
    return text;
}

TEST(ZPipePosixTest, IsTheRegisteredPipe) {
    auto pipe = ZPipe::pipe();
    ASSERT_TRUE(pipe);
    EXPECT_STREQ(pipe->className(), "ZPipePosix");
    EXPECT_TRUE(ZConformsTo<ZPipePosix>(pipe));
    EXPECT_TRUE(ZConformsTo<ZPipe>(pipe));
    EXPECT_EQ(ZClassFactory::shared()->implementationCount(true, ZPipe::kClassName), 1);
}

TEST(ZPipePosixTest, CarriesBytesToTheEndAndOutlivesThePipeObject) {
    auto pipe = ZPipe::pipe();
    ASSERT_TRUE(pipe);
    auto reader = pipe->fileHandleForReading();
    auto writer = pipe->fileHandleForWriting();
    ASSERT_TRUE(reader && writer);
    EXPECT_NE(reader->nativeHandle(), writer->nativeHandle());
    // Each call hands out the same ends.
    EXPECT_EQ(pipe->fileHandleForReading().get(), reader.get());
    // The ends are not inherited by children and block.
    for (const auto& end : {reader, writer}) {
        EXPECT_TRUE(fcntl(end->nativeHandle(), F_GETFD) & FD_CLOEXEC);
        EXPECT_FALSE(fcntl(end->nativeHandle(), F_GETFL) & O_NONBLOCK);
    }
    pipe = nullptr;  // the ends stay usable while held
    EXPECT_EQ(writer->write("through the pipe", 16, nullptr), kZOK);
    EXPECT_EQ(writer->closeFile(), kZOK);
    EXPECT_EQ(readAll(reader.get()), "through the pipe");
    char c;
    EXPECT_EQ(reader->read(&c, 1, nullptr), kZErrEOF);
}

TEST(ZPipePosixTest, ReleasingThePipeAndItsEndsClosesBoth) {
    int readFd;
    int writeFd;
    {
        auto pipe = ZPipe::pipe();
        ASSERT_TRUE(pipe);
        readFd = pipe->fileHandleForReading()->nativeHandle();
        writeFd = pipe->fileHandleForWriting()->nativeHandle();
    }
    EXPECT_EQ(fcntl(readFd, F_GETFD), -1);
    EXPECT_EQ(fcntl(writeFd, F_GETFD), -1);
}

TEST(ZPipePosixTest, CarriesBytesFromAChildProcess) {
    auto pipe = ZPipe::pipe();
    ASSERT_TRUE(pipe);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        EXPECT_TRUE(pipe->fileHandleForReading()->closeFile().ok());
        auto writer = pipe->fileHandleForWriting();
        _exit(writer->write("from the child", 14, nullptr) == kZOK ? 0 : 1);
    }
    EXPECT_TRUE(pipe->fileHandleForWriting()->closeFile().ok());
    EXPECT_EQ(readAll(pipe->fileHandleForReading().get()), "from the child");
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
