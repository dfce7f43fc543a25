#include "ArborMedia/ZVS/ZVSWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

TEST(ZVSWorkersTest, EveryPartRunsOnceBeforeRunReturns) {
    for (int32_t helpers : {1, 3}) {
        ZRef<ZVSWorkers> workers;
        ASSERT_TRUE(ZVSWorkers::create(helpers, workers).ok());
        ASSERT_EQ(workers->helperCount(), helpers);
        // Jobs of every size, back to back: a helper slow to wake must
        // never run a part of a job that already returned.
        for (int32_t round = 0; round < 200; ++round) {
            const int32_t parts = round % 9;
            std::vector<int32_t> counts(static_cast<size_t>(parts), 0);
            std::mutex lock;
            std::set<std::thread::id> threads;
            workers->run(parts, [&](int32_t part) {
                ++counts[static_cast<size_t>(part)];  // each part its own slot
                std::lock_guard<std::mutex> guard(lock);
                threads.insert(std::this_thread::get_id());
            });
            for (int32_t part = 0; part < parts; ++part)
                ASSERT_EQ(counts[static_cast<size_t>(part)], 1) << helpers << " " << round << " " << part;
            EXPECT_LE(threads.size(), static_cast<size_t>(helpers + 1));
        }
        workers->stop();
        // Stopped: the caller runs every part itself.
        std::set<std::thread::id> threads;
        workers->run(5, [&](int32_t) { threads.insert(std::this_thread::get_id()); });
        EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
        EXPECT_EQ(workers->helperCount(), 0);
    }
}

TEST(ZVSWorkersTest, HelpersShareTheParts) {
    // Parts that wait until another thread has started one: only a helper
    // running beside the caller lets them finish.
    ZRef<ZVSWorkers> workers;
    ASSERT_TRUE(ZVSWorkers::create(1, workers).ok());
    std::atomic<int32_t> started{0};
    std::atomic<bool> isTimedOut{false};
    workers->run(2, [&](int32_t) {
        ++started;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (started.load() < 2) {
            if (std::chrono::steady_clock::now() > deadline) {
                isTimedOut = true;
                return;
            }
            std::this_thread::yield();
        }
    });
    EXPECT_FALSE(isTimedOut.load());
    workers->stop();
}

TEST(ZVSWorkersTest, HelperCounts) {
    ZRef<ZVSWorkers> workers;
    EXPECT_EQ(ZVSWorkers::create(0, workers), kZErrInvalidArguments);
    EXPECT_EQ(ZVSWorkers::create(4, workers), kZErrInvalidArguments);
    EXPECT_FALSE(workers);
    const int32_t useful = ZVSWorkers::usefulHelperCount();
    EXPECT_GE(useful, 0);
    EXPECT_LE(useful, 3);
}
