#include "ArborModules/ZUDP/ZUDPSenderTimer.h"

#include <chrono>
#include <utility>
#include <vector>

#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborModules/ZUDP/ZUDPSender.h"

Z_DEFINE_CLASS_NAME(ZUDPSenderTimer);

ZUDPSenderTimer::ZUDPSenderTimer() = default;

ZUDPSenderTimer::~ZUDPSenderTimer() = default;

ZUDPSenderTimer& ZUDPSenderTimer::shared() {
    // Lives as long as the process: parked senders may be touched from any
    // thread until the very end.
    static ZUDPSenderTimer* const s_timer = [] {
        ZUDPSenderTimer* timer = new ZUDPSenderTimer;
        timer->retain();
        return timer;
    }();
    return *s_timer;
}

void* ZUDPSenderTimer::conformsTo(ZClassName name) { return ZConformsToChain<ZUDPSenderTimer, ZObject>(this, name); }

ZResult ZUDPSenderTimer::add(ZUDPSender* sender) {
    if (!sender)
        return kZErrInvalidArguments;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_thread || m_thread->isFinished()) {
        ZRef<ZThread> thread;
        // Registered: the program's end cancels and joins it.
        ZResult result = ZThread::detachNewThread(thread, ZSelector::createWithMethod(this, &ZUDPSenderTimer::run),
                                                  "ZUDPSenderTimer", /*registered=*/true);
        if (result.ok())
            result = thread->start();
        if (result.failed())
            return result;
        m_thread = thread;
    }
    Entry& entry = m_parked[sender];
    entry.sender.reset(sender);
    entry.isPoked = false;
    return kZOK;
}

void ZUDPSenderTimer::remove(const void* sender) {
    ZRef<ZUDPSender> released;  // dropped after the lock: the last release may destroy it
    std::lock_guard<std::mutex> guard(m_mutex);
    auto found = m_parked.find(sender);
    if (found == m_parked.end())
        return;
    released = std::move(found->second.sender);
    m_parked.erase(found);
}

void ZUDPSenderTimer::poke(const void* sender) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto found = m_parked.find(sender);
        if (found == m_parked.end())
            return;
        found->second.isPoked = true;
        m_hasPoke = true;
    }
    m_changed.notify_one();
}

size_t ZUDPSenderTimer::parkedCount() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_parked.size();
}

void ZUDPSenderTimer::run() {
    std::vector<std::pair<ZRef<ZUDPSender>, bool>> due;
    while (!ZThread::isCurrentThreadCancelled()) {
        {
            std::unique_lock<std::mutex> guard(m_mutex);
            m_changed.wait_for(guard, std::chrono::duration<double>(kPeriod), [this] { return m_hasPoke; });
            m_hasPoke = false;
            due.reserve(m_parked.size());
            for (auto& [key, entry] : m_parked) {
                due.emplace_back(entry.sender, entry.isPoked);
                entry.isPoked = false;
            }
        }
        // Without the lock: a sender that resumes removes itself.
        for (auto& [sender, isPoked] : due)
            sender->resumeIfDue(isPoked);
        due.clear();
    }
}
