#include "Platform/Threads/ZWaitHandleEventfd.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Whether the kernel reports the descriptor readable now.
bool isReadable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN);
}

TEST(ZWaitHandleEventfdTest, IsTheWaitHandleAndANativeRunLoopSource) {
    ZRef<ZWaitHandle> handle = ZWaitHandle::create();
    ASSERT_TRUE(handle);
    auto* eventfdHandle = ZConformsTo<ZWaitHandleEventfd>(handle);
    ASSERT_TRUE(eventfdHandle);
    auto* native = ZConformsTo<MRunLoopSourceNative>(handle);
    ASSERT_TRUE(native);
    auto* source = ZConformsTo<MRunLoopSource>(handle);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->object(), handle.get());
    EXPECT_EQ(ZConformsTo<ZWaitHandle>(handle), handle.get());
    int fd = native->nativeHandle();
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);

    handle = nullptr;  // the descriptor goes with the object
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(ZWaitHandleEventfdTest, StaysSignalledUntilReset) {
    ZRef<ZWaitHandle> handle = ZWaitHandle::create();
    ASSERT_TRUE(handle);
    int fd = ZConformsTo<MRunLoopSourceNative>(handle)->nativeHandle();

    auto before = Clock::now();
    EXPECT_EQ(handle->wait(0.05), kZErrTimeout);
    EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(50));
    EXPECT_FALSE(isReadable(fd));

    handle->signal();
    handle->signal();
    EXPECT_TRUE(isReadable(fd));
    EXPECT_EQ(handle->wait(0), kZOK);
    EXPECT_EQ(handle->wait(-1), kZOK);  // a wait does not reset it
    EXPECT_TRUE(isReadable(fd));

    handle->reset();
    EXPECT_FALSE(isReadable(fd));
    EXPECT_EQ(handle->wait(0), kZErrTimeout);
    handle->reset();  // resetting an unsignalled handle changes nothing
    EXPECT_EQ(handle->wait(0), kZErrTimeout);
}

TEST(ZWaitHandleEventfdTest, SignalFromAnotherThreadEndsAnUnlimitedWait) {
    ZRef<ZWaitHandle> handle = ZWaitHandle::create();
    ASSERT_TRUE(handle);
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        handle->signal();
    });
    EXPECT_EQ(handle->wait(-1), kZOK);
    signaller.join();
}

TEST(ZWaitHandleEventfdTest, TimeOutThatIsNotANumberFails) {
    ZRef<ZWaitHandle> handle = ZWaitHandle::create();
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->wait(std::nan("")), kZErrFail);
}

}  // namespace
