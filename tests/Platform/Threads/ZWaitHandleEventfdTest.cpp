#include "Platform/Threads/ZWaitHandleEventfd.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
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

void ignoreSignal(int) {}

// Signals interrupt the poll again and again; each time the wait goes on for
// what is left of its deadline and ends no earlier than it (what is left is
// not counted from a clock read rounded down to whole milliseconds).
TEST(ZWaitHandleEventfdTest, InterruptedWaitLastsItsWholeTime) {
    ZRef<ZWaitHandle> handle = ZWaitHandle::create();
    ASSERT_TRUE(handle);
    // Without SA_RESTART, so that every signal ends the poll with EINTR.
    struct sigaction action{};
    action.sa_handler = &ignoreSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous{};
    ASSERT_EQ(sigaction(SIGURG, &action, &previous), 0);
    const pthread_t waiter = pthread_self();
    std::atomic<bool> isDone{false};
    std::thread interrupter([&] {
        while (!isDone.load()) {
            pthread_kill(waiter, SIGURG);
            std::this_thread::yield();
        }
    });
    int early = 0;
    for (int round = 0; round < 20; ++round) {
        const auto before = Clock::now();
        EXPECT_EQ(handle->wait(0.01), kZErrTimeout);
        if (Clock::now() - before < std::chrono::milliseconds(10))
            ++early;
    }
    isDone = true;
    interrupter.join();
    ASSERT_EQ(sigaction(SIGURG, &previous, nullptr), 0);
    EXPECT_EQ(early, 0);
}

TEST(ZWaitHandleEventfdTest, TimeOutThatIsNotANumberFails) {
    ZRef<ZWaitHandle> handle = ZWaitHandle::create();
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->wait(std::nan("")), kZErrFail);
}

}  // namespace
