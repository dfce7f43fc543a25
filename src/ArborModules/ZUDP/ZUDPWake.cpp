#include "ArborModules/ZUDP/ZUDPWake.h"

#include <chrono>
#include <new>

#include "ArborModules/ZUDP/ZUDPSenderTimer.h"

Z_DEFINE_CLASS_NAME(ZUDPWake);

ZRef<ZUDPWake> ZUDPWake::create(const void* owner) {
    ZRef<ZUDPWake> wake(new ZUDPWake);
    wake->m_owner = owner;
    return wake;
}

void* ZUDPWake::conformsTo(ZClassName name) { return ZConformsToChain<ZUDPWake, ZObject>(this, name); }

void ZUDPWake::signal() {
    const uint32_t old = m_state.fetch_or(kSignalled, std::memory_order_acq_rel);
    if (old & kSignalled)
        return;  // whoever waits has been told already
    if (old & kSleeping) {
        // The sleeper holds the mutex from announcing itself until it waits:
        // taking it here means the notification cannot fall in between.
        { std::lock_guard<std::mutex> guard(m_mutex); }
        m_changed.notify_all();
    }
    if (old & kParked)
        ZUDPSenderTimer::shared().poke(m_owner);
}

void ZUDPWake::reset() { m_state.fetch_and(~kSignalled, std::memory_order_acq_rel); }

bool ZUDPWake::isSignalled() const { return (m_state.load(std::memory_order_acquire) & kSignalled) != 0; }

bool ZUDPWake::wait(double seconds) {
    std::unique_lock<std::mutex> guard(m_mutex);
    const uint32_t old = m_state.fetch_or(kSleeping, std::memory_order_acq_rel);
    if (!(old & kSignalled) && seconds > 0) {
        m_changed.wait_for(guard, std::chrono::duration<double>(seconds), [this] { return isSignalled(); });
    }
    m_state.fetch_and(~kSleeping, std::memory_order_acq_rel);
    return isSignalled();
}

bool ZUDPWake::park() {
    const uint32_t old = m_state.fetch_or(kParked, std::memory_order_acq_rel);
    if (old & kSignalled) {
        m_state.fetch_and(~kParked, std::memory_order_acq_rel);
        return false;
    }
    return true;
}

void ZUDPWake::unpark() { m_state.fetch_and(~kParked, std::memory_order_acq_rel); }
