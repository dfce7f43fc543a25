#include "ArborFoundation/Operations/ZOperationWaiter.h"

#include <new>
#include <utility>

#include "ArborFoundation/Threads/ZCondition.h"

Z_DEFINE_CLASS_NAME(ZOperationWaiter);

ZOperationWaiter::ZOperationWaiter(ZRef<ZCondition> condition) : m_condition(std::move(condition)) {}

ZOperationWaiter::~ZOperationWaiter() = default;

ZRef<ZOperationWaiter> ZOperationWaiter::create() {
    ZRef<ZCondition> condition = ZCondition::create();
    if (!condition)
        return nullptr;
    return ZRef<ZOperationWaiter>(new ZOperationWaiter(std::move(condition)));
}

void* ZOperationWaiter::conformsTo(ZClassName name) {
    return ZConformsToChain<ZOperationWaiter, ZObject, MCancellable>(this, name);
}

void ZOperationWaiter::wake() { finish(kWoken); }

void ZOperationWaiter::cancel() { finish(kInterrupted); }

void ZOperationWaiter::finish(State state) {
    int waiting = kWaiting;
    if (m_state.compare_exchange_strong(waiting, state, std::memory_order_acq_rel))
        m_condition->signal();
}

void ZOperationWaiter::waitWithLock(std::recursive_mutex& lock) {
    while (!isWoken())
        (void)m_condition->wait(lock, -1);  // the loop checks the wake-up itself
}
