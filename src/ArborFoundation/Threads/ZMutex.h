// ZMutex: the library's lock as an object. It is recursive: the thread that
// holds it may take it again and must release it as often. ZCondition's
// waitWithMutex waits with it. It also serves std::lock_guard and
// std::unique_lock (lock and unlock).
//
// Any thread.
#pragma once

#include <mutex>

#include "ArborFoundation/Core/ZObject.h"

class ZMutex : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A new, unlocked mutex; null when memory is short.
    static ZRef<ZMutex> create();

    void* conformsTo(ZClassName name) override;

    void lock() { m_lock.lock(); }
    void unlock() { m_lock.unlock(); }
    // Takes the lock when that does not mean waiting; true when taken.
    bool tryLock() { return m_lock.try_lock(); }

    // The lock itself, for waits that release and take it again.
    std::recursive_mutex& nativeLock() { return m_lock; }

protected:
    ZMutex() = default;
    ~ZMutex() override = default;

private:
    std::recursive_mutex m_lock;
};
