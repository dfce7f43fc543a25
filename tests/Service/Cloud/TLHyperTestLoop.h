// A run loop on a thread of its own, as the connection server has, for the
// cloud connection's tests: calls are run on its thread with sync.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"

namespace hyper_test {

class LoopThread {
public:
    LoopThread() : m_loop(ZRunLoop::create()) {
        m_thread = std::thread([loop = m_loop] { (void)loop->run(); });
    }
    ~LoopThread() {
        m_loop->stop();
        m_thread.join();
    }
    // Runs the call on the loop's thread and waits for it.
    void sync(std::function<void()> call) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> finished = done->get_future();
        ZRef<Runner> runner = Runner::create([call = std::move(call), done] {
            call();
            done->set_value();
        });
        ASSERT_TRUE(ZPerformSelector(ZSelector::createWithMethod(runner.get(), &Runner::run), m_loop.get(), false).ok());
        ASSERT_EQ(finished.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    ZRunLoop* loop() const { return m_loop.get(); }

    class Runner : public ZObject {
    public:
        static ZRef<Runner> create(std::function<void()> call) {
            ZRef<Runner> runner(new Runner);
            runner->m_call = std::move(call);
            return runner;
        }
        void run() { m_call(); }

    private:
        std::function<void()> m_call;
    };

private:
    ZRef<ZRunLoop> m_loop;
    std::thread m_thread;
};

}  // namespace hyper_test
