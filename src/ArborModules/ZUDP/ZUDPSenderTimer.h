// ZUDPSenderTimer: one process-wide thread ("ZUDPSenderTimer") that watches
// the senders that gave up their own thread while idle (parked). Every
// 100 ms, and at once when a parked sender is signalled, it asks each parked
// sender to resume; a sender resumes (starts its own thread again) when work
// arrived or one of its timers (keep-alive, retransmission, delayed
// acknowledgement) is due by its own clock. So an idle or silent connection
// costs no thread while its timers keep running.
//
// Any thread. The timer never calls a sender while holding its own lock;
// senders add and remove themselves under their own lock (order: sender,
// then timer).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <unordered_map>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZThread;
class ZUDPSender;

class ZUDPSenderTimer : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The process's timer; its thread starts with the first parked sender.
    static ZUDPSenderTimer& shared();

    void* conformsTo(ZClassName name) override;

    // Watches the sender (retained until removed). kZOK, or the thread's
    // start failure (nothing kept).
    ZResult add(ZUDPSender* sender);
    // Stops watching the sender; nothing when it is not watched.
    void remove(const void* sender);
    // The parked sender was signalled: ask it to resume now.
    void poke(const void* sender);
    // Senders parked now.
    size_t parkedCount();

    // Seconds between looks at the parked senders' timers.
    static constexpr double kPeriod = 0.1;

protected:
    ZUDPSenderTimer();
    ~ZUDPSenderTimer() override;

private:
    void run();

    struct Entry {
        ZRef<ZUDPSender> sender;
        bool isPoked = false;
    };

    std::mutex m_mutex;  // guards m_parked, m_hasPoke, m_thread
    std::condition_variable m_changed;
    std::unordered_map<const void*, Entry> m_parked;
    bool m_hasPoke = false;
    ZRef<ZThread> m_thread;  // null until the first park, or after it ended
};
