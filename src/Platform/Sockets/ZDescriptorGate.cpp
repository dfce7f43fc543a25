#include "Platform/Sockets/ZDescriptorGate.h"

void ZDescriptorGate::open(int descriptor) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_state.fetch_and(~kClosing, std::memory_order_acq_rel);
    m_descriptor.store(descriptor, std::memory_order_release);
}

int ZDescriptorGate::enter() {
    uint32_t state = m_state.load(std::memory_order_acquire);
    do {
        if (state & kClosing)
            return -1;
    } while (!m_state.compare_exchange_weak(state, state + 1, std::memory_order_acq_rel, std::memory_order_acquire));
    // Counted before the descriptor is read: a close that took it already
    // is not waited for, so the call leaves again.
    const int descriptor = m_descriptor.load(std::memory_order_acquire);
    if (descriptor < 0) {
        leave();
        return -1;
    }
    return descriptor;
}

void ZDescriptorGate::leave() {
    const uint32_t before = m_state.fetch_sub(1, std::memory_order_acq_rel);
    if (before == (kClosing | 1)) {
        // The last call out of a closing gate: under the lock, so that the
        // closer either sees no call inside or is already waiting.
        std::lock_guard<std::mutex> guard(m_lock);
        m_allLeft.notify_all();
    }
}

int ZDescriptorGate::close(void (*wake)(int descriptor, void* context), void* context) {
    std::unique_lock<std::mutex> guard(m_lock);
    const uint32_t before = m_state.fetch_or(kClosing, std::memory_order_acq_rel);
    if (before & kClosing)
        return -1;
    const int descriptor = m_descriptor.exchange(-1, std::memory_order_acq_rel);
    if (descriptor < 0) {
        // Never opened: nothing to close, and the gate stays as it was.
        m_state.fetch_and(~kClosing, std::memory_order_acq_rel);
        return -1;
    }
    // Woken without the lock, so that a call leaving meanwhile is not held
    // up; woken even when none is inside, for waits on the descriptor that do
    // not enter (a run loop's poll).
    guard.unlock();
    if (wake)
        wake(descriptor, context);
    guard.lock();
    m_allLeft.wait(guard, [this] { return (m_state.load(std::memory_order_acquire) & kCallsMask) == 0; });
    return descriptor;
}

bool ZDescriptorGate::isClosing() const { return (m_state.load(std::memory_order_acquire) & kClosing) != 0; }

void ZDescriptorGate::forget() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_descriptor.store(-1, std::memory_order_release);
    m_state.fetch_or(kClosing, std::memory_order_acq_rel);
}
