#include "ArborFoundation/Threads/ZDeferredCallQueue.h"

#include <utility>

void ZDeferredCallQueue::addLocked(std::function<void()> call) { m_calls.push_back(std::move(call)); }

void ZDeferredCallQueue::runUnlocking(Lock& lock) {
    while (!m_calls.empty()) {
        std::vector<std::function<void()>> calls;
        calls.swap(m_calls);
        lock.unlock();
        for (auto& call : calls)
            call();
        lock.lock();
    }
}
