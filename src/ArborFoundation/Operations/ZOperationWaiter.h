// ZOperationWaiter: the caller of ZOperationQueue::addOperationAndWait,
// waiting until its operation has run or been cancelled.
//
// The wake-up is a flag set before the condition is signalled, and the
// condition keeps a signal given before anyone waits, so a wake-up that comes
// before the caller starts waiting is never lost.
//
// The waiter is also cancellable: added to the waiting thread's cancellables,
// it wakes the caller when that thread is cancelled (the program is ending),
// so a registered thread waiting for an operation can still be joined.
//
// Any thread.
#pragma once

#include <atomic>
#include <mutex>

#include "ArborFoundation/Runtime/MCancellable.h"

class ZCondition;

class ZOperationWaiter : public ZObject, public MCancellable {
    Z_DECLARE_CLASS();

public:
    // Null when memory is short.
    static ZRef<ZOperationWaiter> create();

    void* conformsTo(ZClassName name) override;

    // The operation has run or been cancelled: wakes the caller, unless it
    // was woken already.
    void wake();
    bool isWoken() const { return m_state.load(std::memory_order_acquire) != kWaiting; }

    // The waiting thread was cancelled: wakes the caller, unless it was woken
    // already, and notes why.
    void cancel() override;
    bool wasInterrupted() const { return m_state.load(std::memory_order_acquire) == kInterrupted; }

    // Waits without limit until woken. The caller holds the lock exactly
    // once; it is released while waiting and held again on return.
    void waitWithLock(std::recursive_mutex& lock);

protected:
    explicit ZOperationWaiter(ZRef<ZCondition> condition);
    ~ZOperationWaiter() override;

private:
    enum State : int { kWaiting, kWoken, kInterrupted };
    // Leaves kWaiting once, for whichever wake-up comes first.
    void finish(State state);

    const ZRef<ZCondition> m_condition;
    std::atomic<int> m_state{kWaiting};
};
