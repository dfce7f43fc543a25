#include "Platform/Sockets/ZDescriptorGate.h"

void ZDescriptorGate::open(int descriptor) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_isClosing = false;
    m_descriptor.store(descriptor, std::memory_order_release);
}

int ZDescriptorGate::enter() {
    std::lock_guard<std::mutex> guard(m_lock);
    const int descriptor = m_descriptor.load(std::memory_order_relaxed);
    if (descriptor < 0 || m_isClosing)
        return -1;
    ++m_callsInside;
    return descriptor;
}

void ZDescriptorGate::leave() {
    bool isLast;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        --m_callsInside;
        isLast = m_callsInside == 0 && m_isClosing;
    }
    if (isLast)
        m_allLeft.notify_all();
}

int ZDescriptorGate::close(void (*wake)(int descriptor, void* context), void* context) {
    std::unique_lock<std::mutex> guard(m_lock);
    const int descriptor = m_descriptor.exchange(-1, std::memory_order_acq_rel);
    if (descriptor < 0 || m_isClosing)
        return -1;
    m_isClosing = true;
    // Woken without the lock, so that a call leaving meanwhile is not held
    // up; woken even when none is inside, for waits on the descriptor that do
    // not enter (a run loop's poll).
    guard.unlock();
    if (wake)
        wake(descriptor, context);
    guard.lock();
    m_allLeft.wait(guard, [this] { return m_callsInside == 0; });
    return descriptor;
}

bool ZDescriptorGate::isClosing() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_isClosing;
}

void ZDescriptorGate::forget() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_descriptor.store(-1, std::memory_order_release);
    m_isClosing = true;
}
