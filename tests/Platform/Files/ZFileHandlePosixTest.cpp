#include "Platform/Files/ZFileHandlePosix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ArborFoundation/RunLoop/MRunLoopSource.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZForkedChild.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

namespace {

TEST(ZFileHandlePosixTest, IsTheRegisteredFileHandle) {
    EXPECT_EQ(ZClassFactory::shared()->implementationCount(true, ZFileHandle::kClassName), 1);
    auto handle = ZCreateInstance<ZFileHandle>();
    ASSERT_TRUE(handle);
    EXPECT_STREQ(handle->className(), "ZFileHandlePosix");
    EXPECT_TRUE(ZConformsTo<ZFileHandlePosix>(handle));
    EXPECT_EQ(handle->conformsTo(ZFileHandle::kClassName), static_cast<void*>(handle.get()));
    EXPECT_TRUE(handle->conformsTo(ZObject::kClassName));
    // A file handle is no run-loop source.
    EXPECT_FALSE(handle->conformsTo(MRunLoopSource::kClassName));
    EXPECT_EQ(handle->nativeHandle(), kZInvalidNativeFileHandle);
}

TEST(ZFileHandlePosixTest, OpenedDescriptorsAreNotInheritedAndBlock) {
    ZTemporaryDirectory dir;
    ASSERT_TRUE(ZWriteFile(dir / "f", "x"));
    std::vector<ZRef<ZFileHandle>> handles = {
        ZFileHandle::fileHandleForReadingAtPath(ZTestString(dir / "f").get()),
        ZFileHandle::fileHandleForWritingAtPath(ZTestString(dir / "g").get()),
        ZFileHandle::fileHandleForAppendingAtPath(ZTestString(dir / "h").get()),
    };
    for (const auto& handle : handles) {
        ASSERT_TRUE(handle);
        EXPECT_TRUE(fcntl(handle->nativeHandle(), F_GETFD) & FD_CLOEXEC);
        EXPECT_FALSE(fcntl(handle->nativeHandle(), F_GETFL) & O_NONBLOCK);
    }
}

TEST(ZFileHandlePosixTest, AFifoWithoutAPeerNeverHangsTheOpen) {
    ZTemporaryDirectory dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    alarm(10);  // a hang ends the test program instead of the whole run
    // Reading: opens at once; with no writer the read answers the end.
    auto reader = ZFileHandle::fileHandleForReadingAtPath(ZTestString(fifo).get());
    ASSERT_TRUE(reader);
    char buffer[4];
    uint64_t got = 9;
    EXPECT_EQ(reader->read(buffer, 4, &got), kZErrEOF);
    EXPECT_EQ(got, 0u);
    reader = nullptr;
    // Writing without a reader is refused at once.
    ZRef<ZFileHandle> writer;
    EXPECT_EQ(ZFileHandle::openForWriting(ZTestString(fifo).get(), writer), kZErrFail);
    alarm(0);
}

TEST(ZFileHandlePosixTest, WritingToAPipeWithoutReaderFailsWithoutSignal) {
    // In a child, so that a SIGPIPE would end only the child.
    int code = ZRunInChild([] {
        signal(SIGPIPE, SIG_DFL);
        int fds[2];
        if (pipe(fds) != 0)
            return 1;
        close(fds[0]);
        auto writer = ZFileHandle::fileHandleWithNativeHandle(fds[1], /*owns=*/true);
        uint64_t written = 9;
        if (writer->write("abc", 3, &written) == kZOK || written != 0)
            return 2;
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE))
            return 3;  // left behind for someone to trip over
        return 0;
    });
    EXPECT_EQ(code, 0);
}

TEST(ZFileHandlePosixTest, LargeWritesAndReadsCrossThePipeWhole) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto writer = ZFileHandle::fileHandleWithNativeHandle(fds[1], /*owns=*/true);
    // More than the pipe's buffer: the write blocks until the child has read
    // it all, and answers the whole count.
    const std::string payload(1 << 20, 'p');
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[1]);
        auto reader = ZFileHandle::fileHandleWithNativeHandle(fds[0], /*owns=*/true);
        std::string got;
        char buffer[4096];
        uint64_t n = 0;
        while (reader->read(buffer, sizeof buffer, &n) == kZOK)
            got.append(buffer, n);
        _exit(got == payload ? 0 : 1);
    }
    close(fds[0]);
    uint64_t written = 0;
    EXPECT_EQ(writer->write(payload.data(), payload.size(), &written), kZOK);
    EXPECT_EQ(written, payload.size());
    EXPECT_EQ(writer->closeFile(), kZOK);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
