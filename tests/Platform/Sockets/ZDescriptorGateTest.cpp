#include "Platform/Sockets/ZDescriptorGate.h"
#include "Support/ZOpenFileIdentity.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr auto kWait = std::chrono::seconds(20);


// A close that finds a call inside wakes it, waits until it has left, and
// only then hands the descriptor out to be closed: the number cannot be
// reused while the call still uses it.
TEST(ZDescriptorGateTest, CloseWaitsForTheCallInsideBeforeTheDescriptorGoes) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    const ZOpenFileIdentity identity = ZOpenFileIdentityOf(fds[0]);
    ASSERT_TRUE(identity.isValid);
    ZDescriptorGate gate;
    EXPECT_EQ(gate.enter(), -1);  // not opened yet
    gate.open(fds[0]);
    ASSERT_EQ(gate.enter(), fds[0]);  // this thread is now inside

    struct Shared {
        std::mutex lock;
        std::condition_variable changed;
        int woken = -1;     // the descriptor the wake was given
        bool closed = false;
    } shared;
    std::thread closer([&] {
        const int descriptor = gate.close(
            [](int d, void* context) {
                auto* s = static_cast<Shared*>(context);
                std::lock_guard<std::mutex> guard(s->lock);
                s->woken = d;
                s->changed.notify_all();
            },
            &shared);
        if (descriptor >= 0)
            ::close(descriptor);
        std::lock_guard<std::mutex> guard(shared.lock);
        shared.closed = true;
        shared.changed.notify_all();
    });

    {
        std::unique_lock<std::mutex> guard(shared.lock);
        ASSERT_TRUE(shared.changed.wait_for(guard, kWait, [&] { return shared.woken >= 0; }));
        EXPECT_EQ(shared.woken, fds[0]);
        // Woken, and still waiting for this thread to leave.
        EXPECT_FALSE(shared.closed);
    }
    EXPECT_TRUE(gate.isClosing());
    EXPECT_TRUE(ZStillNamesFile(fds[0], identity));
    EXPECT_EQ(gate.descriptor(), -1);
    EXPECT_EQ(gate.enter(), -1);  // nobody enters a closing gate

    gate.leave();
    {
        std::unique_lock<std::mutex> guard(shared.lock);
        EXPECT_TRUE(shared.changed.wait_for(guard, kWait, [&] { return shared.closed; }));
    }
    closer.join();
    EXPECT_FALSE(ZStillNamesFile(fds[0], identity));
    EXPECT_EQ(gate.close(nullptr, nullptr), -1);  // once only
    ::close(fds[1]);
}

// Without a call inside, close wakes (a run loop may wait on the number
// without entering) and answers at once; forget hands nothing out.
TEST(ZDescriptorGateTest, CloseWithoutCallsAndForget) {
    ZDescriptorGate gate;
    gate.open(7);
    int woken = -1;
    EXPECT_EQ(gate.close([](int d, void* context) { *static_cast<int*>(context) = d; }, &woken), 7);
    EXPECT_EQ(woken, 7);
    EXPECT_EQ(gate.enter(), -1);

    ZDescriptorGate handedOver;
    handedOver.open(8);
    {
        ZDescriptorGate::Use use(handedOver);
        EXPECT_EQ(use.descriptor(), 8);
    }
    handedOver.forget();
    EXPECT_EQ(handedOver.descriptor(), -1);
    EXPECT_EQ(ZDescriptorGate::Use(handedOver).descriptor(), -1);
    EXPECT_EQ(handedOver.close(nullptr, nullptr), -1);
}

// Calls entering and leaving on several threads while the gate closes: once
// close answers, no call is inside or gets in any more, and every call that
// got in had the descriptor.
TEST(ZDescriptorGateTest, CloseAmidBusyCallsLeavesNoneInside) {
    constexpr int kThreads = 4;
    ZDescriptorGate gate;
    gate.open(9);
    std::atomic<int> inside{0};
    std::atomic<int> entered{0};
    std::atomic<bool> wrongDescriptor{false};
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.emplace_back([&] {
            while (!stop.load()) {
                ZDescriptorGate::Use use(gate);
                if (use.descriptor() < 0)
                    continue;
                if (use.descriptor() != 9)
                    wrongDescriptor = true;
                inside.fetch_add(1);
                entered.fetch_add(1);
                inside.fetch_sub(1);
            }
        });
    }
    // Closed only once every caller has been in a few times.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (entered.load() < 1000 * kThreads && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_GE(entered.load(), 1000 * kThreads);
    EXPECT_EQ(gate.close(nullptr, nullptr), 9);
    EXPECT_EQ(inside.load(), 0);
    const int enteredAtClose = entered.load();
    EXPECT_EQ(gate.enter(), -1);
    stop = true;
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(entered.load(), enteredAtClose);
    EXPECT_FALSE(wrongDescriptor.load());

    // Opened again, it lets calls in.
    gate.open(10);
    EXPECT_EQ(ZDescriptorGate::Use(gate).descriptor(), 10);
}

}  // namespace
